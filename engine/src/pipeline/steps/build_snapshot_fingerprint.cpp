// The build snapshot's fingerprint: a sum of everything that decides what
// a build makes, so that a snapshot serves only the build it stands for.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/src/build_stamp.h"
#include "core/src/file_read.h"
#include "core/src/rel_path.h"
#include "core/src/under_root.h"
#include "engine/src/pipeline/steps/build_snapshot_codec.h"

namespace tarv_engine::build::snapshot {

using namespace detail;

namespace {

constexpr size_t kMaxInputBytes = size_t{256} << 20;
// The environment settings that change what a build makes.
constexpr const char* kEnvInputs[] = {"TARV_API_PREFIXES", "TARV_PARSE_BUDGET_MS"};

// A file's text by its length and the checksum the walk took of it.
void hash_file(Hasher& h, const walk::WalkedFile& f) {
  h.bytes(f.path);
  h.u64(static_cast<uint64_t>(f.cls));
  h.bytes(f.language ? std::string_view(f.language->word) : std::string_view());
  h.u64(f.text().size());
  h.u64(f.sum.lo);
  h.u64(f.sum.hi);
}

// A file read as the build's readers read it: its content, or the fact that
// it could not be read. A file of the tree is reached below it with no link
// on the way, so a link planted there is never followed out of it.
void hash_input(Hasher& h, const std::filesystem::path& tree, const std::filesystem::path& path) {
  h.bytes(path.string());
  const std::filesystem::path rel = path.lexically_relative(tree);
  auto r = !rel.empty() && tarv_core::rel_path::is_confined(rel.generic_string())
               ? tarv_core::under_root::read_file(tree, rel, kMaxInputBytes)
               : tarv_core::file_read::read_unlinked(path, kMaxInputBytes);
  h.u64(static_cast<uint64_t>(r.status));
  if (r.status == tarv_core::file_read::ReadStatus::Ok) h.bytes(r.text);
}

}  // namespace

Fingerprint fingerprint(const Inputs& in, const walk::WalkResult& walk) {
  const std::filesystem::path tree{std::string(in.tree)};
  Hasher h;
  h.bytes("tarv build snapshot");
  h.bytes(tarv_core::build_stamp());
  h.bytes(in.repo_path);
  h.bytes(in.tree);
  std::error_code ec;
  h.bytes(std::filesystem::canonical(std::filesystem::path(std::string(in.tree)), ec).string());
  h.u64(in.repo.value);
  h.bytes(in.label);
  h.u64(in.overlay ? 1 : 0);
  if (in.overlay_text && *in.overlay_text) {
    h.u64(1);
    h.bytes(**in.overlay_text);
  } else {
    h.u64(0);
    hash_input(h, tree, tree / ".tarv" / "overlay.toml");
  }
  for (const char* name : kEnvInputs) {
    const char* v = std::getenv(name);
    h.u64(v ? 1 : 0);
    if (v) h.bytes(v);
  }
  h.u64(walk.files.size());
  for (const auto& f : walk.files) hash_file(h, f);
  h.u64(walk.docs.size());
  for (const auto& f : walk.docs) hash_file(h, f);
  h.u64(walk.roots.size());
  for (const auto& r : walk.roots) {
    h.bytes(r.dir);
    h.bytes(r.label);
    h.bytes(r.ecosystem);
    h.bytes(r.manifest);
  }
  h.u64(walk.anchors.size());
  for (const auto& a : walk.anchors) {
    h.bytes(a.dir);
    h.u64(static_cast<uint64_t>(a.gate));
  }
  h.u64(in.files.size());
  for (const auto& f : in.files) hash_input(h, tree, f);
  return h.digest();
}

}  // namespace tarv_engine::build::snapshot
