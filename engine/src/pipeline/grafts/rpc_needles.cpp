#include "engine/src/pipeline/grafts/rpc_needles.h"

#include <xxhash.h>

#include <algorithm>
#include <memory>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/imports.h"
#include "core/src/atomic_file.h"
#include "core/src/build_stamp.h"
#include "core/src/compact.h"
#include "core/src/under_root.h"
#include "engine/src/pipeline/steps/extract.h"
#include "engine/src/pipeline/steps/parallel.h"
#include "graph/src/build_tasks.h"
#include "parsers/code/extractors/src/grpc/scan.h"

namespace tarv_engine::build::rpc_needles {

using tarv_code_domain::FileParse;
using tarv_core::NodeId;
namespace ct = tarv_code_domain::cell_type;
namespace evidence = tarv_code_domain::evidence;

namespace {

std::string_view last_segment(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The IMPORTS payload of a record, as every node of the file carries it.
tarv_core::Cell imports_cell(const FileParse& record, std::string_view lang) {
  return tarv_core::Cell{
      ct::IMPORTS, tarv_core::CellPayload::json(tarv_code_domain::imports_json(
                       tarv_code_domain::library_names(record.imports, lang)))};
}

template <typename T>
Outcome<T> run_quiet(std::string_view path, std::string_view step, auto&& fn) {
  auto caught = parallel::quiet(fn);
  if (!caught) return std::string(path) + ": PANIC (" + std::string(step) + ")";
  return std::move(caught).value();
}

}  // namespace

void RpcContext::add_files(Files files) {
  for (const auto& [path, text] : files) {
    // Only a ".proto" name can be a protobuf file: the language table is
    // searched for those alone.
    if (!path.ends_with(".proto")) continue;
    auto lang = extract::detect_language(path);
    if (!lang || *lang != "proto") continue;
    auto refs = proto_service_refs(text);
    services.insert(services.end(), refs.begin(), refs.end());
  }
  std::sort(services.begin(), services.end());
  services.erase(std::unique(services.begin(), services.end()), services.end());
}

bool RpcExtractors::file_has_grpc_context(std::string_view) const { return false; }
bool RpcExtractors::may_hold_grpc_server(std::string_view) const { return false; }
bool RpcExtractors::may_hold_proto_rpc(std::string_view, bool) const { return false; }
RpcGates RpcExtractors::gates(std::string_view text, bool twirp) const {
  RpcGates g;
  g.context = file_has_grpc_context(text);
  g.server = g.context || may_hold_grpc_server(text);
  g.proto = may_hold_proto_rpc(text, twirp);
  return g;
}
GrpcNodes RpcExtractors::extract_known_grpc_client_nodes(std::string_view, std::string_view, NodeId,
                                                         tarv_core::RepoId, std::span<const ProtoServiceRef>) const {
  return {};
}
GrpcNodes RpcExtractors::extract_grpc_server_nodes(std::string_view, std::string_view, NodeId, tarv_core::RepoId,
                                                   std::span<const ProtoServiceRef>, const NeedleRecord&) const {
  return {};
}
ProtoRpcNodes RpcExtractors::extract_proto_rpc_nodes(std::string_view, std::string_view, std::string_view, NodeId,
                                                     tarv_core::RepoId, std::span<const ProtoServiceRef>,
                                                     const NeedleRecord&, bool) const {
  return {};
}

const RpcExtractors& no_rpc_extractors() {
  static const RpcExtractors none;
  return none;
}

namespace {

namespace grpc = tarv_code_extractors::grpc;

class CodeRpcExtractors final : public RpcExtractors {
 public:
  bool file_has_grpc_context(std::string_view text) const override { return grpc::file_has_grpc_context(text); }
  bool may_hold_grpc_server(std::string_view text) const override { return grpc::may_hold_grpc_server(text); }
  bool may_hold_proto_rpc(std::string_view text, bool twirp) const override {
    return grpc::may_hold_proto_rpc(text, twirp);
  }
  RpcGates gates(std::string_view text, bool twirp) const override {
    return tarv_code_extractors::prefilter::scan_rpc_gates(text, twirp);
  }
  GrpcNodes extract_known_grpc_client_nodes(std::string_view text, std::string_view path, NodeId module,
                                            tarv_core::RepoId repo,
                                            std::span<const ProtoServiceRef> known) const override {
    return grpc::extract_known_grpc_client_nodes(text, path, module, repo, known);
  }
  GrpcNodes extract_grpc_server_nodes(std::string_view text, std::string_view path, NodeId module,
                                      tarv_core::RepoId repo, std::span<const ProtoServiceRef> known,
                                      const NeedleRecord& record) const override {
    return grpc::extract_grpc_server_nodes(text, path, module, repo, known, record);
  }
  ProtoRpcNodes extract_proto_rpc_nodes(std::string_view text, std::string_view path, std::string_view lang,
                                        NodeId module, tarv_core::RepoId repo,
                                        std::span<const ProtoServiceRef> known, const NeedleRecord& record,
                                        bool twirp) const override {
    return grpc::extract_proto_rpc_nodes(text, path, lang, module, repo, known, record, twirp);
  }
};

}  // namespace

const RpcExtractors& code_rpc_extractors() {
  static const CodeRpcExtractors code;
  return code;
}

bool twirp_flag(Files files) {
  for (const auto& [path, text] : files) {
    if (path.ends_with(".twirp.go")) return true;
    if (last_segment(path) == "go.mod" && text.find("github.com/twitchtv/twirp") != std::string_view::npos)
      return true;
  }
  return false;
}

RecordIndex record_index(const Groups& parses) {
  RecordIndex index;
  size_t total = 0;
  for (const auto& [lang, records] : parses) total += records.size();
  index.reserve(total);
  for (const auto& [lang, records] : parses) {
    // Each record's first node lies in memory of its own: the ids are read
    // on the pool, then indexed in order, the first of an id winning.
    const std::vector<FileParse>& group = records;
    const std::vector<std::optional<NodeId>> fronts =
        tarv_graph::build::tasks::map_indexed(group.size(), 256, [&](size_t i) -> std::optional<NodeId> {
          if (group[i].nodes.empty()) return std::nullopt;
          return group[i].nodes.front().id;
        });
    for (size_t i = 0; i < fronts.size(); ++i)
      if (fronts[i]) index.try_emplace(std::make_pair(lang, *fronts[i]), i);
  }
  return index;
}

std::vector<RpcGates> scan_gates(Files files, bool twirp, const RpcExtractors& x, const NeedleMemo* memo) {
  std::vector<size_t> index(files.size());
  for (size_t i = 0; i < index.size(); ++i) index[i] = i;
  return parallel::par_map_ordered(index, [&](size_t i) {
    // A file without a language, or a protobuf file, is never searched: its
    // text is not read.
    const auto lang = extract::detect_language(files[i].first);
    if (!lang || *lang == "proto") return RpcGates{};
    if (memo)
      if (std::optional<NeedleMemo::Verdict> kept = memo->at(i)) return kept->gates;
    return x.gates(files[i].second, twirp);
  });
}

namespace {

constexpr std::string_view kMemoMagic{"TARVRNv\n", 8};
constexpr uint32_t kMemoVersion = 1;
// Larger than any memo of a repository this engine can walk.
constexpr size_t kMaxMemoBytes = size_t{256} << 20;
constexpr size_t kMemoEntry = 8 * 3 + 1;

uint8_t verdict_bits(const NeedleMemo::Verdict& v) {
  return static_cast<uint8_t>((v.gates.server ? 1 : 0) | (v.gates.proto ? 2 : 0) | (v.gates.context ? 4 : 0) |
                              (v.no_client ? 8 : 0));
}

NeedleMemo::Verdict verdict_of(uint8_t bits) {
  NeedleMemo::Verdict v;
  v.gates.server = (bits & 1) != 0;
  v.gates.proto = (bits & 2) != 0;
  v.gates.context = (bits & 4) != 0;
  v.no_client = (bits & 8) != 0;
  return v;
}

}  // namespace

uint64_t memo_context(tarv_core::RepoId repo, const RpcContext& context, bool twirp) {
  std::string bytes;
  auto put_text = [&](std::string_view t) {
    const uint64_t n = t.size();
    bytes.append(reinterpret_cast<const char*>(&n), sizeof n);
    bytes.append(t);
  };
  auto put_opt = [&](const std::optional<std::string>& t) {
    bytes.push_back(t ? '\1' : '\0');
    if (t) put_text(*t);
  };
  put_text(tarv_core::build_stamp());
  bytes.append(reinterpret_cast<const char*>(&repo.value), sizeof repo.value);
  bytes.push_back(twirp ? '\1' : '\0');
  for (const ProtoServiceRef& s : context.services) {
    put_text(s.service);
    put_opt(s.package);
    put_opt(s.go_package);
    put_opt(s.java_package);
    put_opt(s.csharp_namespace);
    put_text(std::to_string(s.methods.size()));
    for (const auto& m : s.methods) put_text(m);
  }
  return XXH3_64bits(bytes.data(), bytes.size());
}

NeedleMemo NeedleMemo::load(std::string_view repo_path, Files files, std::span<const walk::TextSum> sums,
                            uint64_t context) {
  NeedleMemo memo;
  memo.root_ = std::string(repo_path.empty() ? std::string_view(".") : repo_path);
  memo.context_ = context;
  memo.keys_.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const walk::TextSum sum = i < sums.size() ? sums[i] : walk::text_sum(files[i].second);
    memo.keys_.push_back(Key{XXH3_64bits(files[i].first.data(), files[i].first.size()), sum.lo, sum.hi});
  }
  memo.kept_.assign(files.size(), std::nullopt);
  memo.now_.assign(files.size(), std::nullopt);
  auto read = tarv_core::under_root::read_file(memo.root_, std::string(kNeedleMemoRel), kMaxMemoBytes);
  if (read.status != tarv_core::file_read::ReadStatus::Ok) return memo;
  std::optional<std::vector<std::pair<Key, uint8_t>>> entries = decode(read.text, context);
  if (!entries) return memo;
  // Entries are sorted; each file's key is looked up among them.
  size_t matched = 0;
  for (size_t i = 0; i < memo.keys_.size(); ++i) {
    auto it = std::lower_bound(entries->begin(), entries->end(), memo.keys_[i],
                               [](const auto& e, const Key& k) { return e.first < k; });
    if (it == entries->end() || it->first != memo.keys_[i]) continue;
    memo.kept_[i] = verdict_of(it->second);
    ++matched;
  }
  memo.unmatched_ = entries->size() - std::min(matched, entries->size());
  return memo;
}

std::optional<NeedleMemo::Verdict> NeedleMemo::at(size_t i) const {
  return i < kept_.size() ? kept_[i] : std::nullopt;
}

void NeedleMemo::set(size_t i, Verdict v) {
  if (i < now_.size()) now_[i] = v;
}

std::string NeedleMemo::encode() const {
  std::vector<std::pair<Key, uint8_t>> entries;
  for (size_t i = 0; i < keys_.size(); ++i)
    if (now_[i]) entries.emplace_back(keys_[i], verdict_bits(*now_[i]));
  std::sort(entries.begin(), entries.end());
  // A path and text walked twice keep one entry.
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                entries.end());
  std::string body(entries.size() * kMemoEntry, '\0');
  tarv_core::CompactWriter bw(body.data());
  for (const auto& [k, bits] : entries) {
    bw.u64(k.path);
    bw.u64(k.lo);
    bw.u64(k.hi);
    bw.u8(bits);
  }
  std::string out(kMemoMagic.size() + 4 + 4 + 8 * 3, '\0');
  tarv_core::CompactWriter w(out.data());
  w.raw(kMemoMagic.data(), kMemoMagic.size());
  w.u32(kMemoVersion);
  w.u32(0);
  w.u64(context_);
  w.u64(entries.size());
  w.u64(XXH64(body.data(), body.size(), 0));
  return out + body;
}

std::optional<std::vector<std::pair<NeedleMemo::Key, uint8_t>>> NeedleMemo::decode(std::string_view bytes,
                                                                                   uint64_t context) {
  if (bytes.size() < kMemoMagic.size() || bytes.substr(0, kMemoMagic.size()) != kMemoMagic) return std::nullopt;
  tarv_core::CompactReader r(bytes, kMemoMagic.size());
  uint32_t version = 0, zero = 0;
  uint64_t stored_context = 0, count = 0, hash = 0;
  if (!r.u32(version) || !r.u32(zero) || !r.u64(stored_context) || !r.u64(count) || !r.u64(hash)) return std::nullopt;
  if (version != kMemoVersion || zero != 0 || stored_context != context) return std::nullopt;
  const std::string_view body = bytes.substr(r.pos());
  if (count > body.size() / kMemoEntry || body.size() != count * kMemoEntry) return std::nullopt;
  if (XXH64(body.data(), body.size(), 0) != hash) return std::nullopt;
  tarv_core::CompactReader br(body);
  std::vector<std::pair<Key, uint8_t>> out;
  out.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    Key k;
    uint8_t bits = 0;
    if (!br.u64(k.path) || !br.u64(k.lo) || !br.u64(k.hi) || !br.u8(bits) || bits > 15) return std::nullopt;
    if (!out.empty() && !(out.back().first < k)) return std::nullopt;
    out.emplace_back(k, bits);
  }
  return out;
}

std::optional<std::string> NeedleMemo::save() const {
  if (root_.empty()) return std::nullopt;
  if (unmatched_ == 0 && now_ == kept_) return std::nullopt;
  tarv_core::atomic_file::WriteOptions opts;
  opts.root = std::filesystem::path(root_);
  // A memo lost to a crash only costs the next build its searches.
  opts.durable = false;
  std::filesystem::path target = std::filesystem::path(root_) / std::string(kNeedleMemoRel);
  auto w = tarv_core::atomic_file::write_file(target, encode(), opts);
  if (!w) return w.error;
  return std::nullopt;
}

std::optional<NeedleOut> needle_one(std::pair<std::string_view, std::string_view> file, const RpcGates& gates,
                                    std::span<const ProtoServiceRef> known, bool twirp, tarv_core::RepoId repo,
                                    const route::ModuleQnames& plan, const RecordIndex& index, const Groups& parses,
                                    const RpcExtractors& x) {
  const auto [path, text] = file;
  const bool context = gates.context;
  const bool server = gates.server;
  const bool rpc = gates.proto;
  if (!server && !rpc) return std::nullopt;
  auto lang = extract::detect_language(path);
  if (!lang || *lang == "proto") return std::nullopt;
  const NodeId module = route::ModuleQnames::module_id(plan, path, repo);
  auto at = index.find(std::make_pair(std::string(*lang), module));
  if (at == index.end()) return std::nullopt;
  auto group = parses.find(std::string(*lang));
  if (group == parses.end() || at->second >= group->second.size()) return std::nullopt;
  const FileParse& rec = group->second[at->second];
  const NeedleRecord record{rec.nodes, rec.nav};

  NeedleOut out;
  out.lang = std::string(*lang);
  out.index = at->second;
  out.module_id = module;
  if (server) {
    if (context)
      out.client = run_quiet<GrpcNodes>(path, "grpc client needles", [&, &path = path, &text = text] {
        return x.extract_known_grpc_client_nodes(text, path, module, repo, known);
      });
    out.server = run_quiet<GrpcNodes>(path, "grpc server needles", [&, &path = path, &text = text] {
      return x.extract_grpc_server_nodes(text, path, module, repo, known, record);
    });
  }
  if (rpc)
    out.proto = run_quiet<ProtoRpcNodes>(path, "proto rpc needles", [&, &path = path, &text = text] {
      return x.extract_proto_rpc_nodes(text, path, *lang, module, repo, known, record, twirp);
    });
  return out;
}

uint64_t graft_rpc_markers(FileParse& record, GrpcNodes result, std::string_view path, NodeId module,
                           std::string_view lang) {
  if (result.nodes.empty()) return 0;
  const size_t first_node = record.nodes.size();
  for (auto& n : result.nodes) record.nodes.push_back(std::move(n));
  extract::merge_nav(record.nav, result.nav);

  const size_t first_edge = record.edges.size();
  const evidence::Evidence anchor_record = evidence::Evidence("extractor:rpc_needles").with_rule("anchor");
  tarv_code_extractors::anchor::attach(record, path, module, result.anchors, &anchor_record);
  std::optional<tarv_core::Cell> anchor_evidence;
  for (size_t i = first_edge; i < record.edges.size(); ++i) {
    auto& cells = record.edges[i].cells;
    if (evidence::detail::has_evidence(cells)) continue;
    if (!anchor_evidence) anchor_evidence = anchor_record.to_cell();
    cells.push_back(*anchor_evidence);
  }
  const tarv_core::Cell imports = imports_cell(record, lang);
  for (size_t i = first_node; i < record.nodes.size(); ++i) record.nodes[i].cells.push_back(imports);
  return record.nodes.size() - first_node;
}

RpcNeedleStats apply_rpc_needles(Groups& parses, Files files, tarv_core::RepoId repo, const route::ModuleQnames& plan,
                                 const RpcContext& context, std::vector<std::string>& errors,
                                 const RpcExtractors& x, std::span<const RpcGates> gates, NeedleMemo* memo) {
  RpcNeedleStats stats;
  if (context.empty()) return stats;
  const bool twirp = twirp_flag(files);
  std::vector<RpcGates> scanned;
  if (gates.size() != files.size()) {
    scanned = scan_gates(files, twirp, x, memo);
    gates = scanned;
  }
  const RecordIndex index = record_index(parses);
  // Only the files a pre-filter admits are searched, so they are scanned
  // first and the search runs over them alone; a result is boxed, as most
  // searches find nothing.
  std::vector<size_t> items;
  for (size_t i = 0; i < gates.size(); ++i)
    if (gates[i].server || gates[i].proto) items.push_back(i);
  // A file whose stub search found nothing last time, on the same text
  // and services, is not searched for stubs again.
  auto kept_no_client = [&](size_t i) {
    if (!memo) return false;
    const std::optional<NeedleMemo::Verdict> kept = memo->at(i);
    return kept && kept->no_client;
  };
  auto outs = parallel::par_map_ordered(items, [&](size_t i) -> std::unique_ptr<NeedleOut> {
    RpcGates g = gates[i];
    if (g.context && kept_no_client(i)) g.context = false;
    auto out = needle_one(files[i], g, context.services, twirp, repo, plan, index, parses, x);
    return out ? std::make_unique<NeedleOut>(std::move(*out)) : nullptr;
  });
  if (memo) {
    for (size_t i = 0; i < gates.size(); ++i) memo->set(i, NeedleMemo::Verdict{gates[i], kept_no_client(i)});
    for (size_t k = 0; k < outs.size(); ++k) {
      if (!outs[k]) continue;
      const auto* client = std::get_if<GrpcNodes>(&outs[k]->client);
      if (client && client->nodes.empty() && client->anchors.empty())
        memo->set(items[k], NeedleMemo::Verdict{gates[items[k]], true});
    }
  }

  for (size_t i = 0; i < outs.size(); ++i) {
    if (!outs[i]) continue;
    NeedleOut& out = *outs[i];
    ++stats.files;
    FileParse& record = parses.at(out.lang)[out.index];
    const std::string_view path = files[items[i]].first;
    if (auto* msg = std::get_if<std::string>(&out.client)) errors.push_back(std::move(*msg));
    if (auto* r = std::get_if<GrpcNodes>(&out.client))
      stats.client_nodes += graft_rpc_markers(record, std::move(*r), path, out.module_id, out.lang);
    if (auto* msg = std::get_if<std::string>(&out.server)) errors.push_back(std::move(*msg));
    if (auto* r = std::get_if<GrpcNodes>(&out.server))
      stats.server_nodes += graft_rpc_markers(record, std::move(*r), path, out.module_id, out.lang);
    if (auto* msg = std::get_if<std::string>(&out.proto)) errors.push_back(std::move(*msg));
    if (auto* r = std::get_if<ProtoRpcNodes>(&out.proto)) {
      stats.connect_procedures += r->connect_procedures;
      stats.connect_calls += r->connect_calls;
      stats.twirp_procedures += r->twirp_procedures;
      stats.twirp_calls += r->twirp_calls;
      stats.ambiguous += r->ambiguous;
      stats.unowned += r->unowned;
      if (!r->nodes.empty()) {
        evidence::stamp_missing_with(r->edges, evidence::Evidence("extractor:rpc_needles").with_rule("proto_rpc"));
        const tarv_core::Cell imports = imports_cell(record, out.lang);
        for (auto& n : r->nodes) {
          n.cells.push_back(imports);
          record.nodes.push_back(std::move(n));
        }
        for (auto& e : r->edges) record.edges.push_back(std::move(e));
        extract::merge_nav(record.nav, r->nav);
      }
    }
  }
  return stats;
}

}  // namespace tarv_engine::build::rpc_needles
