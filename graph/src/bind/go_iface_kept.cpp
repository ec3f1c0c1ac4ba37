#include "graph/src/bind/go_iface_kept.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/zigzag.h"
#include "graph/src/bind/go_scan.h"
#include "graph/src/build_tasks.h"
#include "graph/src/lookups.h"

namespace tarv_graph::build {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using calls::kind_of;
using tarv_core::Confidence;
using tarv_core::Edge;

namespace {

// Bumped whenever what the key covers or the kept form changes.
constexpr uint64_t kFormat = 2;

// Declarations digested per task: the digest of each run is fed to the key
// in run order, so the key is the same on any number of threads.
constexpr size_t kRun = 4096;

// Appends fixed-width fields and length-prefixed texts to a buffer that is
// digested at the end of its run.
class Sink {
 public:
  template <typename T>
  void put(T v) {
    const size_t at = buf_.size();
    buf_.resize(at + sizeof v);
    std::memcpy(buf_.data() + at, &v, sizeof v);
  }
  void id(NodeId n) { put(n.value); }
  void kind(std::optional<tarv_core::NodeKindId> k) { put<uint32_t>(k ? k->value + 1 : 0); }
  void text(std::string_view s) {
    put<uint64_t>(s.size());
    buf_.append(s);
  }
  void opt_text(const std::optional<std::string_view>& s) {
    put<uint8_t>(s.has_value());
    if (s) text(*s);
  }
  GoKeptKey digest() const {
    const XXH128_hash_t h = XXH3_128bits(buf_.data(), buf_.size());
    return {h.low64, h.high64};
  }
  void clear() { buf_.clear(); }
  std::string take() { return std::move(buf_); }

 private:
  std::string buf_;
};

// The digest of the parts' bytes end to end, as one buffer would give.
GoKeptKey digest_of(std::span<const std::string> parts) {
  XXH3_state_t* state = XXH3_createState();
  XXH3_128bits_reset(state);
  for (const std::string& p : parts) XXH3_128bits_update(state, p.data(), p.size());
  const XXH128_hash_t h = XXH3_128bits_digest(state);
  XXH3_freeState(state);
  return {h.low64, h.high64};
}

bool is_decl(std::optional<tarv_core::NodeKindId> k) {
  return k == nk::INTERFACE || k == nk::STRUCT || k == nk::CLASS || k == nk::METHOD;
}

void put_side(Sink& s, const std::optional<PackageSide>& side) {
  s.put<uint8_t>(side.has_value());
  if (!side) return;
  s.id(side->module);
  s.text(side->dir);
  s.put<uint8_t>(side->is_test);
}

// Tables read whole, whose order is the hash map's own: each entry is
// digested alone and the digests summed, which no order changes.
class EntrySum {
 public:
  template <typename Fill>
  void add(Fill&& fill) {
    s_.clear();
    fill(s_);
    const GoKeptKey d = s_.digest();
    sum_.lo += d.lo;
    sum_.hi += d.hi;
    ++count_;
  }
  // Adds another sum's entries: the sums are the same whichever way the
  // entries were split between them.
  void merge(const EntrySum& other) {
    sum_.lo += other.sum_.lo;
    sum_.hi += other.sum_.hi;
    count_ += other.count_;
  }
  void into(Sink& out) const {
    out.put(count_);
    out.put(sum_.lo);
    out.put(sum_.hi);
  }

 private:
  Sink s_;
  GoKeptKey sum_;
  uint64_t count_ = 0;
};

// `each(item, sum)` for every item of `table`, on the pool: the items are
// listed once, then summed in runs of their own, and the runs' sums added.
template <typename Table, typename Each>
EntrySum sum_on_pool(const Table& table, Each&& each) {
  // By iterator: a text table makes its entries as they are read.
  std::vector<typename Table::const_iterator> items;
  items.reserve(table.size());
  for (auto it = table.begin(); it != table.end(); ++it) items.push_back(it);
  constexpr size_t kItems = 2048;
  std::vector<EntrySum> runs((items.size() + kItems - 1) / kItems);
  tasks::for_chunks(runs.size(), 1, [&](size_t first, size_t last) {
    for (size_t r = first; r < last; ++r)
      for (size_t i = r * kItems; i < std::min(items.size(), (r + 1) * kItems); ++i) each(*items[i], runs[r]);
  });
  EntrySum sum;
  for (const EntrySum& run : runs) sum.merge(run);
  return sum;
}

// A member table of every type: (type, name, member).
EntrySum digest_members(const absl::flat_hash_map<NodeId, types::NameMap>& table) {
  return sum_on_pool(table, [](const auto& owner, EntrySum& sum) {
    for (const auto& entry : owner.second)
      sum.add([&](Sink& s) {
        s.id(owner.first);
        s.id(entry.second);
        s.text(entry.first);
      });
  });
}

// Every recorded signature: (method, signature).
EntrySum digest_signatures(const tarv_code_domain::CodeNav& nav) {
  return sum_on_pool(nav.method_sigs, [](const auto& entry, EntrySum& sum) {
    sum.add([&](Sink& s) {
      s.id(entry.first);
      s.text(entry.second);
    });
  });
}

// The promoted methods: (struct, its package, name, method, and the
// method's home: its parent, the parent's kind and package).
EntrySum digest_promoted(const RepoGraph& graph, const GoPackages& packages) {
  const auto& nav = graph.nav;
  return sum_on_pool(packages.promoted.methods, [&](const auto& owner, EntrySum& sum) {
    for (const auto& entry : owner.second)
      sum.add([&](Sink& s) {
        const NodeId type = owner.first, m = entry.second;
        const auto& name = entry.first;
        s.id(type);
        s.opt_text(package_dir_of(nav, type));
        put_side(s, packages.side(graph, type));
        s.id(m);
        s.text(name);
        if (auto parent = nav.parents.find(m); parent != nav.parents.end()) {
          s.put<uint8_t>(1);
          s.id(parent->second);
          s.kind(kind_of(nav, parent->second));
          s.opt_text(package_dir_of(nav, parent->second));
        } else {
          s.put<uint8_t>(0);
        }
      });
  });
}

// A declaration in node order.
struct Decl {
  NodeId id;
  tarv_core::NodeKindId kind;
};

// The declarations: each with its kind, and for a type or interface its
// package and its side. The runs are cut from the declarations alone, so
// that other nodes coming and going move no run's bounds.
//
// A type's directory and side are its file's: the declarations of one file
// come one after another, so each run keeps the last parent's directory and
// the last file's side rather than looking them up per declaration.
GoKeptKey digest_decls(const RepoGraph& graph, const GoPackages& packages, std::span<const Decl> decls) {
  const auto& nav = graph.nav;
  Sink s;
  std::optional<NodeId> parent, file;  // whose answers `dir` and `side` hold
  std::optional<std::string_view> dir;
  std::optional<PackageSide> side;
  for (const auto& [id, k] : decls) {
    s.id(id);
    s.kind(k);
    if (k == nk::METHOD) continue;
    // `package_dir_of`, with the parent's answer kept.
    const auto p = nav.parents.find(id);
    if (p == nav.parents.end()) {
      s.opt_text(std::nullopt);
    } else {
      if (parent != p->second) {
        parent = p->second;
        dir = package_dir_of(nav, id);
      }
      s.opt_text(dir);
    }
    // `GoPackages::side`, with the file's answer kept.
    const auto f = packages.file_scope(graph, id);
    if (!f) {
      put_side(s, std::nullopt);
      continue;
    }
    if (file != *f) {
      file = *f;
      side = packages.file_side(*f);
    }
    put_side(s, side);
  }
  return s.digest();
}

// The edges the steps read: interfaces' embeds, with whether the embedded
// type is an interface, and every IMPLEMENTS edge with its confidence and
// its target's kind. They are picked out on the pool and digested in edge
// order.
}  // namespace

GoKeptKey go_implements_edge_digest(const RepoGraph& graph) {
  const auto& nav = graph.nav;
  struct Picked {
    uint8_t tag;
    NodeId from, to;
    uint8_t confidence;
    std::optional<tarv_core::NodeKindId> to_kind;
  };
  const auto picked = scan_in_order<Picked>(graph.edges.size(), [&](size_t i, std::vector<Picked>& out) {
    const Edge& e = graph.edges[i];
    if (e.category == ec::INHERITS_FROM) {
      if (kind_of(nav, e.from) == nk::INTERFACE) out.push_back({1, e.from, e.to, 0, kind_of(nav, e.to)});
    } else if (e.category == ec::IMPLEMENTS) {
      out.push_back({2, e.from, e.to, static_cast<uint8_t>(e.confidence), kind_of(nav, e.to)});
    }
  });
  Sink s;
  s.put<uint64_t>(picked.size());
  for (const Picked& p : picked) {
    s.put(p.tag);
    s.id(p.from);
    s.id(p.to);
    if (p.tag == 1) {
      s.put<uint8_t>(p.to_kind == nk::INTERFACE);
    } else {
      s.put(p.confidence);
      s.kind(p.to_kind);
    }
  }
  return s.digest();
}

namespace {

// The embeds left unbound by interfaces and structs, and which of them name
// the built-in error, in order.
GoKeptKey digest_unbound(const RepoGraph& graph) {
  const auto& nav = graph.nav;
  struct Picked {
    NodeId from;
    tarv_core::NodeKindId kind;
    bool error;
  };
  const auto picked =
      scan_in_order<Picked>(graph.unresolved_refs.size(), [&](size_t i, std::vector<Picked>& out) {
        const auto& r = graph.unresolved_refs[i];
        if (r.category != ec::INHERITS_FROM) return;
        const auto k = kind_of(nav, r.from);
        if (k != nk::INTERFACE && k != nk::STRUCT) return;
        const auto* b = std::get_if<tarv_code_domain::CallQualifier::Bare>(&r.qualifier.v);
        out.push_back({r.from, *k, b && b->name == "error"});
      });
  Sink s;
  s.put<uint64_t>(picked.size());
  for (const Picked& p : picked) {
    s.id(p.from);
    s.kind(p.kind);
    s.put<uint8_t>(p.error);
  }
  return s.digest();
}

// Each file's directory and the directories its imports name, by file id:
// the files with a directory of their own whose imports name at least one.
// The import names are read in place; runs of files are written on the pool
// and fed to the digest in file order.
GoKeptKey digest_dirs(const RepoGraph& graph, const GoPackages& packages) {
  struct File {
    NodeId id;
    const std::string* dir;
    const GoImports* aliases;
  };
  std::vector<File> files;
  files.reserve(packages.imports.size());
  for (const auto& [file, aliases] : packages.imports)
    if (auto own = packages.dir_of.find(file); own != packages.dir_of.end())
      files.push_back({file, &own->second, &aliases});
  tasks::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.id < b.id; });
  constexpr size_t kFiles = 1024;
  std::vector<std::string> runs((files.size() + kFiles - 1) / kFiles);
  std::vector<uint64_t> counts(runs.size(), 0);
  tasks::for_chunks(runs.size(), 1, [&](size_t first, size_t last) {
    std::vector<std::string_view> named;
    for (size_t r = first; r < last; ++r) {
      Sink s;
      for (size_t i = r * kFiles; i < std::min(files.size(), (r + 1) * kFiles); ++i) {
        const File& f = files[i];
        named.clear();
        for (const auto& [alias, _] : *f.aliases)
          if (auto d = packages.imported_dir(graph, f.id, alias)) named.push_back(*d);
        if (named.empty()) continue;
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        ++counts[r];
        s.id(f.id);
        s.opt_text(std::string_view(*f.dir));
        s.put<uint64_t>(named.size());
        for (std::string_view d : named) s.text(d);
      }
      runs[r] = s.take();
    }
  });
  uint64_t total = 0;
  for (uint64_t c : counts) total += c;
  Sink head;
  head.put(total);
  runs.insert(runs.begin(), head.take());
  return digest_of(runs);
}

// The four cells the steps' edges carry; an edge's template is its cell's
// index here.
std::array<tarv_core::Cell, 4> edge_cells() {
  return {calls::graph_evidence("graph:iface", "method_signature").to_cell(),
          calls::graph_evidence("graph:iface", "method_set").to_cell(),
          calls::graph_evidence("graph:iface", "same_name").to_cell(),
          calls::graph_evidence("graph:iface", "promoted_method").to_cell()};
}

void put_var(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

class VarReader {
 public:
  explicit VarReader(std::string_view in) : in_(in) {}
  bool var(uint64_t& v) {
    v = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      if (at_ >= in_.size()) return false;
      const auto b = static_cast<uint8_t>(in_[at_++]);
      v |= uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool u64(uint64_t& v) {
    if (in_.size() - at_ < 8) return false;
    std::memcpy(&v, in_.data() + at_, 8);
    at_ += 8;
    return true;
  }
  size_t remaining() const { return in_.size() - at_; }

 private:
  std::string_view in_;
  size_t at_ = 0;
};

using tarv_core::unzigzag;
using tarv_core::zigzag;

constexpr size_t kReportFields = 13;

std::array<uint64_t*, kReportFields> report_fields(ImplicitReport& r) {
  return {&r.implements, &r.interfaces, &r.types,     &r.embedded,          &r.open,
          &r.signature,  &r.one_method, &r.test_side, &r.signature_checked, &r.pairs,
          &r.from_interface, &r.method_pairs, &r.other_module};
}

}  // namespace

GoImplementsInputs go_implements_inputs(const RepoGraph& graph, const GoPackages& packages,
                                        std::span<const std::string> module_dirs, const GoKeptKey& edges) {
  GoImplementsInputs in;
  std::vector<Decl> decls;
  std::vector<GoKeptKey> runs;
  GoKeptKey unbound, dirs;
  EntrySum type_members, interface_members, signatures, promoted;
  tasks::run_all(
      [&] {
        decls = scan_in_order<Decl>(graph.nodes.size(), [&](size_t i, std::vector<Decl>& out) {
          prefetch_ahead(graph.nodes, i, graph.nav.node_kinds);
          const NodeId id = graph.nodes[i].id;
          if (const auto k = kind_of(graph.nav, id); is_decl(k)) out.push_back({id, *k});
        });
        // The table of ids is sorted beside the digest, which reads the
        // declarations in node order.
        runs.resize((decls.size() + kRun - 1) / kRun);
        tasks::run_all(
            [&] {
              tasks::for_chunks(runs.size(), 1, [&](size_t first, size_t last) {
                for (size_t r = first; r < last; ++r) {
                  const size_t begin = r * kRun, end = std::min(decls.size(), begin + kRun);
                  runs[r] =
                      digest_decls(graph, packages, std::span<const Decl>(decls).subspan(begin, end - begin));
                }
              });
            },
            [&] {
              in.decls.reserve(decls.size());
              for (const auto& d : decls) in.decls.push_back(d.id);
              tasks::sort(in.decls.begin(), in.decls.end(), [](NodeId a, NodeId b) { return a < b; });
              in.decls.erase(std::unique(in.decls.begin(), in.decls.end()), in.decls.end());
            });
      },
      [&] { type_members = digest_members(graph.symbols.type_members); },
      [&] { signatures = digest_signatures(graph.nav); },
      [&] {
        interface_members = digest_members(graph.symbols.interface_members);
        promoted = digest_promoted(graph, packages);
        unbound = digest_unbound(graph);
      },
      [&] {
        dirs = digest_dirs(graph, packages);
      });
  Sink s;
  s.text("tarv go implements");
  s.put(kFormat);
  s.put<uint64_t>(module_dirs.size());
  for (const auto& d : module_dirs) s.text(d);
  s.put<uint64_t>(decls.size());
  for (const GoKeptKey& d : runs) {
    s.put(d.lo);
    s.put(d.hi);
  }
  for (const EntrySum* sum : {&type_members, &interface_members, &signatures, &promoted}) sum->into(s);
  for (const GoKeptKey& d : {edges, unbound, dirs}) {
    s.put(d.lo);
    s.put(d.hi);
  }
  in.key = s.digest();
  return in;
}

// The kept form: the report (a presence byte, then its fields), the method
// pairs, the declaration count, the implicit edges' count and all edges'
// count; then per edge its ends as steps from the previous edge's ends, in
// positions of the declaration table (the table's size stands for "not in
// the table", an id following), and its template and confidence in one
// byte.
std::optional<std::string> encode_go_implements(const GoImplementsInputs& inputs,
                                                const std::optional<ImplicitReport>& implicit, size_t method_pairs,
                                                size_t implicit_edges, std::span<const Edge> edges) {
  const auto cells = edge_cells();
  std::string out;
  out.push_back(static_cast<char>(implicit.has_value()));
  ImplicitReport report = implicit.value_or(ImplicitReport{});
  for (uint64_t* f : report_fields(report)) put_var(out, *f);
  put_var(out, method_pairs);
  put_var(out, inputs.decls.size());
  put_var(out, implicit_edges);
  put_var(out, edges.size());
  const auto& table = inputs.decls;
  auto position = [&](NodeId id) -> uint64_t {
    auto it = std::lower_bound(table.begin(), table.end(), id);
    return it != table.end() && *it == id ? static_cast<uint64_t>(it - table.begin()) : table.size();
  };
  int64_t prev_from = 0, prev_to = 0;
  for (size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = edges[i];
    if (e.category != ec::IMPLEMENTS || e.cells.size() != 1) return std::nullopt;
    const size_t first = i < implicit_edges ? 0 : 2;
    size_t t = first;
    while (t < first + 2 && cells[t] != e.cells.front()) ++t;
    if (t == first + 2) return std::nullopt;
    const auto from = static_cast<int64_t>(position(e.from)), to = static_cast<int64_t>(position(e.to));
    put_var(out, zigzag(from - prev_from));
    if (from == static_cast<int64_t>(table.size())) out.append(reinterpret_cast<const char*>(&e.from.value), 8);
    put_var(out, zigzag(to - prev_to));
    if (to == static_cast<int64_t>(table.size())) out.append(reinterpret_cast<const char*>(&e.to.value), 8);
    out.push_back(static_cast<char>(t * tarv_core::kConfidenceCount + tarv_core::ordinal(e.confidence)));
    prev_from = from;
    prev_to = to;
  }
  return out;
}

std::optional<GoImplementsOutput> decode_go_implements(std::string_view payload, const GoImplementsInputs& inputs) {
  if (payload.empty()) return std::nullopt;
  const uint8_t has_report = static_cast<uint8_t>(payload.front());
  if (has_report > 1) return std::nullopt;
  VarReader r(payload.substr(1));
  GoImplementsOutput out;
  ImplicitReport report;
  for (uint64_t* f : report_fields(report))
    if (!r.var(*f)) return std::nullopt;
  if (has_report) out.implicit = report;
  uint64_t method_pairs = 0, decls = 0, implicit_edges = 0, count = 0;
  if (!r.var(method_pairs) || !r.var(decls) || !r.var(implicit_edges) || !r.var(count)) return std::nullopt;
  const auto& table = inputs.decls;
  // Each edge takes at least three bytes: a count beyond that is damage.
  if (decls != table.size() || implicit_edges > count || count > r.remaining() / 3) return std::nullopt;
  out.method_pairs = static_cast<size_t>(method_pairs);
  out.implicit_edges = static_cast<size_t>(implicit_edges);
  const auto end = static_cast<int64_t>(table.size());
  auto end_of = [&](int64_t& prev, NodeId& id) {
    uint64_t step = 0;
    if (!r.var(step)) return false;
    const int64_t at = prev + unzigzag(step);
    if (at < 0 || at > end) return false;
    prev = at;
    if (at < end) {
      id = table[static_cast<size_t>(at)];
      return true;
    }
    uint64_t raw = 0;
    if (!r.u64(raw)) return false;
    id = NodeId(raw);
    return true;
  };
  out.edges.reserve(static_cast<size_t>(count));
  int64_t prev_from = 0, prev_to = 0;
  for (uint64_t i = 0; i < count; ++i) {
    NodeId from, to;
    uint64_t shape = 0;
    if (!end_of(prev_from, from) || !end_of(prev_to, to) || !r.var(shape)) return std::nullopt;
    const uint64_t t = shape / tarv_core::kConfidenceCount;
    const auto confidence = tarv_core::confidence_from_ordinal(static_cast<uint32_t>(shape % tarv_core::kConfidenceCount));
    const uint64_t first = i < implicit_edges ? 0 : 2;
    if (t < first || t >= first + 2 || !confidence) return std::nullopt;
    out.edges.push_back({from, to, static_cast<uint8_t>(shape)});
  }
  if (r.remaining() != 0) return std::nullopt;
  return out;
}

void append_go_implements(RepoGraph& graph, const GoImplementsOutput& out, size_t begin, size_t end) {
  const auto cells = edge_cells();
  tasks::append_made(graph.edges, end - begin, 4096, [&](size_t i) {
    const GoImplementsOutput::Kept& k = out.edges[begin + i];
    const auto confidence = *tarv_core::confidence_from_ordinal(k.shape % tarv_core::kConfidenceCount);
    return Edge{k.from, k.to, ec::IMPLEMENTS, confidence, {cells[k.shape / tarv_core::kConfidenceCount]}};
  });
}

}  // namespace tarv_graph::build
