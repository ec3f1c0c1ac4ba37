#include "engine/src/profile_passes.h"

#include <optional>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/evidence.h"
#include "core/src/diag.h"
#include "engine/src/passes/adr.h"
#include "engine/src/passes/doc_links.h"
#include "engine/src/passes/evidence_sites.h"
#include "engine/src/passes/http_passes.h"
#include "engine/src/passes/test_passes.h"

namespace tarv_engine::profile {
namespace {

using tarv_activation::passes::Stage;
using tarv_graph::merged::MergedGraph;
namespace ct = tarv_code_domain::cell_type;

// The cross-service resolver behind a row; none is linked into this build
// yet, so a resolver row adds nothing.
void run_resolver(std::string_view, MergedGraph&, const CodeBuildCtx&) {}

// A resolver row: runs the resolver named `Name`, then gives every cross edge
// it appended without evidence the emitter "resolver:<name>".
template <const std::string_view& Name>
void resolve_row(MergedGraph& graph, const CodeBuildCtx& ctx) {
  size_t before = graph.cross_edges.size();
  run_resolver(Name, graph, ctx);
  std::optional<tarv_core::Cell> stamp;
  for (size_t i = before; i < graph.cross_edges.size(); ++i) {
    tarv_core::Edge& e = graph.cross_edges[i];
    if (e.cell(ct::EVIDENCE)) continue;
    if (!stamp) stamp = tarv_code_domain::evidence::Evidence("resolver:" + std::string(Name)).to_cell();
    e.cells.push_back(*stamp);
  }
}

constexpr std::string_view kHttp = "http", kGrpc = "grpc", kRpc = "rpc", kQueue = "queue", kGraphql = "graphql",
                           kWebsocket = "websocket", kEventbus = "eventbus", kSharedSchema = "shared_schema",
                           kMessageSchema = "message_schema", kCli = "cli", kDb = "db", kCron = "cron",
                           kConfig = "config", kIac = "iac", kPackage = "package";

// Declared inputs of the overlay application are not applied by this build.
void external_edges(MergedGraph&, const CodeBuildCtx&) {}
void downgrade_row(MergedGraph& g, const CodeBuildCtx&) { passes::downgrade_test_paths(g); }
void demote_row(MergedGraph& g, const CodeBuildCtx&) { passes::demote_unmatched_http_nodes(g); }
void tests_row(MergedGraph& g, const CodeBuildCtx&) { passes::emit_tests_edges(g); }
void test_cells_row(MergedGraph& g, const CodeBuildCtx&) { passes::fill_test_cells(g).report(); }
void doc_links_row(MergedGraph& g, const CodeBuildCtx&) { passes::link_doc_sections(g); }
void adr_row(MergedGraph& g, const CodeBuildCtx&) { adr::fill_adr_decisions(g).report(); }
// The route index comes from the HTTP resolver; without it every HTTP
// operation stays unmatched.
void contract_row(MergedGraph& g, const CodeBuildCtx&) { passes::link_contract_routes(g, nullptr); }
void provenance_row(MergedGraph& g, const CodeBuildCtx& ctx) {
  passes::tag_synthetic_provenance(g, ctx.repo_inputs, {});
}
void evidence_row(MergedGraph& g, const CodeBuildCtx&) { passes::fill_evidence_sites(g).report(); }
void sort_row(MergedGraph& g, const CodeBuildCtx&) { g.sort_cross_edges(); }

constexpr std::array<std::string_view, 3> kAfterDemote = {"http", "external_edges", "downgrade_test_paths"};
constexpr std::array<std::string_view, 2> kAfterTestCells = {"external_edges", "emit_tests_edges"};
constexpr std::array<std::string_view, 1> kAfterAdr = {"link_doc_sections"};
constexpr std::array<std::string_view, 1> kAfterContract = {"demote_unmatched_http_nodes"};
constexpr std::array<std::string_view, 2> kAfterProvenance = {"http", "external_edges"};
constexpr std::array<std::string_view, 1> kAfterSort = {"fill_evidence_sites"};
constexpr std::array<tarv_core::CellTypeId, 1> kWritesTest = {ct::TEST};
constexpr std::array<tarv_core::CellTypeId, 1> kWritesDecision = {ct::DECISION};
constexpr std::array<tarv_core::CellTypeId, 1> kWritesOrigin = {ct::ORIGIN};

constexpr CodePassSpec resolver(const std::string_view& name, void (*run)(MergedGraph&, const CodeBuildCtx&)) {
  return CodePassSpec{name, {}, {}, run, Stage::Resolve};
}

}  // namespace

const std::array<CodePassSpec, kCodePassCount> CODE_PASSES = {{
    resolver(kHttp, resolve_row<kHttp>),
    resolver(kGrpc, resolve_row<kGrpc>),
    resolver(kRpc, resolve_row<kRpc>),
    resolver(kQueue, resolve_row<kQueue>),
    resolver(kGraphql, resolve_row<kGraphql>),
    resolver(kWebsocket, resolve_row<kWebsocket>),
    resolver(kEventbus, resolve_row<kEventbus>),
    resolver(kSharedSchema, resolve_row<kSharedSchema>),
    resolver(kMessageSchema, resolve_row<kMessageSchema>),
    resolver(kCli, resolve_row<kCli>),
    resolver(kDb, resolve_row<kDb>),
    resolver(kCron, resolve_row<kCron>),
    resolver(kConfig, resolve_row<kConfig>),
    resolver(kIac, resolve_row<kIac>),
    resolver(kPackage, resolve_row<kPackage>),
    {"external_edges", {}, {}, external_edges, Stage::Post},
    {"downgrade_test_paths", {}, {}, downgrade_row, Stage::Post},
    {"demote_unmatched_http_nodes", kAfterDemote, {}, demote_row, Stage::Post},
    {"emit_tests_edges", {}, {}, tests_row, Stage::Post},
    {"fill_test_cells", kAfterTestCells, kWritesTest, test_cells_row, Stage::Post},
    {"link_doc_sections", {}, {}, doc_links_row, Stage::Post},
    {"fill_adr_decisions", kAfterAdr, kWritesDecision, adr_row, Stage::Post},
    {"link_contract_routes", kAfterContract, {}, contract_row, Stage::Post},
    {"tag_synthetic_provenance", kAfterProvenance, kWritesOrigin, provenance_row, Stage::Post},
    {"fill_evidence_sites", {}, {}, evidence_row, Stage::Finalize},
    {"sort_cross_edges", kAfterSort, {}, sort_row, Stage::Finalize},
}};

const CodeProfile CODE_PROFILE = {"code", &tarv_activation::profile::code_tables, CodePassRegistry{CODE_PASSES}};

tarv_activation::passes::PassReport run_code_passes(MergedGraph& graph, const CodeBuildCtx& ctx) {
  tarv_activation::passes::PassReport report = CODE_PROFILE.registry.run(graph, ctx);
  tarv_core::diag::linef("[passes] domain={} resolve={} post={} finalize={}", CODE_PROFILE.name,
                         report.stage_counts[0], report.stage_counts[1], report.stage_counts[2]);
  passes::edge_cells_marker(graph);
  return report;
}

tarv_activation::passes::PassReport run_code_passes(MergedGraph& graph) {
  CodeBuildCtx ctx;
  ctx.overlay = true;
  return run_code_passes(graph, ctx);
}

}  // namespace tarv_engine::profile
