#pragma once
// The repository walk: one pass over a working tree that reads every wanted
// file once, in a fixed order, under the gating rules. What it returns is
// everything later steps read from the tree: the routed files with their
// text, the markdown documents, the project roots and the collapsed regions.
//
// Walk order: depth first; within a directory its files in byte order of
// their names, then its subdirectories in byte order. The walk runs in two
// steps: the traversal gates and lists each directory and reads the files it
// keeps, on the worker pool, a directory as soon as its parent is listed;
// the assembly then puts the results together in walk order.
//
// A file or directory whose repository-relative path is not valid UTF-8 is
// skipped and counted: such a path could not be written into the parse
// cache, an answer or a layout.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "code-domain/src/repo/project_roots.h"
#include "code-domain/src/repo/walk_gating.h"
#include "core/src/cell.h"
#include "core/src/node_id.h"
#include "engine/src/pipeline/languages/languages.h"

namespace tarv_engine::walk {

using tarv_code_domain::project_roots::ProjectRoot;

// What the walk does with a file, by its repository-relative path.
enum class FileClass : uint8_t {
  Skip,      // not read
  Source,    // a language file: parsed
  Routed,    // read for the file extractors and build steps (manifests, YAML, ...)
  Markdown,  // documentation
  Json,      // a JSON candidate: admitted only when a contract sniffer accepts it
};
FileClass classify(std::string_view rel_path);

// The 128-bit XXH3 checksum of a file's text.
struct TextSum {
  uint64_t lo = 0;
  uint64_t hi = 0;
  friend bool operator==(const TextSum&, const TextSum&) = default;
};
TextSum text_sum(std::string_view text);

// A repository-relative path ("/" separators) with the file's text, its
// class and its language, decided once by the walk so later steps never
// look at the path again for them.
//
// The text is shared: the code cells the build makes from the file slice it
// instead of copying, and keep it alive after the walk lets it go. Its
// checksum is taken once, when the file is read, and outlives the text.
struct WalkedFile {
  std::string path;
  tarv_core::SharedText shared;  // null once released
  FileClass cls = FileClass::Skip;
  const languages::Language* language = nullptr;  // null: no known language
  TextSum sum;  // of the text as read

  WalkedFile() : sum(text_sum({})) {}
  // Classifies `path` itself.
  WalkedFile(std::string path, std::string text);
  // `sum` is the text's checksum, taken where the text was read.
  WalkedFile(std::string path, std::string text, FileClass cls, const languages::Language* language, TextSum sum)
      : path(std::move(path)), shared(tarv_core::make_shared_text(std::move(text))), cls(cls),
        language(language), sum(sum) {}

  // The file's text; empty once released.
  const std::string& text() const {
    static const std::string kNone;
    return shared ? *shared : kNone;
  }
  // Lets the walk's hold on the text go (cells that slice it keep it).
  void release_text() { shared.reset(); }
};

// A directory the walk collapsed instead of entering.
struct RegionAnchor {
  std::string dir;  // repository-relative
  tarv_code_domain::walk_gating::Gate gate;
};

// A `[[project]]` declared by the overlay: its path as normalised, and its
// label when one is given.
struct DeclaredProject {
  std::string path;
  std::optional<std::string> label;
};

// Decides whether a JSON candidate's text is kept (a contract or schema the
// file extractors read).
using JsonAdmit = bool (*)(std::string_view path, std::string_view text);

struct WalkOptions {
  std::vector<std::string> skip;           // the overlay's [walk] skip patterns
  std::vector<DeclaredProject> projects;   // the overlay's [[project]] stanzas
  size_t max_file_bytes = 4 << 20;         // larger files are not read
  JsonAdmit admit_json = nullptr;          // none: no JSON candidate is admitted
};

struct WalkStats {
  uint64_t dirs = 0;            // directories entered, the root included
  uint64_t gated_dirs = 0;      // directories not entered (regions, ignored, excluded)
  uint64_t ignored_files = 0;   // files left out by ignore files, skip patterns or name
  uint64_t over_cap = 0;        // files larger than the cap
  uint64_t unreadable = 0;      // files that could not be opened or read
  uint64_t not_utf8 = 0;        // text files that are not UTF-8, left out
  uint64_t utf8_replaced = 0;   // source files that are not UTF-8, read with U+FFFD in place of each bad sequence
  uint64_t links_skipped = 0;   // links to directories, out of the repository or into .git, dangling or unresolvable
  uint64_t special_skipped = 0; // FIFOs, sockets, devices
  uint64_t json_sniffed = 0;
  uint64_t json_admitted = 0;
  uint64_t json_over_cap = 0;
  uint64_t bad_name = 0;        // files and directories whose path is not UTF-8
};

struct WalkResult {
  std::vector<WalkedFile> files;  // source files and the other routed files
  std::vector<WalkedFile> docs;   // markdown documents
  std::vector<ProjectRoot> roots;
  std::vector<RegionAnchor> anchors;
  WalkStats stats;
};

// The size cap of JSON candidates.
inline constexpr size_t kJsonCap = 512000;

// Reads one JSON candidate: (text, over-cap flag). A file over 512000 bytes
// is not read; a read or decoding failure, or a text `admit` refuses, gives
// no text. With `follow_links` false a link is not read.
std::pair<std::optional<std::string>, bool> read_one(std::string_view full_path, std::string_view rel_path,
                                                     JsonAdmit admit, bool follow_links = true);

// The walked markdown documents as (path, text) pairs, in walk order.
std::vector<std::pair<std::string, std::string>> doc_texts(const WalkResult& walk);

// Walks the tree at `root`. Never fails: what cannot be listed or read is
// counted and passed over.
WalkResult walk_source_files(std::string_view root, const WalkOptions& options);

// The PROJECT node of every root: qname "project:" and the directory ("."
// for the repository root), the label as name, and an ORIGIN cell naming
// path, label, ecosystem, manifest and provenance "project_root".
tarv_code_domain::FileParse build_project_graph(const std::vector<ProjectRoot>& roots, tarv_core::RepoId repo);

// The REGION node of every collapsed directory: qname "region:" and the
// directory, the directory's name as name, and an ORIGIN cell naming the
// path, the reason and provenance "region".
tarv_code_domain::FileParse build_region_graph(const std::vector<RegionAnchor>& anchors, tarv_core::RepoId repo);

}  // namespace tarv_engine::walk
