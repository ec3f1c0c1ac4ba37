// Questions answered from the timeline side file: the graph at one revision
// and the history of the edges that touched one node.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/snapshots/redact.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/live.h"
#include "engine/src/history/timeline.h"
#include "store/src/layout.h"

namespace tarv_engine::timeline {

namespace {

namespace fs = std::filesystem;
namespace st = tarv_store::timeline;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;

std::string short_sha(const std::string& sha) { return sha.substr(0, 7); }

bool alive(uint32_t since, uint32_t until, uint32_t b) { return since <= b && b < until; }

// The id a row carried at revision `b`.
NodeId id_at(const st::TimelineNode& row, uint32_t b) {
  for (const auto& [rev, id] : row.prior_ids)
    if (rev > b) return id;
  return row.id;
}

// The last revision an edge was present at.
uint32_t last_present(const st::TimelineEdge& e, const TimelineStore& store) {
  if (e.until_rev == st::kOpenSpan) return store.revs.empty() ? 0 : static_cast<uint32_t>(store.revs.size() - 1);
  return e.until_rev == 0 ? 0 : e.until_rev - 1;
}

const std::string* string_at(const TimelineStore& store, uint32_t pos) {
  return pos < store.strings.size() ? &store.strings[pos] : nullptr;
}

bool all_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::optional<tarv_core::EdgeCategoryId> category_named(std::string_view text) {
  for (const auto& e : ec::kTable) {
    std::string_view name = e.name;
    if (name.size() != text.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(name[i])) == std::toupper(static_cast<unsigned char>(text[i]));
    if (same) return tarv_core::EdgeCategoryId(e.id);
  }
  return std::nullopt;
}

// The mechanisms an empty history names by the node's kind.
std::vector<std::string> kind_mechanisms(tarv_core::NodeKindId k) {
  auto is = [&](std::initializer_list<tarv_core::NodeKindId> kinds) {
    return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
  };
  if (is({nk::CLASS, nk::INTERFACE, nk::STRUCT})) return {"IMPLEMENTS", "INHERITS_FROM", "INJECTS"};
  if (is({nk::ROUTE, nk::ENDPOINT})) return {"HTTP_CALLS", "HANDLED_BY"};
  if (is({nk::GRPC_SERVICE, nk::GRPC_CLIENT, nk::GRPC_SERVER})) return {"GRPC_CALLS"};
  if (is({nk::QUEUE_CONSUMER, nk::QUEUE_PRODUCER})) return {"QUEUE_FLOWS"};
  if (is({nk::GRAPHQL_RESOLVER, nk::GRAPHQL_OPERATION})) return {"GRAPHQL_CALLS"};
  if (is({nk::WS_HANDLER, nk::WS_CLIENT})) return {"WS_CONNECTS"};
  if (is({nk::EVENT_HANDLER, nk::EVENT_EMITTER})) return {"EVENT_FLOWS"};
  if (is({nk::CLI_COMMAND, nk::CLI_INVOCATION})) return {"CLI_INVOKES"};
  if (is({nk::DATABASE, nk::CACHE, nk::DATA_ENTITY})) return {"ACCESSES_DATA"};
  if (is({nk::CONFIG_KEY})) return {"READS_CONFIG"};
  if (is({nk::DOC_SECTION})) return {"DOCUMENTS"};
  if (is({nk::RPC_PROCEDURE, nk::RPC_CALL})) return {"RPC_CALLS"};
  return {"CALLS"};
}

absence::Answer<EdgeHistoryRow> unknown_node(const TimelineStore& store, const MergedGraph& current,
                                             std::string_view name,
                                             const std::optional<tarv_core::EdgeCategoryId>& category,
                                             const std::vector<std::string>& candidates) {
  std::vector<std::string> mechanisms{"CALLS"};
  if (category && *category != ec::CALLS) mechanisms.emplace_back(ec::name(*category));
  auto live = answers::entrypoint_reachable(current);
  find::FindOptions options;
  options.top_k = 3;
  auto found = find::find_nodes_with_live(current, live, name, options);
  std::vector<std::string> found_qnames;
  for (const auto& f : found.results) found_qnames.push_back(f.qname);
  absence::Answer<EdgeHistoryRow> out;
  out.absence = absence::unknown_symbol(current, "timeline", name, mechanisms, found_qnames);
  if (!candidates.empty()) {
    std::vector<std::string> shown(candidates.begin(), candidates.begin() + std::min<size_t>(5, candidates.size()));
    out.absence->note = fmt::format("`{}` matches {} qnames in {} ({}{}): give the full qname", name,
                                    candidates.size(), window(store), fmt::join(shown, ", "),
                                    candidates.size() > 5 ? ", ..." : "");
  } else {
    out.absence->note =
        fmt::format("no node of {} has the qname `{}` or a qname ending `::{}`", window(store), name, name);
  }
  return out;
}

void opt_rev(tarv_core::json::Writer& w, const std::optional<RevRef>& r) {
  r ? write_rev_ref(w, *r) : (void)w.null();
}

}  // namespace

tarv_store::timeline::Redactor subject_redactor() {
  return [](std::string_view text) {
    auto r = tarv_code_domain::snapshots::redact_untrusted(text);
    return std::make_pair(std::move(r.text), r.count);
  };
}

std::optional<RevRef> rev_ref(const TimelineStore& store, uint64_t position) {
  if (position >= store.revs.size() || position > UINT32_MAX) return std::nullopt;
  const auto& r = store.revs[position];
  return RevRef{static_cast<uint32_t>(position), r.sha, r.time, r.subject};
}

void write_rev_ref(tarv_core::json::Writer& w, const RevRef& r) {
  w.begin_object()
      .member_u64("index", r.index)
      .member("sha", r.sha)
      .member_i64("time", r.time)
      .member("subject", r.subject)
      .end_object();
}

tarv_core::Result<TimelineStore> load_timeline(std::string_view repo_path) {
  fs::path dir = tarv_store::layout::default_gmap_dir(fs::path(repo_path));
  fs::path file = dir / st::kTimelineFile;
  auto read = st::read_timeline(dir, subject_redactor());
  if (!read)
    return tarv_core::Result<TimelineStore>::failure(fmt::format(
        "{}: {} (run `tarv timeline build {}` to rebuild it)", file.string(), read.error().display(), repo_path));
  if (!*read)
    return tarv_core::Result<TimelineStore>::failure(
        fmt::format("no timeline at {}: run `tarv timeline build {}` first", file.string(), repo_path));
  return std::move(**read);
}

std::string window(const TimelineStore& store) {
  if (store.revs.empty()) return "the timeline (no revs)";
  return fmt::format("the timeline's {} revs ({}..{})", store.revs.size(), short_sha(store.revs.front().sha),
                     short_sha(store.revs.back().sha));
}

namespace {

template <typename Keep>
IdIndex index_of(const std::vector<st::TimelineNode>& rows, const Keep& keep) {
  IdIndex index;
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    const uint32_t pos = static_cast<uint32_t>(std::min<size_t>(r, UINT32_MAX));
    uint32_t from = row.from_rev;
    for (const auto& [rev, id] : row.prior_ids) {
      if (keep(id)) index.by_id[id].push_back(IdIndex::Entry{pos, from, rev});
      from = rev;
    }
    if (keep(row.id)) index.by_id[row.id].push_back(IdIndex::Entry{pos, from, row.until_rev});
  }
  return index;
}

}  // namespace

IdIndex IdIndex::build(const std::vector<st::TimelineNode>& rows) {
  return index_of(rows, [](NodeId) { return true; });
}

IdIndex IdIndex::build_moved(const std::vector<st::TimelineNode>& rows) {
  absl::flat_hash_set<NodeId> moved;
  for (const auto& row : rows) {
    if (row.prior_ids.empty()) continue;
    moved.insert(row.id);
    for (const auto& prior : row.prior_ids) moved.insert(prior.second);
  }
  return index_of(rows, [&](NodeId id) { return moved.contains(id); });
}

std::optional<uint32_t> IdIndex::row_at(NodeId id, uint32_t rev) const {
  auto it = by_id.find(id);
  if (it == by_id.end()) return std::nullopt;
  for (const Entry& e : it->second)
    if (e.from <= rev && rev < e.to) return e.row;
  return std::nullopt;
}

tarv_core::Result<AsOfView> as_of(const TimelineStore& store, std::string_view rev_text) {
  using Failure = tarv_core::Result<AsOfView>;
  std::string_view text = tarv_core::unicode::trim(rev_text);
  if (store.revs.empty()) return Failure::failure("the timeline holds no revs");
  auto not_found = [&] {
    return Failure::failure(
        fmt::format("no rev `{}` in {}: give an index 0..={} or a commit id prefix of at least 7 hex chars", text,
                    window(store), store.revs.size() - 1));
  };
  std::optional<size_t> chosen;
  if (text.size() >= 7 && all_hex(text)) {
    std::string prefix(text);
    for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<size_t> hits;
    for (size_t i = 0; i < store.revs.size(); ++i)
      if (store.revs[i].sha.starts_with(prefix)) hits.push_back(i);
    if (hits.size() > 1)
      return Failure::failure(
          fmt::format("`{}` names {} revs of the timeline: give more of the commit id", text, hits.size()));
    if (hits.empty()) return not_found();
    chosen = hits.front();
  } else if (auto index = tarv_core::ascii::parse_u64(text); index && *index < store.revs.size()) {
    chosen = static_cast<size_t>(*index);
  } else {
    return not_found();
  }
  const uint32_t b = static_cast<uint32_t>(*chosen);
  AsOfView view;
  view.rev = *rev_ref(store, b);
  // A row without prior ids names its one id at every revision, so only the
  // ids of moved rows can be re-keyed; every other endpoint stays as stored.
  IdIndex index = IdIndex::build_moved(store.nodes);
  absl::flat_hash_set<NodeId> seen;
  for (const auto& row : store.nodes) {
    if (!alive(row.from_rev, row.until_rev, b)) continue;
    NodeId id = id_at(row, b);
    if (!seen.insert(id).second) continue;
    view.ids.push_back(id);
    const std::string* q = string_at(store, row.qname);
    view.qnames.push_back(q ? *q : std::string());
  }
  auto rekey = [&](NodeId id, uint32_t r) {
    auto row = index.row_at(id, r);
    if (!row) return id;
    const auto& n = store.nodes[*row];
    return alive(n.from_rev, n.until_rev, b) ? id_at(n, b) : id;
  };
  view.edges.reserve(static_cast<size_t>(std::count_if(store.edges.begin(), store.edges.end(), [&](const auto& e) {
    return alive(e.from_rev, e.until_rev, b);
  })));
  for (const auto& e : store.edges) {
    if (!alive(e.from_rev, e.until_rev, b)) continue;
    uint32_t r = last_present(e, store);
    view.edges.push_back(tarv_core::Edge{rekey(e.from, r), rekey(e.to, r), e.category, tarv_core::Confidence::Strong, {}});
  }
  tarv_core::diag::linef("[timeline] as_of {} nodes={} edges={}", view.rev.sha, view.ids.size(), view.edges.size());
  return view;
}

AsOfSummary AsOfView::summary() const {
  AsOfSummary s;
  s.rev = rev;
  s.nodes = ids.size();
  s.edges = edges.size();
  std::map<std::string, uint64_t> by;
  for (const auto& e : edges) ++by[std::string(ec::name(e.category))];
  s.by_category.assign(by.begin(), by.end());
  return s;
}

std::string summary_json(const AsOfSummary& s) {
  tarv_core::json::Writer w;
  w.begin_object().key("rev");
  write_rev_ref(w, s.rev);
  w.member_u64("nodes", s.nodes).member_u64("edges", s.edges).key("by_category").begin_object();
  for (const auto& [name, n] : s.by_category) w.member_u64(name, n);
  w.end_object().end_object();
  return w.take();
}

absence::Answer<EdgeHistoryRow> edge_history(const TimelineStore& store, const MergedGraph& current,
                                             std::string_view qname_text,
                                             const std::optional<std::string>& category_text) {
  std::string name(tarv_core::unicode::trim(qname_text));
  std::optional<std::string> cat_text;
  std::optional<tarv_core::EdgeCategoryId> category;
  if (category_text) {
    cat_text = std::string(tarv_core::unicode::trim(*category_text));
    category = category_named(*cat_text);
  }
  const bool unrecognised = cat_text && !category;
  auto finish = [&](absence::Answer<EdgeHistoryRow> a) {
    tarv_core::diag::linef("[timeline] history {} rows={}", name, a.results.size());
    return a;
  };

  std::vector<uint32_t> asked;
  if (!name.empty()) {
    for (size_t r = 0; r < store.nodes.size(); ++r) {
      const std::string* q = string_at(store, store.nodes[r].qname);
      if (q && *q == name) asked.push_back(static_cast<uint32_t>(r));
    }
    if (asked.empty()) {
      std::set<std::string> suffixed;
      const std::string tail = "::" + name;
      for (const auto& row : store.nodes)
        if (const std::string* q = string_at(store, row.qname); q && q->ends_with(tail)) suffixed.insert(*q);
      if (suffixed.size() != 1)
        return finish(unknown_node(store, current, name, category, {suffixed.begin(), suffixed.end()}));
      for (size_t r = 0; r < store.nodes.size(); ++r) {
        const std::string* q = string_at(store, store.nodes[r].qname);
        if (q && *q == *suffixed.begin()) asked.push_back(static_cast<uint32_t>(r));
      }
    }
  }
  if (asked.empty()) return finish(unknown_node(store, current, name, category, {}));

  const std::set<uint32_t> asked_rows(asked.begin(), asked.end());
  absl::flat_hash_set<NodeId> asked_ids;
  for (uint32_t r : asked) {
    asked_ids.insert(store.nodes[r].id);
    for (const auto& p : store.nodes[r].prior_ids) asked_ids.insert(p.second);
  }
  // An end belongs to the asked node only through an id one of its rows
  // carried, so only edges with such an end are looked at, and the index
  // holds just the ids at their ends.
  std::vector<const st::TimelineEdge*> touching;
  absl::flat_hash_set<NodeId> ends;
  if (!unrecognised)
    for (const auto& e : store.edges) {
      if (category && e.category != *category) continue;
      if (!asked_ids.contains(e.from) && !asked_ids.contains(e.to)) continue;
      touching.push_back(&e);
      ends.insert(e.from);
      ends.insert(e.to);
    }
  const IdIndex index = index_of(store.nodes, [&](NodeId id) { return ends.contains(id); });
  std::vector<EdgeHistoryRow> rows;
  for (const st::TimelineEdge* edge : touching) {
    const st::TimelineEdge& e = *edge;
    const uint32_t r = last_present(e, store);
    auto from_row = index.row_at(e.from, r);
    auto to_row = index.row_at(e.to, r);
    auto belongs = [&](NodeId id, const std::optional<uint32_t>& row) {
      return row ? asked_rows.contains(*row) : asked_ids.contains(id);
    };
    std::string direction;
    if (belongs(e.from, from_row)) {
      direction = "out";
    } else if (belongs(e.to, to_row)) {
      direction = "in";
    } else {
      continue;
    }
    if (e.from_rev >= store.revs.size()) continue;
    const NodeId other = direction == "out" ? e.to : e.from;
    const auto& other_row = direction == "out" ? to_row : from_row;
    EdgeHistoryRow row;
    row.category = std::string(ec::name(e.category));
    row.direction = direction;
    if (other_row) {
      const auto& n = store.nodes[*other_row];
      const std::string* q = string_at(store, n.qname);
      row.other_qname = q ? *q : fmt::format("(unknown:{})", other.value);
      row.other_kind = std::string(nk::name(n.kind));
      if (n.file != 0)
        if (const std::string* f = string_at(store, n.file - 1)) row.file = *f;
      if (n.line != 0) row.line = n.line;
    } else {
      row.other_qname = fmt::format("(unknown:{})", other.value);
      row.other_kind = "UNKNOWN";
    }
    row.since = *rev_ref(store, e.from_rev);
    row.since_window_start = e.from_rev == 0;
    if (e.until_rev != st::kOpenSpan) row.until = rev_ref(store, e.until_rev);
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const EdgeHistoryRow& a, const EdgeHistoryRow& b) {
    if (a.since.index != b.since.index) return a.since.index < b.since.index;
    if (a.category != b.category) return a.category < b.category;
    if (a.other_qname != b.other_qname) return a.other_qname < b.other_qname;
    if (a.direction != b.direction) return a.direction < b.direction;
    if (a.until.has_value() != b.until.has_value()) return a.until.has_value();
    return a.until && a.until->index < b.until->index;
  });

  const auto& node = store.nodes[*std::min_element(asked.begin(), asked.end())];
  auto absence_step = [&]() {
    std::optional<std::string> file;
    if (node.file != 0)
      if (const std::string* f = string_at(store, node.file - 1)) file = *f;
    std::string note;
    std::vector<std::string> mechanisms;
    if (category) {
      note = fmt::format("no {} edge touches `{}` in {}", ec::name(*category), name, window(store));
      mechanisms.emplace_back(ec::name(*category));
    } else if (unrecognised) {
      note = fmt::format("`{}` is not an edge category", *cat_text);
    } else {
      note = fmt::format("no edge touches `{}` in {}", name, window(store));
      mechanisms = kind_mechanisms(node.kind);
    }
    absence::Absence a = absence::build(current, name, "no_edges", note, std::move(mechanisms), file);
    absence::log(a, "timeline");
    return a;
  };
  return finish(absence::Answer<EdgeHistoryRow>::from_results(std::move(rows), absence_step));
}

void write_history_row(tarv_core::json::Writer& w, const EdgeHistoryRow& r) {
  w.begin_object()
      .member("category", r.category)
      .member("direction", r.direction)
      .member("other_qname", r.other_qname)
      .member("other_kind", r.other_kind)
      .key("since");
  write_rev_ref(w, r.since);
  w.member_bool("since_window_start", r.since_window_start).key("until");
  opt_rev(w, r.until);
  w.key("file");
  r.file ? w.string(*r.file) : w.null();
  w.key("line");
  r.line ? w.i64(*r.line) : w.null();
  w.member("tier", "derived").end_object();
}

}  // namespace tarv_engine::timeline
