// Small helpers shared by the layout's writer, reader and the timeline.
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/src/file_read.h"
#include "core/src/under_root.h"
#include "store/src/code_spans.h"
#include "store/src/layout.h"

namespace tarv_store::layout {

namespace fs = std::filesystem;

std::string_view code_graph_type() { return "code"; }

fs::path default_gmap_dir(const fs::path& repo) { return repo / ".tarv" / "graph"; }

std::optional<fs::path> repo_root_of_gmap_dir(const fs::path& dir) {
  std::vector<fs::path> parts;
  for (const fs::path& p : dir)
    if (!p.empty()) parts.push_back(p);  // a trailing slash gives an empty last part
  if (parts.size() < 2 || parts[parts.size() - 2] != ".tarv" || parts.back() != "graph") return std::nullopt;
  fs::path root;
  for (size_t i = 0; i + 2 < parts.size(); ++i) root /= parts[i];
  if (root.empty()) return fs::path(".");
  return root;
}

bool on_disk_is(const fs::path& file, std::string_view bytes) {
  // A link is never the file: it is replaced, and what it points at is not read.
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) != bytes.size()) return false;
  tarv_core::file_read::ReadResult r = tarv_core::file_read::read_unlinked(file, bytes.size());
  return r.status == tarv_core::file_read::ReadStatus::Ok && r.text == bytes;
}

WriteRoot write_root(const fs::path& dir) {
  if (std::optional<fs::path> repo = repo_root_of_gmap_dir(dir)) return {*repo, fs::path(".tarv") / "graph"};
  return {dir, {}};
}

StoreStatus make_layout_dir(const fs::path& dir) {
  const WriteRoot w = write_root(dir);
  if (w.rel.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return StoreError::io(ec, fmt::format("{}: {}", dir.string(), ec.message()));
    return std::nullopt;
  }
  tarv_core::under_root::Opened o = tarv_core::under_root::open_dir(w.root, w.rel, true);
  if (!o.fault) return std::nullopt;
  const int err = o.fault->error ? o.fault->error : ELOOP;
  return StoreError::io(std::error_code(err, std::generic_category()), o.fault->text());
}

std::optional<fs::path> recorded_root(const fs::path& dir, const std::string& root) {
  std::error_code ec;
  fs::path canonical = fs::canonical(dir / root, ec);
  if (ec) return std::nullopt;
  if (std::optional<fs::path> repo = repo_root_of_gmap_dir(dir)) {
    const fs::path home = fs::canonical(*repo, ec);
    if (ec || !code_section::path_under(canonical.native(), home.native())) return std::nullopt;
  }
  return canonical;
}

std::unique_ptr<code_section::FsCodeSource> layout_code_source(const std::vector<RepoMeta>& repos, const fs::path& dir) {
  std::map<tarv_core::RepoId, std::string> roots;
  for (const RepoMeta& r : repos) {
    if (!r.root) continue;
    if (std::optional<fs::path> root = recorded_root(dir, *r.root)) roots.insert_or_assign(r.id, root->string());
  }
  if (roots.empty()) return nullptr;
  return std::make_unique<code_section::FsCodeSource>(std::move(roots));
}

}  // namespace tarv_store::layout
