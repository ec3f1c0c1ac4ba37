#include "graph/src/resolvers/graphql.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/cross_service.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "graph/src/resolvers/keyed_calls.h"

namespace tarv_graph::resolvers {

namespace {

std::string_view trim_underscores(std::string_view s) {
  while (!s.empty() && s.front() == '_') s.remove_prefix(1);
  while (!s.empty() && s.back() == '_') s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> gql_key(std::string_view name) {
  namespace uni = tarv_core::unicode;
  using tarv_core::ascii::is_one_of;
  const std::string whole = uni::to_lower(name);
  if (is_one_of(whole, {"request", "usequery", "usemutation", "uselazyquery", "client.query", "client.mutate",
                        "usesubscription", "graphql-request", "client.subscribe"}))
    return std::nullopt;
  std::string_view text = name;
  if (text.size() > 3 && text.starts_with("use")) {
    auto fourth = uni::decode(text, 3);
    if (fourth.ok && uni::general_category(fourth.cp) == "Lu") text.remove_prefix(3);
  }
  const std::string t = uni::to_lower(text);
  if (t.empty()) return std::nullopt;
  auto ident_start = [](char c) { return tarv_core::ascii::is_alpha(c) || c == '_'; };
  if (!ident_start(t[0]) ||
      !std::all_of(t.begin() + 1, t.end(), [](char c) { return tarv_core::ascii::is_alnum(c) || c == '_'; }))
    return std::nullopt;
  std::string_view rest = t;
  for (std::string_view suffix : {"query", "mutation", "subscription"}) {
    if (!rest.ends_with(suffix)) continue;
    std::string_view before = rest.substr(0, rest.size() - suffix.size());
    if (trim_underscores(before).size() >= 2) {
      rest = before;
      break;
    }
  }
  std::string_view key = trim_underscores(rest);
  if (key.size() < 2 || is_one_of(key, {"type", "query", "mutation", "resolver", "graphene", "objecttype",
                                        "strawberry", "subscription", "resolvefield"}))
    return std::nullopt;
  return std::string(key);
}

void GraphQLStackResolver::collect(const merged::MergedGraph& graph, ResolverOutput& out) const {
  namespace nk = tarv_code_domain::node_kind;
  namespace naming = tarv_code_domain::naming;
  const view::GraphView view(graph);
  const auto kinds = nodes_by_kind(graph);
  const KindIndex entries =
      build_kind_index(view, nk::GRAPHQL_RESOLVER, naming::kGraphqlResolverPrefix, kinds.get());
  std::vector<const KindIndex::value_type*> sorted;
  sorted.reserve(entries.size());
  for (const auto& entry : entries) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  uint64_t pairs = 0, type_level = 0, unkeyable = 0, no_match = 0;
  KindIndex by_key;
  for (const auto* entry : sorted) {
    auto key = gql_key(entry->first);
    if (!key) {
      type_level += entry->second.size();
      continue;
    }
    auto& list = by_key[*key];
    list.insert(list.end(), entry->second.begin(), entry->second.end());
  }

  KeyedLinks links(view, "graphql", nk::GRAPHQL_OPERATION, nk::GRAPHQL_RESOLVER,
                   tarv_code_domain::edge_category::GRAPHQL_CALLS, kinds.get());
  for_each_keyed_node(view, nk::GRAPHQL_OPERATION, naming::kGraphqlOperationPrefix,
                      [&](const view::NodeRef& node, std::string_view name) {
                        auto key = gql_key(name);
                        if (!key) {
                          ++unkeyable;
                          return;
                        }
                        auto hit = by_key.find(*key);
                        if (hit == by_key.end()) {
                          ++no_match;
                          return;
                        }
                        pairs += links.link(node, hit->second);
                      },
                      kinds.get());
  links.finish(out);
  if (type_level != 0 || unkeyable != 0 || pairs != 0 || no_match != 0)
    out.linef("[graphql-resolve] {} pairs; dropped: type-level={}, unkeyable={}, no-match={}; narrowed-by-host={}",
              pairs, type_level, unkeyable, no_match, links.narrowed());
}

}  // namespace tarv_graph::resolvers
