#pragma once
// What the writer and the reader of the stored parse record
// (file_parse_stored.h) both hold to: the payload kinds and node head bits
// past the core ones, the ids made rather than stored, the places of a
// spelt cell's numbers and the bounds on what a record may take. Private to
// those two sources.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/file_parse.h"
#include "core/src/cell.h"

namespace tarv_code_domain::stored {

namespace ct = cell_type;
using tarv_core::Cell;
using tarv_core::CellPayload;

inline uint64_t little_endian(uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(v);
  return v;
}

// A cell's payload kind past the three payload kinds says how the payload is
// stored: as its place in the file, or as a template and its numbers.
constexpr uint32_t kPlaceKind = tarv_core::kPayloadKindCount;
constexpr uint32_t kSpeltKind = tarv_core::kPayloadKindCount + 1;
// A DOC text stored as the pieces of the file it joins.
constexpr uint32_t kPiecesKind = tarv_core::kPayloadKindCount + 2;
// A worker's buffers grown past this for one large record are let go after it.
constexpr size_t kKeptBytes = size_t{4} << 20;

// A node's first byte says what follows it: its repository (when not the
// last node's), its id (when not the hash of its kind and qname), its kind
// and its qname (those of its id, carried by the first node of the id), and
// its id's name when that ends the bytes its qname did not share with the
// qname before.
constexpr uint8_t kRepoBit = 1, kIdBit = 2, kKindBit = 4, kQnameBit = 8, kNameBit = 16;
constexpr uint8_t kNodeBits = kRepoBit | kIdBit | kKindBit | kQnameBit | kNameBit;

// The id the parsers give a node of `repo` with `kind` and `qname`.
inline NodeId node_id(tarv_core::RepoId repo, NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", repo, kind, qname);
}

// The places of a spelt cell's numbers in its template; `holes` is above 2
// for a template not used yet.
struct SpeltPlaces {
  uint32_t holes = UINT32_MAX;
  uint32_t at[2] = {0, 0};
};

// The most bytes a record's DOC texts together take from their file: a
// file's comments are read into its docs about once, and a record asking
// far more is refused rather than let grow past its own size.
inline uint64_t doc_budget(size_t file_size) { return 4 * uint64_t{file_size} + 4096; }

}  // namespace tarv_code_domain::stored
