#pragma once
// POSITION: where a node's source lies. Parsers write the JSON form
// {"file":F,"start_line":S,"end_line":E} with 0-based rows; the Terraform
// parser writes the text form "F:S-E" with 1-based lines. Readers that want
// only the file use `position_file`, which decodes that one member and
// allocates nothing else: it runs once per node in several passes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "code-domain/src/cells/read.h"

namespace tarv_code_domain::cells {

struct Position {
  std::optional<std::string> file;
  std::optional<int64_t> start_line;
  std::optional<int64_t> end_line;
  friend bool operator==(const Position&, const Position&) = default;
};

// {"file":...,"start_line":S,"end_line":E}, compact; a missing line is 0.
std::string to_payload(const Position& p);
// A spelt cell: the file's positions share one template.
tarv_core::Cell to_cell(const Position& p);
// The payload of a POSITION cell for its JSON text, spelt when it has the
// compact form's two lines.
tarv_core::CellPayload position_payload(std::string_view json);

// The JSON form, text or JSON payload: an object whose "file" is a string
// and whose lines are integers when present; unknown members are skipped and
// a later duplicate wins. A `[start, end]` array gives the lines alone.
template <>
std::optional<Position> read<Position>(const tarv_core::Cell& cell);

// The decoded "file" of a POSITION cell's JSON form (in a text or JSON
// payload); none for any other cell or a payload without a string "file".
std::optional<std::string> position_file(const tarv_core::Cell& cell);
// The first POSITION cell's that has one.
std::optional<std::string> position_file(std::span<const tarv_core::Cell> cells);
// The "file" of a POSITION cell as stored, escapes left in: a view into the
// payload for readers that keep no copy.
std::optional<std::string_view> stored_position_file(const tarv_core::Cell& cell);
// The compact form as producers write it, read without parsing: the string
// after the first "file":" of a POSITION cell's JSON payload (escapes
// decoded) and the digits after "start_line": and "end_line":. Blanks
// between tokens make a member absent.
struct CompactPosition {
  std::optional<std::string> file;
  std::optional<uint32_t> start_line;
  std::optional<uint32_t> end_line;
};
CompactPosition compact_position(const tarv_core::Cell& cell);
// The first POSITION cell's compact "file".
std::optional<std::string> compact_position_file(std::span<const tarv_core::Cell> cells);
// The first POSITION cell's compact "file", as `compact_position_file`
// reads it, without a copy: a view into the payload (or its template) when
// the path holds no escape, into `scratch` decoded otherwise. Valid while
// the cells live and `scratch` is not changed.
std::optional<std::string_view> compact_position_file_view(std::span<const tarv_core::Cell> cells,
                                                           std::string& scratch);
// True when the cell's JSON form names exactly `file`.
bool names_file(const tarv_core::Cell& cell, std::string_view file);

// The text form "path:S-E" of the Terraform parser.
struct TextPosition {
  std::string path;
  uint64_t start_line = 0;  // 1-based
  uint64_t end_line = 0;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};
tarv_core::Cell to_cell(const TextPosition& p);
// The path of a text POSITION: everything before the last colon (the whole
// text when there is none).
std::optional<std::string_view> text_position_path(const tarv_core::Cell& cell);

}  // namespace tarv_code_domain::cells
