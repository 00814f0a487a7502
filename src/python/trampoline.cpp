// The abort exception type and the Python side of failures.
#include "python/trampoline.hpp"

namespace tesmir::py {

namespace {

constexpr const char* kAbortDoc =
    "Raised when native code called from Python fails unrecoverably.\n"
    "\n"
    "Like SystemExit, this exception derives from BaseException rather than Exception, so that "
    "it typically propagates all the way up the stack and ends the interpreter.";

}  // namespace

// Created once and kept for the life of the process.  Its module,
// tesmir_runtime, is registered by the module's initialisation so that the
// type can be imported and its instances pickled across processes.
PyObject* abort_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) {
        type = PyErr_NewExceptionWithDoc("tesmir_runtime.AbortException", kAbortDoc,
                                         PyExc_BaseException, nullptr);
        if (type == nullptr) die_unexpected("the abort exception type could not be created");
    }
    return type;
}

int register_runtime_module() {
    PyObject* runtime = PyImport_AddModule("tesmir_runtime");  // borrowed; made once in sys.modules
    if (runtime == nullptr) return -1;
    return PyModule_AddObjectRef(runtime, "AbortException", abort_type());
}

void raise_abort(const std::string& message) {
    PyObject* type = abort_type();
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text == nullptr) die_unexpected("the abort message could not be converted");
    PyErr_SetObject(type, text);
    Py_DECREF(text);
}

void raise_out_of_memory(const OutOfMemory& oom) {
    PyErr_SetString(PyExc_MemoryError, oom.message().c_str());
}

void api_call_failed(const std::source_location& where) {
    if (PyErr_Occurred()) PyErr_PrintEx(0);
    fail("Python API call failed", where);
}

}  // namespace tesmir::py
