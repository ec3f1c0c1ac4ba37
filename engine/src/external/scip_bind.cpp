// The binding half of the SCIP pass: fresh documents, node spans, symbol
// bindings, reference and relationship candidates, and the site index.
#include <algorithm>
#include <utility>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "code-domain/src/snapshots/dir.h"
#include "core/src/under_root.h"
#include "core/src/unicode.h"
#include "engine/src/external/history.h"
#include "engine/src/external/scip.h"
#include "graph/src/view.h"

namespace tarv_engine::external::scip {

namespace kind = tarv_code_domain::node_kind;
namespace cat = tarv_code_domain::edge_category;
using tarv_graph::merged::MergedGraph;
using tarv_graph::view::GraphView;
using tarv_graph::view::NodeRef;
using tarv_code_domain::snapshots::ScipDefRow;

namespace {

bool is_type_kind(NodeKindId k) {
  return k == kind::CLASS || k == kind::INTERFACE || k == kind::STRUCT || k == kind::ENUM;
}
bool is_callable(NodeKindId k) { return k == kind::FUNCTION || k == kind::METHOD; }
bool is_enclosing(NodeKindId k) { return is_type_kind(k) || is_callable(k); }
bool is_bindable(NodeKindId k) { return is_enclosing(k) || k == kind::ATTRIBUTE || k == kind::STATE_VAR; }

CandidateKey key_of(NodeId from, NodeId to, EdgeCategoryId c) { return {from.value, to.value, c.value}; }

// Documents whose file still hashes as indexed. Files are read only when
// regular, inside the repository (no link on the way) and under the cap. A
// path holding a NUL byte names no file (the system would read the file its
// text before the NUL names), so its document is stale.
std::vector<Fresh> fresh_documents(const ScipSnapshot& s, const RepoInputs& repo, ScipReport& report) {
  std::vector<Fresh> out;
  report.documents = s.documents.size();
  for (const ScipDocumentRecord& d : s.documents) {
    if (d.path.find('\0') != std::string::npos) {
      ++report.stale;
      continue;
    }
    tarv_core::file_read::ReadResult r = tarv_core::under_root::read_file(repo.root, d.path, kSourceCap);
    if (r.status != tarv_core::file_read::ReadStatus::Ok ||
        tarv_code_domain::snapshots::source_hash(r.text) != d.source_hash) {
      ++report.stale;
      continue;
    }
    out.push_back({&d, static_cast<uint64_t>(std::count(r.text.begin(), r.text.end(), '\n')) + 1});
  }
  return out;
}

FileSpanMap file_spans(const MergedGraph& graph, tarv_core::RepoId repo) {
  FileSpanMap out;
  const GraphView view(graph);
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    if (view.repo_of(gi) != repo) continue;
    for (const NodeRef n : view.nodes_of(gi)) {
      const std::optional<NodeKindId> k = n.kind();
      if (!k || !is_bindable(*k)) continue;
      // A node declared more than once (the overloads of a method) holds one
      // POSITION cell per declaration, and each of them is the node's span:
      // with the first alone, a def in a later overload stayed unbound and
      // a reference in its body went to the enclosing class.
      for (const tarv_core::Cell& c : n.cells()) {
        if (c.cell_type != tarv_code_domain::cell_type::POSITION) continue;
        std::optional<history::Position> p = history::position(std::span(&c, 1));
        if (!p || !p->start_line) continue;
        const int64_t start = *p->start_line;
        const int64_t end = p->end_line && *p->end_line >= start ? *p->end_line : start;
        if (start < 0 || end < 0 || start > int64_t{UINT32_MAX} || end > int64_t{UINT32_MAX}) continue;
        const Span span{n.id(), static_cast<uint32_t>(start), static_cast<uint32_t>(end), *k};
        FileSpans& fs = out[p->file];
        if (std::optional<std::string_view> nm = n.name_if()) fs.by_name[std::string(*nm)].push_back(span);
        if (is_enclosing(*k)) fs.spans.push_back(span);
      }
    }
  }
  // A node met in two graphs of the repository gives the same span twice.
  auto settle = [](std::vector<Span>& v) {
    std::stable_sort(v.begin(), v.end(), [](const Span& a, const Span& b) { return a.key() < b.key(); });
    v.erase(std::unique(v.begin(), v.end(), [](const Span& a, const Span& b) { return a.key() == b.key(); }), v.end());
  };
  for (auto& [file, fs] : out) {
    settle(fs.spans);
    for (auto& [name, v] : fs.by_name) settle(v);
  }
  return out;
}

// The first span, in the order spans are offered, that covers each of a
// set of rows. Each row is settled once, by the first span that reaches it,
// and later spans skip the settled rows, so the work follows the rows and
// spans given, not the products of their counts or the spans' extents.
class RowCover {
 public:
  // `rows` ascending and distinct.
  explicit RowCover(std::vector<uint32_t> rows)
      : rows_(std::move(rows)), next_(rows_.size() + 1), hit_(rows_.size(), nullptr) {
    for (size_t i = 0; i < next_.size(); ++i) next_[i] = i;
  }

  // Settles the unsettled rows in [start, end] on `span`.
  void cover(uint64_t start, uint64_t end, const Span* span) {
    const size_t lo = std::lower_bound(rows_.begin(), rows_.end(), start) - rows_.begin();
    const size_t hi = std::upper_bound(rows_.begin(), rows_.end(), end) - rows_.begin();
    for (size_t i = unsettled(lo); i < hi; i = unsettled(i + 1)) {
      hit_[i] = span;
      next_[i] = i + 1;
    }
  }

  // The span that settled `row`, or null (also for a row not given).
  const Span* at(uint32_t row) const {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), row);
    return it == rows_.end() || *it != row ? nullptr : hit_[it - rows_.begin()];
  }

 private:
  // The first row at or after `i` that is still unsettled.
  size_t unsettled(size_t i) {
    size_t root = i;
    while (next_[root] != root) root = next_[root];
    while (next_[i] != root) i = std::exchange(next_[i], root);
    return root;
  }

  std::vector<uint32_t> rows_;
  std::vector<size_t> next_;
  std::vector<const Span*> hit_;
};

std::vector<uint32_t> distinct(std::vector<uint32_t> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// A def binds to the first span of its name, in key order, that contains
// its row: per document and name, the spans settle the rows of its defs.
Bindings bind_definitions(const std::vector<Fresh>& fresh, const FileSpanMap& spans, ScipReport& report) {
  std::map<uint32_t, std::vector<Bound>> found;
  for (const Fresh& f : fresh) {
    report.defs += f.document->defs.size();
    auto fs = spans.find(f.document->path);
    // Each def's list of same-named spans; lookups only, so keyed by address.
    auto list_of = [&](const ScipDefRow& def) -> const std::vector<Span>* {
      if (fs == spans.end()) return nullptr;
      auto list = fs->second.by_name.find(def.name);
      return list == fs->second.by_name.end() ? nullptr : &list->second;
    };
    std::map<const std::vector<Span>*, std::vector<uint32_t>> rows;
    for (const auto& def : f.document->defs)
      if (const std::vector<Span>* list = list_of(def)) rows[list].push_back(def.line);
    std::map<const std::vector<Span>*, RowCover> covers;
    for (auto& [list, lines] : rows) {
      RowCover& cover = covers.emplace(list, RowCover(distinct(std::move(lines)))).first->second;
      for (const Span& s : *list) cover.cover(s.start, s.end, &s);
    }
    for (const auto& def : f.document->defs) {
      auto cover = covers.find(list_of(def));
      const Span* hit = cover == covers.end() ? nullptr : cover->second.at(def.line);
      if (!hit) {
        ++report.unbound;
        continue;
      }
      std::vector<Bound>& v = found[def.s];
      if (std::none_of(v.begin(), v.end(), [&](const Bound& b) { return b.node == hit->node; }))
        v.push_back(Bound{f.document->path, hit->node, hit->kind, def.line});
    }
  }
  Bindings out;
  for (auto& [s, v] : found) {
    if (v.size() == 1) out.emplace(s, std::move(v.front()));
    else ++report.ambiguous;
  }
  report.bound = out.size();
  return out;
}

// The owners of the given rows (ascending, distinct, all below the file's
// line count): the narrowest enclosing function or method, else the
// narrowest enclosing type.
std::vector<std::optional<NodeId>> owners_of(std::vector<uint32_t> rows, const Fresh& f, const FileSpanMap& spans) {
  std::vector<std::optional<NodeId>> owners(rows.size());
  auto fs = spans.find(f.document->path);
  if (fs == spans.end() || rows.empty()) return owners;
  RowCover cover(rows);
  for (int pass = 0; pass < 2; ++pass)
    for (const Span& s : fs->second.spans) {
      if (pass == 0 ? !is_callable(s.kind) : !is_type_kind(s.kind)) continue;
      if (s.start >= f.lines) continue;
      cover.cover(s.start, std::min<uint64_t>(s.end, f.lines - 1), &s);
    }
  for (size_t i = 0; i < rows.size(); ++i)
    if (const Span* s = cover.at(rows[i])) owners[i] = s->node;
  return owners;
}

Candidates references(const std::vector<Fresh>& fresh, const FileSpanMap& spans, const Bindings& bindings,
                      const std::map<std::string, NodeId>& modules, ScipReport& report) {
  Candidates out;
  if (bindings.empty()) return out;
  for (const Fresh& f : fresh) {
    const ScipDocumentRecord& d = *f.document;
    auto mod = modules.find(d.path);
    // The rows that can have an owner, ascending and distinct.
    std::vector<uint32_t> rows;
    std::optional<std::vector<std::optional<NodeId>>> owners;
    for (const auto& ref : d.refs) {
      auto b = bindings.find(ref.s);
      if (b == bindings.end()) continue;
      ++report.refs;
      if (ref.import) {
        ++report.imports;
        continue;
      }
      if (ref.line >= f.lines) {
        ++report.unowned;
        continue;
      }
      if (!owners) {
        for (const auto& r : d.refs)
          if (r.line < f.lines) rows.push_back(r.line);
        rows = distinct(std::move(rows));
        owners = owners_of(rows, f, spans);
      }
      std::optional<NodeId> owner =
          (*owners)[std::lower_bound(rows.begin(), rows.end(), ref.line) - rows.begin()];
      if (!owner && mod != modules.end()) owner = mod->second;
      if (!owner) {
        ++report.unowned;
        continue;
      }
      const Bound& target = b->second;
      EdgeCategoryId category = cat::USES;
      std::string rule;
      if (is_callable(target.kind)) {
        category = ref.call ? cat::CALLS : cat::USES;
        rule = ref.call ? "call_site" : "callable_ref";
      } else {
        rule = ref.write ? "reference_write" : "reference";
      }
      if (rule != "call_site" && *owner == target.node) {
        ++report.self_refs;
        continue;
      }
      out.try_emplace(key_of(*owner, target.node, category),
                      Candidate{rule, d.path, *owner, target.node, category, ref.line});
    }
  }
  return out;
}

void relationships(const ScipSnapshot& s, const Bindings& bindings, Binding& out, ScipReport& report) {
  for (const auto& sym : s.symbols) {
    auto i = bindings.find(sym.id);
    if (i == bindings.end()) continue;
    const Bound& I = i->second;
    for (uint32_t idx : sym.implements) {
      auto t = bindings.find(idx);
      if (t == bindings.end()) continue;
      const Bound& T = t->second;
      if (I.node == T.node) continue;
      std::optional<EdgeCategoryId> category;
      if (is_type_kind(I.kind) && is_type_kind(T.kind)) {
        category = T.kind == kind::INTERFACE && I.kind != kind::INTERFACE ? cat::IMPLEMENTS : cat::INHERITS_FROM;
      } else if (is_callable(I.kind) && is_callable(T.kind)) {
        category = cat::IMPLEMENTS;
      }
      if (!category) {
        out.other_kinds.emplace(I.node.value, T.node.value);
        continue;
      }
      auto [it, fresh] = out.relationships.try_emplace(key_of(I.node, T.node, *category),
                                                       Candidate{"implementation", I.file, I.node, T.node, *category, I.line});
      if (!fresh && std::tie(I.file, I.line) < std::tie(it->second.file, it->second.line)) {
        it->second.file = I.file;
        it->second.line = I.line;
      }
    }
  }
  report.relationships = out.relationships.size();
  report.other_kinds = out.other_kinds.size();
}

SiteIndex site_index(const ScipSnapshot& s, const std::vector<Fresh>& fresh, const Bindings& bindings) {
  SiteIndex out;
  // symbol -> the nodes of its bound implemented symbols, in `implements`
  // order; made on first need and shared by all the symbol's definitions.
  std::map<uint32_t, std::shared_ptr<const std::vector<NodeId>>> implemented;
  auto implemented_of = [&](uint32_t sym) {
    auto [it, fresh_entry] = implemented.try_emplace(sym);
    if (fresh_entry) {
      std::vector<NodeId> nodes;
      for (uint32_t idx : s.symbols[sym].implements)
        if (auto t = bindings.find(idx); t != bindings.end()) nodes.push_back(t->second.node);
      it->second = std::make_shared<const std::vector<NodeId>>(std::move(nodes));
    }
    return it->second;
  };
  for (const Fresh& f : fresh) {
    const ScipDocumentRecord& d = *f.document;
    auto& rows = out[d.path];
    for (const auto& ref : d.refs) {
      if (ref.import) continue;
      auto b = bindings.find(ref.s);
      if (b == bindings.end()) continue;
      rows[ref.line].references.push_back(SiteRow{std::nullopt, b->second.node, ref.call, false});
    }
    for (const auto& def : d.defs) {
      auto b = bindings.find(def.s);
      if (b == bindings.end()) continue;
      std::shared_ptr<const std::vector<NodeId>> to = implemented_of(def.s);
      if (to->empty()) continue;
      std::vector<SiteRows::Heritage>& here = rows[def.line].heritage;
      // A def repeated on one row (under another name) states the same rows.
      if (!here.empty() && here.back().from == b->second.node && here.back().to == to) continue;
      here.push_back({b->second.node, std::move(to)});
    }
  }
  return out;
}

}  // namespace

std::string tool_tag(std::string_view tool) {
  const std::string lower = tarv_core::unicode::to_lower(tool);
  std::string out;
  for (size_t i = 0; i < lower.size();) {
    const tarv_core::unicode::Decoded d = tarv_core::unicode::decode(lower, i);
    const char32_t c = d.cp;
    out.push_back((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ? static_cast<char>(c) : '_');
    i += d.len;
  }
  return out.empty() ? "index" : out;
}

Binding bind(const ScipSnapshot& snapshot, const MergedGraph& graph, const RepoInputs& repo, ScipReport& report) {
  Binding b;
  report.tool = tool_tag(snapshot.meta.tool);
  b.fresh = fresh_documents(snapshot, repo, report);
  b.spans = file_spans(graph, repo.repo);
  b.bindings = bind_definitions(b.fresh, b.spans, report);
  b.references = references(b.fresh, b.spans, b.bindings, history::module_files(graph, repo.repo), report);
  relationships(snapshot, b.bindings, b, report);
  b.sites = site_index(snapshot, b.fresh, b.bindings);
  return b;
}

}  // namespace tarv_engine::external::scip
