#pragma once
// Cells written from outside a build. Tools append rows to two side files in
// `.tarv/`: cells.jsonl (entries of rule, decision and note cells) and
// vectors.jsonl (one byte vector per node). This module reads and rewrites
// those files, keeps every row and entry array in one canonical JSON form so
// rewrites are stable, and turns rows into validated cell writes. Nothing
// here locks: serialising writers is the layout store's business.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/cell.h"
#include "core/src/ids.h"
#include "core/src/json_reader.h"

namespace tarv_code_domain::external_inputs {

using JsonValue = tarv_core::json::Value;

// A value or the message that says why there is none.
template <typename T>
struct Checked {
  std::optional<T> value;
  std::string error;

  static Checked ok(T v) { return {std::move(v), {}}; }
  static Checked fail(std::string e) { return {std::nullopt, std::move(e)}; }
  explicit operator bool() const { return value.has_value(); }
};

// One line of `.tarv/cells.jsonl`.
struct CellRow {
  std::string qname;
  std::optional<std::string> kind;  // node kind name picking among nodes that share the qname
  std::optional<std::string> hint;  // identity hint of the target node
  std::string cell;                 // cell type name, "CONSTRAINT" ...
  JsonValue entry;                  // checked only where the write is applied
};

// One line of `.tarv/vectors.jsonl`.
struct VectorRow {
  std::string qname;
  std::optional<std::string> kind;
  std::optional<std::string> hint;
  std::optional<std::string> model;  // carried, never interpreted
  std::optional<uint32_t> dims;      // number of 32-bit floats
  std::string b64;                   // the vector's bytes, standard Base64
};

template <typename Row>
struct RowsRead {
  std::vector<Row> rows;              // in file order
  std::vector<std::string> problems;  // "<path>:<line>: <message>", 1-based lines
};

// Reads a whole side file. A missing file gives nothing; a bad line gives a
// problem and never hides the lines around it. Never fails. With `root`, no
// symbolic link between it and the file (nor the file itself) is followed.
template <typename Row>
RowsRead<Row> read_rows(const std::filesystem::path& path,
                        const std::optional<std::filesystem::path>& root = std::nullopt);
template <>
RowsRead<CellRow> read_rows<CellRow>(const std::filesystem::path& path,
                                     const std::optional<std::filesystem::path>& root);
template <>
RowsRead<VectorRow> read_rows<VectorRow>(const std::filesystem::path& path,
                                         const std::optional<std::filesystem::path>& root);

// One row from the text of one line.
tarv_core::json::Result<CellRow> parse_cell_row(std::string_view line);
tarv_core::json::Result<VectorRow> parse_vector_row(std::string_view line);

// One row as its canonical line, without the line feed.
std::string row_json(const CellRow& row);
std::string row_json(const VectorRow& row);

// Rewrites the file with exactly these rows, one canonical line each, through
// a temporary file renamed over the target. With `root`, no directory between
// it and the target may be a symbolic link. Nothing on success, else the
// I/O error; the target keeps its old content on failure.
std::optional<std::string> write_rows(const std::filesystem::path& path, std::span<const CellRow> rows,
                                      const std::optional<std::filesystem::path>& root = std::nullopt);
std::optional<std::string> write_rows(const std::filesystem::path& path, std::span<const VectorRow> rows,
                                      const std::optional<std::filesystem::path>& root = std::nullopt);

// A deep copy with every object's members in byte order of their keys (a key
// given twice keeps its last value).
JsonValue canonical(const JsonValue& value);
// The canonical copy rendered compactly.
std::string canonical_json(const JsonValue& value);

inline constexpr size_t kMaxVectorBytes = 65536;

// Nothing when 1..=65536 bytes and, with `dims`, exactly 4 bytes per
// dimension; else the message.
std::optional<std::string> check_vector(std::string_view bytes, std::optional<uint32_t> dims);

// The id of a cell type name (exact, case-sensitive).
std::optional<tarv_core::CellTypeId> cell_type_id(std::string_view name);

// The validated form of one external cell write.
struct CellWrite {
  struct Entry {
    JsonValue entry;
  };
  struct Vector {
    std::string bytes;
    std::optional<std::string> model;
    std::optional<uint32_t> dims;
  };

  std::string qname;
  std::optional<std::string> kind;
  std::optional<std::string> hint;
  std::variant<Entry, Vector> payload;
  tarv_core::CellTypeId cell;

  static Checked<CellWrite> try_from(const CellRow& row);
  static Checked<CellWrite> try_from(const VectorRow& row);

  CellWrite with_kind(std::optional<std::string> k) && {
    kind = std::move(k);
    return std::move(*this);
  }
  CellWrite with_hint(std::optional<std::string> h) && {
    hint = std::move(h);
    return std::move(*this);
  }
};

}  // namespace tarv_code_domain::external_inputs
