// The module functions: bind and convert the arguments, call one kernel,
// convert its result.  Nothing here checks lengths or values; the kernels do.
#include "python/functions.hpp"

#include "constants.hpp"
#include "python/convert.hpp"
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

template <std::size_t N>
constexpr FunctionDesc describe(const char* name, const char* const (&params)[N], std::size_t required = N) {
    return FunctionDesc{name, params, N, required};
}

PyObject* get_c(PyObject* /*module*/, PyObject* /*unused*/) { return PyFloat_FromDouble(C_LIGHT); }

// gofb and bofg take a float or a sequence of floats and answer in kind.
template <double (*scalar)(double)>
PyObject* map_speed(const FunctionDesc& desc, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(desc, args, nargs, kwnames);
    FloatOrVec arg = arg_float_or_vec(a.object(0));
    if (arg.is_scalar) return to_python(scalar(arg.scalar));
    Vec out(arg.vec.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = scalar(arg.vec[i]);
    return to_python(out);
}

constexpr const char* kArgParams[] = {"arg"};
constexpr FunctionDesc kGofb = describe("gofb", kArgParams);
constexpr FunctionDesc kBofg = describe("bofg", kArgParams);

PyObject* gofb_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return map_speed<tesmir::gofb>(kGofb, args, nargs, kwnames);
}

PyObject* bofg_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return map_speed<tesmir::bofg>(kBofg, args, nargs, kwnames);
}

constexpr const char* kEq59Params[] = {"t", "g"};
constexpr FunctionDesc kEq59 = describe("eq_59_park1995", kEq59Params);

PyObject* eq_59_park1995_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kEq59, args, nargs, kwnames);
    double t = a.real(0);
    Vec g = a.vec(1);
    return to_python(eq_59_park1995(t, g));
}

constexpr const char* kFpParams[] = {"dt_in", "gamma_bins", "nin", "gdot_in", "din",
                                     "qin",   "tesc_in",    "tlc", "check_params"};
constexpr FunctionDesc kFp = describe("fp_findif_difu", kFpParams, 8);

PyObject* fp_findif_difu_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kFp, args, nargs, kwnames);
    double dt_in = a.real(0);
    Vec gamma_bins = a.vec(1);
    Vec nin = a.vec(2);
    Vec gdot_in = a.vec(3);
    Vec din = a.vec(4);
    Vec qin = a.vec(5);
    double tesc_in = a.real(6);
    double tlc = a.real(7);
    std::optional<bool> check_params = a.optional_flag(8);
    return to_python(FP_FinDif_difu(dt_in, gamma_bins, nin, gdot_in, din, qin, tesc_in, tlc, check_params));
}

constexpr const char* kSynParams[] = {"freqs", "gamma_bins", "n_distrib", "b_field", "with_abs"};
constexpr FunctionDesc kSynEmissivityFull = describe("syn_emissivity_full", kSynParams);

PyObject* syn_emissivity_full_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kSynEmissivityFull, args, nargs, kwnames);
    Vec freqs = a.vec(0);
    Vec gamma_bins = a.vec(1);
    Vec n_distrib = a.vec(2);
    double b_field = a.real(3);
    bool with_abs = a.flag(4);
    return to_python(syn_emissivity_full(freqs, gamma_bins, n_distrib, b_field, with_abs));
}

constexpr const char* kTransferParams[] = {"blob_radius", "j_nu", "a_nu"};
constexpr FunctionDesc kRadTransBlob = describe("rad_trans_blob", kTransferParams);
constexpr FunctionDesc kRadTransSlab = describe("rad_trans_slab", kTransferParams);

PyObject* rad_trans_blob_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kRadTransBlob, args, nargs, kwnames);
    double radius = a.real(0);
    Vec j_nu = a.vec(1);
    Vec a_nu = a.vec(2);
    return to_python(rad_trans_blob(radius, j_nu, a_nu));
}

PyObject* rad_trans_slab_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kRadTransSlab, args, nargs, kwnames);
    double radius = a.real(0);
    Vec j_nu = a.vec(1);
    Vec a_nu = a.vec(2);
    return to_python(rad_trans_slab(radius, j_nu, a_nu));
}

constexpr const char* kIcPowlawParams[] = {"freqs", "inu", "g", "n"};
constexpr FunctionDesc kIcPowlaw = describe("ic_iso_powlaw_full", kIcPowlawParams);

PyObject* ic_iso_powlaw_full_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kIcPowlaw, args, nargs, kwnames);
    Vec freqs = a.vec(0);
    Vec inu = a.vec(1);
    Vec g = a.vec(2);
    Vec n = a.vec(3);
    return to_python(ic_iso_powlaw_full(freqs, inu, g, n));
}

constexpr const char* kCoolPwlParams[] = {"gg", "freqs", "uu", "with_kn"};
constexpr FunctionDesc kCoolPwl = describe("rad_cool_pwl", kCoolPwlParams);

PyObject* rad_cool_pwl_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kCoolPwl, args, nargs, kwnames);
    Vec gg = a.vec(0);
    Vec freqs = a.vec(1);
    Vec uu = a.vec(2);
    bool with_kn = a.flag(3);
    return to_python(rad_cool_pwl(gg, freqs, uu, with_kn));
}

constexpr const char* kCoolMonoParams[] = {"gg", "nu0", "u0", "with_kn"};
constexpr FunctionDesc kCoolMono = describe("rad_cool_mono", kCoolMonoParams);

PyObject* rad_cool_mono_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kCoolMono, args, nargs, kwnames);
    Vec gg = a.vec(0);
    double nu0 = a.real(1);
    double u0 = a.real(2);
    bool with_kn = a.flag(3);
    return to_python(rad_cool_mono(gg, nu0, u0, with_kn));
}

constexpr const char* kIcMonoParams[] = {"freqs", "uext", "nuext", "n", "g"};
constexpr FunctionDesc kIcMono = describe("ic_iso_monochrome_full", kIcMonoParams);

PyObject* ic_iso_monochrome_full_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(kIcMono, args, nargs, kwnames);
    Vec freqs = a.vec(0);
    double uext = a.real(1);
    double nuext = a.real(2);
    Vec n = a.vec(3);
    Vec g = a.vec(4);
    return to_python(ic_iso_monochrome_full(freqs, uext, nuext, n, g));
}

}  // namespace

PyMethodDef kFunctionTable[] = {
    {"get_c", get_c, METH_NOARGS,
     "get_c()\n--\n\nExample retrieving constant from constants file can be improved by using macros"},
    fastcall<gofb_body>("gofb", "gofb(arg)\n--\n\nfunctions from srtoolkit"),
    fastcall<bofg_body>("bofg", "bofg(arg)\n--\n\n"),
    fastcall<eq_59_park1995_body>("eq_59_park1995", "eq_59_park1995(t, g)\n--\n\nfunctions from distribs"),
    fastcall<fp_findif_difu_body>(
        "fp_findif_difu",
        "fp_findif_difu(dt_in, gamma_bins, nin, gdot_in, din, qin, tesc_in, tlc, check_params=None)\n--\n\n"),
    fastcall<syn_emissivity_full_body>("syn_emissivity_full",
                                       "syn_emissivity_full(freqs, gamma_bins, n_distrib, b_field, with_abs)\n--\n\n"),
    fastcall<rad_trans_blob_body>("rad_trans_blob", "rad_trans_blob(blob_radius, j_nu, a_nu)\n--\n\n"),
    fastcall<ic_iso_powlaw_full_body>("ic_iso_powlaw_full", "ic_iso_powlaw_full(freqs, inu, g, n)\n--\n\n"),
    fastcall<rad_cool_pwl_body>("rad_cool_pwl", "rad_cool_pwl(gg, freqs, uu, with_kn)\n--\n\n"),
    fastcall<rad_cool_mono_body>("rad_cool_mono", "rad_cool_mono(gg, nu0, u0, with_kn)\n--\n\n"),
    fastcall<ic_iso_monochrome_full_body>("ic_iso_monochrome_full",
                                          "ic_iso_monochrome_full(freqs, uext, nuext, n, g)\n--\n\n"),
    fastcall<rad_trans_slab_body>("rad_trans_slab", "rad_trans_slab(blob_radius, j_nu, a_nu)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace tesmir::py
