// The module functions: each declared once (name, parameters and their kinds,
// docstring, kernel); binding, conversion and the call follow from the
// declaration.  Nothing here checks lengths or values; the kernels do.
#include "python/functions.hpp"

#include "constants.hpp"
#include "python/convert.hpp"
#include "python/declare.hpp"
#include "python/trampoline.hpp"
#include "distribs/closed_form.hpp"
#include "distribs/fokker_planck.hpp"
#include "radiation/compton.hpp"
#include "radiation/cooling.hpp"
#include "radiation/synchrotron.hpp"
#include "radiation/transfer.hpp"
#include "srtoolkit.hpp"

namespace tesmir::py {

namespace {

// Registered as METH_NOARGS outside the trampoline, so the second argument is always NULL, and a
// failed float allocation returns NULL with the exception that PyFloat_FromDouble set.
PyObject* get_c(PyObject* /*module*/, PyObject* /*unused*/) { return PyFloat_FromDouble(C_LIGHT); }

// gofb and bofg take a float or a sequence of floats and answer in kind.
template <double (*scalar)(double)>
PyObject* map_speed(PyObject* object) {
    // Reading a float is tried first, so 0.5 answers with a float and [0.5, 0.9] with a list of
    // two. A str, or anything that is neither, raises the TypeError, while an interrupt or a
    // MemoryError passes through unchanged.
    FloatOrVec arg = arg_float_or_vec(object);
    if (arg.is_scalar) return to_python(scalar(arg.scalar));
    // The output keeps the input's length, so an empty sequence answers with an empty list.
    Vec out(arg.vec.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = scalar(arg.vec[i]);
    return to_python(out);
}

// Each module function, declared once.
constexpr auto kGofb = declare<Object>("gofb", {"arg"}, "functions from srtoolkit", map_speed<tesmir::gofb>);
constexpr auto kBofg = declare<Object>("bofg", {"arg"}, "", map_speed<tesmir::bofg>);
constexpr auto kEq59 = declare<Real, Vector>("eq_59_park1995", {"t", "g"}, "functions from distribs", eq_59_park1995);
// check_params is the only OptionalFlag, so required is 8 and an omitted value reaches the kernel
// as an empty optional. Its nine parameters fill every slot of kMaxParams.
constexpr auto kFp = declare<Real, Vector, Vector, Vector, Vector, Vector, Real, Real, OptionalFlag>(
    "fp_findif_difu", {"dt_in", "gamma_bins", "nin", "gdot_in", "din", "qin", "tesc_in", "tlc", "check_params"}, "",
    FP_FinDif_difu);
// with_abs is a Flag, so only True or False pass: 1 raises "argument 'with_abs': 'int' object
// cannot be converted to 'PyBool'".
constexpr auto kSyn = declare<Vector, Vector, Vector, Real, Flag>(
    "syn_emissivity_full", {"freqs", "gamma_bins", "n_distrib", "b_field", "with_abs"}, "", syn_emissivity_full);
constexpr auto kRadTransBlob =
    declare<Real, Vector, Vector>("rad_trans_blob", {"blob_radius", "j_nu", "a_nu"}, "", rad_trans_blob);
// Kinds and names follow the kernel's own parameter order, since values are passed by position:
// here g precedes n, whereas ic_iso_monochrome_full takes n before g.
constexpr auto kIcPowlaw =
    declare<Vector, Vector, Vector, Vector>("ic_iso_powlaw_full", {"freqs", "inu", "g", "n"}, "", ic_iso_powlaw_full);
constexpr auto kCoolPwl =
    declare<Vector, Vector, Vector, Flag>("rad_cool_pwl", {"gg", "freqs", "uu", "with_kn"}, "", rad_cool_pwl);
constexpr auto kCoolMono =
    declare<Vector, Real, Real, Flag>("rad_cool_mono", {"gg", "nu0", "u0", "with_kn"}, "", rad_cool_mono);
constexpr auto kIcMono = declare<Vector, Real, Real, Vector, Vector>(
    "ic_iso_monochrome_full", {"freqs", "uext", "nuext", "n", "g"}, "", ic_iso_monochrome_full);
constexpr auto kRadTransSlab =
    declare<Real, Vector, Vector>("rad_trans_slab", {"blob_radius", "j_nu", "a_nu"}, "", rad_trans_slab);

}  // namespace

// This order is the order of registration and of __all__; the null entry ends the loop in
// PyInit_tesmir.
PyMethodDef kFunctionTable[] = {
    {"get_c", get_c, METH_NOARGS,
     "get_c()\n--\n\nExample retrieving constant from constants file can be improved by using macros"},
    method<kGofb>(),
    method<kBofg>(),
    method<kEq59>(),
    method<kFp>(),
    method<kSyn>(),
    method<kRadTransBlob>(),
    method<kIcPowlaw>(),
    method<kCoolPwl>(),
    method<kCoolMono>(),
    method<kIcMono>(),
    method<kRadTransSlab>(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace tesmir::py
