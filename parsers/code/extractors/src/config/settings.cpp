// .NET `appsettings*.json` files flattened into colon-joined settings.
#include <charconv>
#include <map>

#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/json_reader.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/config/config.h"

namespace tarv_code_extractors::config {

namespace {

namespace json = tarv_core::json;

constexpr size_t kMaxSettings = 2000;

// `//` and `/* */` comments outside strings removed.
std::string strip_comments(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  bool in_string = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < t.size()) {
        out.push_back(t[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      out.push_back(c);
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      size_t nl = t.find('\n', i);
      if (nl == std::string_view::npos) break;
      out.push_back('\n');
      i = nl;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      size_t close = t.find("*/", i + 2);
      out.push_back(' ');
      if (close == std::string_view::npos) break;
      i = close + 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Commas outside strings that only white space separates from `}` or `]`.
std::string strip_trailing_commas(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  bool in_string = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < t.size())
        out.push_back(t[++i]);
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == ',') {
      std::string_view rest = tarv_core::unicode::trim_start(t.substr(i + 1));
      if (!rest.empty() && (rest[0] == '}' || rest[0] == ']')) continue;
    }
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> leaf_text(const json::Value& v) {
  switch (v.kind) {
    case json::Kind::Null: return std::nullopt;
    case json::Kind::Bool: return std::string(v.boolean ? "true" : "false");
    case json::Kind::UInt: return std::to_string(v.uint);
    case json::Kind::Int: return std::to_string(v.sint);
    case json::Kind::Float: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, v.number);
      return std::string(buf, r.ptr);
    }
    case json::Kind::String:
      if (v.text.empty()) return std::nullopt;
      return v.text;
    default: return std::nullopt;
  }
}

std::string child_path(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string out(prefix);
  out.push_back(':');
  out += name;
  return out;
}

// A setting key holds at most this many bytes; a longer path is no key.
constexpr size_t kMaxKeyBytes = 128;

size_t count_leaves(const json::Value& value) {
  if (value.is_object()) {
    size_t n = 0;
    for (const json::Member* m : json::members_by_key(value)) n += count_leaves(m->value);
    return n;
  }
  if (value.is_array()) {
    size_t n = 0;
    for (const json::Value& item : value.items) n += count_leaves(item);
    return n;
  }
  return 1;
}

// The leaves of a settings file in flattening order, the first `cap` kept
// and the rest only counted. A path is as long as the names above its leaf,
// so spelling out every path of many leaves under one long name would take
// the square of the file's size: a path longer than any key is kept empty,
// which no key is either, and leaves past the cap get no path at all.
struct BoundedLeaves {
  size_t cap;
  std::vector<std::pair<std::string, std::optional<std::string>>> kept;
  size_t dropped = 0;

  void walk(const json::Value& value, const std::string& prefix, bool overlong) {
    if (kept.size() >= cap) {
      dropped += count_leaves(value);
      return;
    }
    auto below = [&](std::string_view name, const json::Value& child) {
      const size_t length = prefix.empty() ? name.size() : prefix.size() + 1 + name.size();
      const bool longer = overlong || length > kMaxKeyBytes;
      walk(child, longer ? std::string() : child_path(prefix, name), longer);
    };
    if (value.is_object()) {
      for (const json::Member* m : json::members_by_key(value)) below(m->key, m->value);
    } else if (value.is_array()) {
      for (size_t i = 0; i < value.items.size(); ++i) below(std::to_string(i), value.items[i]);
    } else {
      kept.emplace_back(overlong ? std::string() : prefix, leaf_text(value));
    }
  }
};

}  // namespace

bool is_dotnet_settings_path(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  std::string name = tarv_core::ascii::lower(sep == std::string_view::npos ? path : path.substr(sep + 1));
  if (name.size() < 16 || !name.starts_with("appsettings") || !name.ends_with(".json")) return false;
  std::string_view mid = std::string_view(name).substr(11, name.size() - 16);
  for (char c : mid)
    if (!(tarv_core::ascii::is_lower(c) || tarv_core::ascii::is_digit(c) || c == '-' || c == '.' || c == '_'))
      return false;
  return true;
}

void flatten_settings(const json::Value& value, const std::string& prefix,
                      std::vector<std::pair<std::string, std::optional<std::string>>>& out) {
  // Containers nest no deeper than the JSON reader's limit, so recursion is bounded.
  if (value.is_object()) {
    std::map<std::string_view, const json::Value*> members;  // byte order, the last duplicate wins
    for (const json::Member& m : value.members) members.insert_or_assign(m.key, &m.value);
    for (const auto& [name, v] : members) flatten_settings(*v, child_path(prefix, name), out);
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.items.size(); ++i)
      flatten_settings(value.items[i], child_path(prefix, std::to_string(i)), out);
  } else {
    out.emplace_back(prefix, leaf_text(value));
  }
}

ConfigNodes extract_settings_json_defs(std::string_view text, std::string_view path, NodeId module, RepoId repo) {
  text = tarv_core::unicode::drop_bom(text);
  const std::string cleaned = strip_trailing_commas(strip_comments(text));
  BoundedLeaves leaves{kMaxSettings, {}};
  int parse_error = 1;
  if (auto v = json::parse(cleaned); v && v->is_object()) {
    leaves.walk(*v, std::string(), false);
    parse_error = 0;
  }
  const size_t capped = leaves.dropped;
  std::vector<ConfigDef> defs;
  defs.reserve(leaves.kept.size());
  for (auto& [key, value] : leaves.kept) defs.push_back({std::move(key), std::move(value), "appsettings", Flavor::Setting});
  CellCounts counts;
  ConfigNodes out = build_nodes(std::move(defs), Side::Define, module, repo, &counts);
  tarv_core::diag::linef("[config] settings file={} keys={} valued={} redacted={} capped={} parse_error={}", path,
                         out.nodes.size(), counts.valued, counts.redacted, capped, parse_error);
  return out;
}

}  // namespace tarv_code_extractors::config
