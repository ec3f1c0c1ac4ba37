#include "engine/src/structure/communities.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include "activation/src/profile.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/pool.h"
#include "core/src/unicode.h"
#include "engine/src/answers/scope.h"
#include "graph/src/roles.h"
#include "graph/src/view.h"

namespace tarv_engine::communities {

using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;
using algo::sat_add;
namespace ec = tarv_code_domain::edge_category;

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
constexpr size_t kEntries = 10;
constexpr size_t kLinks = 5;

const tarv_activation::profile::DomainTables& tables() { return tarv_activation::profile::code_tables(); }

}  // namespace

std::optional<MethodChoice> method_choice(const std::optional<std::string>& method) {
  if (!method) return MethodChoice::Auto;
  std::string m = tarv_core::ascii::lower(tarv_core::unicode::trim(*method));
  if (m.empty() || m == "auto") return MethodChoice::Auto;
  if (m == "leiden") return MethodChoice::Leiden;
  if (m == "lpa" || m == "label_propagation") return MethodChoice::LabelPropagation;
  return std::nullopt;
}

// Every node of the graph (each id once, from the first repository graph
// that lists it) with what the view needs of it, in the order of (qname,
// kind, file, id); and the edges the partition and the summaries read, as
// row pairs. None of it depends on an answer's arguments, so it is built
// once per graph and kept with the graph's other indexes: an answer then
// filters and numbers rows, and never decodes a position or looks a node up
// by id again.
struct ViewBase {
  struct Row {
    std::string_view qname;
    NodeId id;
    tarv_core::RepoId repo;
    std::optional<tarv_core::NodeKindId> kind;
    uint32_t file = 0;  // 0: none; else 1 + its place in `files`
    bool entry = false;
  };
  struct RowEdge {
    uint32_t from;
    uint32_t to;
    tarv_core::EdgeCategoryId category;
    tarv_core::Confidence confidence;
  };
  // An edge into an effect sink, from the row `from`.
  struct SinkEdge {
    uint32_t from;
    std::string_view sink;
  };
  std::vector<Row> rows;
  std::vector<std::string> files;      // distinct, ascending
  std::vector<RowEdge> weighted;       // edges with community weight, in scan order
  std::vector<SinkEdge> sink_edges;    // in scan order
  bool single_repo = true;

  std::optional<std::string> file_text(uint32_t f) const {
    if (f == 0) return std::nullopt;
    return files[f - 1];
  }
  std::optional<std::string_view> file_view(uint32_t f) const {
    if (f == 0) return std::nullopt;
    return std::string_view(files[f - 1]);
  }
};

namespace {

ViewBase build_view_base(const MergedGraph& graph, const answers::Locator& locator) {
  ViewBase out;
  const tarv_graph::view::GraphView view(graph);
  out.single_repo = view.graph_count() <= 1;
  std::vector<tarv_graph::view::NodeRef> taken_nodes;
  {
    const size_t total = view.node_count();
    taken_nodes.reserve(total);
    absl::flat_hash_set<NodeId> taken;
    taken.reserve(total);
    for (const tarv_graph::view::NodeRef n : view.nodes())
      if (taken.insert(n.id()).second) taken_nodes.push_back(n);
  }
  const auto& t = tables();
  struct Made {
    ViewBase::Row row;
    std::optional<std::string> file;
  };
  std::vector<Made> made = tarv_core::pool::par_map_ordered(taken_nodes, [&](const tarv_graph::view::NodeRef& n) {
    Made m;
    m.file = locator.file_of(n.id());
    ViewBase::Row& v = m.row;
    v.kind = n.kind();
    const std::span<const tarv_core::Cell> cells = n.cells();
    std::vector<tarv_core::NodeKindId> roles =
        tarv_graph::roles::roles_in(v.kind.has_value(), v.kind.value_or(0), cells);
    v.entry = t.entry.is_entry(v.kind, n.name(), roles) ||
              std::any_of(cells.begin(), cells.end(), [](const tarv_core::Cell& c) {
                return c.cell_type == tarv_code_domain::cell_type::ENTRYPOINT;
              });
    v.qname = n.qname();
    v.id = n.id();
    v.repo = view.repo_of(n.graph());
    return m;
  });
  // Files are numbered in text order, so numbers compare as the texts do.
  {
    absl::flat_hash_map<std::string_view, uint32_t> file_no;
    for (const Made& m : made)
      if (m.file) file_no.try_emplace(*m.file, 0);
    out.files.reserve(file_no.size());
    for (const auto& [text, _] : file_no) out.files.emplace_back(text);
    std::sort(out.files.begin(), out.files.end());
    for (uint32_t i = 0; i < out.files.size(); ++i) file_no[out.files[i]] = i + 1;
    out.rows.reserve(made.size());
    for (Made& m : made) {
      if (m.file) m.row.file = file_no.at(*m.file);
      out.rows.push_back(m.row);
    }
  }
  // Ids are unique, so the order is total and a parallel sort gives the one
  // answer. The repository label, which falls between file and id, is left
  // to the answer (labels are its argument).
  tarv_core::pool::global().run([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_sort(out.rows.begin(), out.rows.end(), [](const ViewBase::Row& a, const ViewBase::Row& b) {
        if (int c = a.qname.compare(b.qname); c != 0) return c < 0;
        if (a.kind != b.kind) return a.kind < b.kind;
        if (a.file != b.file) return a.file < b.file;
        return a.id < b.id;
      });
    });
  });
  absl::flat_hash_map<NodeId, uint32_t> row_of;
  row_of.reserve(out.rows.size());
  for (uint32_t i = 0; i < out.rows.size(); ++i) row_of.emplace(out.rows[i].id, i);
  // Whether a category carries community weight, and whether it can also
  // reach an effect sink, by category number.
  std::vector<uint8_t> weighted, to_sink;
  for (const auto& [cat, w] : t.community_weights) {
    if (weighted.size() <= cat.value) weighted.resize(size_t{cat.value} + 1, 0);
    if (t.community_weight(cat) != 0) weighted[cat.value] = 1;
  }
  for (const auto& s : t.effect_sinks)
    for (tarv_core::EdgeCategoryId c : s.categories) {
      if (t.community_weight(c) == 0) continue;
      if (to_sink.size() <= c.value) to_sink.resize(size_t{c.value} + 1, 0);
      to_sink[c.value] = 1;
    }
  for (const tarv_core::Edge& e : view.edges()) {
    const bool w = e.category.value < weighted.size() && weighted[e.category.value];
    const bool s = e.category.value < to_sink.size() && to_sink[e.category.value];
    if (!w && !s) continue;
    auto f = row_of.find(e.from);
    if (f == row_of.end()) continue;
    if (w) {
      if (auto to = row_of.find(e.to); to != row_of.end())
        out.weighted.push_back(ViewBase::RowEdge{f->second, to->second, e.category, e.confidence});
    }
    if (s) {
      const std::optional<tarv_core::NodeKindId> kind = view.kind_of(e.to);
      if (!kind) continue;
      if (auto sink = t.effect_sink(*kind, e.category))
        out.sink_edges.push_back(ViewBase::SinkEdge{f->second, sink->first->name});
    }
  }
  return out;
}

std::shared_ptr<const ViewBase> view_base(const MergedGraph& graph, const answers::Locator& locator) {
  return graph.derived().get<ViewBase>("communities.view", graph.shape(),
                                       [&] { return build_view_base(graph, locator); });
}

// The rows that pass the scope, in rank order.
std::vector<uint32_t> scoped_rows(const MergedGraph& graph, const ViewBase& base, const arch::Labels& labels,
                                  const std::optional<std::string>& scope) {
  std::optional<answers::Scope> scope_path;
  if (scope) scope_path = answers::scope_of(graph, *scope);
  std::vector<uint8_t> file_in;  // per file number; a node without a file stays
  if (scope_path) {
    file_in.assign(base.files.size() + 1, 1);
    for (uint32_t f = 0; f < base.files.size(); ++f) file_in[f + 1] = answers::in_scope(base.files[f], scope_path->path);
  }
  auto in_repo = [&](const ViewBase::Row& r) { return !r.file || answers::holds_repo(*scope_path, r.repo); };
  std::vector<uint32_t> order;
  order.reserve(base.rows.size());
  for (uint32_t i = 0; i < base.rows.size(); ++i)
    if (!scope_path || (file_in[base.rows[i].file] && in_repo(base.rows[i]))) order.push_back(i);
  if (base.single_repo) return order;
  // Rows equal in qname, kind and file order by repository label, then id.
  auto label = [&](tarv_core::RepoId r) -> std::string_view {
    auto it = labels.find(r);
    return it == labels.end() ? std::string_view() : std::string_view(it->second);
  };
  auto same = [&](uint32_t x, uint32_t y) {
    const ViewBase::Row& a = base.rows[x];
    const ViewBase::Row& b = base.rows[y];
    return a.qname == b.qname && a.kind == b.kind && a.file == b.file;
  };
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    while (j < order.size() && same(order[i], order[j])) ++j;
    if (j - i > 1)
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j),
                [&](uint32_t x, uint32_t y) {
                  const ViewBase::Row& a = base.rows[x];
                  const ViewBase::Row& b = base.rows[y];
                  std::string_view la = label(a.repo), lb = label(b.repo);
                  if (la != lb) return la < lb;
                  return a.id < b.id;
                });
    i = j;
  }
  return order;
}

ViewNode node_of(const ViewBase& base, uint32_t r) {
  const ViewBase::Row& row = base.rows[r];
  ViewNode v;
  v.file = base.file_text(row.file);
  v.kind = row.kind;
  v.qname = std::string(row.qname);
  v.id = row.id;
  v.repo = row.repo;
  v.entry = row.entry;
  return v;
}

std::vector<ViewNode> nodes_of(const ViewBase& base, const std::vector<uint32_t>& rows) {
  return tarv_core::pool::par_map_ordered(rows, [&](uint32_t r) { return node_of(base, r); });
}

}  // namespace

std::vector<ViewNode> view_nodes(const MergedGraph& graph, const answers::Locator& locator, const arch::Labels& labels,
                                 const std::optional<std::string>& scope) {
  auto base = view_base(graph, locator);
  return nodes_of(*base, scoped_rows(graph, *base, labels, scope));
}

ScopedPartition partition_of(const MergedGraph& graph, const answers::Locator& locator, const arch::Labels& labels,
                             const std::optional<std::string>& scope, const algo::CommunityOptions& params,
                             const std::optional<std::string>& method) {
  ScopedPartition out;
  const auto& t = tables();
  out.base = view_base(graph, locator);
  const ViewBase& base = *out.base;
  out.rows = scoped_rows(graph, base, labels, scope);
  out.rank_of_row.assign(base.rows.size(), kNone);
  for (uint32_t i = 0; i < out.rows.size(); ++i) out.rank_of_row[out.rows[i]] = i;
  out.edges.reserve(base.weighted.size());
  for (const ViewBase::RowEdge& e : base.weighted) {
    uint32_t f = out.rank_of_row[e.from], to = out.rank_of_row[e.to];
    if (f == kNone || to == kNone) continue;
    out.edges.push_back(algo::DenseEdge{f, to, e.category});
  }
  out.graph = algo::from_dense_edges(out.rows.size(), std::span<const algo::DenseEdge>(out.edges),
                                     t.community_weight_list());
  switch (method_choice(method).value_or(MethodChoice::Auto)) {
    case MethodChoice::Leiden:
      out.partition = algo::leiden(out.graph, params);
      break;
    case MethodChoice::LabelPropagation:
      out.partition = algo::label_propagation(out.graph, params);
      break;
    case MethodChoice::Auto:
      out.partition = algo::communities(out.graph, params);
      break;
  }
  return out;
}

std::string_view ScopedPartition::qname(uint32_t rank) const { return base->rows[rows[rank]].qname; }
NodeId ScopedPartition::id(uint32_t rank) const { return base->rows[rows[rank]].id; }
bool ScopedPartition::entry(uint32_t rank) const { return base->rows[rows[rank]].entry; }
std::optional<std::string_view> ScopedPartition::file(uint32_t rank) const {
  return base->file_view(base->rows[rows[rank]].file);
}
std::optional<tarv_core::NodeKindId> ScopedPartition::kind(uint32_t rank) const { return base->rows[rows[rank]].kind; }
tarv_core::RepoId ScopedPartition::repo(uint32_t rank) const { return base->rows[rows[rank]].repo; }
ViewNode ScopedPartition::node(uint32_t rank) const { return node_of(*base, rows[rank]); }

std::vector<std::vector<uint32_t>> ScopedPartition::groups() const {
  std::map<uint32_t, std::vector<uint32_t>> by_label;
  for (uint32_t i = 0; i < graph.node_count(); ++i) {
    if (graph.strength[i] == 0 || i >= partition.labels.size()) continue;
    by_label[partition.labels[i]].push_back(i);
  }
  std::vector<std::vector<uint32_t>> out;
  out.reserve(by_label.size());
  for (auto& [_, members] : by_label) out.push_back(std::move(members));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a.front() < b.front();
  });
  return out;
}

Counted by_count(const std::map<std::string, uint64_t>& counts) {
  Counted out(counts.begin(), counts.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

std::vector<std::string_view> qname_segments(std::string_view q) {
  std::vector<std::string_view> out;
  while (true) {
    size_t at = q.find("::");
    if (at == std::string_view::npos) {
      out.push_back(q);
      return out;
    }
    out.push_back(q.substr(0, at));
    q.remove_prefix(at + 2);
  }
}

namespace {

std::string join(const std::vector<std::string_view>& parts, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && i < parts.size(); ++i) {
    if (i) out += "::";
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string label_of(const std::vector<std::string>& qnames) {
  if (qnames.empty()) return "";
  if (qnames.size() == 1) return qnames.front();
  std::vector<std::vector<std::string_view>> split;
  for (const std::string& q : qnames) split.push_back(qname_segments(q));
  const auto& first = split.front();
  size_t p = std::numeric_limits<size_t>::max();
  for (const auto& s : split) {
    size_t k = 0;
    while (k < s.size() && k < first.size() && !s[k].empty() && s[k] == first[k]) ++k;
    p = std::min(p, k);
  }
  if (p > 0) return join(first, p);
  std::map<std::string, uint64_t> keys;
  for (const auto& s : split) ++keys[join(s, 2)];
  return by_count(keys).front().first;
}

Summariser::Summariser(const ScopedPartition& sp, const std::vector<std::vector<uint32_t>>& groups,
                       const MergedGraph& graph, const answers::Locator& locator, const arch::Labels& labels)
    : sp_(sp), groups_(groups), locator_(locator), labels_(labels), keying_(arch::default_keying(graph)) {
  uint32_t n = sp.graph.node_count();
  community_of_.assign(n, kNone);
  inner_.assign(n, 0);
  for (uint32_t c = 0; c < groups.size(); ++c)
    for (uint32_t m : groups[c])
      if (m < n) community_of_[m] = c;
  for (uint32_t j = 0; j < n; ++j)
    for (const auto& e : sp.graph.run(j))
      if (community_of_[e.neighbour] == community_of_[j]) inner_[j] = sat_add(inner_[j], e.weight);
}

std::map<uint32_t, std::vector<CommunityLink>> Summariser::links(const std::vector<uint32_t>& listed) const {
  // Categories are counted by number and named once per link.
  struct LinkAcc {
    uint64_t weight = 0;
    uint64_t edges = 0;
    absl::flat_hash_map<uint32_t, uint64_t> categories;
  };
  std::vector<uint8_t> is_listed(groups_.size(), 0);
  for (uint32_t c : listed)
    if (c < is_listed.size()) is_listed[c] = 1;
  absl::flat_hash_map<std::pair<uint32_t, uint32_t>, LinkAcc> accs;
  for (const algo::DenseEdge& e : sp_.edges) {
    auto a = algo::index_of(sp_.graph, NodeId(e.from));
    auto b = algo::index_of(sp_.graph, NodeId(e.to));
    if (!a || !b) continue;
    uint32_t ca = community_of_[*a], cb = community_of_[*b];
    if (ca == kNone || cb == kNone || ca == cb) continue;
    uint64_t w = tables().community_weight(e.category);
    auto add = [&](uint32_t owner, uint32_t other) {
      LinkAcc& acc = accs[{owner, other}];
      acc.weight = sat_add(acc.weight, w);
      acc.edges = sat_add(acc.edges, 1);
      ++acc.categories[e.category.value];
    };
    if (is_listed[ca]) add(ca, cb);
    if (is_listed[cb]) add(cb, ca);
  }
  std::map<uint32_t, std::vector<CommunityLink>> out;
  for (auto& [key, acc] : accs) {
    std::map<std::string, uint64_t> names;
    for (const auto& [cat, n] : acc.categories) names[std::string(ec::name(tarv_core::EdgeCategoryId{cat}))] += n;
    out[key.first].push_back(CommunityLink{key.second, acc.weight, acc.edges, by_count(names)});
  }
  for (auto& [_, list] : out) {
    std::stable_sort(list.begin(), list.end(), [](const CommunityLink& a, const CommunityLink& b) {
      if (a.weight != b.weight) return a.weight > b.weight;
      return a.to < b.to;
    });
    if (list.size() > kLinks) list.resize(kLinks);
  }
  return out;
}

std::map<uint32_t, std::map<std::string, uint64_t>> Summariser::sinks(const std::vector<uint32_t>& listed) const {
  std::vector<uint8_t> is_listed(groups_.size(), 0);
  for (uint32_t c : listed)
    if (c < is_listed.size()) is_listed[c] = 1;
  absl::flat_hash_map<std::pair<uint32_t, std::string_view>, uint64_t> counts;
  if (sp_.base) {
    for (const ViewBase::SinkEdge& e : sp_.base->sink_edges) {
      uint32_t r = sp_.rank_of_row[e.from];
      if (r == kNone || r >= community_of_.size()) continue;
      uint32_t c = community_of_[r];
      if (c == kNone || !is_listed[c]) continue;
      ++counts[{c, e.sink}];
    }
  }
  std::map<uint32_t, std::map<std::string, uint64_t>> out;
  for (const auto& [key, n] : counts) out[key.first][std::string(key.second)] += n;
  return out;
}

CommunitySummary Summariser::summary(uint32_t c, size_t members, std::vector<CommunityLink> links,
                                     const std::map<std::string, uint64_t>* sinks) const {
  const std::vector<uint32_t>& group = groups_[c];
  CommunitySummary s;
  s.id = c;
  s.size = group.size();
  // Members by inner weight, then qname, then place: an order with no ties,
  // so only the heads the summary shows are sorted, the members' and the
  // entries'.
  auto before = [&](uint32_t a, uint32_t b) {
    if (inner_[a] != inner_[b]) return inner_[a] > inner_[b];
    if (sp_.qname(a) != sp_.qname(b)) return sp_.qname(a) < sp_.qname(b);
    return a < b;
  };
  auto head = [&](std::vector<uint32_t>& list, size_t n) {
    n = std::min(n, list.size());
    std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n), list.end(), before);
    list.resize(n);
  };
  std::vector<uint32_t> order = group;
  head(order, members == 0 ? order.size() : members);
  std::vector<std::string> top_qnames;
  for (uint32_t m : order) {
    answers::Located l = locator_.locate(sp_.id(m));
    top_qnames.push_back(l.qname);
    s.top_members.push_back(CommunityMember{l.qname, l.kind, l.file, l.line, inner_[m]});
  }
  s.label = label_of(top_qnames);
  std::vector<uint32_t> entries;
  for (uint32_t m : group)
    if (sp_.entry(m)) entries.push_back(m);
  head(entries, kEntries);
  for (uint32_t m : entries) s.entries.push_back(locator_.locate(sp_.id(m)));
  // Members are counted per kind and per (file, repository) first: names
  // and services are then made once per distinct key, not once per member.
  absl::flat_hash_map<std::optional<tarv_core::NodeKindId>, uint64_t> kind_counts;
  absl::flat_hash_map<std::pair<std::string_view, tarv_core::RepoId>, uint64_t> file_counts;
  absl::flat_hash_set<std::string_view> files;
  uint64_t inside = 0, outside = 0;
  for (uint32_t m : group) {
    const ViewBase::Row& v = sp_.base->rows[sp_.rows[m]];
    ++kind_counts[v.kind];
    if (std::optional<std::string_view> file = sp_.base->file_view(v.file)) {
      files.insert(*file);
      ++file_counts[{*file, v.repo}];
    }
    uint64_t n = inner_[m];
    uint64_t loop = sp_.graph.self_loops[m];
    inside = sat_add(inside, sat_add(n, loop));
    outside = sat_add(outside, algo::sat_sub(algo::sat_sub(sp_.graph.strength[m], loop), n));
  }
  std::map<std::string, uint64_t> kinds, services;
  for (const auto& [kind, count] : kind_counts)
    kinds[kind ? std::string(tarv_code_domain::node_kind::name(*kind)) : std::string("UNKNOWN")] += count;
  for (const auto& [key, count] : file_counts) services[arch::service_of(key.first, key.second, keying_, labels_)] += count;
  uint64_t h = inside / 2;
  uint64_t denom = sat_add(outside, h);
  s.cohesion = denom == 0 ? 0.0 : static_cast<double>(h) / static_cast<double>(denom);
  s.files = files.size();
  s.kinds = by_count(kinds);
  s.services = by_count(services);
  if (sinks) s.sinks = by_count(*sinks);
  s.links = std::move(links);
  return s;
}

std::vector<CommunitySummary> Summariser::summarise(const std::vector<uint32_t>& listed, size_t members) const {
  auto all_links = links(listed);
  auto all_sinks = sinks(listed);
  // Each summary reads only shared, unchanging state: they are made on the
  // pool, in listed order.
  return tarv_core::pool::par_map_ordered(listed, [&](uint32_t c) {
    auto l = all_links.find(c);
    auto s = all_sinks.find(c);
    std::vector<CommunityLink> own;
    if (l != all_links.end()) own = l->second;
    return summary(c, members, std::move(own), s == all_sinks.end() ? nullptr : &s->second);
  });
}

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string out;
  tarv_core::json::append_f64_plain(out, v);
  return out;
}

std::string query(const CommunityArgs& args) {
  std::string q = "method=" + args.method.value_or("auto") + " seed=" + std::to_string(args.seed) +
                  " resolution=" + float_text(args.resolution) + " min_size=" + std::to_string(args.min_size);
  if (args.scope) q += " scope=" + *args.scope;
  return q;
}

namespace {

void print_line(const CommunitiesAnswer& a, uint64_t weighted, size_t listed, uint32_t levels,
                const CommunityArgs& args) {
  tarv_core::diag::linef(
      "[communities] method={} nodes={} weighted_edges={} communities={} listed={} isolated={} modularity={:.3f} "
      "levels={} seed={} surface={}",
      a.method, a.nodes, weighted, a.total, listed, a.isolated, a.modularity, levels, a.seed,
      args.surface.empty() ? std::string("engine") : args.surface);
}

}  // namespace

CommunitiesAnswer communities(const MergedGraph& graph, const arch::Labels& labels, const CommunityArgs& args) {
  uint64_t t = 1000;
  if (std::isfinite(args.resolution) && args.resolution > 0) {
    double scaled = std::round(args.resolution * 1000.0);
    if (scaled < 1)
      t = 1;
    else if (scaled > 4294967295.0)
      t = 4294967295u;
    else
      t = static_cast<uint64_t>(scaled);
  }
  CommunitiesAnswer out;
  out.seed = args.seed;
  out.resolution = static_cast<double>(t) / 1000.0;
  if (!method_choice(args.method)) {
    out.method = "none";
    out.absence = absence::build(graph, query(args), "no_match",
                                 "no community method is named `" + args.method.value_or("") +
                                     "`; use leiden or lpa (label_propagation)",
                                 {}, std::nullopt);
    absence::log(*out.absence, "communities");
    print_line(out, 0, 0, 0, args);
    return out;
  }
  answers::Locator locator(graph);
  algo::CommunityOptions params;
  params.seed = args.seed;
  params.resolution_num = static_cast<uint32_t>(t);
  params.resolution_den = 1000;
  params.pair_cap = 20000000;
  params.max_levels = 10;
  params.max_sweeps = 20;
  ScopedPartition sp = partition_of(graph, locator, labels, args.scope, params, args.method);
  std::vector<std::vector<uint32_t>> groups = sp.groups();
  out.total = groups.size();
  out.nodes = sp.node_count();
  uint64_t grouped = 0;
  for (const auto& g : groups) grouped += g.size();
  out.isolated = out.nodes - grouped;
  out.method = sp.partition.method == algo::CommunityMethod::LabelPropagation ? "label_propagation" : "leiden";
  out.modularity = sp.partition.modularity;
  uint64_t weighted = sp.graph.entries.size() / 2;

  size_t m = std::max<size_t>(args.min_size, 1);
  std::vector<uint32_t> listed;
  for (uint32_t c = 0; c < groups.size(); ++c) {
    if (args.top != 0 && listed.size() >= args.top) break;
    if (groups[c].size() >= m) listed.push_back(c);
  }
  if (listed.empty()) {
    std::string scope_text = args.scope ? " under scope `" + *args.scope + "`" : std::string();
    std::vector<std::string> mechanisms;
    for (const auto& [cat, w] : tables().community_weights) mechanisms.emplace_back(ec::name(cat));
    std::string reason, note;
    if (sp.graph.entries.size() < 2) {
      reason = "no_edges";
      note = "no weighted edge joins two of the " + std::to_string(out.nodes) + " nodes" + scope_text +
             ", so there is no community to find";
    } else {
      reason = "no_match";
      note = std::to_string(out.total) + " communities" + scope_text + ", none with " + std::to_string(m) +
             " or more members";
    }
    out.absence = absence::build(graph, query(args), reason, note, std::move(mechanisms), std::nullopt);
    absence::log(*out.absence, "communities");
  } else {
    Summariser s(sp, groups, graph, locator, labels);
    out.communities = s.summarise(listed, args.members);
  }
  print_line(out, weighted, listed.size(), sp.partition.rounds, args);
  return out;
}

std::string CommunitiesAnswer::to_json() const {
  tarv_core::json::Writer w;
  auto counted = [&](const Counted& list) {
    w.begin_array();
    for (const auto& [name, n] : list) w.begin_array().string(name).u64(n).end_array();
    w.end_array();
  };
  auto opt_str = [&](const std::optional<std::string>& s) {
    if (s)
      w.string(*s);
    else
      w.null();
  };
  w.begin_object().member("method", method).member_u64("seed", seed);
  w.key("resolution").f64(resolution).key("modularity").f64(modularity);
  w.member_u64("total", total).member_u64("nodes", nodes).member_u64("isolated", isolated);
  w.key("communities").begin_array();
  for (const CommunitySummary& s : communities) {
    w.begin_object().member_u64("id", s.id).member_u64("size", s.size).member("label", s.label).member("tier", s.tier);
    w.key("cohesion").f64(s.cohesion).member_u64("files", s.files).key("kinds");
    counted(s.kinds);
    w.key("top_members").begin_array();
    for (const CommunityMember& m : s.top_members) {
      w.begin_object().member("qname", m.qname).member("kind", m.kind).key("file");
      opt_str(m.file);
      w.key("line");
      if (m.line)
        w.i64(*m.line);
      else
        w.null();
      w.member_u64("weight", m.weight).end_object();
    }
    w.end_array().key("entries").begin_array();
    for (const answers::Located& l : s.entries) answers::write_located(w, l);
    w.end_array().key("services");
    counted(s.services);
    w.key("sinks");
    counted(s.sinks);
    w.key("links").begin_array();
    for (const CommunityLink& l : s.links) {
      w.begin_object().member_u64("to", l.to).member_u64("weight", l.weight).member_u64("edges", l.edges);
      w.key("categories");
      counted(l.categories);
      w.end_object();
    }
    w.end_array().end_object();
  }
  w.end_array().key("absence");
  absence::write_absence(w, absence);
  w.end_object();
  return w.take();
}

}  // namespace tarv_engine::communities
