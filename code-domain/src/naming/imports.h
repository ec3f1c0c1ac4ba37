#pragma once
// Library names of a file's imports, for the IMPORTS cell every node of the
// file carries. A first, unfiltered list is attached when the file is
// parsed; once the whole repository is known, a LocalModuleIndex drops the
// names that are really the repository's own modules, crates, aliases or
// declared types.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "code-domain/src/file_parse.h"

namespace tarv_code_domain {

// Most library names an IMPORTS cell lists.
inline constexpr size_t kMaxLibraryNames = 10;

// The outside library an import path belongs to, by the language's rule;
// nothing for standard-library, relative and empty paths.
std::optional<std::string> library_name(std::string_view path, std::string_view language);

// The import path and symbol name of one statement, as the naming rules see
// it. Relative symbol imports have no path and are skipped.
struct ImportRef {
  std::string_view path;
  std::optional<std::string_view> symbol;
};

// Path and symbol of an import statement; nothing for a relative symbol.
std::optional<ImportRef> import_ref(const ImportStmt& stmt);
std::vector<ImportRef> import_refs(const std::vector<ImportStmt>& imports);

// A repository's own modules, crates, path aliases and declared names.
//
// A module is local by every leading and every trailing run of its segments.
// Spelt out, those runs cost the square of the module's depth; each module
// is kept instead as one key whose leading runs count and one, its segments
// reversed, whose leading runs are the module's trailing runs. A key is then
// a run of some kept key when it equals one or begins one followed by "::",
// which an ordered set answers with one probe.
struct LocalModuleIndex {
  std::set<std::string> modules;                // keys local as they stand, 'a::b'
  std::set<std::string> leading;                // 'a::b::c': a, a::b and a::b::c are local
  std::set<std::string> trailing;               // 'c::b::a': c, b::c and a::b::c are local
  // Looked up by name only: hashed, since a repository declares many.
  absl::flat_hash_map<std::string, uint64_t> decl_names;   // CLASS/FUNCTION/INTERFACE/STRUCT/ENUM name -> count
  absl::flat_hash_map<std::string, uint64_t> module_names; // MODULE/PACKAGE name -> count
  std::set<std::string> alias_prefixes;         // '@app/' of '@app/*'
  std::set<std::string> alias_exact;            // '~'
  // Whether declared and module names are counted: only the symbols of
  // languages that `looks_up_symbols` read them.
  bool names = true;

  // Indexes every node of `parse` that has a recorded kind: declared names,
  // and the module keys of its modules and packages.
  void add_parse(const FileParse& parse);
  // Indexes one node the way `add_parse` does for each recorded node.
  void add_node(tarv_core::NodeKindId kind, std::optional<std::string_view> name,
                std::optional<std::string_view> qname);
  // Takes in everything `other` indexed, as if its nodes had been added
  // here: the index does not depend on the order nodes come in.
  void merge(LocalModuleIndex&& other);
  void add_local_crate(std::string_view name);
  void add_alias_prefix(std::string_view pattern);
  // Whether the module key of `path` is indexed (an exact key match).
  bool is_local_path(std::string_view path) const;
  // Whether `path` is an exact alias or starts with an alias prefix.
  bool is_alias_import(std::string_view path) const;
};

// Whether a symbol import of `language` is looked up among the repository's
// declared names when its path is not the repository's own.
bool looks_up_symbols(std::string_view language);

// Sorted, de-duplicated library names, at most ten.
std::vector<std::string> library_names(const std::vector<ImportRef>& imports, std::string_view language);

struct FilteredNames {
  std::vector<std::string> names;  // external names, sorted, at most ten
  size_t local_only = 0;           // names found only as local
};
FilteredNames filter_library_names(const std::vector<ImportRef>& imports, std::string_view language,
                                   const LocalModuleIndex& index);

// What the filter made of each import path of one language against one
// index, kept so that a path many files import is named and looked up once.
// A memo is read and written by one thread; one for another language or
// index starts afresh.
struct ImportPathMemo {
  struct Seen {
    std::optional<std::string> name;  // the library name, nothing for none
    bool local = false;               // the path is the repository's own
  };
  std::string language;
  const LocalModuleIndex* index = nullptr;
  absl::flat_hash_map<std::string, Seen> paths;
};

// The same over a parse's import statements.
std::vector<std::string> library_names(const std::vector<ImportStmt>& imports, std::string_view language);
FilteredNames filter_library_names(const std::vector<ImportStmt>& imports, std::string_view language,
                                   const LocalModuleIndex& index);

// '["a","b"]': the IMPORTS payload.
std::string imports_json(const std::vector<std::string>& names);

// Appends the file's IMPORTS cell (the unfiltered names) to every node.
void attach_imports_cell(FileParse& parse, std::string_view language);

struct FilteredCount {
  size_t kept = 0;        // names written
  size_t local_only = 0;  // names dropped as the repository's own
};
// Gives every node exactly one IMPORTS cell with the filtered names: the
// first IMPORTS cell takes the new payload and later ones are removed.
FilteredCount attach_imports_cell_filtered(FileParse& parse, std::string_view language,
                                           const LocalModuleIndex& index);
FilteredCount attach_imports_cell_filtered(FileParse& parse, std::string_view language,
                                           const LocalModuleIndex& index, ImportPathMemo& memo);

// The segments of an import path split at '.', '/', ':' and '\', and the
// module key they join to with "::".
std::vector<std::string_view> import_segments(std::string_view path);
std::string module_key(std::string_view path);

}  // namespace tarv_code_domain
