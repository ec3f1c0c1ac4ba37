// Environment, secret and flag definitions in YAML deployment descriptors,
// read line by line: Kubernetes container `env:` lists and the Secrets they
// reference, compose `environment:` blocks, Secret manifests and Flipt flag
// lists.
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/manifest_text.h"
#include "parsers/code/extractors/src/kit/secrets_marker.h"
#include "parsers/code/extractors/src/config/config.h"
#include "parsers/code/extractors/src/kit/yaml_docs.h"

namespace tarv_code_extractors::config {

namespace {

using tarv_core::unicode::trim;

using iac::read_yaml_line;
using iac::YamlLine;

// A block scalar's header (`|`, `>-`, `|2`): its value is on the lines
// below, which are not read, so the variable gets no value.
bool block_scalar_header(std::string_view v) {
  if (v.empty() || (v[0] != '|' && v[0] != '>') || v.size() > 3) return false;
  bool chomp = false, indent = false;
  for (char c : v.substr(1)) {
    if ((c == '+' || c == '-') && !chomp) {
      chomp = true;
    } else if (c >= '1' && c <= '9' && !indent) {
      indent = true;
    } else {
      return false;
    }
  }
  return true;
}

// Whether the value of the `key: value` item is a block scalar header.
bool opens_block_scalar(std::string_view item) {
  const size_t colon = item.find(':');
  return colon != std::string_view::npos && block_scalar_header(trim(item.substr(colon + 1)));
}

std::optional<std::string> yaml_value(std::string_view raw) {
  std::optional<std::string> v = clean_value(raw);
  if (v && block_scalar_header(*v)) return std::nullopt;
  return v;
}

std::string_view after(std::string_view text, std::string_view key) { return trim(text.substr(key.size())); }

ConfigDef def(std::string_view key, std::optional<std::string> value, std::string_view source, Flavor flavor) {
  return ConfigDef{std::string(key), std::move(value), std::string(source), flavor};
}

enum class RefState { Idle, Ignored, Secret };

// An `env:` entry in flow style, `- {name: PORT, value: "8080"}`, with the
// Secret its `valueFrom` may name.
void read_flow_entry(std::string_view item, std::vector<ConfigDef>& vars, std::vector<ConfigDef>& refs) {
  std::optional<std::string_view> name = iac::flow_member(item, "name");
  if (!name || name->empty()) return;
  std::optional<std::string> value;
  if (auto v = iac::flow_member(item, "value")) value = yaml_value(*v);
  vars.push_back(def(*name, std::move(value), "k8s", Flavor::Env));
  if (auto from = iac::flow_member(item, "valueFrom"))
    if (auto ref = iac::flow_member(*from, "secretKeyRef"))
      if (auto secret = iac::flow_member(*ref, "name"))
        refs.push_back(def(*secret, std::nullopt, "k8s", Flavor::Secret));
}

// Kubernetes `env:` entries (list A) and the Secrets they reference (list B).
void read_k8s_env(std::string_view text, std::vector<ConfigDef>& vars, std::vector<ConfigDef>& refs) {
  static constexpr std::string_view kRefKeys[] = {"secretKeyRef:", "secretRef:",  "configMapKeyRef:",
                                                  "configMapRef:",  "fieldRef:", "resourceFieldRef:"};
  bool in_env = false, pending = false;
  size_t env_column = 0, block_column = 0, pending_column = 0;
  RefState state = RefState::Idle;
  // The column of a key whose value is a block scalar: the lines deeper than
  // it are that value's text, not entries.
  std::optional<size_t> scalar_column;
  for (std::string_view raw : cli::split_lines(text)) {
    const YamlLine l = read_yaml_line(raw);
    if (scalar_column) {
      if (l.content.empty() || l.indent > *scalar_column) continue;
      scalar_column.reset();
    }
    std::string_view item = l.content;
    size_t column = l.indent;
    if (item.size() >= 2 && item.starts_with("- ")) {
      item.remove_prefix(2);
      column += 2;
    }
    if (opens_block_scalar(item)) scalar_column = column;
    if (item.starts_with("env:") && iac::bare_key(item) == "env") {
      in_env = true;
      env_column = column;
      state = RefState::Idle;
      pending = false;
      continue;
    }
    // The entries of `env:` may stand at its own column, so a list item ends
    // the block only left of it: the next container or workflow step. A key
    // at that column is a sibling of `env:`, as `name:` after `- env:` in a
    // container whose keys are sorted.
    if (in_env && !l.content.empty() && (l.content[0] == '-' ? l.indent < env_column : l.indent <= env_column)) {
      in_env = false;
      pending = false;
    }
    if (state != RefState::Idle) {
      if (l.content.empty()) continue;
      if (column > block_column) {
        if (state == RefState::Secret && item.starts_with("name:"))
          refs.push_back(def(cli::trim_quotes(after(item, "name:")), std::nullopt, "k8s", Flavor::Secret));
        continue;
      }
      state = RefState::Idle;
    }
    bool matched = false;
    for (size_t k = 0; k < std::size(kRefKeys); ++k) {
      if (!item.starts_with(kRefKeys[k])) continue;
      matched = true;
      const bool secret = k < 2;
      std::string_view rest = after(item, kRefKeys[k]);
      if (rest.empty()) {
        state = secret ? RefState::Secret : RefState::Ignored;
        block_column = column;
      } else if (secret && rest.size() >= 2 && rest.front() == '{' && rest.back() == '}') {
        std::string_view inner = rest.substr(1, rest.size() - 2);
        size_t i = 0;
        for (;;) {
          size_t comma = inner.find(',', i);
          std::string_view piece = trim(inner.substr(i, comma == std::string_view::npos ? comma : comma - i));
          if (piece.starts_with("name:")) {
            refs.push_back(def(cli::trim_quotes(after(piece, "name:")), std::nullopt, "k8s", Flavor::Secret));
            break;
          }
          if (comma == std::string_view::npos) break;
          i = comma + 1;
        }
      }
      break;
    }
    if (matched || !in_env || item.size() < 5) continue;
    if (item.starts_with("name:")) {
      std::string_view name = cli::trim_quotes(after(item, "name:"));
      if (!name.empty()) {
        vars.push_back(def(name, std::nullopt, "k8s", Flavor::Env));
        pending = true;
        pending_column = column;
      }
    } else if (item.starts_with("value:") && pending && l.indent == pending_column) {
      if (!vars.empty() && !vars.back().value) vars.back().value = yaml_value(item.substr(6));
    } else if (item.starts_with('{')) {
      read_flow_entry(item, vars, refs);
      pending = false;
    }
  }
}

// A GitHub Actions workflow: top-level `jobs:` whose jobs run on a `runs-on:`
// runner. There a job's `environment:` is the deployment environment it runs
// in (`name:`, `url:`), not variables.
bool github_workflow(std::string_view text) {
  if (text.find("runs-on:") == std::string_view::npos) return false;
  bool jobs = false, runs_on = false;
  for (std::string_view raw : cli::split_lines(text)) {
    const YamlLine l = read_yaml_line(raw);
    if (l.indent == 0 && l.content == "jobs:") jobs = true;
    if (l.indent > 0 && l.content.starts_with("runs-on:")) runs_on = true;
    if (jobs && runs_on) return true;
  }
  return false;
}

// Compose `environment:` blocks in list or map form (list C).
void read_compose_env(std::string_view text, std::vector<ConfigDef>& out) {
  if (github_workflow(text)) return;
  bool in_block = false, list_form = false;
  size_t block_indent = 0;
  // The entries stand at the first one's indent; a deeper line continues the
  // value above it (a block scalar, a quoted or plain scalar over lines).
  constexpr size_t kUnset = SIZE_MAX;
  size_t entry_indent = kUnset;
  for (std::string_view raw : cli::split_lines(text)) {
    const YamlLine l = read_yaml_line(raw);
    // An anchor on the block (`environment: &env`) is no value of it.
    if (l.content.starts_with("environment:") && iac::bare_key(l.content) == "environment") {
      in_block = true;
      block_indent = l.indent;
      list_form = false;
      entry_indent = kUnset;
      continue;
    }
    if (!in_block || l.content.empty()) continue;
    if (l.indent <= block_indent) {
      in_block = false;
      continue;
    }
    if (entry_indent == kUnset) entry_indent = l.indent;
    if (l.indent > entry_indent) continue;
    if (l.content.starts_with("- ")) {
      std::string_view entry = trim(l.content.substr(2));
      // A quoted item (`- "KEY=value"`) is the text between its quotes.
      if (entry.size() >= 2 && (entry.front() == '"' || entry.front() == '\'') && entry.back() == entry.front())
        entry = entry.substr(1, entry.size() - 2);
      size_t eq = entry.find('=');
      std::string_view key = trim(entry.substr(0, eq));
      std::optional<std::string> value = eq == std::string_view::npos ? std::nullopt : clean_value(entry.substr(eq + 1));
      if (!key.empty()) out.push_back(def(key, std::move(value), "compose", Flavor::Env));
      list_form = true;
      continue;
    }
    if (list_form) continue;
    size_t colon = l.content.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = trim(l.content.substr(0, colon));
    if (!key.empty()) out.push_back(def(key, yaml_value(l.content.substr(colon + 1)), "compose", Flavor::Env));
  }
}

// A document whose top level stands `base` bytes in, when its kind is
// Secret or SealedSecret: its metadata name.
std::optional<std::string_view> secret_manifest_name(const std::vector<std::string_view>& lines, size_t base) {
  bool secret_kind = false, in_metadata = false;
  std::optional<size_t> child_indent;
  std::optional<std::string_view> name;
  for (std::string_view raw : lines) {
    const YamlLine l = read_yaml_line(raw);
    if (l.content.empty() || l.content[0] == '#' || l.indent < base) continue;
    if (l.indent == base) {
      in_metadata = l.content == "metadata:";
      if (!name && l.content.starts_with("metadata:")) name = iac::flow_member(after(l.content, "metadata:"), "name");
      if (l.content.starts_with("kind:")) {
        std::string_view kind = cli::trim_quotes(after(l.content, "kind:"));
        secret_kind = kind == "Secret" || kind == "SealedSecret";
      }
      continue;
    }
    if (!in_metadata || name) continue;
    if (!child_indent) child_indent = l.indent;
    if (l.indent == *child_indent && l.content.starts_with("name:")) name = cli::trim_quotes(after(l.content, "name:"));
  }
  if (secret_kind) return name;
  return std::nullopt;
}

// Documents whose kind is Secret or SealedSecret, by their metadata name
// (list D); the items of a List are documents of their own.
void read_secret_manifests(std::string_view text, std::vector<ConfigDef>& out) {
  for (std::string_view doc : iac::split_yaml_documents(text)) {
    const std::vector<std::string_view> lines = cli::split_lines(doc);
    bool list = false;
    for (std::string_view raw : lines) {
      const YamlLine l = read_yaml_line(raw);
      if (l.indent == 0 && l.content.starts_with("kind:")) {
        list = cli::trim_quotes(after(l.content, "kind:")) == "List";
        break;
      }
    }
    if (!list) {
      if (auto name = secret_manifest_name(lines, 0)) out.push_back(def(*name, std::nullopt, "k8s", Flavor::Secret));
      continue;
    }
    for (const iac::ListItem& item : iac::list_items(lines)) {
      const std::vector<std::string_view> item_lines(item.lines.begin(), item.lines.end());
      if (auto name = secret_manifest_name(item_lines, item.column))
        out.push_back(def(*name, std::nullopt, "k8s", Flavor::Secret));
    }
  }
}

// The keys of the items of a top-level Flipt `flags:` list (list E).
void read_flipt_flags(std::string_view text, std::vector<ConfigDef>& out) {
  bool in_flags = false, in_item = false;
  constexpr size_t kUnset = SIZE_MAX;
  size_t item_indent = kUnset;
  size_t key_column = 0;
  auto key_test = [&](std::string_view t) {
    if (t.size() >= 4 && t.starts_with("key:"))
      out.push_back(def(cli::trim_quotes(after(t, "key:")), std::nullopt, "flipt", Flavor::Flag));
    in_item = true;
  };
  for (std::string_view raw : cli::split_lines(text)) {
    const YamlLine l = read_yaml_line(raw);
    if (l.content.empty() || l.content[0] == '#') continue;
    const bool dash = l.content[0] == '-';
    if (l.indent == 0 && !dash) {
      in_flags = l.content == "flags:";
      item_indent = kUnset;
      in_item = false;
      continue;
    }
    if (l.indent == 0 && !in_flags) continue;
    if (!in_flags) continue;
    if (dash) {
      if (item_indent != kUnset && item_indent != l.indent) continue;
      item_indent = l.indent;
      std::string_view item = tarv_core::unicode::trim_start(l.content.substr(1));
      key_column = l.indent + (l.content.size() - item.size());
      key_test(item);
    } else if (in_item && l.indent == key_column) {
      key_test(l.content);
    }
  }
}

}  // namespace

ConfigNodes extract_yaml_env_defs(std::string_view text, NodeId module, RepoId repo) {
  std::vector<ConfigDef> a, b, c, d, e;
  read_k8s_env(text, a, b);
  read_compose_env(text, c);
  read_secret_manifests(text, d);
  read_flipt_flags(text, e);
  std::vector<std::pair<ConfigDef, Side>> pairs;
  pairs.reserve(a.size() + b.size() + c.size() + d.size() + e.size());
  for (auto& x : a) pairs.emplace_back(std::move(x), Side::Define);
  for (auto& x : c) pairs.emplace_back(std::move(x), Side::Define);
  for (auto& x : b) pairs.emplace_back(std::move(x), Side::Read);
  for (auto& x : d) pairs.emplace_back(std::move(x), Side::Define);
  for (auto& x : e) pairs.emplace_back(std::move(x), Side::Define);
  ConfigNodes out = build_sided(std::move(pairs), module, repo);
  if (auto line = secrets_flags::marker({&out}, "yaml")) tarv_core::diag::line(*line);
  return out;
}

}  // namespace tarv_code_extractors::config
