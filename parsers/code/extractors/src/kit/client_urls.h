#pragma once
// The server hosts that client libraries are configured with, read from the
// URL literal of an options key (`new ApolloClient({ uri: "https://..." })`,
// `httpBatchLink({ url: "https://..." })`) or of a first argument
// (`new GraphQLClient("https://...")`). The GraphQL and tRPC host scans
// share these steps; each names its own callees and keys.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarv_code_extractors::graphql {

// A URL literal found at `offset` (its opening quote) naming `host`.
struct ClientSite {
  size_t offset = 0;
  std::string host;
};

// The sites found through the options object of every call of `callee`, in
// the order of the calls; only the first of `keys` followed by ":" at the
// object's top level is read.
std::vector<ClientSite> client_option_urls(std::string_view text, std::string_view callee, bool needs_new,
                                           std::span<const std::string_view> keys);
// The site of a quoted absolute URL at `position`, when the literal is a
// whole argument or value.
std::optional<ClientSite> single_url_literal(std::string_view text, size_t position);
// (host, 0-based line) of the sites in offset order, one per offset.
std::vector<std::pair<std::string, uint32_t>> client_sites_in_order(std::string_view text,
                                                                    std::vector<ClientSite> sites);
// The sites given as the first argument of `new <callee>(...)`.
std::vector<ClientSite> client_positional_urls(std::string_view text, std::string_view callee);

}  // namespace tarv_code_extractors::graphql
