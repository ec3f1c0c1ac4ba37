#include "engine/src/external/history.h"

#include <algorithm>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/attn.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "graph/src/view.h"

namespace tarv_engine::external::history {

namespace cells = tarv_code_domain::cells;
namespace kind = tarv_code_domain::node_kind;
using tarv_graph::merged::MergedGraph;
using tarv_graph::view::GraphView;
using tarv_graph::view::GraphWriter;
using tarv_graph::view::NodeRef;

std::optional<Position> position(std::span<const tarv_core::Cell> cells) {
  for (const tarv_core::Cell& c : cells) {
    if (c.cell_type != tarv_code_domain::cell_type::POSITION) continue;
    std::optional<cells::Position> p = cells::read<cells::Position>(c);
    if (!p || !p->file) return std::nullopt;
    return Position{*p->file, p->start_line, p->end_line};
  }
  return std::nullopt;
}

std::map<std::string, NodeId> module_files(const MergedGraph& graph, tarv_core::RepoId repo) {
  std::map<std::string, NodeId> out;
  const GraphView view(graph);
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    if (view.repo_of(gi) != repo) continue;
    for (const NodeRef n : view.nodes_of(gi)) {
      if (n.kind() != kind::MODULE) continue;
      std::optional<Position> p = position(n.cells());
      if (!p) continue;
      auto [it, fresh] = out.emplace(p->file, n.id());
      if (!fresh && n.id().value < it->second.value) it->second = n.id();
    }
  }
  return out;
}

std::vector<std::vector<std::string>> current_paths(const std::vector<HistoryCommit>& commits) {
  std::map<std::string, std::string> renamed;
  std::vector<std::vector<std::string>> out;
  out.reserve(commits.size());
  for (const HistoryCommit& c : commits) {
    std::vector<std::string>& paths = out.emplace_back();
    for (const auto& f : c.files) {
      auto it = renamed.find(f.p);
      std::string cur = it == renamed.end() ? f.p : it->second;
      if (f.from) renamed[*f.from] = cur;
      paths.push_back(std::move(cur));
    }
  }
  return out;
}

std::vector<std::set<std::string>> commit_file_sets(const std::vector<HistoryCommit>& commits) {
  std::vector<std::set<std::string>> out;
  for (auto& paths : current_paths(commits)) out.emplace_back(paths.begin(), paths.end());
  return out;
}

std::optional<Ingest> ingest(const MergedGraph& graph, const RepoInputs& inputs) {
  std::optional<tarv_code_domain::snapshots::HistorySnapshot> snap =
      tarv_code_domain::snapshots::read_history(inputs.root);
  if (!snap) return std::nullopt;
  Ingest in;
  const std::string& head = snap->meta.head;
  in.head = head.size() <= 12 || !tarv_core::unicode::is_char_boundary(head, 12) ? head : head.substr(0, 12);
  in.module_files = module_files(graph, inputs.repo);
  const std::vector<std::vector<std::string>> paths = current_paths(snap->commits);
  std::map<std::pair<std::string, std::string>, uint32_t> counts;
  for (size_t ci = 0; ci < snap->commits.size(); ++ci) {
    const HistoryCommit& c = snap->commits[ci];
    std::set<std::string> modules;
    for (size_t fi = 0; fi < c.files.size(); ++fi) {
      const std::string& p = paths[ci][fi];
      if (!in.module_files.count(p)) {
        in.unmapped.insert(p);
        continue;
      }
      auto [it, fresh] = in.churn.try_emplace(p);
      if (fresh) it->second.first = it->second.last = c.t;
      if (c.files[fi].a) it->second.lines_added += *c.files[fi].a;
      if (c.files[fi].d) it->second.lines_deleted += *c.files[fi].d;
      modules.insert(p);
    }
    for (const std::string& m : modules) {
      Churn& ch = in.churn[m];
      ++ch.commits;
      ch.first = std::min(ch.first, c.t);
      ch.last = std::max(ch.last, c.t);
    }
    if (modules.size() >= kLeastFiles && modules.size() <= kMaxFiles) {
      for (auto i = modules.begin(); i != modules.end(); ++i)
        for (auto j = std::next(i); j != modules.end(); ++j) ++counts[{*i, *j}];
    }
  }
  for (const auto& [key, n] : counts) {
    const uint64_t m = std::min(in.churn[key.first].commits, in.churn[key.second].commits);
    if (n < kSupport || m == 0) continue;
    const uint64_t ratio = uint64_t{n} * 1000 / m;
    if (ratio < kRatioPermille) continue;
    in.pairs.push_back({key.first, key.second, ratio, n});
  }
  std::sort(in.pairs.begin(), in.pairs.end(), [](const Pair& a, const Pair& b) {
    if (a.cochanges != b.cochanges) return a.cochanges > b.cochanges;
    if (a.file_a != b.file_a) return a.file_a < b.file_a;
    return a.file_b < b.file_b;
  });
  if (in.pairs.size() > kPairCap) in.pairs.resize(kPairCap);
  in.snapshot = std::move(*snap);
  return in;
}

namespace {

using tarv_code_domain::snapshots::BlameRun;

// One symbol's span in blame numbering, and what the runs meeting it give.
struct SpanQuery {
  NodeId node;
  int64_t lo, hi;
  size_t distinct = 0;
  int64_t last = 0;
};

// Answers every span of one file in one sweep. A crafted snapshot may stack
// any number of runs over the same lines, so collecting the times of the runs
// meeting each span would cost symbols x runs; instead the spans are taken by
// their last line, the runs that start at or before it are added in order of
// their first line, and two Fenwick trees over the runs' last lines count,
// for each commit time, its run reaching furthest (a time meets the span when
// that run ends at or after the span's first line) and keep the newest time.
void answer_spans(std::vector<BlameRun> runs, std::vector<SpanQuery*>& spans) {
  std::sort(runs.begin(), runs.end());
  std::sort(spans.begin(), spans.end(), [](const SpanQuery* a, const SpanQuery* b) { return a->hi < b->hi; });
  std::vector<int64_t> ends;
  ends.reserve(runs.size());
  for (const BlameRun& r : runs) ends.push_back(r[1]);
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  // Both trees are indexed from the largest last line down, so a prefix is
  // every last line at or after a bound.
  const size_t n = ends.size();
  std::vector<int64_t> count(n + 1, 0);
  std::vector<std::optional<int64_t>> newest(n + 1);
  auto slot = [&](int64_t end) {
    return n - static_cast<size_t>(std::lower_bound(ends.begin(), ends.end(), end) - ends.begin());
  };
  auto add = [&](size_t i, int64_t d) {
    for (; i <= n; i += i & (~i + 1)) count[i] += d;
  };
  auto raise = [&](size_t i, int64_t t) {
    for (; i <= n; i += i & (~i + 1)) newest[i] = newest[i] ? std::max(*newest[i], t) : t;
  };
  std::map<int64_t, size_t> furthest;  // commit time -> slot of its furthest-reaching run
  size_t next = 0;
  for (SpanQuery* q : spans) {
    for (; next < runs.size() && runs[next][0] <= q->hi; ++next) {
      const size_t i = slot(runs[next][1]);
      raise(i, runs[next][2]);
      auto [at, fresh] = furthest.try_emplace(runs[next][2], i);
      if (fresh) {
        add(i, 1);
      } else if (i < at->second) {
        add(at->second, -1);
        add(i, 1);
        at->second = i;
      }
    }
    int64_t distinct = 0;
    std::optional<int64_t> last;
    for (size_t i = slot(q->lo); i > 0; i -= i & (~i + 1)) {
      distinct += count[i];
      if (newest[i]) last = last ? std::max(*last, *newest[i]) : *newest[i];
    }
    q->distinct = static_cast<size_t>(distinct);
    q->last = last.value_or(0);
  }
}

// Blame payloads per CLASS, FUNCTION or METHOD node.
std::map<NodeId, cells::SymbolAttn> blame_cells(const MergedGraph& graph, const RepoInputs& inputs, const Ingest& in) {
  std::map<NodeId, cells::SymbolAttn> out;
  std::map<std::string, const std::vector<BlameRun>*> latest;
  for (const auto& b : in.snapshot.blame) latest[b.p] = &b.runs;
  if (latest.empty()) return out;
  // The spans in node order, grouped by file for the sweep.
  std::vector<SpanQuery> spans;
  std::vector<std::string> files;
  const GraphView view(graph);
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    if (view.repo_of(gi) != inputs.repo) continue;
    for (const NodeRef n : view.nodes_of(gi)) {
      const std::optional<tarv_core::NodeKindId> k = n.kind();
      if (k != kind::CLASS && k != kind::FUNCTION && k != kind::METHOD) continue;
      std::optional<Position> p = position(n.cells());
      if (!p || !p->start_line || latest.count(p->file) == 0) continue;
      const int64_t lo = *p->start_line + 1;
      const int64_t hi = std::max(*p->start_line, p->end_line.value_or(*p->start_line)) + 1;
      spans.push_back(SpanQuery{n.id(), lo, hi});
      files.push_back(std::move(p->file));
    }
  }
  std::map<std::string_view, std::vector<SpanQuery*>> by_file;
  for (size_t i = 0; i < spans.size(); ++i) by_file[files[i]].push_back(&spans[i]);
  for (auto& [file, queries] : by_file) answer_spans(*latest.at(std::string(file)), queries);
  for (const SpanQuery& q : spans)
    if (q.distinct > 0) out[q.node] = cells::SymbolAttn{"git-blame", q.last, q.distinct, in.head};
  return out;
}

}  // namespace

bool history_cells(MergedGraph& graph, const RepoInputs& inputs) {
  std::optional<Ingest> in = ingest(graph, inputs);
  if (!in) return false;
  std::map<NodeId, cells::ModuleAttn> churn;
  for (const auto& [path, ch] : in->churn) {
    churn[in->module_files.at(path)] =
        cells::ModuleAttn{"git", ch.commits, ch.lines_added, ch.lines_deleted, ch.first, ch.last,
                          in->snapshot.commits.size(), in->head};
  }
  const std::map<NodeId, cells::SymbolAttn> blame = blame_cells(graph, inputs, *in);
  size_t modules = 0, symbols = 0, skipped = 0;
  GraphWriter writer(graph);
  const GraphView view = writer.view();
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    if (view.repo_of(gi) != inputs.repo) continue;
    for (const NodeRef n : view.nodes_of(gi)) {
      std::optional<tarv_core::Cell> cell;
      bool module = false;
      if (auto c = churn.find(n.id()); c != churn.end()) {
        cell = cells::to_cell(c->second);
        module = true;
      } else if (auto b = blame.find(n.id()); b != blame.end()) {
        cell = cells::to_cell(b->second);
      }
      if (!cell) continue;
      if (n.cell(tarv_code_domain::cell_type::ATTN)) {
        ++skipped;
        continue;
      }
      writer.append_cell(n, std::move(*cell));
      ++(module ? modules : symbols);
    }
  }
  if (modules + symbols > 0) writer.invalidate();
  tarv_core::diag::linef(
      "[history] ingest repo={} head={} commits={} modules={} unmapped={} attn={} blame_symbols={} cochange_pairs={} "
      "(support>={} ratio>={} max_files={})",
      inputs.label, in->head, in->snapshot.commits.size(), in->churn.size(), in->unmapped.size(), modules, symbols,
      in->pairs.size(), kSupport, kRatioPermille, kMaxFiles);
  if (skipped > 0)
    tarv_core::diag::linef("[history] skipped {} node(s) already carrying ATTN repo={}", skipped, inputs.label);
  return modules + symbols > 0;
}

size_t history_edges(MergedGraph& graph, const RepoInputs& inputs) {
  std::optional<Ingest> in = ingest(graph, inputs);
  if (!in || in->pairs.empty()) return 0;
  tarv_graph::view::GraphWriter writer(graph);
  std::set<std::pair<uint64_t, uint64_t>> present;
  for (const tarv_core::Edge& e : writer.view().edges())
    if (e.category == tarv_code_domain::edge_category::CO_CHANGES) present.emplace(e.from.value, e.to.value);
  tarv_code_domain::evidence::Evidence ev{std::string(kCochangeEmitter)};
  ev.file = std::string(kSnapshotMeta);
  ev.basis = tarv_code_domain::evidence::Basis::file;
  const tarv_core::Cell ev_cell = ev.to_cell();
  size_t added = 0;
  for (const Pair& p : in->pairs) {
    auto a = in->module_files.find(p.file_a);
    auto b = in->module_files.find(p.file_b);
    if (a == in->module_files.end() || b == in->module_files.end()) continue;
    if (!present.emplace(a->second.value, b->second.value).second) continue;
    tarv_core::Edge e{a->second, b->second, tarv_code_domain::edge_category::CO_CHANGES, tarv_core::Confidence::Weak, {}};
    e.cells.push_back(cells::to_cell(cells::PairAttn{p.cochanges, p.ratio_permille, in->snapshot.commits.size()}));
    e.cells.push_back(ev_cell);
    writer.append_cross_edge(std::move(e));
    ++added;
  }
  if (added) writer.invalidate();
  return added;
}

}  // namespace tarv_engine::external::history
