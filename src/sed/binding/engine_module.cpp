// tesmir_sed._engine: the kernels of the modelling engine for Python.
//
// The binding checks shapes and dtypes (nanobind's ndarray does that), drops
// the interpreter lock, runs the kernel, and checks for Ctrl-C between
// blocks of output elements.  Value checks (grids increasing, densities
// non-negative, ...) are done by tesmir_sed.kernels before any call.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/pair.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "runtime/failure.hpp"
#include "runtime/pool.hpp"
#include "sed/constants.hpp"
#include "sed/driver.hpp"
#include "sed/kernels.hpp"
#include "sed/sphere_escape.hpp"
#include "sed/reading.hpp"
#include "sed/tables.hpp"

namespace nb = nanobind;
using tesmir::sed::Halt;
using tesmir::sed::Span;

namespace {

using In = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Out = nb::ndarray<nb::numpy, double, nb::ndim<1>>;

// Pairs the array's data pointer with its length. It points into the caller's buffer, so it must
// not outlive the call that received the array.
Span span(const In& a) { return {a.data(), a.shape(0)}; }

// Allocates the result buffer and hands ownership to the NumPy array through a capsule, so
// delete[] runs when Python drops the array. The raw pointer is returned through data for the
// kernel to fill. For n = 0 one double is still allocated while the array has shape {0}.
Out new_array(std::size_t n, double** data) {
    double* p = new double[n > 0 ? n : 1];
    nb::capsule owner(p, [](void* q) noexcept { delete[] static_cast<double*>(q); });
    *data = p;
    return Out(p, {n}, owner);
}

// The interpreter's check for a pending signal (Ctrl-C), from the calling
// thread with the lock released: true to go on.  When it says stop, the
// exception the signal handler raised stays set for python_error.
bool python_keeps_going(void*) {
    // PyErr_CheckSignals needs the interpreter lock, so the lock is taken just for the check and
    // released again on return.
    nb::gil_scoped_acquire acquire;
    return PyErr_CheckSignals() == 0;
}

// Prepares a kernel with make(halt) and runs each(kernel, i, halt) for the n
// outputs, all with the lock released; raises KeyboardInterrupt (or whatever
// the signal handler raised) if interrupted.
template <class Make, class Each>
void run(std::size_t n, Make&& make, Each&& each) {
    // False when the kernel was stopped, either while it was being prepared (halt.stopped() after
    // make) or because run_elements returned false.
    bool finished;
    {
        // The lock is held again once this scope ends, before python_error is built, because
        // python_error needs the lock to take the pending exception. An Abort or OutOfMemory
        // thrown inside also leaves through this scope, so it reaches the translator with the lock
        // held.
        nb::gil_scoped_release release;
        const tesmir::sed::Halt halt(python_keeps_going, nullptr);
        // The kernel is built with the lock released, so its preparation, such as forming a seed
        // field, also runs without the lock and receives the halt.
        const auto kernel = make(halt);
        finished = !halt.stopped() &&
                   tesmir::sed::run_elements(n, [&](std::size_t i) { each(kernel, i, halt); }, halt);
    }
    if (!finished) throw nb::python_error();
}

// Arrays read side by side must have one length: a mismatch would read past
// the end of the shorter one.
void same_length(const char* a, const In& x, const char* b, const In& y) {
    // With lengths 5 and 4, same_length("gamma", gamma, "n", n) raises ValueError "n: must have
    // the length of gamma (5), got 4".
    if (x.shape(0) != y.shape(0))
        throw nb::value_error((std::string(b) + ": must have the length of " + a + " (" + std::to_string(x.shape(0)) +
                               "), got " + std::to_string(y.shape(0)))
                                  .c_str());
}

// Two outputs per frequency: element i writes its pair of values through j + i and a + i. Each
// element therefore touches only its own slots, whichever worker runs it.
std::pair<Out, Out> synchrotron(In nu, In gamma, In n, double b) {
    same_length("gamma", gamma, "n", n);
    double *j, *a;
    Out jo = new_array(nu.shape(0), &j), ao = new_array(nu.shape(0), &a);
    run(
        nu.shape(0),
        [&](const Halt& halt) { return tesmir::sed::Synchrotron(span(nu), span(gamma), span(n), b, halt); },
        [&](const auto& k, std::size_t i, const Halt& halt) { k.at(i, j + i, a + i, halt); });
    return {jo, ao};
}

// One value per output of the kernel make(halt).
template <class Make>
Out map(std::size_t n, Make&& make) {
    // The single-output form of the synchrotron pattern: element i stores k.at(i, halt) in out[i],
    // and n sets both the array length and the element count.
    double* out;
    Out o = new_array(n, &out);
    run(n, make, [&](const auto& k, std::size_t i, const Halt& halt) { out[i] = k.at(i, halt); });
    return o;
}

// Forms the seed field with the halt it is given. When called inside make, this work runs with the
// lock released.
tesmir::sed::SeedField seed(In seed_nu, In seed_u, const Halt& halt) {
    return tesmir::sed::seed_spectrum(span(seed_nu), span(seed_u), halt);
}

// The seed field formed once for a whole reading, before its kernels run
// (a pass over the seed grid: not worth an interruption check).
tesmir::sed::SeedField seed_for_reading(In seed_nu, In seed_u) {
    // Called from the bindings with the lock held, before read starts, so the seed pass still runs
    // without the lock and one field serves every kernel that read builds.
    nb::gil_scoped_release release;
    return seed(seed_nu, seed_u, Halt(nullptr, nullptr));
}

// A spectrum read from its refined grid (tesmir::sed::smooth_or_direct), the
// kernel make(nu, halt) prepared once and computing it at each set of
// frequencies asked for (the grid, its refinements, the direct ones); all
// with the lock released.
template <class Make>
Out read(In nu, Make&& make, double lo, double hi, double grid_lo, double grid_hi, double ppd,
         double tolerance = tesmir::sed::kRefineTolerance) {
    double* out;
    Out o = new_array(nu.shape(0), &out);
    bool finished;
    {
        nb::gil_scoped_release release;
        const Halt halt(python_keeps_going, nullptr);
        // Stays empty until the first non-empty set of frequencies arrives, because make needs
        // them. Later sets reach the same kernel through set_frequencies, so the kernel is
        // prepared only once per reading.
        std::optional<decltype(make(Span{}, halt))> kernel;
        const tesmir::sed::Evaluate fn = [&](const std::vector<double>& f, std::vector<double>& values) {
            // values always gets f.size() entries, zeroed before the elements fill them. An empty
            // request returns true at once without building the kernel.
            values.assign(f.size(), 0.0);
            if (f.empty()) return true;
            const Span at{f.data(), f.size()};
            if (kernel)
                kernel->set_frequencies(at);
            else
                kernel.emplace(make(at, halt));
            // A false result means the halt fired during make or run_elements was interrupted.
            // smooth_or_direct's own false result then raises the pending Python exception below.
            return !halt.stopped() &&
                   tesmir::sed::run_elements(f.size(), [&](std::size_t i) { values[i] = kernel->at(i, halt); }, halt);
        };
        // out, sized to the length of nu, receives the reading.
        finished = tesmir::sed::smooth_or_direct(fn, span(nu), lo, hi, grid_lo, grid_hi, ppd, out, tolerance);
    }
    if (!finished) throw nb::python_error();
    return o;
}

}  // namespace

NB_MODULE(_engine, m) {
    m.doc() = "Compiled kernels of tesmir_sed (use tesmir_sed.kernels, which checks the inputs).";
    // Exceptions thrown by kernels are mapped here to Python exceptions.
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            std::rethrow_exception(p);
        } catch (const tesmir::Abort& e) {
            // Abort reaches Python as RuntimeError, and its report is already on fd 2 because fail
            // wrote it.
            PyErr_SetString(PyExc_RuntimeError, e.message().c_str());
        } catch (const tesmir::OutOfMemory& e) {
            // An allocation failure becomes MemoryError. Other exception types are not caught
            // here.
            PyErr_SetString(PyExc_MemoryError, e.message().c_str());
        }
    });
    // The pair of arrays reaches Python as a tuple through the included stl/pair support.
    m.def("synchrotron", &synchrotron, nb::arg("nu"), nb::arg("gamma"), nb::arg("n"), nb::arg("b"));
    m.def(
        "inverse_compton",
        [](In nu, In gamma, In n, In seed_nu, In seed_u) {
            same_length("gamma", gamma, "n", n);
            same_length("seed_nu", seed_nu, "seed_u", seed_u);
            // The seed field is built inside make, so it uses this call's halt and runs with the
            // lock released. The output count is the length of nu.
            return map(nu.shape(0), [&](const Halt& h) {
                return tesmir::sed::InverseCompton(span(nu), span(gamma), span(n), seed(seed_nu, seed_u, h), h);
            });
        },
        nb::arg("nu"), nb::arg("gamma"), nb::arg("n"), nb::arg("seed_nu"), nb::arg("seed_u"));
    m.def(
        "inverse_compton_line",
        [](In nu, In gamma, In n, double seed_nu, double seed_u) {
            same_length("gamma", gamma, "n", n);
            // seed_line builds a single seed line from two scalars and takes no halt, so h goes
            // only to the kernel.
            return map(nu.shape(0), [&](const Halt& h) {
                return tesmir::sed::InverseCompton(span(nu), span(gamma), span(n),
                                                   tesmir::sed::seed_line(seed_nu, seed_u), h);
            });
        },
        nb::arg("nu"), nb::arg("gamma"), nb::arg("n"), nb::arg("seed_nu"), nb::arg("seed_u"));
    m.def(
        "external_compton",
        [](In nu, In gamma, In n, In kappa, In weight) {
            same_length("gamma", gamma, "n", n);
            same_length("kappa", kappa, "weight", weight);
            return map(nu.shape(0), [&](const Halt& h) {
                return tesmir::sed::ExternalCompton(span(nu), span(gamma), span(n), span(kappa), span(weight), h);
            });
        },
        nb::arg("nu"), nb::arg("gamma"), nb::arg("n"), nb::arg("kappa"), nb::arg("weight"));
    m.def(
        "compton_cooling",
        [](In gamma, In seed_nu, In seed_u) {
            same_length("seed_nu", seed_nu, "seed_u", seed_u);
            // One output per entry of gamma rather than per entry of nu. This kernel is given no
            // halt.
            return map(gamma.shape(0), [&](const Halt& h) {
                return tesmir::sed::ComptonCooling(span(gamma), seed(seed_nu, seed_u, h));
            });
        },
        nb::arg("gamma"), nb::arg("seed_nu"), nb::arg("seed_u"));
    m.def(
        "compton_cooling_line",
        [](In gamma, double seed_nu, double seed_u) {
            // The halt is unused because neither seed_line nor this kernel takes it.
            return map(gamma.shape(0), [&](const Halt&) {
                return tesmir::sed::ComptonCooling(span(gamma), tesmir::sed::seed_line(seed_nu, seed_u));
            });
        },
        nb::arg("gamma"), nb::arg("seed_nu"), nb::arg("seed_u"));
    m.def(
        "gamma_gamma_opacity",
        [](In nu, In seed_nu, In seed_u) {
            same_length("seed_nu", seed_nu, "seed_u", seed_u);
            return map(nu.shape(0), [&](const Halt& h) {
                return tesmir::sed::PairOpacity(span(nu), seed(seed_nu, seed_u, h));
            });
        },
        nb::arg("nu"), nb::arg("seed_nu"), nb::arg("seed_u"));
    m.def(
        "gamma_gamma_opacity_line",
        [](In nu, double seed_nu, double seed_u) {
            return map(nu.shape(0), [&](const Halt&) {
                return tesmir::sed::PairOpacity(span(nu), tesmir::sed::seed_line(seed_nu, seed_u));
            });
        },
        nb::arg("nu"), nb::arg("seed_nu"), nb::arg("seed_u"));
    m.def(
        "pair_absorption_on_rays",
        [](In eps1, In a, In weight) {
            same_length("a", a, "weight", weight);
            // The output count follows eps1, while a and weight are read side by side and must
            // have one length.
            return map(eps1.shape(0), [&](const Halt&) {
                return tesmir::sed::RayPairAbsorption(span(eps1), span(a), span(weight));
            });
        },
        nb::arg("eps1"), nb::arg("a"), nb::arg("weight"));
    m.def(
        "breit_wheeler",
        [](In s) {
            double* out;
            Out o = new_array(s.shape(0), &out);
            // Runs on the calling thread with the lock held, without the pool and without Ctrl-C
            // checks.
            for (std::size_t i = 0; i < s.shape(0); ++i) {
                const double v = s.data()[i];
                // Values at or below 1, and NaN (for which the comparison is false), give 0
                // without calling breit_wheeler.
                out[i] = v > 1.0 ? tesmir::sed::breit_wheeler(v) : 0.0;
            }
            return o;
        },
        nb::arg("s"));
    m.def(
        "absorbed_per_depth",
        [](In tau) {
            double* out;
            Out o = new_array(tau.shape(0), &out);
            // One call per entry, on the calling thread with the lock held.
            for (std::size_t i = 0; i < tau.shape(0); ++i) out[i] = tesmir::sed::absorbed_per_depth(tau.data()[i]);
            return o;
        },
        nb::arg("tau"));
    // The model's readings: a kernel's spectrum on its refined anchored grid,
    // read by spline (see sed/reading.hpp); the arguments after the kernel's
    // are lo, hi, grid_lo, grid_hi and points per decade.
    m.def(
        "inverse_compton_read",
        [](In nu, In gamma, In n, In seed_nu, In seed_u, double lo, double hi, double grid_lo, double grid_hi,
           double ppd, double tolerance) {
            same_length("gamma", gamma, "n", n);
            same_length("seed_nu", seed_nu, "seed_u", seed_u);
            // Formed once before read, so every kernel that read builds shares it. make captures
            // it by reference, and it lives until read returns.
            const tesmir::sed::SeedField field = seed_for_reading(seed_nu, seed_u);
            return read(
                nu,
                [&](Span f, const Halt& h) { return tesmir::sed::InverseCompton(f, span(gamma), span(n), field, h); },
                lo, hi, grid_lo, grid_hi, ppd, tolerance);
        },
        nb::arg("nu"), nb::arg("gamma"), nb::arg("n"), nb::arg("seed_nu"), nb::arg("seed_u"), nb::arg("lo"),
        nb::arg("hi"), nb::arg("grid_lo"), nb::arg("grid_hi"), nb::arg("ppd"),
        nb::arg("tolerance"));
    m.def(
        "gamma_gamma_opacity_read",
        [](In nu, In seed_nu, In seed_u, double lo, double hi, double grid_lo, double grid_hi, double ppd,
           double tolerance) {
            same_length("seed_nu", seed_nu, "seed_u", seed_u);
            // This reading shares one seed field in the same way as inverse_compton_read, but its
            // kernel is made without the halt.
            const tesmir::sed::SeedField field = seed_for_reading(seed_nu, seed_u);
            return read(
                nu, [&](Span f, const Halt&) { return tesmir::sed::PairOpacity(f, field); }, lo, hi, grid_lo,
                grid_hi, ppd, tolerance);
        },
        nb::arg("nu"), nb::arg("seed_nu"), nb::arg("seed_u"), nb::arg("lo"), nb::arg("hi"), nb::arg("grid_lo"),
        nb::arg("grid_hi"), nb::arg("ppd"), nb::arg("tolerance"));
    m.def(
        "external_compton_read",
        [](In nu, In gamma, In n, In kappa, In weight, double lo, double hi, double grid_lo, double grid_hi,
           double ppd, double tolerance) {
            same_length("gamma", gamma, "n", n);
            same_length("kappa", kappa, "weight", weight);
            // There is no seed field here, so everything the kernel needs is built inside make,
            // once, for the first set of frequencies.
            return read(
                nu,
                [&](Span f, const Halt& h) {
                    return tesmir::sed::ExternalCompton(f, span(gamma), span(n), span(kappa), span(weight), h);
                },
                lo, hi, grid_lo, grid_hi, ppd, tolerance);
        },
        nb::arg("nu"), nb::arg("gamma"), nb::arg("n"), nb::arg("kappa"), nb::arg("weight"), nb::arg("lo"),
        nb::arg("hi"), nb::arg("grid_lo"), nb::arg("grid_hi"), nb::arg("ppd"), nb::arg("tolerance"));
    m.def(
        "log_spline_reading",
        [](In grid, In v, In nu) {
            same_length("grid", grid, "v", v);
            double* out;
            Out o = new_array(nu.shape(0), &out);
            // Holds one flag per entry of nu saying whether it was read. At least one bool is
            // allocated, as in new_array.
            std::unique_ptr<bool[]> read(new bool[nu.shape(0) > 0 ? nu.shape(0) : 1]);
            tesmir::sed::log_spline_reading(span(grid), span(v), span(nu), out, read.get());
            double* mask;
            Out r = new_array(nu.shape(0), &mask);
            // The flags become a mask of 1.0 and 0.0, so both results are double arrays with the
            // length of nu.
            for (std::size_t i = 0; i < nu.shape(0); ++i) mask[i] = read[i] ? 1.0 : 0.0;
            return std::make_pair(o, r);
        },
        nb::arg("grid"), nb::arg("v"), nb::arg("nu"));
    m.def(
        "not_a_knot_spline",
        [](In x, In y, In t) {
            same_length("x", x, "y", y);
            // Rejected before the spline is built, so the constructor always sees at least 2
            // points. t may have any length.
            if (x.shape(0) < 2) throw nb::value_error("x: needs at least 2 points");
            double* out;
            Out o = new_array(t.shape(0), &out);
            const tesmir::sed::NotAKnotSpline spline(x.data(), y.data(), x.shape(0));
            // Evaluated point by point on the calling thread with the lock held.
            for (std::size_t i = 0; i < t.shape(0); ++i) out[i] = spline(t.data()[i]);
            return o;
        },
        nb::arg("x"), nb::arg("y"), nb::arg("t"));
    // The engine's physical constants (CGS, CODATA 2018), the one set both
    // layers use: tesmir_sed.constants reads them from here.
    nb::dict constants;
    constants["c"] = tesmir::sed::kC;
    constants["h"] = tesmir::sed::kH;
    constants["m_e"] = tesmir::sed::kMe;
    constants["m_p"] = tesmir::sed::kMp;
    constants["m_e c^2"] = tesmir::sed::kMeC2;
    constants["e"] = tesmir::sed::kE;
    constants["r_e"] = tesmir::sed::kRe;
    constants["sigma_T"] = tesmir::sed::kSigmaT;
    constants["k_B"] = tesmir::sed::kKB;
    constants["sigma_SB"] = tesmir::sed::kSigmaSB;
    constants["a_rad"] = tesmir::sed::kARad;
    constants["G"] = tesmir::sed::kG;
    constants["M_sun"] = tesmir::sed::kMSun;
    constants["eV"] = tesmir::sed::kEV;
    constants["nu_B per gauss"] = tesmir::sed::kNuBPerGauss;
    // Attached once at import as a plain dict. Keys such as "m_e c^2" contain spaces, so they are
    // read by subscript.
    m.attr("constants") = constants;
    // Calling it builds the pool if it does not exist yet. A pool that failed to start makes fail
    // throw, which reaches Python as RuntimeError.
    m.def("worker_count", [] { return tesmir::worker_count(); });
}
