#include "parsers/code/extractors/src/kit/anchor.h"

#include <algorithm>
#include <tuple>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/confidence.h"
#include "core/src/diag.h"
#include "core/src/json_reader.h"
#include "doc/src/position.h"

namespace tarv_code_extractors::anchor {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::Confidence;
using tarv_core::Edge;
using tarv_core::NodeKindId;

namespace {

bool is_queue_kind(NodeKindId k) { return k == nk::QUEUE_CONSUMER || k == nk::QUEUE_PRODUCER; }

using Triple = std::tuple<uint64_t, uint64_t, uint32_t>;
Triple triple_of(const Edge& e) { return {e.from.value, e.to.value, e.category.value}; }

}  // namespace

SpanIndex build_span_index(std::span<const tarv_core::Node> nodes, const NodeKinds& kinds,
                           std::span<const NodeKindId> kind_list) {
  SpanIndex out;
  for (const auto& n : nodes) {
    auto k = kinds.find(n.id);
    if (k == kinds.end() || std::find(kind_list.begin(), kind_list.end(), k->second) == kind_list.end()) continue;
    auto span = position_span(n.cells);
    if (!span) continue;
    out.push_back(SpanEntry{span->first, span->second, n.id});
  }
  std::sort(out.begin(), out.end(), [](const SpanEntry& a, const SpanEntry& b) {
    if (a.start != b.start) return a.start > b.start;
    if (a.end != b.end) return a.end < b.end;
    return a.symbol.value < b.symbol.value;
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

SpanIndex build_owner_index(std::span<const tarv_core::Node> nodes, const NodeKinds& kinds) {
  static constexpr NodeKindId kOwners[] = {nk::METHOD, nk::FUNCTION};
  return build_span_index(nodes, kinds, kOwners);
}

std::optional<NodeId> owner_of_line(const SpanIndex& index, uint32_t line) {
  // The entries that start after the line come first and hold none of it:
  // skip them at once, so a site inside a function costs a search, not a
  // walk over every function below it.
  auto from = std::partition_point(index.begin(), index.end(), [&](const SpanEntry& e) { return e.start > line; });
  for (auto it = from; it != index.end(); ++it)
    if (it->end >= line) return it->symbol;
  return std::nullopt;
}

OwnerLookup::OwnerLookup(const SpanIndex& index) : index_(index) {
  while (leaves_ < index.size()) leaves_ *= 2;
  max_end_.assign(2 * leaves_, 0);
  for (size_t i = 0; i < index.size(); ++i) max_end_[leaves_ + i] = index[i].end;
  for (size_t i = leaves_ - 1; i > 0; --i) max_end_[i] = std::max(max_end_[2 * i], max_end_[2 * i + 1]);
}

std::optional<NodeId> OwnerLookup::owner_of_line(uint32_t line) const {
  const auto from = static_cast<size_t>(
      std::partition_point(index_.begin(), index_.end(), [&](const SpanEntry& e) { return e.start > line; }) -
      index_.begin());
  if (from >= index_.size()) return std::nullopt;
  // The first leaf at or after `from` whose end reaches the line: climb from
  // the leaf until a right sibling's subtree holds one, then descend into it.
  size_t node = leaves_ + from;
  if (max_end_[node] < line) {
    for (;;) {
      if (node == 1) return std::nullopt;
      if (node % 2 == 0 && max_end_[node + 1] >= line) {
        node = node + 1;
        break;
      }
      node /= 2;
    }
    while (node < leaves_) node = max_end_[2 * node] >= line ? 2 * node : 2 * node + 1;
  }
  if (node - leaves_ >= index_.size()) return std::nullopt;
  return index_[node - leaves_].symbol;
}

bool is_anchorable(NodeKindId kind) {
  switch (kind.value) {
    case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 47: case 48: case 49:
      return true;
    default: return false;
  }
}

std::optional<Edge> owner_edge(NodeKindId kind, NodeId node, NodeId owner) {
  if (!is_anchorable(kind)) return std::nullopt;
  switch (kind.value) {
    case 12: case 14: case 16: case 18: case 20: case 49:
      return Edge{owner, node, ec::USES, Confidence::Medium, {}};
    default:
      return Edge{node, owner, ec::HANDLED_BY, Confidence::Medium, {}};
  }
}

tarv_core::Cell position_cell(std::string_view path, uint32_t line) {
  return tarv_code_domain::cells::to_cell(tarv_code_domain::cells::Position{std::string(path), line, line});
}

std::optional<std::pair<uint32_t, uint32_t>> position_span(std::span<const tarv_core::Cell> cells) {
  for (const auto& c : cells) {
    auto pos = tarv_code_domain::cells::read<tarv_code_domain::cells::Position>(c);
    if (!pos || !pos->start_line || !pos->end_line) continue;
    if (*pos->start_line < 0 || *pos->start_line > UINT32_MAX || *pos->end_line < 0 || *pos->end_line > UINT32_MAX)
      continue;
    auto span = std::make_pair(static_cast<uint32_t>(*pos->start_line), static_cast<uint32_t>(*pos->end_line));
    if (span.second >= span.first) return span;
  }
  return std::nullopt;
}

uint32_t line_of(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  uint64_t n = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

uint32_t LineCounter::line_of(size_t offset) {
  offset = std::min(offset, text_.size());
  const char* base = text_.data();
  if (offset >= at_)
    feeds_ += static_cast<uint64_t>(std::count(base + at_, base + offset, '\n'));
  else
    feeds_ -= static_cast<uint64_t>(std::count(base + offset, base + at_, '\n'));
  at_ = offset;
  return feeds_ > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(feeds_);
}

LineIndex::LineIndex(std::string_view text) : size_(text.size()), starts_{0} {
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1))
    starts_.push_back(nl + 1);
}

size_t LineIndex::line_index(size_t pos) const {
  pos = std::min(pos, size_);
  return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
}

uint32_t LineIndex::line_of(size_t pos) const {
  const size_t n = line_index(pos);
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

size_t LineIndex::line_start(size_t pos) const { return starts_[line_index(pos)]; }

void attach(tarv_code_domain::FileParse& parse, std::string_view path, NodeId module, std::vector<Anchor>& anchors,
            const tarv_code_domain::evidence::Evidence* owner_evidence) {
  if (anchors.empty()) return;
  std::sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) {
    if (a.line != b.line) return a.line < b.line;
    return a.node.value < b.node.value;
  });
  anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());

  const SpanIndex owners = build_owner_index(parse.nodes, parse.nav.node_kinds);
  const OwnerLookup lookup(owners);
  absl::flat_hash_set<Triple> present;
  present.reserve(parse.edges.size() + anchors.size());
  for (const auto& e : parse.edges) present.insert(triple_of(e));
  auto add = [&](Edge e, std::optional<uint32_t> site = std::nullopt) {
    if (!present.insert(triple_of(e)).second) return;
    if (owner_evidence && site)
      tarv_code_domain::evidence::attach(e.cells, tarv_code_domain::evidence::Evidence(*owner_evidence).at(path, *site));
    parse.edges.push_back(std::move(e));
  };

  struct Anchored {
    NodeId node;
    uint32_t line;
    bool owned = false;
  };
  std::vector<Anchored> anchored;
  absl::flat_hash_map<NodeId, size_t> slot;
  for (const Anchor& a : anchors) {
    auto k = parse.nav.node_kinds.find(a.node);
    if (k == parse.nav.node_kinds.end() || !is_anchorable(k->second)) continue;
    auto [it, fresh] = slot.try_emplace(a.node, anchored.size());
    if (fresh) anchored.push_back(Anchored{a.node, a.line});
    auto owner = lookup.owner_of_line(a.line);
    if (!owner) continue;
    add(*owner_edge(k->second, a.node, *owner), a.line);
    anchored[it->second].owned = true;
  }

  absl::flat_hash_map<NodeId, size_t> first_node;
  absl::flat_hash_set<NodeId> extractor_owned;
  for (size_t i = 0; i < parse.nodes.size(); ++i) first_node.try_emplace(parse.nodes[i].id, i);
  for (const auto& e : parse.edges) {
    if (e.category == ec::USES) extractor_owned.insert(e.to);
    if (e.category == ec::HANDLED_BY) extractor_owned.insert(e.from);
  }
  for (const Anchored& a : anchored) {
    if (auto it = first_node.find(a.node); it != first_node.end()) {
      tarv_core::Node& node = parse.nodes[it->second];
      if (!node.cell(ct::POSITION)) node.cells.push_back(position_cell(path, a.line));
    }
    if (a.owned || extractor_owned.contains(a.node)) continue;
    add(Edge{module, a.node, ec::CONTAINS, Confidence::Medium, {}});
  }
}

AnchorStats& AnchorStats::operator+=(const AnchorStats& o) {
  to_methods += o.to_methods;
  to_module += o.to_module;
  unanchored += o.unanchored;
  queue_to_methods += o.queue_to_methods;
  queue_to_module += o.queue_to_module;
  return *this;
}

AnchorStats census(const tarv_code_domain::FileParse& parse) {
  const auto& kinds = parse.nav.node_kinds;
  absl::flat_hash_set<NodeId> in_module, owned;
  for (const auto& e : parse.edges) {
    if (e.category == ec::CONTAINS) {
      auto k = kinds.find(e.from);
      if (k != kinds.end() && k->second == nk::MODULE) in_module.insert(e.to);
    } else if (e.category == ec::USES) {
      owned.insert(e.to);
    } else if (e.category == ec::HANDLED_BY) {
      owned.insert(e.from);
    }
  }
  AnchorStats s;
  absl::flat_hash_set<NodeId> seen;
  for (const auto& n : parse.nodes) {
    if (!seen.insert(n.id).second) continue;
    auto k = kinds.find(n.id);
    if (k == kinds.end() || !is_anchorable(k->second)) continue;
    const bool queue = is_queue_kind(k->second);
    if (owned.contains(n.id)) {
      ++s.to_methods;
      if (queue) ++s.queue_to_methods;
    } else if (in_module.contains(n.id)) {
      ++s.to_module;
      if (queue) ++s.queue_to_module;
    } else {
      ++s.unanchored;
    }
  }
  return s;
}

std::optional<std::string> report_line(const AnchorStats& s, std::string_view repo_label) {
  if (s.to_methods == 0 && s.to_module == 0 && s.unanchored == 0) return std::nullopt;
  std::string queue;
  if (s.queue_to_methods != 0 || s.queue_to_module != 0)
    queue = fmt::format(" (queue: {} to methods, {} to module)", s.queue_to_methods, s.queue_to_module);
  return fmt::format("[marker-anchor] {} anchored to methods, {} to module, {} unanchored{} repo={}", s.to_methods,
                     s.to_module, s.unanchored, queue, repo_label);
}

void report(const AnchorStats& stats, std::string_view repo_label) {
  if (auto line = report_line(stats, repo_label)) tarv_core::diag::line(*line);
}

}  // namespace tarv_code_extractors::anchor
