#pragma once
// Both ends of WebSocket traffic found in source text: server sites become
// WS_HANDLER nodes "ws:<channel>", client sites WS_CLIENT nodes
// "ws_client:<channel>" with the host their URL literal shows. The channel
// is the URL path (/chat), a channel class (ChatChannel), a Phoenix topic,
// or a fixed fallback ("ws", "default"). The WebSocket resolver pairs
// clients with handlers by channel and narrows by host.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "core/src/ids.h"
#include "core/src/node.h"
#include "parsers/code/extractors/src/kit/anchor.h"

namespace tarv_code_extractors::websocket {

struct WsNodes {
  std::vector<tarv_core::Node> nodes;
  std::vector<anchor::Anchor> sites;
  tarv_code_domain::CodeNav nav;
};

enum class Form : uint8_t { Bare, Gateway, Positional, Keyed, Hub, ClientUrl, ChannelClass, QuotedLine };

struct WsNeedle {
  std::string_view needle;
  Form form = Form::Bare;
  uint32_t index = 0;
  std::span<const std::string_view> keys;
  std::span<const std::string_view> gates;
  std::string_view framework;
  bool def_line = false;
  uint8_t named_only = 0;
  // The needle names a free function (socket.io's `io`): a site that is a
  // member or path call (`Schedulers.io()`, `self.io.connect(`) or the name
  // of a declaration (`fn io(`) is some other `io`.
  bool free_call = false;
};

struct WsSpec {
  std::span<const WsNeedle> needles;
  std::string_view prefix;
  std::string_view label;
  tarv_core::NodeKindId kind;
  bool client = false;
};
const WsSpec& handler_spec();
const WsSpec& client_spec();

WsNodes extract_ws_handler_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                 tarv_core::RepoId repo);
WsNodes extract_ws_client_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                tarv_core::RepoId repo);
WsNodes scan(std::string_view text, std::string_view path, tarv_core::NodeId module, tarv_core::RepoId repo,
             const WsSpec& spec);

// Helpers, exposed for their tests.
std::optional<std::string_view> call_region(std::string_view text, size_t pos);
std::vector<std::string_view> split_top(std::string_view text, char sep);
std::optional<std::string> server_literal(std::string_view arg);
std::optional<std::string> client_text(std::string_view arg);

}  // namespace tarv_code_extractors::websocket
