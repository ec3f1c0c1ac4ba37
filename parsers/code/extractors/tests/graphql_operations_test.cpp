// Client operations (call sites, templates, request objects), the client
// context of a file and the hosts clients are configured with.
#include <gtest/gtest.h>

#include <string>

#include "parsers/code/extractors/src/graphql/client_hosts.h"
#include "parsers/code/extractors/src/graphql/graphql.h"
#include "parsers/code/extractors/src/graphql/operations.h"

namespace tarv_code_extractors::graphql {
namespace graphql_operations_test {

using tarv_core::NodeId;
using tarv_core::RepoId;

// "name@line" per node, "!" after a strong one.
std::string ops(std::string_view text, std::string_view path = "src/app.ts") {
  const GraphqlNodes r = extract_graphql_operation_nodes(text, path, NodeId(1), RepoId(2));
  std::string out;
  for (size_t i = 0; i < r.nodes.size(); ++i) {
    out += (out.empty() ? "" : " ") + std::string(r.nav.node_names.at(r.nodes[i].id)) + "@" + std::to_string(r.anchors[i].line);
    if (r.nodes[i].confidence == tarv_core::Confidence::Strong) out += "!";
  }
  return out;
}

constexpr std::string_view kApollo = "import { useQuery, gql } from '@apollo/client';\n";

TEST(GraphqlOperationsTest, CallSitesTakeTheFilesOperationName) {
  const std::string dogs = std::string(kApollo) +
                           "const GET_DOGS = gql`\n"                   // 1
                           "  query Dogs {\n"                          // 2
                           "    dogs { id }\n"                         // 3
                           "  }\n"                                     // 4
                           "`;\n"                                      // 5
                           "export function Dogs() {\n"                // 6
                           "  const { data } = useQuery(GET_DOGS);\n"  // 7
                           "  const more = useQuery(GET_DOGS);\n"      // 8
                           "}\n";
  EXPECT_EQ(ops(dogs), "Dogs@7");
  const GraphqlNodes r = extract_graphql_operation_nodes(dogs, "a.ts", NodeId(1), RepoId(2));
  ASSERT_EQ(r.nodes.size(), 1u);
  EXPECT_EQ(r.nav.node_qnames.at(r.nodes[0].id), "graphql_op:Dogs");
  EXPECT_EQ(r.nav.parents.at(r.nodes[0].id), NodeId(1));

  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {std::string(kApollo) + "const { data } = useQuery(GET_DOGS);\n", "useQuery@1"},
      {"import { useQuery } from '@tanstack/react-query';\nuseQuery(opts);\n", ""},
      {"import { useQuery } from '@tanstack/react-query';\nimport { ApolloClient } from '@apollo/client';\n"
       "useQuery(opts);\n",
       "useQuery@2"},
      {"useQuery(\"literal\");\n", ""},
      {"client.query({ query: GET_USER });\n", "client.query@0"},
      {"client.query(GET_USER);\n", ""},
      {"const q = gql(`{ a }`);\nclient.mutate(ADD);\n", "client.mutate@1"},
      {"client.query({ variables: {} });\n", ""},
      {"import { request } from 'graphql-request';\nsendrequest(q);\n", ""},
      {"import { GraphQLClient } from 'graphql-request';\nawait client.request(q);\n", "request@1"},
      {"request(q);\n", ""},
      // A tRPC call is never a GraphQL call site.
      {std::string(kApollo) + "const u = api.user.byId.useQuery({ id: 1 });\n", ""},
      // Marker priority, not position: "gql`" wins over an earlier "graphql(`".
      {std::string(kApollo) + "const a = graphql(`query Early { a }`);\nconst b = gql`query Late { b }`;\n"
                              "useQuery(A);\n",
       "Late@3"},
  };
  for (const auto& c : cases) EXPECT_EQ(ops(c.text), c.want) << c.text;
}

// A call site whose argument names a template of the file takes that
// template's operation; any other argument falls back to the first one.
TEST(GraphqlOperationsTest, CallSitesTakeTheTemplateTheyName) {
  const std::string head = std::string(kApollo) +
                           "const GET_A = gql`query GetA { a }`;\n"                  // 1
                           "export const GET_B: DocumentNode = gql`query GetB { b }`;\n";  // 2
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {"function B() { return useQuery(GET_B); }\nfunction A() { return useQuery(GET_A); }\n", "GetB@3 GetA@4"},
      {"client.query({ query: GET_B });\nuseMutation( GET_A );\n", "GetB@3 GetA@4"},
      {"useQuery(gql`query Inline { i }`);\n", "Inline@3 GetA@1! GetB@2!"},
      // A name bound elsewhere keeps the file's first template.
      {"useQuery(IMPORTED);\n", "GetA@3 GetB@2!"},
      {"useQuery(GET_A_AND_MORE);\n", "GetA@3 GetB@2!"},
  };
  for (const auto& c : cases) EXPECT_EQ(ops(head + c.body), c.want) << c.body;

  // In a Python file the guard reads comments: a commented-out binding is no
  // binding, and looking at it drops nothing from the guard's count.
  const std::string_view py =
      "from gql import gql\n"
      "A = gql(\"query PyA { a }\")\n"
      "# B = gql(\"query Old { b }\")\n"
      "B = gql(\"query PyB { b }\")\n"
      "client.query(B)\n";
  testing::internal::CaptureStderr();
  const std::string got = ops(py, "svc/q.py");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, "PyB@4");
  EXPECT_EQ(err.find("[code-guard]"), std::string::npos) << err;
}

TEST(GraphqlOperationsTest, TemplatesNameTheirOperations) {
  const std::string_view ts =
      "const A = gql`query A { a }`;\n"        // 0
      "const B = gql`\n  mutation B($x: Int) { b }\n`;\n"  // 1
      "const C = gql`query  C { c }`;\n"       // 4
      "const D = gql`query\nD { d }`;\n"       // 5
      "const E = gql`query(E) { e }`;\n"       // 7
      "const F = gql`{ shorthand }`;\n"        // 8
      "const G = gql`fragment G on T { g }`;\n"  // 9
      "const H = gql`subscription H { h }`;\n";  // 10
  EXPECT_EQ(ops(ts), "A@0! B@1! H@10!");
  for (auto [body, want] : {std::pair<std::string_view, std::string_view>{"  query Q { a }", "Q"},
                            {"mutation M_1 { a }", "M_1"}, {"query  Q { a }", "-"}, {"query\nQ", "-"},
                            {"query{ a }", "-"}, {"query (x)", "-"}, {"fragment F on T", "-"},
                            {"query Q\n  ", "Q"}, {"query \n  ", "-"}, {"query", "-"}, {"  ", "-"}})
    EXPECT_EQ(extract_operation_from_body(body).value_or("-"), want) << body;
  // Thousands of templates before a file's long trailing white space: each
  // reads only its own head.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "gql``;\n";
  EXPECT_EQ(ops(many + "gql`query Last { a }`" + std::string(1 << 20, ' ')), "Last@20000!");
}

TEST(GraphqlOperationsTest, CodeGuardDropsTemplatesInCommentsAndStrings) {
  const std::string_view py =
      "# gql`query Hidden { a }`\n"
      "s = \"gql`query InString { a }`\"\n"
      "q = gql`query Real { a }`\n";
  testing::internal::CaptureStderr();
  const std::string got = ops(py, "svc/q.py");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, "Real@2!");
  EXPECT_NE(err.find("[code-guard] graphql_op lang=python dropped=2 path=svc/q.py"), std::string::npos) << err;
}

TEST(GraphqlOperationsTest, GoRequests) {
  const std::string_view go =
      "import (\n"                                                          // 0
      "\tgql \"github.com/machinebox/graphql\"\n"                           // 1
      ")\n"                                                                 // 2
      "func f() {\n"                                                        // 3
      "\treq := gql.NewRequest(`query Me { me { id } }`)\n"                 // 4
      "\treq = gql.NewRequest(`{ __typename viewer { id } }`)\n"            // 5
      "\treq = gql.NewRequest(`query ($id: ID!) @live { user(id: $id) { name } }`, x)\n"  // 6
      "\treq = gql.NewRequest(q)\n"                                         // 7
      "\t// gql.NewRequest(`query Commented { a }`)\n"                     // 8
      "\treq = x.gql.NewRequest(`query Dotted { a }`)\n"                    // 9
      "\treq = gql.NewRequest(\"query Quoted { a }\")\n"                    // 10
      "}\n";
  code_guard::LazyGuard guard("main.go", go);
  const RequestOperations r = client_request_operations(go, guard);
  EXPECT_EQ(r.go_requests, 5u);
  EXPECT_EQ(r.by_operation, 2u);
  EXPECT_EQ(r.by_root_field, 2u);
  EXPECT_EQ(r.unread, 1u);
  EXPECT_EQ(ops(go, "main.go"), "Me@4 viewer@5 user@6 Quoted@10");

  // Import forms: a blank import gives nothing, a plain one the package's
  // name, a dot import the bare call.
  EXPECT_EQ(ops("import _ \"github.com/machinebox/graphql\"\nr := graphql.NewRequest(`query A { a }`)\n", "a.go"), "");
  EXPECT_EQ(ops("import (\n\t\"github.com/machinebox/graphql\"\n)\nr := graphql.NewRequest(`query A { a }`)\n", "a.go"),
            "A@3");
  EXPECT_EQ(ops("import . \"github.com/machinebox/graphql\"\nr := NewRequest(`query A { a }`)\n", "a.go"), "A@1");
  // A template of the same name wins: templates come before requests.
  EXPECT_EQ(ops("import \"github.com/machinebox/graphql\"\nr := graphql.NewRequest(`query Me { a }`)\n"
                "var doc = gql`query Me { a }`\n",
                "a.go"),
            "Me@2!");
}

constexpr std::string_view cs_prefix = "using GraphQL.Client.Http;\n";

TEST(GraphqlOperationsTest, CsharpRequests) {
  const std::string_view cs =
      "using GraphQL.Client.Http;\n"                                                          // 0
      "var a = new GraphQLRequest { Query = @\"query Hero { hero { name } }\" };\n"           // 1
      "var b = new GraphQLRequest { Query = $\"query {name}\" };\n"                           // 2
      "var c = new GraphQL.GraphQLHttpRequest(\"query Ctor { a }\", vars);\n"                 // 3
      "var d = new GraphQLRequest(query: \"query Named { a }\") { Query = \"query Replaced { a }\" };\n"  // 4
      "var e = new GraphQLRequest { Query == \"query Compared { a }\" };\n"                   // 5
      "var f = new GraphQLRequest(\"query Kept { a }\") { OperationName = \"Kept\" };\n"      // 6
      "var g = GraphQLRequest(\"query NoNew { a }\");\n"                                      // 7
      "var h = new GraphQLRequest(\"query Unclosed { a }\"\n";                                // 8
  code_guard::LazyGuard guard("a.cs", cs);
  const RequestOperations r = client_request_operations(cs, guard);
  EXPECT_EQ(r.cs_requests, 7u);
  EXPECT_EQ(r.by_operation, 4u);
  EXPECT_EQ(r.unread, 3u);
  EXPECT_EQ(ops(cs, "a.cs"), "Hero@1 Ctor@3 Replaced@4 Kept@6");
  EXPECT_EQ(ops("var a = new GraphQLRequest { Query = \"query Hero { a }\" };\n", "a.cs"), "");
  // On one long line, every request shares the line's first byte.
  const std::string one = std::string(cs_prefix) +
                          "class A { var a = new GraphQLRequest { Query = \"query One { a }\" }; "
                          "var b = new GraphQLRequest { Query = \"query Two { a }\" }; }\n";
  EXPECT_EQ(ops(one, "a.cs"), "One@1 Two@1");
  const std::string commented = std::string(cs_prefix) + "  // var a = new GraphQLRequest { Query = \"query One { a }\" }; "
                                "var b = new GraphQLRequest { Query = \"query Two { a }\" };\n"
                                "var c = new GraphQLRequest { Query = \"query Three { a }\" };\n";
  EXPECT_EQ(ops(commented, "a.cs"), "Three@2");
  // Requests that never close before one that does.
  const std::string open = std::string(cs_prefix) +
                           "var i = new GraphQLRequest(\"query Open1 { a }\", new {\n"
                           "var j = new GraphQLRequest { Query = \"query Open2 { a }\",\n"
                           "var k = new GraphQLRequest { Query = \"query Last { a }\" };\n";
  EXPECT_EQ(ops(open, "a.cs"), "Last@3");
}

TEST(GraphqlClientContextTest, Labels) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"import { request } from 'graphql-request';", "client+graphql-request"},
      {"const c = new GraphQLClient(url);", "graphql-request"},
      {"const c = new MyGraphQLClient(url);", "none"},
      {"const q = gql`query A { a }`;", "gql-tag"},
      {"const q = graphql(doc);", "gql-tag"},
      {"import { useQuery } from '@tanstack/react-query';", "tanstack"},
      {"import { useQuery } from \"react-query\";\nimport { Client } from '@urql/core';", "client+tanstack"},
      {"import a from 'urql-extra';", "none"},
      {"import a from 'urql'", "client"},
      {"", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(gql_context(c.text).label(), c.want) << c.text;
}

TEST(GraphqlClientHostsTest, ConfiguredEndpoints) {
  const std::string_view ts =
      "import { ApolloClient, InMemoryCache, HttpLink } from '@apollo/client';\n"           // 0
      "const client = new ApolloClient({\n"                                                 // 1
      "  cache: new InMemoryCache(),\n"                                                     // 2
      "  uri: \"https://api.example.com/graphql\",\n"                                       // 3
      "});\n"                                                                               // 4
      "const a = ApolloClient({ uri: \"https://nonew.example.com\" });\n"                  // 5
      "const b = newApolloClient({ uri: \"https://glued.example.com\" });\n"               // 6
      "const link = createHttpLink({ uri: 'https://link.example.com/g' });\n"              // 7
      "const c = createClient({ url: \"/relative\" });\n"                                   // 8
      "const d = createClient({ url: `https://${host}/g` });\n"                             // 9
      "const e = new HttpLink({ uri });\n"                                                  // 10
      "const f = new HttpLink({ \"uri\": \"https://quoted.example.com\" });\n"             // 11
      "const g = new HttpLink({ uri: \"https://a.example.com\" + path });\n"               // 12
      "const h = new HttpLink({ uri: base, url: \"https://late.example.com\" });\n"        // 13
      "const i = new HttpLink({ headers: { uri: \"https://nested.example.com\" } });\n"    // 14
      "// const j = new ApolloClient({ uri: \"https://commented.example.com\" });\n"        // 15
      "const k = new GraphQLClient<Api>(\"https://gql.example.com/graphql\", {});\n"       // 16
      "const l = new GraphQLClient<(x) => y>(\"https://bad.example.com\");\n"              // 17
      "const m = createClient({ url: `https://urql.example.com` });\n";                    // 18
  std::string got;
  for (const auto& [host, line] : graphql_client_hosts(ts)) got += host + "@" + std::to_string(line) + " ";
  EXPECT_EQ(got, "api.example.com@3 link.example.com@7 gql.example.com@16 urql.example.com@18 ");
  // A bundle on one line: every client is on line 0, and a comment opening
  // the line hides them all.
  const std::string one =
      "import { ApolloClient } from '@apollo/client'; const a = new ApolloClient({ uri: \"https://one.example.com/g\" }); "
      "const k = new GraphQLClient(\"https://two.example.com/g\"); const l = createHttpLink({ uri: 'https://three.example.com' });";
  got.clear();
  for (const auto& [host, line] : graphql_client_hosts(one)) got += host + "@" + std::to_string(line) + " ";
  EXPECT_EQ(got, "one.example.com@0 two.example.com@0 three.example.com@0 ");
  EXPECT_TRUE(graphql_client_hosts("// " + one).empty());
  // Objects nested in another client's options, and objects that never
  // close before one that does.
  const std::string_view nested =
      "import { ApolloClient, HttpLink } from '@apollo/client';\n"                                          // 0
      "const c = new ApolloClient({ link: new HttpLink({ uri: 'https://inner.example.com' }), '{': 1,\n"  // 1
      "  uri: 'https://outer.example.com' });\n"                                                           // 2
      "const x = new HttpLink({ uri: 'https://open1.example.com',\n"                                       // 3
      "const y = new HttpLink({ uri: 'https://open2.example.com',\n"                                       // 4
      "const z = new HttpLink({ uri: 'https://last.example.com' });\n";                                    // 5
  got.clear();
  for (const auto& [host, line] : graphql_client_hosts(nested)) got += host + "@" + std::to_string(line) + " ";
  EXPECT_EQ(got, "inner.example.com@1 outer.example.com@2 last.example.com@5 ");
  // No client package and no graphql-request client: nothing.
  EXPECT_TRUE(graphql_client_hosts("const c = new ApolloClient({ uri: \"https://api.example.com/graphql\" });").empty());
}

}  // namespace graphql_operations_test
}  // namespace tarv_code_extractors::graphql
