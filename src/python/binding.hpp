// Binding the arguments of a fast call with keywords to parameter slots.
#pragma once

#include <array>
#include <cstddef>

#include "python/pyref.hpp"

namespace tesmir::py {

// The constant description of one module function's parameters.  Every
// parameter is positional-or-keyword; the first `required` must be given.
struct FunctionDesc {
    const char* name;
    const char* const* params;
    std::size_t count;
    std::size_t required;
};

inline constexpr std::size_t kMaxParams = 9;

// One borrowed object (or nullptr) per parameter.
struct Slots {
    std::array<PyObject*, kMaxParams> obj{};
    PyObject* operator[](std::size_t i) const { return obj[i]; }
};

// Fills the slots, or raises the binding TypeError and throws PythonError.
Slots bind(const FunctionDesc& desc, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace tesmir::py
