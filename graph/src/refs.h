#pragma once
// Reference binding: heritage clauses, injected types, route handlers, enum
// constant uses and navigation links that name a declaration without calling
// it. Bound references become edges of the category they ask for; the rest
// stay in the graph's unresolved references for later passes.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "graph/src/lookups.h"
#include "graph/src/types.h"

namespace tarv_graph::calls {

// The node an import binding gives `base`, with its kind; none when unbound
// or without a kind.
std::optional<std::pair<NodeId, tarv_core::NodeKindId>> attribute_base(const RepoGraph& graph,
                                                                       const types::NameMap* bindings,
                                                                       std::string_view base);
// The member `name` of the declaration `base` is bound to (methods of types
// and interfaces, any member of modules and packages; with `near` asking for
// it, a name a module imports as well).
std::optional<NodeId> resolve_attribute_target(const RepoGraph& graph, const types::NameMap* bindings,
                                               std::string_view base, std::string_view name,
                                               const NearScope* near = nullptr);
// `target` itself unless it is a MODULE; for a MODULE, its member `name`
// (an import of Base's file standing for the class Base).
std::optional<NodeId> heritage_through_module(const RepoGraph& graph, NodeId target, std::string_view name);
// The namespace a PHP file declares: the qname of the first PACKAGE of the
// MODULE `module` (its `namespace` statement); empty for the global one.
std::string_view php_file_namespace(const RepoGraph& graph, NodeId module);
// The class a PHP `use` of `home` names when it bound the class's file:
// `bound` is a MODULE whose qname is a whole path `home`'s imports name
// (`use Illuminate\Support\Str;` for Illuminate/Support/Str.php), and the
// class is the type the module declares under that path's last segment, the
// file declaring the namespace the rest spells. None for a file bound any
// other way (only by its last name).
std::optional<NodeId> php_used_class(const RepoGraph& graph, const NearScope* near, NodeId home, NodeId bound);

// Binds `refs`, appends the unbound ones to `graph.unresolved_refs`, then
// binds navigation links and lifts navigation endpoints. Prints the
// "[resolve]", "[heritage]" and "[nav]" lines under their conditions.
void resolve_refs(RepoGraph& graph, const std::vector<tarv_code_domain::UnresolvedRef>& refs, EvidenceTally& tally,
                  const NearScope* near = nullptr);
// The same with the caller's unique-name index, which must be of `graph` as
// it stands (see `GlobalNames::relocate`).
void resolve_refs_with(RepoGraph& graph, const std::vector<tarv_code_domain::UnresolvedRef>& refs,
                       EvidenceTally& tally, GlobalNames& names);

}  // namespace tarv_graph::calls
