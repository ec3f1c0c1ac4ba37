#include "engine/src/external/overlay.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "code-domain/src/cells/origin.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "code-domain/src/snapshots/redact.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/answers/scope.h"
#include "graph/src/nav.h"
#include "graph/src/view.h"

namespace tarv_engine::external::overlay {

namespace tc = tarv_code_domain::tarv_config;
using tarv_graph::cells::QnameIndex;
using tarv_graph::merged::MergedGraph;

namespace {

// One stanza whose endpoints and category all resolved.
struct Bound {
  std::optional<std::string> note;
  NodeId from;
  NodeId to;
  uint64_t ordinal = 0;
  tarv_core::EdgeCategoryId category;
  uint32_t line = 0;
  tc::Origin origin = tc::Origin::llm;
};

// The line of "<n>" when it is an unsigned 32-bit decimal with an optional "+".
std::optional<uint32_t> read_line(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<NodeId> found(const tarv_graph::cells::CellTarget& t) {
  if (const auto* b = std::get_if<tarv_graph::cells::Bound>(&t)) return b->id;
  if (const auto* a = std::get_if<tarv_graph::cells::Ambiguous>(&t)) return a->id;
  return std::nullopt;
}

std::string_view provenance(tc::Origin o) { return o == tc::Origin::human ? "overlay:human" : "overlay:llm"; }

}  // namespace

std::vector<uint32_t> rejected_edge_lines(std::span<const std::string> problems) {
  return rejected_stanza_lines(problems, "[[edge]]");
}

std::vector<uint32_t> rejected_stanza_lines(std::span<const std::string> problems, std::string_view header) {
  constexpr std::string_view kPrefix = ".tarv/overlay.toml:";
  const std::string lead = std::string(header) + " ";
  std::vector<uint32_t> lines;
  for (std::string_view p : problems) {
    if (!p.starts_with(kPrefix)) continue;
    p.remove_prefix(kPrefix.size());
    const size_t sep = p.find(": ");
    if (sep == std::string_view::npos) continue;
    auto line = read_line(p.substr(0, sep));
    if (line && p.substr(sep + 2).starts_with(lead)) lines.push_back(*line);
  }
  return lines;
}

std::optional<NodeId> bind(const MergedGraph& graph, const QnameIndex& repo, std::optional<QnameIndex>& whole,
                           std::string_view qname) {
  if (auto id = found(repo.resolve(qname, std::nullopt, std::nullopt))) return id;
  if (!whole) whole = QnameIndex::build(graph, false, tarv_core::RepoId{});
  return found(whole->resolve(qname, std::nullopt, std::nullopt));
}

std::optional<EdgeTally> apply_overlay_edges(MergedGraph& graph, const RepoInputs& inputs,
                                             const tc::LoadedConfig& config, EdgeStage& stage) {
  const std::vector<uint32_t> rejected = rejected_edge_lines(config.errors);
  const auto& stanzas = config.config.edge;
  if (stanzas.empty() && rejected.empty()) return std::nullopt;

  EdgeTally tally;
  tally.declared = stanzas.size() + rejected.size();
  tally.rejected = rejected.size();
  std::vector<Bound> bound;
  if (!stanzas.empty()) {
    const QnameIndex index = QnameIndex::build(graph, true, inputs.repo);
    for (size_t k = 0; k < stanzas.size(); ++k) {
      const tc::EdgeDecl& decl = stanzas[k].value;
      const uint32_t line = config.line_of(stanzas[k].start);
      const uint64_t ordinal =
          k + 1 + static_cast<uint64_t>(std::count_if(rejected.begin(), rejected.end(), [&](uint32_t r) { return r < line; }));
      const auto from = overlay::bind(graph, index, stage.index, decl.from);
      const auto to = overlay::bind(graph, index, stage.index, decl.to);
      const auto category = decl.category_id();
      if (!category) {
        ++tally.rejected;
        continue;
      }
      if (!from || !to) {
        ++tally.orphaned;
        const std::string_view missing = !from ? (!to ? "from,to" : "from") : "to";
        tally.lines.push_back(fmt::format("orphaned edge#{} {}:{} from={} to={} category={} (no node: {})", ordinal,
                                          tc::kOverlayFile, line, decl.from, decl.to, decl.category, missing));
        continue;
      }
      bound.push_back(Bound{decl.note, *from, *to, ordinal, *category, line, decl.origin});
    }
  }
  if (!stage.existing) {
    stage.existing.emplace();
    for (const auto& e : graph.all_edges()) stage.existing->insert(EdgeKey{e.from, e.to, e.category});
  }
  for (const Bound& b : bound) {
    const std::string rule = fmt::format("edge#{}", b.ordinal);
    if (!stage.existing->insert(EdgeKey{b.from, b.to, b.category}).second) {
      ++tally.redundant;
      tally.lines.push_back(fmt::format("redundant {} {}:{} {} -> {} category={} (already an edge)", rule,
                                        tc::kOverlayFile, b.line, qname_of(graph, b.from),
                                        qname_of(graph, b.to),
                                        tarv_code_domain::edge_category::name(b.category)));
      continue;
    }
    tarv_code_domain::cells::Origin origin{{"provenance", provenance(b.origin)}, {"rule", rule}};
    if (b.note) {
      auto masked = tarv_code_domain::snapshots::redact_untrusted(*b.note);
      if (masked.count > 0)
        tally.lines.push_back(fmt::format("redacted {} {}:{} note spans={}", rule, tc::kOverlayFile, b.line,
                                          masked.count));
      origin.members.emplace_back("note", std::move(masked.text));
    }
    const auto evidence =
        tarv_code_domain::evidence::Evidence("overlay:edge").with_rule(rule).at(tc::kOverlayFile, b.line - 1);
    const auto confidence = b.origin == tc::Origin::human ? tarv_core::Confidence::Medium : tarv_core::Confidence::Weak;
    tarv_graph::view::GraphWriter(graph).append_cross_edge(tarv_core::Edge{b.from, b.to, b.category, confidence, {}}
                                                               .with_cell(tarv_code_domain::cells::to_cell(origin))
                                                               .with_cell(evidence.to_cell()));
    ++tally.applied;
    ++(b.origin == tc::Origin::human ? tally.human : tally.llm);
  }
  tarv_core::diag::linef(
      "[overlay] edges repo={} declared={} applied={} redundant={} orphaned={} rejected={} (llm={} human={})",
      inputs.label, tally.declared, tally.applied, tally.redundant, tally.orphaned, tally.rejected, tally.llm,
      tally.human);
  print_details("[overlay]", tally.lines);
  return tally;
}

std::vector<std::pair<NodeId, std::optional<std::string>>> server_routes(const MergedGraph& graph,
                                                                         const answers::Locator& locator,
                                                                         const RepoInputs& inputs) {
  std::vector<std::pair<NodeId, std::optional<std::string>>> out;
  absl::flat_hash_set<NodeId> kept;
  const tarv_graph::view::GraphView view(graph);
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    if (view.repo_of(gi) != inputs.repo) continue;
    for (const tarv_graph::view::NodeRef node : view.nodes_of(gi)) {
      if (node.kind() != tarv_code_domain::node_kind::ROUTE) continue;
      if (tarv_graph::nav::is_nav_route(node.cells()) || !kept.insert(node.id()).second) continue;
      out.emplace_back(node.id(), locator.file_of(node.id()));
    }
  }
  return out;
}

std::string mount_scope(const MergedGraph& graph, std::string_view scope) {
  std::string_view s = tarv_core::unicode::trim(scope);
  if (s == ".") return ".";
  while (s.starts_with("./")) s.remove_prefix(2);
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.empty()) return ".";
  return answers::resolve_scope(graph, s);
}

}  // namespace tarv_engine::external::overlay
