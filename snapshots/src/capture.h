#pragma once
// What both capture drivers (the history sync and the test-report ingest)
// share: the repository's display name in their summary lines, the
// `.tarv/.gitignore` that keeps the regenerable inputs out of git, and the
// space-free form of a free-text option in a key=value line.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarv_snapshots {

// The project name of the repository directory, else its path as text.
std::string repo_label(const std::filesystem::path& repo);

// Creates `.tarv/.gitignore` when it does not exist; never rewrites one.
// `.tarv` itself must not be a symbolic link. A message on failure.
std::optional<std::string> ensure_tarv_gitignore(const std::filesystem::path& repo);

// The text with every white-space character replaced by '_'.
std::string sync_marker(std::string_view text);

// The six lines of a new `.tarv/.gitignore`.
inline constexpr std::string_view kTarvGitignore =
    "# Local, regenerable tarv inputs (written by tarv; safe to delete).\n"
    "vectors.jsonl\n"
    "docs-snapshot/\n"
    "history-snapshot/\n"
    "test-snapshot/\n"
    "scip-snapshot/\n";

}  // namespace tarv_snapshots
