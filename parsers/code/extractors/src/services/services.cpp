#include "parsers/code/extractors/src/services/services.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/confidence.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"

namespace tarv_code_extractors::services {

namespace {

namespace nk = tarv_code_domain::node_kind;
using tarv_core::ascii::is_one_of;

bool ends_with_min(std::string_view s, std::string_view suffix, size_t min) {
  return s.size() >= min && s.ends_with(suffix);
}

bool has(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The namespaces a PHP file declares, by the offset of their line.
class PhpNamespaces {
 public:
  explicit PhpNamespaces(std::string_view t) {
    size_t start = 0;
    while (start < t.size()) {
      size_t nl = t.find('\n', start);
      std::string_view line = t.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      line = tarv_core::unicode::trim_start(line);
      if (line.starts_with("namespace ")) {
        std::string_view rest = line.substr(10);
        size_t end = 0;
        while (end < rest.size() && !tarv_core::ascii::is_space(rest[end]) && rest[end] != ';' && rest[end] != '{' &&
               rest[end] != '\f' && rest[end] != '\v')
          ++end;
        if (end > 0) lines_.emplace_back(start, std::string(rest.substr(0, end)));
      }
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }
  // Whether the namespace in force before `offset` has a segment Service(s).
  bool services_at(size_t offset) const {
    // The lines are in text order: the last one before `offset` holds.
    auto after = std::lower_bound(lines_.begin(), lines_.end(), offset,
                                  [](const auto& line, size_t at) { return line.first < at; });
    if (after == lines_.begin()) return false;
    std::string_view rest = std::prev(after)->second;
    for (;;) {
      size_t cut = rest.find('\\');
      std::string_view seg = rest.substr(0, cut);
      if (seg == "Service" || seg == "Services") return true;
      if (cut == std::string_view::npos) return false;
      rest.remove_prefix(cut + 1);
    }
  }

 private:
  std::vector<std::pair<size_t, std::string>> lines_;
};

std::vector<Hit> php_hits(std::string_view text) {
  static constexpr std::string_view kMods[] = {"final", "abstract", "readonly"};
  static constexpr std::string_view kExtends[] = {"extends"};
  std::vector<Hit> out;
  PhpNamespaces ns(text);
  for (const ClassDecl& d : class_decls(text, DecoratorSyntax::HashBracketed, kMods, false)) {
    auto bases = words_after(header_tokens(d.header, false), kExtends);
    bool controller = has(d.decorators, "AsController") || has(bases, "AbstractController") || has(bases, "Controller") ||
                      (ends_with_min(d.name, "Controller", 10) &&
                       std::any_of(bases.begin(), bases.end(),
                                   [](const std::string& b) { return ends_with_min(b, "Controller", 10); }));
    if (controller) out.emplace_back(d.name, "controller");
    if (ends_with_min(d.name, "Service", 7) && ns.services_at(d.offset)) out.emplace_back(d.name, "services_namespace");
  }
  return out;
}

std::vector<Hit> dart_hits(std::string_view text) {
  static constexpr std::string_view kMods[] = {"abstract", "base", "final", "interface", "sealed", "mixin"};
  static constexpr std::string_view kExtends[] = {"extends"};
  std::vector<Hit> out;
  for (const ClassDecl& d : class_decls(text, DecoratorSyntax::AtPrefixed, kMods, true)) {
    auto bases = words_after(header_tokens(d.header, true), kExtends);
    if (std::any_of(d.decorators.begin(), d.decorators.end(), [](const std::string& x) {
          return is_one_of(x, {"singleton", "Singleton", "lazySingleton", "LazySingleton", "injectable", "Injectable"});
        }))
      out.emplace_back(d.name, "injectable");
    if (has(bases, "GetxController") || has(bases, "GetxService")) out.emplace_back(d.name, "getx");
  }
  return out;
}

std::vector<Hit> scala_hits(std::string_view text) {
  static constexpr std::string_view kMods[] = {"final",     "abstract", "sealed",   "case",
                                               "private",   "protected", "implicit", "open"};
  static constexpr std::string_view kBases[] = {"extends", "with"};
  std::vector<Hit> out;
  for (const ClassDecl& d : class_decls(text, DecoratorSyntax::AtPrefixed, kMods, false)) {
    auto tokens = header_tokens(d.header, false);
    auto bases = words_after(tokens, kBases);
    for (const auto& b : bases) {
      if (is_one_of(b, {"BaseController", "AbstractController", "InjectedController"}) ||
          (ends_with_min(b, "Controller", 10) && ends_with_min(d.name, "Controller", 10))) {
        out.emplace_back(d.name, "play_controller");
        break;
      }
    }
    if (ends_with_min(d.name, "Service", 7)) {
      bool marker = has(d.decorators, "Inject") || std::any_of(tokens.begin(), tokens.end(), [](const std::string& t) {
                      return t == "@Inject" || ends_with_min(t, ".Inject", 7);
                    });
      if (marker || has(d.decorators, "Singleton")) out.emplace_back(d.name, "di_service");
    }
  }
  return out;
}

std::vector<Hit> csharp_hits(std::string_view text) {
  static constexpr std::string_view kMods[] = {"public",   "private", "protected", "internal", "static", "sealed",
                                               "abstract", "partial", "unsafe",    "new",      "file"};
  std::vector<Hit> out;
  for (const ClassDecl& d : class_decls(text, DecoratorSyntax::Bracketed, kMods, true)) {
    auto bases = csharp_bases(header_tokens(d.header, true));
    bool controller = has(d.decorators, "ApiController") || has(bases, "ControllerBase") || has(bases, "Controller") ||
                      (ends_with_min(d.name, "Controller", 10) &&
                       std::any_of(bases.begin(), bases.end(),
                                   [](const std::string& b) { return ends_with_min(b, "Controller", 10); }));
    if (controller) out.emplace_back(d.name, "aspnet_controller");
    if (has(bases, "BackgroundService") || has(bases, "IHostedService")) out.emplace_back(d.name, "hosted_service");
    if (has(bases, "I" + d.name)) out.emplace_back(d.name, "iface_service");
    if (has(bases, "Hub")) out.emplace_back(d.name, "signalr_hub");
  }
  return out;
}

}  // namespace

ServicesOut extract_service_nodes(std::string_view text, std::string_view lang, const tarv_code_domain::CodeNav& nav,
                                  tarv_core::NodeId module, tarv_core::RepoId repo) {
  ServicesOut out;
  std::vector<Hit> hits;
  std::vector<std::string> names;
  bool hit_based = true;
  if (lang == "php") {
    hits = php_hits(text);
  } else if (lang == "dart") {
    hits = dart_hits(text);
  } else if (lang == "scala") {
    hits = scala_hits(text);
  } else if (lang == "csharp") {
    hits = csharp_hits(text);
  } else if (lang == "ruby") {
    hits = ruby_classes(text);
  } else if (lang == "elixir") {
    hits = elixir_scan(text);
  } else {
    hit_based = false;
    if (is_one_of(lang, {"typescript", "react", "vue", "angular"}))
      names = injectable_classes(text);
    else if (lang == "java" || lang == "kotlin")
      names = annotated_classes(text);
    else if (lang == "rust")
      names = rust_service_impls(text);
    else if (lang == "go")
      names = go_service_types(text);
    else if (lang == "python")
      names = python_service_classes(text);
    else
      return out;
  }
  if (hit_based)
    for (const auto& [name, kind] : hits) names.push_back(name);
  if (names.empty()) return out;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());

  // Class index by the last segment of the qualified name.
  absl::flat_hash_map<std::string_view, std::vector<std::pair<std::string_view, tarv_core::NodeId>>> by_short;
  const bool elixir = lang == "elixir";
  for (const auto& [id, qname] : nav.node_qnames) {
    auto k = nav.node_kinds.find(id);
    if (k == nav.node_kinds.end()) continue;
    if (!(k->second == nk::CLASS || k->second == nk::STRUCT || (elixir && k->second == nk::PACKAGE))) continue;
    std::string_view q = qname;
    size_t cut = q.rfind("::");
    by_short[cut == std::string_view::npos ? q : q.substr(cut + 2)].emplace_back(q, id);
  }

  absl::flat_hash_set<tarv_core::NodeId> emitted;
  absl::flat_hash_set<std::pair<uint64_t, uint64_t>> linked;
  std::map<std::string, size_t> matched;
  for (const std::string& name : names) {
    auto it = by_short.find(name);
    if (it == by_short.end()) continue;
    auto matches = it->second;
    std::sort(matches.begin(), matches.end());
    if (hit_based) matched[name] = matches.size();
    for (const auto& [qname, class_id] : matches) {
      tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, nk::SERVICE, qname);
      if (emitted.insert(id).second) {
        out.nodes.push_back(tarv_core::Node{id, repo, tarv_core::Confidence::Medium, {}});
        std::optional<tarv_core::NodeId> parent;
        if (auto p = nav.parents.find(class_id); p != nav.parents.end()) parent = p->second;
        out.nav.record(id, name, qname, nk::SERVICE, parent);
      }
      auto kids = nav.children.find(class_id);
      if (kids == nav.children.end()) continue;
      for (tarv_core::NodeId child : kids->second) {
        auto k = nav.node_kinds.find(child);
        if (k == nav.node_kinds.end() || !(k->second == nk::FUNCTION || k->second == nk::METHOD)) continue;
        if (!linked.insert({id.value, child.value}).second) continue;
        out.edges.push_back(tarv_core::Edge{id, child, tarv_code_domain::edge_category::CONTAINS,
                                            tarv_core::Confidence::Medium, {}});
      }
    }
  }

  if (!matched.empty()) {
    std::vector<std::pair<std::string, size_t>> kinds;
    std::set<std::pair<std::string_view, std::string_view>> counted;
    for (const auto& hit : hits) {
      const auto& name = hit.first;
      const auto& kind = hit.second;
      auto m = matched.find(name);
      if (m == matched.end() || !counted.insert({name, kind}).second) continue;
      auto k = std::find_if(kinds.begin(), kinds.end(), [&](const auto& e) { return e.first == kind; });
      if (k == kinds.end())
        kinds.emplace_back(kind, m->second);
      else
        k->second += m->second;
    }
    std::string rules;
    for (const auto& [kind, total] : kinds) {
      if (!rules.empty()) rules.push_back(',');
      rules += fmt::format("{}:{}", kind, total);
    }
    auto q = nav.node_qnames.find(module);
    tarv_core::diag::linef("[services] {} classified={} rules={} module={}", lang, out.nodes.size(), rules,
                           q == nav.node_qnames.end() ? std::string_view() : std::string_view(q.text()));
  }
  return out;
}

}  // namespace tarv_code_extractors::services
