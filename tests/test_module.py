"""The module object, its function table and its once-only initialisation."""
import inspect

import pytest

import tesmir

EXPECTED_ALL = [
    "get_c", "gofb", "bofg", "eq_59_park1995", "fp_findif_difu", "syn_emissivity_full", "rad_trans_blob",
    "ic_iso_powlaw_full", "rad_cool_pwl", "rad_cool_mono", "ic_iso_monochrome_full", "rad_trans_slab",
]


def test_all_lists_the_functions_in_registration_order():
    assert tesmir.__all__ == EXPECTED_ALL
    assert [name for name in vars(tesmir) if name in EXPECTED_ALL] == EXPECTED_ALL


def test_module_doc_is_one_line():
    assert tesmir.__doc__ and "\n" not in tesmir.__doc__


@pytest.mark.parametrize("name", EXPECTED_ALL)
def test_functions_are_bound_builtins(name):
    f = getattr(tesmir, name)
    assert type(f).__name__ == "builtin_function_or_method"
    assert f.__self__ is tesmir
    assert f.__module__ == "tesmir"
    assert f.__name__ == name


@pytest.mark.parametrize(
    "name, signature, doc",
    [
        ("get_c", "()", "Example retrieving constant from constants file can be improved by using macros"),
        ("gofb", "(arg)", "functions from srtoolkit"),
        ("bofg", "(arg)", None),
        ("eq_59_park1995", "(t, g)", "functions from distribs"),
        ("fp_findif_difu", "(dt_in, gamma_bins, nin, gdot_in, din, qin, tesc_in, tlc, check_params=None)", None),
        ("syn_emissivity_full", "(freqs, gamma_bins, n_distrib, b_field, with_abs)", None),
        ("rad_trans_blob", "(blob_radius, j_nu, a_nu)", None),
        ("ic_iso_powlaw_full", "(freqs, inu, g, n)", None),
        ("rad_cool_pwl", "(gg, freqs, uu, with_kn)", None),
        ("rad_cool_mono", "(gg, nu0, u0, with_kn)", None),
        ("ic_iso_monochrome_full", "(freqs, uext, nuext, n, g)", None),
        ("rad_trans_slab", "(blob_radius, j_nu, a_nu)", None),
    ],
)
def test_signatures_and_docs(name, signature, doc):
    f = getattr(tesmir, name)
    assert str(inspect.signature(f)) == signature
    assert f.__doc__ == doc


def test_get_c():
    assert tesmir.get_c() == 29979245800.0
    assert type(tesmir.get_c()) is float
    with pytest.raises(TypeError, match=r"takes no arguments \(1 given\)"):
        tesmir.get_c(1)


def test_second_initialisation_fails_and_keeps_the_first_module(python_subprocess):
    code, out, err = python_subprocess(
        """
        import sys, tesmir
        first = tesmir
        del sys.modules["tesmir"]
        try:
            import tesmir
        except ImportError as e:
            print("ImportError", e)
        print(first.gofb(0.6), first.__all__[:2])
        """
    )
    assert code == 0, err
    lines = out.splitlines()
    assert lines[0].startswith("ImportError") and "once" in lines[0]
    assert lines[1] == "1.25 ['get_c', 'gofb']"


def test_pool_is_not_started_at_import(python_subprocess):
    code, out, err = python_subprocess(
        """
        import os, tesmir
        print(len(os.listdir("/proc/self/task")))
        """
    )
    assert code == 0, err
    assert out.splitlines()[-1] == "1"


def test_synchrotron_returns_a_tuple_of_lists():
    a = tesmir.syn_emissivity_full([1e9, 1e10], [10.0, 20.0], [1.0, 0.5], 1.0, False)
    assert type(a) is tuple and len(a) == 2 and all(type(x) is list for x in a)
    assert a[1] == [0.0, 0.0]
