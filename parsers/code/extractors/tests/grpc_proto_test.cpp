// .proto files: the line reader, the service and method nodes with their
// cells, the RPC_PACKAGE payload read back, and the known-service list.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/rpc_package.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/extractors/src/grpc/grpc.h"
#include "parsers/code/extractors/src/grpc/proto.h"
#include "parsers/code/extractors/src/schemas/schemas.h"

namespace tarv_code_extractors::grpc {
namespace grpc_proto_test {

namespace ct = tarv_code_domain::cell_type;
namespace nk = tarv_code_domain::node_kind;
using tarv_code_domain::cells::RpcPackage;
using tarv_core::NodeId;
using tarv_core::RepoId;

std::optional<RpcPackage> read_package(std::string_view json) {
  return tarv_code_domain::cells::read<RpcPackage>(
      tarv_core::Cell{ct::RPC_PACKAGE, tarv_core::CellPayload::json(std::string(json))});
}

// One line per service and rpc: names, lines, types and streaming flags.
std::string render(const ProtoFile& f) {
  std::string out = "package=" + f.package.value_or("-") + " go=" + f.go_package.value_or("-") +
                    " java=" + f.java_package.value_or("-") + " cs=" + f.csharp_namespace.value_or("-") +
                    " lines=" + std::to_string(f.line_count) + "\n";
  for (const auto& s : f.services) {
    out += s.name + " " + std::to_string(s.start_line) + "-" + std::to_string(s.end_line) + "\n";
    for (const auto& m : s.methods)
      out += "  " + m.name + "@" + std::to_string(m.line) + " (" + (m.client_streaming ? "stream " : "") + m.request +
             ") -> (" + (m.server_streaming ? "stream " : "") + m.response + ")\n";
  }
  return out;
}

TEST(ProtoParseTest, ServicesMethodsAndOptions) {
  const std::string_view text =
      "syntax = \"proto3\";\n"                                             // 0
      "package shop.v1;\n"                                                // 1
      "package other;\n"                                                  // 2
      "option java_package = \"com.a\";\n"                                // 3
      "option java_package = \"com.b\"; // the last one wins\n"           // 4
      "option csharp_namespace = \"\";\n"                                 // 5
      "option go_package = \"example/pb;pb\";\n"                          // 6
      "rpc Stray(A) returns (B);\n"                                       // 7: before any service
      "service Greeter {\n"                                               // 8
      "  rpc Say(stream Hello) returns (stream Reply) {}\n"               // 9
      "  rpc Tight(Hello) returns(Reply);\n"                              // 10
      "  rpc Ping;\n"                                                     // 11
      "  /*\n"                                                            // 12
      "  rpc InBlock(A) returns (B);\n"                                   // 13: block comments are not honoured
      "  */\n"                                                            // 14
      "  // rpc Commented(A) returns (B);\n"                              // 15
      "}\n"                                                               // 16
      "service A {}\n"                                                    // 17
      "service Late\n"                                                    // 18
      "{\n"                                                               // 19
      "  rpc Get(pkg.Req) returns (pkg.Res);\n"                           // 20
      "}\n"                                                               // 21
      "service B {\n"                                                     // 22
      "service C { rpc OnServiceLine(A) returns (B); \n"                  // 23
      "  rpc Open(A) returns (B);";                                       // 24: no closing brace, no line feed
  EXPECT_EQ(render(parse_proto(text)),
            "package=shop.v1 go=example/pb;pb java=com.b cs=- lines=25\n"
            "Greeter 8-16\n"
            "  Say@9 (stream Hello) -> (stream Reply)\n"
            "  Tight@10 (Hello) -> (Reply)\n"
            "  Ping@11 () -> ()\n"
            "  InBlock@13 (A) -> (B)\n"
            "A 17-17\n"
            "Late 18-21\n"
            "  Get@20 (pkg.Req) -> (pkg.Res)\n"
            "B 22-22\n"
            "C 23-24\n"
            "  OnServiceLine@23 (A) -> (B)\n"
            "  Open@24 (A) -> (B)\n");
}

TEST(ProtoParseTest, SignatureBrokenOverLines) {
  struct Case {
    std::string_view body;  // the lines between "service S {" and "}"
    std::string_view want;  // the rendered methods
  };
  const Case cases[] = {
      {"  rpc Out(Req)\n      returns (stream Res);\n", "  Out@1 (Req) -> (stream Res)\n"},
      {"  rpc Duplex(stream Req)\n      // both ways\n      returns (stream Res) {\n  }\n",
       "  Duplex@1 (stream Req) -> (stream Res)\n"},
      {"  rpc Wide(\n    pkg.Req\n  ) returns (\n    pkg.Res\n  );\n", "  Wide@1 (pkg.Req) -> (pkg.Res)\n"},
      {"  rpc Named\n    (Req) returns (Res);\n", "  Named@1 (Req) -> (Res)\n"},
      // The next rpc line, or the line that ends the rpc, stops the reading.
      {"  rpc Ping\n", "  Ping@1 () -> ()\n"},
      {"  rpc Ping\n  option deprecated = true;\n", "  Ping@1 () -> ()\n"},
      {"  rpc Cut(Req)\n  rpc Next(A) returns (B);\n", "  Cut@1 (Req) -> ()\n  Next@2 (A) -> (B)\n"},
      {"  rpc Half(Req) returns\n  ;\n  rpc Next(A) returns (B);\n", "  Half@1 (Req) -> ()\n  Next@3 (A) -> (B)\n"},
  };
  for (const auto& c : cases) {
    const std::string text = "service S {\n" + std::string(c.body) + "}\n";
    const ProtoFile f = parse_proto(text);
    ASSERT_EQ(f.services.size(), 1u) << c.body;
    std::string methods = render(f);
    methods = methods.substr(methods.find('\n', methods.find("\nS ") + 1) + 1);
    EXPECT_EQ(methods, c.want) << c.body;
  }
  // A signature still open when the service closes ends with it.
  const ProtoFile open = parse_proto("service S {\n  rpc Lost(Req)\n}\nservice T {}\n");
  ASSERT_EQ(open.services.size(), 2u);
  EXPECT_EQ(open.services[0].end_line, 2u);
  ASSERT_EQ(open.services[0].methods.size(), 1u);
  EXPECT_EQ(open.services[0].methods[0].request, "Req");
}

TEST(ProtoParseTest, BracesInQuotedValuesDoNotCloseTheService) {
  const ProtoFile f = parse_proto(
      "service Api {\n"                                              // 0
      "  rpc Get(GetReq) returns (Item) {\n"                         // 1
      "    option (google.api.http) = { get: \"/v1/{name=items/*}\" };\n"  // 2
      "  }\n"                                                        // 3
      "  rpc Odd(A) returns (B) { option (x.y) = \"}\"; }\n"          // 4
      "  rpc After(A) returns (B);\n"                                // 5
      "}\n"                                                          // 6
      "service Next { option (x.y) = \"{\"; }\n");                    // 7
  ASSERT_EQ(f.services.size(), 2u);
  EXPECT_EQ(f.services[0].method_names, (std::vector<std::string>{"Get", "Odd", "After"}));
  EXPECT_EQ(f.services[0].end_line, 6u);
  EXPECT_EQ(f.services[1].start_line, 7u);
  EXPECT_EQ(f.services[1].end_line, 7u);
}

TEST(ProtoParseTest, CommentCutsAndEmptyText) {
  // A "//" inside a quoted value does not cut; an unbalanced quote keeps a
  // later "//" from cutting either.
  const ProtoFile f = parse_proto("option go_package = \"a//b\"; // c\noption java_package = \"x // y;\n");
  EXPECT_EQ(f.go_package, "a//b");
  EXPECT_EQ(f.java_package, "x // y");
  // A package option whose quoted value is wrapped onto the next line.
  const ProtoFile wrapped = parse_proto(
      "option go_package =\n    \"example.com/pb;pb\";\noption java_package =\n// note\n  \"com.x\";\n"
      "option csharp_namespace =\npackage p;\n");
  EXPECT_EQ(wrapped.go_package, "example.com/pb;pb");
  EXPECT_EQ(wrapped.java_package, "com.x");
  EXPECT_EQ(wrapped.csharp_namespace, std::nullopt);
  EXPECT_EQ(wrapped.package, "p");
  const ProtoFile empty = parse_proto("");
  EXPECT_TRUE(empty.services.empty());
  EXPECT_EQ(empty.line_count, 0u);
  EXPECT_EQ(parse_proto("a\n").line_count, 1u);
  EXPECT_EQ(split_stream(" stream  T "), (std::pair<bool, std::string_view>{true, "T"}));
  EXPECT_EQ(split_stream("stream"), (std::pair<bool, std::string_view>{false, "stream"}));
  EXPECT_EQ(split_stream("stream\tT"), (std::pair<bool, std::string_view>{true, "T"}));
  EXPECT_EQ(split_stream("streamT x"), (std::pair<bool, std::string_view>{false, "streamT x"}));
}

// A package, option, service or rpc after another statement on its line is
// read as on a line of its own, so services and messages share one package
// and every rpc belongs to the service whose braces hold it.
TEST(ProtoParseTest, StatementsSharingALine) {
  const struct {
    const char* name;
    const char* proto;
    const char* parsed;
  } cases[] = {
      {"package after syntax", "syntax = \"proto3\"; package shop.v1;\nservice Cart {}\n",
       "package=shop.v1 go=- java=- cs=- lines=2\nCart 1-1\n"},
      {"option after package", "package p; option go_package = \"x/pb;pb\";\nservice Cart {}\n",
       "package=p go=x/pb;pb java=- cs=- lines=2\nCart 1-1\n"},
      {"service after package", "syntax = \"proto3\"; package p; service Cart {\n  rpc Add(Q) returns (R);\n}\n",
       "package=p go=- java=- cs=- lines=3\nCart 0-2\n  Add@1 (Q) -> (R)\n"},
      {"service after option", "package p;\noption java_package = \"j\"; service Cart { // c\n}\n",
       "package=p go=- java=j cs=- lines=3\nCart 1-2\n"},
      // Prose after a ";" in a block comment is no statement.
      {"prose", "/* note; package names are lower case; service names too */\npackage p;\nservice Cart {}\n",
       "package=p go=- java=- cs=- lines=3\nCart 2-2\n"},
      {"service and rpcs on one line", "service G { rpc A (X) returns (Y); rpc B (X) returns (stream Y); }\n",
       "package=- go=- java=- cs=- lines=1\nG 0-0\n  A@0 (X) -> (Y)\n  B@0 (X) -> (stream Y)\n"},
      {"two rpcs on a line", "service G {\n  rpc A (X) returns (Y); rpc B (stream X) returns (Y); rpc Ping;\n}\n",
       "package=- go=- java=- cs=- lines=3\nG 0-2\n  A@1 (X) -> (Y)\n  B@1 (stream X) -> (Y)\n  Ping@1 () -> ()\n"},
      {"rpc options in braces",
       "service G { rpc A (X) returns (Y) { option (h) = { get: \"/v1/{n}\" }; } rpc B (X) returns (Y) {} }\n",
       "package=- go=- java=- cs=- lines=1\nG 0-0\n  A@0 (X) -> (Y)\n  B@0 (X) -> (Y)\n"},
      {"two services on one line", "service G { rpc A (X) returns (Y); } service H { rpc B (X) returns (Y); }\n",
       "package=- go=- java=- cs=- lines=1\nG 0-0\n  A@0 (X) -> (Y)\nH 0-0\n  B@0 (X) -> (Y)\n"},
      // An rpc after its service closed has no service; a signature left
      // open at the end of the line goes on over the next.
      {"after the close", "service G {} rpc A (X) returns (Y);\nservice H { rpc B (X)\n returns (stream Y); }\n",
       "package=- go=- java=- cs=- lines=3\nG 0-0\nH 1-2\n  B@1 (X) -> (stream Y)\n"},
      {"prose", "service G {\n/* see; rpc calls (below) are cached; rpc names go */\n}\n",
       "package=- go=- java=- cs=- lines=3\nG 0-2\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(parse_proto(c.proto)), c.parsed) << c.name;
    EXPECT_EQ(parse_proto(c.proto).package, schemas::parse_proto_types(c.proto).first) << c.name;
  }
}

std::optional<std::string> intent(const tarv_core::Node& n) {
  const tarv_core::Cell* c = n.cell(ct::INTENT);
  return c ? std::optional<std::string>(c->payload.str()) : std::nullopt;
}

TEST(ProtoServiceNodesTest, NodesCellsEdgesAndNav) {
  const RepoId repo(7);
  const NodeId module(99);
  const std::string_view text =
      "package shop.v1;\noption go_package = \"sh\"o\\p\";\nservice Cart {\n"
      "  rpc Add(stream Item) returns (stream Ack);\n  rpc Clear;\n}\nservice Idle {}\n";
  const GrpcServiceExtract x = extract_grpc_service_nodes(text, "api/cart.proto", module, repo);
  ASSERT_EQ(x.nodes.size(), 4u);
  EXPECT_EQ(x.services, 2u);
  EXPECT_EQ(x.methods, 2u);
  EXPECT_EQ(x.package, "shop.v1");

  const NodeId cart = NodeId::from_parts("code", repo, nk::GRPC_SERVICE, "grpc:shop.v1.Cart");
  const NodeId add = NodeId::from_parts("code", repo, nk::METHOD, "grpc:shop.v1.Cart::Add");
  EXPECT_EQ(x.nodes[0].id, cart);
  EXPECT_EQ(x.nodes[1].id, add);
  EXPECT_EQ(x.nodes[0].confidence, tarv_core::Confidence::Strong);
  const std::string package_json = R"({"package":"shop.v1","go_package":"sh\"o\\p"})";
  ASSERT_EQ(x.nodes[0].cells.size(), 3u);
  EXPECT_EQ(*intent(x.nodes[0]), "gRPC service Cart with 2 methods");
  EXPECT_EQ(x.nodes[0].cells[1].payload.str(), R"({"file":"api/cart.proto","start_line":2,"end_line":5})");
  EXPECT_EQ(x.nodes[0].cells[2].cell_type, ct::RPC_PACKAGE);
  EXPECT_EQ(x.nodes[0].cells[2].payload.str(), package_json);
  // The escaped value reads back unchanged.
  EXPECT_EQ(read_package(package_json)->go_package, "sh\"o\\p");

  EXPECT_EQ(x.nodes[1].cells[0].payload.str(), R"({"file":"api/cart.proto","start_line":3,"end_line":3})");
  EXPECT_EQ(*intent(x.nodes[1]), "rpc Add(stream Item) returns (stream Ack)");
  EXPECT_EQ(*intent(x.nodes[2]), "rpc Clear() returns ()");
  EXPECT_EQ(*intent(x.nodes[3]), "gRPC service Idle with 0 methods");

  ASSERT_EQ(x.edges.size(), 2u);
  EXPECT_EQ(x.edges[0].from, cart);
  EXPECT_EQ(x.edges[0].to, add);
  EXPECT_EQ(x.nav.parents.at(cart), module);
  EXPECT_EQ(x.nav.parents.at(add), cart);
  EXPECT_EQ(x.nav.node_names.at(add), "Add");
  ASSERT_EQ(x.file_cells.size(), 1u);
  EXPECT_EQ(x.file_cells[0].payload.str(), R"({"file":"api/cart.proto","start_line":0,"end_line":6})");
}

TEST(ProtoServiceNodesTest, PackageCellOnlyWithSomethingToSay) {
  const auto bare = extract_grpc_service_nodes("service Cart {\n}\n", "c.proto", NodeId(1), RepoId(1));
  ASSERT_EQ(bare.nodes.size(), 1u);
  EXPECT_EQ(bare.nodes[0].cells.size(), 2u);
  EXPECT_EQ(bare.nav.node_qnames.at(bare.nodes[0].id), "grpc:Cart");
  const auto go_only =
      extract_grpc_service_nodes("option go_package = \"x/pb\";\nservice Cart {}\n", "c.proto", NodeId(1), RepoId(1));
  EXPECT_EQ(go_only.nodes[0].cells[2].payload.str(), R"({"go_package":"x/pb"})");
  const auto none = extract_grpc_service_nodes("", "e.proto", NodeId(1), RepoId(1));
  EXPECT_TRUE(none.nodes.empty());
  EXPECT_EQ(none.file_cells[0].payload.str(), R"({"file":"e.proto","start_line":0,"end_line":0})");
  // A control character in an option value still gives valid JSON.
  const auto tab = extract_grpc_service_nodes("package a\tb;\nservice S {}\n", "t.proto", NodeId(1), RepoId(1));
  EXPECT_EQ(tab.nodes[0].cells[2].payload.str(), R"({"package":"a\tb"})");
  EXPECT_EQ(read_package(tab.nodes[0].cells[2].payload.str())->package, "a\tb");
}

TEST(RpcPackageTest, StrictReading) {
  struct Case {
    std::string_view json;
    bool ok;
  };
  const Case cases[] = {
      {"{}", true},
      {"  {\"package\":null,\"imports\":[]}  ", true},
      {R"({"package":"a","other":[1,2]})", true},  // unknown keys are skipped, whatever they hold
      {R"({"package":"a","package":"b"})", false},
      {R"({"imports":[],"imports":[]})", false},
      {R"({"imports":null})", false},
      {R"({"imports":["a",1]})", false},
      {R"({"go_package":1})", false},
      {R"({"java_package":{}})", false},
      {R"({"package":"a"} x)", false},
      {R"([])", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_package(c.json).has_value(), c.ok) << c.json;
  const auto empty = read_package("{}");
  EXPECT_EQ(*empty, RpcPackage{});
}

TEST(ProtoServiceRefsTest, OrderedForSortingAndDeduplication) {
  auto refs = proto_service_refs("package p;\nservice B { }\nservice A {\n rpc X(Q) returns (R);\n}\n");
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].service, "B");
  EXPECT_EQ(refs[1].methods, std::vector<std::string>{"X"});
  EXPECT_EQ(refs[1].package, "p");

  ProtoServiceRef no_package{"S", std::nullopt, {}, {}, {}, {"A"}};
  ProtoServiceRef with_package{"S", "p", {}, {}, {}, {"A"}};
  ProtoServiceRef longer{"S", std::nullopt, {}, {}, {}, {"A", "B"}};
  EXPECT_LT(no_package, with_package);
  EXPECT_LT(no_package, longer);
  std::vector<ProtoServiceRef> all{with_package, longer, no_package, no_package};
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  EXPECT_EQ(all, (std::vector<ProtoServiceRef>{no_package, longer, with_package}));
}

}  // namespace grpc_proto_test
}  // namespace tarv_code_extractors::grpc
