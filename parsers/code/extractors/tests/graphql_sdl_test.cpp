// Schema files and the schema literals embedded in code.
#include <gtest/gtest.h>

#include <string>

#include "code-domain/src/node_kind.h"
#include "parsers/code/extractors/src/graphql/graphql.h"
#include "parsers/code/extractors/src/graphql/sdl.h"

namespace tarv_code_extractors::graphql {
namespace graphql_sdl_test {

using tarv_core::NodeId;
using tarv_core::RepoId;

// "name@line" per hit, roots marked with "*".
std::string render(const std::vector<SdlHit>& hits) {
  std::string out;
  for (const auto& h : hits) {
    if (!out.empty()) out += " ";
    out += (h.is_root ? "*" : "") + h.name + "@" + std::to_string(h.line);
  }
  return out;
}

TEST(GraphqlSdlTest, RootBlocksLineByLine) {
  struct Case {
    std::string sdl;
    std::string want;
  } cases[] = {
      {"type Query {\n  users: [User]\n  user(id: ID!): User\n}\n", "*Query@0 users@1 user@2"},
      {"extend type Mutation {\n  add: Int\n}", "*Mutation@0 add@1"},
      {"type Query{\n a: Int\n}\ntype Query @key(fields: \"id\") {\n b: Int\n}\ntype Query implements Node {\n c\n}",
       ""},
      {"schema { query: RootQuery }\ntype RootQuery {\n a: Int\n}", ""},
      {"type Query {\n  # comment\n  \"description\"\n  \"\"\"one line\"\"\"\n  a: Int\n}", "*Query@0 a@4"},
      // The lines of a block description and of an argument list name no field.
      {"type Query {\n  \"\"\"\n  Fetch all users\n  in \\\"\"\"quotes\\\"\"\" } # (\n  \"\"\"\n  users: [U]\n}", "*Query@0 users@5"},
      {"type Query {\n  search(\n    \"\"\"\n    text to find\n    \"\"\"\n    text: String = \")\"\n    # ) comment\n"
       "    by: [Order] = [{key: \"(\"}]\n  ): [R] @deprecated(reason: \"(\")\n  next(a: Int, b: Int): R\n}\ntype Mutation {\n  add: Int\n}",
       "*Query@0 search@1 next@9 *Mutation@11 add@12"},
      // An object default value written over several lines closes inside
      // the argument list, not the block.
      {"type Query {\n  users(\n    filter: F = {\n      active: true\n    }\n  ): [U]\n  posts: [P]\n}\n"
       "type Mutation {\n  add: Int\n}",
       "*Query@0 users@1 posts@6 *Mutation@8 add@9"},
      {"type Query {\n  users(filter: F = {\n    a: {b: 1}\n  }, first: Int): [U]\n  posts: [P]\n}", "*Query@0 users@1 posts@4"},
      // An argument list left open ends with its block.
      {"type Query {\n  a(\n}\ntype Mutation {\n  b: Int\n}", "*Query@0 a@1 *Mutation@3 b@4"},
      // A one-line root leaves its block open until a line starting with "}".
      {"type Query { a: Int }\ntype User {\n  name: String\n}", "*Query@0 type@1 name@2"},
      // An unclosed block reads the next root's opener as a field.
      {"type Query {\n  a: Int\ntype Mutation {\n  b: Int\n}", "*Query@0 a@1 type@2 b@3"},
      {"type Query {\r\n  a: Int\r\n}\r\n", "*Query@0 a@1"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(sdl_resolvers(c.sdl, 0)), c.want) << c.sdl;
  EXPECT_EQ(render(sdl_resolvers("type Query {\n a: Int\n}", 4294967294u)), "*Query@4294967294 a@4294967295");
}

TEST(GraphqlSdlTest, SchemaFileNodesOnePerName) {
  const std::string_view sdl =
      "type Query {\n"            // 0
      "  users: [User]\n"         // 1
      "  user(id: ID!): User\n"   // 2
      "}\n"                       // 3
      "type Mutation {\n"         // 4
      "  users(input: In): [User]\n"  // 5
      "}\n";
  const GraphqlNodes r = extract_graphql_sdl_file_nodes(sdl, NodeId(7), RepoId(3));
  std::string got;
  for (size_t i = 0; i < r.nodes.size(); ++i)
    got += std::string(r.nav.node_qnames.at(r.nodes[i].id)) + "@" + std::to_string(r.anchors[i].line) + " ";
  EXPECT_EQ(got, "graphql_resolver:Query@0 graphql_resolver:users@1 graphql_resolver:user@2 "
                 "graphql_resolver:Mutation@4 ");
  ASSERT_FALSE(r.nodes.empty());
  const auto& n = r.nodes[1];
  EXPECT_EQ(n.id, NodeId::from_parts("code", RepoId(3), tarv_code_domain::node_kind::GRAPHQL_RESOLVER,
                                     "graphql_resolver:users"));
  EXPECT_EQ(n.confidence, tarv_core::Confidence::Medium);
  EXPECT_TRUE(n.cells.empty());
  EXPECT_EQ(r.nav.node_names.at(n.id), "users");
  EXPECT_EQ(r.nav.parents.at(n.id), NodeId(7));
  EXPECT_TRUE(extract_graphql_sdl_file_nodes("type User {\n  id: ID\n}\n", NodeId(7), RepoId(3)).nodes.empty());
}

TEST(GraphqlSdlTest, LiteralRegionsByMarker) {
  // Each text holds `type Query {` in the place its marker points at (or
  // not); the rendered hits say whether the region was found.
  struct Case {
    std::string code;
    std::string want;
  } cases[] = {
      {"export const typeDefs = gql`\n  type Query {\n    me: User\n  }\n`;", "*Query@1 me@2"},
      {"const s = graphql`type Query {\n a: Int\n}`", "*Query@0 a@1"},
      {"const s = /* GraphQL */ `type Query {\n a: Int\n}`", "*Query@0 a@1"},
      {"s := graphql.MustParseSchema(`type Query {\n a: Int\n b: Int\n}`, r)", "*Query@0 a@1 b@2"},
      {"schema = graphql.buildSchema(`type Query {\n a: Int\n}`)", "*Query@0 a@1"},
      {"type_defs = \"\"\"\ntype Mutation {\n  add: Int\n}\n\"\"\"", "*Mutation@1 add@2"},
      {"const typeDefs: string = \"type Query {\"", "*Query@0"},
      {"module.exports = { typeDefs: `type Query {\n a: Int\n}` }", "*Query@0 a@1"},
      {"q = <<~GRAPHQL\n  type Query {\n    a: Int\n  }\n  GRAPHQL\n", "*Query@1 a@2"},
      {"const s = `#graphql\ntype Query {\n a: Int\n}`", "*Query@1 a@2"},
      {"x = '''# graphql\ntype Query {\n a: Int\n}'''", "*Query@1 a@2"},
      // Not markers.
      {"client.gql`type Query {\n a: Int\n}`", ""},
      {"foo.graphql`type Query {\n a: Int\n}`", ""},
      {"mygql`type Query {\n a: Int\n}`", ""},
      {"notgql(`type Query {\n a: Int\n}`)", ""},
      {"q = <<~GRAPHQLX\n type Query {\n a: Int\n }\nGRAPHQLX\n", ""},
      {"x; #graphql\nconst s = `type Query {\n a: Int\n}`", ""},
      {"const s = { typeDefs: [a, b] }", ""},
      {"const s = gql`type Query {\n a: Int\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(render(embedded_sdl(c.code).hits), c.want) << c.code;
}

TEST(GraphqlSdlTest, LiteralsCountedOnceAndUnmarkedRoots) {
  // A marker comment on a template bound to typeDefs is one literal.
  const EmbeddedSdl once = embedded_sdl("const typeDefs = /* GraphQL */ `type Query {\n a: Int\n}`;");
  EXPECT_EQ(once.literals, 1u);
  EXPECT_EQ(once.unmarked_roots, 0u);
  // "ParseSchema(" inside "MustParseSchema(" is no second literal.
  EXPECT_EQ(embedded_sdl("graphql.MustParseSchema(`x`)").literals, 1u);
  const EmbeddedSdl plain = embedded_sdl("const schema = \"type Query { a: Int }\";\n");
  EXPECT_EQ(plain.literals, 0u);
  EXPECT_EQ(plain.unmarked_roots, 1u);
  EXPECT_TRUE(plain.hits.empty());
}

TEST(GraphqlSdlTest, UnmarkedRootsAgainstNestedAndSeparateRegions) {
  const struct {
    std::string_view code;
    uint64_t want;
  } cases[] = {
      // An opener after a template nested in a heredoc still lies in the heredoc.
      {"s = <<~GRAPHQL\n x = gql`a`\n type Query {\nGRAPHQL\n", 0},
      // Between two literals, and after the last one.
      {"gql`a` \"type Query {\" gql`b` \"type Mutation {\"", 2},
      {"\"type Subscription {\" gql`type Query {\n}`", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(embedded_sdl(c.code).unmarked_roots, c.want) << c.code;
}

// Heredoc openers by the thousand: those without a terminator are answered
// from one search, and regions that all reach one terminator read a few
// times the text between them, not once each.
TEST(GraphqlSdlTest, CraftedHeredocOpeners) {
  std::string unterminated, nested;
  for (int i = 0; i < 20000; ++i) {
    unterminated += "<<GQL\n";
    nested += "<<GRAPHQL\ntype Query {\n";
  }
  const EmbeddedSdl lone = embedded_sdl(unterminated + "q = <<~GRAPHQL\n type Query {\n  a: Int\n }\n GRAPHQL\n");
  EXPECT_EQ(lone.literals, 1u);
  EXPECT_EQ(render(lone.hits), "*Query@20001 a@20002");

  const EmbeddedSdl many = embedded_sdl(nested + "GRAPHQL\n");
  EXPECT_EQ(many.literals, 20000u);
  ASSERT_GE(many.hits.size(), 2u);
  EXPECT_LT(many.hits.size(), 200000u);
  EXPECT_EQ(render({many.hits[0], many.hits[1]}), "*Query@1 type@3");
  // A few nested regions are all read.
  EXPECT_EQ(render(embedded_sdl("s = <<~GRAPHQL\n<<GRAPHQL\ntype Query {\n a: Int\n}\nGRAPHQL\n").hits),
            "*Query@2 a@3 *Query@2 a@3");
}

}  // namespace graphql_sdl_test
}  // namespace tarv_code_extractors::graphql
