// Phoenix routes from the raw text and client endpoints from function bodies.
#include "core/src/nesting.h"
#include "parsers/code/elixir/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_elixir::testing {
namespace http_test {

using namespace tarv_parser_testing::snippets;
constexpr std::string_view kFile = "lib::my_app::accounts";
constexpr std::string_view kPath = "lib/my_app/accounts.ex";
const SnippetParser parse_ex{parse_file, kFile, kPath};
std::string q(std::string_view rest) { return parse_ex.q(rest); }

// "qname -> handler@line" for routes with a HANDLED_BY reference, plain
// qnames for the others.
std::vector<std::string> routes(const Parsed& r) {
  std::vector<std::string> out;
  for (const auto& n : r.fp.nodes) {
    if (r.kind(n.id) != nk::ROUTE) continue;
    std::string line = r.qname(n.id);
    for (const auto& ref : r.fp.unresolved)
      if (ref.from == n.id && ref.category == ec::HANDLED_BY)
        line += " -> " + ref.qualifier.name() + "@" + std::to_string(ref.line);
    out.push_back(line);
  }
  return out;
}

TEST(ElixirRoutes, RouterTable) {
  struct Case {
    const char* src;
    std::vector<std::string> routes;
  } cases[] = {
      {"scope \"/api\", MyAppWeb do\n  get \"/users\", UserController, :index\nend",
       {"GET /api/users -> index@1"}},
      {"scope \"/api\", MyAppWeb do\n  resources \"/posts\", PostController\nend",
       {"GET /api/posts", "POST /api/posts", "PUT /api/posts", "PATCH /api/posts", "DELETE /api/posts"}},
      // `only:` and `except:` leave the verbs of the actions they keep.
      {"resources \"/a\", A, only: [:index, :show]\nresources \"/b\", B, only: [:create, :update]\n"
       "resources \"/c\", C, except: [:delete, :new, :edit]\nresources \"/d\", D, except: [:index, :show, :new, :edit]\n"
       "resources \"/e\", E, only: ~w(index)a",
       {"GET /a", "POST /b", "PUT /b", "PATCH /b", "GET /c", "POST /c", "PUT /c", "PATCH /c", "POST /d", "PUT /d",
        "PATCH /d", "DELETE /d", "GET /e", "POST /e", "PUT /e", "PATCH /e", "DELETE /e"}},
      // The action is the atom after the controller; `as:` names the helper.
      {"post \"/login\", SessionController, :create, as: :login", {"POST /login -> create@0"}},
      {"get(\"/p\", MyAppWeb.PageController, :show)\nget \"/q\", C, as: :q\nget \"/r\", C, :r, private: %{a: :b}",
       {"GET /p -> show@0", "GET /q", "GET /r -> r@2"}},
      {"get \"/x\", C, :a\nget \"/x\", C, :b", {"GET /x -> a@0"}},
      {"get \"health\", HealthController, :show", {"GET /health -> show@0"}},
      {"pipeline :browser do\n  plug :accepts\nend\nscope \"/s\" do\n  live_session :x do\n    live \"/l\", L\n  end\n"
       "  get \"/after\", C, :a\nend",
       {"GET /after -> a@7"}},
      {"Router.get(\"/no\")\n:get\nforget \"/x\"\nx.get \"/y\"", {}},
      // A keyword key or a function named with ! or ? is no route macro.
      {"opts = [get: \"/k\", options: \"-v\"]\nget!(\"/b\")\nhead? \"/q\"\nput \"/t\", C, :t", {"PUT /t -> t@3"}},
      {"get(conn, \"/from/test\")", {"GET /from/test"}},
      // A function head named after a verb, as a controller's delete action,
      // declares no route.
      {"def delete(conn, %{\"id\" => id}) do\nend\ndefp get(\"/p\"), do: 1\ndefmacro  put \"/m\"\nmy_def get \"/g\"",
       {"GET /g"}},
      {"scope \"/a\" do\n  scope \"/b\" do\n    delete \"/c\", C, :del\n  end\n  put \"/d\", C, :upd\nend",
       {"DELETE /a/b/c -> del@2", "PUT /a/d -> upd@4"}},
      {"get\n\"/next-line\", C, :x", {}},
      // One long line: each route takes the action written after its own path.
      {"scope \"/api\", W do get \"/a\", C, :index; post \"/b\", C; resources \"/r\", R; put \"/c\", C, :upd end "
       "get \"/z\"",
       {"GET /api/a -> index@0", "POST /api/b", "GET /api/r", "POST /api/r", "PUT /api/r", "PATCH /api/r",
        "DELETE /api/r", "PUT /api/c -> upd@0", "GET /z"}},
      {"get \"/a\", C, :a\nget \"/b\", C\nget \"/c\", C, :c", {"GET /a -> a@0", "GET /b", "GET /c -> c@2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(routes(parse_ex(c.src)), c.routes) << c.src;
  auto r = parse_ex("get \"/x\", C, :show");
  const auto* route = r.node(nk::ROUTE, "GET /x");
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->confidence, tarv_core::Confidence::Medium);
  EXPECT_EQ(cell_text(route, ct::ROUTE_METHOD), "GET");
  ASSERT_EQ(r.fp.unresolved.size(), 1u);
  EXPECT_EQ(r.fp.unresolved[0].from_module, id_of(nk::MODULE, kFile));
}

// Routes under scopes nested past the shared bound are not recorded, so a
// long text of scope lines (100,000 in a heredoc took gigabytes) stays
// bounded; the routes after the scopes close are.
TEST(ElixirRoutes, ScopesNestedPastTheBound) {
  for (size_t depth : {tarv_core::nesting::kMaxDepth, tarv_core::nesting::kMaxDepth + 1}) {
    std::string src, prefix;
    for (size_t i = 0; i < depth; ++i) {
      src += "scope \"/s\" do\n";
      prefix += "/s";
    }
    src += "get \"/x\", C, :a\n";
    for (size_t i = 0; i < depth; ++i) src += "end\n";
    src += "get \"/y\", C, :b\n";
    std::vector<std::string> got = parse_ex(src).qnames(nk::ROUTE);
    std::vector<std::string> want = {"GET /y"};
    if (depth <= tarv_core::nesting::kMaxDepth) want.insert(want.begin(), "GET " + prefix + "/x");
    EXPECT_EQ(got, want) << depth;
  }
}

// Lines that open a string they never close (an escaped quote in a
// comment) reach the next quote lines later. That search is done once for
// all of them, and paths past the route-path bound are not routes, so
// 20,000 such lines give a few short routes, not 20,000 ever longer ones.
TEST(ElixirRoutes, StringsClosingLinesLaterStayBounded) {
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += "# get \\\"\n";
  const std::string src = lines + "get \"/x\", C, :a\n";
  std::vector<std::string> got = parse_ex(src).qnames(nk::ROUTE);
  EXPECT_LT(got.size(), 300u);
  for (const std::string& route : got) EXPECT_LE(route.size(), std::string_view("GET /").size() + 2048);
  EXPECT_EQ(got.back(), "GET /x");
  EXPECT_EQ(parse_ex(lines).qnames(nk::ROUTE), std::vector<std::string>{});
}

// "VERB path confidence" of every ENDPOINT node, in order.
std::vector<std::string> endpoints(const Parsed& r) {
  std::vector<std::string> out;
  for (const auto& n : r.fp.nodes)
    if (r.kind(n.id) == nk::ENDPOINT)
      out.push_back(std::string(r.fp.nav.node_names.at(n.id)) + (n.confidence == tarv_core::Confidence::Strong ? " strong" : " medium"));
  return out;
}

TEST(ElixirClients, CallShapesTable) {
  struct Case {
    const char* call;
    std::vector<std::string> endpoints;
  } cases[] = {
      {"Req.get!(url: \"https://api.example.com/v1/users\")", {"GET /v1/users strong"}},
      {"Tesla.get(client, \"/users/#{id}\")", {"GET /users/${…} medium"}},
      {"HTTPoison.post(\"https://x.io/orders?a=1\", body)", {"POST /orders strong"}},
      {"Finch.build(:post, \"/f\")", {"POST /f strong"}},
      {"Finch.build(:post, url)", {}},
      {"HTTPoison.request(:get, url)", {}},
      {"Enum.map(xs, fn x -> Req.delete!(\"/in/fn\") end)", {"DELETE /in/fn strong"}},
      {"MyReq.get(\"/not-a-client\")", {}},
      {"Req.get(\"relative\")", {}},
      // A base the call does not know stays a placeholder in front of the path.
      {"HTTPoison.get(\"#{@base_url}/users/#{id}\")", {"GET ${…}/users/${…} medium"}},
      {"Req.get!(\"#{base}?page=#{id}\")", {}},
  };
  for (const auto& c : cases) {
    auto r = parse_ex(std::string("defmodule C do\n  def call(client, url, xs, id, body) do\n    ") + c.call +
                      "\n  end\nend");
    EXPECT_EQ(endpoints(r), c.endpoints) << c.call;
    std::vector<std::string> want;
    if (!c.endpoints.empty()) want.push_back("[elixir-http-client] 1 endpoints in " + std::string(kPath));
    EXPECT_EQ(r.lines("[elixir-http-client]"), want) << c.call;
  }
  auto r = parse_ex("def call do\n  Req.get!(\"/a\")\n  Req.get!(\"/a\")\nend");
  NodeId call = id_of(nk::FUNCTION, q("call"));
  NodeId endpoint = id_of(nk::ENDPOINT, "endpoint:GET:/a");
  EXPECT_EQ(r.edge_count(call, endpoint, ec::CALLS), 2u);
  EXPECT_EQ(r.count(nk::ENDPOINT, "endpoint:GET:/a"), 1u);
  EXPECT_THAT(cell_text(r.node(nk::ENDPOINT, "endpoint:GET:/a"), ct::ENDPOINT_HIT),
              ::testing::HasSubstr(R"("line":3,"col":3)"));
}

}  // namespace http_test
}  // namespace tarv_parser_elixir::testing
