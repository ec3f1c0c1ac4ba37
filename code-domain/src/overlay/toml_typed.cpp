#include "code-domain/src/overlay/toml_typed.h"

#include <fmt/format.h>

#include "core/src/json_reader.h"

namespace tarv_code_domain::toml {

namespace de = tarv_core::json::de;

std::string describe(const Node& n) {
  switch (n.kind) {
    case Kind::String: return de::found_string(n.text);
    case Kind::Integer: return de::found_integer(n.integer);
    case Kind::Float: return de::found_float(n.floating);
    case Kind::Boolean: return de::found_bool(n.boolean);
    case Kind::Array: return std::string(de::kFoundSequence);
    case Kind::Table: return std::string(de::kFoundMap);
    case Kind::OffsetDateTime:
    case Kind::LocalDateTime:
    case Kind::LocalDate:
    case Kind::LocalTime: return fmt::format("datetime `{}`", n.text);
  }
  return "value";
}

ReadError invalid_type(const Node& found, std::string_view expected) {
  return ReadError{de::invalid_type(describe(found), expected), found.span};
}

ReadError invalid_value(const Node& found, std::string_view expected) {
  return ReadError{de::invalid_value(describe(found), expected), found.span};
}

ReadResult read_value(const Node& n, std::string& out) {
  if (n.kind != Kind::String) return invalid_type(n, "a string");
  out = n.text;
  return std::nullopt;
}

ReadResult read_value(const Node& n, bool& out) {
  if (n.kind != Kind::Boolean) return invalid_type(n, "a boolean");
  out = n.boolean;
  return std::nullopt;
}

ReadResult read_usize(const Node& n, size_t& out) {
  if (n.kind != Kind::Integer) return invalid_type(n, "usize");
  if (n.integer < 0) return invalid_value(n, "usize");
  out = static_cast<size_t>(n.integer);
  return std::nullopt;
}

ReadResult read_u32(const Node& n, uint32_t& out) {
  if (n.kind != Kind::Integer) return invalid_type(n, "u32");
  if (n.integer < 0 || n.integer > 0xFFFFFFFFll) return invalid_value(n, "u32");
  out = static_cast<uint32_t>(n.integer);
  return std::nullopt;
}

ReadResult read_struct(const Document& d, const Node& n, std::string_view struct_name, std::span<const Field> fields) {
  if (n.kind == Kind::Table) {
    std::vector<bool> seen(fields.size(), false);
    for (const Entry& e : n.entries) {
      size_t f = 0;
      while (f < fields.size() && fields[f].name != e.key) ++f;
      if (f == fields.size()) {
        std::vector<std::string_view> names;
        for (const Field& field : fields) names.push_back(field.name);
        return ReadError{de::unknown_field(e.key, names), e.key_span};
      }
      seen[f] = true;
      if (auto err = fields[f].read(d.node(e.value))) return err;
    }
    for (size_t f = 0; f < fields.size(); ++f)
      if (fields[f].required && !seen[f]) return ReadError{de::missing_field(fields[f].name), n.span};
    return std::nullopt;
  }
  if (n.kind == Kind::Array) {
    for (size_t f = 0; f < fields.size(); ++f) {
      if (f < n.items.size()) {
        if (auto err = fields[f].read(d.node(n.items[f]))) return err;
      } else if (fields[f].required) {
        return ReadError{de::invalid_length(f, fmt::format("{} with {} elements", struct_name, fields.size())), n.span};
      }
    }
    return std::nullopt;
  }
  return invalid_type(n, struct_name);
}

}  // namespace tarv_code_domain::toml
