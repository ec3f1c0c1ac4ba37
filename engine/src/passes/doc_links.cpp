#include "engine/src/passes/doc_links.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "core/src/diag.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "engine/src/passes/chunks.h"
#include "graph/src/resolvers/nodes_by_kind.h"
#include "graph/src/view.h"

namespace tarv_engine::passes {
namespace {

namespace nk = tarv_code_domain::node_kind;
using tarv_core::Confidence;
using tarv_core::NodeId;

// The kinds a span may link to.
constexpr std::array<tarv_core::NodeKindId, 10> kLinkable = {nk::CLASS,   nk::FUNCTION,  nk::METHOD,      nk::INTERFACE,
                                                             nk::STRUCT,  nk::ENUM,      nk::COMPONENT,   nk::SERVICE,
                                                             nk::DATA_ENTITY, nk::STATE_VAR};

bool is_identifier(std::string_view s) {
  if (s.size() < 3) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

struct Entry {
  NodeId rep;
  uint64_t count = 0;
};

void insert(absl::flat_hash_map<std::string, Entry>& index, std::string key, NodeId id) {
  auto [it, fresh] = index.try_emplace(std::move(key), Entry{id, 1});
  if (fresh) return;
  it->second.count += 1;
  if (id < it->second.rep) it->second.rep = id;
}

// Whether the run of ':' that ends at `end` (exclusive) is of odd length.
bool odd_colon_run(std::string_view q, size_t end) {
  size_t start = end;
  while (start > 0 && q[start - 1] == ':') --start;
  return (end - start) % 2 == 1;
}

// The last two "::" segments of `q`, when it has at least two. The text is
// split from the left, so in a run of three colons the third belongs to the
// segment after it: a segment that then starts with ':' is no identifier,
// and such a pair is left out.
std::optional<std::pair<std::string_view, std::string_view>> owner_and_name(std::string_view q) {
  size_t last = q.rfind("::");
  if (last == std::string_view::npos) return std::nullopt;
  if (odd_colon_run(q, last + 2)) return std::nullopt;
  std::string_view head = q.substr(0, last);
  size_t prev = head.rfind("::");
  if (prev != std::string_view::npos && odd_colon_run(head, prev + 2)) return std::nullopt;
  std::string_view owner = prev == std::string_view::npos ? head : head.substr(prev + 2);
  return std::pair(owner, q.substr(last + 2));
}

}  // namespace

std::vector<std::string_view> backtick_spans(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  size_t piece = 0;
  while (true) {
    size_t at = text.find('`', start);
    std::string_view p = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (piece % 2 == 1) out.push_back(p);
    if (at == std::string_view::npos) break;
    start = at + 1;
    ++piece;
  }
  return out;
}

std::string_view identifier_from_span(std::string_view span) {
  size_t at = span.find_last_of(".:");
  return at == std::string_view::npos ? span : span.substr(at + 1);
}

namespace {

// The text of a section's first text CODE cell, if any.
const tarv_core::Cell* code_cell(const tarv_graph::view::NodeRef& node) {
  for (const auto& c : node.cells())
    if (c.cell_type == tarv_code_domain::cell_type::CODE && c.payload.is_text()) return &c;
  return nullptr;
}

// A backtick span as the linker reads it: trimmed, without trailing "()".
std::string_view span_name(std::string_view span) {
  std::string_view s = tarv_core::unicode::trim(span);
  while (s.ends_with("()")) s.remove_suffix(2);
  return s;
}

// The span with every '.' read as "::".
std::string scoped(std::string_view s) {
  std::string q(s);
  for (size_t at = q.find('.'); at != std::string::npos; at = q.find('.', at + 2)) q.replace(at, 1, "::");
  return q;
}

// The "owner::name" key of a qname or scoped span, when both parts are
// identifiers; written into `out`.
bool qualified_key(std::string_view q, std::string& out) {
  auto on = owner_and_name(q);
  if (!on || !is_identifier(on->first) || !is_identifier(on->second)) return false;
  out.assign(on->first);
  out += "::";
  out += on->second;
  return true;
}

using KeySet = absl::flat_hash_set<std::string>;

bool wanted(const KeySet& keys, std::string_view key) { return keys.contains(absl::string_view(key.data(), key.size())); }

}  // namespace

DocLinks find_doc_links(const tarv_graph::merged::MergedGraph& graph) {
  // The sections come first: only the names their spans could look up are
  // indexed, and a graph without sections has nothing to link.
  DocLinks out;
  const tarv_graph::view::GraphView view(graph);
  // Sections and linkable nodes are read through the graph's kind index: a
  // graph without sections is left without a look at any other node.
  const std::shared_ptr<const tarv_graph::resolvers::NodesByKind> kinds = tarv_graph::resolvers::nodes_by_kind(graph);
  std::vector<tarv_graph::view::NodeRef> section_nodes;
  for (size_t g = 0; g < view.graph_count(); ++g)
    for (uint32_t row : kinds->positions(g, nk::DOC_SECTION)) section_nodes.push_back(view.node_at(g, row));
  if (section_nodes.empty()) return out;

  KeySet wanted_names, wanted_qualified;
  {
    std::string key;
    for (const tarv_graph::view::NodeRef& node : section_nodes) {
      const tarv_core::Cell* code = code_cell(node);
      if (!code) continue;
      for (std::string_view span : backtick_spans(*tarv_code_domain::cells::text_of(*code))) {
        if (span.find('\n') != std::string_view::npos) continue;
        std::string_view s = span_name(span);
        if (qualified_key(scoped(s), key)) wanted_qualified.insert(key);
        std::string_view ident = identifier_from_span(s);
        if (is_identifier(ident)) wanted_names.emplace(ident);
      }
    }
  }

  // The linkable nodes, on the pool; the hits are joined in run order
  // (an entry's count and smallest id do not depend on it, nor on the order
  // of the kinds).
  struct Hits {
    bool any_named = false;
    std::vector<std::pair<std::string_view, NodeId>> names;
    // Methods named after their owner (constructors): they stand for the
    // type a span names, so they count only where no other node has the name.
    std::vector<std::pair<std::string_view, NodeId>> constructors;
    std::vector<std::pair<std::string, NodeId>> qualified;
  };
  // A qualified key ends in its name: only qnames ending in a wanted one
  // are made into keys.
  KeySet wanted_last;
  for (const std::string& key : wanted_qualified) wanted_last.emplace(key.substr(key.rfind("::") + 2));
  // The rows of every linkable kind, list by list: a list is one kind's rows
  // of one repository graph.
  struct KindRows {
    size_t graph;
    tarv_core::NodeKindId kind;
    std::span<const uint32_t> rows;
  };
  std::vector<KindRows> lists;
  std::vector<size_t> sizes;
  for (size_t g = 0; g < view.graph_count(); ++g)
    for (tarv_core::NodeKindId k : kLinkable) {
      const std::span<const uint32_t> rows = kinds->positions(g, k);
      if (rows.empty()) continue;
      lists.push_back(KindRows{g, k, rows});
      sizes.push_back(rows.size());
    }
  std::vector<Hits> hits = map_runs(runs_of(sizes, 4096), [&](const Run& r) {
    const size_t g = lists[r.list].graph;
    const std::span<const uint32_t> rows = lists[r.list].rows;
    Hits out;
    std::string key;
    for (size_t i = r.begin; i < r.end; ++i) {
      const NodeId id = view.node_at(g, rows[i]).id();
      auto n = view.name_in(g, id);
      if (!n) continue;
      out.any_named = true;
      // With no name wanted, the one named node is all the run can tell.
      if (wanted_names.empty() && wanted_last.empty()) break;
      const bool name_wanted = wanted(wanted_names, *n);
      if (!name_wanted && wanted_last.empty()) continue;
      auto q = view.qname_in(g, id);
      auto on = q ? owner_and_name(*q) : std::nullopt;
      if (name_wanted) {
        const bool constructor = lists[r.list].kind == nk::METHOD && on && on->first == *n;
        (constructor ? out.constructors : out.names).emplace_back(*n, id);
      }
      if (wanted_last.empty() || !q) continue;
      if (!on || !wanted(wanted_last, on->second)) continue;
      if (qualified_key(*q, key) && wanted(wanted_qualified, key)) out.qualified.emplace_back(key, id);
    }
    return out;
  });
  absl::flat_hash_map<std::string, Entry> names;
  absl::flat_hash_map<std::string, Entry> qualified;
  bool any_named = false;
  for (auto& h : hits) {
    any_named |= h.any_named;
    for (auto& [key, id] : h.names) insert(names, std::string(key), id);
    for (auto& [key, id] : h.qualified) insert(qualified, std::move(key), id);
  }
  {
    absl::flat_hash_map<std::string, Entry> constructors;
    for (auto& h : hits)
      for (auto& [key, id] : h.constructors)
        if (!names.contains(absl::string_view(key.data(), key.size()))) insert(constructors, std::string(key), id);
    names.merge(constructors);
  }
  hits.clear();
  if (!any_named) return out;

  std::vector<tarv_core::Edge> made;
  uint64_t strong = 0, medium = 0, weak = 0, sections = 0, capped = 0;
  {
    for (const tarv_graph::view::NodeRef& node : section_nodes) {
      ++sections;
      const tarv_core::Cell* code = code_cell(node);
      if (!code) continue;
      absl::flat_hash_set<NodeId> linked;
      for (std::string_view span : backtick_spans(*tarv_code_domain::cells::text_of(*code))) {
        if (span.find('\n') != std::string_view::npos) continue;
        std::string_view s = span_name(span);
        std::optional<NodeId> target;
        std::string_view rule;
        Confidence conf = Confidence::Weak;
        std::string key;
        if (qualified_key(scoped(s), key)) {
          auto hit = qualified.find(key);
          if (hit != qualified.end()) {
            target = hit->second.rep;
            rule = "qualified";
            conf = hit->second.count == 1 ? Confidence::Strong : Confidence::Medium;
          }
        }
        if (!target) {
          std::string_view ident = identifier_from_span(s);
          if (!is_identifier(ident)) continue;
          auto hit = names.find(std::string(ident));
          if (hit == names.end()) continue;
          target = hit->second.rep;
          bool unique = hit->second.count == 1;
          rule = unique ? "unique" : "ambiguous";
          conf = unique ? Confidence::Medium : Confidence::Weak;
        }
        if (*target == node.id() || !linked.insert(*target).second) continue;
        (conf == Confidence::Strong ? strong : conf == Confidence::Medium ? medium : weak) += 1;
        made.push_back(tarv_core::Edge{node.id(), *target, tarv_code_domain::edge_category::DOCUMENTS, conf, {}}.with_cell(
            tarv_code_domain::evidence::Evidence("pass:doclink").with_rule(rule).to_cell()));
        if (linked.size() >= kDocLinkCap) {
          ++capped;
          break;
        }
      }
    }
  }
  if (sections > 0)
    out.lines.push_back(fmt::format("[doclink] {} DOCUMENTS edges (strong={} qualified, medium={} unique, weak={} "
                                    "ambiguous) over {} doc sections",
                                    made.size(), strong, medium, weak, sections));
  if (capped > 0) out.lines.push_back(fmt::format("[doclink] {} sections reached the {}-link cap", capped, kDocLinkCap));
  out.edges = std::move(made);
  return out;
}

void append_doc_links(tarv_graph::merged::MergedGraph& graph, DocLinks found) {
  for (const std::string& line : found.lines) tarv_core::diag::line(line);
  if (!found.edges.empty()) tarv_graph::view::GraphWriter(graph).append_cross_edges(std::move(found.edges));
}

void link_doc_sections(tarv_graph::merged::MergedGraph& graph) { append_doc_links(graph, find_doc_links(graph)); }

}  // namespace tarv_engine::passes
