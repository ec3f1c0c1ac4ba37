// WebSocket clients and handlers: segment matching, placeholder handlers
// reached through HTTP routes, host narrowing and the counter line.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/src/resolvers/websocket.h"
#include "graph/tests/cross_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::resolvers {
namespace websocket_test {

namespace t = tarv_graph::testing;
using ::testing::ElementsAre;

TEST(WebSocket, SegmentMatching) {
  struct Case {
    std::string_view client, handler, want;
  };
  const std::vector<Case> cases = {
      {"/ws/chat", "/ws/chat", "exact"},
      {"/WS//Chat/", "ws/chat", "exact"},
      {"/api/ws/chat", "/ws/chat", "suffix"},
      {"/ws/chat", "/api/ws/chat", "suffix"},
      {"/rooms/{id}", "/rooms/:id", "param"},
      {"/rooms/42", "/rooms/:id", "param"},
      {"/rooms/42", "/rooms/{roomId}", "param"},
      {"/rooms/{x}", "/rooms/42", "param"},
      {"/rooms/42/live", "/rooms/:id", "none"},  // no suffix once a parameter is present
      {"/chat", "/chat*", "wildcard"},
      {"/chatroom", "/chat*", "wildcard"},
      {"/chat/x", "/chat*", "none"},
      {"/a/chat", "/b/chat*", "none"},
      {"/x", "*", "none"},
      {"*", "/x", "none"},
      {"/", "/", "none"},
      {"/a/b", "/c/b/d", "none"},
  };
  for (const auto& c : cases) {
    auto m = websocket::match_segments(websocket::ws_segments(c.client), websocket::ws_segments(c.handler));
    EXPECT_EQ(m ? websocket::rule_name(*m) : "none", c.want) << c.client << " ~ " << c.handler;
  }
}

tarv_core::Cell hit(std::string_view host) {
  return {t::ct::ENDPOINT_HIT, tarv_core::CellPayload::json(fmt::format(R"({{"via":"ws","host":"{}"}})", host))};
}

TEST(WebSocket, ResolverRulesPlaceholdersAndHosts) {
  t::RepoBuilder chat(1), live(2), web(3);
  chat.add(t::nk::INFRA_RESOURCE, "infra:service:chat", "chat");
  chat.add(t::nk::WS_HANDLER, "ws:/ws/chat @svc/chat", "h1");
  live.add(t::nk::WS_HANDLER, "ws:/ws/chat", "h2");
  live.graph().nodes.back().confidence = Confidence::Medium;
  // A placeholder handler whose function is reached by a route, directly and
  // through a caller.
  NodeId h3 = live.add(t::nk::WS_HANDLER, "ws:default", "h3");
  NodeId fn = live.add(t::nk::METHOD, "live::serve", "serve");
  NodeId wrapper = live.add(t::nk::METHOD, "live::wrap", "wrap");
  NodeId route = live.add(t::nk::ROUTE, "GET /live", "r");
  NodeId route2 = live.add(t::nk::ROUTE, "route:/stream", "r2");
  live.edge(h3, fn, t::ec::HANDLED_BY);
  live.edge(route, fn, t::ec::HANDLED_BY);
  live.edge(wrapper, fn, t::ec::CALLS);
  live.edge(route2, wrapper, t::ec::HANDLED_BY);
  live.add(t::nk::WS_HANDLER, "ws:ws", "h4");  // placeholder nothing reaches
  live.add(t::nk::WS_HANDLER, "ws:*", "h5");
  web.add(t::nk::WS_CLIENT, "ws_client:/ws/chat", "c1");
  web.add(t::nk::WS_CLIENT, "ws_client:/ws/chat @web", "c2", std::nullopt, {hit("chat-service:443")});
  web.add(t::nk::WS_CLIENT, "ws_client:/live", "c3");
  web.add(t::nk::WS_CLIENT, "ws_client:/stream", "c4");
  web.add(t::nk::WS_CLIENT, "ws_client:ws", "c5");
  auto g = t::merge({chat.take(), live.take(), web.take()});
  tarv_testing::StderrCapture cap;
  WebSocketStackResolver().resolve(g);
  // Placeholder handlers a client misses: h3, h4, h5 for the two chat
  // clients, h4 and h5 for the others (10); the generic client skips all five.
  EXPECT_EQ(cap.take(),
            "[evidence-rules] resolver=websocket exact=2 suffix=0 param=0 inherited=2 wildcard=0 host=1\n"
            "[ws-resolve] 5 pairs (exact=2 suffix=0 param=0 inherited=2 wildcard=0 host=1) dropped-generic=15 "
            "narrowed-by-host=1\n");
  EXPECT_THAT(t::render_cross(g), ElementsAre("r3:ws_client:/ws/chat -> r1:ws:/ws/chat @svc/chat strong exact",
                                              "r3:ws_client:/ws/chat -> r2:ws:/ws/chat medium exact",
                                              "r3:ws_client:/ws/chat @web -> r1:ws:/ws/chat @svc/chat strong host",
                                              "r3:ws_client:/live -> r2:ws:default strong inherited",
                                              "r3:ws_client:/stream -> r2:ws:default strong inherited"));

  t::RepoBuilder quiet_repo(1);
  quiet_repo.add(t::nk::WS_HANDLER, "ws:/a", "h");
  quiet_repo.add(t::nk::WS_CLIENT, "ws_client:/b", "c");
  auto g2 = t::merge({quiet_repo.take()});
  tarv_testing::StderrCapture quiet;
  WebSocketStackResolver().resolve(g2);
  EXPECT_EQ(quiet.take(), "");
}

// Every client is paired with exactly the handlers the segment rules accept,
// whatever the shape of either path, and each placeholder handler it misses
// counts as dropped.
TEST(WebSocket, ResolverPairsWhatTheSegmentRulesAccept) {
  const std::vector<std::string_view> handler_paths = {
      "/ws/chat", "/chat", "/api/ws/chat", "/rooms/:id", "/rooms/{roomId}/live", "/:org/rooms/:id", "/:a",
      "/:a/:b", "/chat*", "/ws/chat*", "/x/*", "/Rooms/42", "/rooms/<int:id>", "/feed/:id*", "*"};
  const std::vector<std::string_view> client_paths = {
      "/ws/chat", "/chat", "/chatroom", "/api/ws/chat", "/rooms/42", "/rooms/{id}", "/rooms/42/live",
      "/{org}/rooms/7", "/acme/rooms/7", "/solo", "/a/b", "/ws/chatty", "/x/*", "/y/*", "/feed/1",
      "/feed/{x}", "/{a}", "/", "*"};
  t::RepoBuilder servers(1), clients(2);
  for (std::string_view p : handler_paths) servers.add(t::nk::WS_HANDLER, fmt::format("ws:{}", p), "h");
  for (std::string_view p : client_paths) clients.add(t::nk::WS_CLIENT, fmt::format("ws_client:{}", p), "c");
  std::vector<std::string> want;
  uint64_t dropped = 0;
  for (std::string_view c : client_paths)
    for (std::string_view h : handler_paths) {
      if (h == "*") {
        if (c != "*") ++dropped;
        continue;
      }
      if (auto m = websocket::match_segments(websocket::ws_segments(c), websocket::ws_segments(h)))
        want.push_back(fmt::format("r2:ws_client:{} -> r1:ws:{} strong {}", c, h, websocket::rule_name(*m)));
    }
  ASSERT_GT(want.size(), 20u);
  auto g = t::merge({servers.take(), clients.take()});
  tarv_testing::StderrCapture cap;
  WebSocketStackResolver().resolve(g);
  EXPECT_EQ(t::render_cross(g), want);
  EXPECT_THAT(cap.take(), ::testing::HasSubstr(fmt::format("dropped-generic={} ", dropped + handler_paths.size())));
}

}  // namespace websocket_test
}  // namespace tarv_graph::resolvers
