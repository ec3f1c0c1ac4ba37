#pragma once
// Small typed readers shared by the snapshot formats: lists, fixed-size
// integer tuples and the record helper every row reader is written with.
// Rows are strict: unknown and repeated keys are refused, integers must fit
// their width, and the positional array form is accepted.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/json_reader.h"

namespace tarv_code_domain::snapshots::records {

namespace json = tarv_core::json;

using FieldError = std::optional<json::Error>;

// A list of values each read with `read(const json::Value&) -> json::Result<T>`.
template <typename T, typename Read>
json::Result<std::vector<T>> read_list(const json::Value& v, Read&& read) {
  if (!v.is_array()) return json::type_error(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const json::Value& item : v.items) {
    json::Result<T> r = read(item);
    if (!r) return r.error();
    out.push_back(std::move(*r));
  }
  return out;
}

template <typename T, typename Read>
FieldError read_list_into(const json::Value& v, std::vector<T>& out, Read&& read) {
  json::Result<std::vector<T>> r = read_list<T>(v, read);
  if (!r) return r.error();
  out = std::move(*r);
  return std::nullopt;
}

inline json::Result<uint32_t> read_u32(const json::Value& v) { return json::read_u32(v); }
inline json::Result<std::string> read_string(const json::Value& v) { return json::read_string(v); }

FieldError read_u64_into(const json::Value& v, uint64_t& out);
FieldError read_u32_into(const json::Value& v, uint32_t& out);
FieldError read_i64_into(const json::Value& v, int64_t& out);
FieldError read_bool_into(const json::Value& v, bool& out);
// Null reads as false.
FieldError read_opt_bool_into(const json::Value& v, bool& out);

// Exactly N signed 64-bit integers.
template <size_t N>
json::Result<std::array<int64_t, N>> read_i64_tuple(const json::Value& v) {
  const std::string expected = "a tuple of size " + std::to_string(N);
  if (!v.is_array()) return json::type_error(v, expected);
  if (v.items.size() != N) return json::Error{json::de::invalid_length(v.items.size(), expected), v.end};
  std::array<int64_t, N> out{};
  for (size_t i = 0; i < N; ++i) {
    json::Result<int64_t> x = json::read_i64(v.items[i]);
    if (!x) return x.error();
    out[i] = *x;
  }
  return out;
}

}  // namespace tarv_code_domain::snapshots::records
