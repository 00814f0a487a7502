"""Speed and Lorentz-factor conversions: edge values in IEEE arithmetic."""
import math

import pytest

import tesmir

INF, NAN = math.inf, math.nan


def same(a, b):
    return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))


@pytest.mark.parametrize(
    "b, g",
    [
        (0.0, 1.0),
        (0.6, 1.25),
        (-0.6, 1.25),
        (0.8, math.nextafter(5 / 3, INF)),  # 0.8*0.8 is not exactly 0.64
        (1.0, INF),
        (-1.0, INF),
        (1.5, NAN),
        (INF, NAN),
        (NAN, NAN),
    ],
)
def test_gofb(b, g):
    assert same(tesmir.gofb(b), g)


@pytest.mark.parametrize(
    "g, b",
    [
        (1.0, 0.0),
        (0.5, 0.0),
        (-3.0, 0.0),
        (-INF, 0.0),
        (1.25, 0.6),
        (2.0, math.sqrt(0.75)),
        (10.0, math.sqrt(0.99)),
        (INF, 1.0),
        (NAN, NAN),
    ],
)
def test_bofg(g, b):
    assert same(tesmir.bofg(g), b)


def test_sequences_keep_order_and_length():
    assert tesmir.gofb([0.0, 0.6, 1.0]) == [1.0, 1.25, INF]
    assert tesmir.bofg([]) == []
    gs = [1.0 + k / 7 for k in range(50)]
    assert tesmir.bofg(gs) == [tesmir.bofg(g) for g in gs]


class Raising:
    """A float conversion or an item access that raises `exc`."""

    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc

    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise self.exc


@pytest.mark.parametrize("f", [tesmir.gofb, tesmir.bofg])
@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit, MemoryError])
@pytest.mark.parametrize("where", ["scalar", "item", "sequence"])
def test_interrupts_and_memory_errors_pass_through(f, exc, where):
    arg = {"scalar": Raising(exc), "item": [0.5, Raising(exc)], "sequence": Raising(exc)}[where]
    with pytest.raises(exc):
        f(arg)


@pytest.mark.parametrize("exc", [ValueError, TypeError, OverflowError])
def test_other_conversion_errors_keep_the_documented_type_error(exc):
    with pytest.raises(TypeError, match=r"^Argument must be a float or a list of floats\.$"):
        tesmir.gofb([0.5, Raising(exc)])
