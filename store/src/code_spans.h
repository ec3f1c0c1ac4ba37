#pragma once
// CODE cells as spans. A node's source text is most of a shard's weight, and
// the repository already holds it: the writer replaces the text by where it
// stands (file, offset, length) plus its hash, and the reader re-reads the
// file. A file that is gone or changed leaves the span in its JSON form, so a
// caller still learns where the code was.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/line_copies.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "store/src/evidence_read.h"

namespace tarv_store::code_section {

// Reads a repository's file by repository-relative path.
class CodeSource {
 public:
  virtual ~CodeSource() = default;
  // The file's whole content, or nothing. Called from several pool threads
  // at once.
  virtual std::optional<std::string> read(tarv_core::RepoId repo, std::string_view path) const = 0;
  // The same into `out`, whose buffer is reused; false, `out` then empty,
  // for nothing. A caller reading many files one after another holds one
  // buffer of the largest instead of a new one per file.
  virtual bool read_into(tarv_core::RepoId repo, std::string_view path, std::string& out) const;
};

// Files under canonical repository roots; a path that is absolute, climbs
// with "..", or resolves through a link to outside its root reads as nothing.
// Each root is opened once, when the source is made, and every file is
// opened below that handle, so a read walks only the file's own path.
class FsCodeSource : public CodeSource {
 public:
  explicit FsCodeSource(std::map<tarv_core::RepoId, std::string> roots);
  ~FsCodeSource() override;
  FsCodeSource(const FsCodeSource&) = delete;
  FsCodeSource& operator=(const FsCodeSource&) = delete;
  std::optional<std::string> read(tarv_core::RepoId repo, std::string_view path) const override;
  bool read_into(tarv_core::RepoId repo, std::string_view path, std::string& out) const override;
  const std::map<tarv_core::RepoId, std::string>& roots() const { return roots_; }

 private:
  // `path` opened for reading below its root, or -1.
  int open_file(tarv_core::RepoId repo, std::string_view path) const;
  std::map<tarv_core::RepoId, std::string> roots_;
  std::map<tarv_core::RepoId, int> dirs_;  // an open handle per root; -1 when it could not be opened
};

// Whether `path` (canonical) lies under `root` (canonical), by components.
bool path_under(std::string_view path, std::string_view root);

struct SourceFile {
  std::string text;
  std::vector<uint64_t> line_starts;  // filled on first search
  bool lines_ready = false;
  // The lines too long to search from their start each time (a bundled
  // script on one line), indexed by their start as they are first searched;
  // they point into `text` and are dropped with it.
  std::vector<std::pair<uint64_t, std::unique_ptr<const tarv_core::LineCopies>>> long_lines;

  // Where `needle` starts on the 0-based line `line`: the first offset of the
  // line's window (the newline included) at which the file holds it.
  std::optional<uint64_t> find_on_line(uint64_t line, std::string_view needle);
  // The same answer when the text is already known to hold `needle` at
  // `known`: only the line's places before it are searched, and `needle` is
  // not compared again where it is known to stand.
  std::optional<uint64_t> find_on_line(uint64_t line, std::string_view needle, uint64_t known);

 private:
  void index_lines();
  // The first place in [from, to] at which the text holds `needle`.
  std::optional<uint64_t> first_in(uint64_t from, uint64_t to, std::string_view needle) const;
  // `first_in(start, end, needle)` over the line [start, end), `end` its
  // newline or the text's end, from the line's index when it is long.
  std::optional<uint64_t> first_on_line(uint64_t start, uint64_t end, std::string_view needle);
  const tarv_core::LineCopies& long_line(uint64_t start, uint64_t end);
};

// One shard's file cache: every path is read at most once, a missing one too.
class ShardFiles {
 public:
  ShardFiles(const CodeSource& source, tarv_core::RepoId repo) : source_(&source), repo_(repo) {}
  SourceFile* get(std::string_view path);
  size_t reads() const { return reads_; }

 private:
  const CodeSource* source_;
  tarv_core::RepoId repo_;
  absl::flat_hash_map<std::string, std::unique_ptr<SourceFile>> files_;
  size_t reads_ = 0;
};

struct SpanCounts {
  uint64_t spanned = 0;
  uint64_t inline_ = 0;
  int64_t saved_bytes = 0;
};

// Replaces the node's CODE texts that its POSITION places in a file by spans.
void span_node_code(std::vector<tarv_core::Cell>& cells, ShardFiles& files, Interner& interner, SpanCounts& counts);
// The span form of every CODE text of the nodes that its node's POSITION
// places in its file, made without touching the nodes: one override per
// such cell, in node order; the files are read and searched on the pool,
// and their paths numbered by `interner` in node order. `too_large` when the
// payloads pass what the overrides can name.
struct SpanPlan {
  container::CellOverrides overrides;
  SpanCounts counts;
  bool too_large = false;
};
SpanPlan plan_spans(std::span<const tarv_core::Node> nodes, const CodeSource& source, tarv_core::RepoId repo,
                    Interner& interner);

// `plan_spans` in its two halves, so that the files can be read and searched
// while other work numbers texts into the same table: `search_spans` reads
// and searches (no text is numbered), `number_spans` then numbers the paths
// in node order and makes the payloads, as `plan_spans` would. The search
// holds views of the nodes' CODE texts: the nodes stay as they are until
// the numbering is done.
class SpanSearch {
 public:
  struct Found;
  SpanSearch();
  ~SpanSearch();
  SpanSearch(SpanSearch&&) noexcept;
  SpanSearch& operator=(SpanSearch&&) noexcept;

 private:
  friend SpanSearch search_spans(std::span<const tarv_core::Node>, const CodeSource&, tarv_core::RepoId);
  friend SpanPlan number_spans(SpanSearch, std::span<const tarv_core::Node>, Interner&);
  std::unique_ptr<Found> found_;
};
SpanSearch search_spans(std::span<const tarv_core::Node> nodes, const CodeSource& source, tarv_core::RepoId repo);
SpanPlan number_spans(SpanSearch search, std::span<const tarv_core::Node> nodes, Interner& interner);

// That plan applied to the nodes themselves.
SpanCounts span_nodes_code(std::vector<tarv_core::Node>& nodes, const CodeSource& source, tarv_core::RepoId repo,
                           Interner& interner);

struct CodeLoadCounts {
  uint64_t rehydrated = 0;
  uint64_t unresolved = 0;
};

// Every span CODE cell of the nodes back to text (or to span JSON when the
// text cannot be re-read).
error::StoreResult<CodeLoadCounts> expand_code_spans(std::vector<tarv_core::Node>& nodes,
                                                     const ArchivedStringTable& table, const CodeSource* source,
                                                     tarv_core::RepoId repo);

struct NodesWithCode {
  std::vector<tarv_core::Node> nodes;
  CodeLoadCounts counts;
};

// The nodes of a validated core with their span CODE cells back to text, as
// `expand_code_spans` over `core.nodes()` gives them, without copying the
// span bytes first.
// `records_read`, when given, is called once the records were read, before
// the files are: from then on only the table's bytes are read.
error::StoreResult<NodesWithCode> owned_nodes_expanded(const container::ArchivedContainer& core,
                                                       const ArchivedStringTable& table, const CodeSource* source,
                                                       const std::function<void()>& records_read = {});
error::StoreResult<CodeLoadCounts> expand_file_code_spans(const container::MmapContainer& file,
                                                          std::vector<tarv_core::Node>& nodes,
                                                          const CodeSource* source, tarv_core::RepoId repo);

}  // namespace tarv_store::code_section
