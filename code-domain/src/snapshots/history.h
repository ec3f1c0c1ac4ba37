#pragma once
// The history snapshot, `<repo>/.tarv/history-snapshot/`: the commits the
// history sync read from git (newest first, each with the paths it changed
// and their line counts) and, optionally, per-line blame runs of the most
// changed files. Written whole by `write_history`, read verified by
// `read_history`; a later build turns it into churn and recency cells and
// co-change edges.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "code-domain/src/snapshots/dir.h"

namespace tarv_code_domain::snapshots {

struct HistoryMeta {
  uint32_t version = 1;
  std::string generator;
  std::string head;  // full commit id the history was read from
  uint64_t commits = 0;
  uint64_t max_commits = 0;
  std::optional<std::string> since;
  std::string relative_to;  // the repository's place in its work tree ("" or "sub/")
  uint64_t blame_files = 0;
  std::string data_hash;

  // A fresh record: version 1, the generator's name, zero counts and no
  // hash, which the writer fills.
  static HistoryMeta make(std::string head, uint64_t max_commits, std::optional<std::string> since,
                          std::string relative_to);
  friend bool operator==(const HistoryMeta&, const HistoryMeta&) = default;
};

struct HistoryFile {
  std::string p;  // path after the commit, relative to the repository
  std::optional<uint32_t> a;  // lines added; none for a binary file
  std::optional<uint32_t> d;  // lines deleted
  std::optional<std::string> from;  // path before a rename
  friend bool operator==(const HistoryFile&, const HistoryFile&) = default;
};

struct HistoryCommit {
  std::string c;  // commit id
  int64_t t = 0;  // committer time, Unix seconds
  std::vector<HistoryFile> files;
  friend bool operator==(const HistoryCommit&, const HistoryCommit&) = default;
};

// [first line, last line, committer time]: 1-based inclusive lines last
// changed at one committer time.
using BlameRun = std::array<int64_t, 3>;

struct BlameFile {
  std::string p;
  std::vector<BlameRun> runs;
  friend bool operator==(const BlameFile&, const BlameFile&) = default;
};

struct HistorySnapshot {
  HistoryMeta meta;
  std::vector<HistoryCommit> commits;
  std::vector<BlameFile> blame;
};

inline constexpr std::string_view kHistoryGenerator = "tarv history sync";

SnapshotDir history_dir(const std::filesystem::path& repo);

// Replaces the history snapshot; the meta as written, or a message.
Checked<HistoryMeta> write_history(const std::filesystem::path& repo, HistoryMeta meta,
                                   const std::vector<HistoryCommit>& commits, std::vector<BlameFile> blame);

// The verified snapshot, or none: silently when there is no directory, after
// one "[history] snapshot incomplete" line otherwise.
std::optional<HistorySnapshot> read_history(const std::filesystem::path& repo);

// Row forms, exposed for the tests and fuzzers of the readers.
std::string commit_row(const HistoryCommit& c);
std::string blame_row(const BlameFile& b);
std::string history_meta_json(const HistoryMeta& m);
records::FieldError read_commit(records::Cursor& c, HistoryCommit& out);
records::FieldError read_blame_file(records::Cursor& c, BlameFile& out);
records::FieldError read_history_meta(records::Cursor& c, HistoryMeta& out);

}  // namespace tarv_code_domain::snapshots
