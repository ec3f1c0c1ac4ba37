// The two entry points that find seeds in a change rather than by name: a
// diff (or changed-file list) read against the graph, and the delta of the
// working tree against a git revision.
#include <future>

#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/history/code_text.h"
#include "engine/src/history/tests_for.h"
#include "graph/src/signal.h"
#include "graph/src/view.h"

namespace tarv_engine::tests_for {

namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;

namespace {

const std::vector<std::string> kSeedMechanisms{"TESTS", "CALLS", "HTTP_CALLS"};

// "diff: " and the new-side paths of the text in order, or "diff".
std::string diff_label(std::string_view text) {
  std::vector<std::string> paths;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (line.starts_with("+++ ")) {
      std::string path = tarv_graph::signal::diff_header_path(line.substr(4), "b/");
      if (path != "/dev/null") paths.push_back(std::move(path));
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return paths.empty() ? std::string("diff") : fmt::format("diff: {}", fmt::join(paths, ", "));
}

bool call_like(tarv_core::EdgeCategoryId c) {
  return c == ec::CALLS || c == ec::USES || c == ec::INJECTS || c == ec::HANDLED_BY || c == ec::HTTP_CALLS ||
         c == ec::GRPC_CALLS || c == ec::GRAPHQL_CALLS || c == ec::IMPLEMENTS || c == ec::RPC_CALLS;
}

// Whether a gained or lost edge moves what a test reaches: a call-like edge,
// or a TESTS edge from a test function that the tests pass did not derive.
bool qualifies(const delta::EdgeKey& k, const CodeText& side, const std::set<std::pair<NodeId, NodeId>>& derived) {
  if (call_like(k.category)) return true;
  if (k.category != ec::TESTS) return false;
  auto kind = side.node_kinds.find(k.from);
  if (kind != side.node_kinds.end() && kind->second == nk::MODULE) return false;
  return !derived.contains({k.from, k.to});
}

}  // namespace

tarv_core::Result<TestsFor> tests_for_diff(const MergedGraph& graph, std::string_view diff_text,
                                           const TestsForOpts& opts) {
  std::vector<NodeId> seeds = tarv_graph::signal::resolve_signal(graph, diff_text, "diff");
  std::string label = diff_label(diff_text);
  return answer_for(graph, label, seeds, {}, opts, [&] {
    return absence::empty(graph, "tests_for", label, "no_signal_match",
                          "no added line of the diff sits in a node of this graph", kSeedMechanisms, std::nullopt);
  });
}

std::vector<NodeId> rev_seeds(const delta::RevDelta& d) {
  const delta::GraphDelta& g = d.delta;
  absl::flat_hash_map<NodeId, NodeId> work_of, base_of;
  for (const auto& [before, after] : g.moved) {
    work_of.emplace(before, after);
    base_of.emplace(after, before);
  }
  // Only the nodes read below are looked up in each side's code text: the
  // changed ones and the tails of the gained or lost edges.
  std::vector<NodeId> work_asked(g.changed.begin(), g.changed.end()), base_asked;
  for (NodeId n : g.changed) {
    auto b = base_of.find(n);
    base_asked.push_back(b == base_of.end() ? n : b->second);
  }
  for (const auto& k : g.edges_added) work_asked.push_back(k.from);
  for (const auto& k : g.edges_removed) base_asked.push_back(k.from);
  // The four whole-graph reads are independent: each runs on its own thread.
  auto base_derived_job = std::async(std::launch::async, [&] { return derived_fn_tests(d.base_build.graph); });
  auto work_derived_job = std::async(std::launch::async, [&] { return derived_fn_tests(d.work_build.graph); });
  auto base_text_job = std::async(std::launch::async, [&] { return CodeText(d.base_build.graph, base_asked); });
  absl::flat_hash_set<NodeId> work_nodes;
  const tarv_graph::view::GraphView work_view(d.work_build.graph);
  for (size_t gi = 0; gi < work_view.graph_count(); ++gi)
    work_view.each_qname_in(gi, [&](NodeId id, std::string_view) { work_nodes.insert(id); });
  const CodeText work_text(d.work_build.graph, work_asked);
  const CodeText base_text = base_text_job.get();
  auto base_derived = base_derived_job.get();
  auto work_derived = work_derived_job.get();

  std::vector<NodeId> out(g.added.begin(), g.added.end());
  for (const auto& m : g.moved) out.push_back(m.second);
  for (NodeId n : g.changed) {
    if (work_text.has_children(n)) {
      auto b = base_of.find(n);
      if (work_text.own_text(n) == base_text.own_text(b == base_of.end() ? n : b->second)) continue;
    }
    out.push_back(n);
  }
  for (const auto& k : g.edges_added)
    if (qualifies(k, work_text, work_derived)) {
      out.push_back(k.from);
      out.push_back(k.to);
    }
  for (const auto& k : g.edges_removed)
    if (qualifies(k, base_text, base_derived))
      for (NodeId end : {k.from, k.to}) {
        auto w = work_of.find(end);
        out.push_back(w == work_of.end() ? end : w->second);
      }
  std::erase_if(out, [&](NodeId id) { return !work_nodes.contains(id); });
  return out;
}

tarv_core::Result<TestsFor> tests_for_delta(const delta::RevDelta& d, const TestsForOpts& opts) {
  const MergedGraph& work = d.work_build.graph;
  std::string label = "rev " + d.base_sha;
  // The walk's index of the working graph builds while the seeds are found.
  auto index = std::async(std::launch::async, [&] { warm_reach_index(work); });
  std::vector<NodeId> seeds = rev_seeds(d);
  index.get();
  auto out = answer_for(work, label, seeds, {}, opts, [&] {
    return absence::empty(
        work, "tests_for", label, "no_match",
        fmt::format("the working tree's change against {} changes no node, and no edge the walk follows, in this graph",
                    d.base_sha),
        kSeedMechanisms, std::nullopt);
  });
  // The working tree's files the build could not parse may hold the missing tests.
  if (out && out->absence) out->absence->unparsed_files = d.work_build.parse_errors.size();
  return out;
}

tarv_core::Result<TestsFor> tests_for_rev(std::string_view repo_path, std::string_view base,
                                          const TestsForOpts& opts) {
  auto d = delta::graph_delta_vs_rev(repo_path, base, {warm_reach_index});
  if (!d) return d.error();
  auto out = tests_for_delta(*d, opts);
  delta::let_go(std::move(*d));
  return out;
}

}  // namespace tarv_engine::tests_for
