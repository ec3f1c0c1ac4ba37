#include "graph/src/bind/go_iface.h"

#include <algorithm>
#include <array>
#include <map>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/bind/go_scan.h"
#include "graph/src/build_tasks.h"
#include "graph/src/lookups.h"

namespace tarv_graph::build {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using calls::kind_of;
using tarv_code_domain::CallQualifier;

std::vector<std::string> DirImportGraph::start(std::string_view dir) const {
  auto it = dir_imports.find(types::key(dir));
  if (it == dir_imports.end()) return {};
  return {it->second.begin(), it->second.end()};
}

bool DirImportGraph::reaches(const std::vector<std::string>& starts, std::string_view target) {
  return reaches(starts, target, reach);
}

namespace {

// The reflexive-transitive import closure of `start`, computed once per memo.
const DirImportGraph::Dirs& closure_of(const DirImportGraph& g, const std::string& start,
                                       DirImportGraph::Closures& reach) {
  auto it = reach.find(start);
  if (it == reach.end()) {
    DirImportGraph::Dirs visited;
    std::vector<std::string> stack{start};
    while (!stack.empty()) {
      std::string d = std::move(stack.back());
      stack.pop_back();
      if (!visited.insert(d).second) continue;
      if (auto di = g.dir_imports.find(d); di != g.dir_imports.end())
        for (const auto& next : di->second) stack.push_back(next);
    }
    it = reach.emplace(start, std::move(visited)).first;
  }
  return it->second;
}

}  // namespace

bool DirImportGraph::reaches(const std::vector<std::string>& starts, std::string_view target, Closures& reach) const {
  for (const auto& s : starts)
    if (closure_of(*this, s, reach).contains(target)) return true;
  return false;
}

bool DirImportGraph::reaches_from(std::string_view dir, std::string_view target, Closures& reach) const {
  auto it = dir_imports.find(types::key(dir));
  if (it == dir_imports.end()) return false;
  for (const auto& s : it->second)
    if (closure_of(*this, s, reach).contains(target)) return true;
  return false;
}

DirClosures::DirClosures(const DirImportGraph& graph) : graph_(&graph) {
  // Directories are numbered in a fixed order (importers, then what they
  // import): the numbers never show in an answer.
  std::vector<std::string_view> names;
  auto number = [&](std::string_view d) {
    auto [it, fresh] = index_.try_emplace(d, static_cast<uint32_t>(names.size()));
    if (fresh) names.push_back(d);
    return it->second;
  };
  std::vector<std::pair<uint32_t, const std::set<std::string>*>> edges;
  edges.reserve(graph.dir_imports.size());
  for (const auto& [dir, imported] : graph.dir_imports) edges.emplace_back(number(dir), &imported);
  for (const auto& [from, imported] : edges)
    for (const auto& d : *imported) number(d);
  if (names.size() > kMaxDirs) {
    index_ = {};
    return;
  }
  tabled_ = true;
  std::vector<std::vector<uint32_t>> out(names.size());
  for (const auto& [from, imported] : edges)
    for (const auto& d : *imported) out[from].push_back(index_.at(d));
  words_ = (names.size() + 63) / 64;
  // Each directory's reflexive-transitive closure, one walk per directory on
  // the pool; then each directory's row is the union over its imports.
  std::vector<uint64_t> closure(names.size() * words_, 0);
  tasks::for_chunks(names.size(), 32, [&](size_t begin, size_t end) {
    std::vector<uint32_t> stack;
    for (size_t start = begin; start < end; ++start) {
      uint64_t* row = closure.data() + start * words_;
      stack.assign(1, static_cast<uint32_t>(start));
      while (!stack.empty()) {
        const uint32_t d = stack.back();
        stack.pop_back();
        uint64_t& word = row[d / 64];
        const uint64_t bit = uint64_t{1} << (d % 64);
        if (word & bit) continue;
        word |= bit;
        for (uint32_t next : out[d]) stack.push_back(next);
      }
    }
  });
  rows_.assign(names.size() * words_, 0);
  tasks::for_chunks(names.size(), 64, [&](size_t begin, size_t end) {
    for (size_t d = begin; d < end; ++d) {
      uint64_t* row = rows_.data() + d * words_;
      for (uint32_t i : out[d]) {
        const uint64_t* from = closure.data() + size_t{i} * words_;
        for (size_t w = 0; w < words_; ++w) row[w] |= from[w];
      }
    }
  });
}

bool DirClosures::reaches_from(std::string_view dir, std::string_view target,
                               DirImportGraph::Closures& memo) const {
  if (!tabled_) return graph_->reaches_from(dir, target, memo);
  auto d = index_.find(dir);
  if (d == index_.end()) return false;
  auto t = index_.find(target);
  if (t == index_.end()) return false;
  return (rows_[size_t{d->second} * words_ + t->second / 64] >> (t->second % 64)) & 1;
}

namespace {

bool under_dir(std::string_view qname, std::string_view dir) {
  return dir.empty() || qname == dir || (qname.starts_with(dir) && qname.substr(dir.size()).starts_with("::"));
}

}  // namespace

GoModuleScope::GoModuleScope(std::span<const std::string> module_dirs, const DirImportGraph& dirs,
                             const GoPackages& packages) {
  for (const auto& d : module_dirs) {
    std::string q;
    for (char ch : d) {
      if (ch == '/') q += "::";
      else q += ch;
    }
    dirs_.push_back(std::move(q));
  }
  if (dirs_.empty()) return;
  for (const auto& [dir, _] : packages.dirs) known_.emplace(dir, scan(dir));
  for (const auto& [from, targets] : dirs.dir_imports) {
    auto a = module_of(from);
    if (!a) continue;
    for (const auto& to : targets) {
      auto b = module_of(to);
      if (b && *a != *b) imports_.emplace(std::string(*a), std::string(*b));
    }
  }
}

std::optional<std::string_view> GoModuleScope::module_of(std::string_view package_dir) const {
  if (auto it = known_.find(types::key(package_dir)); it != known_.end()) return it->second;
  return scan(package_dir);
}

std::optional<std::string_view> GoModuleScope::scan(std::string_view package_dir) const {
  std::optional<std::string_view> best;
  for (const auto& d : dirs_)
    if (under_dir(package_dir, d) && (!best || d.size() > best->size())) best = d;
  return best;
}

bool GoModuleScope::admits(std::string_view type_dir, std::string_view iface_dir) const {
  if (dirs_.empty()) return true;
  auto t = module_of(type_dir);
  auto i = module_of(iface_dir);
  if (!t || !i || *t == *i) return true;
  return imports_.contains({std::string(*t), std::string(*i)});
}

namespace {

// What a type owns under one method name. The texts are views into the
// graph's name, qname and signature tables and the package model, which the
// matching only reads.
struct Have {
  std::optional<std::string_view> dir;
  std::optional<std::string_view> signature;
  uint8_t origin = 0;  // 0 own, 1 via struct, 2 via interface, 3 built-in error
};

// The package directory of a declaration whose parent is a file.
std::optional<std::string_view> package_dir_of(const tarv_code_domain::CodeNav& nav, NodeId node) {
  auto p = nav.parents.find(node);
  if (p == nav.parents.end() || kind_of(nav, p->second) != nk::MODULE) return std::nullopt;
  auto q = nav.node_qnames.find(p->second);
  if (q == nav.node_qnames.end()) return std::nullopt;
  std::string_view qname = q->second;
  size_t at = qname.rfind("::");
  return at == std::string_view::npos ? std::string_view() : qname.substr(0, at);
}

std::optional<std::string_view> sig_of(const tarv_code_domain::CodeNav& nav, NodeId method) {
  auto it = nav.method_sigs.find(method);
  if (it == nav.method_sigs.end()) return std::nullopt;
  return std::string_view(it->second);
}

bool is_bare_error(const CallQualifier& q) {
  const auto* b = std::get_if<CallQualifier::Bare>(&q.v);
  return b && b->name == "error";
}

struct ImplicitPair {
  NodeId implementor;
  NodeId interface;
  bool signature_checked = false;
  bool promoted = false;
  bool from_interface = false;
};

constexpr std::string_view kErrorSig = "()(string)";

// The directories each file and each package directory imports, and who
// imports each directory.
DirImportGraph dir_import_graph(const RepoGraph& graph, const GoPackages& packages) {
  DirImportGraph dig;
  for (const auto& [file, aliases] : packages.imports) {
    auto own = packages.dir_of.find(file);
    if (own == packages.dir_of.end()) continue;
    for (const auto& [alias, _] : aliases) {
      auto d = packages.imported_dir(graph, file, alias);
      if (!d) continue;
      std::string dir(*d);
      dig.file_imports[file].insert(dir);
      dig.dir_imports[own->second].insert(dir);
      dig.importers[dir].insert(own->second);
    }
  }
  return dig;
}

// What interface declarations add to their own methods: the interfaces they
// embed, the built-in error's method, and whether they embed something whose
// methods are unknown (then no type is said to implement them).
struct InterfaceShapes {
  absl::flat_hash_map<NodeId, std::vector<NodeId>> embeds;
  absl::flat_hash_set<NodeId> opaque;
  absl::flat_hash_map<NodeId, std::vector<std::pair<std::string, std::string>>> extra_methods;
  uint64_t embedded = 0;  // distinct (interface, embedded interface) pairs
};

InterfaceShapes interface_shapes(const RepoGraph& graph) {
  const auto& nav = graph.nav;
  InterfaceShapes shapes;
  absl::flat_hash_set<std::pair<NodeId, NodeId>> seen;
  for (const auto& e : graph.edges) {
    if (e.category != ec::INHERITS_FROM || kind_of(nav, e.from) != nk::INTERFACE) continue;
    if (kind_of(nav, e.to) == nk::INTERFACE) {
      if (seen.insert({e.from, e.to}).second) shapes.embeds[e.from].push_back(e.to);
    } else {
      shapes.opaque.insert(e.from);
    }
  }
  shapes.embedded = seen.size();
  for (const auto& r : graph.unresolved_refs) {
    if (r.category != ec::INHERITS_FROM || kind_of(nav, r.from) != nk::INTERFACE) continue;
    if (is_bare_error(r.qualifier)) {
      shapes.extra_methods[r.from].emplace_back("Error", std::string(kErrorSig));
    } else {
      shapes.opaque.insert(r.from);
    }
  }
  return shapes;
}

// Looked up by name for every candidate type of every interface; the order
// of its names is never read.
using MethodSet = absl::flat_hash_map<std::string_view, Have>;
using MethodSets = absl::flat_hash_map<NodeId, MethodSet>;

// The method set of every struct and class: its own methods, then those
// promoted from embedded fields, then the built-in error's Error() for a
// struct that embeds error (which hides a promoted Error()).
MethodSets method_sets_of(const RepoGraph& graph, const GoPackages& packages) {
  const auto& nav = graph.nav;
  MethodSets method_sets;
  std::vector<std::pair<NodeId, const types::NameMap*>> owners;
  for (const auto& [type, members] : graph.symbols.type_members) {
    auto k = kind_of(nav, type);
    if (k == nk::CLASS || k == nk::STRUCT) owners.emplace_back(type, &members);
  }
  auto sets = tasks::map_indexed(owners.size(), 512, [&](size_t i) {
    auto dir = package_dir_of(nav, owners[i].first);
    MethodSet set;
    set.reserve(owners[i].second->size());
    for (const auto& [name, m] : *owners[i].second) set[name] = Have{dir, sig_of(nav, m), 0};
    return set;
  });
  method_sets.reserve(owners.size());
  for (size_t i = 0; i < owners.size(); ++i) method_sets.emplace(owners[i].first, std::move(sets[i]));

  for (const auto& [s, methods] : packages.promoted.methods) {
    auto& set = method_sets[s];
    for (const auto& [name, m] : methods) {
      if (set.contains(name)) continue;
      auto parent = nav.parents.find(m);
      std::optional<std::string_view> dir;
      uint8_t origin = 1;
      if (parent != nav.parents.end()) {
        dir = package_dir_of(nav, parent->second);
        if (kind_of(nav, parent->second) == nk::INTERFACE) origin = 2;
      }
      set[name] = Have{dir, sig_of(nav, m), origin};
    }
  }
  for (const auto& r : graph.unresolved_refs) {
    if (r.category != ec::INHERITS_FROM || kind_of(nav, r.from) != nk::STRUCT || !is_bare_error(r.qualifier)) continue;
    auto& set = method_sets[r.from];
    auto it = set.find("Error");
    if (it == set.end()) {
      set.emplace("Error", Have{std::nullopt, kErrorSig, 3});
    } else if (it->second.origin == 1 || it->second.origin == 2) {
      set.erase(it);
    }
  }
  return method_sets;
}

// The types owning each method name, with their method sets. Made on the
// pool: the names are spread over shards by their hash, and each shard's
// table is filled by one task. The order of a name's owners is never read
// (the pairs found are sorted).
class NameIndex {
 public:
  using Owners = std::vector<std::pair<NodeId, const MethodSet*>>;

  explicit NameIndex(const MethodSets& sets) {
    Owners types;
    types.reserve(sets.size());
    for (const auto& [type, set] : sets) types.emplace_back(type, &set);
    struct Entry {
      std::string_view name;
      uint32_t type;
    };
    constexpr size_t kGrain = 512;
    std::vector<std::array<std::vector<Entry>, kShards>> spread((types.size() + kGrain - 1) / kGrain);
    tasks::for_chunks(spread.size(), 1, [&](size_t first, size_t last) {
      for (size_t r = first; r < last; ++r)
        for (size_t i = r * kGrain; i < std::min(types.size(), (r + 1) * kGrain); ++i)
          for (const auto& [name, _] : *types[i].second)
            spread[r][shard_of(MethodSet::hasher{}(name))].push_back({name, static_cast<uint32_t>(i)});
    });
    tasks::for_chunks(kShards, 1, [&](size_t first, size_t last) {
      for (size_t k = first; k < last; ++k)
        for (const auto& run : spread)
          for (const Entry& e : run[k]) shards_[k][e.name].push_back(types[e.type]);
    });
  }

  // The owners of `name`, whose hash is `hash`; null when no type owns it.
  const Owners* find(std::string_view name, size_t hash) const {
    const auto& table = shards_[shard_of(hash)];
    auto it = table.find(name, hash);
    return it == table.end() ? nullptr : &it->second;
  }

 private:
  // The top bits of the hash pick the shard: a table places its keys by the
  // low ones.
  static constexpr size_t kShardBits = 6;
  static constexpr size_t kShards = size_t{1} << kShardBits;
  static size_t shard_of(size_t hash) { return static_cast<size_t>(static_cast<uint64_t>(hash) >> (64 - kShardBits)); }
  std::array<absl::flat_hash_map<std::string_view, Owners>, kShards> shards_;
};

// Requirement key: (method name, package directory of an unexported name).
using Key = std::pair<std::string_view, std::optional<std::string_view>>;
struct KeyLess {
  bool operator()(const Key& a, const Key& b) const {
    if (a.first != b.first) return a.first < b.first;
    return a.second < b.second;  // an absent directory sorts first
  }
};
// Every method an interface requires, with its signature when recorded.
using Requirements = std::map<Key, std::optional<std::string_view>, KeyLess>;

// One requirement as a candidate is checked against it: the name's hash in
// a method set, and how many types own the name.
struct Need {
  const Key* key;
  const std::optional<std::string_view>* sig;
  size_t hash;
  size_t owners;
};

// An interface ready to be matched: what it requires, the types owning its
// rarest required name (the candidates) and the required names, rarest
// first, each hashed once. Made in place: `needs` points into `req`.
struct Prepared {
  Requirements req;
  const NameIndex::Owners* candidates = nullptr;
  std::vector<Need> needs;
  std::optional<PackageSide> side;
};

// Interfaces are matched in chunks on the pool, each chunk with its own
// counters and pairs; the pairs are sorted afterwards, so the chunks' order
// does not show. A chunk is a run of slices of the interfaces' candidate
// lists, so that an interface with many candidates is shared out among
// several chunks rather than holding up one. Where the import closures are
// walked rather than tabled, they are kept for the run of chunks one task
// matches.
struct Chunk {
  ImplicitReport report;
  std::vector<ImplicitPair> pairs;
  DirImportGraph::Closures* reach = nullptr;
};

// Matches interfaces against the method sets of the repository's types.
class ImplicitMatcher {
 public:
  ImplicitMatcher(const RepoGraph& graph, const GoPackages& packages, const DirImportGraph& dig,
                  const DirClosures& closures, const GoModuleScope& modules, const InterfaceShapes& shapes, const MethodSets& method_sets)
      : graph_(graph),
        packages_(packages),
        dig_(dig),
        closures_(closures),
        modules_(modules),
        shapes_(shapes),
        names_(method_sets) {}

  // Readies `iface` for matching; false when no type can implement it. An
  // open interface is counted in `report`, and so is one that requires
  // something.
  bool prepare(NodeId iface, Prepared& p, ImplicitReport& report) const {
    if (!requirements(iface, p.req)) {
      ++report.open;
      return false;
    }
    if (p.req.empty()) return false;
    ++report.interfaces;
    p.candidates = rarest(p.req);
    if (!p.candidates) return false;
    // Most candidates lack one of the required names and are turned away
    // after a lookup or two.
    p.needs.reserve(p.req.size());
    for (const auto& [key, sig] : p.req) {
      const size_t hash = MethodSet::hasher{}(key.first);
      const NameIndex::Owners* owners = names_.find(key.first, hash);
      p.needs.push_back({&key, &sig, hash, owners ? owners->size() : 0});
    }
    std::stable_sort(p.needs.begin(), p.needs.end(), [](const Need& a, const Need& b) { return a.owners < b.owners; });
    p.side = packages_.side(graph_, iface);
    return true;
  }

  // Adds to `chunk` every candidate of `p` in [begin, end) that implements
  // `iface`.
  void match(NodeId iface, const Prepared& p, size_t begin, size_t end, Chunk& chunk) const {
    std::vector<const Have*> haves(p.needs.size());
    const auto& iside = p.side;
    const NameIndex::Owners& candidates = *p.candidates;
    for (size_t c = begin; c < end; ++c) {
      const auto& [t, owned] = candidates[c];
      const MethodSet& set = *owned;
      if (!has_names(set, p.needs, haves)) continue;
      std::optional<bool> checked = signatures_agree(p.needs, haves);
      if (!checked) {
        ++chunk.report.signature;
        continue;
      }
      auto tside = packages_.side(graph_, t);
      if (iside && tside && !modules_.admits(tside->dir, iside->dir)) {
        ++chunk.report.other_module;
        continue;
      }
      if (iside && tside && (p.req.size() == 1 || iside->is_test || tside->is_test) &&
          !sides_related(*iside, *tside, chunk))
        continue;
      ImplicitPair pair{t, iface, *checked, false, false};
      for (const Have* h : haves) {
        if (h->origin != 0) pair.promoted = true;
        if (h->origin == 2) pair.from_interface = true;
      }
      chunk.pairs.push_back(pair);
    }
  }

 private:
  // Collects the methods `iface` requires, its embedded interfaces'
  // included; false when its method set is open (it embeds something
  // opaque, or an unexported method's package is unknown).
  bool requirements(NodeId iface, Requirements& req) const {
    const auto& nav = graph_.nav;
    absl::flat_hash_set<NodeId> visited;
    std::vector<NodeId> stack{iface};
    while (!stack.empty()) {
      NodeId cur = stack.back();
      stack.pop_back();
      if (!visited.insert(cur).second) continue;
      if (shapes_.opaque.contains(cur)) return false;
      if (auto im = graph_.symbols.interface_members.find(cur); im != graph_.symbols.interface_members.end()) {
        for (const auto& [name, m] : im->second) {
          Key key{name, std::nullopt};
          if (!is_exported(name)) {
            auto dir = package_dir_of(nav, cur);
            if (!dir) return false;
            key.second = dir;
          }
          if (!req.contains(key)) req.emplace(std::move(key), sig_of(nav, m));
        }
      }
      if (auto ex = shapes_.extra_methods.find(cur); ex != shapes_.extra_methods.end()) {
        for (const auto& [name, sig] : ex->second) {
          Key key{name, std::nullopt};
          if (!req.contains(key)) req.emplace(std::move(key), sig);
        }
      }
      if (auto em = shapes_.embeds.find(cur); em != shapes_.embeds.end())
        for (NodeId e : em->second) stack.push_back(e);
    }
    return true;
  }

  // The types owning the rarest required name (the first of equally rare
  // names); null when some required name is owned by no type.
  const NameIndex::Owners* rarest(const Requirements& req) const {
    const NameIndex::Owners* rarest = nullptr;
    size_t best = SIZE_MAX;
    for (const auto& [key, _] : req) {
      const NameIndex::Owners* owners = names_.find(key.first, MethodSet::hasher{}(key.first));
      const size_t len = owners ? owners->size() : 0;
      if (len < best) {
        best = len;
        rarest = owners;
      }
    }
    return rarest;
  }

  // Whether `set` owns every required name, an unexported one from the
  // required package; `haves[i]` is then what it owns under `needs[i]`.
  static bool has_names(const MethodSet& set, const std::vector<Need>& needs, std::vector<const Have*>& haves) {
    for (size_t i = 0; i < needs.size(); ++i) {
      const Key& key = *needs[i].key;
      auto h = set.find(key.first, needs[i].hash);
      if (h == set.end() || (key.second && h->second.dir != key.second)) return false;
      haves[i] = &h->second;
    }
    return true;
  }

  // None when a recorded signature differs; else whether every signature
  // was recorded on both sides (and so compared).
  static std::optional<bool> signatures_agree(const std::vector<Need>& needs, const std::vector<const Have*>& haves) {
    bool checked = true;
    for (size_t i = 0; i < needs.size(); ++i) {
      const auto& sig = *needs[i].sig;
      const Have& h = *haves[i];
      if (!sig || !h.signature) {
        checked = false;
      } else if (*sig != *h.signature) {
        return std::nullopt;
      }
    }
    return checked;
  }

  // A weak match (one method, or a test-file side) holds only between
  // related packages: the same directory, a test file importing the other
  // side, or, outside tests, a common importer or an import path either way.
  bool sides_related(const PackageSide& iside, const PackageSide& tside, Chunk& chunk) const {
    auto imports_dir = [&](NodeId file, std::string_view dir) {
      auto fi = dig_.file_imports.find(file);
      return fi != dig_.file_imports.end() && fi->second.contains(dir);
    };
    ImplicitReport& report = chunk.report;
    bool accept = false;
    if (iside.dir == tside.dir) {
      accept = true;
    } else if (iside.is_test && tside.is_test) {
      ++report.test_side;
    } else if (tside.is_test) {
      accept = imports_dir(tside.module, iside.dir);
      if (!accept) ++report.test_side;
    } else if (iside.is_test) {
      accept = imports_dir(iside.module, tside.dir);
      if (!accept) ++report.test_side;
    } else {
      auto ti = dig_.importers.find(types::key(tside.dir));
      auto ii = dig_.importers.find(types::key(iside.dir));
      if (ti != dig_.importers.end() && ii != dig_.importers.end()) {
        for (const auto& d : ti->second)
          if (ii->second.contains(d)) {
            accept = true;
            break;
          }
      }
      if (!accept) accept = closures_.reaches_from(tside.dir, iside.dir, *chunk.reach);
      if (!accept) accept = closures_.reaches_from(iside.dir, tside.dir, *chunk.reach);
      if (!accept) ++report.one_method;
    }
    return accept;
  }

  const RepoGraph& graph_;
  const GoPackages& packages_;
  const DirImportGraph& dig_;
  const DirClosures& closures_;
  const GoModuleScope& modules_;
  const InterfaceShapes& shapes_;
  NameIndex names_;
};

// The pairs of every chunk, sorted by (implementor, interface) without
// repeats, less the pairs an IMPLEMENTS edge already joins; the chunks'
// counters are added to `report`.
std::vector<ImplicitPair> new_pairs(const RepoGraph& graph, std::vector<Chunk>& chunks, ImplicitReport& report) {
  std::vector<ImplicitPair> pairs;
  for (auto& c : chunks) {
    report.interfaces += c.report.interfaces;
    report.open += c.report.open;
    report.signature += c.report.signature;
    report.test_side += c.report.test_side;
    report.one_method += c.report.one_method;
    report.other_module += c.report.other_module;
    pairs.insert(pairs.end(), c.pairs.begin(), c.pairs.end());
  }
  chunks.clear();

  std::sort(pairs.begin(), pairs.end(), [](const ImplicitPair& a, const ImplicitPair& b) {
    if (a.implementor != b.implementor) return a.implementor < b.implementor;
    return a.interface < b.interface;
  });
  // The joined pairs are picked out of the edges on the pool.
  const auto joined = scan_in_order<std::pair<NodeId, NodeId>>(
      graph.edges.size(), [&](size_t i, std::vector<std::pair<NodeId, NodeId>>& out) {
        const auto& e = graph.edges[i];
        if (e.category == ec::IMPLEMENTS) out.emplace_back(e.from, e.to);
      });
  const absl::flat_hash_set<std::pair<NodeId, NodeId>> existing(joined.begin(), joined.end());
  std::vector<ImplicitPair> kept;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0 && pairs[i].implementor == pairs[i - 1].implementor && pairs[i].interface == pairs[i - 1].interface)
      continue;
    if (existing.contains({pairs[i].implementor, pairs[i].interface})) continue;
    kept.push_back(pairs[i]);
  }
  return kept;
}

// Interfaces readied per task; candidates per slice, and per chunk of
// slices.
constexpr size_t kPrepareGrain = 64;
constexpr size_t kSliceCandidates = 512;
constexpr size_t kChunkCandidates = 1024;

}  // namespace

std::optional<ImplicitReport> emit_go_implicit_implements(RepoGraph& graph, const GoPackages& packages,
                                                          std::span<const std::string> module_dirs) {
  const std::vector<NodeId> interfaces =
      scan_in_order<NodeId>(graph.nodes.size(), [&](size_t i, std::vector<NodeId>& out) {
        if (kind_of(graph.nav, graph.nodes[i].id) == nk::INTERFACE) out.push_back(graph.nodes[i].id);
      });
  if (interfaces.empty()) return std::nullopt;
  ImplicitReport report;

  // The matcher's tables only read the graph, each its own part of it (the
  // package model's tables are read by the import graph alone): they are
  // made side by side.
  DirImportGraph dig;
  std::optional<DirClosures> closures;
  std::optional<GoModuleScope> modules;
  InterfaceShapes shapes;
  MethodSets method_sets;
  tasks::run_all(
      [&] {
        dig = dir_import_graph(graph, packages);
        tasks::run_all([&] { closures.emplace(dig); }, [&] { modules.emplace(module_dirs, dig, packages); });
      },
      [&] { shapes = interface_shapes(graph); }, [&] { method_sets = method_sets_of(graph, packages); });
  report.embedded = shapes.embedded;
  const ImplicitMatcher matcher(graph, packages, dig, *closures, *modules, shapes, method_sets);

  // Each interface is readied on its own; the counts are sums.
  std::vector<Prepared> prepared(interfaces.size());
  std::vector<char> ready(interfaces.size(), 0);
  std::vector<ImplicitReport> prep_reports((interfaces.size() + kPrepareGrain - 1) / kPrepareGrain);
  tasks::for_chunks(prep_reports.size(), 1, [&](size_t first, size_t last) {
    for (size_t c = first; c < last; ++c)
      for (size_t i = c * kPrepareGrain; i < std::min(interfaces.size(), (c + 1) * kPrepareGrain); ++i)
        ready[i] = matcher.prepare(interfaces[i], prepared[i], prep_reports[c]);
  });
  for (const ImplicitReport& r : prep_reports) {
    report.interfaces += r.interfaces;
    report.open += r.open;
  }
  // Interfaces differ widely in their cost: their candidates are cut into
  // slices, and the slices gathered into chunks of about the same number of
  // candidates, which keeps the threads evenly busy.
  struct Slice {
    size_t iface, begin, end;
  };
  std::vector<Slice> slices;
  std::vector<size_t> chunk_starts;  // the first slice of each chunk
  size_t load = kChunkCandidates;
  for (size_t i = 0; i < interfaces.size(); ++i) {
    if (!ready[i]) continue;
    const size_t n = prepared[i].candidates->size();
    for (size_t b = 0; b < n; b += kSliceCandidates) {
      if (load >= kChunkCandidates) {
        chunk_starts.push_back(slices.size());
        load = 0;
      }
      const size_t e = std::min(n, b + kSliceCandidates);
      slices.push_back({i, b, e});
      load += e - b;
    }
  }
  chunk_starts.push_back(slices.size());
  std::vector<Chunk> chunks(chunk_starts.size() - 1);
  tasks::for_chunks(chunks.size(), 1, [&](size_t first, size_t last) {
    DirImportGraph::Closures reach;
    for (size_t c = first; c < last; ++c) {
      chunks[c].reach = &reach;
      for (size_t k = chunk_starts[c]; k < chunk_starts[c + 1]; ++k)
        matcher.match(interfaces[slices[k].iface], prepared[slices[k].iface], slices[k].begin, slices[k].end,
                      chunks[c]);
      chunks[c].reach = nullptr;
    }
  });
  prepared.clear();
  std::vector<ImplicitPair> kept = new_pairs(graph, chunks, report);

  tarv_core::Cell by_sig = calls::graph_evidence("graph:iface", "method_signature").to_cell();
  tarv_core::Cell by_set = calls::graph_evidence("graph:iface", "method_set").to_cell();
  absl::flat_hash_set<NodeId> types;
  for (const auto& p : kept) {
    types.insert(p.implementor);
    if (p.signature_checked) ++report.signature_checked;
    if (p.promoted) ++report.pairs;
    if (p.from_interface) ++report.from_interface;
  }
  tasks::append_made(graph.edges, kept.size(), 4096, [&](size_t i) {
    const ImplicitPair& p = kept[i];
    return tarv_core::Edge{p.implementor, p.interface, ec::IMPLEMENTS, tarv_core::Confidence::Medium,
                           {p.signature_checked ? by_sig : by_set}};
  });
  report.implements = kept.size();
  report.types = types.size();
  return report;
}

}  // namespace tarv_graph::build
