#include "engine/src/pipeline/steps/profile_passes.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/evidence.h"
#include "core/src/diag.h"
#include "engine/src/passes/adr.h"
#include "engine/src/passes/doc_links.h"
#include "engine/src/passes/evidence_sites.h"
#include "engine/src/passes/http_passes.h"
#include "engine/src/passes/tests_edges.h"
#include "engine/src/pipeline/steps/heap_trim.h"
#include "graph/src/resolvers/cli.h"
#include "graph/src/resolvers/config.h"
#include "graph/src/resolvers/cron.h"
#include "graph/src/resolvers/db.h"
#include "graph/src/resolvers/eventbus.h"
#include "graph/src/resolvers/graphql.h"
#include "graph/src/resolvers/grpc.h"
#include "graph/src/resolvers/http.h"
#include "graph/src/resolvers/http_route.h"
#include "graph/src/resolvers/iac.h"
#include "graph/src/resolvers/message_schema.h"
#include "graph/src/resolvers/nodes_by_kind.h"
#include "graph/src/resolvers/package.h"
#include "graph/src/resolvers/queue.h"
#include "graph/src/resolvers/resolver.h"
#include "graph/src/resolvers/rpc.h"
#include "graph/src/resolvers/shared_schema.h"
#include "graph/src/resolvers/websocket.h"

namespace tarv_engine::profile {
namespace {

using tarv_activation::passes::Stage;
using tarv_graph::merged::MergedGraph;
using Apply = tarv_activation::passes::ApplyStep<MergedGraph>;
namespace ct = tarv_code_domain::cell_type;
namespace rs = tarv_graph::resolvers;

// The apply step of a resolver pass: its lines printed, its edges appended.
Apply apply_output(rs::ResolverOutput out) {
  auto held = std::make_shared<rs::ResolverOutput>(std::move(out));
  return [held](MergedGraph& graph) { rs::apply_resolver_output(std::move(*held), graph); };
}

// A resolver row: runs the resolver as the pass `Name`; the edges it appends
// without evidence get the emitter "resolver:<name>". A resolver reads only
// the repository graphs, which no resolver changes, and appends only cross
// edges, which no resolver reads: the rows' reads run side by side.
template <const std::string_view& Name, typename Resolver>
Apply resolve_read(const MergedGraph& graph, const CodeBuildCtx&) {
  return apply_output(rs::collect_resolver_pass(Resolver{}, Name, graph));
}
template <const std::string_view& Name, typename Resolver>
void resolve_row(MergedGraph& graph, const CodeBuildCtx& ctx) {
  resolve_read<Name, Resolver>(graph, ctx)(graph);
}

constexpr std::string_view kHttp = "http", kGrpc = "grpc", kRpc = "rpc", kQueue = "queue", kGraphql = "graphql",
                           kWebsocket = "websocket", kEventbus = "eventbus", kSharedSchema = "shared_schema",
                           kMessageSchema = "message_schema", kCli = "cli", kDb = "db", kCron = "cron",
                           kConfig = "config", kIac = "iac", kPackage = "package";

// The HTTP resolver with the route mounts the overlays declare.
Apply http_read(const MergedGraph& graph, const CodeBuildCtx& ctx) {
  using tarv_graph::resolvers::http::MountedHttpResolver;
  const MountedHttpResolver resolver(external::RepoInputs::route_mounts(graph, ctx.inputs, ctx.overlay));
  return apply_output(rs::collect_resolver_pass(resolver, kHttp, graph));
}
void http_row(MergedGraph& graph, const CodeBuildCtx& ctx) { http_read(graph, ctx)(graph); }
void external_edges(MergedGraph& g, const CodeBuildCtx& ctx) { external::apply_external_edges(g, ctx.inputs, ctx.overlay); }
// The test-path and tests rows read side by side: one reads qnames and
// sets node confidences, the other reads kinds, names, positions and edges
// (never a confidence) and appends cross edges.
Apply downgrade_read(const MergedGraph& graph, const CodeBuildCtx&) {
  auto held = std::make_shared<passes::TestPathNodes>(passes::find_test_path_nodes(graph));
  return [held](MergedGraph& g) { passes::weaken_test_path_nodes(g, *held); };
}
void downgrade_row(MergedGraph& g, const CodeBuildCtx&) { passes::downgrade_test_paths(g); }
void demote_row(MergedGraph& g, const CodeBuildCtx&) { passes::demote_unmatched_http_nodes(g); }
Apply tests_read(const MergedGraph& graph, const CodeBuildCtx&) {
  auto held = std::make_shared<passes::TestsEdges>(passes::find_tests_edges(graph));
  return [held](MergedGraph& g) { passes::append_tests_edges(g, std::move(*held)); };
}
void tests_row(MergedGraph& g, const CodeBuildCtx&) { passes::emit_tests_edges(g); }
// The test cells and the documentation links read side by side: one reads
// TESTS edges and writes TEST cells, the other reads documentation sections'
// CODE cells and names and appends DOCUMENTS edges.
Apply test_cells_read(const MergedGraph& graph, const CodeBuildCtx&) {
  auto held = std::make_shared<passes::TestCells>(passes::find_test_cells(graph));
  return [held](MergedGraph& g) { passes::write_test_cells(g, std::move(*held)).report(); };
}
void test_cells_row(MergedGraph& g, const CodeBuildCtx&) { passes::fill_test_cells(g).report(); }
Apply doc_links_read(const MergedGraph& graph, const CodeBuildCtx&) {
  auto held = std::make_shared<passes::DocLinks>(passes::find_doc_links(graph));
  return [held](MergedGraph& g) { passes::append_doc_links(g, std::move(*held)); };
}
void doc_links_row(MergedGraph& g, const CodeBuildCtx&) { passes::link_doc_sections(g); }
void adr_row(MergedGraph& g, const CodeBuildCtx&) { adr::fill_adr_decisions(g).report(); }
// Contract operations are matched with the HTTP resolver's route index.
// The contract links and the provenance tags read side by side: one reads
// documentation sections' ORIGIN cells, queue and route nodes and appends
// DOCUMENTS cross edges, the other reads kinds, qnames, cells and HTTP_CALLS
// edges and writes ORIGIN cells after it.
Apply contract_read(const MergedGraph& g, const CodeBuildCtx&) {
  std::optional<tarv_graph::resolvers::http::HttpRouteMatcher> matcher;
  passes::RouteIndex index{true, [&](std::string_view method, std::string_view path) {
                             if (!matcher) matcher.emplace(g.repos);
                             std::vector<passes::RouteMatch> out;
                             for (const auto& hit : matcher->lookup(method, path))
                               out.push_back(passes::RouteMatch{hit.node, hit.confidence, hit.exact});
                             return out;
                           }};
  auto held = std::make_shared<passes::ContractLinks>(passes::find_contract_links(g, &index));
  return [held](MergedGraph& graph) { passes::append_contract_links(graph, std::move(*held)); };
}
void contract_row(MergedGraph& g, const CodeBuildCtx& ctx) { contract_read(g, ctx)(g); }
Apply provenance_read(const MergedGraph& g, const CodeBuildCtx& ctx) {
  const auto kinds = tarv_graph::resolvers::nodes_by_kind(g);
  auto held = std::make_shared<passes::ProvenanceTags>(passes::find_provenance_tags(
      g, ctx.repo_inputs, tarv_graph::resolvers::http::HttpStackResolver::third_party_endpoints(g.repos, kinds.get())));
  return [held](MergedGraph& graph) {
    passes::SpentCells spent;
    passes::write_provenance_tags(graph, *held, &spent);
    // The cell lists the tags outgrew are freed on the heap's own thread,
    // beside the passes that follow.
    if (!spent.empty()) build::heap_trim::release_later(std::move(spent));
  };
}
void provenance_row(MergedGraph& g, const CodeBuildCtx& ctx) { provenance_read(g, ctx)(g); }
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

constexpr CodePassSpec resolver(const std::string_view& name, void (*run)(MergedGraph&, const CodeBuildCtx&),
                                Apply (*read)(const MergedGraph&, const CodeBuildCtx&)) {
  return CodePassSpec{name, {}, {}, run, Stage::Resolve, read};
}
template <const std::string_view& Name, typename Resolver>
constexpr CodePassSpec resolver() {
  return resolver(Name, resolve_row<Name, Resolver>, resolve_read<Name, Resolver>);
}

}  // namespace

const std::array<CodePassSpec, kCodePassCount> CODE_PASSES = {{
    resolver(kHttp, http_row, http_read),
    resolver<kGrpc, rs::GrpcStackResolver>(),
    resolver<kRpc, rs::RpcStackResolver>(),
    resolver<kQueue, rs::QueueStackResolver>(),
    resolver<kGraphql, rs::GraphQLStackResolver>(),
    resolver<kWebsocket, rs::WebSocketStackResolver>(),
    resolver<kEventbus, rs::EventBusResolver>(),
    resolver<kSharedSchema, rs::SharedSchemaResolver>(),
    resolver<kMessageSchema, rs::MessageSchemaResolver>(),
    resolver<kCli, rs::CliInvocationResolver>(),
    resolver<kDb, rs::DbResolver>(),
    resolver<kCron, rs::CronResolver>(),
    resolver<kConfig, rs::ConfigResolver>(),
    resolver<kIac, rs::IacResolver>(),
    resolver<kPackage, rs::PackageResolver>(),
    {"external_edges", {}, {}, external_edges, Stage::Post},
    {"downgrade_test_paths", {}, {}, downgrade_row, Stage::Post, downgrade_read},
    // The HTTP demotion reads HTTP_CALLS cross edges and route confidences,
    // neither of which the tests row touches: it may follow it.
    {"emit_tests_edges", {}, {}, tests_row, Stage::Post, tests_read},
    {"demote_unmatched_http_nodes", kAfterDemote, {}, demote_row, Stage::Post},
    {"fill_test_cells", kAfterTestCells, kWritesTest, test_cells_row, Stage::Post, test_cells_read},
    {"link_doc_sections", {}, {}, doc_links_row, Stage::Post, doc_links_read},
    {"fill_adr_decisions", kAfterAdr, kWritesDecision, adr_row, Stage::Post},
    {"link_contract_routes", kAfterContract, {}, contract_row, Stage::Post, contract_read},
    {"tag_synthetic_provenance", kAfterProvenance, kWritesOrigin, provenance_row, Stage::Post, provenance_read},
    {"fill_evidence_sites", {}, {}, evidence_row, Stage::Finalize},
    {"sort_cross_edges", kAfterSort, {}, sort_row, Stage::Finalize},
}};

const CodeProfile CODE_PROFILE = {"code", &tarv_activation::profile::code_tables, CodePassRegistry{CODE_PASSES}};

tarv_activation::passes::PassReport run_code_passes(MergedGraph& graph, const CodeBuildCtx& ctx) {
  // Most resolver reads begin with the kind index. Built inside the first of
  // them, it is built on one thread while the other reads wait for it; built
  // here, the whole pool builds it.
  (void)tarv_graph::resolvers::nodes_by_kind(graph);
  tarv_activation::passes::PassReport report = CODE_PROFILE.registry.run(graph, ctx);
  tarv_core::diag::linef("[passes] domain={} resolve={} post={} finalize={}", CODE_PROFILE.name,
                         report.stage_counts[0], report.stage_counts[1], report.stage_counts[2]);
  passes::edge_cells_marker(graph);
  // TARV_PASSES_DEBUG: every pass's time, in the order they ran.
  if (tarv_core::diag::debug_switch("PASSES")) {
    std::string line = "[pass-times]";
    for (const auto& [name, took] : report.timings) line += fmt::format(" {}={:.1f}ms", name, took.millis());
    tarv_core::diag::line(line);
  }
  return report;
}

tarv_activation::passes::PassReport run_code_passes(MergedGraph& graph) {
  CodeBuildCtx ctx;
  ctx.overlay = true;
  return run_code_passes(graph, ctx);
}

}  // namespace tarv_engine::profile
