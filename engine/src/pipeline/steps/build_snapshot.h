#pragma once
// The build snapshot: the finished graph of an incremental build, kept beside
// the parse cache with a fingerprint of everything that decided it (the
// engine, the repository's identity, every walked file's path and text, the
// roots and collapsed directories, the overlay, the configuration files the
// language builds read, the environment settings that steer the build). An
// incremental build whose fingerprint matches serves the snapshot instead of
// parsing, building and running the passes again.
//
// The graph is stored as LZ4 blocks: per repository graph one block of its
// nodes' ids, blocks of its tables (navigation, symbols, accessors) and one
// block per slice of its lists, so that blocks are encoded and decoded on
// the pool, each slice straight into its place. The ids block is read first,
// with the qnames: a node's id that is the hash of its repository, kind and
// qname is made again from them rather than stored. The other blocks name a
// node of the graph by its place among those ids (an id no node carries in
// full), and write their numbers as varints. A
// slice of the lists is laid out by column, each field of its records in a
// stream of its own, so that LZ4 finds like beside like.
// A code cell that slices its file's text is stored as its place in that
// file, the file listed once by path, size and checksum: the decoding takes
// the text from the walk and slices it again, so the file's bytes are neither
// stored nor copied twice. The file's checksum is the walk's, taken when
// the file was read, so neither the writing nor the reading hashes the text
// again; the fingerprint holds the same checksums in place of the texts.
// The blocks are written to the file as the pool makes them, and the table
// of their sizes, the fingerprint and the checksum follow them at its end.
// A damaged, truncated or foreign file is no snapshot, and the build runs.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/cell.h"
#include "core/src/node_id.h"
#include "engine/src/pipeline/steps/walk.h"
#include "graph/src/merged.h"

namespace tarv_engine::build::snapshot {

inline constexpr std::string_view kSnapshotRel = ".tarv/graph/build_snapshot.bin";
// Beside it, the answers' first indexes of the graph it holds (the layout's
// stored form under a name of its own), tied to its fingerprint.
inline constexpr std::string_view kAnswersName = "build_snapshot.answers.bin";
// The file format this engine writes and reads; another is no snapshot.
inline constexpr uint32_t kFormatVersion = 13;

struct Fingerprint {
  uint64_t lo = 0;
  uint64_t hi = 0;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

// The text the answers' file beside a snapshot with fingerprint `fp` is
// tied to.
std::string answers_key(const Fingerprint& fp);

// What the fingerprint covers besides the walk.
struct Inputs {
  std::string_view repo_path;
  std::string_view tree;
  tarv_core::RepoId repo;
  std::string_view label;
  bool overlay = true;
  // The overlay text given by the caller; else `.tarv/overlay.toml` is read.
  const std::optional<std::string>* overlay_text = nullptr;
  // Files outside the walk that the build reads, existing or not.
  std::vector<std::filesystem::path> files;
};

Fingerprint fingerprint(const Inputs& in, const walk::WalkResult& walk);

// What a snapshot holds: a build result's graph and the tables beside it.
struct Parts {
  tarv_graph::merged::MergedGraph graph;
  std::map<tarv_core::RepoId, std::string> labels;
  std::map<tarv_core::RepoId, std::string> roots;
  std::vector<std::string> parse_errors;
};

// The same, borrowed from a build result.
struct PartsView {
  const tarv_graph::merged::MergedGraph* graph = nullptr;
  const std::map<tarv_core::RepoId, std::string>* labels = nullptr;
  const std::map<tarv_core::RepoId, std::string>* roots = nullptr;
  const std::vector<std::string>* parse_errors = nullptr;
};

// The walked files' texts and checksums by repository-relative path. A graph decoded with them has
// its code cells slice these texts, as a build's cells do; a snapshot whose
// code slices a file they do not hold, or hold with other bytes, is no
// snapshot. Written with them, a graph whose code slices one of these texts
// takes its checksum from the walk.
class FileTexts {
 public:
  // `hold`: the texts are kept alive here, as a decoding needs them;
  // otherwise they are only recognised while something else holds them.
  explicit FileTexts(const walk::WalkResult& walk, bool hold = true);
  // Stops holding the texts: from now on they are only recognised while
  // something else holds them, as if built without `hold`.
  void let_go();
  // The text of `path` and the walk's checksum of it, found at once; the
  // text is null for a file the walk did not read or this table does not
  // hold, the checksum for a file the walk did not read.
  struct Held {
    const tarv_core::SharedText* text = nullptr;
    const walk::TextSum* sum = nullptr;
  };
  Held held(std::string_view path) const;
  // The checksum of `path` when `text` is the very text the walk read for it.
  std::optional<walk::TextSum> sum_of(std::string_view path, const std::string* text) const;

 private:
  struct Known {
    tarv_core::SharedText text;  // null unless held
    tarv_core::WeakText seen;
    walk::TextSum sum;
  };
  absl::flat_hash_map<std::string, Known> by_path_;
};

// The parts of `bytes` when they are a sound snapshot with fingerprint `fp`;
// otherwise why not ("fingerprint differs" for a stale one).
std::variant<Parts, std::string> decode(std::string_view bytes, const Fingerprint& fp,
                                        const FileTexts* texts = nullptr);

// Writes the snapshot under `repo_path` (no link followed on the way);
// the error text on failure. The checksums of the texts `known` recognises
// are taken from it; other texts are hashed.
std::optional<std::string> save(std::string_view repo_path, const Fingerprint& fp, const PartsView& parts,
                                const FileTexts* known = nullptr);

// The snapshot under `repo_path` when it matches `fp`; otherwise why not
// ("none" when there is no file).
std::variant<Parts, std::string> load(std::string_view repo_path, const Fingerprint& fp,
                                      const FileTexts* texts = nullptr);

// A snapshot file read as far as it goes before the walk is done: mapped,
// its framing and checksum checked, its tables read, its graphs' ids read
// and its lists sized, so that all this overlaps the walk. `finish` checks
// it against the walk's fingerprint and texts and decodes the rest;
// together they give what `load_at` gives, the same faults in the same order.
struct Opened;
struct OpenedDeleter {
  void operator()(Opened* o) const;
};
using Pending = std::unique_ptr<Opened, OpenedDeleter>;

// The walk an open runs beside. A file the snapshot's code reads that is
// gone or newer than the snapshot under `tree`, or a directory holding one
// that is, makes the snapshot likely stale: the open then stops reading its
// ids and lists and leaves them to the finishing, which takes them up only
// for a snapshot that proves current. Once the walk's fingerprint is given, an open of a
// snapshot with another stops at its next step. Both only spare work: what
// the finishing gives is the same either way.
class Beside {
 public:
  explicit Beside(std::string tree) : tree_(std::move(tree)) {}
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  void give(const Fingerprint& fp) {
    fp_ = fp;
    given_.store(true, std::memory_order_release);
  }
  bool given() const { return given_.load(std::memory_order_acquire); }
  // Whether a fingerprint was given and it is not `stored`.
  bool stale(const Fingerprint& stored) const { return given() && !(fp_ == stored); }
  const std::string& tree() const { return tree_; }

 private:
  std::string tree_;
  Fingerprint fp_;
  std::atomic<bool> given_{false};
};

// `beside`, when given, must outlive the open.
Pending open(std::string_view repo_path, std::string_view rel = kSnapshotRel, const Beside* beside = nullptr);
std::variant<Parts, std::string> finish(Pending opened, const Fingerprint& fp, const FileTexts* texts = nullptr);
// The same, leaving in `opened` what the decoding did not take (the mapping,
// and the lists sized for a snapshot that is not used) for the caller to let
// go where it costs the build nothing.
std::variant<Parts, std::string> finish_keeping(Pending& opened, const Fingerprint& fp,
                                                const FileTexts* texts = nullptr);

// The same for a file of this form at `rel` under `repo_path` (the build's
// stored language-group graphs use it).
std::optional<std::string> save_at(std::string_view repo_path, std::string_view rel, const Fingerprint& fp,
                                   const PartsView& parts, const FileTexts* known = nullptr);
std::variant<Parts, std::string> load_at(std::string_view repo_path, std::string_view rel, const Fingerprint& fp,
                                         const FileTexts* texts = nullptr);

// Whether `parts` are the graph of the one repository `repo` at `root` named
// `label`, as every snapshot a build of it writes is. The fingerprint covers
// the root and the label but not the tables that repeat them, so a file
// crafted to carry the fingerprint could otherwise serve a graph rooted in
// another directory; such a file is no snapshot of this repository.
bool of_repository(const Parts& parts, tarv_core::RepoId repo, std::string_view root, std::string_view label);

// Removes the snapshot and the answers' file beside it; a missing one is no
// error.
std::optional<std::string> purge(std::string_view repo_path);

}  // namespace tarv_engine::build::snapshot
