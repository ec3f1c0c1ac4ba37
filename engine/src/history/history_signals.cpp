#include "engine/src/history/history_signals.h"

#include "code-domain/src/snapshots/history.h"
#include "engine/src/external/history.h"

namespace tarv_engine::history_signals {

std::optional<std::vector<Transaction>> snapshot_transactions(const std::filesystem::path& root) {
  auto snapshot = tarv_code_domain::snapshots::read_history(root);
  if (!snapshot) return std::nullopt;
  return external::history::commit_file_sets(snapshot->commits);
}

}  // namespace tarv_engine::history_signals
