#include "engine/src/pipeline/steps/go_memo.h"

#include <filesystem>
#include <memory>
#include <string>

#include "core/src/atomic_file.h"
#include "core/src/compact.h"
#include "core/src/under_root.h"

namespace tarv_engine::build::go_memo {

namespace {

// Large enough for the outputs of any repository the engine builds.
constexpr size_t kReadCap = size_t{4} << 30;

std::string header(const snapshot::Fingerprint& context) {
  std::string out(16, '\0');
  tarv_core::CompactWriter w(out.data());
  w.u64(context.lo);
  w.u64(context.hi);
  return out;
}

}  // namespace

std::optional<tarv_graph::build::go_reuse::Memo> load(std::string_view repo_path,
                                                      const snapshot::Fingerprint& context) {
  const std::filesystem::path root{std::string(repo_path)};
  auto read = tarv_core::under_root::read_file(root, std::string(kMemoRel), kReadCap);
  if (read.status != tarv_core::file_read::ReadStatus::Ok) return std::nullopt;
  const std::string head = header(context);
  if (!std::string_view(read.text).starts_with(head)) return std::nullopt;
  return tarv_graph::build::go_reuse::decode(std::make_shared<const std::string>(std::move(read.text)), head.size());
}

bool save(std::string_view repo_path, const snapshot::Fingerprint& context,
          const tarv_graph::build::go_reuse::Memo& memo) {
  const std::filesystem::path root{std::string(repo_path)};
  tarv_core::atomic_file::WriteOptions options;
  options.root = root;
  // A file cut short by a crash reads as a miss.
  options.durable = false;
  tarv_core::atomic_file::AtomicWriter out;
  if (out.open(root / std::string(kMemoRel), options)) return false;
  if (out.write(header(context))) return false;
  for (const auto& piece : tarv_graph::build::go_reuse::encode(memo))
    if (out.write(piece)) return false;
  return !out.commit();
}

void purge(std::string_view repo_path) {
  (void)tarv_core::under_root::remove_file(std::filesystem::path(std::string(repo_path)), std::string(kMemoRel));
}

}  // namespace tarv_engine::build::go_memo
