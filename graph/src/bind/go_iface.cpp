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

std::optional<std::string_view> package_dir_of(const tarv_code_domain::CodeNav& nav, NodeId node) {
  auto p = nav.parents.find(node);
  if (p == nav.parents.end() || kind_of(nav, p->second) != nk::MODULE) return std::nullopt;
  auto q = nav.node_qnames.find(p->second);
  if (q == nav.node_qnames.end()) return std::nullopt;
  std::string_view qname = q.text();
  size_t at = qname.rfind("::");
  return at == std::string_view::npos ? std::string_view() : qname.substr(0, at);
}

namespace {

std::optional<std::string_view> sig_of(const tarv_code_domain::CodeNav& nav, NodeId method) {
  auto it = nav.method_sigs.find(method);
  if (it == nav.method_sigs.end()) return std::nullopt;
  return std::string_view(it.text());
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

}  // namespace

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

namespace {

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

// The matching compares numbers where it would compare texts: each method
// name, package directory and signature some interface requires has an id.
// A type's method under a name no interface requires is never looked at,
// and a directory or signature no interface requires equals none required.
constexpr uint32_t kNoText = UINT32_MAX;           // nothing recorded
constexpr uint32_t kUnknownText = UINT32_MAX - 1;  // a text no interface requires

class RequiredTexts {
 public:
  // Numbers the texts of `req`, in its order.
  void add(const Requirements& req) {
    for (const auto& [key, sig] : req) {
      names_.try_emplace(key.first, static_cast<uint32_t>(names_.size()));
      if (key.second) texts_.try_emplace(*key.second, static_cast<uint32_t>(texts_.size()));
      if (sig) texts_.try_emplace(*sig, static_cast<uint32_t>(texts_.size()));
    }
  }
  // The id of a method name; kUnknownText when none is required.
  uint32_t name(std::string_view n) const {
    auto it = names_.find(n);
    return it == names_.end() ? kUnknownText : it->second;
  }
  // The id of a directory or signature; kNoText when there is none.
  uint32_t text(const std::optional<std::string_view>& t) const {
    if (!t) return kNoText;
    auto it = texts_.find(*t);
    return it == texts_.end() ? kUnknownText : it->second;
  }
  size_t names() const { return names_.size(); }

 private:
  absl::flat_hash_map<std::string_view, uint32_t> names_;
  absl::flat_hash_map<std::string_view, uint32_t> texts_;  // directories and signatures
};

// What a type owns under one required method name.
struct Owned {
  uint32_t name = kNoText;
  uint32_t dir = kNoText;
  uint32_t sig = kNoText;
  uint8_t origin = 0;  // 0 own, 1 via struct, 2 via interface, 3 built-in error
};

// A type owning some required name: its run in the table, and its package.
struct TypeMethods {
  NodeId type;
  uint32_t begin = 0, end = 0;
  std::optional<PackageSide> side;
};

// One owner of a method name: the type, and its run.
struct Owner {
  uint32_t type;
  uint32_t begin, end;
};
using Owners = std::span<const Owner>;

// The method set of every struct and class as far as the interfaces ask
// about it, and the types owning each required name. A set holds the type's
// own methods, then those promoted from embedded fields, then the built-in
// error's Error() for a struct that embeds error (which hides a promoted
// Error()). The order of a name's owners is never read (the pairs found are
// sorted).
class MethodTable {
 public:
  MethodTable(const RepoGraph& graph, const GoPackages& packages, const RequiredTexts& required);

  // The owners of the method name `id`; empty when no type owns it.
  Owners owners(uint32_t id) const {
    if (id + size_t{1} >= owner_starts_.size()) return {};
    return Owners(owners_).subspan(owner_starts_[id], owner_starts_[id + 1] - owner_starts_[id]);
  }
  const TypeMethods& type(uint32_t i) const { return types_[i]; }
  const Owned* run(uint32_t begin) const { return owned_.data() + begin; }

 private:
  std::vector<TypeMethods> types_;
  std::vector<Owned> owned_;
  // The owners of name id `i` are [owner_starts_[i], owner_starts_[i + 1]).
  std::vector<Owner> owners_;
  std::vector<uint32_t> owner_starts_;
};

MethodTable::MethodTable(const RepoGraph& graph, const GoPackages& packages, const RequiredTexts& required) {
  const auto& nav = graph.nav;
  // The types with a method set, and what makes it up.
  struct Source {
    NodeId type;
    const types::NameMap* own = nullptr;
    const GoPromoted::Names* promoted = nullptr;
    // A named type that is no struct: its methods, left under their files.
    const absl::flat_hash_map<std::string, std::optional<NodeId>>* named = nullptr;
    uint32_t error_embeds = 0;
  };
  std::vector<Source> sources;
  {
    absl::flat_hash_map<NodeId, uint32_t> slot;
    auto source_of = [&](NodeId type) -> Source& {
      auto [it, fresh] = slot.try_emplace(type, static_cast<uint32_t>(sources.size()));
      if (fresh) sources.push_back({type});
      return sources[it->second];
    };
    for (const auto& [type, members] : graph.symbols.type_members) {
      auto k = kind_of(nav, type);
      if (k == nk::CLASS || k == nk::STRUCT) source_of(type).own = &members;
    }
    for (const auto& [s, methods] : packages.promoted.methods) source_of(s).promoted = &methods;
    for (const auto& [t, methods] : packages.named_methods) source_of(t).named = &methods;
    const std::vector<NodeId> error_embedders =
        scan_in_order<NodeId>(graph.unresolved_refs.size(), [&](size_t i, std::vector<NodeId>& out) {
          const auto& r = graph.unresolved_refs[i];
          if (r.category == ec::INHERITS_FROM && kind_of(nav, r.from) == nk::STRUCT && is_bare_error(r.qualifier))
            out.push_back(r.from);
        });
    for (NodeId s : error_embedders) ++source_of(s).error_embeds;
  }

  // Each type's methods under required names.
  const uint32_t error_name = required.name("Error");
  constexpr size_t kGrain = 512;
  // Each run of kGrain types gathers its sets in one list; `ends[i]` is
  // where type i's set ends in its run's list.
  const size_t runs = (sources.size() + kGrain - 1) / kGrain;
  std::vector<std::vector<Owned>> gathered(runs);
  std::vector<uint32_t> ends(sources.size());
  tasks::for_chunks(runs, 1, [&](size_t first, size_t last) {
    std::vector<Owned> set;
    for (size_t i = first * kGrain; i < std::min(sources.size(), last * kGrain); ++i) {
      const Source& src = sources[i];
      set.clear();
      if (src.own) {
        std::optional<uint32_t> dir;  // looked up at the first kept method
        for (const auto& [name, m] : *src.own) {
          const uint32_t id = required.name(name);
          if (id == kUnknownText) continue;
          if (!dir) dir = required.text(package_dir_of(nav, src.type));
          set.push_back({id, *dir, required.text(sig_of(nav, m)), 0});
        }
      }
      if (src.named) {
        for (const auto& [name, m] : *src.named) {
          const uint32_t id = required.name(name);
          if (!m || id == kUnknownText) continue;
          set.push_back({id, required.text(package_dir_of(nav, *m)), required.text(sig_of(nav, *m)), 0});
        }
      }
      if (src.promoted) {
        for (const auto& [name, m] : *src.promoted) {
          const uint32_t id = required.name(name);
          if (id == kUnknownText || (src.own && src.own->contains(name))) continue;
          auto parent = nav.parents.find(m);
          std::optional<std::string_view> dir;
          uint8_t origin = 1;
          if (parent != nav.parents.end()) {
            dir = package_dir_of(nav, parent->second);
            if (kind_of(nav, parent->second) == nk::INTERFACE) origin = 2;
          }
          set.push_back({id, required.text(dir), required.text(sig_of(nav, m)), origin});
        }
      }
      if (src.error_embeds > 0 && error_name != kUnknownText) {
        // The first embed adds Error() where none is owned and drops a
        // promoted one; a second then adds it.
        auto it = std::find_if(set.begin(), set.end(), [&](const Owned& o) { return o.name == error_name; });
        const Owned error{error_name, kNoText, required.text(kErrorSig), 3};
        if (it == set.end()) {
          set.push_back(error);
        } else if (it->origin == 1 || it->origin == 2) {
          if (src.error_embeds == 1) set.erase(it);
          else *it = error;
        }
      }
      std::sort(set.begin(), set.end(), [](const Owned& a, const Owned& b) { return a.name < b.name; });
      auto& run = gathered[i / kGrain];
      run.insert(run.end(), set.begin(), set.end());
      ends[i] = static_cast<uint32_t>(run.size());
    }
  });

  // The types with a kept method, in order, their sets in one table; the
  // runs' lists follow one another in it.
  std::vector<size_t> base(runs + 1, 0);
  for (size_t r = 0; r < runs; ++r) base[r + 1] = base[r] + gathered[r].size();
  for (size_t i = 0; i < sources.size(); ++i) {
    const uint32_t begin = i % kGrain == 0 ? 0 : ends[i - 1];
    const size_t at = base[i / kGrain];
    if (ends[i] > begin)
      types_.push_back({sources[i].type, static_cast<uint32_t>(at + begin), static_cast<uint32_t>(at + ends[i]),
                        std::nullopt});
  }
  owned_.reserve(base[runs]);
  for (const auto& run : gathered) owned_.insert(owned_.end(), run.begin(), run.end());
  gathered = {};
  tasks::for_chunks(types_.size(), kGrain, [&](size_t begin, size_t end) {
    for (size_t t = begin; t < end; ++t) {
      types_[t].side = packages.side(graph, types_[t].type);
      if (types_[t].side) continue;
      // A named type's package is that of its methods' files; the first
      // method by id stands for them.
      auto named = packages.named_methods.find(types_[t].type);
      if (named == packages.named_methods.end()) continue;
      std::optional<NodeId> first;
      for (const auto& [_, m] : named->second)
        if (m && (!first || *m < *first)) first = m;
      if (first) types_[t].side = packages.side(graph, *first);
    }
  });
  // The owners of each name, counted, then placed.
  owner_starts_.assign(required.names() + 1, 0);
  for (const Owned& o : owned_) ++owner_starts_[o.name + 1];
  for (size_t i = 1; i < owner_starts_.size(); ++i) owner_starts_[i] += owner_starts_[i - 1];
  owners_.resize(owned_.size());
  std::vector<uint32_t> next(owner_starts_.begin(), owner_starts_.end() - 1);
  for (size_t t = 0; t < types_.size(); ++t)
    for (uint32_t k = types_[t].begin; k < types_[t].end; ++k)
      owners_[next[owned_[k].name]++] = {static_cast<uint32_t>(t), types_[t].begin, types_[t].end};
}

// One requirement as a candidate is checked against it: the ids of its
// name, of the package of an unexported name (else kNoText) and of its
// signature (kNoText when unrecorded), and how many types own the name.
struct Need {
  uint32_t name, dir, sig;
  size_t owners;
};

// An interface ready to be matched: what it requires, the types owning its
// rarest required name (the candidates) and the required names, rarest
// first, each as ids.
struct Prepared {
  Requirements req;
  Owners candidates;
  std::vector<Need> needs;
  std::optional<PackageSide> side;
};

// Whether every interface `iface` embeds, directly or not, lies within
// `kMaxEmbedDepth` levels of it, as the promoted members are followed.
bool embeds_within_depth(const InterfaceShapes& shapes, NodeId iface) {
  absl::flat_hash_set<NodeId> seen{iface};
  std::vector<NodeId> level{iface}, below;
  for (size_t depth = 0; !level.empty(); ++depth) {
    below.clear();
    for (NodeId i : level) {
      auto em = shapes.embeds.find(i);
      if (em == shapes.embeds.end()) continue;
      for (NodeId e : em->second) {
        if (!seen.insert(e).second) continue;
        if (depth == kMaxEmbedDepth) return false;
        below.push_back(e);
      }
    }
    level.swap(below);
  }
  return true;
}

// Collects the methods `iface` requires, its embedded interfaces'
// included; false when its method set is open (it embeds something
// opaque or deeper than embeddings are followed, or an unexported
// method's package is unknown).
bool requirements(const RepoGraph& graph, const InterfaceShapes& shapes, NodeId iface, Requirements& req) {
  const auto& nav = graph.nav;
  if (!embeds_within_depth(shapes, iface)) return false;
  absl::flat_hash_set<NodeId> visited;
  std::vector<NodeId> stack{iface};
  while (!stack.empty()) {
    NodeId cur = stack.back();
    stack.pop_back();
    if (!visited.insert(cur).second) continue;
    if (shapes.opaque.contains(cur)) return false;
    if (auto im = graph.symbols.interface_members.find(cur); im != graph.symbols.interface_members.end()) {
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
    if (auto ex = shapes.extra_methods.find(cur); ex != shapes.extra_methods.end()) {
      for (const auto& [name, sig] : ex->second) {
        Key key{name, std::nullopt};
        if (!req.contains(key)) req.emplace(std::move(key), sig);
      }
    }
    if (auto em = shapes.embeds.find(cur); em != shapes.embeds.end())
      for (NodeId e : em->second) stack.push_back(e);
  }
  return true;
}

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
                  const DirClosures& closures, const GoModuleScope& modules, const RequiredTexts& required,
                  const MethodTable& table)
      : graph_(graph),
        packages_(packages),
        dig_(dig),
        closures_(closures),
        modules_(modules),
        required_(required),
        table_(table) {}

  // Readies `iface`, whose requirements `p.req` holds, for matching; false
  // when no type can implement it.
  bool prepare(NodeId iface, Prepared& p) const {
    p.candidates = rarest(p.req);
    if (p.candidates.empty()) return false;
    // Most candidates lack one of the required names and are turned away
    // after a lookup or two.
    p.needs.reserve(p.req.size());
    for (const auto& [key, sig] : p.req) {
      const uint32_t name = required_.name(key.first);
      p.needs.push_back({name, required_.text(key.second), required_.text(sig), table_.owners(name).size()});
    }
    std::stable_sort(p.needs.begin(), p.needs.end(), [](const Need& a, const Need& b) { return a.owners < b.owners; });
    p.side = packages_.side(graph_, iface);
    return true;
  }

  // Adds to `chunk` every candidate of `p` in [begin, end) that implements
  // `iface`.
  void match(NodeId iface, const Prepared& p, size_t begin, size_t end, Chunk& chunk) const {
    std::vector<const Owned*> haves(p.needs.size());
    const auto& iside = p.side;
    const Owners candidates = p.candidates;
    for (size_t c = begin; c < end; ++c) {
      const Owner& o = candidates[c];
      if (!has_names(table_.run(o.begin), table_.run(o.end), p.needs, haves)) continue;
      std::optional<bool> checked = signatures_agree(p.needs, haves);
      if (!checked) {
        ++chunk.report.signature;
        continue;
      }
      const TypeMethods& type = table_.type(o.type);
      const NodeId t = type.type;
      const auto& tside = type.side;
      if (iside && tside && !modules_.admits(tside->dir, iside->dir)) {
        ++chunk.report.other_module;
        continue;
      }
      if (iside && tside && (p.req.size() == 1 || iside->is_test || tside->is_test) &&
          !sides_related(*iside, *tside, chunk))
        continue;
      ImplicitPair pair{t, iface, *checked, false, false};
      for (const Owned* h : haves) {
        if (h->origin != 0) pair.promoted = true;
        if (h->origin == 2) pair.from_interface = true;
      }
      chunk.pairs.push_back(pair);
    }
  }

 private:
  // The types owning the rarest required name (the first of equally rare
  // names); empty when some required name is owned by no type.
  Owners rarest(const Requirements& req) const {
    Owners rarest;
    size_t best = SIZE_MAX;
    for (const auto& [key, _] : req) {
      const Owners owners = table_.owners(required_.name(key.first));
      const size_t len = owners.size();
      if (len < best) {
        best = len;
        rarest = owners;
      }
    }
    return rarest;
  }

  // Whether the run [first, last) owns every required name, an unexported
  // one from the required package; `haves[i]` is then what it owns under
  // `needs[i]`.
  static bool has_names(const Owned* first, const Owned* last, const std::vector<Need>& needs,
                        std::vector<const Owned*>& haves) {
    for (size_t i = 0; i < needs.size(); ++i) {
      const Need& n = needs[i];
      const Owned* h =
          std::lower_bound(first, last, n.name, [](const Owned& o, uint32_t name) { return o.name < name; });
      if (h == last || h->name != n.name || (n.dir != kNoText && h->dir != n.dir)) return false;
      haves[i] = h;
    }
    return true;
  }

  // None when a recorded signature differs; else whether every signature
  // was recorded on both sides (and so compared).
  static std::optional<bool> signatures_agree(const std::vector<Need>& needs,
                                              const std::vector<const Owned*>& haves) {
    bool checked = true;
    for (size_t i = 0; i < needs.size(); ++i) {
      const uint32_t sig = needs[i].sig;
      const Owned& h = *haves[i];
      if (sig == kNoText || h.sig == kNoText) {
        checked = false;
      } else if (sig != h.sig) {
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
  const RequiredTexts& required_;
  const MethodTable& table_;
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

namespace {

std::optional<ImplicitReport> emit_implicit(RepoGraph& graph, const GoPackages& packages,
                                            std::span<const std::string> module_dirs) {
  const std::vector<NodeId> interfaces =
      scan_in_order<NodeId>(graph.nodes.size(), [&](size_t i, std::vector<NodeId>& out) {
        prefetch_ahead(graph.nodes, i, graph.nav.node_kinds);
        if (kind_of(graph.nav, graph.nodes[i].id) == nk::INTERFACE) out.push_back(graph.nodes[i].id);
      });
  if (interfaces.empty()) return std::nullopt;
  ImplicitReport report;

  // The matcher's tables only read the graph, each its own part of it (the
  // package model's tables are read by the import graph alone): the import
  // tables are made beside the interfaces' requirements and the method
  // table, which keeps only the names, directories and signatures they
  // require.
  DirImportGraph dig;
  std::optional<DirClosures> closures;
  std::optional<GoModuleScope> modules;
  InterfaceShapes shapes;
  std::vector<Prepared> prepared(interfaces.size());
  std::vector<char> ready(interfaces.size(), 0);
  RequiredTexts required;
  std::optional<MethodTable> table;
  tasks::run_all(
      [&] {
        dig = dir_import_graph(graph, packages);
        tasks::run_all([&] { closures.emplace(dig); }, [&] { modules.emplace(module_dirs, dig, packages); });
      },
      [&] {
        shapes = interface_shapes(graph);
        // Each interface's requirements are collected on their own; the
        // counts are sums. An open interface is counted, and so is one that
        // requires something.
        std::vector<ImplicitReport> counts((interfaces.size() + kPrepareGrain - 1) / kPrepareGrain);
        tasks::for_chunks(counts.size(), 1, [&](size_t first, size_t last) {
          for (size_t c = first; c < last; ++c)
            for (size_t i = c * kPrepareGrain; i < std::min(interfaces.size(), (c + 1) * kPrepareGrain); ++i) {
              Requirements& req = prepared[i].req;
              if (!requirements(graph, shapes, interfaces[i], req)) {
                ++counts[c].open;
              } else if (!req.empty()) {
                ++counts[c].interfaces;
                ready[i] = 1;
              }
            }
        });
        for (const ImplicitReport& r : counts) {
          report.interfaces += r.interfaces;
          report.open += r.open;
        }
        for (size_t i = 0; i < interfaces.size(); ++i)
          if (ready[i]) required.add(prepared[i].req);
        table.emplace(graph, packages, required);
      });
  report.embedded = shapes.embedded;
  const ImplicitMatcher matcher(graph, packages, dig, *closures, *modules, required, *table);
  tasks::for_chunks(interfaces.size(), kPrepareGrain, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      if (ready[i]) ready[i] = matcher.prepare(interfaces[i], prepared[i]);
  });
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
    const size_t n = prepared[i].candidates.size();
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
  // A named type that is no struct (type FuncJob func(), type formSource
  // map[string][]string) has no node to implement from: its methods
  // implement the interface's own methods, as a struct's do through its
  // IMPLEMENTS edge.
  std::vector<std::pair<NodeId, NodeId>> named_links;
  std::erase_if(kept, [&](const ImplicitPair& p) {
    auto named = packages.named_methods.find(p.implementor);
    if (named == packages.named_methods.end()) return false;
    if (auto im = graph.symbols.interface_members.find(p.interface); im != graph.symbols.interface_members.end())
      for (const auto& [name, iface_method] : im->second)
        if (auto m = named->second.find(types::key(name)); m != named->second.end() && m->second)
          named_links.emplace_back(*m->second, iface_method);
    return true;
  });
  std::sort(named_links.begin(), named_links.end());
  named_links.erase(std::unique(named_links.begin(), named_links.end()), named_links.end());
  if (!named_links.empty()) {
    // The few links are looked up among the edges, not the edges gathered.
    std::vector<bool> existing(named_links.size(), false);
    for (const auto& e : graph.edges) {
      if (e.category != ec::IMPLEMENTS) continue;
      auto at = std::lower_bound(named_links.begin(), named_links.end(), std::pair(e.from, e.to));
      if (at != named_links.end() && *at == std::pair(e.from, e.to)) existing[at - named_links.begin()] = true;
    }
    size_t i = 0;
    std::erase_if(named_links, [&](const auto&) { return existing[i++]; });
  }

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
  const tarv_core::Cell same_name = calls::graph_evidence("graph:iface", "same_name").to_cell();
  for (const auto& [method, iface_method] : named_links)
    graph.edges.push_back(
        tarv_core::Edge{method, iface_method, ec::IMPLEMENTS, tarv_core::Confidence::Medium, {same_name}});
  report.implements = kept.size();
  report.types = types.size();
  return report;
}

}  // namespace

std::optional<ImplicitReport> emit_go_implicit_implements(RepoGraph& graph, const GoPackages& packages,
                                                          std::span<const std::string> module_dirs) {
  return emit_implicit(graph, packages, module_dirs);
}

}  // namespace tarv_graph::build
