#pragma once
// Project roots: the directories of a repository that hold a package or build
// manifest (or that the overlay declares). Each becomes a PROJECT node, and
// its label is how answers and `scope` arguments name the project.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarv_code_domain::project_roots {

struct ProjectRoot {
  std::string dir;        // repository-relative, "/" separators, empty for the repository root
  std::string label;      // the declared package name, else a name derived from the directory
  std::string ecosystem;  // how the root was found: "npm", "cargo", "cmake", "go", ... or "overlay"
  std::string manifest;   // repository-relative path of the manifest that defines the project
};

// The ecosystem word of a manifest file name; none for other files.
std::optional<std::string_view> manifest_ecosystem(std::string_view file_name);

// Preference among several manifests of one directory: lower wins. Only
// meaningful for names `manifest_ecosystem` accepts.
uint32_t manifest_rank(std::string_view file_name);

// Whether the manifest makes its directory a project root. A CMakeLists.txt
// does so only when it declares project(): most of them only add
// subdirectories of a larger project.
bool marks_root(std::string_view file_name, std::string_view text);

// The package or module name a manifest declares (the last "/"-separated
// segment of a go.mod module path). None when it declares none.
std::optional<std::string> declared_name(std::string_view file_name, std::string_view text);

// The module path a go.mod declares, surrounding blanks removed.
std::optional<std::string> go_module_path(std::string_view text);

// The project label of a directory: the name declared by the first of its
// Cargo.toml, package.json, pyproject.toml, composer.json and go.mod that
// yields one, else the directory's last path component when it is UTF-8.
// Only reads files; never fails.
std::optional<std::string> project_name(const std::filesystem::path& dir);

}  // namespace tarv_code_domain::project_roots
