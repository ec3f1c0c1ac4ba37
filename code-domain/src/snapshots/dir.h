#pragma once
// The rules the three snapshot directories under `<repo>/.tarv/` share:
// `meta.json` (pretty JSON, row counts, a content hash of the data files)
// beside two JSON-lines data files, written so that a reader can always tell
// a complete snapshot from a torn, stale or hand-edited one.
//
// The repository is untrusted: `.tarv` and the snapshot directory may be
// committed as symbolic links. Every write, removal and read here walks from
// the repository root without following a link, and temporary files have
// unique names, so nothing a repository holds can redirect a snapshot write
// out of it or make two writers share a temporary file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/snapshots/records.h"
#include "core/src/json_reader.h"
#include "core/src/result.h"

namespace tarv_code_domain::snapshots {

namespace fs = std::filesystem;

// A value or the message that explains why there is none.
template <typename T>
using Checked = tarv_core::Result<T>;

// Success or a message.
using Status = std::optional<std::string>;

// The largest data or meta file a reader accepts: the files are committed
// with the repository and read whole.
// The metadata file of every snapshot directory.
inline constexpr std::string_view kMetaFile = "meta.json";
inline constexpr size_t kSnapshotFileCap = size_t{1} << 30;

// XXH64 (seed 0) of the parts concatenated, as 16 lowercase hex digits.
std::string data_hash(std::span<const std::string_view> parts);
std::string source_hash(std::string_view bytes);

// One snapshot directory, `<repo>/.tarv/<name>/`.
struct SnapshotDir {
  fs::path repo;
  std::string name;  // "history-snapshot", "test-snapshot", "scip-snapshot"
  std::string tag;   // "[history]", "[tests]", "[scip]"

  fs::path rel() const { return fs::path(".tarv") / name; }
  fs::path path() const { return repo / rel(); }
  std::string display() const;
};

// Creates the directory and its missing parents; "create {}: {}" on failure,
// also when `.tarv` or the directory is a symbolic link.
Status create_dir(const SnapshotDir& dir);
// Replaces `file` in the directory through a unique temporary file beside
// it; "write {}: {}" or "rename {} -> {}: {}" on failure.
Status write_atomic(const SnapshotDir& dir, std::string_view file, std::string_view bytes);
// Deletes `file` in the directory; a missing file is success; "remove {}: {}".
Status remove_if_present(const SnapshotDir& dir, std::string_view file);

// What a reader finds when it opens a directory.
enum class Presence { Absent, Present, Refused };
struct Opened {
  Presence presence = Presence::Absent;
  std::string reason;  // when refused
};
Opened probe(const SnapshotDir& dir);

// The whole of `file`: "{} absent" when it does not exist, "{}: {}" for any
// other failure (a link, not a regular file, too large, unreadable).
Checked<std::string> read_required(const SnapshotDir& dir, std::string_view file);
// The whole of an optional `file`: empty bytes when it does not exist.
Checked<std::string> read_optional(const SnapshotDir& dir, std::string_view file);

// The "<tag> snapshot incomplete dir={} reason={}" line.
void report_incomplete(const SnapshotDir& dir, std::string_view reason);

// Pretty JSON, two spaces per level, of a compact JSON text, plus one line
// feed: the `meta.json` form.
std::string pretty_json(std::string_view compact);

// Reads one JSON-lines file: lines numbered from 1 (blank lines counted),
// whitespace-only lines skipped, each other line exactly one value read with
// `read(records::Cursor&, T&) -> records::FieldError`. The first failure is
// "{file}:{line}: {error}".
template <typename T, typename Read>
Checked<std::vector<T>> parse_jsonl(std::string_view file, std::string_view bytes, Read&& read);

// "<message> at line L column C" for an error inside `text`.
std::string json_error_text(std::string_view text, const tarv_core::json::Error& e);

// A quoted text for messages: "..." with quotes, backslashes and control
// characters escaped.
std::string quoted_text(std::string_view text);

namespace detail {
bool is_blank_line(std::string_view line);
}  // namespace detail

template <typename T, typename Read>
Checked<std::vector<T>> parse_jsonl(std::string_view file, std::string_view bytes, Read&& read) {
  std::vector<T> rows;
  size_t line_no = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? bytes.size() : nl;
    std::string_view line = bytes.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? bytes.size() : nl + 1;
    ++line_no;
    if (detail::is_blank_line(line)) continue;
    tarv_core::json::Result<T> row = records::read_row<T>(line, read);
    if (!row) {
      return Checked<std::vector<T>>::failure(std::string(file) + ":" + std::to_string(line_no) + ": " +
                                              json_error_text(line, row.error()));
    }
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace tarv_code_domain::snapshots
