#pragma once
// History capture: the local git history of one repository (non-merge
// commits reachable from HEAD, per-file line counts, renames) and, on
// request, blame runs of the most-changed files, written as the history
// snapshot. Local only: no fetch, no remote, no author identity read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/snapshots/history.h"
#include "core/src/result.h"

namespace tarv_snapshots {

struct HistorySyncOptions {
  std::optional<std::string> since;
  std::string surface;
  uint64_t max_commits = 2000;
  uint64_t blame_max_files = 300;
  bool blame = false;
};

struct HistorySummary {
  std::string head;
  uint64_t commits = 0;
  uint64_t files = 0;
  uint64_t renames = 0;
  uint64_t binary = 0;
  uint64_t blame_files = 0;
  uint64_t runs = 0;

  std::string to_json() const;
};

// Capture, summary, snapshot, `.tarv/.gitignore`, one "[history] sync" line.
tarv_core::Result<HistorySummary> history_sync(const std::filesystem::path& repo, const HistorySyncOptions& options);

namespace git_history {

using tarv_code_domain::snapshots::BlameFile;
using tarv_code_domain::snapshots::BlameRun;
using tarv_code_domain::snapshots::HistoryCommit;
using tarv_code_domain::snapshots::HistoryMeta;

struct Capture {
  HistoryMeta meta;
  std::vector<HistoryCommit> commits;
  std::vector<BlameFile> blame;
};

tarv_core::Result<Capture> capture(const std::filesystem::path& repo, const HistorySyncOptions& options);
// One git command's standard output, or the message of its failure.
tarv_core::Result<std::string> run_git(const std::filesystem::path& repo, const std::vector<std::string>& args);
std::string first_line(std::string_view bytes);
tarv_core::Result<std::vector<HistoryCommit>> parse_log(std::string_view out);
// The commits of a shallow clone whose parents were cut away.
using CutCommits = std::set<std::string, std::less<>>;
// `cut`: lines blamed on these commits are left out, as when they last
// changed is not known.
tarv_core::Result<std::vector<BlameFile>> blame_top_files(const std::filesystem::path& repo, const std::string& head,
                                                          const std::vector<HistoryCommit>& commits, uint64_t max_files,
                                                          const CutCommits& cut = {});
tarv_core::Result<std::vector<BlameRun>> parse_blame(std::string_view out, const CutCommits& cut = {});
HistorySummary summarize(const Capture& capture);

// `text` in double quotes with quotes, backslashes and control characters
// escaped, for messages.
std::string debug_quote(std::string_view text);

}  // namespace git_history
}  // namespace tarv_snapshots
