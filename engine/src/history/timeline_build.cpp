// Building the timeline: every commit of the window materialised and built
// by itself on one shared in-memory parse cache, folded into spans, stored.
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <tuple>
#include <variant>

#include <absl/container/flat_hash_set.h>

#include "activation/src/algo/timeline.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "engine/src/answers/locator.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/history/delta.h"
#include "engine/src/history/git_rev.h"
#include "engine/src/history/timeline.h"
#include "engine/src/persist/persist.h"
#include "graph/src/moves.h"
#include "graph/src/view.h"
#include "store/src/layout.h"

namespace tarv_engine::timeline {

namespace {

namespace fs = std::filesystem;
namespace st = tarv_store::timeline;
using Failure = tarv_core::Result<TimelineBuilt>;

// The facts of one node id as last seen.
struct NodeInfo {
  std::string qname;
  std::optional<std::string> file;
  tarv_core::NodeKindId kind;
  uint32_t line = 0;
};

// The store's strings in first-use order.
struct Strings {
  std::vector<std::string> list;
  absl::flat_hash_map<std::string, uint32_t> at;
  uint32_t intern(const std::string& s) {
    auto it = at.find(s);
    if (it != at.end()) return it->second;
    uint32_t pos = list.size() < UINT32_MAX ? static_cast<uint32_t>(list.size()) : UINT32_MAX;
    list.push_back(s);
    at.emplace(s, pos);
    return pos;
  }
};

// The last revision that built: only this one stays while the next builds.
struct BuiltRev {
  build::GenerateResult result;
  delta::SideParts parts;
  std::string sha;
  absl::flat_hash_set<NodeId> ids;  // its node ids, regions left out
};

absl::flat_hash_set<NodeId> node_ids(const build::GenerateResult& result, const delta::SideParts& parts) {
  absl::flat_hash_set<NodeId> ids;
  for (const tarv_graph::view::NodeRef n : tarv_graph::view::GraphView(result.graph).nodes())
    if (!parts.regions.contains(n.id())) ids.insert(n.id());
  return ids;
}

// The facts of a revision's nodes, each id from its first node in graph
// order; only the ids `wanted` admits.
template <typename Wanted>
void record_facts(const build::GenerateResult& result, const delta::SideParts& parts,
                  absl::flat_hash_map<NodeId, NodeInfo>& facts, const Wanted& wanted) {
  answers::Locator locator(result.graph);
  const tarv_graph::view::GraphView view(result.graph);
  absl::flat_hash_set<NodeId> seen;
  for (const tarv_graph::view::NodeRef n : view.nodes()) {
    if (parts.regions.contains(n.id()) || !wanted(n.id()) || !seen.insert(n.id()).second) continue;
    answers::Located at = locator.locate(n.id());
    NodeInfo info;
    info.qname = std::move(at.qname);
    info.file = std::move(at.file);
    if (at.line && *at.line >= 0 && *at.line <= int64_t{UINT32_MAX}) info.line = static_cast<uint32_t>(*at.line);
    if (auto k = view.kind_of(n.id())) info.kind = *k;
    facts[n.id()] = std::move(info);
  }
}

std::string short_id(const std::string& sha) { return sha.substr(0, 7); }

TimelineStore make_store(const std::vector<git_rev::RevInfo>& built,
                         const tarv_activation::algo::timeline::Timeline& spans,
                         const absl::flat_hash_map<NodeId, NodeInfo>& facts, tarv_core::RepoId repo) {
  TimelineStore store;
  store.repo = repo;
  auto redact = subject_redactor();
  for (const auto& r : built) store.revs.push_back(st::TimelineRev{r.sha, r.time, st::timeline_subject(r.subject, redact)});
  Strings strings;
  for (const auto& s : spans.node_spans) {
    st::TimelineNode n;
    n.id = s.node;
    auto info = facts.find(s.node);
    if (info != facts.end()) {
      n.kind = info->second.kind;
      n.qname = strings.intern(info->second.qname);
      if (info->second.file) {
        uint32_t pos = strings.intern(*info->second.file);
        n.file = pos == UINT32_MAX ? UINT32_MAX : pos + 1;
      }
      n.line = info->second.line;
    } else {
      n.qname = strings.intern(fmt::format("(unknown:{})", s.node.value));
    }
    n.from_rev = s.since;
    n.until_rev = s.until.value_or(st::kOpenSpan);
    n.prior_ids = s.ids;
    store.nodes.push_back(std::move(n));
  }
  for (const auto& e : spans.edge_spans)
    store.edges.push_back(
        st::TimelineEdge{e.key.from, e.key.to, e.key.category, e.since, e.until.value_or(st::kOpenSpan)});
  store.strings = std::move(strings.list);
  return store;
}

}  // namespace

TimelineArgs TimelineArgs::defaults() {
  TimelineArgs a;
  a.persist = !tarv_core::diag::env_flag("TARV_NO_PERSIST");
  return a;
}

tarv_core::Result<TimelineBuilt> build_timeline(std::string_view repo_path, const TimelineArgs& args) {
  std::error_code ec;
  if (!fs::is_directory(fs::path(repo_path), ec)) return Failure::failure(fmt::format("not a directory: {}", repo_path));
  if (args.revs < 1 || args.revs > kMaxRevs)
    return Failure::failure(fmt::format("a timeline window holds 1..={} revs, not {}", kMaxRevs, args.revs));
  auto head = git_rev::resolve_rev(repo_path, args.head);
  if (!head) return Failure::failure(head.error().message);
  auto log = git_rev::first_parent_log(repo_path, *head, args.revs);
  if (!log) return Failure::failure(log.error().message);

  auto parse_cache = cache::ParseCache::load(repo_path);
  absl::flat_hash_map<NodeId, NodeInfo> facts;
  std::optional<tarv_activation::algo::timeline::TimelineBuilder> builder;
  std::unique_ptr<BuiltRev> prev;
  std::vector<git_rev::RevInfo> built;
  TimelineBuilt report;
  std::optional<std::pair<tarv_core::RepoId, std::string>> label;

  for (const git_rev::RevInfo& commit : *log) {
    std::optional<build::BuildOutcome> outcome;
    {
      auto tree = git_rev::materialize_rev(repo_path, git_rev::Rev{commit.sha, commit.sha});
      if (!tree) {
        report.skipped.emplace_back(commit.sha, tree.error().message);
        continue;
      }
      const std::string tree_path = tree->root.path().string();
      if (!tarv_core::unicode::is_valid_utf8(tree_path)) {
        report.skipped.emplace_back(commit.sha, "temp dir is not valid UTF-8: " + tree_path);
        continue;
      }
      outcome.emplace(build::generate_one_inner(repo_path, tree_path, &parse_cache, build::BuildOptions{}));
    }
    // A commit whose tree does not build is skipped; a failure inside the
    // engine ends the timeline, as it would any other build.
    if (!*outcome && outcome->error().kind == tarv_core::Error::Kind::internal) return outcome->error();
    if (!*outcome) {
      report.skipped.emplace_back(commit.sha, outcome->error().message);
      continue;
    }
    auto current = std::make_unique<BuiltRev>();
    current->result = std::move(*outcome).value();
    current->parts = delta::side_parts(current->result.graph);
    current->sha = commit.sha;
    current->ids = node_ids(current->result, current->parts);
    // An id keeps the facts of the last revision that had it: those of the
    // ids this revision lost are the previous revision's, and the rest are
    // taken from the last revision once the window is built. Locating
    // every node of every revision would redo that for ids that stay.
    if (prev)
      record_facts(prev->result, prev->parts, facts, [&](NodeId id) { return !current->ids.contains(id); });
    auto side = delta::side(current->result.graph, current->parts);
    if (!builder) {
      builder.emplace(side);
    } else {
      auto renames = git_rev::renames_between(repo_path, prev->sha, commit.sha);
      auto moves = tarv_graph::view::GraphView(current->result.graph)
                       .moves_from(tarv_graph::view::GraphView(prev->result.graph), renames);
      std::vector<tarv_activation::algo::delta::Move> pairs;
      for (const auto& m : moves.nodes) pairs.emplace_back(m.from_id, m.to_id);
      builder->push(delta::side(prev->result.graph, prev->parts), side, pairs);
    }
    if (!label && !current->result.labels.empty()) label = *current->result.labels.begin();
    built.push_back(commit);
    prev = std::move(current);
  }
  if (built.empty()) {
    std::vector<std::string> reasons;
    for (const auto& [sha, why] : report.skipped) reasons.push_back(short_id(sha) + ": " + why);
    return Failure::failure(
        fmt::format("no rev of the {} in the window built ({})", log->size(), fmt::join(reasons, "; ")));
  }
  record_facts(prev->result, prev->parts, facts, [](NodeId) { return true; });
  prev.reset();
  auto spans = std::move(*builder).finish();
  tarv_core::RepoId repo = label ? label->first : tarv_core::RepoId(0);
  std::string label_text = label ? label->second : std::string(repo_path);
  TimelineStore store = make_store(built, spans, facts, repo);

  if (args.persist) {
    fs::path dir = tarv_store::layout::default_gmap_dir(fs::path(repo_path));
    // Made below the repository without following a link, so a planted
    // `.tarv` link cannot redirect the writes that follow.
    if (auto err = tarv_store::layout::make_layout_dir(dir))
      return Failure::failure(fmt::format("create {}: {}", dir.string(), err->display()));
    if (auto err = persist::write_self_ignore(dir))
      return Failure::failure(fmt::format("write {}/.gitignore: {}", dir.string(), *err));
    fs::path file = dir / st::kTimelineFile;
    if (auto err = st::write_timeline(dir, store, subject_redactor()))
      return Failure::failure(fmt::format("write {}: {}", file.string(), err->display()));
    report.written = tarv_core::unicode::to_valid_utf8(file.string());
  }

  report.nodes = store.nodes.size();
  report.edge_spans = store.edges.size();
  std::set<std::tuple<uint64_t, uint64_t, uint32_t>> triples;
  for (const auto& e : store.edges) {
    triples.emplace(e.from.value, e.to.value, e.category.value);
    if (e.until_rev != st::kOpenSpan) ++report.closed;
  }
  report.edges = triples.size();
  report.moves = spans.moves_applied;
  for (size_t i = 0; i < store.revs.size(); ++i) report.revs.push_back(*rev_ref(store, i));
  tarv_core::diag::linef(
      "[timeline] repo={} revs={} built={} skipped={} nodes={} edges={} spans={} closed={} moves={} wrote={}",
      label_text, log->size(), built.size(), report.skipped.size(), report.nodes, report.edges, report.edge_spans,
      report.closed, report.moves, report.written ? *report.written : std::string("none"));
  return report;
}

std::string built_json(const TimelineBuilt& b) {
  tarv_core::json::Writer w;
  w.begin_object().key("revs").begin_array();
  for (const RevRef& r : b.revs) write_rev_ref(w, r);
  w.end_array().key("skipped").begin_array();
  for (const auto& [sha, why] : b.skipped) w.begin_array().string(sha).string(why).end_array();
  w.end_array()
      .member_u64("nodes", b.nodes)
      .member_u64("edges", b.edges)
      .member_u64("edge_spans", b.edge_spans)
      .member_u64("closed", b.closed)
      .member_u64("moves", b.moves)
      .key("written");
  b.written ? w.string(*b.written) : w.null();
  w.end_object();
  return w.take();
}

}  // namespace tarv_engine::timeline
