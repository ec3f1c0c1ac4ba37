#include "engine/src/external/test_reports.h"

#include <algorithm>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/coverage.h"
#include "code-domain/src/entries.h"
#include "code-domain/src/node_kind.h"
#include "code-domain/src/snapshots/redact.h"
#include "core/src/diag.h"
#include "core/src/rel_path.h"
#include "core/src/split.h"
#include "core/src/unicode.h"
#include "graph/src/signal.h"
#include "graph/src/view.h"

namespace tarv_engine::external::test_reports {

namespace cells = tarv_code_domain::cells;
namespace kind = tarv_code_domain::node_kind;
namespace snap = tarv_code_domain::snapshots;
namespace unicode = tarv_core::unicode;
using tarv_graph::merged::MergedGraph;
using tarv_graph::view::GraphView;
using tarv_graph::view::GraphWriter;
using tarv_graph::view::NodeRef;

namespace {

constexpr std::string_view kSourceExtensions[] = {"py",  "go",  "rs",   "java", "kt",  "kts",  "scala", "groovy",
                                                  "ts",  "tsx", "js",   "jsx",  "mjs", "cjs",  "rb",    "php",
                                                  "cs",  "swift", "dart", "ex", "exs", "sol", "c",   "cc",
                                                  "cpp", "cxx", "h",    "hpp",  "clj", "cljs", "vue"};

std::string_view last_segment(std::string_view s) {
  const size_t at = s.rfind("::");
  return at == std::string_view::npos ? s : s.substr(at + 2);
}

enum class Via { FileLine, Qname, Name, Implicated };

const char* via_word(Via v) {
  switch (v) {
    case Via::FileLine: return "file_line";
    case Via::Qname: return "qname";
    default: return "name";
  }
}

struct Agg {
  std::set<uint32_t> runs;
  const TestCaseRecord* latest = nullptr;
  Via via = Via::Name;

  void add(const TestCaseRecord& c, Via v) {
    runs.insert(c.seq);
    if (!latest || c.seq > latest->seq) {
      latest = &c;
      via = v;
    }
  }
};

struct CaseItems {
  std::optional<size_t> file_line;
  std::optional<size_t> trace;
  std::vector<std::pair<std::string, size_t>> qnames;
};

std::string_view qname_in_graph(const GraphView& view, tarv_core::NodeId n) {
  return view.qname_of(n).value_or(std::string_view());
}

bool is_test_callable(const Facts* f) { return f && (f->kind == kind::FUNCTION || f->kind == kind::METHOD); }

std::optional<tarv_core::NodeId> map_test(const MergedGraph& graph, const RepoIndex& ix, std::string_view c,
                                          const TestCaseRecord& rec) {
  auto it = ix.by_tail.find(last_segment(c));
  if (it == ix.by_tail.end()) return std::nullopt;
  std::vector<tarv_core::NodeId> keep;
  for (tarv_core::NodeId n : it->second)
    if (ix.find(n)->qname == c) keep.push_back(n);
  if (keep.empty()) {
    const std::string suffix = "::" + std::string(c);
    for (tarv_core::NodeId n : it->second)
      if (ix.find(n)->qname.ends_with(suffix)) keep.push_back(n);
  }
  if (keep.empty()) return std::nullopt;
  if (keep.size() > 1 && rec.file) {
    std::vector<tarv_core::NodeId> narrowed;
    for (tarv_core::NodeId n : keep)
      if (ix.file_is(n, *rec.file)) narrowed.push_back(n);
    if (!narrowed.empty()) keep = std::move(narrowed);
  }
  return graph.pick_primary(keep);
}

// The non-empty segments of a '/'-separated path.
std::vector<std::string_view> path_segments(std::string_view p) {
  std::vector<std::string_view> out = tarv_core::text::split(p, '/');
  std::erase(out, std::string_view());
  return out;
}

// Of several Go functions sharing a test's name, the one in the package the
// runner names by its import path (go test and the JUnit converters around
// it do): the function whose directory shares the most trailing segments
// with that path (a module may sit below the repository's top), among
// equals the one whose whole directory ends the path; when no directory
// shares a segment, the only one at the top of the repository, which holds
// the module's own package. None when the class name is no import path or the
// choice is not unique.
std::optional<tarv_core::NodeId> by_go_package(const RepoIndex& ix, const std::vector<tarv_core::NodeId>& named,
                                               std::string_view classname) {
  if (classname.find('/') == std::string_view::npos || classname.find_first_of("\\:") != std::string_view::npos ||
      unicode::contains_white_space(classname))
    return std::nullopt;
  const std::vector<std::string_view> package = path_segments(classname);
  if (package.empty()) return std::nullopt;
  std::pair<size_t, bool> best{0, false};  // (segments shared, whole directory ends the path)
  std::vector<tarv_core::NodeId> at_best, at_top;
  for (tarv_core::NodeId n : named) {
    const Facts* f = ix.find(n);
    if (!f || !f->file || !f->file->ends_with(".go")) continue;
    std::string_view file = *f->file;
    while (file.starts_with("./")) file.remove_prefix(2);
    const std::vector<std::string_view> dir = path_segments(tarv_core::rel_path::dir_of(file));
    if (dir.empty()) at_top.push_back(n);
    size_t shared = 0;
    while (shared < dir.size() && shared < package.size() &&
           dir[dir.size() - 1 - shared] == package[package.size() - 1 - shared])
      ++shared;
    if (shared == 0) continue;
    const std::pair<size_t, bool> score{shared, shared == dir.size()};
    if (score > best) {
      best = score;
      at_best.clear();
    }
    if (score == best) at_best.push_back(n);
  }
  const std::vector<tarv_core::NodeId>& chosen = best.first > 0 ? at_best : at_top;
  if (chosen.size() != 1) return std::nullopt;
  return chosen.front();
}

// The functions a test's short name names: those of that name and, since
// Kotlin writes a test's sentence name in backticks that its runner leaves
// out, those named by the same text in backticks.
std::vector<tarv_core::NodeId> named_functions(const RepoIndex& ix, std::string_view name) {
  std::vector<tarv_core::NodeId> out;
  if (auto it = ix.by_name.find(name); it != ix.by_name.end()) out = it->second;
  if (name.empty() || name.find('`') != std::string_view::npos) return out;
  if (auto it = ix.by_name.find("`" + std::string(name) + "`"); it != ix.by_name.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

// Of several functions sharing a test's name, the only one whose enclosing
// qname segment is the simple name of the class the runner reports.
std::optional<tarv_core::NodeId> in_reported_class(const RepoIndex& ix, const std::vector<tarv_core::NodeId>& named,
                                                   std::string_view classname) {
  const size_t cut = classname.find_last_of(".:/\\$");
  const std::string_view simple = cut == std::string_view::npos ? classname : classname.substr(cut + 1);
  if (simple.empty()) return std::nullopt;
  std::optional<tarv_core::NodeId> found;
  for (tarv_core::NodeId n : named) {
    const Facts* f = ix.find(n);
    if (!f) continue;
    std::string_view q = f->qname;
    const size_t last = q.rfind("::");
    if (last == std::string_view::npos) continue;
    q = q.substr(0, last);
    const size_t parent = q.rfind("::");
    if ((parent == std::string_view::npos ? q : q.substr(parent + 2)) != simple) continue;
    if (found) return std::nullopt;
    found = n;
  }
  return found;
}

}  // namespace

RunWindow RunWindow::make(const std::vector<TestRun>& runs) {
  RunWindow w;
  for (const TestRun& r : runs) {
    if (!r.run) continue;
    snap::Redaction red = snap::redact_untrusted(*r.run);
    w.labels[r.seq] = {std::move(red.text), red.count};
  }
  w.window = runs.size();
  w.latest_seq = runs.empty() ? 0 : runs.back().seq;
  return w;
}

size_t Batch::item(std::string text, std::string kind) {
  auto key = std::make_pair(std::move(text), std::move(kind));
  auto it = index.find(key);
  if (it != index.end()) return it->second;
  items.push_back(key);
  index.emplace(std::move(key), items.size() - 1);
  return items.size() - 1;
}

std::vector<const TestCaseRecord*> dedup_by_classname(const std::vector<const TestCaseRecord*>& cases,
                                                      uint64_t& deduplicated) {
  std::vector<const TestCaseRecord*> kept;
  std::map<std::pair<std::string, std::string>, size_t> place;
  for (const TestCaseRecord* c : cases) {
    auto [it, fresh] = place.try_emplace({c->classname.value_or(""), c->name}, kept.size());
    if (fresh) {
      kept.push_back(c);
      continue;
    }
    ++deduplicated;
    if (kept[it->second]->source != "junit" && c->source == "junit") kept[it->second] = c;
  }
  std::stable_partition(kept.begin(), kept.end(), [](const TestCaseRecord* c) { return c->source == "junit"; });
  return kept;
}

std::string_view base_name(std::string_view t) {
  const size_t at = t.find_first_of("(/[");
  if (at == std::string_view::npos || at == 0) return t;
  return t.substr(0, at);
}

std::vector<std::string> qname_tokens(const TestCaseRecord& c) {
  std::vector<std::string> tokens;
  const std::string cls = c.classname.value_or("");
  size_t start = 0;
  // '$' joins a nested class to its outer one in the binary names JVM runners
  // report (com.example.StackTest$WhenNew).
  for (size_t i = 0; i <= cls.size(); ++i) {
    if (i == cls.size() || cls[i] == '.' || cls[i] == ':' || cls[i] == '/' || cls[i] == '\\' || cls[i] == '$') {
      if (i > start) tokens.push_back(cls.substr(start, i - start));
      start = i + 1;
    }
  }
  if (tokens.size() > 1 &&
      std::find(std::begin(kSourceExtensions), std::end(kSourceExtensions), tokens.back()) != std::end(kSourceExtensions))
    tokens.pop_back();
  std::vector<std::string> parts;
  std::string_view name = c.name;
  for (size_t p; !name.empty();) {
    p = name.find("::");
    std::string_view piece = name.substr(0, p);
    if (!piece.empty()) parts.emplace_back(piece);
    if (p == std::string_view::npos) break;
    name.remove_prefix(p + 2);
  }
  if (!parts.empty()) {
    for (size_t i = 0; i + 1 < parts.size(); ++i) tokens.push_back(parts[i]);
    tokens.emplace_back(base_name(parts.back()));
  }
  for (const std::string& t : tokens)
    if (t.empty() || unicode::contains_white_space(t)) return {};
  std::vector<std::string> out;
  for (size_t j = 0; j + 1 < tokens.size(); ++j) {
    std::string s = tokens[j];
    for (size_t k = j + 1; k < tokens.size(); ++k) s += "::" + tokens[k];
    out.push_back(std::move(s));
  }
  return out;
}

std::string test_id(const TestCaseRecord& c) { return c.classname ? *c.classname + "::" + c.name : c.name; }

cells::FailEntryOut fail_entry(std::string id, const std::string& test, const TestCaseRecord& latest, uint64_t fails,
                               const RunWindow& window) {
  cells::FailEntryOut e;
  snap::Redaction source = snap::redact_untrusted(latest.source);
  snap::Redaction report = snap::redact_untrusted(latest.report);
  size_t masks = source.count + report.count;
  e.id = std::move(id);
  e.test = test;
  e.source = std::move(source.text);
  e.report = std::move(report.text);
  e.status = latest.status;
  e.message = latest.message;
  if (auto it = window.labels.find(latest.seq); it != window.labels.end()) {
    e.run = it->second.first;
    masks += it->second.second;
  }
  e.redacted = latest.redacted || masks > 0;
  e.fails = fails;
  e.window = window.window;
  e.latest_seq = window.latest_seq;
  e.last_failed_seq = latest.seq;
  return e;
}

FailPlan plan_fail_cells(const MergedGraph& graph, const RepoIndex& ix, const std::vector<TestCaseRecord>& all,
                         const RunWindow& window) {
  FailPlan plan;
  // 1. Per run, oldest first, without repeated cases.
  std::map<uint32_t, std::vector<const TestCaseRecord*>> by_seq;
  for (const TestCaseRecord& c : all) by_seq[c.seq].push_back(&c);
  std::vector<const TestCaseRecord*> cases;
  for (auto& [seq, group] : by_seq)
    for (const TestCaseRecord* c : dedup_by_classname(group, plan.deduplicated)) cases.push_back(c);

  // 2. Signals, in one batch.
  Batch batch;
  std::vector<CaseItems> items(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const TestCaseRecord& c = *cases[i];
    if (c.file && c.line)
      items[i].file_line = batch.item("File \"" + *c.file + "\", line " + std::to_string(*c.line), "stacktrace");
    for (std::string& q : qname_tokens(c)) {
      const size_t at = batch.item(q, "test");
      items[i].qnames.emplace_back(std::move(q), at);
    }
    if (c.trace && !unicode::is_blank(*c.trace)) items[i].trace = batch.item(*c.trace, "stacktrace");
  }
  std::vector<std::vector<tarv_core::NodeId>> resolved;
  if (!batch.items.empty()) resolved = tarv_graph::signal::resolve_signals(graph, batch.items);
  auto list = [&](std::optional<size_t> at) -> const std::vector<tarv_core::NodeId>* {
    if (!at || *at >= resolved.size() || resolved[*at].empty()) return nullptr;
    return &resolved[*at];
  };

  // 3. Mapping, frames and aggregation.
  std::map<std::pair<tarv_core::NodeId, std::string>, Agg> mapped;
  std::map<std::tuple<tarv_core::NodeId, std::string, uint64_t>, Agg> implicated;
  std::map<std::tuple<uint32_t, tarv_core::NodeId, std::string>, std::string> seen;
  std::set<std::string> unmapped;
  const GraphView view(graph);
  for (size_t i = 0; i < cases.size(); ++i) {
    const TestCaseRecord& c = *cases[i];
    const std::string id = test_id(c);
    std::optional<tarv_core::NodeId> node;
    Via via = Via::Name;
    if (const auto* l = c.file ? list(items[i].file_line) : nullptr) {
      const tarv_core::NodeId n = l->front();
      if (is_test_callable(ix.find(n)) && ix.file_is(n, *c.file)) {
        node = n;
        via = Via::FileLine;
      }
    }
    for (size_t k = 0; !node && k < items[i].qnames.size(); ++k) {
      const auto& [cand, at] = items[i].qnames[k];
      const auto* l = list(at);
      if (!l) continue;
      const std::string_view q = qname_in_graph(view, l->front());
      if (q.empty() || (q != cand && !q.ends_with("::" + cand))) continue;
      if ((node = map_test(graph, ix, cand, c))) via = Via::Qname;
    }
    if (!node) {
      const std::vector<tarv_core::NodeId> named = named_functions(ix, base_name(last_segment(c.name)));
      if (named.size() == 1) {
        node = named.front();
      } else if (named.size() > 1 && c.classname) {
        node = by_go_package(ix, named, *c.classname);
        if (!node) node = in_reported_class(ix, named, *c.classname);
      }
      if (node) via = Via::Name;
    }
    std::optional<std::string> mapped_file;
    if (node) {
      auto [s, fresh] = seen.try_emplace({c.seq, *node, c.name}, c.source);
      if (!fresh && s->second != c.source) {
        ++plan.deduplicated;
        continue;
      }
      mapped[{*node, id}].add(c, via);
      if (const Facts* f = ix.find(*node)) mapped_file = f->file;
    } else {
      unmapped.insert(id);
    }
    if (const auto* l = list(items[i].trace)) {
      size_t recorded = 0;
      for (uint64_t pos = 0; pos < l->size() && recorded < kMaxImplicated; ++pos) {
        const tarv_core::NodeId f = (*l)[pos];
        const Facts* facts = ix.find(f);
        if (!facts || (node && f == *node) || facts->is_fixture || (mapped_file && facts->file == mapped_file)) continue;
        implicated[{f, id, pos}].add(c, Via::Implicated);
        ++recorded;
      }
    }
  }

  // 4. Counters and entries.
  std::set<std::string> mapped_ids;
  for (const auto& [key, agg] : mapped) {
    mapped_ids.insert(key.second);
    ++(agg.via == Via::FileLine ? plan.file_line : agg.via == Via::Qname ? plan.qname : plan.name);
  }
  for (const std::string& id : unmapped)
    if (!mapped_ids.count(id)) ++plan.unmapped;
  plan.cases = plan.file_line + plan.qname + plan.name + plan.unmapped;
  plan.implicated = implicated.size();
  for (const auto& [key, agg] : mapped) {
    cells::FailEntryOut e = fail_entry(key.second, key.second, *agg.latest, agg.runs.size(), window);
    e.via = via_word(agg.via);
    plan.entries[key.first].push_back(cells::to_entry(e));
  }
  for (const auto& [key, agg] : implicated) {
    const auto& [node, id, pos] = key;
    cells::FailEntryOut e = fail_entry(id + "#" + std::to_string(pos), id, *agg.latest, agg.runs.size(), window);
    e.implicated = true;
    e.frame = pos;
    plan.entries[node].push_back(cells::to_entry(e));
  }
  return plan;
}

namespace {

// Known files' lcov line hits.
using LineHits = std::map<std::string, std::map<uint32_t, uint32_t>>;

// Whether `path` ends with "/" followed by `file`.
bool ends_at_slash(std::string_view path, std::string_view file) {
  return path.size() > file.size() && path.ends_with(file) && path[path.size() - file.size() - 1] == '/';
}

std::string_view last_path_segment(std::string_view p) {
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// The known files by their last path segment, each list in byte order: a
// file that ends a path at a '/' has that path's last segment, so a suffix
// match only looks at the files of one segment.
using KnownBySegment = absl::flat_hash_map<std::string_view, std::vector<std::string_view>>;

KnownBySegment by_last_segment(const std::set<std::string>& known) {
  KnownBySegment out;
  for (const std::string& k : known) out[last_path_segment(k)].push_back(k);
  return out;
}

std::optional<std::string> match_record(const LcovFileRecord& r, const std::set<std::string>& known,
                                        const KnownBySegment& by_segment) {
  if (r.rel) {
    std::string_view p = *r.rel;
    while (p.starts_with("./")) p.remove_prefix(2);
    if (known.count(std::string(p))) return std::string(p);
    if (p.empty()) return std::nullopt;
    std::optional<std::string> hit;
    if (auto it = by_segment.find(last_path_segment(p)); it != by_segment.end()) {
      for (std::string_view k : it->second) {
        if (ends_at_slash(k, p)) {
          if (hit) return std::nullopt;
          hit = std::string(k);
        }
      }
    }
    // A relative path longer than any known file (a Go import path, a path
    // from a monorepo's root) is matched by its suffix, as an absolute one.
    if (hit) return hit;
  }
  std::string n = r.sf;
  for (char& c : n)
    if (c == '\\') c = '/';
  auto it = by_segment.find(last_path_segment(n));
  if (it == by_segment.end()) return std::nullopt;
  std::optional<std::string_view> best;
  for (std::string_view k : it->second) {
    if (k.empty() || !ends_at_slash(n, k)) continue;
    if (!best || k.size() > best->size()) best = k;
  }
  if (!best) return std::nullopt;
  return std::string(*best);
}

uint32_t add_sat(uint32_t a, uint32_t b) {
  const uint64_t s = uint64_t{a} + b;
  return s > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(s);
}

uint32_t lcov_line(uint32_t row) { return row == UINT32_MAX ? row : row + 1; }

}  // namespace

CoveragePlan plan_coverage(const RepoIndex& ix, const std::vector<LcovFileRecord>& lcov,
                           const std::optional<std::pair<std::string, bool>>& run_label) {
  CoveragePlan plan;
  std::vector<tarv_core::NodeId> candidates;
  std::set<std::string> known;
  for (const auto& [id, f] : ix.facts) {
    if (f.positions.empty()) continue;
    candidates.push_back(id);
    for (const auto& p : f.positions) known.insert(p.first);
  }
  std::sort(candidates.begin(), candidates.end());
  const KnownBySegment by_segment = by_last_segment(known);
  LineHits hits;
  for (const LcovFileRecord& r : lcov) {
    std::optional<std::string> file = match_record(r, known, by_segment);
    if (!file) {
      ++plan.unmatched;
      continue;
    }
    ++plan.matched;
    auto& lines = hits[*file];
    for (const auto& [line, h] : r.lines) lines[line] = add_sat(lines[line], h);
  }
  for (tarv_core::NodeId id : candidates) {
    const Facts& f = *ix.find(id);
    std::map<std::pair<std::string, uint32_t>, uint32_t> set;
    for (const auto& [file, range] : f.positions) {
      auto fh = hits.find(file);
      if (fh == hits.end()) continue;
      if (f.kind == kind::MODULE) {
        for (const auto& [line, h] : fh->second) set[{file, line}] = h;
      } else if (range && range->second >= range->first) {
        for (auto it = fh->second.lower_bound(lcov_line(range->first));
             it != fh->second.end() && it->first <= lcov_line(range->second); ++it)
          set[{file, it->first}] = it->second;
      }
    }
    if (set.empty()) continue;
    cells::Coverage cov;
    cov.lines = set.size();
    for (const auto& [k, h] : set)
      if (h > 0) ++cov.hit;
    if (run_label) {
      cov.run = run_label->first;
      cov.redacted = run_label->second;
    }
    plan.payloads[id] = cells::to_payload(cov);
  }
  return plan;
}

namespace {

void write_fail_cells(MergedGraph& graph, const RepoInputs& inputs, FailPlan& plan) {
  if (plan.entries.empty()) return;
  std::set<tarv_core::NodeId> done;
  GraphWriter writer(graph);
  const GraphView view = writer.view();
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    if (view.repo_of(gi) != inputs.repo) continue;
    for (const NodeRef n : view.nodes_of(gi)) {
      auto it = plan.entries.find(n.id());
      if (it == plan.entries.end() || !done.insert(n.id()).second) continue;
      const tarv_core::Cell* cell = n.cell(tarv_code_domain::cell_type::FAIL);
      std::optional<tarv_core::CellPayload> payload;
      if (cell) payload = cell->payload;
      // One merge of all the node's entries: merging them one by one would
      // copy and write the growing array again for each entry, which the
      // many failing tests a shared helper's stack frames gather make
      // quadratic.
      std::vector<const tarv_core::json::Value*> entries;
      entries.reserve(it->second.size());
      for (const auto& entry : it->second) entries.push_back(&entry);
      auto merged = tarv_code_domain::external_inputs::merge_entries(payload, entries);
      if (!merged) {
        plan.dropped += it->second.size();
        continue;
      }
      payload = std::move(*merged.value);
      size_t removed = 0;
      payload = cells::keep_first_entries(std::move(*payload), kMaxFailEntries, removed);
      plan.dropped += removed;
      writer.put_cell(n, tarv_code_domain::cell_type::FAIL, std::move(*payload));
      ++plan.fail_cells;
    }
  }
}

size_t write_coverage(MergedGraph& graph, const RepoInputs& inputs, const CoveragePlan& plan) {
  if (plan.payloads.empty()) return 0;
  std::set<tarv_core::NodeId> done;
  GraphWriter writer(graph);
  const GraphView view = writer.view();
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    if (view.repo_of(gi) != inputs.repo) continue;
    for (const NodeRef n : view.nodes_of(gi)) {
      auto it = plan.payloads.find(n.id());
      if (it == plan.payloads.end() || !done.insert(n.id()).second) continue;
      writer.put_cell(n, tarv_code_domain::cell_type::COVERAGE, tarv_core::CellPayload::json(it->second));
    }
  }
  return done.size();
}

}  // namespace

bool ingest_test_reports(MergedGraph& graph, const RepoInputs& inputs) {
  std::optional<snap::TestsSnapshot> s = snap::read_tests(inputs.root);
  if (!s) return false;
  const RunWindow window = RunWindow::make(s->meta.runs);
  std::optional<std::pair<std::string, bool>> label;
  if (s->meta.run) {
    snap::Redaction r = snap::redact_untrusted(*s->meta.run);
    label = std::make_pair(std::move(r.text), r.count > 0);
  }
  const RepoIndex ix = RepoIndex::make(graph, inputs.repo);
  FailPlan plan = plan_fail_cells(graph, ix, s->cases, window);
  CoveragePlan cov;
  if (!s->lcov.empty()) cov = plan_coverage(ix, s->lcov, label);
  write_fail_cells(graph, inputs, plan);
  tarv_core::diag::linef(
      "[tests] fail-cells repo={} cases={} mapped={} (file_line={} qname={} name={}) unmapped={} implicated={} "
      "fail_cells={} dropped={}",
      inputs.label, plan.cases, plan.file_line + plan.qname + plan.name, plan.file_line, plan.qname, plan.name,
      plan.unmapped, plan.implicated, plan.fail_cells, plan.dropped);
  if (plan.deduplicated)
    tarv_core::diag::linef("[tests] fail-cells deduplicated {} repeated case(s) repo={}", plan.deduplicated, inputs.label);
  const size_t covered = write_coverage(graph, inputs, cov);
  tarv_core::diag::linef("[tests] lcov repo={} files={} matched={} unmatched={} coverage_nodes={}", inputs.label,
                         s->lcov.size(), cov.matched, cov.unmatched, covered);
  if (plan.fail_cells || covered) graph.invalidate_derived();
  return plan.fail_cells > 0 || covered > 0;
}

}  // namespace tarv_engine::external::test_reports
