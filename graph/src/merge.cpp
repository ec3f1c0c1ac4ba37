// Merging a group's parses into one repository graph.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/huge_pages.h"
#include "core/src/pool.h"
#include "graph/src/build.h"
#include "graph/src/build_tasks.h"
#include "graph/src/calls.h"
#include "graph/src/roles.h"

namespace tarv_graph::build {

namespace nk = tarv_code_domain::node_kind;
using tarv_code_domain::CodeNav;

namespace {

// Frees `x` now: `x = {}` would keep a vector's buffer.
template <typename T>
void drop(T& x) {
  T().swap(x);
}

// The file's MODULE for a declaration that sits under a shared package, found
// on the file's own parent chain; the walk is bounded by that table's size.
std::optional<NodeId> home_of(const CodeNav& file, NodeId id, const absl::flat_hash_set<NodeId>& shared) {
  bool under_shared = false;
  NodeId cur = id;
  for (size_t steps = 0; steps < file.parents.size(); ++steps) {
    auto p = file.parents.find(cur);
    if (p == file.parents.end()) return std::nullopt;
    NodeId parent = p->second;
    auto k = file.node_kinds.find(parent);
    if (k != file.node_kinds.end()) {
      if (k->second == nk::PACKAGE) {
        if (shared.contains(parent)) under_shared = true;
      } else if (k->second == nk::MODULE) {
        if (under_shared) return parent;
        return std::nullopt;
      }
    }
    cur = parent;
  }
  return std::nullopt;
}

// Node id -> the place of its id's first record: the merge's node index.
// Open addressing over a power of two of slots at most two thirds full,
// probed in order, so that a probe is a multiply and mostly one cache line.
// The ids are hashes already; the multiply spreads made-up ones too.
class FirstPlaces {
 public:
  explicit FirstPlaces(size_t n) {
    size_t bits = 4;
    while ((size_t{1} << bits) < n + n / 2) ++bits;
    shift_ = 64 - bits;
    mask_ = (size_t{1} << bits) - 1;
    slots_.assign(mask_ + 1, Slot{});
  }

  void prefetch(NodeId id) const { __builtin_prefetch(&slots_[slot_of(id)]); }

  // The place of `id`'s first record and false; or, for an id not met
  // before, `place` (now recorded) and true.
  std::pair<size_t, bool> first_or_put(NodeId id, size_t place) {
    for (size_t s = slot_of(id);; s = (s + 1) & mask_) {
      Slot& slot = slots_[s];
      if (slot.place == kEmpty) {
        slot = {id.value, place};
        return {place, true};
      }
      if (slot.id == id.value) return {slot.place, false};
    }
  }

 private:
  static constexpr size_t kEmpty = SIZE_MAX;
  struct Slot {
    uint64_t id = 0;
    size_t place = kEmpty;
  };
  size_t slot_of(NodeId id) const { return static_cast<size_t>((id.value * 0x9E3779B97F4A7C15ULL) >> shift_); }

  std::vector<Slot> slots_;
  unsigned shift_ = 0;
  size_t mask_ = 0;
};

// The navigation tables are independent of one another except that a
// child's parent is settled by the kinds merged so far, so kinds and parents
// go together. Each merge walks the files in order, moves what it takes and
// frees the file's table at once, so that a large group is not held twice,
// once in its records and once merged. Kinds and parents stay until the
// records are released: the home modules read them beside their merge.
template <typename Fn>
void each_nav(std::vector<FileParse>& parses, Fn&& fn) {
  for (auto& fp : parses) fn(fp.nav);
}

template <typename Map>
size_t total_of(const std::vector<FileParse>& parses, Map CodeNav::*table) {
  size_t n = 0;
  for (const auto& fp : parses) n += (fp.nav.*table).size();
  return n;
}

// Calls `put` on every entry of a file's table in its order. The merged
// table is far larger than the cache, so the slot of an entry a few places
// ahead is asked for before that entry is put.
template <typename Into, typename From, typename Put>
void put_ahead(const Into& into, From& from, Put&& put) {
  constexpr size_t kAhead = 8;
  auto ahead = from.begin();
  for (size_t i = 0; i < kAhead && ahead != from.end(); ++i, ++ahead) into.prefetch((*ahead).first);
  for (auto&& entry : from) {
    if (ahead != from.end()) {
      into.prefetch((*ahead).first);
      ++ahead;
    }
    put(entry);
  }
}

// A later file's text replaces an earlier one's. A file's packed texts are
// taken over in place.
void merge_texts(tarv_code_domain::IdTextMap CodeNav::*table, CodeNav& into, std::vector<FileParse>& parses) {
  (into.*table).reserve(total_of(parses, table));
  each_nav(parses, [&](CodeNav& file) { (into.*table).absorb(std::move(file.*table)); });
}

void merge_kinds_and_parents(CodeNav& into, std::vector<FileParse>& parses) {
  into.node_kinds.reserve(total_of(parses, &CodeNav::node_kinds));
  into.parents.reserve(total_of(parses, &CodeNav::parents));
  each_nav(parses, [&](CodeNav& file) {
    put_ahead(into.node_kinds, file.node_kinds,
              [&](const auto& entry) { into.node_kinds.insert_or_assign(entry.first, entry.second); });
    put_ahead(into.parents, file.parents, [&](const auto& entry) {
      const auto& [child, parent] = entry;
      // A first parent is put whatever the child's kind; only a child met
      // before asks whether it is a shared package, which keeps its first.
      auto [it, fresh] = into.parents.try_emplace(child, parent);
      if (fresh) return;
      // The merged kind of a child the file kinds itself is the file's own:
      // it was just put.
      auto own = file.node_kinds.find(child);
      bool package;
      if (own != file.node_kinds.end()) {
        package = own->second == nk::PACKAGE;
      } else {
        auto k = into.node_kinds.find(child);
        package = k != into.node_kinds.end() && k->second == nk::PACKAGE;
      }
      if (!package) it->second = parent;
    });
  });
}

void merge_children(CodeNav& into, std::vector<FileParse>& parses) {
  into.children.reserve(total_of(parses, &CodeNav::children));
  each_nav(parses, [&](CodeNav& file) {
    for (auto& [parent, kids] : file.children) {
      // A parent met first takes the file's list itself.
      auto [it, fresh] = into.children.try_emplace(parent, std::move(kids));
      if (!fresh) it->second.insert(it->second.end(), kids.begin(), kids.end());
    }
    drop(file.children);
  });
}

void merge_types(CodeNav& into, std::vector<FileParse>& parses) {
  into.field_types.reserve(total_of(parses, &CodeNav::field_types));
  into.local_types.reserve(total_of(parses, &CodeNav::local_types));
  auto merge = [](auto& dst_table, auto& src_table) {
    put_ahead(dst_table, src_table, [&](auto& entry) {
      auto& [owner, m] = entry;
      auto [it, fresh] = dst_table.try_emplace(owner, std::move(m));
      if (!fresh)
        for (const auto& [n, t] : m) it->second.insert_or_assign(n, t);
    });
  };
  each_nav(parses, [&](CodeNav& file) {
    merge(into.field_types, file.field_types);
    merge(into.local_types, file.local_types);
    drop(file.field_types);
    drop(file.local_types);
  });
}

// Whether some fact of `list` equals an earlier one.
bool repeats_a_fact(const std::vector<tarv_code_domain::NavFact>& list) {
  using tarv_code_domain::NavFact;
  if (list.size() < tarv_code_domain::FactIndex::kShortFacts) {
    for (size_t i = 1; i < list.size(); ++i)
      if (std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i), list[i]) !=
          list.begin() + static_cast<std::ptrdiff_t>(i))
        return true;
    return false;
  }
  struct Hash {
    size_t operator()(const NavFact* f) const { return hash_value(*f); }
  };
  struct Eq {
    bool operator()(const NavFact* a, const NavFact* b) const { return *a == *b; }
  };
  absl::flat_hash_set<const NavFact*, Hash, Eq> seen;
  seen.reserve(list.size());
  for (const NavFact& f : list)
    if (!seen.insert(&f).second) return true;
  return false;
}

void merge_facts_and_sigs(CodeNav& into, std::vector<FileParse>& parses) {
  into.facts.reserve(total_of(parses, &CodeNav::facts));
  into.return_types.reserve(total_of(parses, &CodeNav::return_types));
  into.method_sigs.reserve(total_of(parses, &CodeNav::method_sigs));
  each_nav(parses, [&](CodeNav& file) {
    put_ahead(into.facts, file.facts, [&](auto& entry) {
      auto& [id, list] = entry;
      // An id met first takes the file's list itself when no fact repeats
      // in it (a file records each fact once).
      auto [it, fresh] = into.facts.try_emplace(id);
      auto& dst = it->second;
      if (fresh && !repeats_a_fact(list)) {
        dst = std::move(list);
        return;
      }
      for (auto& f : list) into.fact_index.add(id, dst, std::move(f));
    });
    put_ahead(into.return_types, file.return_types,
              [&](auto& entry) { into.return_types.try_emplace(entry.first, std::move(entry.second)); });
    put_ahead(into.method_sigs, file.method_sigs,
              [&](auto& entry) { into.method_sigs.try_emplace(entry.first, std::move(entry.second)); });
    drop(file.facts);
    drop(file.return_types);
    drop(file.method_sigs);
  });
}

// Runs every function once, concurrently when the pool allows, and returns
// when all have finished. The merges differ in length by two orders, so a
// thread that is done takes the next one not yet begun, in the order given:
// with the longest given first, no thread is left with several long ones
// while the others wait, as a fixed split of the list among the threads can.
template <typename... F>
void longest_first(F&... fns) {
  const std::array<std::function<void()>, sizeof...(F)> work{std::function<void()>(std::ref(fns))...};
  std::atomic<size_t> next{0};
  const size_t threads = std::min(work.size(), tarv_core::pool::global().size());
  tasks::for_chunks(threads, 1, [&](size_t begin, size_t end) {
    for (size_t t = begin; t < end; ++t)
      for (size_t i = next++; i < work.size(); i = next++) work[i]();
  });
}

}  // namespace

Merged merge_parses(RepoId repo, std::vector<FileParse> parses, SitesForm form) {
  Merged out;
  RepoGraph& g = out.graph;
  g.repo = repo;

  // Home modules read the files' kinds and parents, which no other merge
  // below changes; everything else takes its own fields of the records.
  // The packages several files declare are found in the same task.
  absl::flat_hash_set<NodeId> shared;
  auto homes = [&] {
    {
      absl::flat_hash_set<NodeId> seen;
      for (const auto& fp : parses) {
        for (const auto& [id, kind] : fp.nav.node_kinds) {
          if (kind != nk::PACKAGE) continue;
          if (!seen.insert(id).second) shared.insert(id);
        }
      }
    }
    if (shared.empty()) return;
    for (const auto& fp : parses) {
      for (const auto& [id, kind] : fp.nav.node_kinds) {
        if (kind == nk::PACKAGE || kind == nk::MODULE) continue;
        if (g.symbols.home_modules.contains(id)) continue;
        if (auto home = home_of(fp.nav, id, shared)) g.symbols.home_modules.emplace(id, *home);
      }
    }
  };
  // The merged lists run to tens of megabytes on fresh mappings in every
  // build: filled a 4 KB page at a time, most of their merge is page faults,
  // so their pages are backed on the pool before they are written.
  //
  // A node's place is its id's first record's, in file order: the places
  // are settled first, with one probe a record, then runs of files move
  // their first records on the pool, and a repeated id's cells go after its
  // first record's (and any earlier repeat's), in file order.
  auto nodes = [&] {
    std::vector<size_t> at(parses.size() + 1, 0);
    for (size_t i = 0; i < parses.size(); ++i) at[i + 1] = at[i] + parses[i].nodes.size();
    const size_t total = at.back();
    constexpr size_t kRepeat = SIZE_MAX;
    std::vector<size_t> place(total);
    std::vector<std::pair<size_t, size_t>> repeats;  // (record, place of its id's first record)
    {
      FirstPlaces index(total);
      // The slot of the record a few places ahead, across files too, is
      // asked for before each record is put.
      size_t ahead_file = 0, ahead_at = 0;
      auto ask_ahead = [&] {
        while (ahead_file < parses.size() && ahead_at == parses[ahead_file].nodes.size()) {
          ++ahead_file;
          ahead_at = 0;
        }
        if (ahead_file < parses.size()) index.prefetch(parses[ahead_file].nodes[ahead_at++].id);
      };
      constexpr size_t kAhead = 8;
      for (size_t k = 0; k < kAhead; ++k) ask_ahead();
      size_t fresh = 0;
      for (size_t i = 0; i < parses.size(); ++i) {
        const auto& list = parses[i].nodes;
        for (size_t j = 0; j < list.size(); ++j) {
          ask_ahead();
          auto [first, is_new] = index.first_or_put(list[j].id, fresh);
          if (is_new) {
            place[at[i] + j] = fresh++;
          } else {
            place[at[i] + j] = kRepeat;
            repeats.emplace_back(at[i] + j, first);
          }
        }
      }
      tarv_core::huge_pages::reserve_on_huge_pages(g.nodes, total);
      tasks::populate(g.nodes.data(), g.nodes.data() + fresh);
      g.nodes.resize(fresh);
    }
    // A file's list is freed once moved, unless it holds repeats, whose
    // cells are taken after every first record is in place.
    std::vector<uint8_t> keep(parses.size(), 0);
    size_t file = 0;
    for (const auto& [record, first] : repeats) {
      while (at[file + 1] <= record) ++file;
      keep[file] = 1;
    }
    tasks::for_chunks(parses.size(), 64, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        auto& list = parses[i].nodes;
        for (size_t j = 0; j < list.size(); ++j)
          if (place[at[i] + j] != kRepeat) g.nodes[place[at[i] + j]] = std::move(list[j]);
        if (!keep[i]) tasks::drop_now(list);
      }
    });
    file = 0;
    for (const auto& [record, first] : repeats) {
      while (at[file + 1] <= record) ++file;
      auto& from = parses[file].nodes[record - at[file]].cells;
      auto& cells = g.nodes[first].cells;
      cells.insert(cells.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    }
    for (size_t i = 0; i < parses.size(); ++i)
      if (keep[i]) tasks::drop_now(parses[i].nodes);
  };
  // A list's records are moved to the merged list's end file by file, each
  // made in place from its file's record rather than made empty and then
  // assigned, so that each is written once; the call sites alone are
  // hundreds of thousands of records. The merged list's pages are backed a
  // sixteenth at a time, so that it is never written far ahead of the
  // files' lists it frees.
  auto concat = [&parses](auto& into, auto FileParse::*list, size_t room) {
    std::vector<size_t> at(parses.size() + 1, 0);
    for (size_t i = 0; i < parses.size(); ++i) at[i + 1] = at[i] + (parses[i].*list).size();
    tarv_core::huge_pages::reserve_on_huge_pages(into, std::max(room, at.back()));
    const size_t step = std::max<size_t>(at.back() / 16, 1);
    for (size_t first = 0; first < parses.size();) {
      const size_t last = std::max<size_t>(
          first + 1, static_cast<size_t>(std::lower_bound(at.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                                                          at.end() - 1, at[first] + step) -
                                         at.begin()));
      tasks::populate(into.data() + at[first], into.data() + at[last]);
      for (size_t i = first; i < last; ++i) {
        auto& from = parses[i].*list;
        into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
        tasks::drop_now(from);
      }
      first = last;
    }
  };
  // Each pending list is its own task: the call sites alone are the
  // merge's longest stretch, and they need not wait for the others.
  auto imports = [&] { concat(out.imports, &FileParse::imports, 0); };
  // The compact form is made from the files' lists in place, each freed
  // once made.
  auto calls = [&] {
    if (form == SitesForm::List) {
      concat(out.calls, &FileParse::calls, 0);
      return;
    }
    std::vector<std::vector<CallSite>*> lists;
    lists.reserve(parses.size());
    for (auto& fp : parses) lists.push_back(&fp.calls);
    out.sites = tarv_graph::calls::compact_sites(lists);
  };
  auto refs = [&] {
    concat(out.refs, &FileParse::unresolved, 0);
    for (auto& fp : parses) {
      g.accessors.insert(fp.accessors.begin(), fp.accessors.end());
      drop(fp.accessors);
    }
  };
  // Room for the binders' edges too (about one per call site, reference and
  // import), so that appending them rarely moves the whole list; untouched
  // room costs no memory.
  size_t edge_room = 0;
  for (const auto& fp : parses) edge_room += fp.edges.size() + fp.calls.size() + fp.unresolved.size() + fp.imports.size();
  auto edges = [&] { concat(g.edges, &FileParse::edges, edge_room); };
  auto names = [&] { merge_texts(&CodeNav::node_names, g.nav, parses); };
  auto qnames = [&] { merge_texts(&CodeNav::node_qnames, g.nav, parses); };
  auto kinds_and_parents = [&] { merge_kinds_and_parents(g.nav, parses); };
  auto children = [&] { merge_children(g.nav, parses); };
  auto types = [&] { merge_types(g.nav, parses); };
  auto facts = [&] { merge_facts_and_sigs(g.nav, parses); };
  // Longest first, as they run on Debian's Go packages.
  longest_first(calls, nodes, names, qnames, kinds_and_parents, edges, types, facts, imports, children, homes, refs);

  if (!shared.empty()) {
    tarv_core::diag::linef("[home-module] shared packages={} members={}", shared.size(), g.symbols.home_modules.size());
  }
  // The records' emptied shells are freed beside the role fold, which reads
  // none of them: freeing thousands of records of kilobytes each is a
  // stretch of its own on the thread that owns the list.
  //
  // The records' tables and lists were made on the parsing threads, amid
  // the strings and cells the graph takes over: what they leave is handed
  // back after the role fold, before the binders, where the build holds the
  // most. Not beside the fold: the trim holds the heap's locks and flushes
  // every thread's page tables while the fold allocates, which costs the two
  // together more than one after the other.
  roles::RoleFoldStats stats;
  tasks::run_all([&] { release(std::move(parses)); },
                 [&] { stats = roles::fold_role_overlays(g, out.calls, out.sites, out.refs); });
  tasks::give_back_freed(g.nodes.size());
  if (stats.any()) tarv_core::diag::line(stats.marker());
  return out;
}

void release(std::vector<FileParse> parses) {
  tasks::for_chunks(parses.size(), 256, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) parses[i] = FileParse{};
  });
}

}  // namespace tarv_graph::build
