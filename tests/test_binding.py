"""Argument binding and conversion: every TypeError text, word for word."""
import array
import re

import numpy as np
import pytest

import tesmir

BLOB = tesmir.rad_trans_blob
SLAB = tesmir.rad_trans_slab


class BadFloat:
    def __float__(self):
        raise ValueError("no float here")


class CausedTypeError:
    """__float__ raises a TypeError that has a cause."""

    def __float__(self):
        try:
            raise KeyError("inner")
        except KeyError as inner:
            raise TypeError("outer") from inner


class FailingSequence:
    def __len__(self):
        raise RuntimeError("length unknown")

    def __getitem__(self, i):
        if i < 3:
            return float(i)
        raise IndexError


@pytest.mark.parametrize(
    "call, exc, text",
    [
        # binding
        (lambda: tesmir.gofb(1.0, 2.0), TypeError, "gofb() takes 1 positional arguments but 2 were given"),
        (lambda: SLAB(1.0, [1.0], [1.0], 4), TypeError,
         "rad_trans_slab() takes 3 positional arguments but 4 were given"),
        (lambda: tesmir.gofb(0.5, arg=0.5), TypeError, "gofb() got multiple values for argument 'arg'"),
        (lambda: tesmir.gofb(b=0.5), TypeError, "gofb() got an unexpected keyword argument 'b'"),
        (lambda: tesmir.gofb(**{"\udcff": 1}), TypeError, None),
        (lambda: tesmir.gofb(), TypeError, "gofb() missing 1 required positional argument: 'arg'"),
        (lambda: SLAB(), TypeError,
         "rad_trans_slab() missing 3 required positional arguments: 'blob_radius', 'j_nu', and 'a_nu'"),
        (lambda: SLAB(1.0), TypeError, "rad_trans_slab() missing 2 required positional arguments: 'j_nu' and 'a_nu'"),
        (lambda: SLAB(j_nu=[1.0]), TypeError,
         "rad_trans_slab() missing 2 required positional arguments: 'blob_radius' and 'a_nu'"),
        (lambda: tesmir.eq_59_park1995(1.0), TypeError, "eq_59_park1995() missing 1 required positional argument: 'g'"),
        (lambda: tesmir.eq_59_park1995(10**400, [2.0]), OverflowError, "int too large to convert to float"),
        # binding fails before anything is converted
        (lambda: SLAB("x", "y", "z", "w"), TypeError, "rad_trans_slab() takes 3 positional arguments but 4 were given"),
        (lambda: SLAB("x", "y", bad=1), TypeError, "rad_trans_slab() got an unexpected keyword argument 'bad'"),
        # conversion
        (lambda: BLOB(1.0, 5.0, [1.0]), TypeError, "argument 'j_nu': 'float' object cannot be converted to 'Sequence'"),
        (lambda: BLOB(1.0, {1: 2}, [1.0]), TypeError, "argument 'j_nu': 'dict' object cannot be converted to 'Sequence'"),
        (lambda: BLOB(1.0, [1.0], "abc"), TypeError, "argument 'a_nu': a str cannot be converted into a vector of floats"),
        (lambda: BLOB(1.0, ["a"], [1.0]), TypeError, "argument 'j_nu': must be real number, not str"),
        (lambda: BLOB("r", [1.0], [1.0]), TypeError, "argument 'blob_radius': must be real number, not str"),
        (lambda: BLOB(None, "abc", 3), TypeError, "argument 'blob_radius': must be real number, not NoneType"),
        (lambda: BLOB(10**400, [1.0], [1.0]), OverflowError, "int too large to convert to float"),
        (lambda: BLOB(BadFloat(), [1.0], [1.0]), ValueError, "no float here"),
        (lambda: BLOB(1.0, [BadFloat()], [1.0]), ValueError, "no float here"),
        (lambda: BLOB(1.0, [1.0], [CausedTypeError()]), TypeError, "argument 'a_nu': outer"),
        # the two-way argument of gofb and bofg
        (lambda: tesmir.gofb("0.5"), TypeError, "Argument must be a float or a list of floats."),
        (lambda: tesmir.bofg(None), TypeError, "Argument must be a float or a list of floats."),
        (lambda: tesmir.gofb({0.5: 1}), TypeError, "Argument must be a float or a list of floats."),
        (lambda: tesmir.gofb([0.5, "x"]), TypeError, "Argument must be a float or a list of floats."),
        (lambda: tesmir.gofb(10**400), TypeError, "Argument must be a float or a list of floats."),
    ],
)
def test_error_messages(call, exc, text):
    with pytest.raises(BaseException) as info:
        call()
    assert type(info.value) is exc
    if text is not None:
        assert str(info.value) == text


def test_wrapped_type_error_keeps_the_cause():
    with pytest.raises(TypeError) as info:
        BLOB(1.0, [1.0], [CausedTypeError()])
    assert isinstance(info.value.__cause__, KeyError)
    with pytest.raises(TypeError) as info:
        BLOB(1.0, 5.0, [1.0])
    assert info.value.__cause__ is None


def test_first_bad_argument_is_reported():
    with pytest.raises(TypeError, match=re.escape("argument 'j_nu'")):
        BLOB(1.0, "abc", "def")


@pytest.mark.parametrize(
    "seq",
    [
        [2.0, 3.0],
        (2.0, 3.0),
        range(2, 4),
        bytes([2, 3]),
        array.array("d", [2.0, 3.0]),
        np.array([2.0, 3.0]),
        np.array([2, 3], dtype=np.int32),
        FailingSequence(),
    ],
    ids=["list", "tuple", "range", "bytes", "array", "ndarray", "int-ndarray", "len-fails"],
)
def test_sequences_are_accepted(seq):
    out = SLAB(1.0, seq, [0.0, 0.0, 0.0])
    assert type(out) is list
    expected = [0.0, 1.0, 2.0] if isinstance(seq, FailingSequence) else [2.0, 3.0]
    assert out == expected
    assert all(type(x) is float for x in out)


@pytest.mark.parametrize(
    "arg, expected",
    [
        (0.5, 1 / (1 - 0.25) ** 0.5),
        (True, float("inf")),
        (0, 1.0),
        (np.float64(0.6), 1.25),
        ([0.5], [1 / (1 - 0.25) ** 0.5]),
        ((0.6,), [1.25]),
        ([], []),
        (np.array([0.0, 0.6]), [1.0, 1.25]),
    ],
)
def test_gofb_answers_in_kind(arg, expected):
    out = tesmir.gofb(arg)
    assert type(out) is type(expected)
    assert out == expected


def test_keyword_arguments_bind_by_name():
    assert SLAB(a_nu=[0.0], j_nu=[2.0], blob_radius=3.0) == SLAB(3.0, [2.0], [0.0])


@pytest.mark.parametrize("flag", [True, False])
def test_bools_are_accepted_as_floats(flag):
    assert SLAB(flag, [2.0], [0.0]) == [2.0 * float(flag)]


@pytest.mark.parametrize(
    "make",
    [
        lambda a: a,  # contiguous float64: read through the buffer
        lambda a: a[::2],  # strided: element by element
        lambda a: np.clip(a, -1e30, 1e30).astype(np.float32),
        lambda a: a.astype(">f8"),  # non-native byte order
        lambda a: np.ma.masked_array(a),  # a subclass
        lambda a: a.tolist(),
    ],
    ids=["contiguous", "strided", "float32", "big-endian", "masked", "list"],
)
def test_numpy_arrays_give_the_same_bits_as_lists(make):
    rng = np.random.default_rng(2)
    base = np.concatenate([rng.normal(size=50) * 10.0 ** rng.integers(-300, 300, 50),
                           [0.0, -0.0, np.inf, -np.inf, np.nan, 5e-324]])
    values = make(base)
    reference = [float(x) for x in values]
    out = SLAB(1.0, values, np.zeros(len(reference)))
    assert [x.hex() for x in out] == [x.hex() for x in reference]
