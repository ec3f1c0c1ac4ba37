// tRPC routers, procedures, client calls and client-link hosts.
#include <gtest/gtest.h>

#include <string>

#include "parsers/code/extractors/src/kit/trpc_scan.h"
#include "parsers/code/extractors/src/trpc/trpc.h"

namespace tarv_code_extractors::trpc {
namespace trpc_test {

using tarv_core::NodeId;
using tarv_core::RepoId;

// One line per node: its qname and its anchor lines.
std::string render(const TrpcNodes& r) {
  std::string out;
  for (const auto& n : r.nodes) {
    out += std::string(r.nav.node_qnames.at(n.id)) + " @";
    for (const auto& a : r.anchors)
      if (a.node == n.id) out += " " + std::to_string(a.line);
    out += "\n";
  }
  return out;
}

TEST(TrpcProceduresTest, PathsThroughMountsAndNestedRouters) {
  const std::string_view ts =
      "import { initTRPC } from '@trpc/server';\n"                                  // 0
      "const t = initTRPC.create();\n"                                              // 1
      "export const userRouter = t.router({\n"                                      // 2
      "  byId: t.procedure.input(z.string()).query(({ input }) => get(input)),\n"  // 3
      "  // old: t.procedure.query(() => 1),\n"                                     // 4
      "  list: t.procedure.query(() => \"a, b\"),\n"                               // 5
      "});\n"                                                                       // 6
      "export const appRouter: AppRouter = t.router({\n"                            // 7
      "  user: userRouter,\n"                                                       // 8
      "  member: userRouter,\n"                                                     // 9
      "  admin: t.router({\n"                                                       // 10
      "    ban: t.procedure.mutation(() => 1),\n"                                   // 11
      "  }),\n"                                                                     // 12
      "  posts,\n"                                                                  // 13
      "  health: t.procedure.input(z.object({ q: z.string().query() })),\n"        // 14
      "  'quoted-key': t.procedure.subscription(() => 1),\n"                        // 15
      "});\n"                                                                       // 16
      "const posts = createTRPCRouter({ top: t.procedure.query(() => 1) });\n";     // 17
  const TrpcNodes r = extract_trpc_procedure_nodes(ts, NodeId(1), RepoId(1));
  EXPECT_EQ(render(r),
            "rpc:user.byId @ 3\n"
            "rpc:user.list @ 5\n"
            "rpc:member.byId @ 3\n"
            "rpc:member.list @ 5\n"
            "rpc:admin.ban @ 11\n"
            "rpc:quoted-key @ 15\n"
            "rpc:posts.top @ 17\n");
  EXPECT_EQ(r.routers, 3u);
  ASSERT_FALSE(r.nodes.empty());
  EXPECT_EQ(r.nodes[0].confidence, tarv_core::Confidence::Strong);
  EXPECT_EQ(r.nav.parents.at(r.nodes[0].id), NodeId(1));
  EXPECT_EQ(r.nav.node_names.at(r.nodes[0].id), "user.byId");
}

TEST(TrpcProceduresTest, PrefixesAndEdges) {
  struct Case {
    std::string_view name, text, nodes;
  };
  const Case cases[] = {
      {"unmounted router keeps its name's prefix",
       "export const userRouter = t.router({ byId: t.procedure.query(() => 1) });\n", "rpc:user.byId @ 0\n"},
      {"router named router", "const router = t.router({ a: p.query(f) });\n", "rpc:a @ 0\n"},
      {"capitalised, and a name without the suffix", "const AdminRouter = t.router({ a: p.query(f) });\n"
       "const adminRoutes = t.router({ b: p.query(f) });\n",
       "rpc:admin.a @ 0\nrpc:adminRoutes.b @ 1\n"},
      {"mounted under a nested key and by another router",
       "const aRouter = t.router({ x: p.query(f) });\n"
       "const appRouter = t.router({ a: aRouter, n: t.router({ a: aRouter }) });\n"
       "const otherRouter = t.router({ a: aRouter });\n",
       "rpc:a.x @ 0\nrpc:n.a.x @ 0\nrpc:other.a.x @ 0\n"},
      {"a path reached twice gives one node, two anchors",
       "const aRouter = t.router({ x: p.query(f) });\n"
       "const appRouter = t.router({ a: t.router({ x: p.query(g) }) });\n",
       "rpc:a.x @ 0 1\n"},
      {"routers mounting each other end", "const aRouter = t.router({ b: bRouter, x: p.query(f) });\n"
       "const bRouter = t.router({ a: aRouter });\n", ""},
      {"no router marker", "const r = makeRouter({ a: p.query(f) });\n", ""},
      {"unclosed router literals, then a closed one",
       "const aRouter = t.router({ x: p.query(f),\nconst bRouter = t.router({ y: p.query(f),\n"
       "const cRouter = t.router({ z: p.query(f) }\n",
       "rpc:c.z @ 2\n"},
  };
  for (const Case& c : cases) {
    const std::string got = render(extract_trpc_procedure_nodes(c.text, NodeId(1), RepoId(1)));
    if (c.name == std::string_view("routers mounting each other end"))
      EXPECT_NE(got.find("x @ 0"), std::string::npos) << c.name;  // bounded, and still found
    else
      EXPECT_EQ(got, c.nodes) << c.name;
  }
}

// Routers that each mount every router of the next level reach the bottom
// ones through a power of their number of paths; a router keeps its first
// 256 and a cycle of mounts still ends.
TEST(TrpcProceduresTest, MountPathsAreBounded) {
  std::string ts = "const t = initTRPC.create();\n";
  constexpr int kWidth = 4, kLevels = 9;
  for (int level = kLevels - 1; level >= 0; --level) {
    for (int i = 0; i < kWidth; ++i) {
      ts += "const r" + std::to_string(level) + "_" + std::to_string(i) + " = t.router({ ";
      for (int j = 0; j < kWidth; ++j)
        ts += level == kLevels - 1 ? std::string(j == 0 ? "p: t.procedure.query(() => 1)" : "")
                                   : "k" + std::to_string(j) + ": r" + std::to_string(level + 1) + "_" +
                                         std::to_string(j) + ", ";
      ts += " });\n";
    }
  }
  const TrpcNodes r = extract_trpc_procedure_nodes(ts, NodeId(1), RepoId(1));
  EXPECT_EQ(r.nodes.size(), 4u * 256u);
  EXPECT_EQ(r.nav.node_qnames.at(r.nodes.front().id), "rpc:r0_0.k0.k0.k0.k0.k0.k0.k0.k0.p");

  const std::string_view cycle =
      "const aRouter = t.router({ b: bRouter, p: t.procedure.query(() => 1) });\n"
      "const bRouter = t.router({ a: aRouter });\n";
  EXPECT_EQ(render(extract_trpc_procedure_nodes(cycle, NodeId(1), RepoId(1))),
            "rpc:a.b.a.b.a.b.a.b.a.p @ 0\n");
}

TEST(TrpcCallsTest, ClientRootsAndVerbs) {
  const std::string_view ts =
      "const a = api.user.byId.useQuery({ id });\n"  // 0
      "trpc.post.create.useMutation();\n"             // 1
      "client.health.query();\n"                      // 2
      "api.a.b.c.d.useQuery();\n"                     // 3: five segments
      "api.user.fetch();\n"                           // 4: not a verb
      "api.useUtils(); trpc.useContext();\n"          // 5
      "x.api.user.byId.useQuery();\n"                 // 6: a member of another object
      "s = \"api.user.byId.useQuery()\";\n"           // 7
      "// api.user.byId.useQuery()\n"                 // 8
      "api.user.byId.useQuery();\n";                  // 9
  const TrpcNodes r = extract_trpc_call_nodes(ts, NodeId(1), RepoId(1));
  EXPECT_EQ(render(r), "rpc_call:user.byId @ 0 9\nrpc_call:post.create @ 1\nrpc_call:health @ 2\n");
  EXPECT_EQ(r.callers, 0u);
  EXPECT_EQ(r.nodes[0].confidence, tarv_core::Confidence::Medium);
}

TEST(TrpcCallsTest, ServerSideCallers) {
  const std::string_view ts =
      "const caller = appRouter.createCaller(ctx);\n"       // 0
      "await caller.user.byId({ id: 1 });\n"                // 1
      "const make = createCallerFactory(appRouter);\n"      // 2
      "const c2 = await make(ctx);\n"                       // 3
      "c2.post.list();\n"                                   // 4
      "const c3 = createCallerFactory(appRouter)(ctx);\n"   // 5
      "c3.x.y();\n"                                         // 6
      "let c4: Caller = t.createCaller(ctx);\n"             // 7
      "c4.z();\n"                                           // 8
      "if (c5 == createCaller(ctx)) { c5.q(); }\n"          // 9
      "const f = (v) => createCaller(v);\n"                 // 10
      "caller.useUtils();\n"                                // 11
      "const c6 = createCallerFactory(r]( ctx);\n"          // 12: any closer closes any opener
      "c6.w();\n"                                           // 13
      "const c7 = createCallerFactory(appRouter\n"          // 14: never closed, so not curried
      "c7.v();\n";                                          // 15
  const TrpcNodes r = extract_trpc_call_nodes(ts, NodeId(1), RepoId(1));
  EXPECT_EQ(render(r),
            "rpc_call:user.byId @ 1\nrpc_call:post.list @ 4\nrpc_call:x.y @ 6\nrpc_call:z @ 8\nrpc_call:w @ 13\n");
  EXPECT_EQ(r.callers, 5u);
}

TEST(TrpcCallsTest, HelpersAndLines) {
  EXPECT_TRUE(is_trpc_client_line("const { data } = api.user.byId.useQuery();"));
  EXPECT_FALSE(is_trpc_client_line("const CAPITAL = rapid();"));
  EXPECT_FALSE(is_trpc_client_line("fetch(url)"));
  const struct {
    std::string_view text;
    bool assign;
  } eq[] = {{"a = b", true}, {"a == b", false}, {"a => b", false}, {"a != b", false}, {"a += b", false}};
  for (const auto& c : eq) EXPECT_EQ(is_assign(c.text, c.text.find('=')), c.assign) << c.text;
  auto [segs, end] = dotted_segments("x . a.b .c(", 1);
  EXPECT_EQ(segs, (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(end, 10u);
}

TEST(TrpcHostsTest, LinkUrlsInTextOrder) {
  const std::string_view ts =
      "const c = createTRPCClient({ links: [\n"                           // 0
      "  httpLink({ headers: {}, url: 'http://localhost:3000/api' }),\n"  // 1
      "  httpBatchLink({ url: \"https://api.example.com/trpc\" }),\n"     // 2
      "  httpBatchLink({ url: base }),\n"                                 // 3
      "  httpLink({ url: '/relative' }),\n"                               // 4
      "] });\n";
  EXPECT_EQ(trpc_client_hosts(ts), (std::vector<std::pair<std::string, uint32_t>>{{"localhost:3000", 1},
                                                                                    {"api.example.com", 2}}));
  EXPECT_TRUE(trpc_client_hosts("fetch('https://x.example.com')").empty());
}

TEST(TrpcScanTest, MaskAndBrackets) {
  const Scan s("a('x)', /* ) */ `y${z}`) // )\n]");
  EXPECT_EQ(s.close_of(0), 23u);
  EXPECT_FALSE(s.is_code(3));
  EXPECT_FALSE(s.is_code(10));
  EXPECT_FALSE(s.is_code(100));
  EXPECT_EQ(Scan("]x").close_of(0), std::nullopt);
  EXPECT_EQ(Scan("(/**/").close_of(0), std::nullopt);
}

// One pass finds what `close_of` finds from each opener.
TEST(TrpcScanTest, ClosersAgreeWithCloseOf) {
  for (std::string_view text : {"a('x)', /* ) */ `y${z}`) // )\n]", "f(r]( ctx);\n(g(\n", "{[(])}", "']x' (( )", ""}) {
    const Scan s(text);
    const Closers closers(s);
    for (size_t i = 0; i < text.size(); ++i) {
      if (s.is_code(i) && (text[i] == '(' || text[i] == '[' || text[i] == '{')) {
        EXPECT_EQ(closers.of(i), s.close_of(i)) << text << " @" << i;
      }
    }
  }
}

}  // namespace trpc_test
}  // namespace tarv_code_extractors::trpc
