#include "engine/src/passes/tests_edges.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/evidence.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/naming.h"
#include "code-domain/src/node_kind.h"
#include "code-domain/src/repo/languages.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/pool.h"
#include "core/src/rel_path.h"
#include "engine/src/passes/chunks.h"
#include "engine/src/passes/namesake_scopes.h"
#include "engine/src/passes/test_names.h"
#include "graph/src/view.h"

namespace tarv_engine::passes {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
namespace cells = tarv_code_domain::cells;
using tarv_code_domain::evidence::Evidence;
using tarv_core::Confidence;
using tarv_core::Edge;
using tarv_core::NodeId;

// The first "::" at or after `from`, found a ':' at a time.
size_t find_separator(std::string_view qname, size_t from) {
  const char* const p = qname.data();
  const size_t n = qname.size();
  while (from + 1 < n) {
    const void* hit = std::memchr(p + from, ':', n - 1 - from);
    if (hit == nullptr) return std::string_view::npos;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - p);
    if (p[at + 1] == ':') return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

std::string_view last_segment(std::string_view qname) {
  size_t at = qname.rfind("::");
  return at == std::string_view::npos ? qname : qname.substr(at + 2);
}

// A MODULE record as the test-module matching reads it. The texts point into
// the graph's tables and cells, or into the bare names the index keeps.
struct TestsModule {
  std::string_view name;
  std::optional<std::string_view> ext;
  NodeId node;
  size_t repo = 0;
  bool bare = false;
  std::optional<std::string_view> file;
};

std::optional<std::string_view> extension_of(std::optional<std::string_view> file) {
  if (!file) return std::nullopt;
  std::string_view piece = *file;
  size_t slash = piece.rfind('/');
  if (slash != std::string_view::npos) piece = piece.substr(slash + 1);
  size_t dot = piece.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return piece.substr(dot + 1);
}

std::span<const std::string_view> family_of(std::optional<std::string_view> ext) {
  static constexpr std::string_view kTs[] = {"ts", "tsx", "js", "jsx", "vue"};
  static constexpr std::string_view kJs[] = {"js", "ts", "jsx", "tsx", "vue"};
  static constexpr std::string_view kClj[] = {"clj", "cljc"};
  static constexpr std::string_view kCljs[] = {"cljs", "cljc"};
  if (!ext) return {};
  if (*ext == "ts" || *ext == "tsx") return kTs;
  if (*ext == "js" || *ext == "jsx" || *ext == "vue") return kJs;
  if (*ext == "clj") return kClj;
  if (*ext == "cljs") return kCljs;
  return {};
}

std::optional<size_t> rank_in(std::span<const std::string_view> family, std::optional<std::string_view> ext) {
  if (!ext) return std::nullopt;
  for (size_t i = 0; i < family.size(); ++i)
    if (family[i] == *ext) return i;
  return std::nullopt;
}

// The namesake group a module is a candidate in: every test's, or, for a
// bare module, the tests' of its repository graph.
uint64_t namesake_group(const TestsModule& m) { return m.bare ? m.repo + 1 : 0; }

// The candidates among `listed` that share the most scope with the test, in
// order: `order` finds them when it orders `listed`, else each is weighed.
std::vector<size_t> best_scored(const std::vector<TestsModule>& modules, size_t m, const std::vector<size_t>& listed,
                                const NamesakeScopes* order) {
  const TestsModule& test = modules[m];
  if (order) {
    std::vector<size_t> kept = order->best(test.name, test.repo + 1, test.node);
    for (size_t& k : kept) k = listed[k];
    return kept;
  }
  std::vector<std::pair<size_t, size_t>> scored;
  for (size_t c : listed) {
    const TestsModule& cand = modules[c];
    if (cand.node == test.node) continue;
    if (cand.bare && cand.repo != test.repo) continue;
    scored.emplace_back(c, shared_scope(test.name, cand.name));
  }
  size_t best = 0;
  for (const auto& s : scored) best = std::max(best, s.second);
  std::vector<size_t> kept;
  for (const auto& s : scored)
    if (s.second == best) kept.push_back(s.first);
  return kept;
}

// Of the best-scored candidates, the ones a test module may be linked to, in
// order.
std::vector<size_t> pick_by_family(const std::vector<TestsModule>& modules, size_t m, const std::vector<size_t>& kept) {
  const TestsModule& test = modules[m];
  if (kept.empty()) return {};
  const std::span<const std::string_view> family = family_of(test.ext);
  // Of the bare candidates of one name, the first whose extension ranks
  // lowest in the family; none when no extension of theirs ranks. Found in
  // one walk, so many namesakes cost no more than one look each.
  struct Best {
    std::optional<size_t> rank;
    size_t first = 0;
  };
  absl::flat_hash_map<std::string_view, Best> best_of_name;
  if (!family.empty())
    for (size_t o : kept) {
      if (!modules[o].bare) continue;
      Best& b = best_of_name[modules[o].name];
      auto r = rank_in(family, modules[o].ext);
      if (r && (!b.rank || *r < *b.rank)) b = Best{r, o};
    }
  std::vector<size_t> chosen;
  for (size_t c : kept) {
    if (modules[c].bare && !family.empty()) {
      const Best& b = best_of_name.find(modules[c].name)->second;
      if (b.rank && b.first != c) continue;
    }
    chosen.push_back(c);
  }
  return chosen;
}

// The candidates a test module may be linked to, in order.
std::vector<size_t> select_test_targets(const std::vector<TestsModule>& modules, size_t m,
                                        const std::vector<size_t>& listed) {
  return pick_by_family(modules, m, best_scored(modules, m, listed, nullptr));
}

// Tie-breaking between candidates of one name in different places: the ones
// the test refers to, else the one nearest to it.

// Directory words that say nothing about which project a file belongs to.
bool generic_dir_word(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "src",   "lib",         "libs",      "app",        "apps",     "main",   "java",     "kotlin",
      "scala", "test",        "tests",     "unit",       "unittest", "unittests", "integration", "integrationtests",
      "functional", "functionaltests", "spec", "specs", "e2e", "__tests__", "testing", "com", "org", "net",
      "io",    "internal",    "pkg",       "cmd",        "api",      "web",    "core",     "common",
      "shared", "service",    "services",  "source",     "sources"};
  return std::find(std::begin(kWords), std::end(kWords), w) != std::end(kWords);
}

// The directories of a file, and the words of their names ('Basket.API'
// gives "basket" and "api") that may name a project.
struct FilePlace {
  std::vector<std::string_view> dirs;
  std::vector<std::string> words;
};

FilePlace place_of(std::string_view file) {
  FilePlace out;
  size_t start = 0;
  while (true) {
    size_t slash = file.find('/', start);
    if (slash == std::string_view::npos) break;
    if (slash > start) out.dirs.push_back(file.substr(start, slash - start));
    start = slash + 1;
  }
  for (std::string_view dir : out.dirs) {
    size_t w = 0;
    for (size_t i = 0; i <= dir.size(); ++i) {
      if (i < dir.size() && dir[i] != '.' && dir[i] != '-' && dir[i] != '_') continue;
      if (i > w) {
        std::string word(dir.substr(w, i - w));
        for (char& c : word)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!generic_dir_word(word) && std::find(out.words.begin(), out.words.end(), word) == out.words.end())
          out.words.push_back(std::move(word));
      }
      w = i + 1;
    }
  }
  return out;
}

// The places of the modules, each read from its file when first asked for:
// a module may be a candidate of many tests.
class Places {
 public:
  explicit Places(const std::vector<TestsModule>& modules) : modules_(modules), places_(modules.size()) {}
  const FilePlace& of(size_t m) {
    std::optional<FilePlace>& p = places_[m];
    if (!p) p = place_of(*modules_[m].file);
    return *p;
  }

 private:
  const std::vector<TestsModule>& modules_;
  std::vector<std::optional<FilePlace>> places_;
};

// The one candidate nearest to the test: in its repository graph, then
// sharing the most project words with its directories, then fewest
// directory steps away. None when two stay tied or a file is unknown.
std::optional<size_t> nearest_target(const std::vector<TestsModule>& modules, size_t m,
                                     const std::vector<size_t>& chosen, Places& places) {
  const TestsModule& test = modules[m];
  if (!test.file) return std::nullopt;
  const FilePlace& own = places.of(m);
  using Key = std::tuple<int, long, size_t>;  // smaller is nearer
  std::optional<Key> best;
  std::optional<size_t> pick;
  bool tied = false;
  for (size_t c : chosen) {
    const TestsModule& cand = modules[c];
    if (!cand.file) return std::nullopt;
    const FilePlace& theirs = places.of(c);
    long shared = 0;
    for (const std::string& w : own.words)
      if (std::find(theirs.words.begin(), theirs.words.end(), w) != theirs.words.end()) ++shared;
    size_t common = 0;
    while (common < own.dirs.size() && common < theirs.dirs.size() && own.dirs[common] == theirs.dirs[common]) ++common;
    const Key key{cand.repo == test.repo ? 0 : 1, -shared, own.dirs.size() + theirs.dirs.size() - 2 * common};
    if (!best || key < *best) {
      best = key;
      pick = c;
      tied = false;
    } else if (key == *best) {
      tied = true;
    }
  }
  if (tied) return std::nullopt;
  return pick;
}

// `nearest_target` over one list of many candidates asked by many tests:
// the candidates that share project words with a test are found through
// those words, and the nearest directory through the candidates sorted by
// directories, so a test weighs only the candidates that can win.
class NearestIndex {
 public:
  NearestIndex(const std::vector<TestsModule>& modules, std::span<const size_t> chosen) : modules_(modules) {
    for (size_t c : chosen) {
      if (!modules[c].file) unknown_file_ = true;
      auto at = std::lower_bound(repos_.begin(), repos_.end(), modules[c].repo);
      if (at == repos_.end() || *at != modules[c].repo) repos_.insert(at, modules[c].repo);
    }
    chosen_.assign(chosen.begin(), chosen.end());
  }

  std::optional<size_t> nearest(size_t m, Places& places) {
    const TestsModule& test = modules_[m];
    if (!test.file || unknown_file_) return std::nullopt;
    // The candidates in the test's repository graph are nearer than any
    // other; without one there, all of them are alike on that count.
    const bool in_repo = std::binary_search(repos_.begin(), repos_.end(), test.repo);
    const Pool& pool = pool_of(in_repo && repos_.size() > 1 ? std::optional<size_t>(test.repo) : std::nullopt, places);
    const FilePlace& own = places.of(m);
    // Words that every candidate has count alike for all of them; the
    // others raise the candidates that have them.
    absl::flat_hash_map<uint32_t, uint32_t> shared;
    for (const std::string& w : own.words) {
      auto it = pool.by_word.find(w);
      if (it == pool.by_word.end() || it->second.size() == pool.members.size()) continue;
      for (uint32_t i : it->second) ++shared[i];
    }
    auto steps = [&](uint32_t i) {
      const std::vector<std::string_view>& theirs = pool.place[i]->dirs;
      size_t common = 0;
      while (common < own.dirs.size() && common < theirs.size() && own.dirs[common] == theirs[common]) ++common;
      return own.dirs.size() + theirs.size() - 2 * common;
    };
    if (!shared.empty()) {
      uint32_t most = 0;
      for (const auto& [i, n] : shared) most = std::max(most, n);
      std::optional<std::pair<size_t, uint32_t>> best;  // (steps, member)
      bool tied = false;
      for (const auto& [i, n] : shared) {
        if (n != most) continue;
        const size_t d = steps(i);
        if (!best || d < best->first) {
          best = std::make_pair(d, i);
          tied = false;
        } else if (d == best->first) {
          tied = true;
        }
      }
      if (tied) return std::nullopt;
      return pool.members[best->second];
    }
    // All share as many words: the fewest directory steps. The candidates
    // sharing the test's first d directories are one range of the sorted
    // list; those sharing exactly d are the part of it outside the range for
    // d + 1, where the fewest steps belong to the fewest directories.
    auto range = [&](size_t d) {
      auto prefix = [&](uint32_t i) {
        const std::vector<std::string_view>& theirs = pool.place[i]->dirs;
        for (size_t k = 0; k < d; ++k) {
          if (k >= theirs.size()) return -1;
          if (int c = theirs[k].compare(own.dirs[k]); c != 0) return c;
        }
        return 0;
      };
      const auto begin = pool.sorted.begin(), end = pool.sorted.end();
      const auto lo = std::partition_point(begin, end, [&](uint32_t i) { return prefix(i) < 0; });
      const auto hi = std::partition_point(lo, end, [&](uint32_t i) { return prefix(i) == 0; });
      return std::make_pair(static_cast<size_t>(lo - begin), static_cast<size_t>(hi - begin));
    };
    Least best;
    auto offer = [&](size_t from, size_t to, size_t d) {
      Least l = pool.depths->least(from, to);
      if (l.count == 0) return;
      l.value = own.dirs.size() + l.value - 2 * d;
      best = Least::join(best, l);
    };
    std::pair<size_t, size_t> inner = range(own.dirs.size());
    offer(inner.first, inner.second, own.dirs.size());
    for (size_t d = own.dirs.size(); d-- > 0;) {
      const std::pair<size_t, size_t> outer = range(d);
      offer(outer.first, inner.first, d);
      offer(inner.second, outer.second, d);
      inner = outer;
    }
    if (best.count != 1) return std::nullopt;
    return pool.members[pool.sorted[best.at]];
  }

 private:
  // The least value of a range, how many hold it, and where the first is.
  struct Least {
    size_t value = 0, count = 0, at = 0;
    static Least join(const Least& a, const Least& b) {
      if (a.count == 0) return b;
      if (b.count == 0 || a.value < b.value) return a;
      if (b.value < a.value) return b;
      return Least{a.value, a.count + b.count, std::min(a.at, b.at)};
    }
  };
  // Least values over ranges of a fixed list.
  class LeastTree {
   public:
    explicit LeastTree(const std::vector<size_t>& values) : n_(values.size()), tree_(2 * values.size()) {
      for (size_t i = 0; i < n_; ++i) tree_[n_ + i] = Least{values[i], 1, i};
      for (size_t i = n_; i-- > 1;) tree_[i] = Least::join(tree_[2 * i], tree_[2 * i + 1]);
    }
    Least least(size_t from, size_t to) const {
      Least out;
      for (from += n_, to += n_; from < to; from /= 2, to /= 2) {
        if (from & 1) out = Least::join(out, tree_[from++]);
        if (to & 1) out = Least::join(out, tree_[--to]);
      }
      return out;
    }

   private:
    size_t n_;
    std::vector<Least> tree_;
  };
  struct Pool {
    std::vector<size_t> members;          // module positions, in list order
    std::vector<const FilePlace*> place;  // of each member
    absl::flat_hash_map<std::string_view, std::vector<uint32_t>> by_word;
    std::vector<uint32_t> sorted;  // members by directories
    std::optional<LeastTree> depths;  // directory counts, in `sorted` order
  };

  const Pool& pool_of(std::optional<size_t> repo, Places& places) {
    auto [slot, fresh] = pools_.try_emplace(repo);
    Pool& p = slot->second;
    if (!fresh) return p;
    for (size_t c : chosen_)
      if (!repo || modules_[c].repo == *repo) {
        p.place.push_back(&places.of(c));
        p.members.push_back(c);
      }
    for (uint32_t i = 0; i < p.members.size(); ++i)
      for (const std::string& w : p.place[i]->words) p.by_word[w].push_back(i);
    p.sorted.resize(p.members.size());
    for (uint32_t i = 0; i < p.sorted.size(); ++i) p.sorted[i] = i;
    std::sort(p.sorted.begin(), p.sorted.end(), [&](uint32_t a, uint32_t b) {
      const auto &x = p.place[a]->dirs, &y = p.place[b]->dirs;
      if (std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end())) return true;
      if (std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end())) return false;
      return a < b;
    });
    std::vector<size_t> depth(p.sorted.size());
    for (size_t i = 0; i < depth.size(); ++i) depth[i] = p.place[p.sorted[i]]->dirs.size();
    p.depths.emplace(depth);
    return p;
  }

  const std::vector<TestsModule>& modules_;
  std::vector<size_t> chosen_;
  std::vector<size_t> repos_;
  bool unknown_file_ = false;
  std::map<std::optional<size_t>, Pool> pools_;  // by repository graph, or all of them
};

// A call site; the file is a view into the edge's EVIDENCE payload, or into
// the pass's own copy for a record read the long way.
struct TestSite {
  std::optional<std::string_view> file;
  uint32_t line = 0;
};

// Any site beats none; no file before a file; then file bytes, then line.
bool site_less(const std::optional<TestSite>& a, const std::optional<TestSite>& b) {
  if (!a) return false;
  if (!b) return true;
  if (a->file.has_value() != b->file.has_value()) return !a->file.has_value();
  if (a->file && *a->file != *b->file) return *a->file < *b->file;
  return a->line < b->line;
}

// The plainly spelt EVIDENCE records of a run of edges, read in place. A
// record spelt on a template whose one hole is its line reads as the
// template's first record with its own line, so each such template is read
// once; the texts point into the template, which the edges hold.
class CallRecords {
 public:
  std::optional<cells::EvidenceView> read(const tarv_core::Cell& c) {
    if (!c.payload.is_spelt() || c.payload.is_bytes()) return cells::read_view(c);
    const std::string* tmpl = c.payload.template_text();
    if (tmpl != last_tmpl_) {
      auto [it, fresh] = known_.try_emplace(tmpl);
      if (fresh) it->second = learn(c);
      last_tmpl_ = tmpl;
      last_ = &it->second;
    }
    const tarv_core::CellPayload::Spelling s = c.payload.spelling();
    if (!last_->ok || s.holes != last_->holes || (s.holes == 1 && s.hole[0].at != last_->at)) return cells::read_view(c);
    std::optional<cells::EvidenceView> out = last_->view;
    if (s.holes == 1) out->line = s.hole[0].value;
    return out;
  }

 private:
  struct Known {
    cells::EvidenceView view;
    uint32_t holes = 0;
    uint32_t at = 0;
    bool ok = false;
  };
  static Known learn(const tarv_core::Cell& c) {
    const std::optional<cells::LineTemplate> read = cells::read_line_template(c);
    if (!read) return {};
    return Known{read->view, read->holes, read->at, true};
  }

  absl::flat_hash_map<const std::string*, Known> known_;
  const std::string* last_tmpl_ = nullptr;
  const Known* last_ = nullptr;
};

// The call site of a CALLS edge: the file and line of its evidence, when
// the record has a line. A plainly spelt record is read in place; the file
// of a record read the long way is kept in `owned`.
std::optional<TestSite> call_site(const Edge& e, CallRecords& records, std::deque<std::string>& owned) {
  for (const tarv_core::Cell& c : e.cells) {
    if (c.cell_type != ct::EVIDENCE) continue;
    std::optional<cells::EvidenceView> view = records.read(c);
    if (!view) break;
    if (!view->line) return std::nullopt;
    return TestSite{view->file, *view->line};
  }
  if (auto ev = Evidence::of(e); ev && ev->line) {
    TestSite site{std::nullopt, *ev->line};
    if (ev->file) site.file = owned.emplace_back(std::move(*ev->file));
    return site;
  }
  return std::nullopt;
}

// The runtime a module's code runs on, from its file's extension: the
// build group of its language, with the JVM languages as one. Empty for a
// file of no language with a parser, or no file. A test tests code of its
// own runtime: a Ruby spec named after orders.ts does not run it.
std::string_view runtime_of(std::optional<std::string_view> ext) {
  if (!ext) return {};
  const tarv_code_domain::languages::Language* row = tarv_code_domain::languages::of_extension(*ext);
  if (!row || !row->has_parser) return {};
  if (row->group == "scala" || row->group == "clojure") return "java";
  return row->group;
}

// Code that tests in another language exercise as a matter of course:
// native code under its bindings' tests, contracts under JavaScript tests,
// infrastructure under Go tests.
bool hosted_runtime(std::string_view runtime) {
  return runtime == "c_cpp" || runtime == "solidity" || runtime == "terraform";
}

// May a test of `test_runtime` be named after a module of `runtime`?
bool runtimes_meet(std::string_view test_runtime, std::string_view runtime) {
  return test_runtime.empty() || runtime.empty() || runtime == test_runtime || hosted_runtime(runtime);
}

// The word under which the modules a test of any runtime may be named
// after are listed.
constexpr std::string_view kAnyRuntime = "?";

std::string runtime_key(std::string_view name, std::string_view runtime) {
  std::string key(name);
  key.push_back('\0');
  key.append(runtime);
  return key;
}

// The MODULE records of the graph, named by their bare name where they have
// one, with the index from last name segment to their positions in the list;
// with the bare names, which the records' names point into.
struct ModuleIndex {
  std::vector<TestsModule> modules;
  // The candidate lists of a name, one per runtime its modules run on; see
  // `runtime_of` and `candidates_of`.
  absl::flat_hash_map<std::string, size_t> by_name_and_runtime;
  std::vector<std::vector<size_t>> lists;
  // The lists of names with many places, ordered by scope.
  absl::flat_hash_map<size_t, NamesakeScopes> ordered;
  // (node, position) of every module, sorted: a node may have several.
  std::vector<std::pair<NodeId, size_t>> by_node;
  std::vector<std::deque<std::string>> bare_names;
};

// A MODULE record with the file its POSITION cell names, a view into the
// cell (no step of the pass replaces a node's cells).
struct ModuleRecord {
  tarv_graph::view::NodeRef node;
  std::optional<std::string_view> file;
};

// The MODULE, FUNCTION and METHOD records of each run of nodes, in graph
// order, picked out on the pool through the graph's kind index; with each MODULE that has a
// qname as the test-module matching reads it, and the bare names those point
// into. Functions are kept as their positions in the run's node list.
struct KindRuns {
  std::vector<std::vector<ModuleRecord>> modules;
  std::vector<std::vector<TestsModule>> named;
  std::vector<std::deque<std::string>> bare_names;
  std::vector<std::vector<uint32_t>> functions;
};

KindRuns kind_runs(const tarv_graph::view::GraphView& view, const tarv_graph::resolvers::NodesByKind& index,
                   const std::vector<Run>& node_runs) {
  struct Found {
    std::vector<ModuleRecord> modules;
    std::vector<TestsModule> named;
    std::deque<std::string> bare_names;
    std::vector<uint32_t> functions;
  };
  std::vector<Found> found = map_runs(node_runs, [&](const Run& r) {
    Found out;
    // The run's rows of one kind, read from the kind index.
    auto rows_of = [&](tarv_core::NodeKindId kind) {
      const std::span<const uint32_t> all = index.positions(r.list, kind);
      const auto lo = std::lower_bound(all.begin(), all.end(), r.begin);
      const auto hi = std::lower_bound(lo, all.end(), r.end);
      return std::span<const uint32_t>(lo, hi);
    };
    const std::span<const uint32_t> functions = rows_of(nk::FUNCTION), methods = rows_of(nk::METHOD);
    out.functions.resize(functions.size() + methods.size());
    std::merge(functions.begin(), functions.end(), methods.begin(), methods.end(), out.functions.begin());
    PositionFiles file_of;
    for (uint32_t row : rows_of(nk::MODULE)) {
      const tarv_graph::view::NodeRef node = view.node_at(r.list, row);
      const ModuleRecord& record = out.modules.emplace_back(ModuleRecord{node, file_of(node.cells())});
      auto qn = view.qname_in(r.list, node.id());
      if (!qn) continue;
      TestsModule m;
      m.name = *qn;
      if (auto nm = view.name_in(r.list, node.id()))
        if (auto bare = tarv_code_domain::bare_module_qname(*qn, *nm)) {
          m.name = out.bare_names.emplace_back(std::move(*bare));
          m.bare = true;
        }
      m.node = node.id();
      m.repo = r.list;
      m.ext = extension_of(record.file);
      m.file = record.file;
      out.named.push_back(std::move(m));
    }
    return out;
  });
  KindRuns out;
  for (Found& f : found) {
    out.modules.push_back(std::move(f.modules));
    out.named.push_back(std::move(f.named));
    out.bare_names.push_back(std::move(f.bare_names));
    out.functions.push_back(std::move(f.functions));
  }
  return out;
}

// The MODULE records, in graph order.
ModuleIndex module_index(KindRuns& kinds) {
  ModuleIndex out;
  size_t count = 0;
  for (const auto& run : kinds.named) count += run.size();
  out.modules.reserve(count);
  absl::flat_hash_map<std::string_view, std::vector<size_t>> by_last_segment;
  by_last_segment.reserve(count);
  for (auto& run : kinds.named)
    for (TestsModule& m : run) {
      by_last_segment[last_segment(m.name)].push_back(out.modules.size());
      out.modules.push_back(m);
    }
  kinds.named.clear();
  // Each name lists all its modules for a test of no known runtime, and for
  // a test of each runtime those it may be named after; lists that hold
  // every module are that one list.
  std::vector<std::string_view> runtimes;
  for (auto& [stem, listed] : by_last_segment) {
    const std::string_view name = stem;
    runtimes.clear();
    for (size_t c : listed)
      if (const std::string_view r = runtime_of(out.modules[c].ext);
          !r.empty() && std::find(runtimes.begin(), runtimes.end(), r) == runtimes.end())
        runtimes.push_back(r);
    const size_t all = out.lists.size();
    out.by_name_and_runtime.emplace(runtime_key(name, {}), all);
    out.lists.push_back(std::move(listed));
    auto add = [&](std::string_view runtime, std::string_view word) {
      std::vector<size_t> own;
      for (size_t c : out.lists[all])
        if (runtimes_meet(runtime, runtime_of(out.modules[c].ext))) own.push_back(c);
      if (own.empty()) return;
      if (own.size() == out.lists[all].size()) {
        out.by_name_and_runtime.emplace(runtime_key(name, word), all);
        return;
      }
      out.by_name_and_runtime.emplace(runtime_key(name, word), out.lists.size());
      out.lists.push_back(std::move(own));
    };
    for (std::string_view r : runtimes) add(r, r);
    // A runtime none of the modules runs on meets the rest alone.
    add(kAnyRuntime, kAnyRuntime);
  }
  for (size_t id = 0; id < out.lists.size(); ++id) {
    const std::vector<size_t>& listed = out.lists[id];
    if (listed.size() < NamesakeScopes::kMinOrdered) continue;
    std::vector<Namesake> namesakes;
    namesakes.reserve(listed.size());
    for (size_t c : listed) {
      const TestsModule& cand = out.modules[c];
      namesakes.push_back(Namesake{cand.name, namesake_group(cand), cand.node});
    }
    out.ordered.emplace(id, NamesakeScopes(std::move(namesakes)));
  }
  out.by_node.reserve(out.modules.size());
  for (size_t i = 0; i < out.modules.size(); ++i) out.by_node.emplace_back(out.modules[i].node, i);
  std::sort(out.by_node.begin(), out.by_node.end());
  out.bare_names = std::move(kinds.bare_names);
  return out;
}

// The (test module, candidate module) pairs where code of the test refers
// to code of the candidate: an import, a call, a type it uses. Read only when
// some test module has tied candidates.
absl::flat_hash_set<std::pair<NodeId, NodeId>> module_references(const tarv_graph::view::GraphView& view,
                                                                 const std::vector<Run>& node_runs,
                                                                 const KindRuns& kinds,
                                                                 const absl::flat_hash_set<NodeId>& tests,
                                                                 const absl::flat_hash_set<NodeId>& targets) {
  // The module of every node inside one of those modules: the node itself
  // when it is one, else its home module, else its nearest MODULE ancestor.
  std::vector<size_t> run_ids(node_runs.size());
  for (size_t i = 0; i < run_ids.size(); ++i) run_ids[i] = i;
  std::vector<std::vector<std::pair<NodeId, NodeId>>> found = tarv_core::pool::par_map_ordered(run_ids, [&](size_t run) {
    const Run& r = node_runs[run];
    std::vector<std::pair<NodeId, NodeId>> out;
    // The run's MODULE records, in row order, tell the modules among its
    // rows without a kind lookup for each.
    const std::vector<ModuleRecord>& modules = kinds.modules[run];
    size_t next_module = 0;
    // The walk up from a first parent finds the nearest MODULE among it and
    // its next 31 ancestors. A node of the run that is a MODULE, or whose own
    // walk was read, has its walk known too: itself, or its first parent's
    // one step further up (none past the bound). Those answers are kept in a
    // small table by id, with the walks read in full, which children and
    // siblings of the node read without a lookup in the graph's tables.
    struct Walked {
      NodeId from;
      std::optional<NodeId> module;
      int steps = 0;
      bool set = false;
    };
    constexpr size_t kSlots = 256;
    std::array<Walked, kSlots> known{};
    auto slot_of = [](NodeId id) { return static_cast<size_t>((id.value * 0x9E3779B97F4A7C15ull) >> 56) % kSlots; };
    auto walk = [&](NodeId from) -> std::pair<std::optional<NodeId>, int> {
      Walked& w = known[slot_of(from)];
      if (w.set && w.from == from) return {w.module, w.steps};
      w = Walked{from, std::nullopt, 0, true};
      NodeId at = from;
      for (int steps = 0; steps < 32; ++steps) {
        if (steps > 0) {
          auto p = view.parent_in(r.list, at);
          if (!p) break;
          at = *p;
        }
        if (view.kind_in(r.list, at) == nk::MODULE) {
          w.module = at;
          w.steps = steps;
          break;
        }
      }
      return {w.module, w.steps};
    };
    for (size_t i = r.begin; i < r.end; ++i) {
      const NodeId id = view.node_at(r.list, i).id();
      std::optional<NodeId> module;
      if (next_module < modules.size() && modules[next_module].node.row() == i) {
        ++next_module;
        module = id;
        known[slot_of(id)] = Walked{id, id, 0, true};
      } else if (auto home = view.home_module_in(r.list, id)) {
        module = *home;
      } else if (auto first = view.parent_in(r.list, id)) {
        const auto [found, steps] = walk(*first);
        module = found;
        const bool reaches = found && steps + 1 < 32;
        known[slot_of(id)] = Walked{id, reaches ? found : std::nullopt, reaches ? steps + 1 : 0, true};
      } else {
        known[slot_of(id)] = Walked{id, std::nullopt, 0, true};
      }
      if (module && (tests.contains(*module) || targets.contains(*module))) out.emplace_back(id, *module);
    }
    return out;
  });
  absl::flat_hash_map<NodeId, NodeId> inside;
  for (const auto& part : found)
    for (const auto& [id, module] : part) inside.try_emplace(id, module);
  found.clear();
  absl::flat_hash_set<std::pair<NodeId, NodeId>> out;
  for (const auto& part : map_runs(runs_of(edge_list_sizes(view), 8192), [&](const Run& r) {
         const std::span<const Edge> list = edge_list_at(view, r.list);
         std::vector<std::pair<NodeId, NodeId>> pairs;
         // The edges of one source mostly come together: the test module of
         // the last source looked up is kept with it.
         std::optional<NodeId> last_from;
         const NodeId* from_test = nullptr;
         for (size_t i = r.begin; i < r.end; ++i) {
           const Edge& e = list[i];
           if (e.category == ec::TESTS) continue;
           if (e.from != last_from) {
             last_from = e.from;
             auto a = inside.find(e.from);
             from_test = a != inside.end() && tests.contains(a->second) ? &a->second : nullptr;
           }
           if (!from_test) continue;
           auto b = inside.find(e.to);
           if (b == inside.end() || b->second == *from_test || !targets.contains(b->second)) continue;
           pairs.emplace_back(*from_test, b->second);
         }
         return pairs;
       }))
    out.insert(part.begin(), part.end());
  return out;
}

// A TESTS edge from every test module (named with a test affix) to the
// modules it is named after. Of several modules of that name in different
// places, the ones the test refers to are taken, else the one nearest to
// it; when none stands out, none is taken: a test tied to every namesake
// would claim code it never runs. The namesakes sharing most of the test's
// scope come first, unless they are test code the test never refers to and
// it refers to another: a helper module beside the test (tests/compat.py)
// does not take the place of the module it imports (pkg/compat.py).
//
// First each test module's candidates by name; the ties are broken once the
// references between the tied modules are known.
//
// The tests of one place tie with the same namesakes of their name, which
// may be thousands: those are listed once, and shared.
struct TieSet {
  std::vector<size_t> chosen;
  bool test_code = false;  // every one of them lies in test code
  // Then, the best-scored ones that the extension family picked among.
  std::shared_ptr<const std::vector<size_t>> kept;
  // The directories of the Go files among them, two at most: enough to tell
  // whether one lies outside a given directory.
  std::vector<std::string_view> go_dirs;
};

struct ModuleLinks {
  struct Linked {
    size_t test;
    // The candidates: `tie`'s when it is set, else `targets`.
    std::vector<size_t> targets;
    std::shared_ptr<const TieSet> tie;
    bool snake;
    // The namesakes that share less of the test's scope than the targets,
    // read only when those are test code. A Go test's are listed, as its
    // imports may drop some; for another test, `lesser` tells there are
    // some: every candidate of the name but the best-scored `kept`.
    std::vector<size_t> others;
    std::string_view stem;
    std::shared_ptr<const std::vector<size_t>> kept;  // none when `lesser` is not set
    bool lesser = false;
    size_t list = 0;  // the candidates of its stem, in `ModuleIndex::lists`
  };
  std::vector<Linked> linked;
  // The tests whose candidates are weighed by what they refer to (tied
  // targets, or namesakes beside them), and those candidates.
  absl::flat_hash_set<NodeId> tied_tests, tied_targets;
  // The distinct shared ties of the tests weighed by what they refer to.
  std::vector<std::shared_ptr<const TieSet>> ties;
  // Go test modules with a candidate in another directory: another package,
  // which the test reaches only through an import of it.
  absl::flat_hash_set<NodeId> foreign_tests;
};

// Does the module's file lie in test code?
bool test_code(const TestsModule& m) { return m.file && is_test_path(*m.file).has_value(); }

// Is `cand` a Go file of another directory than the Go test `test`?
bool foreign_go_package(const TestsModule& test, const TestsModule& cand) {
  if (test.ext != "go" || cand.ext != "go" || !test.file || !cand.file) return false;
  return tarv_core::rel_path::dir_of(*test.file) != tarv_core::rel_path::dir_of(*cand.file);
}

// The candidates of a linked test, shared or its own.
std::span<const size_t> targets_of(const ModuleLinks::Linked& l) {
  return l.tie ? std::span<const size_t>(l.tie->chosen) : std::span<const size_t>(l.targets);
}

// The shared ties of the tests of one name, by the runs of the scope order
// they name and the extension family that picks among them. Tests are
// linked side by side on the pool, so the table takes a lock.
class TieSets {
 public:
  template <typename Make>
  std::shared_ptr<const TieSet> get(const NamesakeScopes* order, const NamesakeScopes::Block& block,
                                    std::span<const std::string_view> family, Make&& make) {
    const Key key{order, block.runs[0].begin, block.runs[0].end, block.runs[1].begin, block.runs[1].end,
                  family.data()};
    {
      std::lock_guard<std::mutex> held(lock_);
      if (auto it = sets_.find(key); it != sets_.end()) return it->second;
    }
    auto made = std::make_shared<const TieSet>(make());
    std::lock_guard<std::mutex> held(lock_);
    return sets_.try_emplace(key, std::move(made)).first->second;
  }

 private:
  using Key = std::tuple<const NamesakeScopes*, size_t, size_t, size_t, size_t, const std::string_view*>;
  std::mutex lock_;
  absl::flat_hash_map<Key, std::shared_ptr<const TieSet>> sets_;
};

// Can `cand` be a target of `test` at all?
bool may_target(const TestsModule& test, const TestsModule& cand) {
  if (cand.node == test.node || (cand.bare && cand.repo != test.repo)) return false;
  return runtimes_meet(runtime_of(test.ext), runtime_of(cand.ext));
}

// The list of the modules named `stem` that a test module with extension
// `ext` may be linked to, as a position in `index.lists`; none when there is
// no such module.
std::optional<size_t> candidates_of(const ModuleIndex& index, std::string_view stem,
                                    std::optional<std::string_view> ext) {
  const std::string_view runtime = runtime_of(ext);
  auto at = index.by_name_and_runtime.find(runtime_key(stem, runtime));
  if (at == index.by_name_and_runtime.end() && !runtime.empty())
    at = index.by_name_and_runtime.find(runtime_key(stem, kAnyRuntime));
  if (at == index.by_name_and_runtime.end()) return std::nullopt;
  return at->second;
}

// The positions of the modules of the name `stem` that are `node`.
template <typename F>
void for_each_namesake_of_node(const ModuleIndex& index, NodeId node, std::string_view stem, F&& f) {
  auto at = std::lower_bound(index.by_node.begin(), index.by_node.end(), std::make_pair(node, size_t{0}));
  for (; at != index.by_node.end() && at->first == node; ++at)
    if (last_segment(index.modules[at->second].name) == stem) f(at->second);
}

// How many modules listed under `stem` the test module `m` may target.
size_t candidate_count(const ModuleIndex& index, size_t m, std::string_view stem, const std::vector<size_t>& listed,
                       const NamesakeScopes* order) {
  const TestsModule& test = index.modules[m];
  if (!order) return static_cast<size_t>(std::count_if(listed.begin(), listed.end(), [&](size_t c) {
      return may_target(test, index.modules[c]);
    }));
  size_t own = 0;
  for_each_namesake_of_node(index, test.node, stem, [&](size_t c) {
    const TestsModule& cand = index.modules[c];
    if (!(cand.bare && cand.repo != test.repo)) ++own;
  });
  return order->candidates(test.repo + 1) - own;
}

// The namesakes that tests with `lesser` set weigh below their best, each
// name's read once: a namesake is one when some such test of its name that
// may target it does not score it best.
void add_lesser_namesakes(const ModuleIndex& index, const std::vector<ModuleLinks::Linked>& linked,
                          absl::flat_hash_set<NodeId>& out) {
  const std::vector<TestsModule>& modules = index.modules;
  absl::flat_hash_map<size_t, std::vector<const ModuleLinks::Linked*>> by_list;
  for (const ModuleLinks::Linked& l : linked)
    if (l.lesser) by_list[l.list].push_back(&l);
  for (const auto& [list_id, tests] : by_list) {
    const std::string_view stem = tests.front()->stem;
    // Per namesake: how many of the tests may target it, and how many of
    // those score it best or are its node.
    absl::flat_hash_map<size_t, size_t> tests_of_repo;
    absl::flat_hash_map<size_t, size_t> not_lesser;
    // Tests of one place share their best-scored list: each list is read
    // once, for all of them.
    absl::flat_hash_map<const std::vector<size_t>*, size_t> best_lists;
    for (const ModuleLinks::Linked* l : tests) {
      const TestsModule& test = modules[l->test];
      ++tests_of_repo[test.repo];
      ++best_lists[l->kept.get()];
      for_each_namesake_of_node(index, test.node, stem, [&](size_t c) {
        if (!(modules[c].bare && modules[c].repo != test.repo)) ++not_lesser[c];
      });
    }
    for (const auto& [list, count] : best_lists)
      for (size_t k : *list) not_lesser[k] += count;
    for (size_t c : index.lists[list_id]) {
      const TestsModule& cand = modules[c];
      size_t may = tests.size();
      if (cand.bare) {
        auto r = tests_of_repo.find(cand.repo);
        may = r == tests_of_repo.end() ? 0 : r->second;
      }
      auto n = not_lesser.find(c);
      if (may > (n == not_lesser.end() ? 0 : n->second)) out.insert(cand.node);
    }
  }
}

// Each module is judged against the index alone, so the modules are read
// run by run on the pool; the runs' links are joined in module order.
ModuleLinks link_test_modules(const ModuleIndex& index) {
  const std::vector<TestsModule>& modules = index.modules;
  struct Part {
    std::vector<ModuleLinks::Linked> linked;
    std::vector<NodeId> tied_tests, tied_targets, foreign_tests;
    std::vector<std::shared_ptr<const TieSet>> ties;
  };
  TieSets ties;
  std::vector<Part> parts = map_runs(runs_of({modules.size()}, 1024), [&](const Run& r) {
    Part out;
    for (size_t m = r.begin; m < r.end; ++m) {
      std::string_view seg = last_segment(modules[m].name);
      std::string_view stem = strip_test_affixes(seg);
      bool affixed = stem.size() != seg.size();
      if (stem.empty() || !affixed) continue;
      const std::optional<size_t> list = candidates_of(index, stem, modules[m].ext);
      if (!list) continue;
      const std::vector<size_t>& listed = index.lists[*list];
      bool is_snake = strip_snake_test_affixes(seg).size() != seg.size();
      auto found = index.ordered.find(*list);
      const NamesakeScopes* order = found == index.ordered.end() ? nullptr : &found->second;
      // Where the namesakes are ordered, the tests of one place share their
      // candidates; the test's own node among them makes them its own.
      std::shared_ptr<const TieSet> tie;
      std::vector<size_t> own;
      if (order) {
        const NamesakeScopes::Block block = order->best_block(modules[m].name, modules[m].repo + 1, modules[m].node);
        if (!block.self_inside)
          tie = ties.get(order, block, family_of(modules[m].ext), [&] {
            TieSet set;
            std::vector<size_t> kept = order->members(block, modules[m].node);
            for (size_t& k : kept) k = listed[k];
            set.chosen = pick_by_family(modules, m, kept);
            set.test_code = std::all_of(set.chosen.begin(), set.chosen.end(),
                                        [&](size_t c) { return test_code(modules[c]); });
            if (set.test_code) set.kept = std::make_shared<const std::vector<size_t>>(std::move(kept));
            for (size_t c : set.chosen) {
              const TestsModule& cand = modules[c];
              if (set.go_dirs.size() == 2 || cand.ext != "go" || !cand.file) continue;
              const std::string_view dir = tarv_core::rel_path::dir_of(*cand.file);
              if (std::find(set.go_dirs.begin(), set.go_dirs.end(), dir) == set.go_dirs.end())
                set.go_dirs.push_back(dir);
            }
            return set;
          });
      }
      if (!tie) own = pick_by_family(modules, m, best_scored(modules, m, listed, order));
      const std::vector<size_t>& chosen = tie ? tie->chosen : own;
      if (chosen.empty()) continue;
      std::vector<size_t> others;
      std::shared_ptr<const std::vector<size_t>> kept;
      bool lesser = false;
      if (tie ? tie->test_code
              : std::all_of(chosen.begin(), chosen.end(), [&](size_t c) { return test_code(modules[c]); })) {
        if (modules[m].ext == "go") {
          const size_t best = shared_scope(modules[m].name, modules[chosen.front()].name);
          for (size_t c : listed) {
            const TestsModule& cand = modules[c];
            if (cand.node == modules[m].node || (cand.bare && cand.repo != modules[m].repo)) continue;
            if (shared_scope(modules[m].name, cand.name) < best) others.push_back(c);
          }
        } else {
          std::shared_ptr<const std::vector<size_t>> best =
              tie ? tie->kept
                  : std::make_shared<const std::vector<size_t>>(best_scored(modules, m, listed, order));
          lesser = candidate_count(index, m, stem, listed, order) > best->size();
          if (lesser) kept = std::move(best);
        }
      }
      auto foreign = [&](size_t c) { return foreign_go_package(modules[m], modules[c]); };
      // A shared tie's Go files lie outside the test's directory when they
      // stand in two directories, or in one that is not the test's.
      auto foreign_tie = [&] {
        const TestsModule& test = modules[m];
        if (test.ext != "go" || !test.file || tie->go_dirs.empty()) return false;
        return tie->go_dirs.size() > 1 || tie->go_dirs.front() != tarv_core::rel_path::dir_of(*test.file);
      };
      if ((tie ? foreign_tie() : std::any_of(chosen.begin(), chosen.end(), foreign)) ||
          std::any_of(others.begin(), others.end(), foreign))
        out.foreign_tests.push_back(modules[m].node);
      if (chosen.size() > 1 || !others.empty() || lesser) {
        out.tied_tests.push_back(modules[m].node);
        if (tie) {
          out.ties.push_back(tie);
        } else {
          for (size_t c : chosen) out.tied_targets.push_back(modules[c].node);
        }
        for (size_t c : others) out.tied_targets.push_back(modules[c].node);
      }
      out.linked.push_back(ModuleLinks::Linked{m, std::move(own), std::move(tie), is_snake, std::move(others), stem,
                                               std::move(kept), lesser, *list});
    }
    return out;
  });
  ModuleLinks out;
  for (Part& part : parts) {
    std::move(part.linked.begin(), part.linked.end(), std::back_inserter(out.linked));
    out.tied_tests.insert(part.tied_tests.begin(), part.tied_tests.end());
    out.tied_targets.insert(part.tied_targets.begin(), part.tied_targets.end());
    out.foreign_tests.insert(part.foreign_tests.begin(), part.foreign_tests.end());
    std::move(part.ties.begin(), part.ties.end(), std::back_inserter(out.ties));
  }
  std::sort(out.ties.begin(), out.ties.end());
  out.ties.erase(std::unique(out.ties.begin(), out.ties.end()), out.ties.end());
  for (const auto& tie : out.ties)
    for (size_t c : tie->chosen) out.tied_targets.insert(modules[c].node);
  add_lesser_namesakes(index, out.linked, out.tied_targets);
  return out;
}

std::vector<Edge> module_tests_edges(const ModuleIndex& index, ModuleLinks links,
                                     const absl::flat_hash_set<std::pair<NodeId, NodeId>>& refs,
                                     std::vector<std::string>& lines) {
  const std::vector<TestsModule>& modules = index.modules;
  std::vector<Edge> module_edges;
  // Every module edge carries the same record.
  const tarv_core::Cell record = Evidence("pass:tests").with_rule("name_match").to_cell();
  uint64_t snake = 0, camel = 0;
  Places places(modules);
  auto refers = [&](const ModuleLinks::Linked& l, size_t c) {
    return refs.contains(std::make_pair(modules[l.test].node, modules[c].node));
  };
  // What each test refers to, for the tests whose lesser namesakes are not
  // listed, or whose candidates are shared: those are found from the
  // references.
  absl::flat_hash_map<NodeId, std::vector<NodeId>> referred_by;
  if (std::any_of(links.linked.begin(), links.linked.end(),
                  [](const ModuleLinks::Linked& l) { return l.lesser || l.tie; }))
    for (const auto& [test, target] : refs) referred_by[test].push_back(target);
  // The candidates among `targets`, in order, that the test refers to.
  auto referred_among = [&](const ModuleLinks::Linked& l, std::span<const size_t> targets) {
    std::vector<size_t> out;
    if (!l.tie) {
      for (size_t c : targets)
        if (refers(l, c)) out.push_back(c);
      return out;
    }
    auto to = referred_by.find(modules[l.test].node);
    if (to == referred_by.end()) return out;
    for (NodeId target : to->second)
      for_each_namesake_of_node(index, target, l.stem, [&](size_t c) {
        if (std::binary_search(targets.begin(), targets.end(), c)) out.push_back(c);
      });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  // The nearest of each shared tie, asked of many tests.
  absl::flat_hash_map<const TieSet*, std::unique_ptr<NearestIndex>> nearest_of;
  auto referred_lesser = [&](const ModuleLinks::Linked& l) {
    std::vector<size_t> out;
    const TestsModule& test = modules[l.test];
    auto to = referred_by.find(test.node);
    if (to == referred_by.end()) return out;
    for (NodeId target : to->second)
      for_each_namesake_of_node(index, target, l.stem, [&](size_t c) {
        if (may_target(test, modules[c]) && !std::binary_search(l.kept->begin(), l.kept->end(), c)) out.push_back(c);
      });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  for (ModuleLinks::Linked& l : links.linked) {
    // The shared candidates stay shared until the test's own are chosen.
    std::span<const size_t> targets = targets_of(l);
    auto take = [&](std::vector<size_t> own) {
      l.targets = std::move(own);
      l.tie.reset();
      targets = l.targets;
    };
    if ((!l.others.empty() || l.lesser) && referred_among(l, targets).empty()) {
      std::vector<size_t> referred;
      if (l.lesser) {
        referred = referred_lesser(l);
      } else {
        for (size_t c : l.others)
          if (refers(l, c)) referred.push_back(c);
      }
      if (!referred.empty()) take(select_test_targets(modules, l.test, referred));
    }
    if (targets.size() > 1) {
      std::vector<size_t> referred = referred_among(l, targets);
      std::optional<size_t> near;
      if (referred.empty()) {
        if (l.tie) {
          std::unique_ptr<NearestIndex>& at = nearest_of[l.tie.get()];
          if (!at) at = std::make_unique<NearestIndex>(modules, targets);
          near = at->nearest(l.test, places);
        } else {
          near = nearest_target(modules, l.test, l.targets, places);
        }
      }
      if (!referred.empty()) {
        take(std::move(referred));
      } else if (near) {
        take({*near});
      } else {
        take({});
      }
    }
    if (targets.size() > 3) targets = targets.first(3);
    for (size_t c : targets) {
      module_edges.push_back(Edge{modules[l.test].node, modules[c].node, ec::TESTS, Confidence::Strong, {}}.with_cell(record));
      (l.snake ? snake : camel) += 1;
    }
  }
  if (!module_edges.empty())
    lines.push_back(fmt::format("[tests] module TESTS edges: {} (snake={} camel={})", module_edges.size(), snake, camel));
  return module_edges;
}

// The module of each function, in tables by a hash of the id so that the
// tables fill side by side. A function whose module no TESTS edge may join
// can be left out: it reads as one of no module.
class FunctionModules {
 public:
  static constexpr size_t kShards = 16;
  static size_t shard_of(NodeId id) { return static_cast<size_t>((id.value * 0x9E3779B97F4A7C15ull) >> 60); }

  const NodeId* find(NodeId id) const {
    const auto& table = shards[shard_of(id)];
    auto it = table.find(id);
    return it == table.end() ? nullptr : &it->second;
  }

  std::array<absl::flat_hash_map<NodeId, NodeId>, kShards> shards;
};

// The module of every function and method: its home module, else the one
// module of its file, else the nearest MODULE ancestor. A node's answer
// depends on its own record only, so records are read on the pool; the first
// record of an id that has an answer keeps it.
//
// Only answers among `kept` are asked for, so the last repository graph's
// records keep only those: no later record can lose to one of them. The
// records of the graphs before it keep every answer, so that a later record
// of their ids still loses to it.
FunctionModules function_modules(const tarv_graph::view::GraphView& view, const std::vector<Run>& node_runs, const KindRuns& kinds,
                                 const absl::flat_hash_set<NodeId>& kept) {
  std::vector<absl::flat_hash_map<std::string_view, std::optional<NodeId>>> by_file(view.graph_count());
  for (size_t run = 0; run < node_runs.size(); ++run) {
    auto& files = by_file[node_runs[run].list];
    for (const ModuleRecord& mod : kinds.modules[run]) {
      if (!mod.file) continue;
      auto [it, fresh] = files.try_emplace(*mod.file, mod.node.id());
      if (!fresh && it->second != mod.node.id()) it->second.reset();
    }
  }
  std::vector<size_t> run_ids(node_runs.size());
  for (size_t i = 0; i < run_ids.size(); ++i) run_ids[i] = i;
  using Answers = std::array<std::vector<std::pair<NodeId, NodeId>>, FunctionModules::kShards>;
  std::vector<Answers> module_runs = tarv_core::pool::par_map_ordered(run_ids, [&](size_t run) {
    const Run& r = node_runs[run];
    Answers out;
    PositionFiles file_of;
    const auto& files = by_file[r.list];
    const bool every = r.list + 1 < view.graph_count();
    auto keeps = [&](NodeId module) { return every || kept.contains(module); };
    auto answer = [&](NodeId id, NodeId module) {
      if (keeps(module)) out[FunctionModules::shard_of(id)].emplace_back(id, module);
    };
    // The functions of one file come together and `file_of` hands them the
    // same text: the last file's module is kept with the text it was read for.
    std::optional<std::string_view> last_file;
    std::optional<NodeId> last_file_module;
    bool last_file_kept = false;
    for (uint32_t row : kinds.functions[run]) {
      const tarv_graph::view::NodeRef node = view.node_at(r.list, row);
      const NodeId id = node.id();
      if (auto home = view.home_module_in(r.list, id)) {
        answer(id, *home);
        continue;
      }
      if (auto file = file_of(node.cells())) {
        if (!last_file || file->data() != last_file->data() || file->size() != last_file->size()) {
          auto hit = files.find(*file);
          last_file = *file;
          last_file_module = hit == files.end() ? std::nullopt : hit->second;
          last_file_kept = last_file_module && keeps(*last_file_module);
        }
        if (last_file_module) {
          if (last_file_kept) out[FunctionModules::shard_of(id)].emplace_back(id, *last_file_module);
          continue;
        }
      }
      NodeId at = id;
      for (int steps = 0; steps < 32; ++steps) {
        if (view.kind_in(r.list, at) == nk::MODULE) {
          answer(id, at);
          break;
        }
        auto p = view.parent_in(r.list, at);
        if (!p) break;
        at = *p;
      }
    }
    return out;
  });
  // Each table takes its ids' answers in run order: the first answer of an
  // id wins, as in one table filled in graph order.
  FunctionModules fn_module;
  std::vector<size_t> shard_ids(FunctionModules::kShards);
  for (size_t k = 0; k < shard_ids.size(); ++k) shard_ids[k] = k;
  tarv_core::pool::par_map_ordered(shard_ids, [&](size_t k) {
    size_t answers = 0;
    for (const Answers& part : module_runs) answers += part[k].size();
    auto& table = fn_module.shards[k];
    table.reserve(answers);
    // The task owns column `k` of every run's answers: each is freed once read.
    for (Answers& part : module_runs) {
      for (const auto& [id, module] : part[k]) table.emplace(id, module);
      std::vector<std::pair<NodeId, NodeId>>().swap(part[k]);
    }
    return 0;
  });
  return fn_module;
}

// A CALLS edge (between two nodes) from a module to one of the modules it
// tests, with its call site.
struct TestedCall {
  NodeId from;
  NodeId to;
  std::optional<TestSite> site;
};

// What the CALLS edges out of modules that have tested modules say, picked
// out on the pool run by run, in edge order: the callees their own module
// calls (helpers), and the calls into a tested module; with the (from, to)
// pair of every TESTS edge already in the graph, read in the same scan.
// `owned` keeps the files of records read the long way.
struct RelevantCalls {
  struct Part {
    std::vector<NodeId> helpers;
    std::vector<TestedCall> tested;
    std::vector<std::pair<NodeId, NodeId>> existing;
    std::deque<std::string> owned;
  };
  std::vector<Part> parts;
};

RelevantCalls relevant_calls(const tarv_graph::view::GraphView& view, const FunctionModules& fn_module,
                             const absl::flat_hash_map<NodeId, std::vector<NodeId>>& targets) {
  RelevantCalls out;
  out.parts = map_runs(runs_of(edge_list_sizes(view), 8192), [&](const Run& r) {
    const std::span<const Edge> list = edge_list_at(view, r.list);
    RelevantCalls::Part part;
    CallRecords records;
    // The edges of one source mostly come together: its module and that
    // module's tested modules are kept with the last source looked up.
    std::optional<NodeId> last_from;
    const NodeId* a = nullptr;
    const std::vector<NodeId>* tested = nullptr;
    for (size_t i = r.begin; i < r.end; ++i) {
      const Edge& e = list[i];
      if (e.category == ec::TESTS) {
        part.existing.emplace_back(e.from, e.to);
        continue;
      }
      if (e.category != ec::CALLS || e.from == e.to) continue;
      if (e.from != last_from) {
        last_from = e.from;
        a = fn_module.find(e.from);
        const auto t = a ? targets.find(*a) : targets.end();
        tested = t == targets.end() ? nullptr : &t->second;
      }
      if (!tested) continue;
      const NodeId* b = fn_module.find(e.to);
      if (!b) continue;
      if (*b == *a) part.helpers.push_back(e.to);
      if (std::binary_search(tested->begin(), tested->end(), *b))
        part.tested.push_back(TestedCall{e.from, e.to, call_site(e, records, part.owned)});
    }
    return part;
  });
  return out;
}

// A TESTS edge from every test function to each function it calls in a
// module its own module tests; a function that module's own functions call
// is a helper and tests nothing. Each edge carries its first call site.
std::vector<Edge> function_tests_edges(const tarv_graph::view::GraphView& view, const FunctionModules& fn_module,
                                       const std::vector<Edge>& module_edges, std::vector<std::string>& lines) {
  std::set<std::pair<NodeId, NodeId>> pairs;
  absl::flat_hash_map<NodeId, std::vector<NodeId>> targets;
  for (const Edge& e : module_edges)
    if (pairs.emplace(e.from, e.to).second) targets[e.from].push_back(e.to);
  for (auto& [_, list] : targets) std::sort(list.begin(), list.end());

  const RelevantCalls found = relevant_calls(view, fn_module, targets);
  absl::flat_hash_set<NodeId> helpers;
  absl::flat_hash_set<std::pair<NodeId, NodeId>> existing;
  for (const RelevantCalls::Part& part : found.parts) {
    helpers.insert(part.helpers.begin(), part.helpers.end());
    existing.insert(part.existing.begin(), part.existing.end());
  }

  // The pairs in first-call order with their best site, then sorted: the
  // edges come out in pair order. Each run's calls are reduced to their pairs
  // on the pool, then the runs' pairs are joined in run order. The best site
  // of a pair is the least of its sites whatever order they come in: two
  // sites neither of which is less are the same site.
  using CallPairs = std::vector<std::pair<std::pair<NodeId, NodeId>, std::optional<TestSite>>>;
  struct Reduced {
    CallPairs pairs;
    std::vector<NodeId> skipped;
    std::vector<std::pair<NodeId, NodeId>> joined;
  };
  const std::vector<Reduced> reduced = map_runs(runs_of({found.parts.size()}, 1), [&](const Run& r) {
    Reduced out;
    absl::flat_hash_map<std::pair<NodeId, NodeId>, size_t> at;
    for (const TestedCall& call : found.parts[r.begin].tested) {
      if (helpers.contains(call.from)) {
        out.skipped.push_back(call.from);
        continue;
      }
      if (existing.contains(std::make_pair(call.from, call.to))) {
        out.joined.emplace_back(call.from, call.to);
        continue;
      }
      auto [it, fresh] = at.try_emplace(std::make_pair(call.from, call.to), out.pairs.size());
      if (fresh) out.pairs.emplace_back(it->first, call.site);
      else if (site_less(call.site, out.pairs[it->second].second)) out.pairs[it->second].second = call.site;
    }
    return out;
  });
  CallPairs call_pairs;
  absl::flat_hash_map<std::pair<NodeId, NodeId>, size_t> pair_at;
  absl::flat_hash_set<NodeId> helpers_skipped;
  std::set<std::pair<NodeId, NodeId>> joined;
  for (const Reduced& part : reduced) {
    helpers_skipped.insert(part.skipped.begin(), part.skipped.end());
    joined.insert(part.joined.begin(), part.joined.end());
    for (const auto& [pair, site] : part.pairs) {
      auto [it, fresh] = pair_at.try_emplace(pair, call_pairs.size());
      if (fresh) call_pairs.emplace_back(pair, site);
      else if (site_less(site, call_pairs[it->second].second)) call_pairs[it->second].second = site;
    }
  }
  pair_at = {};
  std::sort(call_pairs.begin(), call_pairs.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // In pair order the pairs of one test function come together.
  size_t test_fns = 0;
  for (size_t i = 0; i < call_pairs.size(); ++i)
    if (i == 0 || call_pairs[i].first.first != call_pairs[i - 1].first.first) ++test_fns;
  // An edge's record differs from the others of its call file by its line
  // alone: each file's record is written once, and every edge puts its line
  // into that file's shared template. The records are the ones each site
  // gives on its own, spelt the same way.
  constexpr std::string_view kEmitter = "pass:tests", kRule = "calls_into_tested_module";
  const tarv_core::Cell siteless = Evidence(std::string(kEmitter)).with_rule(kRule).to_cell();
  const cells::SiteEvidence fileless(kEmitter, kRule);
  std::vector<std::string_view> call_files;
  absl::flat_hash_map<std::string_view, uint32_t> file_at;
  std::vector<uint32_t> writer_of(call_pairs.size(), UINT32_MAX);
  for (size_t i = 0; i < call_pairs.size(); ++i) {
    const std::optional<TestSite>& site = call_pairs[i].second;
    if (!site || !site->file) continue;
    auto [it, fresh] = file_at.try_emplace(*site->file, static_cast<uint32_t>(call_files.size()));
    if (fresh) call_files.push_back(*site->file);
    writer_of[i] = it->second;
  }
  file_at = {};
  // The files' records are written on the pool, in file order.
  std::vector<cells::SiteEvidence> by_file;
  by_file.reserve(call_files.size());
  for (std::vector<cells::SiteEvidence>& part : map_runs(runs_of({call_files.size()}, 256), [&](const Run& r) {
         std::vector<cells::SiteEvidence> out;
         out.reserve(r.end - r.begin);
         for (size_t i = r.begin; i < r.end; ++i) out.emplace_back(kEmitter, kRule, call_files[i]);
         return out;
       }))
    std::move(part.begin(), part.end(), std::back_inserter(by_file));
  // The edges are made on the pool, run by run, in pair order.
  std::vector<std::vector<Edge>> made = map_runs(runs_of({call_pairs.size()}, 2048), [&](const Run& r) {
    std::vector<Edge> out;
    out.reserve(r.end - r.begin);
    for (size_t i = r.begin; i < r.end; ++i) {
      const auto& [pair, site] = call_pairs[i];
      Edge& e = out.emplace_back(Edge{pair.first, pair.second, ec::TESTS, Confidence::Medium, {}});
      if (!site) e.cells.push_back(siteless);
      else e.cells.push_back((writer_of[i] == UINT32_MAX ? fileless : by_file[writer_of[i]]).at(site->line));
    }
    return out;
  });
  std::vector<Edge> fn_edges;
  fn_edges.reserve(call_pairs.size());
  for (std::vector<Edge>& part : made) std::move(part.begin(), part.end(), std::back_inserter(fn_edges));
  if (fn_edges.size() + joined.size() != 0)
    lines.push_back(fmt::format("[tests] fn TESTS edges: {} (test fns={}, helpers skipped={}, module pairs={}, already "
                                "joined={})",
                                fn_edges.size(), test_fns, helpers_skipped.size(), pairs.size(), joined.size()));
  return fn_edges;
}

}  // namespace

// The TESTS edges between two different nodes, in edge-scan order, gathered
// run by run on the pool.
std::vector<const Edge*> tests_edges_in(const tarv_graph::view::GraphView& view) {
  std::vector<std::vector<const Edge*>> parts = map_runs(runs_of(edge_list_sizes(view), 8192), [&](const Run& r) {
    const std::span<const Edge> list = edge_list_at(view, r.list);
    std::vector<const Edge*> out;
    for (size_t i = r.begin; i < r.end; ++i)
      if (list[i].category == ec::TESTS && list[i].from != list[i].to) out.push_back(&list[i]);
    return out;
  });
  std::vector<const Edge*> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A Go test's candidates in other packages are kept only when the test
// imports their package, an import bound to any file of its directory; a
// test left with no candidate is no longer linked.
void drop_unimported_packages(const tarv_graph::view::GraphView& view, const ModuleIndex& index, ModuleLinks& links) {
  absl::flat_hash_map<NodeId, size_t> position;
  for (size_t i = 0; i < index.modules.size(); ++i) position.try_emplace(index.modules[i].node, i);
  // The imports are picked out run by run on the pool; what they give is a
  // set per test, whatever order the runs come in.
  const std::vector<std::vector<std::pair<NodeId, std::string_view>>> found =
      map_runs(runs_of(edge_list_sizes(view), 8192), [&](const Run& r) {
        const std::span<const Edge> list = edge_list_at(view, r.list);
        std::vector<std::pair<NodeId, std::string_view>> out;
        for (size_t i = r.begin; i < r.end; ++i) {
          const Edge& e = list[i];
          if (e.category != ec::IMPORTS || !links.foreign_tests.contains(e.from)) continue;
          auto to = position.find(e.to);
          if (to == position.end() || !index.modules[to->second].file) continue;
          out.emplace_back(e.from, tarv_core::rel_path::dir_of(*index.modules[to->second].file));
        }
        return out;
      });
  absl::flat_hash_map<NodeId, absl::flat_hash_set<std::string_view>> imported;
  for (const auto& part : found)
    for (const auto& [test, dir] : part) imported[test].insert(dir);
  const std::vector<TestsModule>& modules = index.modules;
  for (ModuleLinks::Linked& l : links.linked) {
    const TestsModule& test = modules[l.test];
    if (!links.foreign_tests.contains(test.node)) continue;
    auto dirs = imported.find(test.node);
    auto unimported = [&](size_t c) {
      return foreign_go_package(test, modules[c]) &&
             (dirs == imported.end() || !dirs->second.contains(tarv_core::rel_path::dir_of(*modules[c].file)));
    };
    if (l.tie) {  // the test's candidates become its own
      l.targets = l.tie->chosen;
      l.tie.reset();
    }
    std::erase_if(l.targets, unimported);
    std::erase_if(l.others, unimported);
  }
  std::erase_if(links.linked, [](const ModuleLinks::Linked& l) { return targets_of(l).empty(); });
}

TestsEdges find_tests_edges(const MergedGraph& graph) {
  const tarv_graph::view::GraphView view(graph);
  const std::vector<Run> node_runs = runs_of(node_list_sizes(view), 4096);
  KindRuns kinds = kind_runs(view, *tarv_graph::resolvers::nodes_by_kind(graph), node_runs);
  TestsEdges out;
  const ModuleIndex index = module_index(kinds);
  ModuleLinks links = link_test_modules(index);
  if (!links.foreign_tests.empty()) drop_unimported_packages(view, index, links);
  if (links.linked.empty()) return out;
  // The references that break ties and the module of every function read
  // different things: they are read side by side.
  // The modules a TESTS edge may join: every test module and each of its
  // candidates and namesakes, ties unbroken.
  absl::flat_hash_set<NodeId> joinable;
  absl::flat_hash_set<const TieSet*> shared;
  for (const ModuleLinks::Linked& l : links.linked) {
    joinable.insert(index.modules[l.test].node);
    if (!l.tie || shared.insert(l.tie.get()).second)
      for (size_t c : targets_of(l)) joinable.insert(index.modules[c].node);
    for (size_t c : l.others) joinable.insert(index.modules[c].node);
  }
  // The lesser namesakes of the tests that do not list theirs, which no
  // import drops.
  add_lesser_namesakes(index, links.linked, joinable);
  absl::flat_hash_set<std::pair<NodeId, NodeId>> refs;
  FunctionModules fn_module;
  tarv_core::pool::par_map_ordered(std::array<int, 2>{0, 1}, [&](int step) {
    if (step == 0 && !links.tied_tests.empty())
      refs = module_references(view, node_runs, kinds, links.tied_tests, links.tied_targets);
    if (step == 1) fn_module = function_modules(view, node_runs, kinds, joinable);
    return 0;
  });
  out.edges = module_tests_edges(index, std::move(links), refs, out.lines);
  if (!out.edges.empty()) {
    std::vector<Edge> fn_edges = function_tests_edges(view, fn_module, out.edges, out.lines);
    out.edges.reserve(out.edges.size() + fn_edges.size());
    std::move(fn_edges.begin(), fn_edges.end(), std::back_inserter(out.edges));
  }
  return out;
}

void append_tests_edges(MergedGraph& graph, TestsEdges found) {
  for (const std::string& line : found.lines) tarv_core::diag::line(line);
  tarv_graph::view::GraphWriter writer(graph);
  for (Edge& e : found.edges) writer.append_cross_edge(std::move(e));
}

void emit_tests_edges(MergedGraph& graph) { append_tests_edges(graph, find_tests_edges(graph)); }

TestPathNodes find_test_path_nodes(const MergedGraph& graph) {
  // `kTestSegmentNames` by length: a segment is compared only with the names
  // of its length, and with each only as far as its first differing
  // character.
  auto is_test_segment = [](std::string_view seg) {
    auto is = [&](std::string_view name) {
      for (size_t i = 0; i < name.size(); ++i) {
        const char c = seg[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i]) return false;
      }
      return true;
    };
    switch (seg.size()) {
      case 3: return is("e2e");
      case 4: return is("test") || is("spec");
      case 5: return is("tests") || is("specs") || is("mocks");
      case 7: return is("fixture") || is("example");
      case 8: return is("fixtures") || is("examples") || is("testdata");
      case 9: return is("__tests__") || is("__mocks__");
      default: return false;
    }
  };
  const tarv_graph::view::GraphView view(graph);
  std::vector<size_t> sizes;
  for (size_t g = 0; g < view.graph_count(); ++g) sizes.push_back(view.qname_count_in(g) == 0 ? 0 : view.nodes_of(g).size());
  // Each node is judged by its own qname alone, so runs are independent.
  TestPathNodes out;
  out.runs = map_runs(runs_of(sizes, 4096), [&](const Run& r) {
    TestPathNodes::RunRows rows{r.list, {}};
    // Neighbouring records mostly share their qname's leading segments (the
    // directories and file of their module). The leading segments of the
    // last qname read that are not test-like, up to and with the separator
    // after them, are kept: a qname that begins with the same bytes splits
    // into the same segments there, so its scan starts after them.
    std::string_view clean;
    for (size_t i = r.begin; i < r.end; ++i) {
      prefetch_qname(view, r.list, i, r.end, [&](size_t j) { return view.node_at(r.list, j).id(); });
      const tarv_graph::view::NodeRef node = view.node_at(r.list, i);
      // A record already weak is left as it is: its qname is not read.
      if (node.confidence() == Confidence::Weak) continue;
      auto q = view.qname_in(r.list, node.id());
      if (!q) continue;
      std::string_view qname = *q;
      if (qname.starts_with("route:")) continue;
      size_t start = qname.starts_with(clean) ? clean.size() : 0;
      while (true) {
        size_t at = find_separator(qname, start);
        std::string_view seg = qname.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (is_test_segment(seg)) {
          rows.rows.push_back(static_cast<uint32_t>(i));
          break;
        }
        if (at == std::string_view::npos) break;
        start = at + 2;
      }
      clean = qname.substr(0, start);
    }
    return rows;
  });
  out.any = std::any_of(out.runs.begin(), out.runs.end(), [](const TestPathNodes::RunRows& r) { return !r.rows.empty(); });
  return out;
}

void weaken_test_path_nodes(MergedGraph& graph, const TestPathNodes& found) {
  if (!found.any) return;
  tarv_graph::view::GraphWriter writer(graph);
  const tarv_graph::view::GraphView view = writer.view();
  // Each run's records are its own: the runs write side by side.
  map_runs(runs_of({found.runs.size()}, 1), [&](const Run& r) {
    const TestPathNodes::RunRows& run = found.runs[r.begin];
    for (uint32_t row : run.rows) writer.set_confidence(view.node_at(run.graph, row), Confidence::Weak);
    return 0;
  });
  writer.invalidate_but_nodes();
}

void downgrade_test_paths(MergedGraph& graph) { weaken_test_path_nodes(graph, find_test_path_nodes(graph)); }

}  // namespace tarv_engine::passes
