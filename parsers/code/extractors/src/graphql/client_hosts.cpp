#include "parsers/code/extractors/src/graphql/client_hosts.h"

#include <algorithm>
#include <array>

#include "code-domain/src/naming/endpoint.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/graphql/graphql.h"
#include "parsers/code/extractors/src/graphql/scan.h"

namespace tarv_code_extractors::graphql {

namespace {

constexpr std::array<std::string_view, 13> kClientPackages{
    "@apollo/client", "apollo-client", "@apollo/react-hooks", "react-apollo",  "apollo-angular",
    "@vue/apollo-composable", "urql", "@urql/", "graphql-hooks", "react-relay", "relay-runtime",
    "graphql-tag",    "graphql-request"};

// Whether `name` follows at `at` and is closed by a quote or "/" (a name
// ending in "/" needs nothing after it).
bool imports(std::string_view text, size_t at, std::string_view name) {
  if (text.substr(at, name.size()) != name) return false;
  if (name.ends_with('/')) return true;
  const size_t after = at + name.size();
  return after < text.size() && (text[after] == '"' || text[after] == '\'' || text[after] == '/');
}

bool has_bounded(std::string_view text, std::string_view needle) {
  for (size_t m = text.find(needle); m != std::string_view::npos; m = text.find(needle, m + 1))
    if (word_bounded(text, m)) return true;
  return false;
}

}  // namespace

std::string GqlContext::label() const {
  std::string out;
  for (auto [on, word] : {std::pair{client, "client"}, std::pair{graphql_request, "graphql-request"},
                          std::pair{gql_tag, "gql-tag"}, std::pair{tanstack, "tanstack"}}) {
    if (!on) continue;
    if (!out.empty()) out += '+';
    out += word;
  }
  return out.empty() ? "none" : out;
}

GqlContext gql_context(std::string_view text) {
  GqlContext c;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"' && text[i] != '\'') continue;
    const size_t at = i + 1;
    if (!c.client)
      c.client = std::any_of(kClientPackages.begin(), kClientPackages.end(),
                             [&](std::string_view p) { return imports(text, at, p); });
    if (!c.graphql_request) c.graphql_request = imports(text, at, "graphql-request");
    if (!c.tanstack)
      c.tanstack = text.substr(at).starts_with("@tanstack/") || imports(text, at, "react-query") ||
                   imports(text, at, "vue-query") || imports(text, at, "svelte-query");
  }
  if (!c.graphql_request) c.graphql_request = has_bounded(text, "GraphQLClient(");
  for (std::string_view tag : {"gql`", "graphql`", "gql(", "graphql("})
    if (has_bounded(text, tag)) {
      c.gql_tag = true;
      break;
    }
  return c;
}

std::vector<std::pair<std::string, uint32_t>> graphql_client_hosts(std::string_view text) {
  struct Callee {
    std::string_view name;
    bool needs_new;
  };
  static constexpr std::array<Callee, 5> kOptionCallees{
      {{"ApolloClient", true}, {"HttpLink", true}, {"createHttpLink", false}, {"createClient", false}, {"Client", true}}};
  static constexpr std::array<std::string_view, 2> kKeys{"uri", "url"};
  const bool named = std::any_of(kOptionCallees.begin(), kOptionCallees.end(),
                                 [&](const Callee& c) { return text.find(c.name) != std::string_view::npos; }) ||
                     text.find("GraphQLClient") != std::string_view::npos;
  if (!named) return {};
  const GqlContext ctx = gql_context(text);
  if (!ctx.client && !ctx.graphql_request) return {};
  std::vector<ClientSite> sites;
  for (const Callee& c : kOptionCallees) {
    auto found = client_option_urls(text, c.name, c.needs_new, kKeys);
    sites.insert(sites.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  auto positional = client_positional_urls(text, "GraphQLClient");
  sites.insert(sites.end(), std::make_move_iterator(positional.begin()), std::make_move_iterator(positional.end()));
  return client_sites_in_order(text, std::move(sites));
}

}  // namespace tarv_code_extractors::graphql
