// The extension module tesmir: single-phase initialisation, once per process.
#include <atomic>

#include "python/functions.hpp"
#include "python/trampoline.hpp"

namespace {

// There is no method table here: PyInit_tesmir adds each function itself so that its name also
// goes into __all__.
PyModuleDef tesmir_module = {
    PyModuleDef_HEAD_INIT,
    "tesmir",
    "Fast numerical kernels for non-thermal emission of compact sources, as a Python module "
    "implemented natively.",
    0,        // no per-module state
    nullptr,  // the functions are added one by one, with __all__
    nullptr, nullptr, nullptr, nullptr,
};

// Set once module creation succeeds and never cleared, so any later initialisation in the process,
// including a retry after a failed one, raises ImportError.
std::atomic<bool> initialised{false};

// __all__ of the module, created empty when absent.  New reference or NULL.
PyObject* all_list(PyObject* module) {
    PyObject* all = PyObject_GetAttrString(module, "__all__");
    if (all != nullptr) return all;
    // Only a missing attribute makes a new list; any other lookup error is passed up.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    all = PyList_New(0);
    if (all == nullptr) return nullptr;
    // On success the module holds its own reference, and the one returned belongs to the caller.
    if (PyObject_SetAttrString(module, "__all__", all) < 0) {
        Py_DECREF(all);
        return nullptr;
    }
    return all;
}

int add_function(PyObject* module, PyObject* module_name, PyMethodDef* def) {
    // The function is bound to the module and gets module_name as its __module__.
    tesmir::py::Ref func = tesmir::py::Ref::steal(PyCFunction_NewEx(def, module, module_name));
    if (!func) return -1;
    tesmir::py::Ref name = tesmir::py::Ref::steal(PyObject_GetAttrString(func.get(), "__name__"));
    if (!name) return -1;
    tesmir::py::Ref all = tesmir::py::Ref::steal(all_list(module));
    if (!all) return -1;
    // A failure after this append leaves the name in __all__, but the whole initialisation then
    // fails and the module is released.
    if (PyList_Append(all.get(), name.get()) < 0) return -1;
    const char* text = PyUnicode_AsUTF8(name.get());
    if (text == nullptr) return -1;
    return PyModule_AddObjectRef(module, text, func.get());
}

}  // namespace

PyMODINIT_FUNC PyInit_tesmir() {
    tesmir::py::Ref module = tesmir::py::Ref::steal(PyModule_Create2(&tesmir_module, 1013));
    if (!module) {
        // Keeps the rule that NULL always comes with an exception set.
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        }
        return nullptr;
    }
    if (initialised.exchange(true)) {
        PyErr_SetString(PyExc_ImportError,
                        "tesmir may be initialised only once per interpreter process");
        return nullptr;
    }
    // tesmir_runtime and AbortException exist before any function can be called.
    if (tesmir::py::register_runtime_module() < 0) return nullptr;
    tesmir::py::Ref module_name = tesmir::py::Ref::steal(PyModule_GetNameObject(module.get()));
    if (!module_name) return nullptr;
    for (PyMethodDef* def = tesmir::py::kFunctionTable; def->ml_name != nullptr; ++def) {
        if (add_function(module.get(), module_name.get(), def) < 0) return nullptr;
    }
    return module.release();
}
