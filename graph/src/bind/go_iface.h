#pragma once
// Go types satisfy interfaces without saying so: a type that owns every
// method of an interface implements it. The finder compares method sets by
// name and, where both sides recorded one, by signature; it keeps weak
// matches (one-method interfaces, test-file sides) only between packages
// related through imports.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "graph/src/bind/go_packages.h"

namespace tarv_graph::build {

// The import relation between package directories, with each start
// directory's closure computed once.
struct DirImportGraph {
  // Directories, looked up by view.
  using Dirs = std::set<std::string, std::less<>>;
  using Closures = absl::flat_hash_map<std::string, Dirs>;
  absl::flat_hash_map<std::string, std::set<std::string>> dir_imports;
  Closures reach;
  // File -> the directories its imports name.
  absl::flat_hash_map<NodeId, Dirs> file_imports;
  // Directory -> the directories whose files import it.
  absl::flat_hash_map<std::string, std::set<std::string>> importers;

  // The directories `dir` imports, ascending; itself not included.
  std::vector<std::string> start(std::string_view dir) const;
  // Whether `target` is in the reflexive-transitive import closure of any start.
  bool reaches(const std::vector<std::string>& starts, std::string_view target);
  // The same with the closures kept in `memo`, so that several threads may
  // ask at once, each with its own.
  bool reaches(const std::vector<std::string>& starts, std::string_view target, Closures& memo) const;
  // `reaches(start(dir), target, memo)` without copying the start list.
  bool reaches_from(std::string_view dir, std::string_view target, Closures& memo) const;
};

// Every directory's import closure, computed once from a finished import
// graph, as rows of bits over the directories the graph names: read by many
// threads at once, it answers `reaches_from` without walking or allocating.
// It borrows the graph, which must outlive it unchanged. A graph of more
// than `kMaxDirs` directories, whose rows would take megabytes, is walked
// instead, with the caller's memo.
class DirClosures {
 public:
  static constexpr size_t kMaxDirs = 8192;

  explicit DirClosures(const DirImportGraph& graph);
  // `graph.reaches_from(dir, target, memo)`; `memo` is used only when the
  // graph is walked.
  bool reaches_from(std::string_view dir, std::string_view target, DirImportGraph::Closures& memo) const;
  bool tabled() const { return tabled_; }

 private:
  const DirImportGraph* graph_;
  bool tabled_ = false;
  size_t words_ = 0;
  absl::flat_hash_map<std::string_view, uint32_t> index_;
  // Per directory, the union of the closures of the directories it imports.
  std::vector<uint64_t> rows_;
};

struct ImplicitReport {
  uint64_t implements = 0, interfaces = 0, types = 0, embedded = 0, open = 0, signature = 0, one_method = 0,
           test_side = 0, signature_checked = 0, pairs = 0, from_interface = 0, method_pairs = 0;
  // Pairs refused because the type's Go module does not import the
  // interface's module.
  uint64_t other_module = 0;
};

// The Go modules of a repository by their directories ("/"-separated,
// "" for the root), and which of them import one another.
class GoModuleScope {
 public:
  // `packages`: the package directories asked about later, whose modules
  // are looked up once here.
  GoModuleScope(std::span<const std::string> module_dirs, const DirImportGraph& dirs, const GoPackages& packages);
  // The directory of the innermost module holding a package directory
  // ("::"-joined); none outside every module.
  std::optional<std::string_view> module_of(std::string_view package_dir) const;
  // Whether a type of package `type_dir` may satisfy an interface of
  // package `iface_dir`: same module, a package outside every module, or
  // the type's module importing a package of the interface's module.
  bool admits(std::string_view type_dir, std::string_view iface_dir) const;

 private:
  std::optional<std::string_view> scan(std::string_view package_dir) const;

  std::vector<std::string> dirs_;  // "::"-joined
  absl::flat_hash_map<std::string, std::optional<std::string_view>> known_;
  std::set<std::pair<std::string, std::string>> imports_;
};

// The package directory of a declaration whose parent is a file: the
// file's qualified name up to its last "::".
std::optional<std::string_view> package_dir_of(const tarv_code_domain::CodeNav& nav, NodeId node);

// The directories each file and each package directory imports, and who
// imports each directory.
DirImportGraph dir_import_graph(const RepoGraph& graph, const GoPackages& packages);

// Adds one IMPLEMENTS edge per new (type, interface) pair; no report when
// the graph has no interface. With `module_dirs` (the go.mod directories), a
// type satisfies an interface of another Go module only when its module
// imports that module: services of one repository each have their own.
std::optional<ImplicitReport> emit_go_implicit_implements(RepoGraph& graph, const GoPackages& packages,
                                                          std::span<const std::string> module_dirs = {});

}  // namespace tarv_graph::build
