#pragma once
// The per-file parse record as the parse cache keeps it on disk. The
// canonical compact form (file_parse_compact.h) spends eight bytes on every
// length and every node id, and node ids are hashes that no compressor can
// shrink; a record names the same few nodes and texts many times over. This
// form leaves out a node's id where it is the hash of the node's
// repository, kind and qname (the node carries those, for the first node of
// its id), names a node of the record by its place in the record's node list
// (edges, callers and children as steps from the node named before),
// writes numbers as varints (lines and places as steps from the last),
// keys the navigation tables in node order as steps from the last key,
// writes each text once per record (later uses name it by number) and a
// node's name that ends its qname as its length, with the node that
// carries the qname where the name lies in the bytes written for it. It is private to the
// cache: its version is the cache file's, and nothing else reads it.
//
// A CODE text that is a slice of the file the record was parsed from is
// written as its place there, a DOC text as the pieces of the file it joins
// (and the few bytes found nowhere in it), and a spelt POSITION or EVIDENCE
// as its template and numbers, so that reading either makes the cell the
// build holds without spelling or copying it.
//
// Reading takes untrusted bytes: every count, reference and number is
// checked, no list is reserved beyond what the input left could hold, and
// damage fails the read with a message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "code-domain/src/file_parse.h"
#include "core/src/cell.h"

namespace tarv_code_domain {

// Where a record's CODE texts are put: handed the text as it lies in the
// reader's input (valid only during the call) and the node's first POSITION
// cell (null for none), gives the payload of the same bytes to keep, such
// as a slice of the node's file text.
class CodeTexts {
 public:
  virtual tarv_core::CellPayload payload(std::string_view code, const tarv_core::Cell* pos) = 0;
  // The payload of a CODE text stored as its place in the file: bytes
  // [offset, offset + length) of the file; nothing when the file does not
  // hold them, which fails the read.
  virtual std::optional<tarv_core::CellPayload> at(uint64_t offset, uint64_t length) {
    (void)offset;
    (void)length;
    return std::nullopt;
  }
  // The text of the file the record was parsed from, for DOC texts stored as
  // pieces of it; false when the reader has no file, and such a DOC text
  // then reads empty.
  virtual bool file_text(std::string_view& text) {
    (void)text;
    return false;
  }

 protected:
  ~CodeTexts() = default;
};

// Writes `fp` into `out` (replacing its contents; its capacity is kept, so
// a worker's buffer serves record after record). `file`: the text the
// record was parsed from, whose slices are written as places; null for
// none.
void write_stored(std::string& out, const FileParse& fp, const std::string* file);

// Reads the record that fills `bytes` exactly. Without `code`, a CODE or DOC
// text stored as places fails the read; with it, places are read through
// `code->at` and inline CODE texts handed to `code->payload`. On failure
// returns false and sets `error`.
bool read_stored(std::string_view bytes, FileParse& fp, CodeTexts* code, std::string& error);

}  // namespace tarv_code_domain
