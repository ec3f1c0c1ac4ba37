// Connect and Twirp procedures and calls of known services.
#include <gtest/gtest.h>

#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "parsers/code/extractors/tests/grpc_fixture.h"

namespace tarv_code_extractors::grpc {
namespace grpc_proto_rpc_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using testing::Record;
using tarv_core::NodeId;
using tarv_core::RepoId;

const NodeId kModule(1);
const std::vector<ProtoServiceRef> kGreet{{"GreetService", "demo.greet", {}, {}, {}, {"Greet", "Farewell"}}};

// Nodes, edges (named through either nav) and the counters, one line each.
std::string render(const ProtoRpcNodes& r, const Record& rec) {
  auto name = [&](NodeId id) -> std::string {
    if (id == kModule) return "module";
    if (auto it = r.nav.node_qnames.find(id); it != r.nav.node_qnames.end()) return std::string(it.text());
    return std::string(rec.nav.node_names.at(id));
  };
  std::string out;
  for (const auto& n : r.nodes) out += name(n.id) + " " + n.cells.at(0).payload.str() + "\n";
  for (const auto& e : r.edges) {
    const std::string_view cat = e.category == ec::USES         ? "USES"
                                 : e.category == ec::CONTAINS   ? "CONTAINS"
                                 : e.category == ec::HANDLED_BY ? "HANDLED_BY"
                                                                : "?";
    out += std::string(cat) + " " + name(e.from) + " -> " + name(e.to) + "\n";
  }
  out += "procedures=" + std::to_string(r.connect_procedures) + "/" + std::to_string(r.twirp_procedures) +
         " calls=" + std::to_string(r.connect_calls) + "/" + std::to_string(r.twirp_calls) +
         " ambiguous=" + std::to_string(r.ambiguous) + " unowned=" + std::to_string(r.unowned) + "\n";
  return out;
}

std::string run(std::string_view text, const Record& rec, std::string_view lang = "go", bool twirp = false,
                const std::vector<ProtoServiceRef>& known = kGreet) {
  return render(extract_proto_rpc_nodes(text, "f", lang, kModule, RepoId(1), known, rec.view(), twirp), rec);
}

TEST(ProtoRpcTest, GoConnectClientCallsThroughItsVariable) {
  const std::string_view go =
      "import \"connectrpc.com/connect\"\n"                                          // 0
      "func main() {\n"                                                             // 1
      "\tclient := greetv1connect.NewGreetServiceClient(http.DefaultClient, url)\n"  // 2
      "\tres, err := client.Greet(ctx, req)\n"                                       // 3
      "\tclient.Farewell (ctx, req)\n"                                               // 4: a blank before "("
      "\tclient.Greet(ctx, again)\n"                                                 // 5
      "}\n"                                                                          // 6
      "var top = client.Greet(ctx, x)\n";                                            // 7
  const Record rec({{nk::FUNCTION, "main", 1, 6, {}}});
  EXPECT_EQ(run(go, rec),
            "rpc_call:demo.greet.GreetService.Greet {\"file\":\"f\",\"start_line\":3,\"end_line\":3}\n"
            "USES main -> rpc_call:demo.greet.GreetService.Greet\n"
            "CONTAINS module -> rpc_call:demo.greet.GreetService.Greet\n"
            "procedures=0/0 calls=1/0 ambiguous=0 unowned=0\n");
}

TEST(ProtoRpcTest, ClientShapes) {
  const Record main_fn({{nk::FUNCTION, "main", 0, 9, {}}});
  struct Case {
    std::string_view name, lang, text;
    bool twirp;
    std::string_view calls;  // the qnames of the call nodes, ";"-joined
  };
  const Case cases[] = {
      {"chained onto the constructor", "go",
       "import \"connectrpc.com/connect\"\nres, _ := pb.NewGreetServiceClient(c, u).Greet(ctx, r)\n", false,
       "rpc_call:demo.greet.GreetService.Greet;"},
      {"a comparison binds no variable", "go",
       "import \"connectrpc.com/connect\"\nif c == pb.NewGreetServiceClient(c, u) {}\nc.Greet(ctx)\n", false, ""},
      {"var declaration", "go",
       "import \"github.com/bufbuild/connect-go\"\nvar c = pb.NewGreetServiceClient(h, u)\nc.Greet(ctx)\n", false,
       "rpc_call:demo.greet.GreetService.Greet;"},
      {"the variable starts a word; another client's variable is its own", "go",
       "import \"connectrpc.com/connect\"\nc := pb.NewGreetServiceClient(h, u)\nd := pb.NewGreetServiceClient(h, u)\n"
       "xc.Greet(ctx)\nc2.Greet(ctx)\nd.Farewell(ctx)\nd.x.Greet(ctx)\n",
       false, "rpc_call:demo.greet.GreetService.Farewell;"},
      {"twirp client in a twirp repository", "go",
       "c := pb.NewGreetServiceProtobufClient(\"http://x\", h)\nc.Greet(ctx)\n", true,
       "rpc_call:demo.greet.GreetService.Greet;"},
      {"twirp client without twirp", "go",
       "import \"connectrpc.com/connect\"\nc := pb.NewGreetServiceProtobufClient(\"http://x\", h)\nc.Greet(ctx)\n", false,
       ""},
      {"commented-out constructor", "go",
       "import \"connectrpc.com/connect\"\n// c := pb.NewGreetServiceClient(h, u)\nc.Greet(ctx)\n", false, ""},
      {"typescript typed const", "typescript",
       "import { createPromiseClient } from \"@connectrpc/connect\";\n"
       "const c: PromiseClient<typeof GreetService> = createPromiseClient(GreetService, t);\nawait c.farewell({});\n",
       false, "rpc_call:demo.greet.GreetService.Farewell;"},
      {"object property", "vue",
       "import { createClient } from \"@bufbuild/connect\";\nconst x = {\n  eliza: createClient(api.GreetService, t),\n};\n"
       "x.eliza.greet();\neliza.greet();\n",
       false, "rpc_call:demo.greet.GreetService.Greet;"},
      {"one minified line", "typescript",
       "import{createPromiseClient}from\"@connectrpc/connect\";const c=createPromiseClient(GreetService,t);"
       "c.farewell({});c.greet({});\n// c.greet({})\n",
       false, "rpc_call:demo.greet.GreetService.Greet;rpc_call:demo.greet.GreetService.Farewell;"},
      {"constructors that never close, then a chained one", "typescript",
       "import { createPromiseClient } from \"@connectrpc/connect\";\nconst a = createPromiseClient(GreetService, t,\n"
       "const b = createPromiseClient(GreetService, '(',\nawait createPromiseClient(GreetService, t).greet({});\n",
       false, "rpc_call:demo.greet.GreetService.Greet;"},
      {"one variable given a client twice", "typescript",
       "import { createPromiseClient } from \"@connectrpc/connect\";\nlet c = createPromiseClient(GreetService, t);\n"
       "c = createPromiseClient(GreetService, u);\nawait c.farewell({});\n",
       false, "rpc_call:demo.greet.GreetService.Farewell;"},
      {"react is not served", "react",
       "import \"@connectrpc/connect\";\nconst c = createClient(GreetService, t);\nc.greet();\n", false, ""},
      {"generated file", "go",
       "// Code generated by protoc-gen-connect-go. DO NOT EDIT.\nimport \"connectrpc.com/connect\"\n"
       "c := pb.NewGreetServiceClient(h, u)\nc.Greet(ctx)\n",
       false, ""},
  };
  for (const Case& c : cases) {
    const auto r = extract_proto_rpc_nodes(c.text, "f", c.lang, kModule, RepoId(1), kGreet, main_fn.view(), c.twirp);
    std::string calls;
    for (const auto& n : r.nodes) calls += std::string(r.nav.node_qnames.at(n.id)) + ";";
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

TEST(ProtoRpcTest, HandlerProceduresTiedToTheirImplementation) {
  const std::string_view go =
      "import \"connectrpc.com/connect\"\n"                                        // 0
      "type GreetServer struct{}\n"                                               // 1
      "func (s *GreetServer) greet() {}\n"                                        // 2: names compare folded
      "func main() {\n"                                                           // 3
      "\tpath, h := greetv1connect.NewGreetServiceHandler(&pkg.GreetServer{})\n"  // 4
      "}\n";                                                                      // 5
  const Record rec({{nk::STRUCT, "GreetServer", 1, 1, {}},
                    {nk::METHOD, "greet", 2, 2, 0},
                    {nk::FUNCTION, "main", 3, 5, {}}});
  const std::string expected =
      "rpc:demo.greet.GreetService.Greet {\"file\":\"f\",\"start_line\":2,\"end_line\":2}\n"
      "rpc:demo.greet.GreetService.Farewell {\"file\":\"f\",\"start_line\":4,\"end_line\":4}\n"
      "HANDLED_BY rpc:demo.greet.GreetService.Greet -> greet\n"
      "CONTAINS module -> rpc:demo.greet.GreetService.Farewell\n"
      "procedures=2/0 calls=0/0 ambiguous=0 unowned=1\n";
  EXPECT_EQ(run(go, rec), expected);

  // Through a variable assigned a struct literal, even after the constructor.
  std::string via_var(go);
  via_var.replace(via_var.find("&pkg.GreetServer{}"), 18, "srv");
  via_var += "func init() { srv := &GreetServer {} }\n";
  EXPECT_EQ(run(via_var, rec), expected);
  // A variable assigned from a call does not resolve.
  std::string via_call(go);
  via_call.replace(via_call.find("&pkg.GreetServer{}"), 18, "srv");
  via_call += "srv := newServer()\n";
  EXPECT_NE(run(via_call, rec).find("unowned=2"), std::string::npos);
}

TEST(ProtoRpcTest, AmbiguousNamesAndMergedLists) {
  const std::string_view go = "import \"connectrpc.com/connect\"\nc := pb.NewGreetServiceClient(h, u)\nc.Greet(x)\n";
  const Record rec({});
  const std::vector<ProtoServiceRef> two_packages{{"GreetService", "a", {}, {}, {}, {"Greet"}},
                                                  {"GreetService", "b", {}, {}, {}, {"Greet"}}};
  EXPECT_EQ(run(go, rec, "go", false, two_packages), "procedures=0/0 calls=0/0 ambiguous=1 unowned=0\n");
  const std::vector<ProtoServiceRef> same_package{{"GreetService", std::nullopt, {}, {}, {}, {"Other"}},
                                                  {"GreetService", std::nullopt, {}, {}, {}, {"greet_x", "Greet"}}};
  EXPECT_EQ(run(go, rec, "go", false, same_package),
            "rpc_call:GreetService.Greet {\"file\":\"f\",\"start_line\":2,\"end_line\":2}\n"
            "CONTAINS module -> rpc_call:GreetService.Greet\n"
            "procedures=0/0 calls=1/0 ambiguous=0 unowned=0\n");
  const std::vector<ProtoServiceRef> odd{{"Greet-Service", "a", {}, {}, {}, {"Greet"}}};
  EXPECT_EQ(run(go, rec, "go", false, odd), "procedures=0/0 calls=0/0 ambiguous=0 unowned=0\n");
}

TEST(ProtoRpcTest, HelpersFoldAndStructLiterals) {
  EXPECT_EQ(fold_rpc_name("Say_Hello"), "sayhello");
  EXPECT_EQ(fold_rpc_name("sayHello"), "sayhello");
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"&pkg.T{}", "T"}, {"& T {", "T"}, {"T{", "T"}, {"new(T)", std::nullopt}, {"T()", std::nullopt},
      {"pkg.{", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, type] : cases) EXPECT_EQ(struct_literal_type(text, 0), type) << text;
}

}  // namespace grpc_proto_rpc_test
}  // namespace tarv_code_extractors::grpc
