#pragma once
// The `.gmap` container: a 32-byte preamble, named sections, and the archived
// core last. Writers hand a file's bytes out in file order as they are made
// (`write_records_to`) and replace the file at once; readers map it, validate the archived bytes once and read them in place, so
// no byte of a file is trusted before a check has covered it.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/archive.h"
#include "core/src/atomic_file.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "store/src/error.h"

namespace tarv_store::container {

using error::StoreError;
using error::StoreResult;
using error::StoreStatus;

inline constexpr std::string_view kFileMagic = "TARVGMAP";
inline constexpr std::array<uint8_t, 4> kHeaderMagic = {'G', 'M', 'A', 'P'};
inline constexpr uint32_t kFormatVersion = error::kFormatVersion;
inline constexpr uint64_t kPreambleSize = 32;
inline constexpr uint64_t kAlign = 16;
// The text of a validation failure, whatever the validator's own reason.
inline constexpr std::string_view kDoesNotValidate =
    "archive does not validate (same format version, different layout: a dev build from another commit, or a "
    "damaged file)";

struct RegistryEntry {
  uint32_t id = 0;
  std::string name;
  friend bool operator==(const RegistryEntry&, const RegistryEntry&) = default;
};

// Format marker, domain and the numbering of the three fixed tables as they
// were when the file was written.
struct Header {
  std::array<uint8_t, 4> magic = kHeaderMagic;
  uint32_t version = kFormatVersion;
  std::string domain = "code";
  std::vector<RegistryEntry> cell_types;
  std::vector<RegistryEntry> edge_categories;
  std::vector<RegistryEntry> node_kinds;

  static Header for_code();
  friend bool operator==(const Header&, const Header&) = default;
};

struct SectionEntry {
  std::string name;
  uint64_t offset = 0;
  uint64_t length = 0;
  friend bool operator==(const SectionEntry&, const SectionEntry&) = default;
};

// The record stored as a file's core.
struct Container {
  Header header;
  tarv_core::RepoId repo;
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  std::vector<std::pair<tarv_core::NodeId, tarv_core::NodeKindId>> kinds;
  std::vector<SectionEntry> sections;
  friend bool operator==(const Container&, const Container&) = default;
};

// Receives a file's bytes in order, piece by piece; an error stops the write.
using ByteSink = std::function<StoreStatus(std::string_view)>;

// One section for the writer: its name and archived bytes. A section the
// streamed writer makes only when its place in the file is reached has no
// bytes but a `make` that hands exactly `made_size` bytes to the sink.
struct EncodedSection {
  EncodedSection() = default;
  EncodedSection(std::string name_, std::string bytes_) : name(std::move(name_)), bytes(std::move(bytes_)) {}
  EncodedSection(std::string name_, uint64_t size, std::function<StoreStatus(const ByteSink&)> make_)
      : name(std::move(name_)), made_size(size), make(std::move(make_)) {}

  std::string name;
  std::string bytes;
  uint64_t made_size = 0;
  std::function<StoreStatus(const ByteSink&)> make;

  uint64_t size() const { return make ? made_size : bytes.size(); }
};

StoreResult<std::vector<RegistryEntry>> registry(std::string_view table,
                                                 const std::vector<std::pair<uint32_t, std::string_view>>& pairs);

// The whole file; rewrites the container's `sections` and sorts its `kinds`.
StoreResult<std::string> encode_file(Container& container, const std::vector<EncodedSection>& sections);

// The cells whose stored form is not the record's own payload (interned
// evidence, code spans): the writer stores each one's bytes as a Bytes
// payload in its place. Sorted by record, then cell. A cell's place and the
// end of its bytes take twelve bytes; the bytes lie one after another in
// `bytes`, each cell's starting where the one before it ends.
struct CellOverrides {
  struct Place {
    uint32_t record = 0;
    uint32_t cell = 0;
    uint32_t end = 0;
  };
  std::vector<Place> places;
  std::string bytes;

  size_t size() const { return places.size(); }
  uint32_t begin_of(size_t i) const { return i == 0 ? 0 : places[i - 1].end; }
  std::string_view bytes_of(size_t i) const {
    const uint32_t from = begin_of(i);
    return std::string_view(bytes).substr(from, places[i].end - from);
  }
  // Appends a cell after the last one; false when the bytes would pass
  // what a place can name.
  bool add(uint32_t record, uint32_t cell, std::string_view b) {
    if (bytes.size() + b.size() > UINT32_MAX) return false;
    bytes.append(b);
    places.push_back({record, cell, static_cast<uint32_t>(bytes.size())});
    return true;
  }
  // `parts`, each sorted and each wholly after the one before it, as one
  // list; every part is released once it is copied. False when the bytes
  // pass what a place can name.
  static bool join(std::vector<CellOverrides>& parts, CellOverrides& out);
};

// The records of one file as the streamed writer reads them: the graph's
// own nodes and edges, read where they lie, with the cells whose stored
// form differs given apart, so that no copy of the records is made.
struct RecordsToWrite {
  const Header* header = nullptr;
  tarv_core::RepoId repo;
  std::span<const tarv_core::Node> nodes;
  std::span<const tarv_core::Edge> edges;
  const CellOverrides* node_cells = nullptr;  // none when null
  const CellOverrides* edge_cells = nullptr;
  // Sorted by node id.
  std::span<const std::pair<tarv_core::NodeId, tarv_core::NodeKindId>> kinds;
  // Where `kinds` lie, when they may be released once the file's tail holds
  // them (before any section or record is written).
  std::vector<std::pair<tarv_core::NodeId, tarv_core::NodeKindId>>* release_kinds = nullptr;
};

// The bytes `encode_file` gives for a container holding these records,
// handed to `sink` in file order. The core is sized before any byte is
// made (the preamble names its length), then made a run of records at a
// time on the pool and released once handed over: what is held is the
// sections, a few runs in flight and eight bytes per record.
StoreStatus write_records_to(const RecordsToWrite& records, std::vector<EncodedSection>& sections,
                             const ByteSink& sink);

// The preamble checks; the core's byte range [first, second).
StoreResult<std::pair<uint64_t, uint64_t>> split_file(std::string_view bytes);

namespace detail {
// Shared by the whole-file and the streamed writers.
inline constexpr size_t kRegistryEntrySize = 16;
inline constexpr size_t kSectionEntrySize = 24;
// Offsets of the root record's fields.
namespace root {
inline constexpr size_t kMagic = 0, kVersion = 4, kDomain = 8, kCellTypes = 16, kEdgeCategories = 24,
                        kNodeKinds = 32, kRepo = 40, kNodes = 48, kEdges = 56, kKinds = 64, kSections = 72;
}  // namespace root
size_t archive_registry(tarv_core::ArchiveWriter& w, const std::vector<RegistryEntry>& entries);
size_t archive_sections(tarv_core::ArchiveWriter& w, const std::vector<SectionEntry>& entries);
// A section's bytes to `sink`: its own, or those its `make` hands over,
// which must be the size it was laid out at.
StoreStatus write_section(const EncodedSection& section, const ByteSink& sink);
// Where each section goes (16-aligned, in order, behind the preamble) and
// where the core starts.
struct SectionLayout {
  std::vector<SectionEntry> entries;
  uint64_t core_offset = 0;
};
StoreResult<SectionLayout> lay_out_sections(const std::vector<EncodedSection>& sections);
}  // namespace detail

// --- The archived core, read in place ------------------------------------------------

// Size of the archived root record of a `Container`.
inline constexpr size_t kContainerRootSize = 80;

// Archives a container (its sections as given); the core's bytes.
StoreResult<std::string> archive_container(const Container& c);

// Validates `core` (which must start at a 16-aligned address) as an archived
// container; the validator's message on failure.
std::optional<std::string> validate_container(std::string_view core);

// A validated archived container, read in place.
class ArchivedContainer {
 public:
  explicit ArchivedContainer(std::string_view core)
      : view_(core), root_(core.size() - kContainerRootSize) {}

  std::array<uint8_t, 4> magic() const;
  uint32_t version() const { return view_.u32(root_ + 4); }
  std::string_view domain() const { return view_.text(root_ + 8); }
  tarv_core::RepoId repo() const { return tarv_core::RepoId(view_.u64(root_ + 40)); }
  size_t node_count() const { return view_.list(root_ + 48).count; }
  size_t edge_count() const { return view_.list(root_ + 56).count; }
  std::vector<SectionEntry> sections() const;
  // Owned copies.
  std::vector<tarv_core::Edge> edges() const;
  std::vector<tarv_core::Node> nodes() const;
  std::vector<std::pair<tarv_core::NodeId, tarv_core::NodeKindId>> kinds() const;
  size_t kind_count() const;
  // The kind entry `i` (below `kind_count()`), read in place.
  std::pair<tarv_core::NodeId, tarv_core::NodeKindId> kind(size_t i) const;
  Container to_owned() const;
  // The records in place, for readers that make their own owned copies.
  tarv_core::ArchivedNode node(size_t i) const;
  tarv_core::ArchivedEdge edge(size_t i) const;

 private:
  std::vector<RegistryEntry> registry_at(size_t header) const;

  tarv_core::ArchiveView view_;
  size_t root_;
};

// --- Reading a mapped file --------------------------------------------------------------

// Checks a section's archived bytes; the validator's message on failure.
using SectionValidator = std::function<std::optional<std::string>(std::string_view)>;

// A container file mapped read-only; every view it hands out lives no longer
// than the handle.
class MmapContainer {
 public:
  static StoreResult<MmapContainer> open(const std::filesystem::path& path);
  // The same, with `alongside(bytes)` run over the whole mapped file on the
  // pool while the core is validated (a reader's hash of the file); it runs
  // whenever the file could be mapped, even if the checks then fail.
  static StoreResult<MmapContainer> open(const std::filesystem::path& path,
                                         const std::function<void(std::string_view)>& alongside);

  MmapContainer(MmapContainer&& o) noexcept;
  MmapContainer& operator=(MmapContainer&& o) noexcept;
  MmapContainer(const MmapContainer&) = delete;
  MmapContainer& operator=(const MmapContainer&) = delete;
  ~MmapContainer();

  // The whole mapped file.
  std::string_view bytes() const { return {data_, size_}; }
  // The validated core. It is validated once, when the file is opened:
  // writers replace a file whole and never rewrite it in place, so the
  // mapped bytes checked then are the bytes read later.
  StoreResult<ArchivedContainer> archived() const;
  // The validated bytes of the first section named `name`; nothing when no
  // section has that name.
  StoreResult<std::optional<std::string_view>> section(std::string_view name, const SectionValidator& validate) const;
  const std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>>& section_table() const { return sections_; }
  // Where the validated core ends. A file the writer made ends there too;
  // bytes past it are no part of any container.
  uint64_t core_end() const { return core_.second; }
  // Hands the mapped pages back to the system but those of the section
  // `keep` (all of them when there is no such section). The mapping stays
  // and reads the same bytes: a page read again is read from the file,
  // which writers never rewrite in place. For a reader done with the rest
  // of the file while it still holds views into that section.
  void release_pages_but(std::string_view keep) const;

 private:
  MmapContainer() = default;
  void release();
  // The checks of a freshly mapped file: preamble, core, header, sections.
  StoreStatus check();
  StoreResult<MmapContainer> checked();

  const char* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
  bool core_valid_ = false;
  std::pair<uint64_t, uint64_t> core_{0, 0};
  std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> sections_;
};

// The ordered checks of the stored section table against the core offset.
StoreResult<std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>>> resolve_sections(
    const std::vector<SectionEntry>& entries, uint64_t core_offset);

// XXH64 (seed 0), as 16 lower-case hex digits.
std::string hex_xxhash64(std::string_view bytes);

// Replaces `path` with `bytes` through a unique temporary file in the same
// directory, synced before the rename, so readers and a concurrent writer
// never see a mixture. With `root`, no directory between it and `path` may
// be a symbolic link.
StoreStatus write_atomic(const std::filesystem::path& path, std::string_view bytes,
                         const std::optional<std::filesystem::path>& root = std::nullopt);

// Replaces `path` with bytes written as they are made, through a unique
// temporary file in the same directory that is renamed over it once all
// are written; a failure or an `abort` leaves `path` as it was and no
// temporary file behind. The bytes are hashed as they pass, a large piece
// on the pool while it is written. With
// `previous_hash` (the hash the layout recorded for the file), the bytes
// are first compared with the file as it stands and nothing is written
// while they match: a file that ends up identical and carries that hash is
// left untouched.
class StreamedFile {
 public:
  StreamedFile() = default;
  ~StreamedFile();
  StreamedFile(const StreamedFile&) = delete;
  StreamedFile& operator=(const StreamedFile&) = delete;

  StoreStatus open(const std::filesystem::path& path, const std::optional<std::filesystem::path>& root,
                   std::optional<std::string> previous_hash);
  StoreStatus write(std::string_view bytes);
  struct Finished {
    std::string hash;  // `hex_xxhash64` of every byte written
    bool replaced = false;
  };
  // Replaces the file (or keeps it when unchanged); the writer is closed.
  StoreResult<Finished> finish();
  void abort();

 private:
  StoreStatus diverge();
  // `diverge` leaving the writer as it is on a failure.
  StoreStatus diverge_kept();
  StoreStatus put(std::string_view bytes);
  void close_old();

  std::filesystem::path path_;
  tarv_core::atomic_file::WriteOptions options_;
  tarv_core::atomic_file::AtomicWriter out_;
  std::optional<std::string> previous_hash_;
  void* state_ = nullptr;  // the running hash
  int old_fd_ = -1;        // the file as it stands, while the bytes match it
  uint64_t old_size_ = 0;
  std::string old_buf_;    // a piece of it, read to compare
  uint64_t at_ = 0;
  bool matching_ = false;  // every byte so far equals the existing file's
  bool open_ = false;
};

// A 16-aligned copy of some bytes, for validating data that did not arrive
// aligned.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::string_view bytes);
  std::string_view view() const { return {data_, size_}; }

 private:
  struct alignas(16) Chunk {
    char b[16];
  };
  std::vector<Chunk> storage_;
  const char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tarv_store::container
