// RPC needles: the services a repository's .proto files declare, and the
// search and grafting of stubs, servers and procedures of those services.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "engine/src/pipeline/grafts/grafts.h"
#include "engine/src/pipeline/grafts/rpc_needles.h"
#include "engine/tests/graft_fixture.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::build::rpc_needles {
namespace rpc_needles_test {

using tarv_code_domain::FileParse;
using tarv_code_domain::evidence::Evidence;
using tarv_core::NodeId;
using testing_grafts::Repo;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;

constexpr std::string_view kProto = R"(syntax = "proto3";
// service Commented { rpc No(A) returns (B); }
package shop.v1;  // the package
option go_package = "example/pb;pb";
option java_package = "com.shop";
option (custom) = "x";
service Orders {
  rpc Place(PlaceRequest) returns (stream PlaceReply) {
    option (google.api.http) = { post: "/v1/orders" };
  }
  rpc Cancel (CancelRequest) returns (CancelReply);
}
message PlaceRequest { string id = 1; }
service Empty {}
service Late { rpc Ping(A) returns (B); }
option go_package = "example/pb2";
)";

std::string render(const std::vector<ProtoServiceRef>& refs) {
  std::string out;
  for (const auto& r : refs) {
    out += r.service + " pkg=" + r.package.value_or("-") + " go=" + r.go_package.value_or("-") +
           " java=" + r.java_package.value_or("-") + " cs=" + r.csharp_namespace.value_or("-") + " [";
    for (const auto& m : r.methods) out += m + ",";
    out += "]\n";
  }
  return out;
}

TEST(ProtoServices, ReadLineByLineAndCollectedPerRepository) {
  EXPECT_EQ(render(proto_service_refs(kProto)),
            "Orders pkg=shop.v1 go=example/pb2 java=com.shop cs=- [Place,Cancel,]\n"
            "Empty pkg=shop.v1 go=example/pb2 java=com.shop cs=- []\n"
            "Late pkg=shop.v1 go=example/pb2 java=com.shop cs=- [Ping,]\n");
  EXPECT_EQ(render(proto_service_refs("service Open {\n  rpc A(B) returns (C);")),
            "Open pkg=- go=- java=- cs=- [A,]\n");
  EXPECT_TRUE(proto_service_refs("").empty());

  RpcContext ctx;
  std::vector<std::pair<std::string_view, std::string_view>> files{
      {"b/x.proto", "package b;\nservice Z {}\nservice A {}\n"},
      {"a/x.proto", "package b;\nservice A {}\n"},
      {"main.go", "service Go {}\n"}};
  ctx.add_files(files);
  EXPECT_EQ(render(ctx.services), "A pkg=b go=- java=- cs=- []\nZ pkg=b go=- java=- cs=- []\n");
}

TEST(ProtoServices, TwirpFlag) {
  using F = std::vector<std::pair<std::string_view, std::string_view>>;
  EXPECT_TRUE(twirp_flag(F{{"svc/go.mod", "require github.com/twitchtv/twirp v8.1.0"}}));
  EXPECT_TRUE(twirp_flag(F{{"rpc/haberdasher.twirp.go", ""}}));
  EXPECT_FALSE(twirp_flag(F{{"notgo.mod", "github.com/twitchtv/twirp"}, {"go.mod", "require x"}}));
}

// Pre-filters by marker words; one node per extraction, named by the file.
class ToyRpc : public RpcExtractors {
 public:
  mutable std::atomic<int> searched{0};

  bool file_has_grpc_context(std::string_view text) const override {
    ++searched;
    return text.find("grpc") != std::string_view::npos;
  }
  bool may_hold_grpc_server(std::string_view text) const override {
    return text.find("Server") != std::string_view::npos;
  }
  bool may_hold_proto_rpc(std::string_view text, bool twirp) const override {
    return text.find("connect") != std::string_view::npos || (twirp && text.find("twirp") != std::string_view::npos);
  }
  GrpcNodes extract_known_grpc_client_nodes(std::string_view, std::string_view path, NodeId, tarv_core::RepoId repo,
                                            std::span<const ProtoServiceRef> known) const override {
    return marker(path, repo, nk::GRPC_CLIENT, "grpc_client:" + known.front().service);
  }
  GrpcNodes extract_grpc_server_nodes(std::string_view, std::string_view path, NodeId, tarv_core::RepoId repo,
                                      std::span<const ProtoServiceRef> known, const NeedleRecord&) const override {
    if (path == "a.go") throw std::runtime_error("boom");
    return marker(path, repo, nk::GRPC_SERVER, "grpc_server:" + known.front().service);
  }
  ProtoRpcNodes extract_proto_rpc_nodes(std::string_view, std::string_view path, std::string_view, NodeId module,
                                        tarv_core::RepoId repo, std::span<const ProtoServiceRef>,
                                        const NeedleRecord& record, bool twirp) const override {
    ProtoRpcNodes out;
    out.connect_calls = 1;
    out.twirp_calls = twirp;
    out.unowned = record.nodes.size();
    if (path == "e.ts") {
      const NodeId call(5005);
      out.nodes.push_back({call, repo, tarv_core::Confidence::Strong, {}});
      out.nav.record(call, "Place", "rpc_call:Place", nk::RPC_CALL, module);
      out.edges.push_back({module, call, ec::CALLS, tarv_core::Confidence::Medium, {}});
      out.edges.push_back({module, call, ec::USES, tarv_core::Confidence::Medium, {Evidence("parser:ts").to_cell()}});
    }
    return out;
  }

 private:
  static GrpcNodes marker(std::string_view path, tarv_core::RepoId repo, tarv_core::NodeKindId kind,
                          std::string qname) {
    GrpcNodes g;
    const NodeId id(std::hash<std::string>{}(qname + std::string(path)));
    g.nodes.push_back({id, repo, tarv_core::Confidence::Strong, {}});
    g.nav.record(id, "Orders", qname, kind, std::nullopt);
    g.anchors.push_back({id, 2});
    return g;
  }
};

TEST(RpcNeedles, SearchesKnownServicesAndGraftsInFileOrder) {
  Repo r({{"a.go", "grpc Server"},
          {"b.proto", "grpc Server connect"},
          {"c.go", "grpc Server"},
          {"d.ts", "connect twirp"},
          {"e.ts", "connect"},
          {"f.go", "plain"},
          {"x.twirp.go", "plain"}});
  Groups g;
  g["go"].push_back(r.record("a.go"));
  g["go"][0].imports.push_back({"a", tarv_code_domain::ImportTarget::Module{"google.golang.org/grpc", {}}, 0});
  g["go"].push_back(r.record("f.go"));
  g["typescript"].push_back(r.record("d.ts"));
  g["typescript"].push_back(r.record("e.ts"));
  g["typescript"].push_back(r.record("e.ts"));  // a later record of the same module is never grafted
  const auto before = g;
  RpcContext ctx;
  ctx.services.push_back({"Orders", "shop", {}, {}, {}, {"Place"}});
  ToyRpc toy;
  std::vector<std::string> errors;
  const RpcNeedleStats stats = apply_rpc_needles(g, r.files, r.repo, r.plan, ctx, errors, toy);

  RpcNeedleStats want;
  want.connect_calls = 2;
  want.twirp_calls = 2;  // the generated .twirp.go file sets the flag for every file
  want.unowned = 2;
  want.files = 3;  // a.go, d.ts, e.ts: the proto file is never searched, c.go has no record
  want.client_nodes = 1;
  EXPECT_EQ(stats, want);
  EXPECT_EQ(errors, std::vector<std::string>{"a.go: PANIC (grpc server needles)"});

  // a.go: the client stub survives the failing server search.
  const FileParse& a = g["go"][0];
  ASSERT_EQ(a.nodes.size(), 2u);
  EXPECT_EQ(a.nav.node_kinds.at(a.nodes[1].id), nk::GRPC_CLIENT);
  ASSERT_EQ(a.edges.size(), 1u);
  EXPECT_EQ(a.edges[0].from, r.module("a.go"));
  EXPECT_EQ(Evidence::of(a.edges[0])->to_json(),
            R"({"emitter":"extractor:rpc_needles","rule":"anchor","basis":"none"})");
  ASSERT_TRUE(a.nodes[1].cell(ct::IMPORTS));
  EXPECT_EQ(a.nodes[1].cell(ct::IMPORTS)->payload.str(), R"(["google.golang.org/grpc"])");
  EXPECT_EQ(g["go"][1], before.at("go")[1]);

  // d.ts only counts; e.ts gains the call, its edges and navigation.
  EXPECT_EQ(g["typescript"][0], before.at("typescript")[0]);
  const FileParse& e = g["typescript"][1];
  ASSERT_EQ(e.nodes.size(), 2u);
  EXPECT_EQ(e.nodes[1].cell(ct::IMPORTS)->payload.str(), "[]");
  EXPECT_EQ(e.nav.node_qnames.at(NodeId(5005)), "rpc_call:Place");
  ASSERT_EQ(e.edges.size(), 2u);
  EXPECT_EQ(Evidence::of(e.edges[0])->rule, "proto_rpc");
  EXPECT_EQ(Evidence::of(e.edges[1])->emitter, "parser:ts");
  EXPECT_EQ(g["typescript"][2], before.at("typescript")[2]);
}

TEST(RpcNeedles, NoKnownServiceSearchesNothing) {
  Repo r(testing_grafts::Texts{{"a.go", "grpc Server"}});
  Groups g;
  g["go"].push_back(r.record("a.go"));
  ToyRpc toy;
  std::vector<std::string> errors;
  EXPECT_EQ(apply_rpc_needles(g, r.files, r.repo, r.plan, RpcContext{}, errors, toy), RpcNeedleStats{});
  EXPECT_EQ(toy.searched.load(), 0);
  EXPECT_EQ(g["go"][0].nodes.size(), 1u);
}

TEST(RpcNeedles, ReportLines) {
  Groups g;
  Repo r(testing_grafts::Texts{{"a.go", ""}});
  g["go"].push_back(r.record("a.go"));
  testing_grafts::add_node(g["go"][0], NodeId(9), nk::GRPC_CLIENT, "grpc_client:X", r.module("a.go"));
  RpcNeedleStats s;
  s.server_nodes = 2;
  {
    // Server markers print even when no stub exists and no service is known.
    tarv_testing::StderrCapture err;
    grafts::report_rpc_needles(Groups{}, s, 0, "r");
    EXPECT_EQ(err.take(), "[grpc-server-impl] 2 server markers from 0 known services repo=r\n");
  }
  s = {};
  s.client_nodes = 1;
  s.ambiguous = 1;
  tarv_testing::StderrCapture err;
  grafts::report_rpc_needles(g, s, 3, "r");
  EXPECT_EQ(err.take(),
            "[grpc-client] 1 stubs from 3 known services (proto-needle +1) repo=r\n"
            "[proto-rpc] connect procedures=0 calls=0 twirp procedures=0 calls=0 (ambiguous=1 unowned=0) repo=r\n");
}

// Counts the pre-filter scans and the stub searches; a stub is found only in
// a text that names "stub".
class CountingRpc : public RpcExtractors {
 public:
  mutable std::atomic<int> scanned{0}, searched{0};
  bool file_has_grpc_context(std::string_view text) const override {
    ++scanned;
    return text.find("grpc") != std::string_view::npos;
  }
  GrpcNodes extract_known_grpc_client_nodes(std::string_view text, std::string_view path, NodeId, tarv_core::RepoId repo,
                                            std::span<const ProtoServiceRef>) const override {
    ++searched;
    GrpcNodes g;
    if (text.find("stub") == std::string_view::npos) return g;
    const NodeId id(std::hash<std::string_view>{}(path));
    g.nodes.push_back({id, repo, tarv_core::Confidence::Strong, {}});
    g.nav.record(id, "Orders", "grpc_client:Orders", nk::GRPC_CLIENT, std::nullopt);
    return g;
  }
};

TEST(RpcNeedles, KeptVerdictsSpareOnlySearchesThatFoundNothing) {
  tarv_testing::TempTree dir;
  const std::string root = dir.root().string();
  RpcContext ctx;
  ctx.services.push_back({"Orders", "shop", {}, {}, {}, {"Place"}});
  struct Run {
    Groups graph;
    RpcNeedleStats stats;
    int scanned = 0, searched = 0;
  };
  // One build over `texts`, with the verdicts of the last one when `memo`.
  auto build = [&](const testing_grafts::Texts& texts, const RpcContext& services, bool memo) {
    Repo r(texts);
    Run run;
    for (const auto& [path, text] : texts)
      if (path.ends_with(".go")) run.graph["go"].push_back(r.record(path));
    CountingRpc x;
    std::vector<std::string> errors;
    std::optional<NeedleMemo> m;
    if (memo) m = NeedleMemo::load(root, r.files, {}, memo_context(r.repo, services, twirp_flag(r.files)));
    run.stats = apply_rpc_needles(run.graph, r.files, r.repo, r.plan, services, errors, x, {}, m ? &*m : nullptr);
    EXPECT_TRUE(errors.empty());
    if (m) {
      EXPECT_EQ(m->save(), std::nullopt);
    }
    run.scanned = x.scanned;
    run.searched = x.searched;
    return run;
  };
  const testing_grafts::Texts texts{{"a.go", "grpc"}, {"b.go", "grpc stub"}, {"c.go", "plain"}, {"d.proto", "grpc"}};
  const Run cold = build(texts, ctx, false);
  EXPECT_EQ(cold.scanned, 3);  // the proto file is never scanned
  EXPECT_EQ(cold.searched, 2);
  EXPECT_EQ(cold.stats.client_nodes, 1u);

  const Run first = build(texts, ctx, true);
  EXPECT_EQ(first.graph, cold.graph);
  const Run again = build(texts, ctx, true);
  EXPECT_EQ(again.graph, cold.graph);
  EXPECT_EQ(again.stats, cold.stats);
  EXPECT_EQ(again.scanned, 0);
  EXPECT_EQ(again.searched, 1) << "what was found is searched again";

  // A changed text, a changed service list and a damaged file each cost the
  // searches they cannot vouch for, never a result.
  testing_grafts::Texts edited = texts;
  edited[0].second = "grpc stub";
  const Run changed = build(edited, ctx, true);
  EXPECT_EQ(changed.scanned, 1);
  EXPECT_EQ(changed.searched, 2);
  EXPECT_EQ(changed.graph, build(edited, ctx, false).graph);

  RpcContext more = ctx;
  more.services.push_back({"Users", "shop", {}, {}, {}, {}});
  EXPECT_EQ(build(edited, more, true).scanned, 3);

  const std::filesystem::path file = dir.root() / std::string(kNeedleMemoRel);
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(bytes.size(), 40u);
  bytes[bytes.size() - 1] ^= 0x10;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  const Run damaged = build(edited, more, true);
  EXPECT_EQ(damaged.scanned, 3);
  EXPECT_EQ(damaged.searched, 2);
}

}  // namespace rpc_needles_test
}  // namespace tarv_engine::build::rpc_needles
