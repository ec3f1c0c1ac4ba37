// gRPC client stubs, their dial hosts and the scope walk that finds them.
#include <gtest/gtest.h>

#include <string>

#include "code-domain/src/cell_type.h"
#include "parsers/code/extractors/src/grpc/clients.h"
#include "parsers/code/extractors/tests/grpc_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_code_extractors::grpc {
namespace grpc_clients_test {

namespace ct = tarv_code_domain::cell_type;
using tarv_core::NodeId;
using tarv_core::RepoId;

// One line per node: qname, anchor lines, then its hit cells.
std::string render_hits(const GrpcNodes& r) {
  std::string out = testing::render(r);
  for (const auto& n : r.nodes)
    for (const auto& c : n.cells)
      if (c.cell_type == ct::ENDPOINT_HIT) out += "  " + c.payload.str() + "\n";
  return out;
}

const std::vector<ProtoServiceRef> kGreeter{{"Greeter", {}, {}, {}, {}, {"SayHello"}}};

TEST(GrpcClientsTest, GoStubTakesTheHostOfTheDialInItsFunction) {
  const std::string_view go =
      "package main\n"                                                   // 0
      "import \"google.golang.org/grpc\"\n"                              // 1
      "func main() {\n"                                                  // 2
      "\tconn, err := grpc.Dial(\"dns:///greeter.svc:50051\", opts...)\n" // 3
      "\tc := pb.NewGreeterClient(conn)\n"                               // 4
      "}\n"                                                              // 5
      "func other() {\n"                                                 // 6
      "\tc := pb.NewGreeterClient(conn)\n"                               // 7
      "}\n";                                                             // 8
  tarv_testing::StderrCapture err;
  const GrpcNodes r = extract_known_grpc_client_nodes(go, "main.go", NodeId(1), RepoId(1), kGreeter);
  EXPECT_EQ(render_hits(r),
            "grpc_client:Greeter @ 4 7\n"
            "  {\"via\":\"grpc\",\"host\":\"greeter.svc:50051\"}\n"
            "  {\"via\":\"grpc\"}\n");
  EXPECT_EQ(err.take(), "[grpc-client] dial hosts pass=known sites=1/2\n");
  ASSERT_EQ(r.nodes.size(), 1u);
  EXPECT_EQ(r.nodes[0].cells[0].payload.str(), R"({"imports":["google.golang.org/grpc"]})");
  EXPECT_EQ(r.nav.node_names.at(r.nodes[0].id), "Greeter");
}

// Services are visited in name order, so a later service's sites may stand
// before an earlier one's: every anchor keeps its own line.
TEST(GrpcClientsTest, InterleavedServicesKeepTheirSiteLines) {
  const std::vector<ProtoServiceRef> known{{"Zeta", {}, {}, {}, {}, {}}, {"Alpha", {}, {}, {}, {}, {}}};
  const std::string_view go =
      "import \"google.golang.org/grpc\"\n"  // 0
      "z := pb.NewZetaClient(conn)\n"        // 1
      "a := pb.NewAlphaClient(conn)\n"       // 2
      "\n"                                   // 3
      "z2 := pb.NewZetaClient(conn)\n"       // 4
      "a2 := pb.NewAlphaClient(conn)\n";     // 5
  const GrpcNodes r = extract_known_grpc_client_nodes(go, "m.go", NodeId(1), RepoId(1), known);
  EXPECT_EQ(testing::render(r), "grpc_client:Alpha @ 2 5\ngrpc_client:Zeta @ 1 4\n");
}

TEST(GrpcClientsTest, HostFromTheConstructorsOwnArguments) {
  struct Case {
    std::string_view name, text, hits;
  };
  const Case cases[] = {
      {"dial as the first argument",
       "import grpc\nstub = pb.GreeterStub(grpc.insecure_channel('localhost:50051'))\n",
       "grpc_client:Greeter @ 1\n  {\"via\":\"grpc\",\"host\":\"localhost:50051\"}\n"},
      {"a target literal never looks at the scope",
       "import grpc\ngrpc.insecure_channel('a:1')\nstub = pb.GreeterStub('unix:/tmp/s')\n",
       "grpc_client:Greeter @ 2\n  {\"via\":\"grpc\"}\n"},
      {"forAddress with a numeric port",
       "import io.grpc.ManagedChannel;\nvoid f() {\n  ch = ManagedChannelBuilder.forAddress(\"h\", 8980).build();\n"
       "  s = GreeterGrpc.newBlockingStub(ch);\n",
       "grpc_client:Greeter @ 3\n  {\"via\":\"grpc\",\"host\":\"h:8980\"}\n"},
      {"forAddress with a variable port",
       "import io.grpc.ManagedChannel;\nvoid f() {\n  ch = ManagedChannelBuilder.forAddress(\"h\", port).build();\n"
       "  s = GreeterGrpc.newBlockingStub(ch);\n",
       "grpc_client:Greeter @ 3\n  {\"via\":\"grpc\",\"host\":\"h\"}\n"},
      {"a longer identifier ending in the name is not a stub",
       "import grpc\nx = MyGreeterStub(ch)\ny = NewGreeterStub(ch)\n", "grpc_client:Greeter @ 2\n  {\"via\":\"grpc\"}\n"},
      {"no gRPC context, no known-service stubs", "x = pb.GreeterStub(ch)\n", ""},
  };
  for (const Case& c : cases) {
    tarv_testing::StderrCapture quiet;
    EXPECT_EQ(render_hits(extract_known_grpc_client_nodes(c.text, "f.txt", NodeId(1), RepoId(1), kGreeter)), c.hits)
        << c.name;
  }
}

TEST(GrpcClientsTest, SuffixPassKeysAndGuard) {
  const std::string_view py =
      "import grpc\n"                                                 // 0
      "a = pb.NewGreeterServiceClient(grpc.insecure_channel('h:1'))\n"  // 1
      "b = pb.GreeterServiceStub(chan)\n"                               // 2
      "c = pb.NewServiceClient(chan)\n"                                 // 3: only "New" before the suffix
      "d = \"pb.OrdersSvcClient(x)\"\n";                                // 4: inside a string
  tarv_testing::StderrCapture err;
  const GrpcNodes r = extract_grpc_client_nodes(py, "c.py", NodeId(1), RepoId(1));
  EXPECT_EQ(render_hits(r),
            "grpc_client:GreeterService @ 1 2\n"
            "  {\"via\":\"grpc\",\"host\":\"h:1\"}\n"
            "  {\"via\":\"grpc\",\"host\":\"h:1\"}\n");  // top level: the scope is the file so far
  EXPECT_EQ(err.take(),
            "[code-guard] grpc_client lang=python dropped=1 path=c.py\n"
            "[grpc-client] dial hosts pass=suffix sites=2/2\n");

  // A key the suffix patterns already produced is not searched again.
  const std::vector<ProtoServiceRef> known{{"GreeterService", {}, {}, {}, {}, {}}};
  tarv_testing::StderrCapture quiet;
  EXPECT_TRUE(extract_known_grpc_client_nodes(py, "c.py", NodeId(1), RepoId(1), known).nodes.empty());
}

// A minified bundle is one long line: every stub's scope is the text before
// it, and each takes the last dial that closes before it.
TEST(GrpcClientsTest, OneLineBundleSitesReadTheLastDialBeforeThem) {
  std::string js = "const grpc=require('@grpc/grpc-js');";
  std::string want = "grpc_client:FooService @";
  std::string hosts;
  for (int i = 0; i < 30; ++i) {
    if (i % 10 == 0) js += "grpc.Dial(\"h" + std::to_string(i) + ":1\");";
    if (i == 25) js += "grpc.Dial(target);";  // a dial without a host hides the earlier one
    js += "var c" + std::to_string(i) + "=new FooServiceClient(t);";
    want += " 0";
    hosts += i >= 25 ? "  {\"via\":\"grpc\"}\n"
                     : "  {\"via\":\"grpc\",\"host\":\"h" + std::to_string(i / 10 * 10) + ":1\"}\n";
  }
  // A dial whose call is still open at the stub, and one on the line of the
  // stub, right at its start.
  js += "grpc.Dial(new BarServiceClient(t), \"x:1\");\ngrpc.NewClient(\"y:2\");new BazServiceClient(t)";
  tarv_testing::StderrCapture err;
  const GrpcNodes r = extract_grpc_client_nodes(js, "bundle.js", NodeId(1), RepoId(1));
  EXPECT_EQ(render_hits(r), want + "\ngrpc_client:BarService @ 0\ngrpc_client:BazService @ 1\n" + hosts +
                                "  {\"via\":\"grpc\"}\n  {\"via\":\"grpc\",\"host\":\"y:2\"}\n");
  EXPECT_EQ(err.take(), "[grpc-client] dial hosts pass=suffix sites=26/32\n");
}

TEST(GrpcClientsTest, GeneratedDeclaredAndCommentedSitesAreNoClients) {
  const std::vector<ProtoServiceRef> known{{"Greeter", {}, {}, {}, {}, {}}, {"Legacy", {}, {}, {}, {}, {}}};
  struct Case {
    std::string_view name, path, text, suffix, known;
  };
  const Case cases[] = {
      {"Go stubs generated by protoc", "pb/greeter_grpc.pb.go",
       "// Code generated by protoc-gen-go-grpc. DO NOT EDIT.\npackage pb\n"
       "import grpc \"google.golang.org/grpc\"\n"
       "func NewGreeterServiceClient(cc grpc.ClientConnInterface) GreeterServiceClient {\n"
       "\treturn &greeterServiceClient{cc}\n}\n"
       "func NewGreeterClient(cc grpc.ClientConnInterface) GreeterClient { return nil }\n",
       "", ""},
      {"Python stubs generated by grpcio-tools", "greeter_pb2_grpc.py",
       "# Generated by the gRPC Python protocol compiler plugin. DO NOT EDIT!\nimport grpc\n\n"
       "class GreeterServiceStub(object):\n    pass\n"
       "class GreeterStub(object):\n    pass\n",
       "", ""},
      {"declarations in hand-written code", "stubs.go",
       "package x\nimport \"google.golang.org/grpc\"\n"
       "func NewGreeterServiceClient(cc *grpc.ClientConn) int { return 0 }\n"
       "func NewGreeterClient(cc *grpc.ClientConn) int { return 0 }\n",
       "", ""},
      {"constructors of hand-written client classes", "VisitsServiceClient.java",
       "import io.grpc.ManagedChannel;\nclass VisitsServiceClient {\n"
       "  public VisitsServiceClient(WebClient.Builder b) { this.b = b; }\n"
       "  protected\tLegacyServiceClient(int x) {}\n}\n"
       "class Svc { internal GreeterStub(Channel c) {} }\n",
       "", ""},
      {"a commented-out construction", "Shop.java",
       "import io.grpc.ManagedChannel;\nclass Shop {\n"
       "  // var legacy = new shop.LegacyServiceClient(channel);\n"
       "  // var old = LegacyGrpc.newBlockingStub(channel);\n"
       "  var g = new shop.GreeterServiceClient(channel);\n"
       "  var h = GreeterGrpc.newBlockingStub(channel);\n}\n",
       "grpc_client:GreeterService @ 4\n  {\"via\":\"grpc\"}\n", "grpc_client:Greeter @ 5\n  {\"via\":\"grpc\"}\n"},
  };
  for (const Case& c : cases) {
    tarv_testing::StderrCapture quiet;
    EXPECT_EQ(render_hits(extract_grpc_client_nodes(c.text, c.path, NodeId(1), RepoId(1))), c.suffix) << c.name;
    EXPECT_EQ(render_hits(extract_known_grpc_client_nodes(c.text, c.path, NodeId(1), RepoId(1), known)), c.known)
        << c.name;
  }
}

TEST(GrpcClientsTest, DialTargets) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"dns:///h:1", "h:1"},
      {"dns://8.8.8.8/h:1", "h:1"},
      {"dns://8.8.8.8", std::nullopt},
      {"passthrough:///h:1", "h:1"},
      {" https://user@h:443/p?q ", "h:443"},
      {"http://h@", std::nullopt},
      {"h.example.com:50051", "h.example.com:50051"},
      {"[::1]:50051", "[::1]:50051"},
      {"unix:/tmp/s", std::nullopt},
      {"unix-abstract:x", std::nullopt},
      {"vsock:1:2", std::nullopt},
      {"xds:///svc", std::nullopt},
      {"ipv4:1.2.3.4", std::nullopt},
      {"ipv6:[::1]", std::nullopt},
      {"ftp://h", std::nullopt},
      {"h 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [target, host] : cases) EXPECT_EQ(dial_authority(target), host) << target;

  EXPECT_EQ(split_args(""), std::vector<std::string_view>{""});
  EXPECT_EQ(split_args("a, f(b, c), \"d,e\", [x, y]"),
            (std::vector<std::string_view>{"a", " f(b, c)", " \"d,e\"", " [x, y]"}));
  EXPECT_EQ(nearest_dial("x").outcome, DialOutcome::None);
  EXPECT_EQ(nearest_dial("mygrpc.Dial(\"h:1\")").outcome, DialOutcome::None);  // not a word start
  EXPECT_EQ(nearest_dial("grpc.Dial(target)").outcome, DialOutcome::NoAuthority);
  EXPECT_EQ(nearest_dial("grpc.Dial(\"a:1\"); grpc.NewClient(\"b:2\")").authority, "b:2");
  // The last dial that starts a word wins over a later one that does not,
  // and over an earlier one of the same needle.
  EXPECT_EQ(nearest_dial("grpc.Dial(\"a:1\"); grpc.Dial(\"b:2\"); mygrpc.Dial(\"c:3\")").authority, "b:2");
  // Of two needles found at one offset the longer decides.
  EXPECT_EQ(nearest_dial("grpc.DialContext(ctx, \"d:4\")").authority, "d:4");
}

TEST(GrpcClientsTest, ScopeHeaders) {
  // The scope of the last line's site starts at the line marked "<".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"async def run():<\n    if x:\n        stub = 1\n", "async def"},
      {"func main() {<\n\tif x {\n\t\treturn\n\t}\n\th := func() {\n\t\tsite\n", "func main"},
      {"public Foo bar(int x) {<\n  return x;\n  site\n", "public Foo"},
      {"const f = async (x) => {<\n  site\n", "const f"},
  };
  for (const auto& [text, header] : cases) {
    std::string t(text);
    t.erase(t.find('<'), 1);
    const size_t site = t.size() - 2;
    EXPECT_TRUE(t.substr(enclosing_scope_start(t, site)).starts_with(header)) << text;
  }
  EXPECT_EQ(enclosing_scope_start("first line", 3), 0u);
}

}  // namespace grpc_clients_test
}  // namespace tarv_code_extractors::grpc
