// The call trampoline: the one place where a failed computation becomes a
// Python exception.
//
//   body returned an object          -> that object
//   body threw PythonError           -> NULL, its exception already set
//   body aborted (Abort)             -> NULL, tesmir_runtime.AbortException(message)
//   an allocation failed             -> NULL, MemoryError (OutOfMemory with
//                                       its size, or any std::bad_alloc)
// Temporaries are owned by RAII objects inside the body and are released as
// the C++ exception unwinds.
#pragma once

#include <new>

#include "python/pyref.hpp"
#include "runtime/failure.hpp"

namespace tesmir::py {

// The exception type tesmir_runtime.AbortException (borrowed), made on first use.
PyObject* abort_type();
// Puts the module tesmir_runtime, holding AbortException, into sys.modules.
// 0, or -1 with an exception set.
int register_runtime_module();

// Sets tesmir_runtime.AbortException(message) as the current exception.
void raise_abort(const std::string& message);
void raise_out_of_memory(const OutOfMemory& oom);

using Body = PyObject* (*)(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

template <Body body>
PyObject* trampoline(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* result = nullptr;
    try {
        result = body(args, nargs, kwnames);
    } catch (const PythonError&) {
        result = nullptr;
    } catch (const Abort& abort) {
        raise_abort(abort.message());
    } catch (const OutOfMemory& oom) {
        raise_out_of_memory(oom);
    } catch (const std::bad_alloc&) {
        // Any other allocation (a string, the pool, a worker's scratch).
        PyErr_NoMemory();
    } catch (...) {
        die_unexpected("an unknown C++ exception reached the call trampoline");
    }
#ifndef NDEBUG
    if ((result == nullptr) != (PyErr_Occurred() != nullptr)) {
        die_unexpected("a module function returned NULL without an exception, or a result with one");
    }
#endif
    return result;
}

// The method definition of a fast-call-with-keywords function run through
// the trampoline.
template <Body body>
PyMethodDef fastcall(const char* name, const char* doc = nullptr) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&trampoline<body>)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}

}  // namespace tesmir::py
