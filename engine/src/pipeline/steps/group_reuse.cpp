#include "engine/src/pipeline/steps/group_reuse.h"

#include <lz4.h>
#include <xxhash.h>

#include <algorithm>
#include <filesystem>

#include "code-domain/src/file_parse_compact.h"
#include "core/src/atomic_file.h"
#include "core/src/compact.h"
#include "core/src/under_root.h"
#include "graph/src/build_tasks.h"

namespace tarv_engine::build::group_reuse {

namespace {

using tarv_graph::types::RepoGraph;

// At or above this share of the repository's records a group is dominant.
constexpr size_t kDominantPercent = 90;

class Hasher {
 public:
  Hasher() { XXH3_128bits_reset(state_); }
  ~Hasher() { XXH3_freeState(state_); }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void u64(uint64_t v) { XXH3_128bits_update(state_, &v, sizeof v); }
  void bytes(std::string_view s) {
    u64(s.size());
    XXH3_128bits_update(state_, s.data(), s.size());
  }
  snapshot::Fingerprint digest() const {
    const XXH128_hash_t h = XXH3_128bits_digest(state_);
    return {h.low64, h.high64};
  }

 private:
  XXH3_state_t* state_ = XXH3_createState();
};

// A kept output's file: this tag, the form, the context, the key, the
// payload's size and digest, then the payload as one LZ4 block.
constexpr std::string_view kKeptTag = "tarv kept output";
constexpr uint64_t kKeptForm = 1;
constexpr size_t kKeptHeader = 16 + 8 + 16 + 16 + 8 + 8;
// Kept outputs are small; anything larger is not one this engine wrote.
constexpr size_t kMaxKeptBytes = size_t{256} << 20;

void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t get_u64(std::string_view in, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<uint8_t>(in[at + i])} << (8 * i);
  return v;
}

bool plain_word(std::string_view w) {
  return !w.empty() && w.size() <= 64 && std::all_of(w.begin(), w.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

BinderTables take_binder_tables(tarv_code_domain::CodeNav& nav) {
  BinderTables out;
  out.field_types.swap(nav.field_types);
  out.local_types.swap(nav.local_types);
  out.facts.swap(nav.facts);
  out.return_types.swap(nav.return_types);
  out.method_sigs.swap(nav.method_sigs);
  return out;
}

void drop_binder_tables(tarv_code_domain::CodeNav& nav) {
  BinderTables t = take_binder_tables(nav);
  // A large repository's tables hold millions of entries: they are let go
  // side by side.
  tarv_graph::build::tasks::run_all([&] { t.field_types = {}; }, [&] { t.local_types = {}; },
                                    [&] { t.facts = {}; }, [&] { t.return_types = {}; },
                                    [&] { t.method_sigs = {}; });
}

std::optional<std::string> group_rel(std::string_view group) {
  if (!plain_word(group)) return std::nullopt;
  return std::string(kGroupsDir) + "/" + std::string(group) + ".bin";
}

std::optional<std::string> kept_rel(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos || !plain_word(name.substr(0, dot)) || !plain_word(name.substr(dot + 1)))
    return std::nullopt;
  return std::string(kGroupsDir) + "/" + std::string(name) + ".bin";
}

std::string encode_kept(const snapshot::Fingerprint& context, const snapshot::Fingerprint& key,
                        std::string_view payload) {
  std::string out;
  if (payload.size() > kMaxKeptBytes) return out;
  const int bound = LZ4_compressBound(static_cast<int>(payload.size()));
  out.reserve(kKeptHeader + static_cast<size_t>(bound));
  out.append(kKeptTag);
  out.resize(16, '\0');
  put_u64(out, kKeptForm);
  put_u64(out, context.lo);
  put_u64(out, context.hi);
  put_u64(out, key.lo);
  put_u64(out, key.hi);
  put_u64(out, payload.size());
  put_u64(out, XXH3_64bits(payload.data(), payload.size()));
  out.resize(kKeptHeader + static_cast<size_t>(bound));
  const int n = LZ4_compress_default(payload.data(), out.data() + kKeptHeader, static_cast<int>(payload.size()), bound);
  if (n <= 0) return {};
  out.resize(kKeptHeader + static_cast<size_t>(n));
  return out;
}

std::optional<std::string> decode_kept(std::string_view file, const snapshot::Fingerprint& context,
                                       const snapshot::Fingerprint& key) {
  if (file.size() < kKeptHeader || file.size() > kMaxKeptBytes) return std::nullopt;
  std::string tag(kKeptTag);
  tag.resize(16, '\0');
  if (file.substr(0, 16) != tag || get_u64(file, 16) != kKeptForm) return std::nullopt;
  if (get_u64(file, 24) != context.lo || get_u64(file, 32) != context.hi) return std::nullopt;
  if (get_u64(file, 40) != key.lo || get_u64(file, 48) != key.hi) return std::nullopt;
  const uint64_t size = get_u64(file, 56);
  const size_t block = file.size() - kKeptHeader;
  // LZ4 expands a block at most about 255 times.
  if (size > kMaxKeptBytes || size > uint64_t{block} * 255 + 16) return std::nullopt;
  std::string out(static_cast<size_t>(size), '\0');
  const int got = LZ4_decompress_safe(file.data() + kKeptHeader, out.data(), static_cast<int>(block),
                                      static_cast<int>(size));
  if (got < 0 || static_cast<uint64_t>(got) != size) return std::nullopt;
  if (XXH3_64bits(out.data(), out.size()) != get_u64(file, 64)) return std::nullopt;
  return out;
}

snapshot::Fingerprint group_key(const snapshot::Fingerprint& context, std::string_view group,
                                std::span<const tarv_code_domain::FileParse> records) {
  Hasher h;
  h.bytes("tarv group graph");
  h.u64(context.lo);
  h.u64(context.hi);
  h.bytes(group);
  h.u64(records.size());
  std::string buf;
  for (const auto& r : records) {
    buf.resize(tarv_code_domain::compact_size(r));
    tarv_core::CompactWriter w(buf.data());
    tarv_code_domain::compact_write(w, r);
    h.bytes(std::string_view(buf.data(), static_cast<size_t>(w.ptr() - buf.data())));
  }
  return h.digest();
}

walk::WalkResult context_walk(const walk::WalkResult& walk) {
  walk::WalkResult out;
  for (const auto& f : walk.files)
    if (f.cls != walk::FileClass::Source) out.files.push_back(f);
  out.docs = walk.docs;
  out.roots = walk.roots;
  out.anchors = walk.anchors;
  return out;
}

bool dominant(size_t records, size_t total) { return total != 0 && records * 100 >= total * kDominantPercent; }

std::optional<RepoGraph> GroupStore::reuse(std::string_view group,
                                           std::span<const tarv_code_domain::FileParse> records) {
  const auto rel = group_rel(group);
  if (!rel || dominant(records.size(), total_)) return std::nullopt;
  const snapshot::Fingerprint key = group_key(context_, group, records);
  auto loaded = snapshot::load_at(repo_path_, *rel, key, &texts_);
  std::lock_guard lock(mu_);
  if (auto* parts = std::get_if<snapshot::Parts>(&loaded); parts && parts->graph.repos.size() == 1) {
    reused_.emplace(group);
    return std::move(parts->graph.repos.front());
  }
  keys_.emplace_back(std::string(group), key);
  return std::nullopt;
}

void GroupStore::keep(std::string_view group, RepoGraph& graph) {
  std::optional<snapshot::Fingerprint> key;
  {
    std::lock_guard lock(mu_);
    for (const auto& [g, k] : keys_)
      if (g == group) key = k;
  }
  const auto rel = group_rel(group);
  if (!key || !rel) return;
  drop_binder_tables(graph.nav);
  tarv_graph::merged::MergedGraph one;
  one.repos.push_back(std::move(graph));
  const std::map<tarv_core::RepoId, std::string> none;
  const std::vector<std::string> no_errors;
  const snapshot::PartsView view{&one, &none, &none, &no_errors};
  const bool saved = !snapshot::save_at(repo_path_, *rel, *key, view, &texts_);
  graph = std::move(one.repos.front());
  if (!saved) return;
  std::lock_guard lock(mu_);
  kept_.emplace(group);
}

std::optional<std::string> GroupStore::read_kept(std::string_view name, const snapshot::Fingerprint& key) {
  const auto rel = kept_rel(name);
  if (!rel) return std::nullopt;
  {
    std::lock_guard lock(mu_);
    outputs_.emplace(name);
  }
  auto read = tarv_core::under_root::read_file(repo_path_, *rel, kMaxKeptBytes + 1);
  if (read.status != tarv_core::file_read::ReadStatus::Ok) return std::nullopt;
  return decode_kept(read.text, context_, key);
}

bool GroupStore::holds_kept(std::string_view name) const {
  const auto rel = kept_rel(name);
  std::error_code ec;
  return rel && std::filesystem::is_regular_file(std::filesystem::path(repo_path_) / *rel, ec);
}

void GroupStore::write_kept(std::string_view name, const snapshot::Fingerprint& key, std::string_view payload) {
  const auto rel = kept_rel(name);
  if (!rel) return;
  {
    std::lock_guard lock(mu_);
    outputs_.emplace(name);
  }
  const std::string bytes = encode_kept(context_, key, payload);
  if (bytes.empty()) return;
  tarv_core::atomic_file::WriteOptions opts;
  opts.root = std::filesystem::path(repo_path_);
  // A lost file only costs the next build its shortcut.
  opts.durable = false;
  (void)tarv_core::atomic_file::write_file(*opts.root / *rel, bytes, opts);
}

void GroupStore::prune() const {
  const std::filesystem::path root{repo_path_};
  const std::filesystem::path dir{std::string(kGroupsDir)};
  std::error_code ec;
  std::vector<std::string> stale;
  {
    std::lock_guard lock(mu_);
    for (const auto& e : std::filesystem::directory_iterator(root / dir, ec)) {
      const std::string name = e.path().filename().string();
      if (!name.ends_with(".bin")) continue;
      const std::string group = name.substr(0, name.size() - 4);
      // A kept output ("go.implements") outlasts a run that served its
      // builder's group from the store: that builder never asked for it.
      const std::string owner = group.substr(0, group.find('.'));
      if (!reused_.contains(group) && !kept_.contains(group) && !outputs_.contains(group) && !reused_.contains(owner))
        stale.push_back(name);
    }
  }
  for (const auto& name : stale) (void)tarv_core::under_root::remove_file(root, dir / name);
}

std::vector<std::string> GroupStore::reused() const {
  std::lock_guard lock(mu_);
  return {reused_.begin(), reused_.end()};
}

std::vector<std::string> GroupStore::kept() const {
  std::lock_guard lock(mu_);
  return {kept_.begin(), kept_.end()};
}

void purge(std::string_view repo_path) {
  const std::filesystem::path root{std::string(repo_path)};
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(root / std::string(kGroupsDir), ec)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".bin"))
      (void)tarv_core::under_root::remove_file(root, std::filesystem::path(std::string(kGroupsDir)) / name);
  }
}

}  // namespace tarv_engine::build::group_reuse
