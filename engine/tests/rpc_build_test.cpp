// gRPC and tRPC through a whole build: .proto services routed from the
// walk, servers, stubs and procedures found in code, and the resolvers'
// pairing across two repositories.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/tests/graph_lookup.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine {
namespace rpc_build_test {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::evidence::Evidence;
using tarv_core::NodeId;

constexpr std::string_view kProto =
    "syntax = \"proto3\";\n"
    "package helloworld;\n"
    "option go_package = \"example.com/greeter/pb\";\n"
    "service Greeter {\n"
    "  rpc SayHello (HelloRequest) returns (HelloReply) {}\n"
    "}\n";

constexpr std::string_view kGoServer =
    "package main\n"
    "\n"
    "import (\n"
    "\t\"google.golang.org/grpc\"\n"
    "\tpb \"example.com/greeter/pb\"\n"
    ")\n"
    "\n"
    "type server struct {\n"
    "\tpb.UnimplementedGreeterServer\n"
    "}\n"
    "\n"
    "func (s *server) SayHello() {}\n"
    "\n"
    "func main() {\n"
    "\ts := grpc.NewServer()\n"
    "\tpb.RegisterGreeterServer(s, &server{})\n"
    "}\n";

constexpr std::string_view kPyClient =
    "import grpc\n"
    "import helloworld_pb2_grpc\n"
    "\n"
    "def run():\n"
    "    channel = grpc.insecure_channel('greeter:50051')\n"
    "    stub = helloworld_pb2_grpc.GreeterStub(channel)\n"
    "    return stub\n";

constexpr std::string_view kJavaClient =
    "package shop;\n"
    "\n"
    "import io.grpc.ManagedChannelBuilder;\n"
    "\n"
    "public class Client {\n"
    "  public Object stub() {\n"
    "    var channel = ManagedChannelBuilder.forAddress(\"greeter\", 50051).build();\n"
    "    return GreeterGrpc.newBlockingStub(channel);\n"
    "  }\n"
    "}\n";

using testing_lookup::edges;
using testing_lookup::Found;
using testing_lookup::node_of;
using testing_lookup::with_qname;

TEST(RpcBuildTest, PolyglotClientsPairWithTheServiceAcrossRepositories) {
  tarv_testing::TempTree base;
  base.write("greeter/proto/helloworld.proto", kProto);
  base.write("greeter/server/main.go", kGoServer);
  base.write("greeter/go.mod", "module example.com/greeter\n\ngo 1.21\n");
  base.write("shop/proto/helloworld.proto", kProto);
  base.write("shop/client.py", kPyClient);
  base.write("shop/src/main/java/shop/Client.java", kJavaClient);
  const std::string greeter = (base.root() / "greeter").string(), shop = (base.root() / "shop").string();

  testing::internal::CaptureStderr();
  build::BuildOutcome r = build::generate_many_opts({greeter, shop}, false, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& g = r.value().graph;
  EXPECT_TRUE(r.value().parse_errors.empty());

  // The .proto file became its services and methods in each repository.
  const auto services = with_qname(g, "grpc:helloworld.Greeter");
  ASSERT_EQ(services.size(), 2u);
  const Found& service = services[0];  // the greeter repository's
  const tarv_core::Node* svc = node_of(service);
  ASSERT_NE(svc, nullptr);
  ASSERT_NE(svc->cell(ct::RPC_PACKAGE), nullptr);
  EXPECT_EQ(svc->cell(ct::RPC_PACKAGE)->payload.str(),
            R"({"package":"helloworld","go_package":"example.com/greeter/pb"})");
  EXPECT_EQ(with_qname(g, "grpc:helloworld.Greeter::SayHello").size(), 2u);

  // The Go server, anchored next to the struct that implements it.
  const auto servers = with_qname(g, "grpc_server:Greeter");
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].repo->repo, service.repo->repo);
  const auto handled = edges(g, service.id, servers[0].id, ec::HANDLED_BY);
  ASSERT_EQ(handled.size(), 1u);
  const auto handled_ev = Evidence::read(handled[0]->cells);
  ASSERT_TRUE(handled_ev);
  EXPECT_EQ(handled_ev->emitter, "resolver:grpc");

  // One client node in the shop repository: the Python and Java stubs share
  // its id (each language graph holds its copy), dialling greeter:50051,
  // paired with the greeter's service.
  const auto clients = with_qname(g, "grpc_client:Greeter");
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].id, clients[1].id);
  EXPECT_NE(clients[0].repo->repo, service.repo->repo);
  const auto calls = edges(g, clients[0].id, service.id, ec::GRPC_CALLS);
  ASSERT_FALSE(calls.empty()) << err;
  for (const tarv_core::Edge* call : calls) {
    EXPECT_EQ(call->confidence, tarv_core::Confidence::Medium);
    const auto calls_ev = Evidence::read(call->cells);
    ASSERT_TRUE(calls_ev);
    EXPECT_EQ(calls_ev->emitter, "resolver:grpc");
    EXPECT_TRUE(calls_ev->rule == "host" || calls_ev->rule == "all") << calls_ev->rule.value_or("-");
  }
  std::set<std::string> hits;
  for (const Found& client : clients)
    for (const auto& c : node_of(client)->cells)
      if (c.cell_type == ct::ENDPOINT_HIT) hits.insert(c.payload.str());
  EXPECT_EQ(hits, (std::set<std::string>{R"({"via":"grpc","host":"greeter:50051"})"}));
  EXPECT_NE(err.find("[grpc-server-impl] 1 server markers from 1 known services"), std::string::npos) << err;
}

TEST(RpcBuildTest, TrpcRouterAndClientInOneRepository) {
  tarv_testing::TempTree t;
  t.write("package.json", "{\"name\": \"web\"}");
  t.write("src/server/routers.ts",
          "import { initTRPC } from '@trpc/server';\n"
          "const t = initTRPC.create();\n"
          "export const userRouter = t.router({\n"
          "  byId: t.procedure.input(z.string()).query(({ input }) => input),\n"
          "});\n"
          "export const appRouter = t.router({ user: userRouter });\n");
  t.write("src/client/page.ts",
          "import { api } from './api';\n"
          "export function Page() {\n"
          "  return api.user.byId.useQuery('1');\n"
          "}\n");
  testing::internal::CaptureStderr();
  build::BuildOutcome r = build::generate_one_inner(t.str(), t.str(), nullptr, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& g = r.value().graph;
  const auto procedures = with_qname(g, "rpc:user.byId");
  const auto calls = with_qname(g, "rpc_call:user.byId");
  ASSERT_EQ(procedures.size(), 1u) << err;
  ASSERT_EQ(calls.size(), 1u) << err;
  bool paired = false;
  for (const auto& e : g.all_edges())
    if ((e.from == calls[0].id && e.to == procedures[0].id) || (e.from == procedures[0].id && e.to == calls[0].id))
      paired = true;
  EXPECT_TRUE(paired) << err;
  // The call sits in the function that makes it.
  NodeId page;
  for (const auto& [id, q] : calls[0].repo->nav.node_qnames)
    if (q.ends_with("Page") && calls[0].repo->nav.node_kinds.at(id) == nk::FUNCTION) page = id;
  EXPECT_EQ(edges(g, page, calls[0].id, ec::USES).size(), 1u);
  EXPECT_NE(err.find("[trpc] routers=1 procedures=1 calls=0 callers=0 anchors=1 path=src/server/routers.ts"),
            std::string::npos)
      << err;
}

}  // namespace rpc_build_test
}  // namespace tarv_engine
