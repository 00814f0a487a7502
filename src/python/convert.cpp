// Python objects to doubles, booleans and double vectors, and back.
#include "python/convert.hpp"

#include <cstring>
#include <string>

namespace tesmir::py {

namespace {

// The conversions proper: each returns false with a Python exception set.

bool to_double(PyObject* o, double* out) {
    if (PyFloat_CheckExact(o)) {
        *out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    double x = PyFloat_AsDouble(o);
    if (x == -1.0 && PyErr_Occurred()) return false;
    *out = x;
    return true;
}

// __qualname__ of the object's type.
std::string type_name(PyObject* o) {
    Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(o)));
    const char* text = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return "<failed to extract type name>";
    }
    return text;
}

bool cannot_convert(PyObject* o, const char* target) {
    std::string text = "'" + type_name(o) + "' object cannot be converted to '" + target + "'";
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
}

bool to_bool(PyObject* o, bool* out) {
    if (!PyBool_Check(o)) return cannot_convert(o, "PyBool");
    *out = (o == Py_True);
    return true;
}

// A NumPy array of exactly type ndarray (not a subclass, which may iterate
// differently), one-dimensional, contiguous and of native doubles: its buffer
// holds exactly the values that iterating it would give.
bool copy_double_array(PyObject* o, Vec* out) {
    if (std::strcmp(Py_TYPE(o)->tp_name, "numpy.ndarray") != 0 || !PyObject_CheckBuffer(o)) return false;
    Py_buffer view;
    if (PyObject_GetBuffer(o, &view, PyBUF_ND | PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) {
        PyErr_Clear();
        return false;
    }
    const bool doubles = view.ndim == 1 && view.itemsize == sizeof(double) && view.format != nullptr &&
                         std::strcmp(view.format, "d") == 0;
    if (doubles) {
        Vec v(static_cast<std::size_t>(view.shape[0]));
        if (!v.empty()) std::memcpy(v.data(), view.buf, v.size() * sizeof(double));
        *out = std::move(v);
    }
    PyBuffer_Release(&view);
    return doubles;
}

bool to_vec(PyObject* o, Vec* out) {
    if (PyUnicode_Check(o)) {
        PyErr_SetString(PyExc_TypeError, "a str cannot be converted into a vector of floats");
        return false;
    }
    if (copy_double_array(o, out)) return true;
    if (!PySequence_Check(o)) return cannot_convert(o, "Sequence");
    Py_ssize_t len = PySequence_Size(o);
    if (len < 0) {
        PyErr_Clear();
        len = 0;
    }
    Vec v = Vec::with_capacity(static_cast<std::size_t>(len));
    Ref it = Ref::steal(PyObject_GetIter(o));
    if (!it) return false;
    while (true) {
        Ref item = Ref::steal(PyIter_Next(it.get()));
        if (!item) {
            if (PyErr_Occurred()) return false;
            break;
        }
        double x;
        if (!to_double(item.get(), &x)) return false;
        v.push_back(x);
    }
    *out = std::move(v);
    return true;
}

// Replaces a pending exact TypeError by "argument '{name}': {text}", keeping
// its cause; any other exception passes unchanged.  Then throws.
[[noreturn]] void argument_failed(const char* name) {
    PyObject* exc = PyErr_GetRaisedException();
    if (exc != nullptr && Py_IS_TYPE(exc, reinterpret_cast<PyTypeObject*>(PyExc_TypeError))) {
        Ref owned = Ref::steal(exc);
        Ref text = Ref::steal(PyObject_Str(exc));
        if (!text) throw PythonError{};
        Ref wrapped = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
        if (!wrapped) throw PythonError{};
        Ref replacement = Ref::steal(PyObject_CallOneArg(PyExc_TypeError, wrapped.get()));
        if (!replacement) throw PythonError{};
        PyObject* cause = PyException_GetCause(exc);  // new reference or NULL
        if (cause != nullptr) PyException_SetCause(replacement.get(), cause);  // steals
        PyErr_SetRaisedException(replacement.release());
    } else {
        PyErr_SetRaisedException(exc);
    }
    throw PythonError{};
}

}  // namespace

double arg_double(PyObject* o, const char* name) {
    double x;
    if (!to_double(o, &x)) argument_failed(name);
    return x;
}

bool arg_bool(PyObject* o, const char* name) {
    bool b;
    if (!to_bool(o, &b)) argument_failed(name);
    return b;
}

std::optional<bool> arg_optional_bool(PyObject* o, const char* name) {
    if (o == nullptr || o == Py_None) return std::nullopt;
    return arg_bool(o, name);
}

Vec arg_vec(PyObject* o, const char* name) {
    Vec v;
    if (!to_vec(o, &v)) argument_failed(name);
    return v;
}

// Whether a pending exception must reach the caller unchanged instead of
// being folded into "Argument must be a float or a list of floats.": an
// interrupt or exit request (not an Exception) or a MemoryError.
bool must_propagate() {
    return !PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError);
}

FloatOrVec arg_float_or_vec(PyObject* o) {
    FloatOrVec r{true, 0.0, Vec()};
    if (to_double(o, &r.scalar)) return r;
    if (must_propagate()) throw PythonError{};
    PyErr_Clear();
    r.is_scalar = false;
    if (to_vec(o, &r.vec)) return r;
    if (must_propagate()) throw PythonError{};
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, "Argument must be a float or a list of floats.");
    throw PythonError{};
}

PyObject* to_python(double x) {
    PyObject* f = PyFloat_FromDouble(x);
    if (f == nullptr) api_call_failed();
    return f;
}

PyObject* to_python(const Vec& v) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
    if (!list) api_call_failed();
    for (std::size_t i = 0; i < v.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), to_python(v.data()[i]));
    }
    return list.release();
}

PyObject* to_python(const std::pair<Vec, Vec>& v) {
    Ref first = Ref::steal(to_python(v.first));
    Ref second = Ref::steal(to_python(v.second));
    PyObject* t = PyTuple_Pack(2, first.get(), second.get());
    if (t == nullptr) api_call_failed();
    return t;
}

}  // namespace tesmir::py
