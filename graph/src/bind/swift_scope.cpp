#include "graph/src/bind/swift_scope.h"

#include <array>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "graph/src/lookups.h"

namespace tarv_graph::swift_scope {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
using calls::kind_of;
using tarv_code_domain::CallQualifier;

namespace {

constexpr std::string_view kEmitter = "graph:swift_scope";

std::string dir_of(std::string_view qname) {
  size_t at = qname.rfind("::");
  return at == std::string_view::npos ? std::string() : std::string(qname.substr(0, at));
}

bool word_char(std::string_view s, size_t i, size_t& len) {
  auto d = tarv_core::unicode::decode(s, i);
  len = d.len;
  if (d.cp < 0x80) {
    char c = static_cast<char>(d.cp);
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  if (!d.ok) return false;
  std::string_view cat = tarv_core::unicode::general_category(d.cp);
  return !cat.empty() && (cat[0] == 'L' || cat[0] == 'N');
}

bool declares(const RepoGraph& graph, const tarv_core::Node& node) {
  auto k = kind_of(graph.nav, node.id);
  if (k == nk::STRUCT || k == nk::ENUM) return true;
  if (k != nk::CLASS) return false;
  for (const auto& c : node.cells) {
    if (c.cell_type != ct::CODE) continue;
    std::optional<std::string_view> code = tarv_code_domain::cells::text_of(c);
    if (!code) continue;
    std::string_view kw = declaration_keyword(*code);
    if (!kw.empty() && kw != "extension") return true;
  }
  return false;
}

// The type whose body holds `caller`: the enclosing class, struct or enum,
// or else the protocol it sits in. An extension of a protocol in the
// protocol's own file joins the protocol's node, so its members are the
// protocol's children, where an extension in another file is a node of its
// own.
std::optional<NodeId> enclosing_type(const RepoGraph& graph, NodeId caller) {
  if (auto e = calls::enclosing_class_or_struct(graph.nav, caller)) return e;
  auto p = graph.nav.parents.find(caller);
  if (p != graph.nav.parents.end() && kind_of(graph.nav, p->second) == nk::INTERFACE) return p->second;
  return std::nullopt;
}

}  // namespace

std::string_view declaration_keyword(std::string_view code) {
  static constexpr std::array<std::string_view, 6> kKeywords{"enum", "class", "actor", "struct", "protocol",
                                                             "extension"};
  bool in_string = false;
  int depth = 0;
  size_t word_start = std::string_view::npos;
  auto end_word = [&](size_t end) -> std::string_view {
    if (word_start == std::string_view::npos) return {};
    std::string_view w = code.substr(word_start, end - word_start);
    word_start = std::string_view::npos;
    for (auto k : kKeywords)
      if (w == k) return k;
    return {};
  };
  for (size_t i = 0; i < code.size();) {
    size_t len = 1;
    bool in_word = !in_string && depth == 0 && word_char(code, i, len);
    if (in_word) {
      if (word_start == std::string_view::npos) word_start = i;
      i += len;
      continue;
    }
    if (auto k = end_word(i); !k.empty()) return k;
    char c = code[i];
    if (c == '"') {
      in_string = !in_string;
    } else if (!in_string) {
      if (c == '(') ++depth;
      if (c == ')' && depth > 0) --depth;
      if (c == '{' && depth == 0) return {};
    }
    i += len;
  }
  return end_word(code.size());
}

SwiftModuleTypes SwiftModuleTypes::build(const RepoGraph& graph) {
  SwiftModuleTypes t;
  const auto& nav = graph.nav;
  absl::flat_hash_map<NodeId, bool> declaring;
  for (const auto& n : graph.nodes) {
    if (t.ids.contains(n.id)) continue;
    auto k = kind_of(nav, n.id);
    if (k != nk::CLASS && k != nk::INTERFACE && k != nk::STRUCT && k != nk::ENUM) continue;
    const auto q = nav.node_qnames.find_text(n.id);
    const auto name = nav.node_names.find_text(n.id);
    auto p = nav.parents.find(n.id);
    if (!q || !name || p == nav.parents.end() || kind_of(nav, p->second) != nk::MODULE) continue;
    const auto mq = nav.node_qnames.find_text(p->second);
    if (!mq) continue;
    std::string dir = dir_of(*mq);
    if (dir_of(*q) != dir) continue;
    declaring[n.id] = declares(graph, n);
    t.modules[dir][std::string(*name)].containers.push_back(n.id);
    t.ids.emplace(n.id, std::make_pair(std::move(dir), *name));
  }
  for (auto& [_, by_name] : t.modules)
    for (auto& [_, g] : by_name) {
      size_t count = 0;
      for (NodeId c : g.containers)
        if (declaring[c]) {
          ++count;
          g.decl = c;
        }
      if (count != 1) g.decl.reset();
    }
  return t;
}

const TypeGroup* SwiftModuleTypes::group(std::string_view dir, std::string_view name) const {
  auto m = modules.find(dir);
  if (m == modules.end()) return nullptr;
  auto g = m->second.find(name);
  return g == m->second.end() ? nullptr : &g->second;
}

bool SwiftModuleTypes::stands_for_declared(NodeId target) const {
  auto it = ids.find(target);
  if (it == ids.end()) return false;
  const TypeGroup* g = group(it->second.first, it->second.second);
  return g && g->decl && *g->decl != target;
}

std::optional<std::string> SwiftModuleTypes::caller_dir(const RepoGraph& graph, NodeId caller) {
  auto m = calls::enclosing_module(graph.nav, caller);
  if (!m) return std::nullopt;
  const auto q = graph.nav.node_qnames.find_text(*m);
  if (!q) return std::nullopt;
  return dir_of(*q);
}

std::optional<NodeId> SwiftModuleTypes::member(const RepoGraph& graph, const std::vector<NodeId>& containers,
                                               std::string_view name) {
  const auto& sym = graph.symbols;
  std::optional<NodeId> found;
  for (NodeId c : containers) {
    const types::NameMap* methods = nullptr;
    if (auto tm = sym.type_members.find(c); tm != sym.type_members.end()) {
      methods = &tm->second;
    } else if (auto im = sym.interface_members.find(c); im != sym.interface_members.end()) {
      methods = &im->second;
    }
    if (!methods) continue;
    auto m = methods->find(types::key(name));
    if (m == methods->end()) continue;
    if (found && *found != m->second) return std::nullopt;
    found = m->second;
  }
  return found;
}

std::optional<NodeId> SwiftModuleTypes::extension_member_of(const RepoGraph& graph, NodeId caller,
                                                            std::string_view name) const {
  auto e = enclosing_type(graph, caller);
  if (!e) return std::nullopt;
  auto it = ids.find(*e);
  if (it == ids.end()) return std::nullopt;
  const TypeGroup* g = group(it->second.first, it->second.second);
  if (!g) return std::nullopt;
  return member(graph, g->containers, name);
}

std::optional<std::pair<NodeId, Evidence>> SwiftModuleTypes::resolve(const RepoGraph& graph, const CallSite& site) {
  std::optional<NodeId> target;
  uint64_t* counter = nullptr;
  std::string_view rule;
  if (const auto* b = std::get_if<CallQualifier::Bare>(&site.qualifier.v)) {
    auto dir = caller_dir(graph, site.from);
    const TypeGroup* g = dir ? group(*dir, b->name) : nullptr;
    if (g) target = g->decl;
    counter = &same_module_type;
    rule = "same_module_type";
  } else if (const auto* s = std::get_if<CallQualifier::SelfMethod>(&site.qualifier.v)) {
    target = extension_member_of(graph, site.from, s->name);
    counter = &extension_member;
    rule = "extension_member";
  } else if (const auto* a = std::get_if<CallQualifier::Attribute>(&site.qualifier.v)) {
    auto dir = caller_dir(graph, site.from);
    const TypeGroup* g = dir ? group(*dir, a->base) : nullptr;
    if (g) target = member(graph, g->containers, a->name);
    counter = &same_module_static;
    rule = "same_module_static";
  }
  if (!target) return std::nullopt;
  ++*counter;
  return std::make_pair(*target, calls::graph_evidence(kEmitter, rule));
}

std::string SwiftModuleTypes::marker(uint64_t implicit_self) const {
  return fmt::format("[swift-scope] implicit_self={} same_module_static={} same_module_type={} extension_member={}",
                     implicit_self, same_module_static, same_module_type, extension_member);
}

uint64_t implicit_self(const RepoGraph& graph, const SwiftModuleTypes& types, std::vector<CallSite>& calls) {
  uint64_t n = 0;
  for (auto& site : calls) {
    const auto* b = std::get_if<CallQualifier::Bare>(&site.qualifier.v);
    if (!b) continue;
    auto e = enclosing_type(graph, site.from);
    if (!e) continue;
    bool member = false;
    if (auto tm = graph.symbols.type_members.find(*e); tm != graph.symbols.type_members.end())
      member = tm->second.contains(b->name);
    if (!member) member = types.extension_member_of(graph, site.from, b->name).has_value();
    if (!member) continue;
    site.qualifier.v = CallQualifier::SelfMethod{b->name};
    ++n;
  }
  return n;
}

}  // namespace tarv_graph::swift_scope
