#pragma once
// The questions every binder asks of a repository graph (which module a node
// lives in, which class encloses it, which single declaration bears a name,
// which supertype first defines a method, which file a node comes from), the
// way binders make their edges, and the per-build tally of binding rules.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/functional/function_ref.h>

#include "code-domain/src/evidence.h"
#include "code-domain/src/file_parse.h"
#include "core/src/confidence.h"
#include "graph/src/types.h"

namespace tarv_graph::calls {

using tarv_code_domain::CodeNav;
using tarv_code_domain::evidence::Evidence;
using tarv_core::NodeId;
using types::RepoGraph;

// Ordered class -> direct supertypes (each list ascending, no repeats).
using SupertypeMap = std::map<NodeId, std::vector<NodeId>>;

// The binding rules; the position indexes the tally, the word is the
// evidence rule of the edges a rule makes.
enum class BindRule : uint8_t {
  import_binding,
  module_symbol,
  package_symbol,
  attribute,
  self_method,
  receiver_type,
  global_unique,
  enum_member,
  global_unique_method,
  type_method,
  package_type,
  package_function,
  extension_function,
  qualified_type,
};
inline constexpr size_t kBindRuleCount = 14;
std::string_view word(BindRule r);

// Edges made per rule during one language build.
struct EvidenceTally {
  std::array<uint64_t, kBindRuleCount> calls{};
  std::array<uint64_t, kBindRuleCount> refs{};
  uint64_t extra_hook = 0;

  // The "[evidence-graph]" line; none when no call edge was made.
  std::optional<std::string> marker() const;
  void report() const;
};

// Kind tests that treat an id without a kind as no match.
std::optional<tarv_core::NodeKindId> kind_of(const CodeNav& nav, NodeId id);
bool is_type_like(tarv_core::NodeKindId kind);
// Whether a kind is a node the extractors make for a site in the code (a
// queue, socket, event or RPC end, a data store, a command, a job, a key, a
// dependency): never the declaration a name in the code refers to.
bool is_site_marker(tarv_core::NodeKindId kind);

// A qname less its last segment: the package of a module, the scope of a
// type; empty for a qname of one segment.
std::string_view qname_parent(std::string_view qname);

// The node itself when it is a MODULE, else its nearest MODULE ancestor.
std::optional<NodeId> enclosing_module(const CodeNav& nav, NodeId node);
// The nearest proper ancestor that is a CLASS, STRUCT or ENUM.
std::optional<NodeId> enclosing_class_or_struct(const CodeNav& nav, NodeId node);
// The module whose imports and names apply inside `node`: a home-module entry
// on the node or an ancestor wins over a MODULE further up.
std::optional<NodeId> enclosing_home_module(const RepoGraph& graph, NodeId node);
// The import bindings code in `caller` has of its own (a Python import in a
// function body): those of the innermost FUNCTION or METHOD around it,
// itself first, that has any; null when none has. The caller sees them over
// its home module's.
const types::NameMap* own_imports(const RepoGraph& graph, NodeId caller);
// The locals recorded for `caller` when it is a FUNCTION or METHOD: its
// parameters and local variables. A module's recorded locals are its
// top-level values, which hide nothing. Null when it has none.
const tarv_code_domain::TextMap* function_locals(const RepoGraph& graph, NodeId caller);
// Whether a plain call of `name` calls a parameter or local variable of the
// caller's (a function value: `patch := func() {...}`, `read func() error`),
// which hides every declaration of that name. A local set from a call of
// that very name (`stack := stack(3)`, recorded as "stack()") is assigned
// after the call, so it hides nothing there.
bool shadowed_by_local(const tarv_code_domain::TextMap* locals, std::string_view name);
// Of a caller's `own` bindings and its home's `home`, the ones that decide
// `name`.
inline const types::NameMap* imports_for(const types::NameMap* own, const types::NameMap* home, std::string_view name) {
  return own && own->contains(types::key(name)) ? own : home;
}

// What `bare_module_qname` makes of a module qname and its file name (the
// qname less the file's extension), as a view into `qname`.
std::optional<std::string_view> bare_module_view(std::string_view qname, std::string_view name);

// The one module / type-like member / member of any kind bearing `name`
// across the repository; none when there is none or several. Each call scans
// a whole table: binders that ask per item use `GlobalNames`.
std::optional<NodeId> unique_global_module(const RepoGraph& graph, std::string_view name);
std::optional<NodeId> unique_global_type(const RepoGraph& graph, std::string_view name);
std::optional<NodeId> unique_global_function(const RepoGraph& graph, std::string_view name);

// MODULE -> the names it hands on without declaring them (re-exports, and
// names it imports) -> the declarations they stand for.
using HandedOnNames = absl::flat_hash_map<NodeId, types::NameMap>;

// What decides between declarations that share a simple name: service
// monorepos repeat `Application`, `Config` and `UserService`, and a reference
// should still reach the one beside it rather than none.
struct NearScope {
  // Project directories as "::"-joined module qname prefixes ("" is the
  // repository root).
  std::vector<std::string> project_dirs;
  // Each of `project_dirs` by its text, as `of` makes it: `project_of` then
  // walks a qname's prefixes rather than every directory. Whoever changes
  // the directories afterwards clears it.
  absl::flat_hash_map<std::string, size_t> project_index;
  // MODULE -> the packages its imports name ("::"-joined), in import order.
  absl::flat_hash_map<NodeId, std::vector<std::string>> imported_packages;
  // MODULE -> the entries of its `imported_packages` once they outgrow a
  // short scan, so that a module of thousands of imports adds each in one
  // lookup.
  absl::flat_hash_map<NodeId, absl::flat_hash_set<std::string>> long_package_lists;
  // MODULE -> the names its statements import from outside the repository
  // (Python's `from multiprocessing import Pool`, TypeScript's `import {
  // Transform } from 'stream'`): such a name is none of the repository's
  // declarations that bear it.
  absl::flat_hash_map<NodeId, absl::flat_hash_set<std::string>> outside_names;
  // Whether a qualified base (`ns.Base`) whose qualifier binds no such member
  // is taken by its last name, as a bare base is. TypeScript's qualifiers are
  // mostly namespaces of the repository's own declarations; in the other
  // languages a qualified base names a module or package.
  bool qualified_bases_by_name = false;
  // Whether the names a module imports are its own members, as they are in
  // Python: `checks.Error` is the class that checks/__init__.py imports.
  bool imports_are_members = false;
  // MODULE -> local name -> the module and name a top-level `from m import
  // name` takes it from, where m declares no such member (a module-level
  // instance, `registry = Registry()`). Filled by the Python build.
  absl::flat_hash_map<NodeId, absl::flat_hash_map<std::string, std::pair<NodeId, std::string>>> imported_values;
  // The names each module imported under a namespace name hands on, which
  // `ns.name` reaches where the module declares no such member. Filled by
  // the TypeScript build.
  HandedOnNames handed_on;

  // `dirs` are repository-relative, "/"-separated.
  static NearScope of(const RepoGraph& graph, std::span<const std::string> dirs,
                      std::span<const tarv_code_domain::ImportStmt> imports);
  // Counts the packages `st` names for `module`, as `of` does for the
  // statements whose importer is a module.
  void add(NodeId module, const tarv_code_domain::ImportStmt& st);
  // The longest project directory holding the module qname; none without
  // project directories.
  std::optional<std::string_view> project_of(std::string_view module_qname) const;
  bool imported_from_outside(NodeId module, std::string_view name) const {
    auto it = outside_names.find(module);
    return it != outside_names.end() && it->second.contains(types::key(name));
  }

  // MODULE -> the whole paths its imports name ("::"-joined, the imported
  // name included): a C# `using A.B;` names the namespace A::B. Filled only
  // by `add_named_paths`, for the builds whose binding asks for it.
  absl::flat_hash_map<NodeId, std::vector<std::string>> named_paths;
  // MODULE -> the paths its on-demand imports name ("::"-joined): Java's
  // `import a.b.*;` names the package a::b, `import static a.b.C.*;` the
  // class a::b::C, whose types (and static methods) the module then sees by
  // their simple names. Filled by `add_named_paths`.
  absl::flat_hash_map<NodeId, absl::flat_hash_set<std::string>> on_demand_paths;
  void add_named_paths(const RepoGraph& graph, std::span<const tarv_code_domain::ImportStmt> imports);
  // MODULE -> the local names its imports introduce (an alias, else the
  // imported name), bound in the repository or not: a PHP `use` of a class
  // the repository does not hold still names no class of the own namespace.
  // Each name maps to the whole path it stands for, as in `named_paths`; a
  // later import of a name replaces an earlier one. Filled by
  // `add_named_paths`.
  absl::flat_hash_map<NodeId, absl::flat_hash_map<std::string, std::string>> imported_names;
  bool imports_name(NodeId module, std::string_view name) const {
    auto it = imported_names.find(module);
    return it != imported_names.end() && it->second.contains(types::key(name));
  }
  // The path the local name `name` of `module` stands for; none when no
  // import of the module introduces it.
  std::optional<std::string_view> imported_path(NodeId module, std::string_view name) const {
    auto it = imported_names.find(module);
    if (it == imported_names.end()) return std::nullopt;
    auto at = it->second.find(types::key(name));
    if (at == it->second.end()) return std::nullopt;
    return std::string_view(at->second);
  }

  // C# file MODULE -> the namespaces whose types its code names by their
  // simple names, nearest first: those the file declares, each followed by
  // the namespaces around it, then those its `using`s name. Directories
  // place nothing in C#: a type of another namespace beside the file is not
  // seen. Filled only by `add_csharp_scopes`, after `add_named_paths`.
  absl::flat_hash_map<NodeId, std::vector<std::string>> csharp_scopes;
  void add_csharp_scopes(const RepoGraph& graph);

  // The extension functions the navigation facts declare (Kotlin's `fun
  // Foo.bar()`), by the simple name of the type they extend and their own
  // name, in node order. Filled only by `add_extensions`.
  absl::flat_hash_map<std::string, std::vector<NodeId>> extensions;
  void add_extensions(const RepoGraph& graph);
  // The extensions `name` of the type named `type`; none when there are none.
  const std::vector<NodeId>* extensions_of(std::string_view type, std::string_view name) const;

  // The types that name a supertype, by a heritage reference still to bind
  // or an edge the parsers made, the inner classes, whose plain calls reach
  // the outer object's members too, and the Kotlin types nested in a class
  // whose companion declares members, whose plain calls reach those. Their plain calls may reach an
  // inherited member, which reference binding makes known only after call
  // binding. Filled only by `add_heirs`.
  absl::flat_hash_set<NodeId> heirs;
  void add_heirs(const RepoGraph& graph, std::span<const tarv_code_domain::UnresolvedRef> refs);

  // Elixir modules (PACKAGE nodes of .ex and .exs files) by their name as
  // written, `MyApp.Accounts.User`; a name two declare (an umbrella's apps
  // may) is kept as ambiguous. Filled only by `add_module_names`.
  absl::flat_hash_map<std::string, std::optional<NodeId>> module_names;
  void add_module_names(const RepoGraph& graph);
  // The one module so named; none for an unknown or ambiguous name.
  std::optional<NodeId> module_named(std::string_view name) const;
};

// The unique-name answers above from indexes built once, on first use. The
// graph's module, member and kind tables must not change while it is used.
class GlobalNames {
 public:
  explicit GlobalNames(const RepoGraph& graph, const NearScope* near = nullptr) : graph_(graph), near_(near) {}
  std::optional<NodeId> module(std::string_view name);
  std::optional<NodeId> type(std::string_view name);
  std::optional<NodeId> function(std::string_view name);
  // The same, but where several declarations bear the name, the one nearest
  // the node `from`: the only one in a package of `packages` (what the
  // reference's own import names), else in the directory of `from`'s module,
  // else in a package that module imports, else under its project
  // directory. Each step that keeps some narrows the ones after it. A
  // declaration is in a package when its qname's scope ends with the
  // package's segments or its file declares that package (compared without
  // regard to ASCII case). With `only_packages`, none outside `packages` is
  // ever answered: an import that names its package names no namesake
  // elsewhere.
  std::optional<NodeId> type_near(std::string_view name, NodeId from, std::span<const std::string> packages = {});
  // The one type-like declaration of `name` that `accept` (the qname of the
  // file module declaring it, its own qname less its name) takes; none when
  // it takes none or several.
  std::optional<NodeId> type_where(std::string_view name,
                                   absl::FunctionRef<bool(std::string_view module, std::string_view scope)> accept);
  // The one type-like declaration of `name` in the namespace `ns`: the
  // braced namespace around it, else the one its file declares (compared
  // without regard to ASCII case; "" for none). A lookup, where `type_where`
  // asks each declaration of the name in turn.
  std::optional<NodeId> type_declared_in(std::string_view name, std::string_view ns);
  // The same over the module members that are no types.
  std::optional<NodeId> function_where(std::string_view name,
                                       absl::FunctionRef<bool(std::string_view module, std::string_view scope)> accept);
  const NearScope* near() const { return near_; }
  std::optional<NodeId> function_near(std::string_view name, NodeId from, std::span<const std::string> packages = {},
                                      bool only_packages = false);
  // Whether the module `home` imports `name` from outside the repository,
  // so that no declaration bearing the name is what it names there.
  bool imported_from_outside(NodeId home, std::string_view name) const {
    return near_ && near_->imported_from_outside(home, name);
  }
  bool qualified_bases_by_name() const { return near_ && near_->qualified_bases_by_name; }
  // The method of the one non-enum type in `type_members` that declares a
  // method `name` (handler references written Type.method).
  std::optional<NodeId> type_method(std::string_view name);
  // Builds the indexes `type` and `function` answer from now, so that those
  // two only read afterwards and may be asked from several threads at once.
  void index_members();
  // Builds the index `type_method` answers from now, so that it only reads
  // afterwards and may be asked from several threads at once.
  void index_methods();
  // Locates the namesakes of the member indexes again after nodes were
  // renamed, re-parented or added: the places read the navigation tables,
  // the rest of the indexes only the member table. That table, and whether
  // each of its members is type-like, must be as when the indexes were built.
  void relocate();
  // Until it is called again with none, a namesake is located as if each
  // node of `held` had the parent paired with it (the last pair of a node
  // counts): for a build that moves some parents for a while and back, so
  // that a name first asked for meanwhile is placed as it would be after.
  void hold_parents(std::span<const std::pair<NodeId, NodeId>> held);

 private:
  // Where one of several declarations of a name lives.
  struct Place {
    NodeId id;
    std::string_view module;  // qname of the file module declaring it
    std::string_view scope;   // its own qname less its name
    // The qname of the PACKAGE its file declares (a namespace statement);
    // empty for none, and for a PACKAGE or MODULE itself.
    std::string_view declared;
    // The namespace around it: the PACKAGE it sits in (a braced namespace,
    // of which a file may hold several), else `declared`.
    std::string_view space;
    std::string_view dir;  // the module's qname less its last segment
    std::optional<std::string_view> project;  // the module's project directory
  };
  // Whether a name's places are located: set once, read from any thread.
  // Moved as a plain flag, which only the index's build does.
  struct Located {
    std::atomic<bool> done{false};
    Located() = default;
    Located(Located&& other) noexcept : done(other.done.load(std::memory_order_relaxed)) {}
    Located& operator=(Located&& other) noexcept {
      done.store(other.done.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
  };
  // The declarations of a name that several bear. Few of them are ever
  // asked for: their places are located on first use.
  struct Namesakes {
    std::string_view name;
    NodeId first;
    std::vector<NodeId> others;  // the further ids, repeats possible
    // Every distinct one, once `located` is set.
    mutable std::vector<Place> places;
    // For a name of many places, their indexes by `dir`, each dir's in
    // place order: a call asks for its own directory's without a scan. So
    // too by project (of the places in one) and by each trailing run of
    // segments of their scopes (an imported package names one).
    mutable std::vector<uint32_t> by_dir;
    mutable std::vector<uint32_t> by_project;
    mutable std::vector<std::pair<std::string_view, uint32_t>> by_scope_tail;
    // And by the namespace their files declare, compared without case (the
    // places that declare none left out).
    mutable std::vector<uint32_t> by_declared_place;
    mutable Located located;
    // The places' ids by their namespace (`Place::space`), lower-cased, in
    // that order, once `grouped` is set.
    mutable std::vector<std::pair<std::string, NodeId>> by_declared;
    mutable Located grouped;
  };
  // A name's first id; an ambiguous one lists its namesakes in its shard,
  // unless the index keeps only that it is ambiguous.
  struct Unique {
    NodeId id;
    bool ambiguous = false;
    uint32_t namesakes = 0;  // its entry in the shard's namesakes
  };
  // Names spread over a fixed number of shards by their hash, so that the
  // member indexes are built shard by shard on the pool. Each shard takes
  // its names in the order one pass over the member table visits them, so
  // the first id of a name is the same whatever the thread count. The names
  // view the tables they come from, which stay as they are while the index
  // is used.
  struct Index {
    static constexpr size_t kShards = 64;
    struct Shard {
      absl::flat_hash_map<std::string_view, Unique> names;
      std::vector<Namesakes> namesakes;
      // `id` under `name`: the first id stands, and a different one makes
      // the name ambiguous and joins its namesakes.
      void add(std::string_view name, NodeId id);
      // `id` under `name`: any second entry makes the name ambiguous.
      void mark(std::string_view name, NodeId id);
      // Gives back the room sized for every entry once they are in: a name
      // declared by many owners takes one slot, so most of it is unused.
      void fit();
    };
    std::vector<Shard> shards;

    Index() : shards(kShards) {}

    static size_t shard_of(std::string_view name);
    const Unique* find(std::string_view name) const;
    // The namesakes of the ambiguous `u`, found by `name`.
    const Namesakes& namesakes(std::string_view name, const Unique& u) const {
      return shards[shard_of(name)].namesakes[u.namesakes];
    }
  };
  static std::optional<NodeId> answer(const Index& index, std::string_view name);
  std::optional<NodeId> unique_where(const Index& index, std::string_view name,
                                     absl::FunctionRef<bool(std::string_view module, std::string_view scope)> accept);
  // Runs of `owners` sort `make(name, id)` of their members into the
  // shards on the pool, each run in visiting order.
  template <typename Entry, typename Make>
  static std::vector<std::array<std::vector<Entry>, Index::kShards>> sorted_runs(
      const std::vector<const types::NameMap*>& owners, const Make& make);
  std::optional<NodeId> nearest(const Index& index, std::string_view name, NodeId from,
                                std::span<const std::string> packages, bool only_packages) const;
  void build_members();
  void build_methods();
  // The places of `n`, located now unless they were.
  const std::vector<Place>& places_of(const Namesakes& n) const;
  void locate(const Namesakes& n) const;
  std::optional<Place> place_of(NodeId id) const;
  std::optional<NodeId> home_of(NodeId id) const;

  const RepoGraph& graph_;
  const NearScope* near_ = nullptr;
  std::optional<Index> modules_, types_, functions_, methods_;
  // Taken by the one locating a name's places.
  std::unique_ptr<std::mutex> locating_ = std::make_unique<std::mutex>();
  absl::flat_hash_map<NodeId, NodeId> held_parents_;
};

enum class DefinerKind { Found, Ambiguous, NotFound };
struct NearestDefiner {
  DefinerKind kind = DefinerKind::NotFound;
  NodeId method;  // for Found
};
// Breadth first through the supertypes of `cls`, 16 levels at most; the class
// itself is never considered.
NearestDefiner nearest_definer(const RepoGraph& graph, const SupertypeMap& supertypes, NodeId cls,
                               std::string_view method);

// The extension of the file of the node with the lowest qname among `ids`;
// "?" when it cannot be told. For diagnostics.
std::string lowest_qname_ext(const RepoGraph& graph, const std::vector<NodeId>& ids);

// The file of a node's POSITION cell.
std::optional<std::string> position_file(const tarv_core::Node& node);

// Node id -> the file of its location, for stamping reference sites.
class SiteFiles {
 public:
  static SiteFiles of(const RepoGraph& graph);
  // Only the ids `place` asks about for these references (their modules and
  // their `from` nodes): reading a location parses a cell, so a build reads
  // the few it needs rather than every node's.
  static SiteFiles of(const RepoGraph& graph, std::span<const tarv_code_domain::UnresolvedRef> refs);
  // `ev` with the reference's line, basis site, and the file of its module
  // (else of its `from`) when known.
  Evidence place(Evidence ev, const tarv_code_domain::UnresolvedRef& ref) const;
  const std::string* file(NodeId id) const;

 private:
  absl::flat_hash_map<NodeId, std::string> files_;
};

// A new record: emitter and rule, nothing else.
Evidence graph_evidence(std::string_view emitter, std::string_view rule);
// Appends an edge carrying `ev` as its EVIDENCE cell; never deduplicates.
void push_edge(RepoGraph& graph, NodeId from, NodeId to, tarv_core::EdgeCategoryId category, const Evidence& ev);
void push_edge_with(RepoGraph& graph, NodeId from, NodeId to, tarv_core::EdgeCategoryId category,
                    const Evidence& ev, tarv_core::Confidence confidence);
// Appends the CALLS edge a binding step makes for a call site: emitter
// "graph:calls", `rule`, placed at the site's `line`.
void push_site_call(RepoGraph& graph, NodeId from, NodeId to, std::string_view rule, uint32_t line);

}  // namespace tarv_graph::calls
