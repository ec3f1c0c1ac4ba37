#include "graph/src/bind/go_iface_kept.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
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
constexpr uint64_t kFormat = 1;

// Items digested per task: the digest of each run is fed to the key in run
// order, so the key is the same on any number of threads.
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

 private:
  std::string buf_;
};

bool is_decl(std::optional<tarv_core::NodeKindId> k) {
  return k == nk::INTERFACE || k == nk::STRUCT || k == nk::CLASS || k == nk::METHOD;
}

std::optional<std::string_view> package_dir(const tarv_code_domain::CodeNav& nav, NodeId node) {
  auto p = nav.parents.find(node);
  if (p == nav.parents.end() || kind_of(nav, p->second) != nk::MODULE) return std::nullopt;
  auto q = nav.node_qnames.find(p->second);
  if (q == nav.node_qnames.end()) return std::nullopt;
  std::string_view qname = q->second;
  size_t at = qname.rfind("::");
  return at == std::string_view::npos ? std::string_view() : qname.substr(0, at);
}

std::optional<std::string_view> signature(const tarv_code_domain::CodeNav& nav, NodeId method) {
  auto it = nav.method_sigs.find(method);
  if (it == nav.method_sigs.end()) return std::nullopt;
  return std::string_view(it->second);
}

// A member table in name order: (name, member, signature).
void put_members(Sink& s, const tarv_code_domain::CodeNav& nav, const types::NameMap& members) {
  std::vector<const std::pair<const std::string, NodeId>*> sorted;
  sorted.reserve(members.size());
  for (const auto& entry : members) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  s.put<uint64_t>(sorted.size());
  for (const auto* e : sorted) {
    s.text(e->first);
    s.id(e->second);
    s.opt_text(signature(nav, e->second));
  }
}

// One run's digest and what it found.
struct NodeRun {
  GoKeptKey digest;
  std::vector<NodeId> decls;
  uint64_t type_members = 0, promoted = 0;
};

// The declarations: each with its kind, and for a type or interface its
// package, its side, its own members, its interface members and its
// promoted methods (each with the method's signature and home).
NodeRun digest_nodes(const RepoGraph& graph, const GoPackages& packages, size_t begin, size_t end) {
  const auto& nav = graph.nav;
  const auto& sym = graph.symbols;
  NodeRun run;
  Sink s;
  for (size_t i = begin; i < end; ++i) {
    const NodeId id = graph.nodes[i].id;
    const auto k = kind_of(nav, id);
    if (!is_decl(k)) continue;
    run.decls.push_back(id);
    s.id(id);
    s.kind(k);
    if (k == nk::METHOD) continue;
    s.opt_text(package_dir(nav, id));
    if (auto side = packages.side(graph, id)) {
      s.put<uint8_t>(1);
      s.id(side->module);
      s.text(side->dir);
      s.put<uint8_t>(side->is_test);
    } else {
      s.put<uint8_t>(0);
    }
    if (auto tm = sym.type_members.find(id); tm != sym.type_members.end()) {
      ++run.type_members;
      s.put<uint8_t>(1);
      put_members(s, nav, tm->second);
    } else {
      s.put<uint8_t>(0);
    }
    if (auto im = sym.interface_members.find(id); im != sym.interface_members.end()) {
      s.put<uint8_t>(1);
      put_members(s, nav, im->second);
    } else {
      s.put<uint8_t>(0);
    }
    if (auto pm = packages.promoted.methods.find(id); pm != packages.promoted.methods.end()) {
      ++run.promoted;
      s.put<uint64_t>(pm->second.size());
      for (const auto& [name, m] : pm->second) {
        s.text(name);
        s.id(m);
        s.opt_text(signature(nav, m));
        if (auto parent = nav.parents.find(m); parent != nav.parents.end()) {
          s.put<uint8_t>(1);
          s.id(parent->second);
          s.kind(kind_of(nav, parent->second));
          s.opt_text(package_dir(nav, parent->second));
        } else {
          s.put<uint8_t>(0);
        }
      }
    } else {
      s.put<uint64_t>(UINT64_MAX);
    }
  }
  run.digest = s.digest();
  return run;
}

// The edges the steps read: interfaces' embeds, with whether the embedded
// type is an interface, and every IMPLEMENTS edge with its confidence and
// its target's kind.
GoKeptKey digest_edges(const RepoGraph& graph, size_t begin, size_t end) {
  const auto& nav = graph.nav;
  Sink s;
  for (size_t i = begin; i < end; ++i) {
    const Edge& e = graph.edges[i];
    if (e.category == ec::INHERITS_FROM) {
      if (kind_of(nav, e.from) != nk::INTERFACE) continue;
      s.put<uint8_t>(1);
      s.id(e.from);
      s.id(e.to);
      s.put<uint8_t>(kind_of(nav, e.to) == nk::INTERFACE);
    } else if (e.category == ec::IMPLEMENTS) {
      s.put<uint8_t>(2);
      s.id(e.from);
      s.id(e.to);
      s.put<uint8_t>(static_cast<uint8_t>(e.confidence));
      s.kind(kind_of(nav, e.to));
    }
  }
  return s.digest();
}

// The embeds left unbound by interfaces and structs, and which of them name
// the built-in error.
GoKeptKey digest_unbound(const RepoGraph& graph, size_t begin, size_t end) {
  const auto& nav = graph.nav;
  Sink s;
  for (size_t i = begin; i < end; ++i) {
    const auto& r = graph.unresolved_refs[i];
    if (r.category != ec::INHERITS_FROM) continue;
    const auto k = kind_of(nav, r.from);
    if (k != nk::INTERFACE && k != nk::STRUCT) continue;
    const auto* b = std::get_if<tarv_code_domain::CallQualifier::Bare>(&r.qualifier.v);
    s.id(r.from);
    s.kind(k);
    s.put<uint8_t>(b && b->name == "error");
  }
  return s.digest();
}

template <typename Digest>
std::vector<GoKeptKey> digest_runs(size_t n, Digest&& digest) {
  std::vector<GoKeptKey> out((n + kRun - 1) / kRun);
  tasks::for_chunks(out.size(), 1, [&](size_t first, size_t last) {
    for (size_t r = first; r < last; ++r) out[r] = digest(r * kRun, std::min(n, (r + 1) * kRun));
  });
  return out;
}

// Each file's directory and the directories its imports name, by file id.
GoKeptKey digest_dirs(const DirImportGraph& dirs, const GoPackages& packages) {
  std::vector<const std::pair<const NodeId, DirImportGraph::Dirs>*> files;
  files.reserve(dirs.file_imports.size());
  for (const auto& entry : dirs.file_imports) files.push_back(&entry);
  std::sort(files.begin(), files.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  Sink s;
  s.put<uint64_t>(files.size());
  for (const auto* f : files) {
    s.id(f->first);
    auto own = packages.dir_of.find(f->first);
    s.opt_text(own == packages.dir_of.end() ? std::nullopt : std::optional<std::string_view>(own->second));
    s.put<uint64_t>(f->second.size());
    for (const auto& d : f->second) s.text(d);
  }
  return s.digest();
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

uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

constexpr size_t kReportFields = 13;

std::array<uint64_t*, kReportFields> report_fields(ImplicitReport& r) {
  return {&r.implements, &r.interfaces, &r.types,     &r.embedded,          &r.open,
          &r.signature,  &r.one_method, &r.test_side, &r.signature_checked, &r.pairs,
          &r.from_interface, &r.method_pairs, &r.other_module};
}

}  // namespace

GoImplementsInputs go_implements_inputs(const RepoGraph& graph, const GoPackages& packages,
                                        std::span<const std::string> module_dirs) {
  GoImplementsInputs in;
  std::vector<NodeRun> nodes((graph.nodes.size() + kRun - 1) / kRun);
  std::vector<GoKeptKey> edges, unbound;
  GoKeptKey dirs;
  tasks::run_all(
      [&] {
        tasks::for_chunks(nodes.size(), 1, [&](size_t first, size_t last) {
          for (size_t r = first; r < last; ++r)
            nodes[r] = digest_nodes(graph, packages, r * kRun, std::min(graph.nodes.size(), (r + 1) * kRun));
        });
      },
      [&] { edges = digest_runs(graph.edges.size(), [&](size_t b, size_t e) { return digest_edges(graph, b, e); }); },
      [&] {
        unbound = digest_runs(graph.unresolved_refs.size(),
                              [&](size_t b, size_t e) { return digest_unbound(graph, b, e); });
      },
      [&] {
        in.dirs = dir_import_graph(graph, packages);
        dirs = digest_dirs(in.dirs, packages);
      });
  Sink s;
  s.text("tarv go implements");
  s.put(kFormat);
  s.put<uint64_t>(module_dirs.size());
  for (const auto& d : module_dirs) s.text(d);
  uint64_t type_members = 0, promoted = 0, decls = 0;
  for (const auto& r : nodes) {
    s.put(r.digest.lo);
    s.put(r.digest.hi);
    type_members += r.type_members;
    promoted += r.promoted;
    decls += r.decls.size();
  }
  s.put<uint64_t>(edges.size());
  for (const auto& d : edges) {
    s.put(d.lo);
    s.put(d.hi);
  }
  s.put<uint64_t>(unbound.size());
  for (const auto& d : unbound) {
    s.put(d.lo);
    s.put(d.hi);
  }
  s.put(dirs.lo);
  s.put(dirs.hi);
  s.put<uint64_t>(graph.symbols.type_members.size());
  s.put<uint64_t>(packages.promoted.methods.size());
  in.key = s.digest();
  // Member tables and promoted methods are read for any node an IMPLEMENTS
  // edge starts from; the key covers those of types and interfaces alone.
  in.keepable =
      type_members == graph.symbols.type_members.size() && promoted == packages.promoted.methods.size();
  in.decls.reserve(decls);
  for (auto& r : nodes) in.decls.insert(in.decls.end(), r.decls.begin(), r.decls.end());
  tasks::sort(in.decls.begin(), in.decls.end(), [](NodeId a, NodeId b) { return a < b; });
  in.decls.erase(std::unique(in.decls.begin(), in.decls.end()), in.decls.end());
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
  const auto cells = edge_cells();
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
    out.edges.push_back(Edge{from, to, ec::IMPLEMENTS, *confidence, {cells[t]}});
  }
  if (r.remaining() != 0) return std::nullopt;
  return out;
}

}  // namespace tarv_graph::build
