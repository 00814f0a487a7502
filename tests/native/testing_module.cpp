// _tesmir_testing: a private module that exposes internal routines and the
// shared failure forms to the test suite.  It is never part of the wheel.
#include <cstdint>
#include <string_view>

#include <atomic>
#include <chrono>
#include <cmath>
#include <new>
#include <utility>

#include "distribs/bessel.hpp"
#include "distribs/fokker_planck.hpp"
#include "misc/polint.hpp"
#include "misc/romberg.hpp"
#include "misc/tridiagonal.hpp"
#include "python/convert.hpp"
#include "tests/native/references.hpp"
#include "python/trampoline.hpp"
#include "radiation/compton.hpp"
#include "radiation/cooling.hpp"
#include "radiation/power_law_integrals.hpp"
#include "radiation/synchrotron.hpp"
#include "radiation/synchrotron_romberg.hpp"
#include "constants.hpp"
#include "runtime/pool.hpp"
#include "runtime/vec.hpp"

namespace tesmir::py {
namespace {

constexpr const char* kFormParams[] = {"form"};
constexpr FunctionDesc kFailForm{"fail_form", kFormParams, 1, 1};

// Triggers one shared failure form by name.
PyObject* fail_form_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kFailForm, args, nargs, kwnames);
    const char* form = PyUnicode_AsUTF8(a.object(0));
    if (form == nullptr) throw PythonError{};
    std::string_view f(form);
    Vec v(3, 1.0);
    if (f == "index") return to_python(v[5]);
    if (f == "range_start") return to_python(v.tail(4)[0]);
    if (f == "range_end") return to_python(v.slice(1, 4)[0]);
    if (f == "range_order") return to_python(v.slice(2, 1)[0]);
    if (f == "view_index") return to_python(v.slice(0, 2)[2]);
    if (f == "shape") fail_shape(3, 4);
    if (f == "error_result") Result<double>::failure("qromb: too many steps").expect();
    if (f == "absent") fail_absent();
    if (f == "capacity") Vec huge(SIZE_MAX / 4);
    if (f == "memory") Vec huge(std::size_t{1} << 50);
    // An allocation failure outside the vector layer, on this thread and on
    // a worker of the pool.
    if (f == "bad_alloc") throw std::bad_alloc();
    if (f == "worker_bad_alloc") {
        (void)parallel_map(64, [](std::size_t i) -> double {
            if (i == 17) throw std::bad_alloc();
            return 0.0;
        });
    }
    if (f == "api") {
        PyErr_SetString(PyExc_ValueError, "pending for the test");
        api_call_failed();
    }
    return to_python(v);
}

// An error message of a toolkit routine comes back as a str.
PyObject* error_text(const char* error) {
    PyObject* t = PyUnicode_FromString(error);
    if (t == nullptr) throw PythonError{};
    return t;
}

PyObject* pair(double a, double b) {
    PyObject* t = Py_BuildValue("(dd)", a, b);
    if (t == nullptr) throw PythonError{};
    return t;
}

constexpr const char* kPolintParams[] = {"xa", "ya", "x"};
constexpr FunctionDesc kPolint{"polint", kPolintParams, 3, 3};

// polint(xa, ya, x) -> (y, dy) or the error text.
PyObject* polint_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kPolint, args, nargs, kwnames);
    Vec xa = a.vec(0), ya = a.vec(1);
    Result<Interpolated> r = polint(xa.view(), ya.view(), a.real(2));
    if (!r.ok()) return error_text(r.error());
    return pair(r.value().y, r.value().dy);
}

constexpr const char* kTridagParams[] = {"sub", "diag", "sup", "rhs"};
constexpr FunctionDesc kTridag{"tridag_ser", kTridagParams, 4, 4};

PyObject* tridag_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kTridag, args, nargs, kwnames);
    Vec sub = a.vec(0), diag = a.vec(1), sup = a.vec(2), rhs = a.vec(3);
    return to_python(tridag_ser(sub.view(), diag.view(), sup.view(), rhs.view()));
}

// Integrands for qromb, chosen by name; every call is counted.
std::atomic<long> integrand_calls{0};

double f_x(double x, double) { ++integrand_calls; return x; }
double f_exp(double x, double) { ++integrand_calls; return std::exp(x); }
double f_cubic(double x, double p) { ++integrand_calls; return ((x * x) * x) * p - 2.0 * x + 0.5; }
double f_nan(double x, double) { ++integrand_calls; return x > 0.7 ? std::nan("") : x; }
double f_sqrt(double x, double) { ++integrand_calls; return std::sqrt(x); }
double f_oscillating(double x, double p) { ++integrand_calls; return std::sin(p * x); }

Integrand integrand_named(std::string_view name) {
    if (name == "x") return f_x;
    if (name == "exp") return f_exp;
    if (name == "cubic") return f_cubic;
    if (name == "nan") return f_nan;
    if (name == "sqrt") return f_sqrt;
    if (name == "sin") return f_oscillating;
    if (name == "kn_fit") return kn_integrand_fit;
    if (name == "kn_pow") return kn_integrand_pow;
    PyErr_SetString(PyExc_ValueError, "unknown integrand");
    throw PythonError{};
}

constexpr const char* kQrombParams[] = {"f", "a", "b", "p"};
constexpr FunctionDesc kQromb{"qromb", kQrombParams, 4, 4};

// qromb(name, a, b, p) -> (value or error text, integrand calls).
PyObject* qromb_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kQromb, args, nargs, kwnames);
    const char* name = PyUnicode_AsUTF8(a.object(0));
    if (name == nullptr) throw PythonError{};
    Integrand f = integrand_named(name);
    double lo = a.real(1), hi = a.real(2), p = a.real(3);
    integrand_calls = 0;
    Result<double> r = qromb(f, lo, hi, p);
    PyObject* value = r.ok() ? PyFloat_FromDouble(r.value()) : PyUnicode_FromString(r.error());
    if (value == nullptr) throw PythonError{};
    return Py_BuildValue("(Nl)", value, integrand_calls.load());
}

// Module functions for kernel routines of doubles returning a double: each
// parameter is converted as a float, in order.
template <auto fn, std::size_t... I>
PyObject* call_reals(const Args& a, std::index_sequence<I...>) {
    const double x[] = {a.real(I)...};  // braces: converted in parameter order
    return to_python(fn(x[I]...));
}

template <const FunctionDesc& desc, auto fn>
PyObject* reals_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(desc, args, nargs, kwnames);
    return call_reals<fn>(a, std::make_index_sequence<desc.count>{});
}

double pl_integral_emission(double S, double k) { return pl_integral(S, k); }
double pl_integral_cooling(double S, double k) { return pl_integral(S, k, 1e-6, 6e-06); }

constexpr const char* kXParams[] = {"x"};
constexpr FunctionDesc kSynR{"syn_r_approx", kXParams, 1, 1};
constexpr const char* kBinParams[] = {"chi", "q", "ga", "gb"};
constexpr FunctionDesc kRma{"RMA_qromb", kBinParams, 4, 4};
constexpr FunctionDesc kArma{"ARMA_qromb", kBinParams, 4, 4};
constexpr const char* kGammaParams[] = {"b"};
constexpr FunctionDesc kGamma{"gamma_weierstrass", kGammaParams, 1, 1};
constexpr FunctionDesc kKn{"kn_factor", kGammaParams, 1, 1};
constexpr const char* kPlParams[] = {"S", "k"};
constexpr FunctionDesc kPl{"pl_integral", kPlParams, 2, 2};
constexpr FunctionDesc kPlCool{"pl_integral_cooling", kPlParams, 2, 2};
constexpr FunctionDesc kPlLog{"pl_log_integral", kPlParams, 2, 2};
constexpr const char* kRectParams[] = {"u1", "u2", "x1", "x2", "p", "c"};
constexpr FunctionDesc kRect{"pl_rect_integral", kRectParams, 6, 6};

constexpr const char* kMapParams[] = {"n", "failing"};
constexpr FunctionDesc kMap{"parallel_map_failing", kMapParams, 2, 2};

// A parallel map of i -> i*i whose elements at the indices in `failing`
// abort with "element {i} failed".  Returns (worker count, result).
PyObject* map_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kMap, args, nargs, kwnames);
    const std::size_t n = static_cast<std::size_t>(a.real(0));
    Vec failing = a.vec(1);
    Vec out = parallel_map(n, [&](std::size_t i) {
        for (double f : failing) {
            if (static_cast<std::size_t>(f) == i) fail("element " + std::to_string(i) + " failed");
        }
        return static_cast<double>(i) * static_cast<double>(i);
    });
    PyObject* list = to_python(out);
    return Py_BuildValue("(nN)", static_cast<Py_ssize_t>(worker_count()), list);
}

constexpr const char* kSynParams[] = {"freqs", "gamma_bins", "n_distrib", "b_field", "with_abs"};
constexpr FunctionDesc kSynCount{"syn_integrand_evaluations", kSynParams, 5, 5};

PyObject* syn_count_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kSynCount, args, nargs, kwnames);
    Vec f = a.vec(0), g = a.vec(1), n = a.vec(2);
    const double b = a.real(3);
    const bool with_abs = a.flag(4);
    // The kernel's own scheme with the counting policy of this build.
    synchrotron_detail::Count count;
    Vec j(f.size()), alpha(f.size());
    synchrotron_detail::block_emissivity(f, 0, f.size(), b * GYRO_FREQ_PER_GAUSS, g, n, with_abs, j.data(),
                                         alpha.data(), count);
    return PyLong_FromUnsignedLongLong(count.evaluations);
}

constexpr const char* kCountParams[] = {"count", "frequency_only"};
constexpr FunctionDesc kLibmCost{"syn_libm_cost", kCountParams, 2, 1};

// Nanoseconds for the C library calls of one synchrotron integrand
// evaluation: exp(t), pow(gamma, 1-q), and R's log(x) and exp(polynomial);
// with frequency_only, R's log and exp alone (what an evaluation must pay
// when the Lorentz-factor work is shared).
PyObject* libm_cost_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kLibmCost, args, nargs, kwnames);
    const std::size_t count = static_cast<std::size_t>(a.real(0));
    const bool frequency_only = a.object(1) != nullptr && PyObject_IsTrue(a.object(1)) == 1;
    Vec t(count), q(count), x(count);
    std::uint64_t state = 88172645463325252ULL;
    auto uniform = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    for (std::size_t i = 0; i < count; ++i) {
        t[i] = 16.0 * uniform();
        q[i] = -3.0 + 7.0 * uniform();
        x[i] = std::exp(-9.0 + 11.0 * uniform());
    }
    volatile double sink = 0.0;
    const auto start = std::chrono::steady_clock::now();
    double acc = 0.0;
    if (frequency_only) {
        for (std::size_t i = 0; i < count; ++i) {
            const double h = std::log(x.data()[i]);
            acc += q.data()[i] * std::exp(-0.8 - 0.7 * h - 0.35 * (h * h));
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const double g = std::exp(t.data()[i]);
            const double pw = std::pow(g, 1.0 - q.data()[i]);
            const double h = std::log(x.data()[i]);
            acc += pw * std::exp(-0.8 - 0.7 * h - 0.35 * (h * h));
        }
    }
    const auto stop = std::chrono::steady_clock::now();
    sink = acc;
    (void)sink;
    const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
    return PyFloat_FromDouble(ns / static_cast<double>(count));
}

constexpr const char* kBesselParams[] = {"nu", "x", "y"};
constexpr FunctionDesc kBessel{"bessel_i", kBesselParams, 3, 3};

PyObject* bessel_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kBessel, args, nargs, kwnames);
    std::complex<double> r = bessel_i(a.real(0), a.real(1), a.real(2));
    return pair(r.real(), r.imag());
}

constexpr const char* kPairParams[] = {"freqs", "inu", "g", "n"};
constexpr FunctionDesc kPairs{"ic_powlaw_pair_count", kPairParams, 4, 4};

PyObject* pairs_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kPairs, args, nargs, kwnames);
    Vec f = a.vec(0), inu = a.vec(1), g = a.vec(2), n = a.vec(3);
    return PyLong_FromUnsignedLongLong(reference::ic_powlaw_pair_count(f, inu, g, n));
}

constexpr FunctionDesc kPowlawPlain{"ic_iso_powlaw_full_plain", kPairParams, 4, 4};

PyObject* powlaw_plain_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kPowlawPlain, args, nargs, kwnames);
    Vec f = a.vec(0), inu = a.vec(1), g = a.vec(2), n = a.vec(3);
    return to_python(reference::ic_iso_powlaw_full_plain(f, inu, g, n));
}

constexpr const char* kFiveParams[] = {"a", "b", "c", "d", "e"};
constexpr FunctionDesc kFive{"convert_five", kFiveParams, 5, 5};

// The conversion work of a five-list call: five sequences to vectors, one
// vector back to a list.
PyObject* five_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kFive, args, nargs, kwnames);
    Vec v0 = a.vec(0), v1 = a.vec(1), v2 = a.vec(2), v3 = a.vec(3), v4 = a.vec(4);
    return to_python(v0);
}

constexpr const char* kFpParams[] = {"dt_in", "gamma_bins", "nin", "gdot_in", "din", "qin", "tesc_in", "tlc"};
constexpr FunctionDesc kFpPerRow{"fp_findif_difu_per_row", kFpParams, 8, 8};

PyObject* fp_per_row_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kFpPerRow, args, nargs, kwnames);
    double dt = a.real(0);
    Vec g = a.vec(1), nin = a.vec(2), gdot = a.vec(3), din = a.vec(4), qin = a.vec(5);
    double tesc = a.real(6), tlc = a.real(7);
    return to_python(reference::fp_step_per_row(dt, g, nin, gdot, din, qin, tesc, tlc));
}

PyMethodDef methods[] = {
    fastcall<fail_form_body>("fail_form"),
    fastcall<polint_body>("polint"),
    fastcall<tridag_body>("tridag_ser"),
    fastcall<qromb_body>("qromb"),
    fastcall<reals_body<kSynR, syn_r_approx>>("syn_r_approx"),
    fastcall<reals_body<kRma, RMA_qromb>>("RMA_qromb"),
    fastcall<reals_body<kArma, ARMA_qromb>>("ARMA_qromb"),
    fastcall<map_body>("parallel_map_failing"),
    fastcall<bessel_body>("bessel_i"),
    fastcall<reals_body<kGamma, gamma_weierstrass>>("gamma_weierstrass"),
    fastcall<reals_body<kPl, pl_integral_emission>>("pl_integral"),
    fastcall<reals_body<kPlCool, pl_integral_cooling>>("pl_integral_cooling"),
    fastcall<reals_body<kPlLog, pl_log_integral>>("pl_log_integral"),
    fastcall<reals_body<kRect, pl_rect_integral>>("pl_rect_integral"),
    fastcall<reals_body<kKn, reference::kn_factor>>("kn_factor"),
    fastcall<pairs_body>("ic_powlaw_pair_count"),
    fastcall<powlaw_plain_body>("ic_iso_powlaw_full_plain"),
    fastcall<five_body>("convert_five"),
    fastcall<fp_per_row_body>("fp_findif_difu_per_row"),
    fastcall<syn_count_body>("syn_integrand_evaluations"),
    fastcall<libm_cost_body>("syn_libm_cost"),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef testing_module = {PyModuleDef_HEAD_INIT, "_tesmir_testing", "Internal routines of tesmir, for its tests.",
                              -1, methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace tesmir::py

PyMODINIT_FUNC PyInit__tesmir_testing() { return PyModule_Create(&tesmir::py::testing_module); }
