#pragma once
// Rust crates and modules as path and use resolution sees them.
//
// Rust names reach across files through the module tree, not through file
// paths: `crate::net::Client`, `super::parse`, a `pub use` re-export, a glob
// import. `RustIndex` is the per-repository model of that tree in qname space
// (which module is a crate root, where a module's children live, which items
// a crate declares), built once per Rust build from the merged graph and the
// crates the engine found. It owns copies of everything it needs and holds no
// reference into the graph, so binders may add edges while consulting it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/evidence.h"
#include "code-domain/src/file_parse.h"
#include "code-domain/src/naming/binding_words.h"
#include "core/src/ids.h"
#include "core/src/node_id.h"
#include "graph/src/types.h"

namespace tarv_graph::rust_paths {

using tarv_code_domain::CallSite;
using tarv_code_domain::ImportStmt;
using tarv_code_domain::evidence::Evidence;
using tarv_core::NodeId;
using tarv_core::NodeKindId;
using types::RepoGraph;

inline constexpr std::string_view kEmitter = tarv_code_domain::binding_words::kRustPathsEmitter;

// One crate: the name code refers to it by ("my_tool" for the package
// "my-tool"), the qname of its root directory ("" for the repository root),
// the module of its library root, and the modules of its binary-like roots
// (binaries, tests, benches, examples) in ascending order.
struct RustCrate {
  std::string name;
  std::string root_qname;
  std::optional<std::string> lib;
  std::vector<std::string> bins;

  friend bool operator==(const RustCrate&, const RustCrate&) = default;
};

// A crate as the index keeps it. `root_dirs` maps the children prefix of each
// root to the crate's roots with that prefix (sorted, no repeats): the
// directory a module climbs to when it looks for its crate root.
struct Package {
  std::string name;
  std::string dir;
  std::optional<std::string> lib;
  absl::flat_hash_map<std::string, std::vector<std::string>> root_dirs;
};

// A place in the module tree reached while resolving a path.
struct Pos {
  struct Module {  // a file module (MODULE) or an inline module (PACKAGE)
    NodeId id;
    friend bool operator==(const Module&, const Module&) = default;
  };
  struct TopLevel {  // the top of qname space when a crate has no root file
    friend bool operator==(const TopLevel&, const TopLevel&) = default;
  };
  struct Item {  // a type (or a unique crate item); nothing below it
    NodeId id;
    friend bool operator==(const Item&, const Item&) = default;
  };
  struct TypeName {  // a type known only by its short name
    std::string name;
    friend bool operator==(const TypeName&, const TypeName&) = default;
  };
  std::variant<Module, TopLevel, Item, TypeName> v;

  static Pos module(NodeId id) { return Pos{Module{id}}; }
  static Pos item(NodeId id) { return Pos{Item{id}}; }
  static Pos top() { return Pos{TopLevel{}}; }
  static Pos type_name(std::string s) { return Pos{TypeName{std::move(s)}}; }
  const NodeId* module_id() const {
    auto* m = std::get_if<Module>(&v);
    return m ? &m->id : nullptr;
  }
  const NodeId* item_id() const {
    auto* m = std::get_if<Item>(&v);
    return m ? &m->id : nullptr;
  }
  friend bool operator==(const Pos&, const Pos&) = default;
};

struct CrateRoot {
  enum class Kind { Root, NoRootFile, Undetermined };
  Kind kind = Kind::Undetermined;
  std::string root;  // for Root
};

// What placed the first segment of a path; indexes the head counters.
enum class PathHead : uint8_t { Crate, SelfPath, Super, SelfType, Import, Child, Type, CrateName };
inline constexpr size_t kPathHeads = 8;
// The evidence rule of an edge found from this head.
std::string_view rule_word(PathHead h);

// How names brought in by `use` declarations are looked up: the final
// bindings, or one round's tables while the uses themselves are resolved.
// What glob searches under one fixed set of use tables remember. A search
// may visit hundreds of modules (glob re-exports of glob re-exports), and
// the same failing name (`std`, `Vec`) is searched for over and over:
// answers by (scope, name, kind test); per scope, every module its globs
// reach within the level bound; per name, the scopes whose `use` binds it.
struct GlobCache {
  absl::flat_hash_map<std::tuple<NodeId, std::string, uintptr_t>, std::optional<NodeId>> answers;
  absl::flat_hash_map<NodeId, absl::flat_hash_set<NodeId>> reach;
  std::optional<absl::flat_hash_map<std::string, std::vector<NodeId>>> binders;
};

class UseScopes {
 public:
  virtual ~UseScopes() = default;
  virtual std::optional<NodeId> bound(const RepoGraph& graph, NodeId scope, std::string_view name) const = 0;
  virtual const std::vector<NodeId>& globs(NodeId scope) const = 0;
  virtual void note_hop() const = 0;
  // Where glob searches for `name` may be remembered; none when an answer
  // for that name could differ from another lookup's under the same tables.
  virtual GlobCache* glob_cache(std::string_view) const { return nullptr; }
  // Name -> the scopes that bind it, over every table these scopes answer from.
  virtual absl::flat_hash_map<std::string, std::vector<NodeId>> binders(const RepoGraph& graph) const = 0;
};

using BindingTable = absl::flat_hash_map<NodeId, absl::flat_hash_map<std::string, NodeId>>;
using GlobTable = absl::flat_hash_map<NodeId, std::vector<NodeId>>;

// One round's result: per scope, local names and glob sources.
struct UseTables {
  BindingTable bindings;
  GlobTable globs;
  friend bool operator==(const UseTables&, const UseTables&) = default;
};

// The use binder's result for the later binders: the bindings of function
// and method bodies (module scopes go to the graph's import bindings) and
// the glob imports of every scope.
class RustBindings final : public UseScopes {
 public:
  BindingTable bindings;
  GlobTable glob_imports;

  std::optional<NodeId> bound(const RepoGraph& graph, NodeId scope, std::string_view name) const override;
  const std::vector<NodeId>& globs(NodeId scope) const override;
  void note_hop() const override {}
  GlobCache* glob_cache(std::string_view) const override { return &cache_; }
  absl::flat_hash_map<std::string, std::vector<NodeId>> binders(const RepoGraph& graph) const override;

 private:
  mutable GlobCache cache_;
};

// The use scopes seen while one use is resolved in one round: the previous
// round's tables, minus the use's own binding.
class Round final : public UseScopes {
 public:
  // `cache` is shared by every leaf of the round: the tables are the same,
  // and only lookups of the leaf's own name see its binding hidden.
  Round(const UseTables& tables, NodeId scope, const std::optional<std::string>& name, GlobCache* cache = nullptr)
      : tables_(tables), scope_(scope), name_(name), cache_(cache) {}
  std::optional<NodeId> bound(const RepoGraph& graph, NodeId scope, std::string_view name) const override;
  const std::vector<NodeId>& globs(NodeId scope) const override;
  void note_hop() const override { ++hops_; }
  GlobCache* glob_cache(std::string_view name) const override {
    return name_ && name == *name_ ? nullptr : cache_;
  }
  absl::flat_hash_map<std::string, std::vector<NodeId>> binders(const RepoGraph& graph) const override;
  uint64_t hops() const { return hops_; }

 private:
  const UseTables& tables_;
  NodeId scope_;
  const std::optional<std::string>& name_;
  GlobCache* cache_;
  mutable uint64_t hops_ = 0;
};

// One `use` leaf, from one import record.
struct UseLeaf {
  std::optional<std::vector<std::string>> segments;
  NodeId scope;
  std::optional<std::string> name;
  std::optional<std::string> bind_as;
  uint32_t line = 0;
  bool glob = false;
  bool aliased = false;
  bool rooted = false;
};

// What one leaf reached in one round.
struct UseHit {
  bool found = false;
  NodeId target;
  bool links_module = false;
  NodeId module;
  std::string rule;
};

// A method declared in an `impl` block away from its type.
struct ElsewhereMethod {
  std::string qname;
  NodeId id;
  std::optional<size_t> crate;
};

// Kinds a `use` may bind a name to / a call may be bound to by name.
bool is_bindable(std::optional<NodeKindId> kind);
bool is_callable(std::optional<NodeKindId> kind);
using KindTest = bool (*)(std::optional<NodeKindId>);

class RustIndex {
 public:
  std::vector<Package> packages;
  absl::flat_hash_map<std::string, size_t> roots;
  absl::flat_hash_map<std::string, absl::flat_hash_map<std::string, std::vector<NodeId>>> crate_items;
  absl::flat_hash_map<std::pair<std::string, std::string>, std::vector<ElsewhereMethod>> elsewhere_methods;
  absl::flat_hash_map<NodeId, size_t> node_index;
  size_t crate_count = 0;

  std::array<uint64_t, kPathHeads> head_counts{};
  uint64_t cross_file_self_field_count = 0;
  uint64_t enum_member_count = 0;
  uint64_t impl_elsewhere_count = 0;
  uint64_t scoped_type_count = 0;
  uint64_t resolved_count = 0;
  uint64_t unique_in_crate_count = 0;
  uint64_t receiver_skipped_count = 0;

  static RustIndex build(const RepoGraph& graph, std::span<const RustCrate> crates);

  // Crate and item lookups.
  std::vector<NodeId> crate_types(const RepoGraph& graph, NodeId module, std::string_view name) const;
  std::optional<NodeId> elsewhere(std::string_view type, std::string_view method, std::optional<size_t> crate) const;

  // The module tree.
  bool is_root(std::string_view q) const;
  std::string children_prefix(std::string_view q) const;
  // The package covering q with the longest directory (the earliest on a tie).
  std::optional<size_t> covering(std::string_view q) const;
  CrateRoot crate_root(const RepoGraph& graph, std::string_view q) const;
  std::optional<Pos> parent_pos(const RepoGraph& graph, NodeId m) const;
  std::optional<Pos> child_pos(const RepoGraph& graph, const Pos& pos, std::string_view name) const;

  // Path positions and the walk.
  std::optional<std::pair<Pos, PathHead>> start(const RepoGraph& graph, const UseScopes& scopes, NodeId owner,
                                                NodeId scope, NodeId file, std::string_view head) const;
  std::optional<Pos> walk(const RepoGraph& graph, const UseScopes& scopes, Pos pos,
                          const std::vector<std::string>& segments, size_t from, bool& flag) const;
  std::optional<Pos> binding_pos(const RepoGraph& graph, const UseScopes& scopes, NodeId scope,
                                 std::string_view name) const;
  // The `Self` of a function or method; of an impl block lying away from its
  // type, the type the block's scope names so, else the name alone.
  std::optional<Pos> self_pos(const RepoGraph& graph, const UseScopes& scopes, NodeId n) const;
  std::optional<NodeId> glob_member(const RepoGraph& graph, const UseScopes& scopes, NodeId scope,
                                    std::string_view name, KindTest accept) const;
  enum class Kinds { Callables, Types };
  std::optional<NodeId> unique_in_crate(const RepoGraph& graph, NodeId m, std::string_view name, Kinds kinds) const;

  // Calls.
  std::optional<std::pair<NodeId, Evidence>> resolve_call(const RepoGraph& graph, const CallSite& call,
                                                          const RustBindings& bindings);
  std::optional<NodeId> final_name(const RepoGraph& graph, const UseScopes& scopes, const Pos& pos,
                                   std::string_view name, std::optional<size_t> crate, bool& flag) const;
  Pos settle_type_name(const RepoGraph& graph, Pos pos, NodeId fm) const;
  // The rest of a started path walked and settled on its type name; with the
  // final name, the item the whole path names.
  std::optional<Pos> walk_settled(const RepoGraph& graph, const UseScopes& scopes, Pos pos,
                                  const std::vector<std::string>& segments, NodeId fm, bool& flag) const;
  std::optional<NodeId> path_target(const RepoGraph& graph, const UseScopes& scopes, Pos pos,
                                    const std::vector<std::string>& segments, std::string_view name, NodeId fm,
                                    bool& flag) const;
  std::optional<Pos> type_in_scope(const RepoGraph& graph, const UseScopes& scopes, NodeId owner,
                                   std::string_view type) const;
  bool method_shaped(const RepoGraph& graph, NodeId caller, std::string_view head, std::string_view name) const;
  // The crate of a file module, by the package covering its qname.
  std::optional<size_t> crate_of(const RepoGraph& graph, NodeId fm) const;

  // Bare calls scoped by function-level uses and inline modules; leftover
  // enum-variant references.
  std::optional<std::pair<NodeId, std::string>> resolve_scoped_bare(const RepoGraph& graph, const CallSite& call,
                                                                    const RustBindings& bindings) const;
  void resolve_leftover_refs(RepoGraph& graph, const RustBindings& bindings) const;
  // Route handlers named through a path (`get(handlers::users::list)`):
  // those the path leads to get their HANDLED_BY edge; the others come back
  // by their last name alone, for the generic reference binder.
  std::vector<tarv_code_domain::UnresolvedRef> resolve_handler_paths(
      RepoGraph& graph, std::vector<tarv_code_domain::UnresolvedRef> refs, const RustBindings& bindings) const;

  // The "[rust-paths]" and "[rust-recv]" lines, each under its condition.
  std::vector<std::string> report_lines() const;
  void report() const;
  // The "[rust-items]" line over the finished graph.
  std::string items_line(const RepoGraph& graph, uint64_t mod_scoped_calls) const;
  void report_items(const RepoGraph& graph, uint64_t mod_scoped_calls) const;

 private:
  std::optional<Pos> glob_pos(const RepoGraph& graph, const UseScopes& scopes, NodeId scope,
                              std::string_view name) const;
  // The search of `glob_member`, without the cache and the hop.
  std::optional<NodeId> glob_search(const RepoGraph& graph, const UseScopes& scopes, NodeId scope,
                                    std::string_view name, KindTest accept) const;

  // Lookup indexes built once: package directory -> earliest package with
  // it, and (container, name) -> the inline module `child_pos` picks.
  absl::flat_hash_map<std::string, size_t> dir_packages_;
  // Package name -> the positions of the packages of that name, in order.
  absl::flat_hash_map<std::string, std::vector<size_t>> name_packages_;
  absl::flat_hash_map<std::pair<NodeId, std::string>, NodeId> inline_modules_;
  // Children prefix -> name -> the file module `prefix::name`, else
  // `prefix::name::mod`; and each file module's own children table.
  absl::flat_hash_map<std::string, types::NameMap> child_modules_;
  absl::flat_hash_map<NodeId, const types::NameMap*> children_of_;
  // Name -> the modules that declare it or have a child module of that name:
  // with the scopes that bind it, every module a glob search could take it from.
  absl::flat_hash_map<std::string, std::vector<NodeId>> suppliers_;
  // The answer of the glob search told from the modules within reach that
  // offer a candidate, when they settle it; none when the search must run.
  std::optional<std::optional<NodeId>> glob_shortcut(const RepoGraph& graph, const UseScopes& scopes,
                                                     GlobCache& cache, NodeId scope, std::string_view name,
                                                     KindTest accept) const;
  // What one module reached by a glob offers for `name`.
  std::optional<NodeId> glob_candidate(const RepoGraph& graph, const UseScopes& scopes, NodeId g,
                                       std::string_view name, KindTest accept) const;
  // Whether a package of the repository named `name` has a library root.
  bool names_library(std::string_view name) const;
  // Module lookup of `child_pos` by text, for names the tables cannot hold.
  std::optional<Pos> child_module(const RepoGraph& graph, std::string_view prefix, std::string_view name) const;
};

// Ids of (qname, id) pairs ordered by qname, an id repeated next to itself dropped.
std::vector<NodeId> sorted_ids(std::vector<std::pair<std::string, NodeId>> pairs);

// The nearest enclosing file module (or inline module when allowed) of `n`, `n` included.
std::optional<NodeId> enclosing(const RepoGraph& graph, NodeId n, bool allow_inline);

// A member of `scope` (a MODULE or PACKAGE) in the symbol table, of a kind `type_pos` accepts.
std::optional<Pos> type_pos(const RepoGraph& graph, NodeId scope, std::string_view name);

// The segments of a path written in code; none for qualified or malformed paths.
std::optional<std::vector<std::string>> split_path(std::string_view text);

// Whether `left`, `sep` and `right` follow each other in `text` as whole words.
bool joined_by(std::string_view text, std::string_view left, std::string_view sep, std::string_view right);

// The `Self` type of a function or method.
std::optional<Pos> self_type(const RepoGraph& graph, NodeId n);

// Binds the `use` declarations: module-scope bindings go into the graph's
// import bindings, IMPORTS edges are added, the rest is returned.
RustBindings resolve_imports_rust(RepoGraph& graph, const std::vector<ImportStmt>& imports, const RustIndex& index);

}  // namespace tarv_graph::rust_paths

namespace tarv_graph::build {

// The Rust language build: merge, symbol table, crate index, use binding,
// scoped bare calls, generic and Rust call binding, references, leftover
// variant references, method-level implements and the reports.
types::RepoGraph build_rust(tarv_core::RepoId repo, std::vector<tarv_code_domain::FileParse> parses,
                            std::span<const rust_paths::RustCrate> crates);

}  // namespace tarv_graph::build
