#pragma once
// The Go package model of one repository build.
//
// Go binds names by package (a directory of files), not by file: a function
// sees its sibling files' declarations without an import, a method may live
// in another file than its receiver type, and an import brings a whole
// directory into scope under an alias. The parser sees one file at a time,
// so the Go build derives this model once from the merged graph and every
// later Go step reads it. Nothing of it is stored; only its counters and the
// unique-type memo change after it is built, through shared access, because
// call binding asks it questions through a const hook. Its name tables view
// the graph's member tables, which stay as they are while it is used.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>

#include "code-domain/src/file_parse.h"
#include "graph/src/hooks.h"
#include "graph/src/types.h"

namespace tarv_graph::calls {
class GlobalNames;
}  // namespace tarv_graph::calls

namespace tarv_graph::build::tasks {
class Later;
}  // namespace tarv_graph::build::tasks

namespace tarv_graph::build {

using tarv_code_domain::CallSite;
using tarv_code_domain::ImportStmt;
using tarv_code_domain::UnresolvedRef;
using tarv_core::NodeId;
using types::RepoGraph;

// One bound embedding: `from` (a STRUCT or INTERFACE) embeds `to`.
struct GoEmbedBind {
  std::string rule;  // "embed_package" or "embed_import"
  NodeId from;
  NodeId to;
  uint32_t line = 0;
};

// The embedding bindings of one build and what stayed unbound.
struct GoEmbedBinds {
  std::vector<GoEmbedBind> bound;
  std::vector<UnresolvedRef> unbound;
  uint64_t struct_embeds = 0;
  uint64_t structs = 0;     // struct embeds bound to a STRUCT
  uint64_t interfaces = 0;  // struct embeds bound to an INTERFACE
};

// The name a Go import binds in its file: its alias, else the last segment
// of its path; none for dot and blank imports. The empty path is the
// repository's root package, named by its alias.
std::optional<std::string_view> go_import_alias(const tarv_code_domain::ImportTarget::Module& m);

// Binds embedded-type references (INHERITS_FROM from a STRUCT or INTERFACE)
// to the one type of the named package that fits.
GoEmbedBinds bind_go_embeds(const RepoGraph& graph, const std::vector<UnresolvedRef>& refs,
                            const std::vector<ImportStmt>& imports);

// How deep embedded fields are followed, and embedded interfaces expanded.
// Every struct keeps each name it acquires, so a chain of types, each
// embedding the next, would otherwise hold a number of names that grows
// with the square of its length; real code stays a few levels deep.
inline constexpr size_t kMaxEmbedDepth = 16;

// Members a struct acquires through embedded fields, and the methods an
// interface has through the interfaces it embeds. Decided once, by
// embedding depth: the shallowest depth that reaches a name wins, and a name
// reached twice at that depth is promoted nowhere.
struct GoPromoted {
  // Name -> node, looked up by view.
  using Names = std::map<std::string, NodeId, std::less<>>;
  // struct -> method name -> the promoted method
  absl::flat_hash_map<NodeId, Names> methods;
  // struct -> field name -> the embedded type that declares the field
  absl::flat_hash_map<NodeId, Names> fields;
  // interface -> method name -> the embedded interface's method. Only call
  // binding reads it: the implements steps match the interfaces' method
  // sets themselves.
  absl::flat_hash_map<NodeId, Names> interface_methods;

  static GoPromoted build(const RepoGraph& graph, const std::vector<GoEmbedBind>& bound);
  // The promoted method `name` of a struct or an interface.
  std::optional<NodeId> method(NodeId type, std::string_view name) const;
};

// What an import path names, for the import binder.
using PackageTarget = GoImportAnswer;

// The package a declaration belongs to.
struct PackageSide {
  std::string_view dir;
  NodeId module;
  bool is_test = false;
};

// Where the type of a receiver chain's last hop came from.
enum class ReceiverSource : uint8_t { Return = 0, Local = 1, PackageVar = 2, FieldChain = 3 };
std::string_view rule_word(ReceiverSource s);

// One piece of a receiver text such as a.b().c: the identifier and whether
// it was called.
struct Segment {
  std::string_view name;
  bool called = false;
  friend bool operator==(const Segment&, const Segment&) = default;
};

// The segments of one receiver text, held inline: a chain is short, and one
// is split for nearly every call site.
using Segments = absl::InlinedVector<Segment, 8>;

// 1 to 6 identifier segments; nothing for any other text.
std::optional<Segments> receiver_segments(std::string_view text);

// One import of a file: the imported path ("::"-joined), and whether it
// lies outside the repository. An outside import names no directory of the
// repository, even one its path spells (the standard library's "context"
// beside a repository package context).
struct GoImport {
  std::string path;
  bool outside = false;
};
// Import alias -> the import it names.
using GoImports = absl::flat_hash_map<std::string, GoImport>;

// The view of one chain evaluation. `viewer_*` describe the call site's file
// and never change; `module` moves when the evaluation continues in the file
// that declares a result or variable type.
//
// Where `known`, the caller's local types and `module`'s import aliases and
// directory were looked up once for all of a function's sites (each null
// where there is none); otherwise they are looked up where they are asked.
struct ReceiverContext {
  bool in_function = false;
  NodeId caller;
  std::string_view viewer_dir;
  NodeId module;
  bool viewer_test = false;
  bool known = false;
  const tarv_code_domain::TextMap* locals = nullptr;
  const GoImports* aliases = nullptr;
  const std::string* dir = nullptr;
};

// What one evaluation noticed on the way, for the counters.
struct ChainNotes {
  bool typed = false;      // a recorded type text was consulted
  bool field_hop = false;  // a field promoted through an embedded struct was crossed
};

// Whether `node` is in `bound` or lies under a member of it.
bool under_bound_method(const tarv_code_domain::CodeNav& nav, const absl::flat_hash_set<NodeId>& bound, NodeId node);

// The package side of an import alias scope, for type-alias expansion.
struct AliasScope {
  std::string dir;
  std::set<std::string> imported_dirs;
  bool is_test = false;
};

// A counter bumped through shared access, from one thread or several at
// once; reads as its value.
class SharedCount {
 public:
  SharedCount() = default;
  SharedCount(const SharedCount& other) : n_(other.get()) {}
  SharedCount& operator=(const SharedCount& other) {
    n_.store(other.get(), std::memory_order_relaxed);
    return *this;
  }
  void operator++() { n_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t get() const { return n_.load(std::memory_order_relaxed); }
  operator uint64_t() const { return get(); }  // NOLINT(google-explicit-constructor)

 private:
  std::atomic<uint64_t> n_{0};
};

class GoPackages final : public CallHook, public GoImportModel {
 public:
  // Package directory key -> its files, in sorted key order.
  absl::flat_hash_map<std::string, std::vector<NodeId>> dirs;
  // Directory -> the non-test file named like the directory's last segment.
  absl::flat_hash_map<std::string, NodeId> primary_file;
  absl::flat_hash_map<NodeId, std::string> dir_of;
  absl::flat_hash_set<NodeId> test_files;
  // File -> import alias -> the import.
  absl::flat_hash_map<NodeId, GoImports> imports;
  // File module -> the repository packages it dot-imports, in import order.
  absl::flat_hash_map<NodeId, std::vector<std::string>> dot_imports;
  // Declaration -> the file that declares it directly.
  absl::flat_hash_map<NodeId, NodeId> file_of;
  GoPromoted promoted;
  // Named types that are neither structs nor interfaces (type Chain
  // []Handler, type Kind int) have no node, yet their methods are called on
  // values of them. Such a type is known by an id of its own, made from its
  // package directory and name, that no node carries: type name ->
  // (directory, that id), and the id -> method name -> the method (none where two
  // methods share the name). Methods declared in test files are left out.
  // Keyed by the type name first: most names asked about are no such type.
  absl::flat_hash_map<std::string, absl::InlinedVector<std::pair<std::string, NodeId>, 1>> named_types;
  absl::flat_hash_map<NodeId, absl::flat_hash_map<std::string, std::optional<NodeId>>> named_methods;

  // Counters, changed through shared access while call binding asks.
  mutable SharedCount ambiguous;
  mutable SharedCount calls;
  mutable SharedCount field_hops;
  mutable SharedCount sibling_calls;
  mutable SharedCount receivers[4];  // indexed by ReceiverSource
  mutable SharedCount typed_unbound;

  static GoPackages build(const RepoGraph& graph, const std::vector<ImportStmt>& imports);

  // Builds every directory's name table and the repository's unique type
  // names up front. From then on the model only reads its tables, so call
  // binding may ask it from several threads at once; the graph's member and
  // kind tables must not change afterwards. `names`, an index of the same
  // graph kept alive while the model answers, is built here and answers the
  // unique types; where its build is already under way (`indexing`), it is
  // joined there instead, beside the directories' tables.
  void prepare(const RepoGraph& graph, calls::GlobalNames& names, tasks::Later* indexing = nullptr);
  bool concurrent() const override { return prepared_; }
  // Marks the start of one binding of call sites, over which the navigation
  // tables stay as they are: within it, each thread keeps the scope of the
  // caller it last asked about, as a function's sites come one after another.
  // Without it every site's scope is looked up anew.
  void begin_binding();

  // The call hook: package siblings, package-qualified calls, receiver
  // chains and promoted methods, in that order.
  std::optional<HookAnswer> resolve(const RepoGraph& graph, const CallSite& site) const override;

  std::optional<std::string_view> imported_dir(const RepoGraph& graph, NodeId module, std::string_view alias) const;
  // `imported_dir` with the file's aliases already looked up (null for none).
  std::optional<std::string_view> imported_dir_in(const RepoGraph& graph, NodeId module, const GoImports* aliases,
                                                  std::string_view alias) const;
  std::optional<NodeId> unique_in(const RepoGraph& graph, std::string_view dir, std::string_view name, NodeId caller,
                                  bool see_tests) const;
  PackageTarget import_target(std::string_view path, NodeId importer) const override;
  std::optional<PackageSide> side(const RepoGraph& graph, NodeId node) const;
  // The side of the file `side` finds for a node, when it has one; the
  // declarations of one file share it.
  std::optional<PackageSide> file_side(NodeId module) const;
  // The file whose scope applies to a node: its declaring file, else the
  // nearest MODULE above it.
  std::optional<NodeId> file_scope(const RepoGraph& graph, NodeId node) const;

  std::optional<std::pair<NodeId, ReceiverSource>> chain_type(const RepoGraph& graph, const ReceiverContext& ctx,
                                                              const Segments& segs, uint32_t depth,
                                                              ChainNotes& notes) const;
  std::optional<NodeId> type_of_text(const RepoGraph& graph, const ReceiverContext& ctx, std::string_view text,
                                     uint32_t depth, ChainNotes& notes) const;
  std::optional<NodeId> callee_type(const RepoGraph& graph, const ReceiverContext& ctx, NodeId callee,
                                    uint32_t depth, ChainNotes& notes) const;
  std::optional<NodeId> package_var_type(const RepoGraph& graph, const ReceiverContext& ctx, std::string_view dir,
                                         std::string_view name, uint32_t depth, ChainNotes& notes) const;
  std::optional<NodeId> unique_type_in(const RepoGraph& graph, std::string_view dir, std::string_view name,
                                       bool see_tests) const;
  std::optional<NodeId> global_type(const RepoGraph& graph, std::string_view name, bool viewer_test) const;
  // pkg.T where the package declares no type T: an alias there (type T =
  // other.T) names the one T of the repository packages that pkg's own files
  // import; none when they hold no T or more than one.
  std::optional<NodeId> reexported_type(const RepoGraph& graph, std::string_view dir, std::string_view name,
                                        bool see_tests) const;
  // The method `name` of a type: its own, its interface's, else promoted
  // (second: whether it was promoted).
  std::optional<std::pair<NodeId, bool>> method_on(const RepoGraph& graph, NodeId type, std::string_view name) const;

  std::optional<AliasScope> alias_scope(const RepoGraph& graph, NodeId module) const;

 private:
  const std::string* dir_entry(NodeId module) const;
  // The type node a type assertion's type text (T or pkg.T) names, seen from
  // `module`, whose import aliases are `aliases`.
  std::optional<NodeId> asserted_type_node(const RepoGraph& graph, std::string_view type, NodeId module,
                                           const GoImports* aliases, std::string_view viewer_dir,
                                           bool viewer_test) const;
  const GoImports* aliases_of(NodeId module) const;
  // The context's directory, locals and aliases: kept where `ctx.known`,
  // else looked up.
  const std::string* dir_entry(const ReceiverContext& ctx) const { return ctx.known ? ctx.dir : dir_entry(ctx.module); }
  const GoImports* aliases_of(const ReceiverContext& ctx) const {
    return ctx.known ? ctx.aliases : aliases_of(ctx.module);
  }
  static const tarv_code_domain::TextMap* locals_of(const RepoGraph& graph, const ReceiverContext& ctx);
  // Test-file declarations count only for a test-file viewer of the same
  // package directory.
  static bool see_tests_in(const ReceiverContext& ctx, std::string_view dir) {
    return ctx.viewer_test && dir == ctx.viewer_dir;
  }

  // The top-level names of one package directory: name -> (file, node) in
  // the order of the directory's file list. Built on the first lookup in the
  // directory, so a call no longer scans every file of a large package. The
  // names view the graph's member table, which stays as it is while the
  // model is used; most names have one declaration, held inline.
  using DirNames = absl::flat_hash_map<std::string_view, absl::InlinedVector<std::pair<NodeId, NodeId>, 1>>;

  // What `resolve` reads of a caller alone: the file above it and the file
  // whose scope its receiver chains see, each with its directory and side.
  struct CallerScope {
    std::optional<NodeId> module;  // the nearest MODULE above
    const std::string* dir = nullptr;
    bool test = false;
    std::optional<NodeId> chain_module;
    const std::string* chain_dir = nullptr;
    bool chain_test = false;
    bool in_function = false;  // the caller is not itself a file
    // Read by every site of the caller: the import aliases of its file and
    // of its chains' file, its own local types and its directory's names.
    const GoImports* aliases = nullptr;
    const GoImports* chain_aliases = nullptr;
    const tarv_code_domain::TextMap* locals = nullptr;
    const DirNames* names = nullptr;  // only once the model is prepared
  };
  // The one exported declaration `name` of the packages the file dot-imports.
  std::optional<NodeId> dot_imported(const RepoGraph& graph, NodeId module, std::string_view dir, bool caller_test,
                                     std::string_view name) const;
  // The type of a method left under its file (`scope` is the method's): the
  // receiver type its qname names, in the file's package.
  std::optional<NodeId> own_named_type(const RepoGraph& graph, NodeId method, const CallerScope& scope) const;
  // `last`, when given, is a scope of the same binding, whose file-level
  // answers stand for a caller of the same file.
  CallerScope caller_scope(const RepoGraph& graph, NodeId from, const CallerScope* last = nullptr) const;
  // Fills the chain fields of `scope`, made by `caller_scope` for `from`.
  void chain_scope(const RepoGraph& graph, NodeId from, CallerScope& scope) const;
  // `caller_scope` with its chain fields, kept per thread within a binding.
  CallerScope full_scope(const RepoGraph& graph, NodeId from) const;
  uint64_t binding_ = 0;  // the current binding, 0 for none

  // Type short name -> the repository's one type of that name, or none,
  // filled per name on demand until `prepare`; from then on `names_`
  // answers.
  mutable absl::flat_hash_map<std::string, std::optional<NodeId>> global_types_;
  calls::GlobalNames* names_ = nullptr;
  bool prepared_ = false;

  const DirNames* names_in(const RepoGraph& graph, std::string_view dir) const;
  // `unique_in` over a directory's names already looked up.
  std::optional<NodeId> unique_among(const RepoGraph& graph, const DirNames* names, std::string_view name,
                                     NodeId caller, bool see_tests) const;
  static DirNames collect_names(const RepoGraph& graph, const std::vector<NodeId>& files);
  mutable absl::flat_hash_map<std::string, DirNames> dir_names_;

  // The package-level variables of one directory that have a recorded type:
  // name -> (file, type text) in the order of the directory's file list,
  // built like the name tables. The texts view the graph's local type
  // table, which stays as it is while the model is used.
  using DirVars = absl::flat_hash_map<std::string_view, absl::InlinedVector<std::pair<NodeId, std::string_view>, 1>>;
  const DirVars* vars_in(const RepoGraph& graph, std::string_view dir) const;
  static DirVars collect_vars(const RepoGraph& graph, const std::vector<NodeId>& files);
  mutable absl::flat_hash_map<std::string, DirVars> dir_vars_;
};

// Whether a Go name is exported: its first character is upper case.
bool is_exported(std::string_view name);

}  // namespace tarv_graph::build
