// Argument binding with CPython's own wording for its TypeErrors.
#include "python/binding.hpp"

#include <cstring>
#include <string>

namespace tesmir::py {

namespace {

// Sets the pending TypeError and unwinds with PythonError; PyErr_SetString takes the text as it
// is, so no '%' formatting applies here.
[[noreturn]] void raise_type_error(const std::string& text) {
    PyErr_SetString(PyExc_TypeError, text.c_str());
    throw PythonError{};
}

std::string fn_name(const FunctionDesc& d) { return std::string(d.name) + "()"; }

// Example: required 2, count 4, k 5 gives "f() takes from 2 to 4 positional arguments but 5 were
// given"; when required equals count the "from ... to" part is left out.
[[noreturn]] void too_many_positional(const FunctionDesc& d, Py_ssize_t k) {
    std::string text = fn_name(d) + " takes ";
    if (d.required < d.count) {
        text += "from " + std::to_string(d.required) + " to ";
    }
    text += std::to_string(d.count) + " positional arguments but " + std::to_string(k) +
            (k == 1 ? " was" : " were") + " given";
    raise_type_error(text);
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string quoted_list(const std::string* names, std::size_t m) {
    std::string text;
    for (std::size_t i = 0; i < m; ++i) {
        if (i > 0) {
            if (m == 2) {
                text += " and ";
            } else {
                text += i + 1 == m ? ", and " : ", ";
            }
        }
        text += "'" + names[i] + "'";
    }
    return text;
}

// The parameter named by the keyword, or count when none (also when the name
// cannot be encoded as UTF-8).
std::size_t find_param(const FunctionDesc& d, PyObject* keyword) {
    // The byte length is compared before memcmp, so a parameter name that is only a prefix of the
    // keyword does not match.
    Py_ssize_t len = 0;
    const char* text = PyUnicode_AsUTF8AndSize(keyword, &len);
    if (text == nullptr) {
        PyErr_Clear();
        return d.count;
    }
    for (std::size_t i = 0; i < d.count; ++i) {
        if (std::strlen(d.params[i]) == static_cast<std::size_t>(len) &&
            std::memcmp(d.params[i], text, static_cast<std::size_t>(len)) == 0) {
            return i;
        }
    }
    return d.count;
}

// The keyword object itself is formatted through %U, so a name that could not be encoded in
// find_param can still appear in the message.
[[noreturn]] void raise_keyword_error(const FunctionDesc& d, const char* what, PyObject* keyword) {
    std::string fmt = fn_name(d) + what + " '%U'";
    PyErr_Format(PyExc_TypeError, fmt.c_str(), keyword);
    throw PythonError{};
}

}  // namespace

Slots bind(const FunctionDesc& d, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Slots slots;
    const std::size_t k = static_cast<std::size_t>(nargs);
    // Checked before any slot is written, so at most count positional slots are filled.
    if (k > d.count) too_many_positional(d, nargs);
    for (std::size_t i = 0; i < k; ++i) slots.obj[i] = args[i];

    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t j = 0; j < nkw; ++j) {
            PyObject* keyword = PyTuple_GET_ITEM(kwnames, j);
            const std::size_t i = find_param(d, keyword);
            if (i == d.count) raise_keyword_error(d, " got an unexpected keyword argument", keyword);
            if (slots.obj[i] != nullptr) raise_keyword_error(d, " got multiple values for argument", keyword);
            // Keyword values follow the nargs positional values in args, in the order of kwnames.
            slots.obj[i] = args[nargs + j];
        }
    }

    // Only slots from k up to required - 1 can be missing; e.g. with required 3, k 1 and 'c' given
    // by keyword, the message is "missing 1 required positional argument: 'b'".
    if (k < d.required) {
        std::string missing[kMaxParams];
        std::size_t m = 0;
        for (std::size_t i = k; i < d.required; ++i) {
            if (slots.obj[i] == nullptr) missing[m++] = d.params[i];
        }
        if (m > 0) {
            raise_type_error(fn_name(d) + " missing " + std::to_string(m) + " required positional " +
                             (m == 1 ? "argument" : "arguments") + ": " + quoted_list(missing, m));
        }
    }
    return slots;
}

}  // namespace tesmir::py
