#pragma once
// Directory gating of the repository walk: which directories and files the
// walk leaves out. Two kinds of rule apply: the repository's own ignore
// files and the overlay's `[walk] skip` patterns (both in gitignore syntax),
// and fixed rules for directories that are never the product's own code
// (dependencies, build output, nested repositories). Directories of the
// second kind are collapsed into one REGION node each instead of vanishing.
//
// The ignore stack is a value: the walk copies it on descent, so sibling
// directories never see each other's ignore files. Layers are shared, so a
// copy costs a few pointer copies.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

#include "core/src/glob.h"

namespace tarv_code_domain::walk_gating {

namespace glob = tarv_core::glob;

// Why the walk does not enter a directory.
enum class Gate : uint8_t {
  None,
  Ignored,       // an ignore file says so
  Excluded,      // the overlay's [walk] skip says so
  NestedRepo,    // holds its own .git
  Dependency,    // installed packages (node_modules, vendor, ...)
  BuildOutput,   // compiler or bundler output (target, dist, .next, ...)
  DotnetOutput,  // bin/ or obj/ of a .NET project
  Bundle,        // an application or framework bundle (*.app, *.framework, ...)
};

// The word a gate is written as in REGION nodes and diagnostics.
std::string_view gate_word(Gate g);

// Collapsed gates become REGION nodes; ignored and excluded directories are
// simply not there.
constexpr bool is_region_gate(Gate g) { return g != Gate::None && g != Gate::Ignored && g != Gate::Excluded; }

// One ignore file: its directory, as the walk spells paths, and its rules.
struct IgnoreLayer {
  std::string dir;
  glob::Gitignore rules;
};

struct IgnoreStack {
  std::string root;                               // the repository root, as the walk spells paths
  std::vector<std::shared_ptr<const IgnoreLayer>> layers;  // outermost first
  std::shared_ptr<const glob::Gitignore> exclude;  // [walk] skip, rooted at `root`; may be null

  // The stack of a repository: no ignore files yet, and the overlay's
  // `[walk] skip` patterns as exclusion rules when the overlay loads. Never
  // fails.
  static IgnoreStack for_repo(std::string_view root);
  // The same with the skip patterns given (the overlay already loaded).
  static IgnoreStack with_skip(std::string_view root, const std::vector<std::string>& skip_patterns);

  // Pushes the `.gitignore` of `dir` when it is a regular file; a rule that
  // cannot be parsed is reported on stderr and the rest still apply. A
  // leading UTF-8 byte order mark is passed over. With `dir_fd`, an open
  // descriptor of `dir`, the file is read through it, so a directory too
  // deep for its path to be opened still has its rules. Whether a layer was
  // added.
  bool push_dir(std::string_view dir, int dir_fd = -1);

  // The innermost ignore file whose directory holds `path` and that has a
  // rule matching the path or one of its parents decides.
  bool is_ignored(std::string_view path, bool is_dir) const;
  // Whether the overlay's skip patterns match the path or one of its parents.
  // False outside the repository root.
  bool is_excluded(std::string_view path, bool is_dir) const;
};

// Names the walk skips before asking anything else: version control and
// editor directories, and the engine's own `.tarv`.
bool is_skipped_by_name(std::string_view name);

// The fixed rules in two halves, so a walker that has listed the parent (and
// later the directory itself) can answer them from its listings.
//
// By name, and by the manifests beside the directory: `parent_has(name)`
// tells whether the parent holds an entry of that name, `parent_has_suffix`
// whether it holds one whose name ends with (and is longer than) a suffix.
Gate name_gate(std::string_view name, absl::FunctionRef<bool(std::string_view)> parent_has,
               absl::FunctionRef<bool(std::string_view)> parent_has_suffix);
// By markers inside the directory: `has(name)` tells whether the directory
// holds an entry of that name.
Gate marker_gate(std::string_view name, absl::FunctionRef<bool(std::string_view)> has);

// Why the walk does not descend into the directory `path` named `name`, or
// Gate::None: the name rules, then the ignore files, the skip patterns, and
// last the markers inside the directory. A dependency directory that is also
// ignored therefore still shows as a region, while an ignored directory is
// never looked into.
Gate gate_of(std::string_view path, std::string_view name, const IgnoreStack& stack);
// The same order answered from a walker's own listings: `parent_has` and
// `parent_has_suffix` as for `name_gate`, `has` as for `marker_gate`. `has`
// is asked only once every earlier rule let the directory through, so a
// walker may list the directory lazily inside it.
Gate gate_of(std::string_view path, std::string_view name, const IgnoreStack& stack,
             absl::FunctionRef<bool(std::string_view)> parent_has,
             absl::FunctionRef<bool(std::string_view)> parent_has_suffix,
             absl::FunctionRef<bool(std::string_view)> has);

// True when the walk does not descend into the directory; false for the
// names `is_skipped_by_name` covers (the walk skips those itself).
bool dir_is_gated(std::string_view path, std::string_view name, const IgnoreStack& stack);

// Files the walk leaves out by name: minified bundles and source maps,
// which are build output even where they are checked in.
bool file_is_gated(std::string_view name);

}  // namespace tarv_code_domain::walk_gating
