#include "graph/src/refs.h"

#include <algorithm>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/binding_words.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "graph/src/nav.h"
#include "graph/src/position.h"
#include "graph/src/receiver.h"

namespace tarv_graph::calls {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::UnresolvedRef;

std::optional<std::pair<NodeId, tarv_core::NodeKindId>> attribute_base(const RepoGraph& graph,
                                                                       const types::NameMap* bindings,
                                                                       std::string_view base) {
  if (!bindings || bindings->empty()) return std::nullopt;
  auto it = bindings->find(types::key(base));
  if (it == bindings->end()) return std::nullopt;
  auto k = kind_of(graph.nav, it->second);
  if (!k) return std::nullopt;
  return std::make_pair(it->second, *k);
}

std::optional<NodeId> resolve_attribute_target(const RepoGraph& graph, const types::NameMap* bindings,
                                               std::string_view base, std::string_view name,
                                               const NearScope* near) {
  auto b = attribute_base(graph, bindings, base);
  if (!b) return std::nullopt;
  const auto& sym = graph.symbols;
  const absl::flat_hash_map<NodeId, types::NameMap>* table = nullptr;
  switch (b->second.value) {
    case nk::CLASS.value:
    case nk::STRUCT.value:
    case nk::ENUM.value: table = &sym.type_members; break;
    case nk::MODULE.value:
    case nk::PACKAGE.value: table = &sym.module_members; break;
    case nk::INTERFACE.value: table = &sym.interface_members; break;
    default: return std::nullopt;
  }
  auto members = table->find(b->first);
  if (members != table->end())
    if (auto m = members->second.find(types::key(name)); m != members->second.end()) return m->second;
  if (near && b->second == nk::MODULE && !near->handed_on.empty()) {
    if (auto h = near->handed_on.find(b->first); h != near->handed_on.end())
      if (auto m = h->second.find(types::key(name)); m != h->second.end()) return m->second;
  }
  if (near && near->imports_are_members && b->second == nk::MODULE) {
    auto imported = sym.import_bindings.find(b->first);
    if (imported != sym.import_bindings.end())
      if (auto m = imported->second.find(types::key(name)); m != imported->second.end()) return m->second;
  }
  return std::nullopt;
}

std::optional<NodeId> heritage_through_module(const RepoGraph& graph, NodeId target, std::string_view name) {
  if (kind_of(graph.nav, target) != nk::MODULE) return target;
  auto mm = graph.symbols.module_members.find(target);
  if (mm == graph.symbols.module_members.end()) return std::nullopt;
  auto m = mm->second.find(types::key(name));
  if (m == mm->second.end()) return std::nullopt;
  return m->second;
}

// The namespace a PHP file declares: the qname of its first PACKAGE (its
// `namespace` statement); empty for the global namespace.
std::string_view php_file_namespace(const RepoGraph& graph, NodeId module) {
  const auto& nav = graph.nav;
  if (auto kids = nav.children.find(module); kids != nav.children.end())
    for (NodeId kid : kids->second)
      if (kind_of(nav, kid) == nk::PACKAGE) {
        if (auto q = nav.node_qnames.find(kid); q != nav.node_qnames.end()) return q.text();
        break;
      }
  return {};
}

std::optional<NodeId> php_used_class(const RepoGraph& graph, const NearScope* near, NodeId home, NodeId bound) {
  if (!near || kind_of(graph.nav, bound) != nk::MODULE) return std::nullopt;
  auto paths = near->named_paths.find(home);
  auto q = graph.nav.node_qnames.find(bound);
  if (paths == near->named_paths.end() || q == graph.nav.node_qnames.end()) return std::nullopt;
  const std::string_view file = q.text();
  if (std::find(paths->second.begin(), paths->second.end(), file) == paths->second.end()) return std::nullopt;
  const size_t cut = file.rfind("::");
  // The file declares the namespace the path spells.
  if (!tarv_core::ascii::iequals(php_file_namespace(graph, bound),
                                 cut == std::string_view::npos ? std::string_view() : file.substr(0, cut)))
    return std::nullopt;
  const std::optional<NodeId> type =
      heritage_through_module(graph, bound, cut == std::string_view::npos ? file : file.substr(cut + 2));
  if (!type) return std::nullopt;
  if (auto k = kind_of(graph.nav, *type); !k || !is_type_like(*k)) return std::nullopt;
  return type;
}

namespace {

// `class Meta(AbstractUser.Meta)` or `Outer.Inner` as a base: the type that
// the class the base names, imported or the module's own, nests as `name`.
std::optional<NodeId> nested_base(const RepoGraph& graph,
                                  const std::optional<std::pair<NodeId, tarv_core::NodeKindId>>& base,
                                  const types::NameMap* own, std::string_view outer, std::string_view name) {
  std::optional<std::pair<NodeId, tarv_core::NodeKindId>> enclosing = base;
  if (!enclosing && own)
    if (auto t = own->find(types::key(outer)); t != own->end())
      if (auto k = kind_of(graph.nav, t->second)) enclosing = std::make_pair(t->second, *k);
  if (!enclosing || (enclosing->second != nk::CLASS && enclosing->second != nk::STRUCT)) return std::nullopt;
  return nested_child(graph, enclosing->first, name);
}

// The single ATTRIBUTE child of an enum named `name`.
std::optional<NodeId> enum_member(const RepoGraph& graph, NodeId enum_id, std::string_view name) {
  const auto& nav = graph.nav;
  if (nav.node_kinds.empty() || nav.node_names.empty()) return std::nullopt;
  auto kids = nav.children.find(enum_id);
  if (kids == nav.children.end()) return std::nullopt;
  std::optional<NodeId> found;
  for (NodeId kid : kids->second) {
    if (kind_of(nav, kid) != nk::ATTRIBUTE) continue;
    auto n = nav.node_names.find(kid);
    if (n == nav.node_names.end() || n.text() != name) continue;
    if (found && *found != kid) return std::nullopt;
    found = kid;
  }
  return found;
}

// A heritage clause names a type: where the declaration a name reached is a
// value (generated code declares `interface Cart` beside `const Cart`), its
// type-like namesake in the same scope, when there is one.
NodeId type_namesake(const RepoGraph& graph, NodeId target) {
  const auto& nav = graph.nav;
  auto k = kind_of(nav, target);
  if (!k || is_type_like(*k)) return target;
  auto parent = nav.parents.find(target);
  auto name = nav.node_names.find(target);
  if (parent == nav.parents.end() || name == nav.node_names.end()) return target;
  auto kids = nav.children.find(parent->second);
  if (kids == nav.children.end()) return target;
  for (NodeId kid : kids->second) {
    if (kid == target) continue;
    auto kk = kind_of(nav, kid);
    if (!kk || !is_type_like(*kk)) continue;
    auto n = nav.node_names.find(kid);
    if (n != nav.node_names.end() && n.text() == name.text()) return kid;
  }
  return target;
}

// The one method `name` that the types in `owners` declare; none when none
// or several do.
std::optional<NodeId> method_of(const RepoGraph& graph, const std::vector<NodeId>& owners, std::string_view name) {
  std::optional<NodeId> found;
  for (NodeId t : owners) {
    auto tm = graph.symbols.type_members.find(t);
    if (tm == graph.symbols.type_members.end()) continue;
    auto m = tm->second.find(types::key(name));
    if (m == tm->second.end()) continue;
    if (found && *found != m->second) return std::nullopt;
    found = m->second;
  }
  return found;
}

// The declarations a handler's qualifier may name, made in one pass on the
// first handler that asks: the classes by the last segment of their qname (a
// Rails or Laravel controller as a route names it), the classes and structs
// by their name (whose methods a handler written `Type.method` is), and the
// names of packages (whose functions a handler written `pkg.func` is). A
// module's name is its file's stem, which a variable may share, so it is
// none of them.
class HandlerOwners {
 public:
  explicit HandlerOwners(const RepoGraph& graph) : graph_(graph) {}

  // The one method `name` of the classes whose qname ends with the segments
  // of `base` (a leading `::` dropped); none when no such class declares it
  // or several do.
  std::optional<NodeId> controller_method(std::string_view base, std::string_view name) {
    while (base.starts_with("::")) base.remove_prefix(2);
    if (base.empty() || name.empty()) return std::nullopt;
    if (!built_) build();
    const size_t cut = base.rfind("::");
    const std::string_view last = cut == std::string_view::npos ? base : base.substr(cut + 2);
    auto it = classes_.find(types::key(last));
    if (it == classes_.end()) return std::nullopt;
    std::vector<NodeId> named;
    for (NodeId cls : it->second) {
      std::string_view qname = graph_.nav.node_qnames.find(cls).text();
      if (qname == base || (qname.ends_with(base) && qname.substr(0, qname.size() - base.size()).ends_with("::")))
        named.push_back(cls);
    }
    return method_of(graph_, named, name);
  }

  // The types named `name`, ascending by id.
  const std::vector<NodeId>& types(std::string_view name) {
    if (!built_) build();
    static const std::vector<NodeId> none;
    auto it = types_.find(types::key(name));
    return it == types_.end() ? none : it->second;
  }
  bool names_package(std::string_view name) {
    if (!built_) build();
    return packages_.contains(types::key(name));
  }
  // Whether some type declares a field `name` or some scope a variable
  // `name` (a property or local holding the instance whose method it is).
  bool names_value(std::string_view name) {
    if (!values_built_) {
      values_built_ = true;
      for (const auto* table : {&graph_.nav.field_types, &graph_.nav.local_types})
        for (const auto& [owner, names] : *table)
          for (const auto [n, type] : names) values_.insert(std::string(n));
    }
    return values_.contains(types::key(name));
  }

 private:
  void build() {
    built_ = true;
    const auto& nav = graph_.nav;
    for (const auto& [id, kind] : nav.node_kinds) {
      const bool type = kind == nk::CLASS || kind == nk::STRUCT;
      if (!type && kind != nk::PACKAGE) continue;
      if (kind == nk::CLASS) {
        if (auto q = nav.node_qnames.find(id); q != nav.node_qnames.end()) {
          std::string_view qname = q.text();
          const size_t cut = qname.rfind("::");
          classes_[std::string(cut == std::string_view::npos ? qname : qname.substr(cut + 2))].push_back(id);
        }
      }
      auto n = nav.node_names.find(id);
      if (n == nav.node_names.end() || n.text().empty()) continue;
      if (type) types_[std::string(n.text())].push_back(id);
      else packages_.insert(std::string(n.text()));
    }
    for (auto& [name, ids] : types_) std::sort(ids.begin(), ids.end());
  }

  const RepoGraph& graph_;
  bool built_ = false, values_built_ = false;
  absl::flat_hash_map<std::string, std::vector<NodeId>> classes_, types_;
  absl::flat_hash_set<std::string> packages_, values_;
};

// Whether any of `owners` declares a method `name`.
bool declares(const RepoGraph& graph, const std::vector<NodeId>& owners, std::string_view name) {
  for (NodeId t : owners)
    if (auto tm = graph.symbols.type_members.find(t); tm != graph.symbols.type_members.end())
      if (tm->second.contains(types::key(name))) return true;
  return false;
}

// Whether a handler's qualifier is a module or package the file imports, in
// a language where such a name is that module (Python's `views.index`, Go's
// `handlers.List`), so that its function, which the module lacks, is no
// method of a type elsewhere. A TypeScript default import is the value the
// module exports, whose methods are a type's.
bool imports_module(const SiteFiles& sites, const UnresolvedRef& r,
                    const std::optional<std::pair<NodeId, tarv_core::NodeKindId>>& base) {
  if (!base || (base->second != nk::MODULE && base->second != nk::PACKAGE)) return false;
  const std::string* file = sites.file(r.from_module);
  if (!file) return false;
  auto ext = file_ext(*file);
  return ext && (*ext == "py" || *ext == "pyi" || *ext == "go");
}

// Whether a handler's qualifier written with a capital is a type's name by
// the language's convention (a C# static class, a Java or Kotlin method
// reference) rather than a property or variable holding an instance: no
// field or local of the repository bears it.
bool capital_names_type(const SiteFiles& sites, HandlerOwners& owners, const UnresolvedRef& r,
                        std::string_view base) {
  if (base.empty() || !tarv_core::ascii::is_upper(base.front())) return false;
  const std::string* file = sites.file(r.from_module);
  if (!file) return false;
  auto ext = file_ext(*file);
  return ext && (*ext == "cs" || *ext == "java" || *ext == "kt" || *ext == "kts") && !owners.names_value(base);
}

// Whether a reference comes from a Ruby or PHP file, whose routes name their
// controllers by class.
bool from_php(const SiteFiles& sites, const UnresolvedRef& r) {
  const std::string* file = sites.file(r.from_module);
  if (!file) return false;
  auto ext = file_ext(*file);
  return ext && *ext == "php";
}

bool from_ruby_or_php(const SiteFiles& sites, const UnresolvedRef& r) {
  const std::string* file = sites.file(r.from_module);
  if (!file) return false;
  auto ext = file_ext(*file);
  return ext && (*ext == "rb" || *ext == "php");
}

}  // namespace

void resolve_refs(RepoGraph& graph, const std::vector<UnresolvedRef>& refs, EvidenceTally& tally,
                  const NearScope* near) {
  GlobalNames names(graph, near);
  resolve_refs_with(graph, refs, tally, names);
}

void resolve_refs_with(RepoGraph& graph, const std::vector<UnresolvedRef>& refs, EvidenceTally& tally,
                       GlobalNames& names) {
  std::vector<const UnresolvedRef*> nav_links;
  std::vector<const UnresolvedRef*> others;
  for (const auto& r : refs) (r.category == ec::NAVIGATES_TO ? nav_links : others).push_back(&r);
  SiteFiles sites = SiteFiles::of(graph, refs);

  uint64_t package_base = 0;
  uint64_t enum_uses = 0;
  std::vector<NodeId> enum_ids;
  uint64_t iface_bound = 0, iface_unresolved = 0;
  std::vector<NodeId> iface_ids;
  const auto& sym = graph.symbols;
  HandlerOwners owners(graph);

  for (const UnresolvedRef* rp : others) {
    const UnresolvedRef& r = *rp;
    const bool iface_extends = r.category == ec::INHERITS_FROM && kind_of(graph.nav, r.from) == nk::INTERFACE;
    const types::NameMap* bindings = nullptr;
    if (auto it = sym.import_bindings.find(r.from_module); it != sym.import_bindings.end()) bindings = &it->second;
    const types::NameMap* own = nullptr;
    if (auto it = sym.module_members.find(r.from_module); it != sym.module_members.end()) own = &it->second;
    const bool heritage = r.category == ec::INHERITS_FROM || r.category == ec::IMPLEMENTS;
    // Where types nest, a supertype's simple name is first one an enclosing
    // type declares. A Python class body is a scope of its own: a base named
    // in it is first a class that body declares, and no body further out is
    // seen.
    bool nests = false, class_body = false;
    if (heritage) {
      const std::string* file = sites.file(r.from_module);
      const auto ext = file ? file_ext(*file) : std::nullopt;
      nests = ext && nests_types(*ext);
      class_body = ext && (*ext == "py" || *ext == "pyi");
    }

    // A name by itself: imported, declared in the module, else the one
    // declaration bearing it, unless the module imports it from outside
    // the repository.
    auto by_name = [&](const std::string& name) -> std::optional<std::pair<NodeId, BindRule>> {
      if (bindings && bindings->contains(name)) {
        NodeId t = bindings->find(name)->second;
        std::optional<NodeId> target = heritage ? heritage_through_module(graph, t, name) : std::optional(t);
        if (target) return std::make_pair(*target, BindRule::import_binding);
      } else if (own && own->contains(name)) {
        return std::make_pair(own->find(name)->second, BindRule::module_symbol);
      } else if ((r.category == ec::INJECTS || r.category == ec::HANDLED_BY || heritage) &&
                 !names.imported_from_outside(r.from_module, name)) {
        if (auto u = names.function_near(name, r.from_module)) return std::make_pair(*u, BindRule::global_unique);
      }
      return std::nullopt;
    };

    std::optional<std::pair<NodeId, BindRule>> bound;
    if (const auto* b = std::get_if<CallQualifier::Bare>(&r.qualifier.v)) {
      std::optional<NodeId> t;
      if (nests) {
        t = nested_type(graph, r.from, b->name);
      } else if (class_body) {
        auto p = graph.nav.parents.find(r.from);
        if (p != graph.nav.parents.end() && kind_of(graph.nav, p->second) == nk::CLASS)
          t = nested_child(graph, p->second, b->name);
      }
      if (t && *t != r.from)
        bound = {*t, BindRule::module_symbol};
      else
        bound = by_name(b->name);
    } else if (const auto* a = std::get_if<CallQualifier::Attribute>(&r.qualifier.v)) {
      auto base = attribute_base(graph, bindings, a->base);
      if (auto t = resolve_attribute_target(graph, bindings, a->base, a->name, names.near())) {
        bound = {*t, BindRule::attribute};
        if (base && base->second == nk::PACKAGE) ++package_base;
      } else if (auto inner = heritage ? nested_base(graph, base, own, a->base, a->name) : std::nullopt) {
        bound = {*inner, BindRule::attribute};
      } else if (heritage && names.qualified_bases_by_name()) {
        // `extends React.Component`: a base from a namespace imported from
        // outside the repository is none of its types.
        if (!names.imported_from_outside(r.from_module, a->base)) bound = by_name(a->name);
      } else if (r.category == ec::USES && base && base->second == nk::ENUM) {
        if (auto m = enum_member(graph, base->first, a->name)) {
          bound = {*m, BindRule::enum_member};
          ++enum_uses;
          enum_ids.push_back(base->first);
        }
      } else if (r.category == ec::HANDLED_BY) {
        std::optional<NodeId> method;
        if (own) {
          if (auto t = own->find(a->base); t != own->end()) {
            auto k = kind_of(graph.nav, t->second);
            if (k == nk::CLASS || k == nk::STRUCT) {
              auto tm = sym.type_members.find(t->second);
              if (tm != sym.type_members.end()) {
                if (auto m = tm->second.find(a->name); m != tm->second.end()) method = m->second;
              }
            }
          }
        }
        // A controller a PHP `use` names through its file is that file's.
        if (!method && bindings && from_php(sites, r))
          if (auto t = bindings->find(a->base); t != bindings->end())
            if (auto cls = php_used_class(graph, names.near(), r.from_module, t->second))
              if (auto tm = sym.type_members.find(*cls); tm != sym.type_members.end())
                if (auto m = tm->second.find(a->name); m != tm->second.end()) method = m->second;
        // A controller the route names is the class that name ends.
        if (!method && from_ruby_or_php(sites, r)) method = owners.controller_method(a->base, a->name);
        if (method) {
          bound = {*method, BindRule::type_method};
        } else {
          // The one type declaring the method is the handler only where the
          // qualifier may be that type: a type of that name declaring it is
          // the handler; one that declares none may inherit it. A qualifier
          // naming no such type but a package, a module its file imports, a
          // name imported from outside the repository or, by convention, a
          // type the repository lacks is none of the repository's methods.
          std::optional<NodeId> scan = names.type_method(a->name);
          const std::vector<NodeId>& named = owners.types(a->base);
          if (!named.empty()) {
            if (auto m = method_of(graph, named, a->name))
              bound = {*m, m == scan ? BindRule::global_unique_method : BindRule::type_method};
            else if (scan && !declares(graph, named, a->name))
              bound = {*scan, BindRule::global_unique_method};
          } else if (scan && !owners.names_package(a->base) && !names.imported_from_outside(r.from_module, a->base) &&
                     !imports_module(sites, r, base) && !capital_names_type(sites, owners, r, a->base)) {
            bound = {*scan, BindRule::global_unique_method};
          }
        }
      }
    }

    // What a constructor takes is a type: a namespace of that last name
    // (`Closure $callback` and the namespace Opis\Closure) is not it.
    if (bound && r.category == ec::INJECTS && kind_of(graph.nav, bound->first) == nk::PACKAGE) bound.reset();
    if (bound && heritage) {
      bound->first = type_namesake(graph, bound->first);
      // A type never extends itself: a name that came back to the declaring
      // type (an aliased base bound to its namesake subclass) is not its base.
      if (bound->first == r.from) bound.reset();
    }
    if (iface_extends) {
      ++(bound ? iface_bound : iface_unresolved);
      iface_ids.push_back(r.from);
    }
    if (!bound) {
      graph.unresolved_refs.push_back(r);
      continue;
    }
    ++tally.refs[static_cast<size_t>(bound->second)];
    auto ev = sites.place(graph_evidence(tarv_code_domain::binding_words::kRefsEmitter, word(bound->second)), r);
    push_edge(graph, r.from, bound->first, r.category, ev);
  }

  if (package_base > 0) tarv_core::diag::linef("[resolve] package-base attribute calls bound: {}", package_base);
  if (enum_uses > 0) {
    tarv_core::diag::linef("[resolve] enum member uses bound: {} ext={}", enum_uses, lowest_qname_ext(graph, enum_ids));
  }
  if (iface_bound + iface_unresolved > 0) {
    tarv_core::diag::linef("[heritage] interface-extends bound={} unresolved={} ext={}", iface_bound,
                           iface_unresolved, lowest_qname_ext(graph, iface_ids));
  }

  nav::NavStats stats = nav::resolve_nav_links(graph, nav_links, sites);
  stats.lifted = nav::lift_nav_endpoints(graph);
  if (stats.links != 0 || stats.lifted != 0) tarv_core::diag::line(stats.marker());
}

}  // namespace tarv_graph::calls
