// The one builder of configuration nodes: key shapes, qnames, value cells
// and their redaction, and the .NET environment override.
#include <algorithm>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/naming/secret_names.h"
#include "code-domain/src/node_kind.h"
#include "code-domain/src/snapshots/redact.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/config_nodes.h"

namespace tarv_code_extractors::config {

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ascii = tarv_core::ascii;

constexpr size_t kMaxValueChars = 200;

bool is_env_byte(char c) { return ascii::is_alnum(c) || c == '_'; }

bool env_shape(std::string_view k) {
  if (k.empty() || k.size() > 128 || !(ascii::is_alpha(k[0]) || k[0] == '_')) return false;
  return std::all_of(k.begin(), k.end(), is_env_byte);
}

bool setting_shape(std::string_view k) {
  if (k.empty() || k.size() > 128) return false;
  size_t i = 0;
  for (;;) {
    size_t colon = k.find(':', i);
    std::string_view seg = k.substr(i, colon == std::string_view::npos ? std::string_view::npos : colon - i);
    if (seg.empty()) return false;
    for (char c : seg)
      if (!(ascii::is_alnum(c) || c == '-' || c == '.' || c == '_')) return false;
    if (colon == std::string_view::npos) return true;
    i = colon + 1;
  }
}

bool flag_shape(std::string_view k) {
  if (k.size() < 2 || k.size() > 64 || !ascii::is_alnum(k[0])) return false;
  bool punct = false;
  for (char c : k) {
    if (c == '-' || c == '.' || c == '_')
      punct = true;
    else if (!ascii::is_alnum(c))
      return false;
  }
  return k.size() > 3 || punct;
}

bool secret_shape(const ConfigDef& def) {
  std::string_view k = def.key;
  if (def.source.empty() || k.empty() || k.back() == '/') return false;
  size_t chars = 0;
  for (size_t i = 0; i < k.size();) {
    auto d = tarv_core::unicode::decode(k, i);
    if (d.cp < 0x20 || (d.cp >= 0x7F && d.cp <= 0x9F) || tarv_core::unicode::is_white_space(d.cp)) return false;
    switch (d.cp) {
      case '"': case '$': case '%': case '\'': case '\\': case '`': case '{': case '}': return false;
      default: break;
    }
    ++chars;
    i += d.len;
  }
  return chars <= 200;
}

// The cell's JSON text: the value shape or the withheld shape.
std::string value_cell(std::string_view value, std::string_view source, bool redacted) {
  std::string out = "{\"value\":\"";
  out += escape_json(value);
  out += "\",\"source\":\"";
  out += escape_json(source);
  out += redacted ? "\",\"redacted\":true}" : "\",\"redacted\":false}";
  return out;
}

std::string withheld_cell(std::string_view source) {
  return "{\"source\":\"" + escape_json(source) + "\",\"redacted\":true}";
}

// Credentials in URLs and connection strings a setting's value may carry.
bool setting_withheld(std::string_view key, std::string_view value) {
  if (is_secret_name(key)) return true;
  std::string_view first = key.substr(0, key.find(':'));
  if (ascii::iequals(first, "ConnectionStrings")) return true;
  size_t last_colon = key.rfind(':');
  std::string last = ascii::lower(last_colon == std::string_view::npos ? key : key.substr(last_colon + 1));
  if (last.ends_with("key") || last.find("connectionstring") != std::string::npos) return true;
  return tarv_code_domain::holds_connection_secret(value);
}

// Whether the value is a JSON text with a member named like a secret
// (`{"password":"x"}`, also with its quotes still escaped): that member's
// value is a secret.
bool holds_secret_member(std::string_view value) {
  auto name_byte = [](char c) { return ascii::is_alnum(c) || c == '_' || c == '-' || c == '.'; };
  for (size_t colon = value.find(':'); colon != std::string_view::npos; colon = value.find(':', colon + 1)) {
    size_t j = colon;
    while (j > 0 && (value[j - 1] == ' ' || value[j - 1] == '\t')) --j;
    if (j == 0 || (value[j - 1] != '"' && value[j - 1] != '\'')) continue;
    const char q = value[--j];
    if (j > 0 && value[j - 1] == '\\') --j;
    const size_t name_end = j;
    while (j > 0 && name_byte(value[j - 1])) --j;
    if (j == name_end || j == 0 || value[j - 1] != q) continue;
    if (is_secret_env_name(value.substr(j, name_end - j))) return true;
  }
  return false;
}

struct Cell {
  std::string json;
  bool redacted = false;
};

// A value is one whole value, so the user information of its first URL runs
// to the authority's last '@' whatever it holds: a quote or a space in a
// password does not end the URL there, as it does in code.
std::string mask_value_userinfo(std::string masked) {
  const size_t sep = masked.find("://");
  if (sep == std::string::npos) return masked;
  const size_t start = sep + 3;
  const size_t end = std::min(masked.find_first_of("#/?", start), masked.size());
  const size_t at = std::string_view(masked).substr(start, end - start).rfind('@');
  if (at == std::string_view::npos || at == 0) return masked;
  if (masked.compare(start, at, "***") == 0 || masked.substr(start, at).find(':') == std::string::npos) return masked;
  return masked.replace(start, at, "***");
}

// The value shape of a stored value: URL user information, secret-named
// query values, a webhook's or bot's path token (as endpoint names mask them)
// and well-known service keys or web tokens masked, long values cut (at a
// character boundary).
Cell stored_value(std::string_view value, std::string_view source) {
  std::string masked = mask_value_userinfo(tarv_code_domain::endpoint::mask_url_credentials(value));
  if (auto r = tarv_code_domain::snapshots::mask_service_keys(masked); r.count > 0) masked = std::move(r.text);
  bool redacted = masked != value;
  std::string_view kept = masked;
  if (tarv_core::unicode::char_count(kept) > kMaxValueChars) {
    kept = tarv_core::unicode::prefix_chars(kept, kMaxValueChars);
    redacted = true;
  }
  return {value_cell(kept, source, redacted), redacted};
}

// The environment variable that overrides a setting: its path joined with "__".
std::string env_spelling(std::string_view setting_key) {
  std::string out;
  out.reserve(setting_key.size() + 8);
  for (char c : setting_key) {
    if (c == ':')
      out += "__";
    else
      out.push_back(c);
  }
  return out;
}

// A setting withholds whatever the environment variable that overrides it
// withholds: `Smtp:Pass` in a settings file is the node `Smtp__Pass` defines.
std::optional<Cell> cell_of(const ConfigDef& def, Side side) {
  switch (def.flavor) {
    case Flavor::Secret:
    case Flavor::Flag: return Cell{withheld_cell(def.source), true};
    case Flavor::Env:
      if (side == Side::Read || !def.value) return std::nullopt;
      if (is_secret_env_name(def.key) || tarv_code_domain::holds_connection_secret(*def.value) ||
          holds_secret_member(*def.value))
        return Cell{withheld_cell(def.source), true};
      return stored_value(*def.value, def.source);
    case Flavor::Setting:
      if (side == Side::Read || !def.value) return std::nullopt;
      if (setting_withheld(def.key, *def.value) || is_secret_env_name(env_spelling(def.key)) ||
          holds_secret_member(*def.value))
        return Cell{withheld_cell(def.source), true};
      return stored_value(*def.value, def.source);
  }
  return std::nullopt;
}

struct Fact {
  ConfigDef def;
  Side side;
  bool override_edge;
};

// Each fact, and after an environment definition named with "__" the .NET
// setting it overrides.
std::vector<Fact> expand(std::vector<std::pair<ConfigDef, Side>> pairs) {
  std::vector<Fact> out;
  out.reserve(pairs.size());
  for (auto& [def, side] : pairs) {
    std::optional<ConfigDef> setting;
    if (side == Side::Define && def.flavor == Flavor::Env && env_shape(def.key)) {
      std::vector<std::string_view> parts;
      std::string_view k = def.key;
      size_t i = 0;
      for (;;) {
        size_t at = k.find("__", i);
        parts.push_back(k.substr(i, at == std::string_view::npos ? std::string_view::npos : at - i));
        if (at == std::string_view::npos) break;
        i = at + 2;
      }
      bool usable = parts.size() >= 2 && std::none_of(parts.begin(), parts.end(), [](auto p) { return p.empty(); });
      if (usable) {
        ConfigDef s;
        for (size_t p = 0; p < parts.size(); ++p) {
          if (p) s.key.push_back(':');
          s.key += parts[p];
        }
        s.value = def.value;
        s.source = def.source;
        s.flavor = Flavor::Setting;
        setting = std::move(s);
      }
    }
    out.push_back({std::move(def), side, false});
    if (setting) out.push_back({std::move(*setting), Side::Define, true});
  }
  return out;
}

std::string_view override_emitter(std::string_view source) {
  if (source == "dotenv") return "extractor:dotenv";
  if (source == "dockerfile") return "extractor:dockerfile";
  return "extractor:yaml";
}

}  // namespace

std::string_view flavor_word(Flavor flavor) {
  switch (flavor) {
    case Flavor::Env: return "env";
    case Flavor::Secret: return "secret";
    case Flavor::Flag: return "flag";
    case Flavor::Setting: return "setting";
  }
  return "env";
}

std::string display_name(Flavor flavor, const ConfigDef& def) {
  if (flavor == Flavor::Secret) return def.source + "/" + def.key;
  return def.key;
}

std::string qname(Flavor flavor, const ConfigDef& def) {
  std::string out = "config:";
  out += flavor_word(flavor);
  out.push_back(':');
  out += display_name(flavor, def);
  return out;
}

bool accepts(Flavor flavor, const ConfigDef& def) {
  switch (flavor) {
    case Flavor::Env: return env_shape(def.key);
    case Flavor::Setting: return setting_shape(def.key);
    case Flavor::Flag: return flag_shape(def.key);
    case Flavor::Secret: return secret_shape(def);
  }
  return false;
}

NodeId node_id(RepoId repo, const ConfigDef& def) {
  return NodeId::from_parts("code", repo, nk::CONFIG_KEY, qname(def.flavor, def));
}

bool is_secret_env_name(std::string_view name) {
  if (is_secret_name(name)) return true;
  std::string upper = ascii::upper(name);
  if (upper == "PASS" || upper.ends_with("_PASS") || upper.ends_with("PGPASS") || upper.ends_with("_PWD") ||
      upper.ends_with("_KEY") || upper.ends_with("_PAT"))
    return true;
  // Any AUTH but a name that starts with an author's (`AUTHOR_EMAIL`);
  // `AUTHORIZATION` is a credential.
  const size_t auth = upper.find("AUTH");
  if (auth == std::string::npos) return false;
  return !upper.starts_with("AUTHOR") || upper.starts_with("AUTHORIZ") ||
         upper.find("AUTH", 1) != std::string::npos;
}

std::string escape_json(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  std::string out;
  out.reserve(spaced.size());
  tarv_core::json::append_escaped(out, spaced);
  return out;
}

ConfigNodes build_sided(std::vector<std::pair<ConfigDef, Side>> pairs, NodeId module, RepoId repo,
                        CellCounts* counts) {
  ConfigNodes out;
  absl::flat_hash_map<std::string, size_t> by_qname;  // qname -> index into out.nodes
  absl::flat_hash_set<std::pair<uint64_t, uint8_t>> emitted;
  uint64_t defined = 0, valued = 0, redacted = 0, overrides = 0;
  std::string_view first_emitter;
  for (Fact& f : expand(std::move(pairs))) {
    const ConfigDef& def = f.def;
    if (!accepts(def.flavor, def)) continue;
    std::optional<Cell> cell = cell_of(def, f.side);
    std::string q = qname(def.flavor, def);
    const bool env_define = def.flavor == Flavor::Env && f.side == Side::Define;
    size_t index;
    bool stored = false;
    if (auto hit = by_qname.find(q); hit != by_qname.end()) {
      index = hit->second;
      tarv_core::Node& node = out.nodes[index];
      if (cell && node.cells.empty()) {
        node.cells.push_back({tarv_code_domain::cell_type::ENV, tarv_core::CellPayload::json(cell->json)});
        stored = true;
      }
    } else {
      index = out.nodes.size();
      NodeId id = NodeId::from_parts("code", repo, nk::CONFIG_KEY, q);
      tarv_core::Node node{id, repo, tarv_core::Confidence::Medium, {}};
      if (cell) {
        node.cells.push_back({tarv_code_domain::cell_type::ENV, tarv_core::CellPayload::json(cell->json)});
        stored = true;
      }
      out.nodes.push_back(std::move(node));
      out.nav.record(id, display_name(def.flavor, def), q, nk::CONFIG_KEY, module);
      by_qname.emplace(std::move(q), index);
      if (env_define) ++defined;
    }
    if (stored && counts) {
      ++counts->valued;
      if (cell->redacted) ++counts->redacted;
    }
    if (env_define && stored) {
      ++valued;
      if (cell->redacted) ++redacted;
    }
    const NodeId to = out.nodes[index].id;
    if (!emitted.insert({to.value, static_cast<uint8_t>(f.side)}).second) continue;
    tarv_core::Edge edge{module, to, f.side == Side::Read ? ec::READS_CONFIG : ec::DEFINES_CONFIG,
                         tarv_core::Confidence::Medium, {}};
    if (f.override_edge) {
      std::string_view emitter = override_emitter(def.source);
      tarv_code_domain::evidence::attach(
          edge.cells, tarv_code_domain::evidence::Evidence(std::string(emitter)).with_rule("dotnet_env_override"));
      if (overrides++ == 0) first_emitter = emitter;
    }
    out.edges.push_back(std::move(edge));
  }
  if (defined > 0)
    tarv_core::diag::linef("[config] defined={} valued={} redacted={}", defined, valued, redacted);
  if (overrides > 0)
    tarv_core::diag::linef("[config] env overrides -> settings={} source={}", overrides,
                           first_emitter.substr(std::string_view("extractor:").size()));
  return out;
}

ConfigNodes build_nodes(std::vector<ConfigDef> defs, Side side, NodeId module, RepoId repo, CellCounts* counts) {
  std::vector<std::pair<ConfigDef, Side>> pairs;
  pairs.reserve(defs.size());
  for (auto& d : defs) pairs.emplace_back(std::move(d), side);
  return build_sided(std::move(pairs), module, repo, counts);
}

}  // namespace tarv_code_extractors::config
