// Module functions declared once: name, parameters with their kinds, the
// text after the signature in the docstring, and the kernel.  The binding
// description, the docstring (with its text signature, "name(a, b, c=None)\n
// --\n\n"), the conversions in parameter order and the result conversion all
// follow from the declaration.
//
//   constexpr auto kRadTransBlob = declare<Real, Vector, Vector>(
//       "rad_trans_blob", {"blob_radius", "j_nu", "a_nu"}, "", rad_trans_blob);
//   ... method<kRadTransBlob>() in the function table.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "python/binding.hpp"
#include "python/convert.hpp"
#include "python/trampoline.hpp"

namespace tesmir::py {

// Parameter kinds: what the kernel receives and how the argument becomes it.
struct Real {
    using type = double;
    static double get(const Args& a, std::size_t i) { return a.real(i); }
};
struct Vector {
    using type = Vec;
    static Vec get(const Args& a, std::size_t i) { return a.vec(i); }
};
struct Flag {
    using type = bool;
    static bool get(const Args& a, std::size_t i) { return a.flag(i); }
};
// Optional, None by default (an omitted argument and None are the same).
struct OptionalFlag {
    using type = std::optional<bool>;
    static constexpr bool optional = true;
    static std::optional<bool> get(const Args& a, std::size_t i) { return a.optional_flag(i); }
};
// Any object, handed over as it is (borrowed).
struct Object {
    using type = PyObject*;
    static PyObject* get(const Args& a, std::size_t i) { return a.object(i); }
};

template <class Kind>
constexpr bool is_optional() {
    if constexpr (requires { Kind::optional; }) {
        return Kind::optional;
    } else {
        return false;
    }
}

template <class Fn, class... Kinds>
struct Declaration {
    static constexpr std::size_t count = sizeof...(Kinds);
    const char* name;
    std::array<const char*, count> params;
    const char* summary;  // docstring text after the signature ("" for none)
    Fn kernel;

    constexpr FunctionDesc desc() const {
        std::size_t required = 0;
        ((is_optional<Kinds>() ? 0 : ++required), ...);
        return FunctionDesc{name, params.data(), count, required};
    }
};

template <class... Kinds, class Fn>
constexpr Declaration<Fn, Kinds...> declare(const char* name, std::array<const char*, sizeof...(Kinds)> params,
                                            const char* summary, Fn kernel) {
    return Declaration<Fn, Kinds...>{name, params, summary, kernel};
}

namespace detail {

inline PyObject* to_result(PyObject* o) { return o; }
template <class T>
PyObject* to_result(const T& value) {
    return to_python(value);
}

template <const auto& decl, class... Kinds, std::size_t... I>
PyObject* call(const Args& a, std::index_sequence<I...>, const Declaration<decltype(decl.kernel), Kinds...>*) {
    // Braced initialisation converts in parameter order; the first failure ends the call.
    std::tuple<typename Kinds::type...> values{Kinds::get(a, I)...};
    return to_result(std::apply(decl.kernel, values));
}

template <class Fn, class... Kinds>
std::string signature_doc(const Declaration<Fn, Kinds...>& d) {
    constexpr bool optional[] = {is_optional<Kinds>()..., false};
    std::string doc = d.name;
    doc += '(';
    for (std::size_t i = 0; i < d.count; ++i) {
        if (i > 0) doc += ", ";
        doc += d.params[i];
        if (optional[i]) doc += "=None";
    }
    doc += ")\n--\n\n";
    doc += d.summary;
    return doc;
}

}  // namespace detail

// The wrapper of a declared function: bind, convert in order, call, convert back.
template <const auto& decl>
PyObject* declared_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr FunctionDesc desc = decl.desc();
    Args a(desc, args, nargs, kwnames);
    return detail::call<decl>(a, std::make_index_sequence<std::remove_cvref_t<decltype(decl)>::count>{}, &decl);
}

// The method definition of a declared function, with its docstring.
template <const auto& decl>
PyMethodDef method() {
    static const std::string doc = detail::signature_doc(decl);
    return fastcall<declared_body<decl>>(decl.name, doc.c_str());
}

}  // namespace tesmir::py
