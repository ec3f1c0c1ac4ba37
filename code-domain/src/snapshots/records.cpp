#include "code-domain/src/snapshots/records.h"

namespace tarv_code_domain::snapshots::records {

FieldError read_u64_into(const json::Value& v, uint64_t& out) {
  json::Result<uint64_t> r = json::read_u64(v);
  if (!r) return r.error();
  out = *r;
  return std::nullopt;
}

FieldError read_u32_into(const json::Value& v, uint32_t& out) {
  json::Result<uint32_t> r = json::read_u32(v);
  if (!r) return r.error();
  out = *r;
  return std::nullopt;
}

FieldError read_i64_into(const json::Value& v, int64_t& out) {
  json::Result<int64_t> r = json::read_i64(v);
  if (!r) return r.error();
  out = *r;
  return std::nullopt;
}

FieldError read_bool_into(const json::Value& v, bool& out) {
  json::Result<bool> r = json::read_bool(v);
  if (!r) return r.error();
  out = *r;
  return std::nullopt;
}

FieldError read_opt_bool_into(const json::Value& v, bool& out) {
  if (v.is_null()) {
    out = false;
    return std::nullopt;
  }
  return read_bool_into(v, out);
}

}  // namespace tarv_code_domain::snapshots::records
