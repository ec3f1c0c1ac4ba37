#pragma once
// Spelt payloads for the record cells a graph holds one of per node or per
// edge. A POSITION differs from its file's other positions only in its two
// lines and an EVIDENCE from its neighbours' only in its line, so their
// payloads are kept as one shared template per file (the text with those
// numbers cut out) and the numbers; the bytes they stand for, and so their
// equality, order and hashes, are exactly the text they were made from.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/src/cell.h"
#include "core/src/ids.h"

namespace tarv_code_domain::cells {

// `bytes` as a payload of `kind` with the decimal number right after the
// first occurrence of each key (searched in order, each after the previous
// number) cut out into a hole of a shared template. Owned bytes when a key
// is missing or its number is not plain decimal (no sign, no leading zero)
// within 32 bits; a text without keys (`keys` empty) shares its whole text.
// Templates are shared through a small cache of the calling thread's, so
// the cells of one file share one.
tarv_core::CellPayload spell(tarv_core::PayloadKind kind, std::string_view bytes,
                             std::initializer_list<std::string_view> keys);

// Length of the plain decimal u32 at the start of `s` (no sign, no leading
// zero, at most ten digits), its value in `value`; 0 when there is none.
// The numbers `spell` cuts out are exactly these.
size_t plain_u32(std::string_view s, uint32_t& value);

// A stored cell's payload of `kind` with `bytes`, in the form a build gives
// that cell: spelt for POSITION and EVIDENCE JSON, owned otherwise. Readers
// of stored graphs use it so that a decoded graph holds its cells as the
// built one did; the bytes are `bytes` in every case.
tarv_core::CellPayload stored_payload(tarv_core::CellTypeId type, tarv_core::PayloadKind kind, std::string_view bytes);

// `part`, a stretch of `text` (the bytes of `p`, as `p.view_in` gave them),
// as a view into the payload itself: the same stretch of a spelt payload's
// template when it holds no number, none when it does. Lets readers that
// hand out views into a payload read a spelt one through scratch.
std::optional<std::string_view> template_part(const tarv_core::CellPayload& p, std::string_view text,
                                              std::string_view part);

}  // namespace tarv_code_domain::cells
