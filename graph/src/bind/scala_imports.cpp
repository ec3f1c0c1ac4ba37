#include "graph/src/bind/scala_imports.h"

#include <optional>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "core/src/unicode.h"
#include "graph/src/lookups.h"

namespace tarv_graph::bind {
namespace {

using tarv_code_domain::ImportStmt;
using tarv_code_domain::ImportTarget;
namespace uc = tarv_core::unicode;

// The pieces of `s` between the commas outside braces.
std::vector<std::string_view> top_level_pieces(std::string_view s) {
  std::vector<std::string_view> out;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '{') ++depth;
    else if (s[i] == '}' && depth > 0) --depth;
    else if (s[i] == ',' && depth == 0) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(s.substr(start));
  return out;
}

// White space runs (a clause may span lines) become one blank.
std::string squeezed(std::string_view s) {
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < s.size();) {
    uc::Decoded d = uc::decode(s, i);
    if (d.ok && uc::is_white_space(d.cp)) {
      blank = true;
      i += d.len;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out.append(s.substr(i, d.ok ? d.len : 1));
    i += d.ok ? d.len : 1;
  }
  return out;
}

// `D => E`, `D as E`: the name and its local name; a plain selector has none.
std::pair<std::string, std::optional<std::string>> renamed(std::string_view sel) {
  for (std::string_view arrow : {std::string_view("=>"), std::string_view(" as ")}) {
    const size_t at = sel.find(arrow);
    if (at == std::string_view::npos) continue;
    return {std::string(uc::trim(sel.substr(0, at))), std::string(uc::trim(sel.substr(at + arrow.size())))};
  }
  return {std::string(uc::trim(sel)), std::nullopt};
}

void push_path(std::vector<ImportStmt>& out, const ImportStmt& st, std::string path,
               std::optional<std::string> alias) {
  if (path.empty()) return;
  out.push_back(ImportStmt{st.from_module, ImportTarget{ImportTarget::Module{std::move(path), std::move(alias)}},
                           st.line});
}

void expand_clause(std::vector<ImportStmt>& out, const ImportStmt& st, std::string_view clause) {
  const std::string c = squeezed(uc::trim(clause));
  const size_t open = c.find('{');
  if (open == std::string::npos) {
    auto [name, alias] = renamed(c);
    push_path(out, st, std::move(name), std::move(alias));
    return;
  }
  std::string_view prefix = uc::trim(std::string_view(c).substr(0, open));
  while (prefix.ends_with('.')) prefix.remove_suffix(1);
  size_t close = c.rfind('}');
  if (close == std::string::npos || close < open) close = c.size();
  for (std::string_view sel : top_level_pieces(std::string_view(c).substr(open + 1, close - open - 1))) {
    auto [name, alias] = renamed(uc::trim(sel));
    if (name.empty() || (alias && *alias == "_")) continue;  // a hidden name imports nothing
    if (alias && (alias->empty() || *alias == name)) alias.reset();
    push_path(out, st, prefix.empty() ? name : std::string(prefix) + "." + name, std::move(alias));
  }
}

bool needs_expanding(std::string_view path) {
  return path.find('{') != std::string_view::npos || path.find(',') != std::string_view::npos ||
         path.find(" as ") != std::string_view::npos;
}

}  // namespace

void expand_scala_selectors(const types::RepoGraph& graph, std::vector<ImportStmt>& imports) {
  bool any = false;
  for (const auto& st : imports)
    if (const auto* m = std::get_if<ImportTarget::Module>(&st.target.v); m && needs_expanding(m->path)) any = true;
  if (!any) return;
  // The file of each importing module, looked up once for the clauses that
  // need it: only a Scala file's clauses are read as Scala.
  absl::flat_hash_map<tarv_core::NodeId, const tarv_core::Node*> nodes;
  for (const auto& n : graph.nodes) nodes.try_emplace(n.id, &n);
  absl::flat_hash_map<std::string, bool> scala;
  auto is_scala = [&](std::string_view module) {
    auto [it, fresh] = scala.try_emplace(std::string(module), false);
    if (!fresh) return it->second;
    auto id = graph.symbols.modules.find(types::key(module));
    if (id == graph.symbols.modules.end()) return false;
    auto node = nodes.find(id->second);
    if (node == nodes.end()) return false;
    const std::optional<std::string> file = calls::position_file(*node->second);
    it->second = file && (file->ends_with(".scala") || file->ends_with(".sc"));
    return it->second;
  };
  std::vector<ImportStmt> out;
  out.reserve(imports.size());
  for (auto& st : imports) {
    const auto* m = std::get_if<ImportTarget::Module>(&st.target.v);
    if (!m || m->alias || !needs_expanding(m->path) || !is_scala(st.from_module)) {
      out.push_back(std::move(st));
      continue;
    }
    for (std::string_view clause : top_level_pieces(m->path)) expand_clause(out, st, clause);
  }
  imports = std::move(out);
}

}  // namespace tarv_graph::bind
