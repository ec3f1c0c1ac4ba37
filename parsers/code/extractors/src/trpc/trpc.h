#pragma once
// tRPC: a back end declares its API as router object literals whose entries
// are procedures, nested routers or other router variables; a client calls a
// procedure through a proxy by its dotted path (`api.user.byId.useQuery(`,
// `caller.user.byId(`). Procedures become RPC_PROCEDURE nodes "rpc:<path>"
// and calls RPC_CALL nodes "rpc_call:<path>", one per distinct path in a
// file, so the resolver pairs them by path.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "core/src/node.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/kit/trpc_calls.h"

namespace tarv_code_extractors::trpc {

// A file without any of these declares no router.
inline constexpr std::array<std::string_view, 4> kRouterMarkers{"createTRPCRouter", "t.router(", "= router({",
                                                                "initTRPC"};
// A file without any of these makes no client call.
inline constexpr std::array<std::string_view, 4> kCallMarkers{"trpc", "api", "client", "createCaller"};
// The link calls whose `url` option names the server.
inline constexpr std::array<std::string_view, 4> kLinkCalls{"httpBatchLink", "httpLink", "httpBatchStreamLink",
                                                            "unstable_httpBatchStreamLink"};

struct TrpcNodes {
  std::vector<tarv_core::Node> nodes;
  std::vector<anchor::Anchor> anchors;
  tarv_code_domain::CodeNav nav;
  uint64_t routers = 0;  // router declarations with at least one procedure
  uint64_t callers = 0;  // call sites through server-side caller variables
};

// ---- Routers ----------------------------------------------------------------

struct RouterDecl {
  std::string name;
  std::string prefix;  // the path prefix when nothing mounts the router
  std::vector<std::pair<std::string, size_t>> procedures;  // (key, offset of the entry)
  std::vector<std::pair<std::string, std::string>> mounts;  // (key, router variable)
};

TrpcNodes extract_trpc_procedure_nodes(std::string_view text, tarv_core::NodeId module, tarv_core::RepoId repo);

// Whether `text` begins with a router-building call whose argument opens
// with "{": (true, position of the "{").
std::pair<bool, size_t> router_call_open(std::string_view text);
// Parses the inside of a router literal; `offsets` maps each byte of `body`
// to its offset in the file.
void parse_router_body(std::string_view body, const std::vector<size_t>& offsets, std::string_view prefix,
                       RouterDecl& decl, int depth);
// The path prefixes of router `index`, through the routers that mount it.
std::vector<std::string> router_prefixes(const std::vector<RouterDecl>& routers, size_t index, int depth);

// ---- Calls ------------------------------------------------------------------

TrpcNodes extract_trpc_call_nodes(std::string_view text, tarv_core::NodeId module, tarv_core::RepoId repo);
// (host, 0-based line) of the server URLs configured in client links.
std::vector<std::pair<std::string, uint32_t>> trpc_client_hosts(std::string_view text);

}  // namespace tarv_code_extractors::trpc
