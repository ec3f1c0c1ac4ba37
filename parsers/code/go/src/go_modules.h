#pragma once
// The Go module table of one repository build: which import paths name
// packages inside the repository. Built once from the `go.mod` files of the
// project roots, then shared read-only by every Go parse of the build.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

namespace tarv_parser_go {

struct GoModule {
  std::string dir;          // repo-relative directory of the go.mod, "/"-joined; empty for the root
  std::string dir_qname;    // `dir` with "/" replaced by "::"
  std::string module_path;  // the declared module path; never empty

  bool operator==(const GoModule&) const = default;
};

// The module an import path falls in, with the package qname it names.
struct GoModuleMatch {
  const GoModule* module = nullptr;
  std::string package_qname;
};

struct GoModules {
  // Sorted by (dir, module_path), no duplicates, no empty module paths.
  std::vector<GoModule> modules;

  // One entry per go.mod: (directory relative to the repository root, the
  // module path as read from the file).
  static GoModules from_entries(std::vector<std::pair<std::string, std::string>> entries);
  // The table of a single module at the repository root; an empty module
  // path gives a table without modules.
  static GoModules root_only(std::string_view module_path);
  // "dir=module_path" per module, joined with ";". Part of the parse cache's
  // context, so a changed module layout invalidates cached Go parses.
  std::string context_key() const;
  // The best module for `path` as imported from the file `file_qname`, or
  // nothing when the package lies outside the repository.
  static std::optional<GoModuleMatch> map_import(std::span<const GoModule> modules, std::string_view path,
                                                 std::string_view file_qname);
  // Whether a module of the table holds the file `file_qname`: its imports
  // are then resolved as modules resolve them, and a path that no module
  // maps lies outside the repository, whatever directory it spells.
  static bool holds(std::span<const GoModule> modules, std::string_view file_qname);

  // `map_import` and `holds` over this table, looked up by the module paths
  // that prefix the import path and the directories that prefix the file,
  // so that a repository of many modules is not scanned once per import.
  std::optional<GoModuleMatch> map(std::string_view path, std::string_view file_qname) const;
  bool holds_file(std::string_view file_qname) const;

 private:
  void index();
  // Module path -> the places of its modules in `modules`, in table order.
  absl::flat_hash_map<std::string, std::vector<uint32_t>> by_path_;
  absl::flat_hash_set<std::string> dir_qnames_;
};

}  // namespace tarv_parser_go
