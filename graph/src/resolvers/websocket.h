#pragma once
// Pairs WebSocket client connection sites with the server handlers they
// reach, comparing paths segment by segment (exact, suffix, path parameters,
// a trailing prefix wildcard). A handler whose own path is only a placeholder
// ("ws", "default") takes the paths of the HTTP routes that lead to it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/src/resolvers/host.h"
#include "graph/src/resolvers/resolver.h"

namespace tarv_graph::resolvers {

class WebSocketStackResolver : public CrossGraphResolver {
 public:
  void collect(const merged::MergedGraph& graph, ResolverOutput& out) const override;
};

namespace websocket {

// The comparable form of a path: lower-cased, split at "/", empty pieces
// dropped.
std::vector<std::string> ws_segments(std::string_view path);

enum class WsMatch : uint8_t { Exact, Suffix, Param, Wildcard };
std::string_view rule_name(WsMatch m);

// How a client's segments meet one handler path; none when they do not.
std::optional<WsMatch> match_segments(const std::vector<std::string>& client, const std::vector<std::string>& handler);

struct WsTarget {
  std::optional<uint32_t> owner;
  size_t handler = 0;
  RepoId repo;
  WsMatch kind = WsMatch::Exact;
};

}  // namespace websocket

template <>
struct host::ScopedCandidate<websocket::WsTarget> {
  static RepoId repo(const websocket::WsTarget& t) { return t.repo; }
  static std::optional<uint32_t> owner(const websocket::WsTarget& t) { return t.owner; }
};

}  // namespace tarv_graph::resolvers
