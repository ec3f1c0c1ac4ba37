// Embedded types: a struct or interface naming another type without a field
// name. The parser records each as an INHERITS_FROM reference by the name as
// written; here the name is looked up in the embedding file's package, or in
// the package its import alias names.
#include "code-domain/src/node_kind.h"
#include "graph/src/bind/go_packages.h"
#include "graph/src/bind/go_scan.h"
#include "graph/src/build_tasks.h"
#include "graph/src/lookups.h"

namespace tarv_graph::build {

namespace nk = tarv_code_domain::node_kind;
using calls::kind_of;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::ImportTarget;
using tarv_core::NodeKindId;

namespace {

std::string_view embed_dir(std::string_view qname) {
  size_t at = qname.rfind("::");
  return at == std::string_view::npos ? std::string_view() : qname.substr(0, at);
}

// Views into the graph's name tables and the import statements, which stay
// as they are while the embeds are bound.
struct TypeEntry {
  std::string_view dir;
  NodeId id;
  NodeKindId kind;
};

// The one candidate of an acceptable kind declared in `file`; none when
// the file declares none or several.
template <typename Acceptable>
std::optional<NodeId> declared_in_file(const tarv_code_domain::CodeNav& nav,
                                       const std::vector<const TypeEntry*>& candidates, NodeId file,
                                       const Acceptable& acceptable) {
  std::optional<NodeId> found;
  for (const auto* c : candidates) {
    if (!acceptable(c->kind)) continue;
    auto parent = nav.parents.find(c->id);
    if (parent == nav.parents.end() || parent->second != file) continue;
    if (found) return std::nullopt;
    found = c->id;
  }
  return found;
}

}  // namespace

GoEmbedBinds bind_go_embeds(const RepoGraph& graph, const std::vector<UnresolvedRef>& refs,
                            const std::vector<ImportStmt>& imports) {
  GoEmbedBinds out;
  if (refs.empty()) return out;
  const auto& nav = graph.nav;

  using Key = std::pair<std::string_view, std::string_view>;
  struct Named {
    std::string_view name;
    TypeEntry entry;
  };
  // The type tables and the import table read the graph and the statements
  // alone, each filled in the order one thread would fill it: they are made
  // side by side.
  absl::flat_hash_map<Key, std::vector<TypeEntry>> by_dir;
  absl::flat_hash_map<std::string_view, std::vector<TypeEntry>> by_name;
  auto type_tables = [&] {
    const auto types = scan_in_order<Named>(graph.nodes.size(), [&](size_t i, std::vector<Named>& out) {
      prefetch_ahead(graph.nodes, i, nav.node_kinds);
      NodeId id = graph.nodes[i].id;
      auto k = kind_of(nav, id);
      if (k != nk::INTERFACE && k != nk::STRUCT) return;
      auto name = nav.node_names.find(id);
      auto parent = nav.parents.find(id);
      if (name == nav.node_names.end() || parent == nav.parents.end()) return;
      auto pq = nav.node_qnames.find(parent->second);
      if (pq == nav.node_qnames.end()) return;
      out.push_back({name.text(), TypeEntry{embed_dir(pq.text()), id, *k}});
    });
    tasks::run_all(
        [&] {
          by_dir.reserve(types.size());
          for (const auto& t : types) by_dir[Key{t.entry.dir, t.name}].push_back(t.entry);
        },
        [&] {
          by_name.reserve(types.size());
          for (const auto& t : types) by_name[t.name].push_back(t.entry);
        });
  };

  absl::flat_hash_map<Key, std::string_view> import_table;
  auto import_aliases = [&] {
    import_table.reserve(imports.size());
    for (const auto& st : imports) {
      const auto* m = std::get_if<ImportTarget::Module>(&st.target.v);
      if (!m) continue;
      if (const std::optional<std::string_view> alias = go_import_alias(*m))
        import_table.insert_or_assign(Key{st.from_module, *alias}, std::string_view(m->path));
    }
  };
  tasks::run_all(type_tables, import_aliases);

  // The references of one file come one after another: its qname is looked
  // up once for them.
  std::optional<NodeId> last_module;
  std::string_view file_qname;
  std::vector<const TypeEntry*> candidates;
  for (const auto& ref : refs) {
    auto ke = kind_of(nav, ref.from);
    if (!ke) {
      out.unbound.push_back(ref);
      continue;
    }
    if (last_module != ref.from_module) {
      last_module = ref.from_module;
      file_qname = {};
      if (auto q = nav.node_qnames.find(ref.from_module); q != nav.node_qnames.end()) file_qname = q.text();
    }
    const std::string_view dir = embed_dir(file_qname);

    candidates.clear();
    std::string_view rule;
    bool qualifies = false;
    if (const auto* b = std::get_if<CallQualifier::Bare>(&ref.qualifier.v)) {
      qualifies = true;
      rule = "embed_package";
      if (auto it = by_dir.find(Key{dir, b->name}); it != by_dir.end())
        for (const auto& e : it->second) candidates.push_back(&e);
    } else if (const auto* a = std::get_if<CallQualifier::Attribute>(&ref.qualifier.v)) {
      qualifies = true;
      rule = "embed_import";
      auto path = import_table.find(Key{file_qname, a->base});
      if (path != import_table.end()) {
        const std::string_view p = path->second;
        bool nested = p.find("::") != std::string_view::npos;
        // The directory is the path, or ends with "::" and the path.
        auto names_path = [&](std::string_view d) {
          if (d == p) return true;
          return nested && d.size() >= p.size() + 2 && d.ends_with(p) &&
                 d.substr(d.size() - p.size() - 2, 2) == "::";
        };
        if (auto it = by_name.find(a->name); it != by_name.end()) {
          for (const auto& e : it->second)
            if (names_path(e.dir)) candidates.push_back(&e);
        }
      }
    }

    std::optional<NodeId> chosen;
    if (qualifies) {
      auto acceptable = [&](NodeKindId kind) {
        return *ke == nk::STRUCT ? (kind == nk::INTERFACE || kind == nk::STRUCT)
                                 : (*ke == nk::INTERFACE && kind == nk::INTERFACE);
      };
      bool ambiguous = false;
      for (const auto* c : candidates) {
        if (!acceptable(c->kind)) continue;
        if (chosen) ambiguous = true;
        chosen = c->id;
      }
      // Declarations of one name that build tags keep apart are all in
      // the package; the one the embedding file declares itself is always
      // built with it.
      if (ambiguous) chosen = declared_in_file(nav, candidates, ref.from_module, acceptable);
      if (chosen && *chosen == ref.from) chosen.reset();
    }
    if (*ke == nk::STRUCT) ++out.struct_embeds;
    if (!chosen) {
      out.unbound.push_back(ref);
      continue;
    }
    out.bound.push_back({std::string(rule), ref.from, *chosen, ref.line});
    if (*ke == nk::STRUCT) {
      if (kind_of(nav, *chosen) == nk::STRUCT) {
        ++out.structs;
      } else {
        ++out.interfaces;
      }
    }
  }
  return out;
}

}  // namespace tarv_graph::build
