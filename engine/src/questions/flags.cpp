#include "engine/src/questions/flags.h"

#include "engine/src/external/signals.h"

#include <algorithm>
#include <limits>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/json_reader.h"
#include "core/src/pool.h"
#include "engine/src/answers/locator.h"
#include "engine/src/answers/scope.h"
#include "engine/src/questions/names.h"
#include "graph/src/view.h"

namespace tarv_engine::flags {

namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;

namespace {

constexpr std::string_view kFlagPrefix = "config:flag:";
constexpr int64_t kDay = 86400;

// A text or JSON cell payload read as one JSON value.
std::optional<tarv_core::json::Value> json_of(const tarv_core::Cell& cell) {
  auto text = tarv_code_domain::cells::stored_text(cell);
  if (!text) return std::nullopt;
  auto v = tarv_core::json::parse(*text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::set<std::string> providers_of(std::span<const tarv_core::Cell> cells) {
  std::set<std::string> out;
  for (const auto& c : cells) {
    if (c.cell_type != ct::ENV) continue;
    auto v = json_of(c);
    if (!v || !v->is_object()) continue;
    const auto* s = v->find("source");
    if (s && s->as_string() && !s->as_string()->empty()) out.insert(*s->as_string());
  }
  return out;
}

bool site_less(const Site& a, const Site& b) {
  if (a.file != b.file) return !a.file || (b.file && *a.file < *b.file);
  if (a.line != b.line) return !a.line || (b.line && *a.line < *b.line);
  if (a.qname != b.qname) return a.qname < b.qname;
  return a.node.value < b.node.value;
}

void write_site(tarv_core::json::Writer& w, const Site& s) {
  w.begin_object().member("qname", s.qname).member("kind", s.kind).key("file");
  w.value_or_null(s.file);
  w.member_or_null("line", s.line);
  w.end_object();
}

std::string place(const Site& s) {
  if (!s.file) return s.qname;
  return s.line ? fmt::format("{}:{}", *s.file, *s.line) : *s.file;
}

// key -> its sites and providers, collected in one pass over nodes and one over edges.
std::map<std::string, Acc> collect(const MergedGraph& graph, const answers::Locator& locator) {
  std::map<std::string, Acc> accs;
  absl::flat_hash_map<NodeId, std::string> key_of;
  const tarv_graph::view::GraphView view(graph);
  // The flag keys' records, found on the pool block by block and taken in
  // node order.
  struct Keyed {
    NodeId id;
    std::string_view key;
    std::set<std::string> providers;
  };
  constexpr size_t kNodeBlock = 8192;
  std::vector<std::vector<Keyed>> blocks =
      tarv_core::pool::par_map_ordered(view.node_blocks(kNodeBlock), [&](const tarv_graph::view::GraphView::NodeBlock& b) {
        std::vector<Keyed> found;
        for (size_t row = b.first; row < b.end; ++row) {
          const tarv_graph::view::NodeRef n = view.node_at(b.graph, row);
          if (n.kind() != nk::CONFIG_KEY) continue;
          const std::optional<std::string_view> q = n.qname_if();
          if (!q || q->size() <= kFlagPrefix.size() || !q->starts_with(kFlagPrefix)) continue;
          found.push_back({n.id(), q->substr(kFlagPrefix.size()), providers_of(n.cells())});
        }
        return found;
      });
  for (std::vector<Keyed>& block : blocks)
    for (Keyed& k : block) {
      std::string key(k.key);
      key_of.try_emplace(k.id, key);
      accs[key].providers.merge(k.providers);
    }
  absl::flat_hash_set<std::tuple<NodeId, NodeId, tarv_core::EdgeCategoryId>> taken;
  for (const auto& e : view.edges()) {
    if (e.category != ec::READS_CONFIG && e.category != ec::DEFINES_CONFIG) continue;
    auto k = key_of.find(e.to);
    if (k == key_of.end() || !taken.insert({e.from, e.to, e.category}).second) continue;
    auto at = locator.locate(e.from);
    Site s{at.line, at.qname, at.file, at.kind, e.from};
    if (auto ev = tarv_code_domain::evidence::Evidence::of(e); ev && ev->file) {
      s.file = ev->file;
      s.line = ev->line ? std::optional<int64_t>(int64_t(*ev->line) + 1) : std::nullopt;
    }
    auto& acc = accs[k->second];
    (e.category == ec::DEFINES_CONFIG ? acc.definitions : acc.reads).push_back(std::move(s));
  }
  for (auto& [key, acc] : accs) {
    std::stable_sort(acc.definitions.begin(), acc.definitions.end(), site_less);
    std::stable_sort(acc.reads.begin(), acc.reads.end(), site_less);
  }
  return accs;
}

struct ReaderTime {
  int64_t time;
  bool from_module;
};

absl::flat_hash_map<NodeId, ReaderTime> recency(const MergedGraph& graph, const std::map<std::string, Acc>& accs) {
  absl::flat_hash_set<NodeId> readers;
  for (const auto& [key, acc] : accs)
    for (const auto& s : acc.reads) readers.insert(s.node);
  absl::flat_hash_map<NodeId, ReaderTime> out;
  if (readers.empty()) return out;
  for (const tarv_graph::view::NodeRef n : tarv_graph::view::GraphView(graph).nodes()) {
    if (!readers.contains(n.id()) || out.contains(n.id())) continue;
    const std::optional<tarv_core::NodeKindId> k = n.kind();
    if (!k) continue;
    if (*k == nk::MODULE) {
      if (auto t = module_churn_last(n.cells())) out.emplace(n.id(), ReaderTime{*t, true});
    } else if (*k == nk::CLASS || *k == nk::FUNCTION || *k == nk::METHOD) {
      if (auto t = symbol_blame_last(n.cells())) out.emplace(n.id(), ReaderTime{*t, false});
    }
  }
  return out;
}

// Whole days from `from` to `to`, computed wide: change times are read from
// history cells, so they may lie anywhere in the signed 64-bit range.
int64_t quiet_days_between(int64_t from, int64_t to) {
  return static_cast<int64_t>((static_cast<__int128>(to) - static_cast<__int128>(from)) / kDay);
}

bool in_scope(const answers::Locator& locator, const Site& s, const answers::Scope& scope) {
  return !s.file || answers::in_scope(locator, s.node, *s.file, scope);
}

}  // namespace

// The change times come from the shared history signal readers.
std::optional<int64_t> module_churn_last(std::span<const tarv_core::Cell> cells) {
  auto m = external::signals::module_churn(cells);
  return m ? std::optional<int64_t>(m->last) : std::nullopt;
}

std::optional<int64_t> symbol_blame_last(std::span<const tarv_core::Cell> cells) {
  auto b = external::signals::symbol_blame(cells);
  return b ? std::optional<int64_t>(b->last) : std::nullopt;
}

std::optional<int64_t> history_now(const MergedGraph& graph) { return external::signals::history_now(graph); }

std::string FlagsReport::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object().key("flags").begin_array();
  for (const auto& f : flags) {
    w.begin_object().member("key", f.key).key("providers").begin_array();
    for (const auto& p : f.providers) w.string(p);
    w.end_array().key("definitions").begin_array();
    for (const auto& s : f.definitions) write_site(w, s);
    w.end_array().key("reads").begin_array();
    for (const auto& s : f.reads) write_site(w, s);
    w.end_array().member_u64("readers", f.readers).key("last_read_change");
    w.value_or_null(f.last_read_change);
    w.key("findings").begin_array();
    for (const auto& x : f.findings)
      w.begin_object().member("status", x.status).member("tier", x.tier).member("note", x.note).end_object();
    w.end_array().end_object();
  }
  w.end_array().member_u64("definitions_in_graph", definitions_in_graph);
  w.member_bool("quiet_evaluated", quiet_evaluated);
  w.member_or_null("history_now", history_now);
  w.member_u64("quiet_days", quiet_days).key("counts").begin_object();
  for (const auto& [k, v] : counts) w.member_u64(k, v);
  w.end_object().key("absence");
  absence::write_absence(w, absence);
  w.end_object();
  return w.take();
}

FlagsReport flags(const MergedGraph& graph, const FlagsArgs& args) {
  answers::Locator locator(graph);
  std::optional<answers::Scope> scope_path;
  if (args.scope) scope_path = answers::scope_of(graph, *args.scope);
  auto accs = collect(graph, locator);

  FlagsReport report;
  report.quiet_days = args.quiet_days;
  std::set<std::string> def_files;
  absl::flat_hash_set<NodeId> def_nodes;
  for (const auto& [key, acc] : accs)
    for (const auto& s : acc.definitions) {
      if (s.file)
        def_files.insert(*s.file);
      else
        def_nodes.insert(s.node);
    }
  report.definitions_in_graph = def_files.size() + def_nodes.size();
  auto times = recency(graph, accs);
  report.history_now = history_now(graph);
  std::optional<int64_t> cutoff;
  if (report.history_now) {
    __int128 c = static_cast<__int128>(*report.history_now) - static_cast<__int128>(args.quiet_days) * kDay;
    cutoff = c < std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::min() : static_cast<int64_t>(c);
  }

  uint64_t left_out = 0;
  for (auto& [key, acc] : accs) {
    if (acc.definitions.empty() && acc.reads.empty()) {
      ++left_out;
      continue;
    }
    if (scope_path) {
      auto in = [&](const Site& s) { return in_scope(locator, s, *scope_path); };
      if (std::none_of(acc.definitions.begin(), acc.definitions.end(), in) &&
          std::none_of(acc.reads.begin(), acc.reads.end(), in)) {
        ++left_out;
        continue;
      }
    }
    FlagRow row;
    row.key = key;
    std::vector<NodeId> readers;
    for (const auto& s : acc.reads) readers.push_back(s.node);
    std::sort(readers.begin(), readers.end(), [](NodeId a, NodeId b) { return a.value < b.value; });
    readers.erase(std::unique(readers.begin(), readers.end()), readers.end());
    row.readers = readers.size();
    bool all_timed = !readers.empty(), any_module = false;
    for (NodeId r : readers) {
      auto t = times.find(r);
      if (t == times.end()) {
        all_timed = false;
        continue;
      }
      if (report.history_now) report.quiet_evaluated = true;
      any_module |= t->second.from_module;
      if (!row.last_read_change || t->second.time > *row.last_read_change) row.last_read_change = t->second.time;
    }
    if (!all_timed) row.last_read_change.reset();

    if (!acc.reads.empty() && acc.definitions.empty() && report.definitions_in_graph > 0)
      row.findings.push_back({"undefined", "derived",
                              fmt::format("read, but none of the {} flag definition file(s) in the graph defines it; a "
                                          "provider console keeps definitions outside the repo",
                                          report.definitions_in_graph)});
    else if (!acc.definitions.empty() && acc.reads.empty())
      row.findings.push_back(
          {"dead", "derived",
           fmt::format("defined in {}{}; no literal read of the key is extracted (a key built at runtime is not "
                       "captured)",
                       place(acc.definitions.front()),
                       acc.definitions.size() > 1 ? fmt::format(" (+{} more)", acc.definitions.size() - 1)
                                                  : std::string())});
    if (!acc.reads.empty() && row.readers == 1) {
      const Site& s = acc.reads.front();
      row.findings.push_back({"single_site", "fact",
                              fmt::format("read only in {}{}", s.qname,
                                          s.file ? fmt::format(" ({})", place(s)) : std::string())});
    }
    if (report.history_now && row.last_read_change && *row.last_read_change <= *cutoff)
      row.findings.push_back(
          {"quiet", "heuristic",
           fmt::format("no reading line changed in {} days before the snapshot's newest change ({}, not runtime use)",
                       quiet_days_between(*row.last_read_change, *report.history_now),
                       any_module ? "git history of the reading code" : "git blame")});
    row.providers.assign(acc.providers.begin(), acc.providers.end());
    row.definitions = std::move(acc.definitions);
    row.reads = std::move(acc.reads);
    report.flags.push_back(std::move(row));
  }
  std::stable_sort(report.flags.begin(), report.flags.end(), [](const FlagRow& a, const FlagRow& b) {
    if (a.findings.empty() != b.findings.empty()) return !a.findings.empty();
    return a.key < b.key;
  });

  for (const char* s : {"dead", "undefined", "single_site", "quiet"}) report.counts[s] = 0;
  for (const auto& f : report.flags)
    for (const auto& x : f.findings) ++report.counts[x.status];
  tarv_core::diag::linef(
      "[flags] keys={} defined_files={} dead={} undefined={} single_site={} quiet={} quiet_evaluated={}",
      report.flags.size(), report.definitions_in_graph, report.counts["dead"], report.counts["undefined"],
      report.counts["single_site"], report.counts["quiet"], report.quiet_evaluated);

  if (!report.flags.empty()) {
    uint64_t read_keys =
        std::count_if(report.flags.begin(), report.flags.end(), [](const FlagRow& f) { return f.readers > 0; });
    if (read_keys > 0 && report.definitions_in_graph == 0)
      tarv_core::diag::linef("[flags] undefined not evaluated: no flag definition file in the graph (read keys={})",
                             read_keys);
    return report;
  }
  std::string query =
      fmt::format("quiet_days={}{}", args.quiet_days, args.scope ? fmt::format(" scope={}", *args.scope) : "");
  if (args.scope && left_out > 0) {
    report.absence = absence::scope_emptied(graph, "flags", query, left_out, *args.scope);
  } else {
    report.absence = absence::build(graph, query, "no_match",
                                    "no feature-flag read or definition was extracted (SDKs: LaunchDarkly, "
                                    "OpenFeature, Unleash, Flagsmith, Split; Flipt flags: yaml)",
                                    {"READS_CONFIG", "DEFINES_CONFIG"}, std::nullopt);
    absence::log(*report.absence, "flags");
  }
  return report;
}

}  // namespace tarv_engine::flags
