#pragma once
// Import binding: each import statement becomes an IMPORTS edge from the
// importing module to the module it names, and an import binding (local name
// -> node) that call and reference binding read afterwards.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/file_parse.h"
#include "graph/src/hooks.h"
#include "graph/src/lookups.h"
#include "graph/src/types.h"

namespace tarv_graph::imports {

using tarv_code_domain::ImportStmt;
using tarv_core::NodeId;
using types::RepoGraph;

// What the same-stem picker decided for a name.
struct StemPick {
  enum class Kind { NoStem, Picked, Undecided };
  Kind kind = Kind::NoStem;
  NodeId module;  // for Picked

  static StemPick no_stem() { return {}; }
  static StemPick undecided() { return {Kind::Undecided, {}}; }
  static StemPick picked(NodeId id) { return {Kind::Picked, id}; }
};

// Chooses among modules that share a qname up to their extension (button.ts
// beside button.tsx): by the extension the specifier wrote, else by the
// importing file's extension and a fixed preference order.
struct SameStem {
  // MODULE id -> the extension of its file; filled on the first pick that needs it.
  std::optional<absl::flat_hash_map<NodeId, std::string>> module_exts;
  // Stem -> (extension, module), two entries at least, in node order.
  std::map<std::string, std::vector<std::pair<std::string, NodeId>>> stems;
  uint64_t explicit_ = 0;  // decided by the written extension
  uint64_t importer = 0;   // decided by the importer's extension
  uint64_t unresolved = 0; // a stem existed but nothing was chosen (counted by callers)

  StemPick pick(const RepoGraph& graph, std::string_view qname, std::optional<std::string_view> extension,
                NodeId importer_module);
  // Like `pick` without a written extension; also accepts the tail of a stem.
  StemPick pick_path(const RepoGraph& graph, std::string_view path, NodeId importer_module);
  // "[imports] same-stem picks: ..."; none when all three counters are zero.
  std::optional<std::string> marker() const;
  void report() const;

 private:
  // Last "::" segment of a stem -> the stems with it, in key order.
  std::optional<absl::flat_hash_map<std::string, std::vector<std::string>>> tails_;
  // Path -> the one stem ending in "::" + path (empty when none), or
  // `several`: each path is searched for once, however many import it.
  struct TailHit {
    bool several = false;
    std::string stem;
  };
  absl::flat_hash_map<std::string, TailHit> tail_hits_;
};

SameStem same_stem_table(const RepoGraph& graph);

// The extension written in a specifier ("./lib/b.js" gives "js").
std::optional<std::string> spec_ext(std::string_view specifier);

// The module a resolved qname stands for: the module index, else the picker.
// Where no stem bears the name either, it is tried again without a written
// extension the path resolvers keep (vue, mjs, cjs, mts, cts), then as the
// name of a declaration file ("src::types" as src::types.d).
std::optional<std::pair<NodeId, std::string_view>> ts_target(const RepoGraph& graph, SameStem& same_stem,
                                                             std::string_view qname,
                                                             std::optional<std::string_view> extension,
                                                             NodeId importer, std::string_view rule);

// Appends the IMPORTS edge every import binder makes.
void import_edge(RepoGraph& graph, NodeId from, NodeId to, std::string_view rule, uint32_t line);

// MODULE -> the local names its statements import from outside the
// repository.
using OutsideNames = absl::flat_hash_map<NodeId, absl::flat_hash_set<std::string>>;
// MODULE -> the names it hands on without declaring them -> their declarations.
using HandedOnNames = absl::flat_hash_map<NodeId, types::NameMap>;

// The repository's own packages, which a bare specifier may name: its
// project directories (repository-relative, "/"-separated) and the package
// names their manifests declare.
struct Workspace {
  std::span<const std::string> project_dirs;
  std::span<const std::string> package_names;
};

// Path specifiers (TypeScript-like, Swift, C/C++ includes), via `resolver`.
// With `outside`, the local names of a statement the resolver cannot place
// whose specifier names a package or a Node built-in ("react",
// "@nestjs/common", "node:stream") are added to it under their importing
// module. A name that may still be the repository's own is left out: the
// specifier is relative, rooted or a conventional alias ("./x", "/x", "~/x",
// "@/x", "#x"); its package is one of `workspace`'s names or is named like
// the last directory of one of its project directories; or the repository
// holds a file at its path ("components/Button" under a base URL): for a
// named import, one that declares the name; for a default or namespace
// import, one in the importer's project directory or its src directory.
// With `through_reexports` (the TypeScript group), a named import that its
// module does not declare binds to the declaration the module hands on: a
// name it imports itself, or one a module it imports whole (a re-export)
// exports, along chains of such modules. With `namespaces` as well, each
// module imported under a namespace name (`import * as api from './api'`)
// that hands names on gets them there, so that `api.fetchUser()` reaches
// what a named import of fetchUser would.
void resolve_imports_ts(RepoGraph& graph, const std::vector<ImportStmt>& imports, const PathResolver& resolver,
                        SameStem& same_stem, OutsideNames* outside = nullptr, const Workspace& workspace = {},
                        bool through_reexports = false, HandedOnNames* namespaces = nullptr);
// A Python import in a function body names the function's qname as its
// importer: its names are the function's own. For each such qname, the
// function and the module holding it, which is the statement's importer
// for its IMPORTS edge, its relative path and its source roots.
class FunctionImporters {
 public:
  struct At {
    NodeId function;
    NodeId module;
    std::string module_qname;
  };
  // Only the importers of `imports` that name no module are looked for.
  FunctionImporters(const RepoGraph& graph, const std::vector<ImportStmt>& imports);
  const At* find(std::string_view importer) const;
  // Counts the packages such statements name for the modules holding them,
  // as the statements made at module level count.
  void count_packages(calls::NearScope& near, const std::vector<ImportStmt>& imports) const;

 private:
  absl::flat_hash_map<std::string, At> at_;
};

// Dotted module paths (Python, Java, Kotlin, PHP, Scala, C#, Elixir, Clojure).
// An import whose module is not a file of the repository falls back to the
// one declaration bearing its last name; where several do, to the nearest of
// them (`calls::GlobalNames::function_near`, with `near`).
// With `python`, a path names the module or package (its __init__ module) at
// it, an absolute path taken from the importer's source roots, and a
// last-name fallback keeps only a declaration inside what the path names.
// With `functions`, a statement made in a function binds its names for that
// function alone: they go to the function's own table (with those of the
// functions it is nested in), which call binding reads over the module's,
// and no binding of the module changes. With `python` and `outside`, the names
// imported from a module whose first name is no module or package of the
// repository are added to `outside` under their importing module. A name a
// module imports from a module of the repository that declares no member of
// it is noted in `values` (see `NearScope::imported_values`).
using ImportedValues = decltype(calls::NearScope::imported_values);
void resolve_imports_python(RepoGraph& graph, const std::vector<ImportStmt>& imports, SameStem& same_stem,
                            const calls::NearScope* near = nullptr, bool python = false,
                            const FunctionImporters* functions = nullptr,
                            OutsideNames* outside = nullptr, ImportedValues* values = nullptr);

// A Python module path as code writes it where it names a module by text
// (Django's `include('shop.orders.urls')`): dotted, relative to the package
// of `importer` (a module qname) when it begins with dots, else taken from
// the importer's source roots as an absolute import is.
struct PythonModulePath {
  std::string_view importer;
  std::string_view path;
};
// The module or package each path names, in order; none where no module of
// `graph` is there (only the graph's module table is read).
std::vector<std::optional<NodeId>> python_modules_at(const RepoGraph& graph,
                                                     std::span<const PythonModulePath> paths);

// Go import counters: bound to a package directory, root-package imports,
// root-package imports bound.
using GoImportCounts = std::array<uint64_t, 3>;
GoImportCounts resolve_imports_go(RepoGraph& graph, const std::vector<ImportStmt>& imports,
                                  const GoImportModel& packages);
// Require-style slash paths (Ruby); exact module matches only.
void resolve_imports_slash(RepoGraph& graph, const std::vector<ImportStmt>& imports);

}  // namespace tarv_graph::imports
