#pragma once
// Interned EVIDENCE cells read back: each payload's varints looked up in its
// shard's string table and spelt as the exact JSON text the build gave, and
// the speller that lets one file's POSITION and EVIDENCE texts share a
// template on load.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/cell.h"
#include "core/src/edge.h"
#include "store/src/container.h"
#include "store/src/error.h"
#include "store/src/strings.h"

namespace tarv_store::code_section {

// One interned payload back to its JSON text, or the inner failure message.
std::optional<std::string> decode_evidence(std::string_view payload, const ArchivedStringTable& table,
                                           std::string& error);

// Every interned EVIDENCE cell back to JSON; the first malformed one stops
// the call with a Corrupt error.
StoreStatus expand_evidence(std::vector<tarv_core::Edge>& edges, const ArchivedStringTable& table);

// The core's edges as owned records, each interned EVIDENCE cell read
// straight to its JSON text (no copy of the interned bytes is made); the
// first malformed one stops the call with the Corrupt error
// `expand_evidence` gives.
error::StoreResult<std::vector<tarv_core::Edge>> owned_edges_expanded(const container::ArchivedContainer& core,
                                                                     const ArchivedStringTable& table);

// What a slice of stored records may still spell: a few bytes of a record
// may name texts of any length, spelt again for each record that names them.
// The slice earns so much for each stored byte it reads, so what it may spend
// depends on its records alone, not on the threads; honest layouts spell
// under a hundred bytes for each stored byte.
class SpellAllowance {
 public:
  static constexpr uint64_t kPerByte = 1024;
  static constexpr uint64_t kSlack = uint64_t{1} << 16;

  void earn(uint64_t stored) { left_ += kPerByte * stored; }
  bool affords(uint64_t bytes) const { return bytes <= left_; }
  // False, spending nothing, when `bytes` pass what is left.
  bool spend(uint64_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }

 private:
  uint64_t left_ = kSlack;
};

// A stored cell's payload as `tarv_code_domain::cells::stored_payload` gives
// it, for a reader walking one slice of records in order. A file's records
// come one after another, and their POSITION and EVIDENCE texts differ only
// in their numbers: a text that matches the last spelt one around its holes
// takes its template with the new numbers put in, without searching for its
// keys or looking its template up again. The bytes are the same either way.
class RunSpeller {
 public:
  tarv_core::CellPayload payload(tarv_core::CellTypeId type, tarv_core::PayloadKind kind, std::string_view bytes);

 private:
  struct Run {
    tarv_core::SharedText tmpl;  // none while the run is empty
    uint32_t holes = 0;
    uint32_t at[2] = {0, 0};
  };
  // Whether `bytes` are the run's template with numbers in its holes, the
  // holes then in `holes`.
  bool spelt_again(const Run& run, std::string_view bytes, tarv_core::Hole (&holes)[2]) const;
  static tarv_core::CellPayload spelt(const Run& run, const tarv_core::Hole (&holes)[2]);
  Run runs_[2];  // POSITION, EVIDENCE
  // The last IMPORTS list read: a file's nodes come together and list the
  // same libraries, so they share one text.
  tarv_core::SharedText imports_;
};


StoreStatus expand_file_evidence(const container::MmapContainer& file, std::vector<tarv_core::Edge>& edges);

}  // namespace tarv_store::code_section
