// _tesmir_testing: a private module that exposes internal routines and the
// shared failure forms to the test suite.  It is never part of the wheel.
#include <cstdint>
#include <string_view>

#include "python/convert.hpp"
#include "python/trampoline.hpp"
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
    if (f == "api") {
        PyErr_SetString(PyExc_ValueError, "pending for the test");
        api_call_failed();
    }
    return to_python(v);
}

template <Body body>
PyMethodDef fastcall(const char* name) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&trampoline<body>)),
            METH_FASTCALL | METH_KEYWORDS, nullptr};
}

PyMethodDef methods[] = {
    fastcall<fail_form_body>("fail_form"),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef testing_module = {PyModuleDef_HEAD_INIT, "_tesmir_testing", "Internal routines of tesmir, for its tests.",
                              -1, methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace tesmir::py

PyMODINIT_FUNC PyInit__tesmir_testing() { return PyModule_Create(&tesmir::py::testing_module); }
