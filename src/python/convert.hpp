// Conversion of bound arguments to kernel values, and of results to Python.
//
// Each `arg_*` converts one slot and, on failure, leaves the Python exception
// set (a plain TypeError prefixed with "argument '{name}': ") and throws
// PythonError.
#pragma once

#include <optional>
#include <utility>

#include "python/binding.hpp"
#include "python/pyref.hpp"
#include "runtime/vec.hpp"

namespace tesmir::py {

double arg_double(PyObject* o, const char* name);
bool arg_bool(PyObject* o, const char* name);
std::optional<bool> arg_optional_bool(PyObject* o, const char* name);  // nullptr or None: absent
Vec arg_vec(PyObject* o, const char* name);

// The two-way argument of gofb and bofg: a double, or a vector; anything else
// raises TypeError "Argument must be a float or a list of floats.".
struct FloatOrVec {
    bool is_scalar;
    double scalar;
    Vec vec;
};
FloatOrVec arg_float_or_vec(PyObject* o);

PyObject* to_python(double x);
PyObject* to_python(const Vec& v);
PyObject* to_python(const std::pair<Vec, Vec>& v);

}  // namespace tesmir::py

namespace tesmir::py {

// The bound arguments of one call, converted on demand by parameter index so
// that each conversion error names its parameter.  Convert in parameter order:
// the first failure ends the call.
class Args {
public:
    Args(const FunctionDesc& desc, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
        : desc_(desc), slots_(bind(desc, args, nargs, kwnames)) {}

    PyObject* object(std::size_t i) const { return slots_[i]; }
    double real(std::size_t i) const { return arg_double(slots_[i], desc_.params[i]); }
    bool flag(std::size_t i) const { return arg_bool(slots_[i], desc_.params[i]); }
    std::optional<bool> optional_flag(std::size_t i) const {
        return arg_optional_bool(slots_[i], desc_.params[i]);
    }
    Vec vec(std::size_t i) const { return arg_vec(slots_[i], desc_.params[i]); }

private:
    const FunctionDesc& desc_;
    Slots slots_;
};

}  // namespace tesmir::py
