#pragma once
// C and C++ include search roots of a repository, and the resolution of an
// `#include` target to the module of the file it names.
//
// Roots are repository-relative directories ('/' between segments, "" for
// the repository root). They come from compilation databases, from the
// include directives of `CMakeLists.txt` files and from conventional
// `include` directories, in that order; only directories that hold C or C++
// files (directly or below) are kept.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "code-domain/src/file_parse.h"
#include "code-domain/src/repo/project_roots.h"

namespace tarv_engine::build::c_includes {

using tarv_code_domain::project_roots::ProjectRoot;

// The directories that hold C or C++ files: every ancestor directory of such
// a file, the repository root included, in first-seen order.
struct HeldDirs {
  std::vector<std::string> dirs;
  absl::flat_hash_set<std::string> lookup;

  static HeldDirs of(std::span<const std::string_view> paths);
};

// The absolute, lexically normal forms under which the repository root may
// appear (its canonical form first, then its absolute form).
struct RootForms {
  std::vector<std::filesystem::path> forms;

  static RootForms of(const std::filesystem::path& root);
  // The repository-relative text of an absolute path under one of the forms;
  // also tried through the path's canonical form.
  std::optional<std::string> repo_relative(const std::filesystem::path& path) const;
  // The path below the first form that is a component-wise prefix of it.
  std::optional<std::string> strip(const std::filesystem::path& path) const;
};

struct IncludeRoots {
  std::vector<std::string> roots;
  std::vector<std::string> warnings;
  uint64_t compile_commands = 0;
  uint64_t cmake = 0;
  uint64_t conventional = 0;

  // Reads the roots of the repository at `root`. `files` are the walked
  // files (repository-relative path and text; only the path is used). Never
  // fails: unreadable sources are skipped, a malformed compilation database
  // becomes a warning line (printed and kept).
  static IncludeRoots read(const std::filesystem::path& root,
                           std::span<const std::pair<std::string_view, std::string_view>> files,
                           std::span<const ProjectRoot> project_roots, std::string_view repo);
  // The files `read` consults (compilation databases and CMakeLists.txt),
  // whether they exist or not; none without C or C++ files.
  static std::vector<std::filesystem::path> inputs(
      const std::filesystem::path& root, std::span<const std::pair<std::string_view, std::string_view>> files,
      std::span<const ProjectRoot> project_roots);

  // Appends the held candidates not yet in `seen` to `out`; returns the
  // number of distinct held candidates of this source.
  static uint64_t keep(std::vector<std::string>& out, std::vector<std::string> candidates, const HeldDirs& held,
                       absl::flat_hash_set<std::string>& seen);
};

// `base` with `rel` walked onto it ('/' or '\' between segments, "." and
// empty segments ignored, ".." climbing); none when ".." leaves the top.
std::optional<std::string> join_rel(std::string_view base, std::string_view rel);

// Lexical normal form of an absolute path: "." dropped, ".." removes the
// previous component, never above "/".
std::filesystem::path normalize_absolute(const std::filesystem::path& path);

// --- CMake --------------------------------------------------------------

// The directory arguments of every `include_directories` and
// `target_include_directories` command of one CMakeLists.txt text, in
// source order, keyword arguments removed. No variable is evaluated.
std::vector<std::string> cmake_include_args(std::string_view text);

// Largest CMakeLists.txt read; larger ones are passed over like unreadable ones.
inline constexpr uint64_t kMaxCmakeBytes = uint64_t{8} << 20;

// --- Compilation databases ----------------------------------------------

// Largest compilation database read; a larger one is reported as a failure.
inline constexpr uint64_t kMaxCompileCommandsBytes = uint64_t{256} << 20;

// The candidate `compile_commands.json` files, in reading order; a
// candidate need not exist.
std::vector<std::filesystem::path> compile_commands_dirs(const std::filesystem::path& root,
                                                         std::span<const ProjectRoot> project_roots);

// The absolute include directories named by one compilation database, each
// once, in first-seen order; or the failure text. The file is never read
// through a link: with `root`, none between the root and the file either.
struct CompileCommandsResult {
  std::vector<std::filesystem::path> dirs;
  std::optional<std::string> error;
};
CompileCommandsResult read_compile_commands(const std::filesystem::path& path,
                                            const std::optional<std::filesystem::path>& root = std::nullopt);

// A command line split into words as a POSIX shell would, nothing expanded.
std::vector<std::string> split_command(std::string_view command);

// --- Resolution ---------------------------------------------------------

// The module qnames of a repository's C and C++ files.
std::set<std::string, std::less<>> c_cpp_module_qnames(std::span<const tarv_code_domain::FileParse> parses);

struct IncludeResolver {
  std::vector<std::string> roots;
  std::set<std::string, std::less<>> modules;
  // Includes bound through a root; counted while the resolver is otherwise
  // read-only (one resolver serves one build on one thread).
  mutable uint64_t bound_via_roots = 0;

  // The module an include of `spec` (as written, with its quotes or angle
  // brackets) in the module `from` binds to.
  std::optional<std::string> resolve(std::string_view from, std::string_view spec) const;
  // The root search alone.
  std::optional<std::string> through_roots(std::string_view spec) const;
  // Indexes the modules under each root by their path below it, so that the
  // root search of a plain path (no `.`, `..` or empty segment) is one
  // lookup; call once `roots` and `modules` are set. Without it, or for any
  // other path, the search joins the path to each root in turn.
  void index_roots();

  // Module qname below a root ("::"-joined) -> the module of the first root
  // that holds it.
  std::optional<absl::flat_hash_map<std::string, std::string>> below_roots;
};

}  // namespace tarv_engine::build::c_includes
