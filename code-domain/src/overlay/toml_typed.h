#pragma once
// Typed reading of TOML values into records.
//
// Records list their fields once (name, required or not, how to read the
// value) and `read_struct` reads them from a table or, positionally, from
// an array. Failures use the deserialiser wording users of the overlay
// file already know ("unknown field `x`, expected one of ...", "missing
// field `x`", "invalid type: string \"1\", expected u32") and carry the span
// of the offending key or value, or of the table for a missing field.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/toml.h"

namespace tarv_code_domain::toml {

// The typed readers extend the core TOML reader: one `toml::` for both.
using namespace tarv_core::toml;

struct ReadError {
  std::string message;
  std::optional<Span> span;
};
// Nothing when the value was read.
using ReadResult = std::optional<ReadError>;

// How a message names a value found in the text: `string "x"`, "integer `5`",
// "floating point `1.5`", "boolean `true`", "sequence", "map", or
// "datetime `1979-05-27`".
std::string describe(const Node& n);

ReadError invalid_type(const Node& found, std::string_view expected);
ReadError invalid_value(const Node& found, std::string_view expected);

// Scalars. Each fails with "invalid type" naming the wanted type ("a
// string", "a boolean", "usize", "u32"); integers out of range fail with
// "invalid value".
ReadResult read_value(const Node& n, std::string& out);
ReadResult read_value(const Node& n, bool& out);
ReadResult read_usize(const Node& n, size_t& out);
ReadResult read_u32(const Node& n, uint32_t& out);

// A list: the value must be an array ("a sequence"); `elem` reads each item.
template <class T, class F>
ReadResult read_seq(const Document& d, const Node& n, std::vector<T>& out, F&& elem) {
  if (n.kind != Kind::Array) return invalid_type(n, "a sequence");
  out.clear();
  out.reserve(n.items.size());
  for (NodeIndex i : n.items) {
    T v{};
    if (auto e = elem(d.node(i), v)) return e;
    out.push_back(std::move(v));
  }
  return std::nullopt;
}

inline ReadResult read_strings(const Document& d, const Node& n, std::vector<std::string>& out) {
  return read_seq(d, n, out, [](const Node& item, std::string& v) { return read_value(item, v); });
}

struct Field {
  std::string_view name;
  bool required = false;
  std::function<ReadResult(const Node&)> read;
};

// Reads a record named `struct_name` ("struct EdgeDecl") from `n`:
// - a table: its keys in written order, each matched to a field (an
//   unknown key fails at once), then the first required field that did not
//   appear is reported missing;
// - an array: item i fills field i; a missing item of a required field
//   fails with "invalid length i, expected <struct_name> with <fields>
//   elements", missing optional items keep their defaults, and items beyond
//   the fields are ignored;
// - anything else is a value of the wrong type.
ReadResult read_struct(const Document& d, const Node& n, std::string_view struct_name, std::span<const Field> fields);

}  // namespace tarv_code_domain::toml
