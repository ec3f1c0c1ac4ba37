#include "code-domain/src/toml_typed.h"

#include <cmath>

#include <fmt/format.h>

#include "code-domain/src/config_text.h"

namespace tarv_code_domain::toml {

namespace {

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe(const Node& n) {
  switch (n.kind) {
    case Kind::String: return "string " + tarv_config::text::quoted(n.text);
    case Kind::Integer: return fmt::format("integer `{}`", n.integer);
    case Kind::Float: return fmt::format("floating point `{}`", float_text(n.floating));
    case Kind::Boolean: return n.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Array: return "sequence";
    case Kind::Table: return "map";
    case Kind::OffsetDateTime:
    case Kind::LocalDateTime:
    case Kind::LocalDate:
    case Kind::LocalTime: return fmt::format("datetime `{}`", n.text);
  }
  return "value";
}

std::string expected_names(std::span<const std::string_view> names) {
  if (names.empty()) return "nothing";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

ReadError invalid_type(const Node& found, std::string_view expected) {
  return ReadError{fmt::format("invalid type: {}, expected {}", describe(found), expected), found.span};
}

ReadError invalid_value(const Node& found, std::string_view expected) {
  return ReadError{fmt::format("invalid value: {}, expected {}", describe(found), expected), found.span};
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
        return ReadError{fmt::format("unknown field `{}`, expected {}", e.key, expected_names(names)), e.key_span};
      }
      seen[f] = true;
      if (auto err = fields[f].read(d.node(e.value))) return err;
    }
    for (size_t f = 0; f < fields.size(); ++f)
      if (fields[f].required && !seen[f]) return ReadError{fmt::format("missing field `{}`", fields[f].name), n.span};
    return std::nullopt;
  }
  if (n.kind == Kind::Array) {
    for (size_t f = 0; f < fields.size(); ++f) {
      if (f < n.items.size()) {
        if (auto err = fields[f].read(d.node(n.items[f]))) return err;
      } else if (fields[f].required) {
        return ReadError{
            fmt::format("invalid length {}, expected {} with {} elements", f, struct_name, fields.size()), n.span};
      }
    }
    return std::nullopt;
  }
  return invalid_type(n, struct_name);
}

}  // namespace tarv_code_domain::toml
