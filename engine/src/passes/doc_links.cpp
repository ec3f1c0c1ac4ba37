#include "engine/src/passes/doc_links.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <string>

#include "code-domain/src/cell_type.h"
#include "core/src/diag.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"

namespace tarv_engine::passes {
namespace {

namespace nk = tarv_code_domain::node_kind;
using tarv_core::Confidence;
using tarv_core::NodeId;

bool linkable(tarv_core::NodeKindId k) {
  return k == nk::CLASS || k == nk::FUNCTION || k == nk::METHOD || k == nk::INTERFACE || k == nk::STRUCT ||
         k == nk::ENUM || k == nk::COMPONENT || k == nk::SERVICE || k == nk::DATA_ENTITY || k == nk::STATE_VAR;
}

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

// The last two "::" segments of `q`, when it has at least two.
std::optional<std::pair<std::string_view, std::string_view>> owner_and_name(std::string_view q) {
  size_t last = q.rfind("::");
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view head = q.substr(0, last);
  size_t prev = head.rfind("::");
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

void link_doc_sections(tarv_graph::merged::MergedGraph& graph) {
  absl::flat_hash_map<std::string, Entry> names;
  absl::flat_hash_map<std::string, Entry> qualified;
  for (const auto& g : graph.repos) {
    if (g.nodes.empty() || g.nav.node_kinds.empty()) continue;
    for (const auto& node : g.nodes) {
      auto k = g.nav.node_kinds.find(node.id);
      if (k == g.nav.node_kinds.end() || !linkable(k->second)) continue;
      auto n = g.nav.node_names.find(node.id);
      if (n == g.nav.node_names.end()) continue;
      insert(names, n->second, node.id);
      auto q = g.nav.node_qnames.find(node.id);
      if (q == g.nav.node_qnames.end()) continue;
      auto on = owner_and_name(q->second);
      if (!on || !is_identifier(on->first) || !is_identifier(on->second)) continue;
      insert(qualified, std::string(on->first) + "::" + std::string(on->second), node.id);
    }
  }
  if (names.empty()) return;

  std::vector<tarv_core::Edge> made;
  uint64_t strong = 0, medium = 0, weak = 0, sections = 0, capped = 0;
  for (const auto& g : graph.repos) {
    for (const auto& node : g.nodes) {
      auto k = g.nav.node_kinds.find(node.id);
      if (k == g.nav.node_kinds.end() || k->second != nk::DOC_SECTION) continue;
      ++sections;
      const tarv_core::Cell* code = nullptr;
      for (const auto& c : node.cells)
        if (c.cell_type == tarv_code_domain::cell_type::CODE && c.payload.is_text()) {
          code = &c;
          break;
        }
      if (!code) continue;
      absl::flat_hash_set<NodeId> linked;
      for (std::string_view span : backtick_spans(code->payload.data)) {
        if (span.find('\n') != std::string_view::npos) continue;
        std::string_view s = tarv_core::unicode::trim(span);
        while (s.ends_with("()")) s.remove_suffix(2);
        std::optional<NodeId> target;
        std::string_view rule;
        Confidence conf = Confidence::Weak;
        std::string q(s);
        for (size_t at = q.find('.'); at != std::string::npos; at = q.find('.', at + 2)) q.replace(at, 1, "::");
        if (auto on = owner_and_name(q); on && is_identifier(on->first) && is_identifier(on->second)) {
          auto hit = qualified.find(std::string(on->first) + "::" + std::string(on->second));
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
        if (*target == node.id || !linked.insert(*target).second) continue;
        (conf == Confidence::Strong ? strong : conf == Confidence::Medium ? medium : weak) += 1;
        made.push_back(tarv_core::Edge{node.id, *target, tarv_code_domain::edge_category::DOCUMENTS, conf, {}}.with_cell(
            tarv_code_domain::evidence::Evidence("pass:doclink").with_rule(rule).to_cell()));
        if (linked.size() >= kDocLinkCap) {
          ++capped;
          break;
        }
      }
    }
  }
  if (sections > 0)
    tarv_core::diag::linef("[doclink] {} DOCUMENTS edges (strong={} qualified, medium={} unique, weak={} ambiguous) over "
                 "{} doc sections",
                 made.size(), strong, medium,
                 weak, sections);
  if (capped > 0)
    tarv_core::diag::linef("[doclink] {} sections reached the {}-link cap", capped,
                 kDocLinkCap);
  for (auto& e : made) graph.cross_edges.push_back(std::move(e));
}

}  // namespace tarv_engine::passes
