#include "engine/src/history/history_signals.h"

#include <algorithm>
#include <iterator>

#include "code-domain/src/snapshots/history.h"
#include "engine/src/external/history.h"

namespace tarv_engine::history_signals {

std::optional<std::vector<Transaction>> snapshot_transactions(const std::filesystem::path& root) {
  std::vector<std::vector<std::string>> commits;
  {
    auto snapshot = tarv_code_domain::snapshots::read_history(root);
    if (!snapshot) return std::nullopt;
    commits = external::history::current_paths(snapshot->commits);
  }
  std::vector<Transaction> out;
  Transaction wide;
  for (std::vector<std::string>& paths : commits) {
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    if (paths.size() <= kMaxCountedFiles) {
      out.emplace_back(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    } else {
      wide.insert(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    }
    paths = {};
  }
  if (!wide.empty()) out.push_back(std::move(wide));
  return out;
}

}  // namespace tarv_engine::history_signals
