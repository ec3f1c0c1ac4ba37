// WebSocket handlers and clients: channel names by needle form, hosts,
// fallbacks and the code guard.
#include <gtest/gtest.h>

#include <string>

#include "code-domain/src/cell_type.h"
#include "parsers/code/extractors/src/websocket/websocket.h"

namespace tarv_code_extractors::websocket {
namespace websocket_test {

namespace ct = tarv_code_domain::cell_type;
using tarv_core::NodeId;
using tarv_core::RepoId;

// One line per node: qname, its hit cells, and its site lines.
std::string render(const WsNodes& r) {
  std::string out;
  for (const auto& n : r.nodes) {
    out += r.nav.node_qnames.at(n.id);
    for (const auto& c : n.cells)
      if (c.cell_type == ct::ENDPOINT_HIT && c.payload.str() != R"({"via":"ws"})") out += " " + c.payload.str();
    out += " @";
    for (const auto& s : r.sites)
      if (s.node == n.id) out += " " + std::to_string(s.line);
    out += "\n";
  }
  return out;
}

std::string both(std::string_view text, std::string_view path) {
  return render(extract_ws_handler_nodes(text, path, NodeId(1), RepoId(1))) + "--\n" +
         render(extract_ws_client_nodes(text, path, NodeId(1), RepoId(1)));
}

TEST(WebSocketTest, HandlersAndClientsByForm) {
  const struct {
    const char* name;
    const char* path;
    const char* text;
    const char* want;
  } cases[] = {
      {"literal url", "c.ts", "const s = new WebSocket('wss://chat.example.com/chat?t=1');\n",
       "--\nws_client:/chat {\"via\":\"ws\",\"host\":\"chat.example.com\"} @ 0\n"},
      {"template with tail", "c.ts", "new WebSocket(`ws://${host}/live`);\n", "--\nws_client:/live @ 0\n"},
      {"variable", "c.ts", "new WebSocket(url);\n", "--\nws_client:ws @ 0\n"},
      {"literal then variable", "c.ts", "new WebSocket('/ws/' + id);\n", "--\nws_client:ws @ 0\n"},
      {"host without path", "c.ts", "new WebSocket('ws://h:81');\n",
       "--\nws_client:ws {\"via\":\"ws\",\"host\":\"h:81\"} @ 0\n"},
      // A password holding '/' is neither path nor host.
      {"password with a slash", "c.ts", "new WebSocket('wss://u:p/w@chat.example.com/chat');\n"
                                        "new WebSocket(`wss://u:p/w@chat.example.com/rooms/${id}`);\n",
       "--\nws_client:/chat {\"via\":\"ws\",\"host\":\"chat.example.com\"} @ 0\n"
       "ws_client:/rooms/{} {\"via\":\"ws\",\"host\":\"chat.example.com\"} @ 1\n"},
      {"ws servers", "s.js", "new WebSocketServer({ path: '/a' });\nnew WebSocketServer({ port: 8080 });\n",
       "ws:/a @ 0\nws:ws @ 1\n--\n"},
      {"gateway", "g.ts", "@WebSocketGateway(80, { namespace: 'chat' })\n", "ws:default @ 0\n--\n"},
      {"fastapi def line", "app.py", "from fastapi import FastAPI\n@app.websocket('/ws')\n\nasync def ep(websocket):\n",
       "ws:/ws @ 3\n--\n"},
      {"fastapi without def", "app.py", "from fastapi import FastAPI\n@app.websocket('/ws')\nx = 1\n",
       "ws:/ws @ 1\n--\n"},
      {"spring registry", "C.java", "// WebSocketHandlerRegistry\nregistry.addHandler(handler, \"/ws\");\n",
       "ws:/ws @ 1\n--\n"},
      {"signalr hub", "P.cs", "using Microsoft.AspNetCore.SignalR;\napp.MapHub<ChatHub>(\"/chathub\");\n"
                              "app.MapHub<Hub<T>>(\"/nested\");\n",
       "ws:/chathub @ 1\nws:/nested @ 2\n--\n"},
      {"actioncable", "c.rb", "class ChatChannel < ApplicationCable::Channel\nend\n"
                              "class ApplicationCable::Channel < ActionCable::Channel::Base\nend\n",
       "ws:ChatChannel @ 0\n--\n"},
      {"actioncable client", "c.js", "consumer.subscriptions.create({ channel: 'ChatChannel', room: 1 });\n"
                                     "consumer.subscriptions.create('chat');\n",
       "--\nws_client:ChatChannel @ 0\n"},
      {"phoenix socket", "e.ex", "use Phoenix.Endpoint\nsocket \"/socket\", UserSocket\n", "ws:/socket @ 1\n--\n"},
      {"gorilla", "s.go", "import \"github.com/gorilla/websocket\"\nc, _ := upgrader.Upgrade(w, r, nil)\n"
                          "websocket.DefaultDialer.Dial(\"ws://api:8080/feed\", nil)\n",
       "ws:ws @ 1\n--\nws_client:/feed {\"via\":\"ws\",\"host\":\"api:8080\"} @ 2\n"},
      {"python comment", "c.py", "# new WebSocket('/x')\n", "--\n"},
      {"js comment", "c.js", "// new WebSocket('/x')\n", "--\nws_client:/x @ 0\n"},
      {"name with a space", "c.ts", "new WebSocketServer({ path: 'a b' });\n", "ws:ws @ 0\n--\n"},
      {"url ending in a variable segment", "c.ts",
       "new WebSocket(`ws://localhost:8000/ws/${clientId}`);\nnew WebSocket(`wss://${location.host}/rooms/${room}/${user}`);\n"
       "new WebSocket('ws://h/ws/room-' + id);\nnew WebSocket(`ws://h/feed?token=${token}`);\n",
       "--\nws_client:/ws/{} {\"via\":\"ws\",\"host\":\"localhost:8000\"} @ 0\nws_client:/rooms/{}/{} @ 1\n"
       "ws_client:/ws/room- {\"via\":\"ws\",\"host\":\"h\"} @ 2\nws_client:/feed {\"via\":\"ws\",\"host\":\"h\"} @ 3\n"},
      {"variable segment inside the path", "c.ts",
       "new WebSocket(`wss://chat.example.com/rooms/${roomId}/connect`);\n"
       "new WebSocket('ws://' + host + '/rooms/' + id + '/live');\nnew WebSocket('ws://h/ws/room-' + id + '/feed');\n",
       "--\nws_client:/rooms/{}/connect {\"via\":\"ws\",\"host\":\"chat.example.com\"} @ 0\n"
       "ws_client:/rooms/{}/live @ 1\nws_client:/feed {\"via\":\"ws\",\"host\":\"h\"} @ 2\n"},
      {"socket.io", "c.js", "const s = io('https://chat.example.com/chat');\nconst t = io();\nio.connect('/live');\n",
       "--\nws_client:/chat {\"via\":\"ws\",\"host\":\"chat.example.com\"} @ 0\nws_client:ws @ 1\nws_client:/live @ 2\n"},
      {"io declared or on a receiver", "e.rs",
       "pub fn io(error: io::Error) -> Self {}\npub(crate) fn io(&self) -> &Handle {}\nmatch self.io.connect(addr) {}\n",
       "--\n"},
      {"io method calls", "x.rb", "LibXML::XML::Parser.io(data).parse\nobs.subscribeOn(Schedulers.io())\n", "--\n"},
      {"io declarations", "x.go", "func (d *Driver) io() *Handle { return nil }\nfunc io(w Writer) {}\n", "--\n"},
      {"io python method", "x.py", "def io(self):\n    return self._io\n", "--\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(both(c.text, c.path), c.want) << c.name;
}

TEST(WebSocketTest, SiteCapAndHelpers) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "new WebSocket('/c" + std::to_string(i) + "');\n";
  EXPECT_EQ(extract_ws_client_nodes(text, "c.ts", NodeId(1), RepoId(1)).nodes.size(), 32u);
  EXPECT_EQ(client_text("'ws://' + host + '/x'").value(), "ws://\x01/x");
  EXPECT_EQ(server_literal(" path: '/a' ").value_or("-"), "/a");
  EXPECT_FALSE(server_literal("port"));
  EXPECT_FALSE(server_literal("'${x}'"));
  EXPECT_EQ(split_top("a(b,c),d", ',').size(), 2u);
  EXPECT_EQ(call_region("'a)', b) rest", 0).value_or("-"), "'a)', b");
}

}  // namespace websocket_test
}  // namespace tarv_code_extractors::websocket
