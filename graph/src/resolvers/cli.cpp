#include "graph/src/resolvers/cli.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/cells/argv.h"
#include "code-domain/src/naming/cross_service.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "graph/src/resolvers/nodes_by_kind.h"

namespace tarv_graph::resolvers {

namespace {

namespace naming = tarv_code_domain::naming;

// The argument lists read per invocation; later ones are ignored.
constexpr size_t kMaxArgvLists = 8;

// A word that may name a subcommand: lower-case letters, digits and "-:_",
// starting with a letter or digit.
bool is_subcommand_word(std::string_view arg) {
  using tarv_core::ascii::is_digit;
  using tarv_core::ascii::is_lower;
  if (arg.empty() || !(is_lower(arg[0]) || is_digit(arg[0]))) return false;
  return std::all_of(arg.begin() + 1, arg.end(),
                     [](char c) { return is_lower(c) || is_digit(c) || c == '-' || c == ':' || c == '_'; });
}

}  // namespace

void CliInvocationResolver::collect(const merged::MergedGraph& graph, ResolverOutput& out) const {
  namespace nk = tarv_code_domain::node_kind;
  const view::GraphView view(graph);
  const auto kinds = nodes_by_kind(graph);
  const KindIndex commands_by_key =
      build_kind_index(view, nk::CLI_COMMAND, naming::kCliCommandPrefix, kinds.get());
  uint64_t commands = 0, invocations = 0, bin = 0, sub = 0;
  for (const auto& [key, list] : commands_by_key) commands += list.size();

  absl::flat_hash_set<std::pair<NodeId, NodeId>> seen;
  std::vector<tarv_core::Edge> edges;
  auto write = [&](NodeId from, const ServiceTarget& command, Confidence confidence) {
    if (!seen.insert({from, command.id}).second) return false;
    edges.push_back({from, command.id, tarv_code_domain::edge_category::CLI_INVOKES, confidence, {}});
    return true;
  };
  for (size_t r = 0; r < view.graph_count(); ++r) {
    for (uint32_t at : kinds->positions(r, nk::CLI_INVOCATION)) {
      const view::NodeRef node = view.node_at(r, at);
      const std::optional<std::string_view> q = node.qname_if();
      if (!q || !q->starts_with(naming::kCliInvocationPrefix)) continue;
      ++invocations;
      std::string_view key = q->substr(naming::kCliInvocationPrefix.size());
      if (auto hit = commands_by_key.find(std::string(key)); hit != commands_by_key.end())
        for (const auto& command : hit->second)
          if (write(node.id(), command, weaker(node.confidence(), command.confidence))) ++bin;

      std::vector<std::vector<std::string>> lists;
      for (const auto& cell : node.cells()) {
        if (lists.size() >= kMaxArgvLists) break;
        auto argv = tarv_code_domain::cells::read<tarv_code_domain::cells::Argv>(cell);
        if (!argv) continue;
        for (auto& list : argv->lists) {
          if (lists.size() >= kMaxArgvLists) break;
          lists.push_back(std::move(list));
        }
      }
      for (const auto& list : lists)
        for (const auto& arg : list) {
          if (!is_subcommand_word(arg)) continue;
          auto hit = commands_by_key.find(arg);
          if (hit == commands_by_key.end()) continue;
          for (const auto& command : hit->second)
            if (write(node.id(), command, Confidence::Weak)) ++sub;
        }
    }
  }
  std::stable_sort(edges.begin(), edges.end(), [](const tarv_core::Edge& a, const tarv_core::Edge& b) {
    return std::pair(a.from.value, a.to.value) < std::pair(b.from.value, b.to.value);
  });
  out.edges.insert(out.edges.end(), std::make_move_iterator(edges.begin()), std::make_move_iterator(edges.end()));
  if (invocations != 0 || commands != 0)
    out.linef("[cli] commands={} invocations={} paired={} (bin={} sub={})", commands, invocations, bin + sub, bin, sub);
}

}  // namespace tarv_graph::resolvers
