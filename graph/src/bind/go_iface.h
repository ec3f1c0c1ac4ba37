#pragma once
// Go types satisfy interfaces without saying so: a type that owns every
// method of an interface implements it. The finder compares method sets by
// name and, where both sides recorded one, by signature; it keeps weak
// matches (one-method interfaces, test-file sides) only between packages
// related through imports.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "graph/src/bind/go_packages.h"

namespace tarv_graph::build {

// The import relation between package directories, with each start
// directory's closure computed once.
struct DirImportGraph {
  absl::flat_hash_map<std::string, std::set<std::string>> dir_imports;
  absl::flat_hash_map<std::string, std::set<std::string>> reach;
  // File -> the directories its imports name.
  absl::flat_hash_map<NodeId, std::set<std::string>> file_imports;
  // Directory -> the directories whose files import it.
  absl::flat_hash_map<std::string, std::set<std::string>> importers;

  // The directories `dir` imports, ascending; itself not included.
  std::vector<std::string> start(std::string_view dir) const;
  // Whether `target` is in the reflexive-transitive import closure of any start.
  bool reaches(const std::vector<std::string>& starts, std::string_view target);
  // The same with the closures kept in `memo`, so that several threads may
  // ask at once, each with its own.
  using Closures = absl::flat_hash_map<std::string, std::set<std::string>>;
  bool reaches(const std::vector<std::string>& starts, std::string_view target, Closures& memo) const;
};

struct ImplicitReport {
  uint64_t implements = 0, interfaces = 0, types = 0, embedded = 0, open = 0, signature = 0, one_method = 0,
           test_side = 0, signature_checked = 0, pairs = 0, from_interface = 0, method_pairs = 0;
};

// Adds one IMPLEMENTS edge per new (type, interface) pair; no report when
// the graph has no interface.
std::optional<ImplicitReport> emit_go_implicit_implements(RepoGraph& graph, const GoPackages& packages);

}  // namespace tarv_graph::build
