#include "code-domain/src/snapshots/records.h"

namespace tarv_code_domain::snapshots::records {

namespace {

// Stores a value `read` accepts; the core reader's messages either way.
template <typename T, typename Read>
FieldError scalar_into(Cursor& c, T& out, Read&& read) {
  return c.value([&](const json::Value& v) -> FieldError {
    json::Result<T> r = read(v);
    if (!r) return r.error();
    out = *r;
    return std::nullopt;
  });
}

}  // namespace

FieldError read_u64_into(Cursor& c, uint64_t& out) {
  return scalar_into(c, out, [](const json::Value& v) { return json::read_u64(v); });
}

FieldError read_u32_into(Cursor& c, uint32_t& out) { return scalar_into(c, out, json::read_u32); }

FieldError read_i64_into(Cursor& c, int64_t& out) {
  return scalar_into(c, out, [](const json::Value& v) { return json::read_i64(v); });
}

FieldError read_bool_into(Cursor& c, bool& out) { return scalar_into(c, out, json::read_bool); }

FieldError read_opt_bool_into(Cursor& c, bool& out) {
  return c.value([&](const json::Value& v) -> FieldError {
    if (v.is_null()) {
      out = false;
      return std::nullopt;
    }
    json::Result<bool> r = json::read_bool(v);
    if (!r) return r.error();
    out = *r;
    return std::nullopt;
  });
}

FieldError read_string_into(Cursor& c, std::string& out) {
  // The parsed text is moved, not copied: a string may be most of its file.
  return c.value([&](json::Value& v) -> FieldError {
    if (!v.is_string()) return json::type_error(v, "a string");
    out = std::move(v.text);
    return std::nullopt;
  });
}

FieldError read_opt_string_into(Cursor& c, std::optional<std::string>& out) {
  return c.value([&](json::Value& v) -> FieldError {
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    if (!v.is_string()) return json::type_error(v, "a string");
    out = std::move(v.text);
    return std::nullopt;
  });
}

FieldError read_opt_u32_into(Cursor& c, std::optional<uint32_t>& out) {
  return c.value([&](const json::Value& v) -> FieldError { return json::read_opt_u32_into(v, out); });
}

}  // namespace tarv_code_domain::snapshots::records
