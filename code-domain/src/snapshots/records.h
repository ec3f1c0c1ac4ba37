#pragma once
// Small typed readers shared by the snapshot formats: scalars, lists,
// fixed-size integer tuples and whole rows, all read from a `Cursor` so that
// nothing but the records kept is built. Rows are strict: unknown and
// repeated keys are refused, integers must fit their width, and the
// positional array form is accepted.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json_cursor.h"
#include "core/src/json_reader.h"

namespace tarv_code_domain::snapshots::records {

using tarv_core::json::Cursor;
using tarv_core::json::FieldError;
namespace json = tarv_core::json;

FieldError read_u64_into(Cursor& c, uint64_t& out);
FieldError read_u32_into(Cursor& c, uint32_t& out);
FieldError read_i64_into(Cursor& c, int64_t& out);
FieldError read_bool_into(Cursor& c, bool& out);
// Null reads as false.
FieldError read_opt_bool_into(Cursor& c, bool& out);
FieldError read_string_into(Cursor& c, std::string& out);
// Null reads as none.
FieldError read_opt_string_into(Cursor& c, std::optional<std::string>& out);
FieldError read_opt_u32_into(Cursor& c, std::optional<uint32_t>& out);

// A list whose elements `read(Cursor&, T&) -> FieldError` reads, appended to
// `out` as they are read.
template <typename T, typename Read>
FieldError read_list_into(Cursor& c, std::vector<T>& out, Read&& read) {
  out.clear();
  FieldError e = c.list("a sequence", [&]() -> FieldError {
    T item{};
    FieldError r = read(c, item);
    if (!r) out.push_back(std::move(item));
    return r;
  });
  // The list grew by doubling; a snapshot keeps many lists, so the slack
  // is given back.
  if (!e && out.capacity() - out.size() > out.size() / 4) out.shrink_to_fit();
  return e;
}

// Exactly N signed 64-bit integers.
template <size_t N>
FieldError read_i64_tuple_into(Cursor& c, std::array<int64_t, N>& out) {
  return c.tuple(N, "a tuple of size " + std::to_string(N), [&](size_t i) { return read_i64_into(c, out[i]); });
}

// One JSON text read whole as a T: a syntax failure anywhere comes first,
// then the first failure of `read(Cursor&, T&)`, then trailing text.
template <typename T, typename Read>
json::Result<T> read_row(std::string_view text, Read&& read) {
  Cursor c(text);
  T row{};
  FieldError e = read(c, row);
  if (c.syntax()) return *c.syntax();
  if (e) return *e;
  if (std::optional<json::Error> t = json::expect_end(text, c.pos())) return *t;
  return row;
}

}  // namespace tarv_code_domain::snapshots::records
