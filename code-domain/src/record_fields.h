#pragma once
// The fields of the parse records' variants (call qualifiers, mounts,
// navigation facts, import targets) in the order every encoding of them
// writes and reads them, so each encoding says only how one field is
// spelt. An encoding `c` is called back with `c.text(s)`, `c.number(n)` (a
// 32-bit line, index or level), `c.flag(b)` (a yes or no, spelt as the number
// 0 or 1), `c.opt(o)` (an optional text) and `c.mount(m)` (a nested mount);
// each returns false to stop a read.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"

namespace tarv_code_domain::record_fields {

template <typename C, typename X>
bool of(C& c, X& x) {
  using T = std::remove_const_t<X>;
  using Q = CallQualifier;
  using F = NavFact;
  if constexpr (std::is_same_v<T, Q::Bare> || std::is_same_v<T, Q::SelfMethod> || std::is_same_v<T, Q::SuperMethod> ||
                std::is_same_v<T, F::InternalFn> || std::is_same_v<T, F::RefName> ||
                std::is_same_v<T, F::ExtensionOf>) {
    return c.text(x.name);
  } else if constexpr (std::is_same_v<T, Q::Attribute>) {
    return c.text(x.base) && c.text(x.name);
  } else if constexpr (std::is_same_v<T, Q::ComplexReceiver>) {
    return c.text(x.receiver) && c.text(x.name);
  } else if constexpr (std::is_same_v<T, Mount::Literal>) {
    return c.text(x.prefix);
  } else if constexpr (std::is_same_v<T, Mount::Param>) {
    return c.text(x.fn_qname) && c.number(x.index) && c.text(x.suffix);
  } else if constexpr (std::is_same_v<T, Mount::Field>) {
    return c.text(x.owner) && c.text(x.field) && c.text(x.suffix);
  } else if constexpr (std::is_same_v<T, F::DeclaresFn>) {
    return c.text(x.ns) && c.text(x.name);
  } else if constexpr (std::is_same_v<T, F::UsingNamespace>) {
    return c.text(x.within) && c.text(x.ns);
  } else if constexpr (std::is_same_v<T, F::UsingName>) {
    return c.text(x.within) && c.text(x.ns) && c.text(x.name);
  } else if constexpr (std::is_same_v<T, F::MountArg>) {
    return c.number(x.line) && c.text(x.callee) && c.number(x.arg) && c.mount(x.mount);
  } else if constexpr (std::is_same_v<T, F::FieldMount>) {
    return c.text(x.owner) && c.text(x.field) && c.mount(x.mount);
  } else if constexpr (std::is_same_v<T, F::ClientHost>) {
    return c.text(x.via) && c.text(x.host) && c.number(x.line);
  } else if constexpr (std::is_same_v<T, F::ClientBase>) {
    return c.text(x.via) && c.text(x.expr) && c.number(x.line);
  } else if constexpr (std::is_same_v<T, F::ValueLiteral>) {
    return c.text(x.name) && c.text(x.value);
  } else if constexpr (std::is_same_v<T, F::ClassMethod> || std::is_same_v<T, F::InnerClass> ||
                       std::is_same_v<T, F::CompanionMember>) {
    return true;
  } else if constexpr (std::is_same_v<T, F::TypeAlias>) {
    return c.text(x.name) && c.text(x.shape);
  } else if constexpr (std::is_same_v<T, ImportTarget::Module>) {
    return c.text(x.path) && c.opt(x.alias) && c.flag(x.outside);
  } else {
    static_assert(std::is_same_v<T, ImportTarget::Symbol>);
    return c.text(x.module) && c.text(x.name) && c.opt(x.alias) && c.number(x.level);
  }
}

// A flag spelt as a number, read through `in.number` and refused through
// `in.r.fail` unless it is 0 or 1.
template <typename In>
bool read_flag(In& in, bool& b) {
  uint32_t n = 0;
  if (!in.number(n)) return false;
  if (n > 1) return in.r.fail(fmt::format("invalid value: integer `{}`, expected a flag 0 or 1", n));
  b = n == 1;
  return true;
}

// The alternative's place through `c.index(i)`, then its fields.
template <typename C, typename V>
void write(C& c, const V& v) {
  c.index(v.index());
  std::visit([&](const auto& x) { of(c, x); }, v.v);
}

// Makes `v` the alternative at place `i` (a checked place; a place past the
// last reads as the last) and reads its fields.
template <typename C, typename V, size_t I = 0>
bool read_at(C& c, V& v, size_t i) {
  if constexpr (I + 1 < std::variant_size_v<decltype(v.v)>) {
    if (i != I) return read_at<C, V, I + 1>(c, v, i);
  }
  return of(c, v.v.template emplace<I>());
}

}  // namespace tarv_code_domain::record_fields
