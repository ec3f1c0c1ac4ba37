#include "engine/src/build/rpc_needles.h"

#include <algorithm>
#include <memory>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/imports.h"
#include "engine/src/build/extract.h"
#include "engine/src/build/parallel.h"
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
  for (const auto& [lang, records] : parses)
    for (size_t i = 0; i < records.size(); ++i)
      if (!records[i].nodes.empty()) index.try_emplace(std::make_pair(lang, records[i].nodes.front().id), i);
  return index;
}

std::vector<RpcGates> scan_gates(Files files, bool twirp, const RpcExtractors& x) {
  std::vector<size_t> index(files.size());
  for (size_t i = 0; i < index.size(); ++i) index[i] = i;
  return parallel::par_map_ordered(index, [&](size_t i) {
    // A file without a language, or a protobuf file, is never searched: its
    // text is not read.
    const auto lang = extract::detect_language(files[i].first);
    if (!lang || *lang == "proto") return RpcGates{};
    return x.gates(files[i].second, twirp);
  });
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
  tarv_code_extractors::anchor::attach(record, path, module, result.anchors);
  std::optional<tarv_core::Cell> anchor_evidence;
  for (size_t i = first_edge; i < record.edges.size(); ++i) {
    auto& cells = record.edges[i].cells;
    if (evidence::detail::has_evidence(cells)) continue;
    if (!anchor_evidence) anchor_evidence = evidence::Evidence("extractor:rpc_needles").with_rule("anchor").to_cell();
    cells.push_back(*anchor_evidence);
  }
  const tarv_core::Cell imports = imports_cell(record, lang);
  for (size_t i = first_node; i < record.nodes.size(); ++i) record.nodes[i].cells.push_back(imports);
  return record.nodes.size() - first_node;
}

RpcNeedleStats apply_rpc_needles(Groups& parses, Files files, tarv_core::RepoId repo, const route::ModuleQnames& plan,
                                 const RpcContext& context, std::vector<std::string>& errors,
                                 const RpcExtractors& x, std::span<const RpcGates> gates) {
  RpcNeedleStats stats;
  if (context.empty()) return stats;
  const bool twirp = twirp_flag(files);
  std::vector<RpcGates> scanned;
  if (gates.size() != files.size()) {
    scanned = scan_gates(files, twirp, x);
    gates = scanned;
  }
  const RecordIndex index = record_index(parses);
  // Only the files a pre-filter admits are searched, so they are scanned
  // first and the search runs over them alone; a result is boxed, as most
  // searches find nothing.
  std::vector<size_t> items;
  for (size_t i = 0; i < gates.size(); ++i)
    if (gates[i].server || gates[i].proto) items.push_back(i);
  auto outs = parallel::par_map_ordered(items, [&](size_t i) -> std::unique_ptr<NeedleOut> {
    auto out = needle_one(files[i], gates[i], context.services, twirp, repo, plan, index, parses, x);
    return out ? std::make_unique<NeedleOut>(std::move(*out)) : nullptr;
  });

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
