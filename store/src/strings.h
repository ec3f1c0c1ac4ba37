#pragma once
// A shard's string table and the interned form of EVIDENCE cells. Evidence
// repeats a handful of emitter, rule and file texts across thousands of
// edges; on disk each cell becomes a few varints into the table, and reading
// (evidence_read.h) restores the exact JSON text, which is why only cells
// that round-trip byte for byte are interned.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/edge.h"
#include "store/src/container.h"
#include "store/src/error.h"

namespace tarv_store::code_section {

using error::StoreError;
using error::StoreStatus;

inline constexpr std::string_view kStringsSection = "strings";
inline constexpr uint8_t kEvidenceTag = 1;

struct StringTable {
  std::vector<std::string> strings;
};

// Extends a list of texts; each text keeps the first index it was given.
class Interner {
 public:
  explicit Interner(std::vector<std::string>& strings);
  uint64_t ix(std::string_view text);

 private:
  std::vector<std::string>* strings_;
  absl::flat_hash_map<std::string, uint64_t> index_;
};

// Unsigned LEB128; messages "truncated varint (<what>) at byte N" and
// "varint (<what>) overflows u64".
std::optional<uint64_t> take_varint(std::string_view data, size_t& pos, std::string_view what, std::string& error);
void put_varint(std::string& out, uint64_t v);

// One unsigned LEB128 value at `pos`, as `take_varint` reads it; false for
// one that is truncated or overflows (whose message only the full read
// makes). For the hot decoders: no message or variant is made on the way.
inline bool quick_varint(std::string_view bytes, size_t& pos, uint64_t& v) {
  // Most fields take one byte, and most others (a line, a later text's
  // index) two.
  if (pos < bytes.size() && !(static_cast<uint8_t>(bytes[pos]) & 0x80)) {
    v = static_cast<uint8_t>(bytes[pos++]);
    return true;
  }
  if (pos + 1 < bytes.size() && !(static_cast<uint8_t>(bytes[pos + 1]) & 0x80)) {
    v = (static_cast<uint8_t>(bytes[pos]) & 0x7Fu) | uint64_t{static_cast<uint8_t>(bytes[pos + 1])} << 7;
    pos += 2;
    return true;
  }
  v = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= bytes.size()) return false;
    const auto b = static_cast<uint8_t>(bytes[pos++]);
    if (i == 9 && b > 1) return false;
    v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return true;
  }
  return false;
}

// The "strings" section: archive, validate, read in place.
std::string archive_string_table(const StringTable& table);
std::optional<std::string> validate_string_table(std::string_view bytes);

class ArchivedStringTable {
 public:
  // Only on validated bytes.
  explicit ArchivedStringTable(std::string_view bytes);
  // The empty table of a shard without a "strings" section.
  ArchivedStringTable() = default;
  size_t size() const { return count_; }
  std::string_view at(size_t i) const { return view_.text(first_ + i * 8); }
  std::optional<std::string_view> lookup(uint64_t i) const {
    if (i >= count_) return std::nullopt;
    return at(static_cast<size_t>(i));
  }
  // Names these bytes for as long as the process runs: two tables of one
  // identity (copies of one table) hold the same strings, whatever address
  // later bytes are mapped at.
  uint64_t identity() const { return identity_; }

 private:
  tarv_core::ArchiveView view_{std::string_view()};
  size_t first_ = 0;
  size_t count_ = 0;
  uint64_t identity_ = 0;
};

struct EvidenceCounts {
  uint64_t interned = 0;
  uint64_t kept = 0;
};

// The interned form of every EVIDENCE cell of the edges that round-trips,
// made without touching the edges: one override per such cell. The cells'
// texts are appended to `strings`. `too_large` when the payloads pass what
// the overrides can name (no override is then made).
struct EvidencePlan {
  container::CellOverrides overrides;
  EvidenceCounts counts;
  bool too_large = false;
};
EvidencePlan plan_evidence(std::span<const tarv_core::Edge> edges, std::vector<std::string>& strings);

// Rewrites every EVIDENCE cell of the edges that round-trips into the
// interned form, appending its texts to `strings`.
EvidenceCounts intern_evidence(std::vector<tarv_core::Edge>& edges, std::vector<std::string>& strings);

// The shard's "strings" section, validated; an empty table when absent.
error::StoreResult<ArchivedStringTable> file_strings(const container::MmapContainer& file);

}  // namespace tarv_store::code_section
