#pragma once
// TypeScript import specifiers as module qnames: relative specifiers walked
// from the importer's directory, bare ones through the "paths" aliases of the
// repository's tsconfig files. Module qnames are repository-relative file
// paths without their extension, segments joined by "::".
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "code-domain/src/repo/project_roots.h"

namespace tarv_engine::build::lang_build {

// The aliases of one accepted configuration file.
struct TsAliases {
  std::string dir;        // repository-relative directory, empty for the root
  std::string dir_qname;  // dir with "/" as "::"
  std::string base_url;   // "." when absent or blank
  std::vector<std::pair<std::string, std::string>> pairs;  // (pattern, target), most specific first
  std::string file;       // "tsconfig.json" or "tsconfig.base.json"
};

// The records and patterns of a set by what selects them, so that resolving
// one specifier costs the importer's depth and the specifier's length, not
// the number of records and patterns (a workspace generates one pattern per
// library, and every import is resolved).
struct TsAliasIndex {
  // Record position by dir qname; of equal ones, the later record.
  absl::flat_hash_map<std::string, size_t> by_dir;
  struct Patterns {
    absl::flat_hash_map<std::string, size_t> literal;  // pattern -> its first pair
    std::vector<size_t> star_at;  // the distinct positions of a first '*', largest first
    absl::flat_hash_map<std::string, std::vector<size_t>> starred;  // text before the '*' -> pairs, in order
  };
  std::vector<Patterns> patterns;  // one per record
};

// At most one record per directory, in directory order (the root first).
struct TsAliasSet {
  std::vector<TsAliases> entries;
  // Built by `index()` once the entries are set; without it resolution
  // scans the entries, with the same answers.
  std::optional<TsAliasIndex> lookup;

  void index();

  // Reads tsconfig.json, else tsconfig.base.json, in the root and in every
  // project root's directory. Never fails: unreadable files are skipped,
  // unparsable ones logged ("[tsconfig] unparsed file=..."), accepted ones
  // logged with their pair count.
  static TsAliasSet read(const std::filesystem::path& root,
                         const std::vector<tarv_code_domain::project_roots::ProjectRoot>& roots,
                         std::string_view repo_label);
  // The files `read` consults, whether they exist or not.
  static std::vector<std::filesystem::path> inputs(
      const std::filesystem::path& root, const std::vector<tarv_code_domain::project_roots::ProjectRoot>& roots);
};

// The configuration text with a leading byte-order mark, comments and
// trailing commas removed, so a strict JSON reader accepts what tsc accepts.
std::string clean_tsconfig(std::string_view text);

// Relative specifiers against the importer; bare ones through `aliases`.
std::optional<std::string> resolve_ts_source_aliased(std::string_view importer, std::string_view spec,
                                                     const TsAliasSet& aliases);
// Relative specifiers, and specifiers naming a source file (".sol", ".swift", ...).
std::optional<std::string> resolve_relative_source(std::string_view importer, std::string_view spec);

// A Dart package the repository holds: the name its pubspec.yaml declares
// and its repository-relative directory.
struct DartPackage {
  std::string name;
  std::string dir;
};
// A "package:" URI of a package the repository holds names the file under
// that package's lib directory; every other specifier is taken as
// `resolve_relative_source` takes it.
std::optional<std::string> resolve_dart_source(std::string_view importer, std::string_view spec,
                                               std::span<const DartPackage> packages);

}  // namespace tarv_engine::build::lang_build
