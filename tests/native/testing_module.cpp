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
#include "python/declare.hpp"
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

// Triggers one shared failure form by name.
PyObject* fail_form(PyObject* form_object) {
    // A failed conversion leaves the Python error set, and PythonError passes it on.
    const char* form = PyUnicode_AsUTF8(form_object);
    if (form == nullptr) throw PythonError{};
    std::string_view f(form);
    // v has three elements, so each of the next five forms reads outside it: index 5, a tail
    // starting at 4, a slice ending at 4, a slice whose start is after its end, and index 2 of a
    // two-element view.
    Vec v(3, 1.0);
    if (f == "index") return to_python(v[5]);
    if (f == "range_start") return to_python(v.tail(4)[0]);
    if (f == "range_end") return to_python(v.slice(1, 4)[0]);
    if (f == "range_order") return to_python(v.slice(2, 1)[0]);
    if (f == "view_index") return to_python(v.slice(0, 2)[2]);
    // The next forms call the shared failure routines directly: a 3-against-4 shape mismatch,
    // expect on a failed Result, an absent value, and vectors of SIZE_MAX / 4 and 2^50 elements.
    if (f == "shape") fail_shape(3, 4);
    if (f == "error_result") Result<double>::failure("qromb: too many steps").expect();
    if (f == "absent") fail_absent();
    if (f == "capacity") Vec huge(SIZE_MAX / 4);
    if (f == "memory") Vec huge(std::size_t{1} << 50);
    // An allocation failure outside the vector layer, on this thread and on
    // a worker of the pool.
    if (f == "bad_alloc") throw std::bad_alloc();
    // Element 17 of 64 throws on whichever pool thread runs it, so the test sees how parallel_map
    // returns the exception.
    if (f == "worker_bad_alloc") {
        (void)parallel_map(64, [](std::size_t i) -> double {
            if (i == 17) throw std::bad_alloc();
            return 0.0;
        });
    }
    // A ValueError is set before api_call_failed runs, so that call finds a Python error already
    // pending.
    if (f == "api") {
        PyErr_SetString(PyExc_ValueError, "pending for the test");
        api_call_failed();
    }
    // A name that matches no form, or a form whose call returns normally, ends here with the list
    // [1.0, 1.0, 1.0].
    return to_python(v);
}

// An error message of a toolkit routine comes back as a str.
PyObject* error_text(const char* error) {
    PyObject* t = PyUnicode_FromString(error);
    if (t == nullptr) throw PythonError{};
    return t;
}

// Builds a tuple of two floats; a null result means the Python error is already set.
PyObject* pair(double a, double b) {
    PyObject* t = Py_BuildValue("(dd)", a, b);
    if (t == nullptr) throw PythonError{};
    return t;
}

// polint(xa, ya, x) -> (y, dy) or the error text.
PyObject* polint_call(const Vec& xa, const Vec& ya, double x) {
    // A failed interpolation comes back as its message string rather than as an exception, so
    // tests can compare the text.
    Result<Interpolated> r = polint(xa.view(), ya.view(), x);
    if (!r.ok()) return error_text(r.error());
    return pair(r.value().y, r.value().dy);
}

Vec tridag_call(const Vec& sub, const Vec& diag, const Vec& sup, const Vec& rhs) {
    return tridag_ser(sub.view(), diag.view(), sup.view(), rhs.view());
}

// Integrands for qromb, chosen by name; every call is counted.
std::atomic<long> integrand_calls{0};

// p is the qromb parameter passed through to the integrand; some integrands ignore it.
double f_x(double x, double) { ++integrand_calls; return x; }
double f_exp(double x, double) { ++integrand_calls; return std::exp(x); }
double f_cubic(double x, double p) { ++integrand_calls; return ((x * x) * x) * p - 2.0 * x + 0.5; }
// Returns NaN for x above 0.7, so any range that reaches past 0.7 gives qromb NaN values.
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
    // An unknown name raises ValueError in Python.
    PyErr_SetString(PyExc_ValueError, "unknown integrand");
    throw PythonError{};
}

// qromb(name, a, b, p) -> (value or error text, integrand calls).
PyObject* qromb_call(PyObject* name_object, double lo, double hi, double p) {
    const char* name = PyUnicode_AsUTF8(name_object);
    if (name == nullptr) throw PythonError{};
    Integrand f = integrand_named(name);
    integrand_calls = 0;
    Result<double> r = qromb(f, lo, hi, p);
    // On failure the error text takes the place of the float. The N code hands the value's
    // reference over to the tuple.
    PyObject* value = r.ok() ? PyFloat_FromDouble(r.value()) : PyUnicode_FromString(r.error());
    if (value == nullptr) throw PythonError{};
    return Py_BuildValue("(Nl)", value, integrand_calls.load());
}

// The emission form uses the default arguments of pl_integral; the cooling form passes 1e-6 and
// 6e-06 explicitly.
double pl_integral_emission(double S, double k) { return pl_integral(S, k); }
double pl_integral_cooling(double S, double k) { return pl_integral(S, k, 1e-6, 6e-06); }

// Each entry binds a Python name, its argument names, an empty text and the C++ function. The type
// list sets the kind of each argument.
constexpr auto kSynR = declare<Real>("syn_r_approx", {"x"}, "", syn_r_approx);
constexpr auto kRma = declare<Real, Real, Real, Real>("RMA_qromb", {"chi", "q", "ga", "gb"}, "", RMA_qromb);
constexpr auto kArma = declare<Real, Real, Real, Real>("ARMA_qromb", {"chi", "q", "ga", "gb"}, "", ARMA_qromb);
constexpr auto kGamma = declare<Real>("gamma_weierstrass", {"b"}, "", gamma_weierstrass);
constexpr auto kKn = declare<Real>("kn_factor", {"b"}, "", reference::kn_factor);
constexpr auto kPl = declare<Real, Real>("pl_integral", {"S", "k"}, "", pl_integral_emission);
constexpr auto kPlCool = declare<Real, Real>("pl_integral_cooling", {"S", "k"}, "", pl_integral_cooling);
constexpr auto kPlLog = declare<Real, Real>("pl_log_integral", {"S", "k"}, "", pl_log_integral);
constexpr auto kRect = declare<Real, Real, Real, Real, Real, Real>("pl_rect_integral", {"u1", "u2", "x1", "x2", "p", "c"},
                                                                  "", pl_rect_integral);

// A parallel map of i -> i*i whose elements at the indices in `failing`
// abort with "element {i} failed".  Returns (worker count, result).
PyObject* parallel_map_failing(double count, const Vec& failing) {
    // The count and each failing index are truncated to size_t. Every element scans the whole
    // failing list, so an index at or past n never fires.
    const std::size_t n = static_cast<std::size_t>(count);
    Vec out = parallel_map(n, [&](std::size_t i) {
        for (double f : failing) {
            if (static_cast<std::size_t>(f) == i) fail("element " + std::to_string(i) + " failed");
        }
        return static_cast<double>(i) * static_cast<double>(i);
    });
    PyObject* list = to_python(out);
    // worker_count is read after the map has finished. The N code passes the list's reference to
    // the tuple.
    return Py_BuildValue("(nN)", static_cast<Py_ssize_t>(worker_count()), list);
}

PyObject* syn_integrand_evaluations(const Vec& f, const Vec& g, const Vec& n, double b, bool with_abs) {
    // The kernel's own scheme with the counting policy of this build.
    synchrotron_detail::Count count;
    Vec j(f.size()), alpha(f.size());
    synchrotron_detail::block_emissivity(f, 0, f.size(), b * GYRO_FREQ_PER_GAUSS, g, n, with_abs, j.data(),
                                         alpha.data(), count);
    return PyLong_FromUnsignedLongLong(count.evaluations);
}

// Nanoseconds for the C library calls of one synchrotron integrand
// evaluation: exp(t), pow(gamma, 1-q), and R's log(x) and exp(polynomial);
// with frequency_only, R's log and exp alone (what an evaluation must pay
// when the Lorentz-factor work is shared).
PyObject* syn_libm_cost(double calls, std::optional<bool> frequency_only_flag) {
    // A count of zero times nothing and then divides by zero at the end.
    const std::size_t count = static_cast<std::size_t>(calls);
    const bool frequency_only = frequency_only_flag.value_or(false);
    Vec t(count), q(count), x(count);
    // A xorshift generator with a fixed seed, so every run times the same inputs. The top 53 bits
    // times 2^-53 give a uniform value in [0, 1).
    std::uint64_t state = 88172645463325252ULL;
    auto uniform = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    for (std::size_t i = 0; i < count; ++i) {
        // t lies in [0, 16), q in [-3, 4), and x = e^u with u in [-9, 2). All of them are drawn
        // before the clock starts.
        t[i] = 16.0 * uniform();
        q[i] = -3.0 + 7.0 * uniform();
        x[i] = std::exp(-9.0 + 11.0 * uniform());
    }
    // Storing acc in the volatile sink makes the loops' result observable, so the loops are kept.
    volatile double sink = 0.0;
    const auto start = std::chrono::steady_clock::now();
    double acc = 0.0;
    if (frequency_only) {
        // This branch times only one log and one exp per call.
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
    // The elapsed nanoseconds divided by the count give the mean cost of one call.
    const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
    return PyFloat_FromDouble(ns / static_cast<double>(count));
}

PyObject* bessel_call(double nu, double x, double y) {
    // Returns the complex result as the tuple (real, imaginary).
    std::complex<double> r = bessel_i(nu, x, y);
    return pair(r.real(), r.imag());
}

PyObject* pair_count(const Vec& f, const Vec& inu, const Vec& g, const Vec& n) {
    return PyLong_FromUnsignedLongLong(reference::ic_powlaw_pair_count(f, inu, g, n));
}

// The conversion work of a five-list call: five sequences to vectors, one
// vector back to a list.
Vec first_of_five(const Vec& a, const Vec&, const Vec&, const Vec&, const Vec&) { return a; }

constexpr auto kPairs =
    declare<Vector, Vector, Vector, Vector>("ic_powlaw_pair_count", {"freqs", "inu", "g", "n"}, "", pair_count);
constexpr auto kPowlawPlain = declare<Vector, Vector, Vector, Vector>(
    "ic_iso_powlaw_full_plain", {"freqs", "inu", "g", "n"}, "", reference::ic_iso_powlaw_full_plain);
constexpr auto kFive =
    declare<Vector, Vector, Vector, Vector, Vector>("convert_five", {"a", "b", "c", "d", "e"}, "", first_of_five);
constexpr auto kFpPerRow = declare<Real, Vector, Vector, Vector, Vector, Vector, Real, Real>(
    "fp_findif_difu_per_row", {"dt_in", "gamma_bins", "nin", "gdot_in", "din", "qin", "tesc_in", "tlc"}, "",
    reference::fp_step_per_row);

constexpr auto kFailForm = declare<Object>("fail_form", {"form"}, "", fail_form);
constexpr auto kPolint = declare<Vector, Vector, Real>("polint", {"xa", "ya", "x"}, "", polint_call);
constexpr auto kTridag = declare<Vector, Vector, Vector, Vector>("tridag_ser", {"sub", "diag", "sup", "rhs"}, "",
                                                               tridag_call);
constexpr auto kQromb = declare<Object, Real, Real, Real>("qromb", {"f", "a", "b", "p"}, "", qromb_call);
constexpr auto kMap = declare<Real, Vector>("parallel_map_failing", {"n", "failing"}, "", parallel_map_failing);
constexpr auto kSynCount = declare<Vector, Vector, Vector, Real, Flag>(
    "syn_integrand_evaluations", {"freqs", "gamma_bins", "n_distrib", "b_field", "with_abs"}, "",
    syn_integrand_evaluations);
constexpr auto kLibmCost = declare<Real, OptionalFlag>("syn_libm_cost", {"count", "frequency_only"}, "", syn_libm_cost);
constexpr auto kBessel = declare<Real, Real, Real>("bessel_i", {"nu", "x", "y"}, "", bessel_call);

// Built at first import (the declared entries form their docstrings then).
PyMethodDef methods[] = {
    method<kFailForm>(),
    method<kPolint>(),
    method<kTridag>(),
    method<kQromb>(),
    method<kSynR>(),
    method<kRma>(),
    method<kArma>(),
    method<kMap>(),
    method<kBessel>(),
    method<kGamma>(),
    method<kPl>(),
    method<kPlCool>(),
    method<kPlLog>(),
    method<kRect>(),
    method<kKn>(),
    method<kPairs>(),
    method<kPowlawPlain>(),
    method<kFive>(),
    method<kFpPerRow>(),
    method<kSynCount>(),
    method<kLibmCost>(),
    {nullptr, nullptr, 0, nullptr},
};

// An m_size of -1 means the module keeps no per-module state.
PyModuleDef testing_module = {PyModuleDef_HEAD_INIT, "_tesmir_testing", "Internal routines of tesmir, for its tests.",
                              -1, methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace tesmir::py

// The init function's name must be PyInit_ followed by the module name, or import cannot find it.
PyMODINIT_FUNC PyInit__tesmir_testing() { return PyModule_Create(&tesmir::py::testing_module); }
