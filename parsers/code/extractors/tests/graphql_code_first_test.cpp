// Code-first schemas (TypeScript decorators, strawberry, graphene,
// HotChocolate), the C# root-class walk, and the resolver entry that merges
// them with schema literals.
#include <gtest/gtest.h>

#include <string>

#include "parsers/code/extractors/src/graphql/code_first.h"
#include "parsers/code/extractors/src/graphql/cs_roots.h"
#include "parsers/code/extractors/src/graphql/graphql.h"
#include "parsers/code/extractors/src/graphql/sdl.h"

namespace tarv_code_extractors::graphql {
namespace graphql_code_first_test {

using tarv_core::NodeId;
using tarv_core::RepoId;

std::string render(const std::vector<NameLine>& hits) {
  std::string out;
  for (const auto& [name, line] : hits) out += (out.empty() ? "" : " ") + name + "@" + std::to_string(line);
  return out;
}

std::string roots_of(std::string_view cs) {
  std::vector<CsRoot> roots;
  cs_root_classes::walk(cs, cs, cs.size(), 0, cs.size(), 0, roots);
  std::string out;
  for (const auto& r : roots)
    out += (out.empty() ? "" : " ") + std::string(r.root) + ":" + std::string(r.name) + (r.is_static ? ":static" : "");
  return out;
}

TEST(GraphqlCsRootsTest, RootClassesByNameAndAttribute) {
  struct Case {
    std::string cs;
    std::string want;
  } cases[] = {
      {"public static class Query { }", "Query:Query:static"},
      {"public partial class Mutation : Base { }", "Mutation:Mutation"},
      {"internal sealed class Subscription { }", "Subscription:Subscription"},
      {"[ExtendObjectType(typeof(Query))] public class BookQueries { }", "Query:BookQueries"},
      {"[ExtendObjectType(\"Query\")] public class BookQueries { }", "Query:BookQueries"},
      {"[ExtendObjectType(Name = \"Query\")] public class BookQueries { }", "Query:BookQueries"},
      {"[ExtendObjectType(OperationTypeNames.Query)] public class BookQueries { }", "Query:BookQueries"},
      {"[ExtendObjectType<Query>] public class BookQueries { }", "Query:BookQueries"},
      {"[HotChocolate.Types.ExtendObjectTypeAttribute(typeof(Query))] class BookQueries { }", "Query:BookQueries"},
      {"[ExtendObjectType(typeof(Author))] public class AuthorExtensions { }", ""},
      {"[ExtendObjectType(Name == \"Query\")] public class X { }", ""},
      {"[QueryTypeAttribute] public class Q { }", "Query:Q"},
      {"[return: QueryType] public class Q { }", "Query:Q"},
      {"[Authorize, MutationType] public class M { }", "Mutation:M"},
      {"namespace App.Api { public class Query { public class Mutation { } } }", "Query:Query Mutation:Mutation"},
      {"namespace App.Api;\npublic class Query { }", "Query:Query"},
      {"public struct S { public class Query { } }", ""},
      {"record R { class Query { } }", ""},
      {"readonly struct Query { }", ""},
      {"record Query { }", ""},
      {"public class Queries { }", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(roots_of(c.cs), c.want) << c.cs;

  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "namespace N { ";
    s += "class Query { }";
    for (int i = 0; i < levels; ++i) s += " }";
    return s;
  };
  EXPECT_EQ(roots_of(nested(kCsMaxDepth)), "Query:Query");
  EXPECT_EQ(roots_of(nested(kCsMaxDepth + 1)), "");
}

TEST(GraphqlCsRootsTest, DeclarationsOnTextAndMaskedViews) {
  auto kinds = [](std::string_view scan) {
    std::string out;
    for (const CsDecl& d : cs_decls(scan, scan.size(), 0, scan.size()))
      out += std::string(d.body == CsBodyKind::Block ? "B" : d.body == CsBodyKind::Semi ? "S" : "A") + "@" +
             std::to_string(d.head_start) + " ";
    return out;
  };
  EXPECT_EQ(kinds("public int X => Compute(a, b); public string Y { get; }"), "A@0 B@30 ");
  // On the text itself a brace inside a string literal opens a block; the
  // masked view blanks the literal.
  const std::string_view text = "public string S = \"a{b\"; public int T;";
  EXPECT_EQ(kinds(text), "B@0 ");
  EXPECT_EQ(kinds(cs_mask(text)), "S@0 S@24 ");
  // Attribute arguments keep their quotes: they are read from the text.
  const std::string_view attr = "[GraphQLName(\"full{\")] public string N { get; }";
  const std::string masked = cs_mask(attr);
  auto [attrs, after] = cs_head_attrs(attr, masked, attr.size(), 0, attr.find("{ get"));
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_EQ(attrs[0].name, "GraphQLName");
  EXPECT_EQ(attrs[0].args, "(\"full{\")");
  EXPECT_EQ(attr.substr(after, 6), "public");
}

TEST(GraphqlCodeFirstTest, HotChocolateFieldsByConvention) {
  const std::string_view cs =
      "using HotChocolate;\n"                                                     // 0
      "using HC = HotChocolate.Types;\n"                                          // 1
      "namespace Shop {\n"                                                        // 2
      "  // [QueryType] mentioned in a comment\n"                                 // 3
      "  public class Query {\n"                                                  // 4
      "    public Book GetBook() => new Book();\n"                                // 5
      "    public IQueryable<Author> GetAuthors([Service] Db db) => db.Authors;\n"  // 6
      "    public async Task<User> GetUserByIdAsync(int id) { return null; }\n"   // 7
      "    public Task SaveAsync() => Task.CompletedTask;\n"                      // 8
      "    public void Log() { }\n"                                               // 9
      "    public ValueTask<int> CountAsync() => default;\n"                      // 10
      "    public string Name { get; set; }\n"                                    // 11
      "    public string Title => _title;\n"                                      // 12
      "    public string Other = \"x\";\n"                                        // 13
      "    public int Count;\n"                                                   // 14
      "    [GraphQLName(\"fullName\")] public string GetName() => \"\";\n"        // 15
      "    [GraphQLIgnore] public string Secret { get; }\n"                       // 16
      "    private string Hidden() => \"\";\n"                                    // 17
      "    public Query() { }\n"                                                  // 18
      "    public override string ToString() => \"\";\n"                          // 19
      "    public static int Total() => 0;\n"                                     // 20
      "    public enum Kind { A }\n"                                              // 21
      "    public string HTMLParser { get; }\n"                                   // 22
      "    public string Getaway() => \"\";\n"                                    // 23
      "  }\n"                                                                     // 24
      "  [ExtendObjectType(OperationTypeNames.Mutation)]\n"                       // 25
      "  public static class BookMutations {\n"                                   // 26
      "    public static Book AddBook(string title) => null;\n"                   // 27
      "  }\n"
      "}\n";
  const DecoratorScan s = decorator_scan(cs, "csharp");
  EXPECT_EQ(render(s.hits),
            "Query@4 book@5 authors@6 userById@7 count@10 name@11 title@12 fullName@15 htmlParser@22 getaway@23 "
            "Mutation@26 addBook@27");
  EXPECT_EQ(s.framework, GqlFramework::HotChocolate);
  EXPECT_EQ(s.needles, 3u);  // "[QueryType", "class Query", "ExtendObjectType"
  EXPECT_EQ(s.rejected_position, 1u);
  EXPECT_EQ(s.fields, 10u);

  const std::string no_using = "public class Query { public Book GetBook() => null; }";
  const DecoratorScan r = decorator_scan(no_using, "csharp");
  EXPECT_TRUE(r.hits.empty());
  EXPECT_EQ(r.rejected_import, 1u);
  EXPECT_EQ(decorator_scan("using HotChocolate;\nclass QueryType { }", "csharp").needles, 0u);
}

TEST(GraphqlCodeFirstTest, NestDecorators) {
  const std::string_view ts =
      "import { Resolver, Query, Mutation } from '@nestjs/graphql/dist';\n"  // 0
      "\n"                                                                   // 1
      "@Resolver(() => User)\n"                                              // 2
      "export class UsersResolver {\n"                                       // 3
      "  @Query(() => [User])\n"                                             // 4
      "  async findAll(): Promise<User[]> {\n"                               // 5
      "  }\n"                                                                // 6
      "  @Query(() => Int)\n"                                                // 7
      "  get total(): number { return 1; }\n"                                // 8
      "  @ResolveField()\n"                                                  // 9
      "  *items() {}\n"                                                      // 10
      "  @Query(() => User)\n"                                               // 11
      "  findOne?(id: string): Promise<User>;\n"                             // 12
      "  @Query(() => [User])\n"                                             // 13
      "  users: User[];\n"                                                   // 14
      "  @Query(() => User)\n"                                               // 15
      "  @UseGuards(A)\n"                                                    // 16
      "  @UsePipes(B)\n"                                                     // 17
      "  @Other()\n"                                                         // 18
      "  create() {}\n"                                                      // 19
      "  // see @Query(\n"                                                   // 20
      "}\n"                                                                  // 21
      "export default abstract class AppResolver {\n"                        // 22
      "  @Mutation(() => Boolean)\n"                                         // 23
      "  ping() { return true; }\n"                                          // 24
      "}\n";
  const DecoratorScan s = decorator_scan(ts, "typescript");
  EXPECT_EQ(render(s.hits), "Query@3 findAll@5 total@8 items@10 findOne@12 Mutation@22 ping@24");
  EXPECT_EQ(s.framework, GqlFramework::Nest);
  EXPECT_EQ(s.needles, 9u);
  EXPECT_EQ(s.fields, 5u);
  EXPECT_EQ(s.rejected_position, 1u);

  // No framework import: nothing, every needle rejected by the import rule;
  // an unsupported language rejects them by language.
  const std::string no_import = "@Query(() => Int)\nfind() {}\n";
  const DecoratorScan i = decorator_scan(no_import, "typescript");
  EXPECT_TRUE(i.hits.empty());
  EXPECT_EQ(i.rejected_import, 1u);
  const DecoratorScan j = decorator_scan("@Query(\n@Query(\n", "java");
  EXPECT_EQ(j.needles, 2u);
  EXPECT_EQ(j.rejected_lang, 2u);
  const DecoratorScan e = decorator_scan("", "typescript");
  EXPECT_EQ(e.needles + e.rejected_import + e.rejected_lang, 0u);
  EXPECT_EQ(e.framework, GqlFramework::None);
}

TEST(GraphqlCodeFirstTest, StrawberryFieldsAndNames) {
  const std::string_view py =
      "import strawberry\n"                                  // 0
      "from strawberry.types import Info\n"                  // 1
      "\n"                                                   // 2
      "@strawberry.type\n"                                   // 3
      "class Query:\n"                                       // 4
      "    \"\"\"Root query.\n"                              // 5
      "    def not_a_member(self): ...\n"                    // 6
      "    \"\"\"\n"                                         // 7
      "    @strawberry.field\n"                              // 8
      "    def all_users(self) -> list[User]:\n"             // 9
      "        return []\n"                                  // 10
      "    @strawberry.field(\n"                             // 11
      "        description=\"x\",\n"                         // 12
      "        name='users')\n"                              // 13
      "    # a comment\n"                                    // 14
      "    def list_users(self) -> list[User]:\n"            // 15
      "        return []\n"                                  // 16
      "    @strawberry.field(name='bad name')\n"             // 17
      "    @staticmethod\n"                                  // 18
      "    def total_count() -> int:\n"                      // 19
      "        return 0\n"                                   // 20
      "    user: User = strawberry.field(resolver=get_user)\n"  // 21
      "    count: int = 0\n"                                 // 22
      "    @strawberry.field\n"                              // 23
      "    flag: bool = False\n"                             // 24
      "    def later(self) -> int:\n"                        // 25
      "        return 1\n"                                   // 26
      "\n"                                                   // 27
      "@strawberry.type\n"                                   // 28
      "class Mutation:\n"                                    // 29
      "    @strawberry.mutation\n"                           // 30
      "    def add_user(self, name: str) -> User:\n"         // 31
      "        return User(name=name)\n";                    // 32
  const DecoratorScan s = decorator_scan(py, "python");
  EXPECT_EQ(render(s.hits), "Query@4 allUsers@9 users@15 totalCount@19 user@21 Mutation@29 addUser@31");
  EXPECT_EQ(s.framework, GqlFramework::Strawberry);

  const std::string off = std::string(py) + "schema = strawberry.Schema(config=StrawberryConfig(auto_camel_case = False))\n";
  EXPECT_EQ(render(decorator_scan(off, "python").hits),
            "Query@4 all_users@9 users@15 total_count@19 user@21 Mutation@29 add_user@31");

  for (auto [name, want] : {std::pair<std::string_view, std::string_view>{"created_at", "createdAt"},
                            {"user_ID", "userId"}, {"__typename", "_Typename"}, {"name_", "name_"},
                            {"plain", "plain"}, {"stra\xC3\x9F" "e_\xC3\x9F" "x", "stra\xC3\x9F" "eSSx"}})
    EXPECT_EQ(schema_name(name, std::nullopt, true), want) << name;
  EXPECT_TRUE(decorator_scan("from strawberry_django import auto\n@strawberry.type\nclass Query:\n  x: int = strawberry.field()\n",
                             "python")
                  .hits.empty());
}

// Every decorator of a stack reaches the def under the whole stack, also
// when the stack is thousands of decorators long.
TEST(GraphqlCodeFirstTest, StrawberryDecoratorStacks) {
  std::string stack;
  for (int i = 0; i < 20000; ++i) stack += "    @strawberry.field\n    @staticmethod\n";
  const std::string head = "import strawberry\n@strawberry.type\nclass Query:\n";
  struct Case {
    std::string tail;
    size_t hits;  // besides the root
    std::string_view last;
  } cases[] = {
      {"    def all_users(self): ...\n", 20000, "allUsers@40003"},
      {"    flag: bool = False\n    def later(self): ...\n", 0, "Query@2"},
      {"", 0, "Query@2"},
  };
  for (const auto& c : cases) {
    const DecoratorScan s = decorator_scan(head + stack + c.tail, "python");
    ASSERT_EQ(s.hits.size(), c.hits + 1) << c.tail;
    EXPECT_EQ(render({s.hits.back()}), c.last) << c.tail;
  }
}

TEST(GraphqlCodeFirstTest, GrapheneFieldsPlacedAtTheirResolvers) {
  const std::string_view py =
      "import graphene\n"                                      // 0
      "from graphene import relay, Field\n"                    // 1
      "\n"                                                     // 2
      "class Query(graphene.ObjectType):\n"                    // 3
      "    users = graphene.List(User)\n"                      // 4
      "    hero = Field(Character)\n"                          // 5
      "    ships = relay.ConnectionField(ShipConnection)\n"    // 6
      "    x = models.CharField()\n"                           // 7
      "    schema = graphene.Schema(query=Query)\n"            // 8
      "    created_at = graphene.DateTime(name=\"createdOn\")\n"  // 9
      "\n"                                                     // 10
      "    def resolve_users(root, info):\n"                   // 11
      "        return []\n"                                    // 12
      "    def resolve_users(root, info):\n"                   // 13 (the first one holds)
      "class QueryType(graphene.ObjectType):\n"                // 14
      "    other = graphene.String()\n"                        // 15
      "class Query(graphene.ObjectType):\n"                    // 16
      "    more = graphene.Int()\n";                           // 17
  const DecoratorScan s = decorator_scan(py, "python");
  EXPECT_EQ(render(s.hits), "Query@3 hero@5 ships@6 createdOn@9 users@11 more@17");
  EXPECT_EQ(s.framework, GqlFramework::Graphene);
  EXPECT_EQ(s.needles, 6u);
  EXPECT_EQ(s.rejected_position, 0u);
}

std::string render(const GraphqlNodes& r) {
  std::string out;
  for (size_t i = 0; i < r.nodes.size(); ++i)
    out += (out.empty() ? "" : " ") + std::string(r.nav.node_names.at(r.nodes[i].id)) + "@" + std::to_string(r.anchors[i].line);
  return out;
}

TEST(GraphqlResolversTest, CodeFirstAndLiteralHitsMergeByName) {
  const std::string_view nest =
      "import { Query, Resolver } from '@nestjs/graphql';\n"  // 0
      "export const typeDefs = gql`\n"                        // 1
      "  type Query {\n"                                      // 2
      "    users: [User]\n"                                   // 3
      "  }\n"                                                 // 4
      "`;\n"                                                  // 5
      "@Resolver()\n"                                         // 6
      "export class UsersResolver {\n"                        // 7
      "  constructor() {}\n"                                  // 8
      "  @Query(() => [User])\n"                              // 9
      "  users() { return []; }\n"                            // 10
      "  @Query(() => Int)\n"                                 // 11
      "  count() { return 1; }\n"                             // 12
      "}\n";
  const GraphqlNodes r = extract_graphql_resolver_nodes(nest, "typescript", NodeId(1), RepoId(2));
  EXPECT_EQ(render(r), "Query@2 users@3 count@12");
  EXPECT_EQ(r.nav.node_qnames.at(r.nodes[1].id), "graphql_resolver:users");

  const std::string_view go =
      "package main\n"
      "var schema = graphql.MustParseSchema(`\n"
      "  type Query {\n"
      "    hello: String\n"
      "    bye: String\n"
      "  }`, &resolver{})\n";
  EXPECT_EQ(render(extract_graphql_resolver_nodes(go, "go", NodeId(1), RepoId(2))), "Query@2 hello@3 bye@4");
  EXPECT_TRUE(extract_graphql_resolver_nodes("package main\n", "go", NodeId(1), RepoId(2)).nodes.empty());
}

TEST(GraphqlResolversTest, DebugLines) {
  auto lines = [](std::string_view text, std::string_view lang) {
    std::string out;
    for (const auto& l : resolver_debug_lines(decorator_scan(text, lang), embedded_sdl(text), lang)) out += l + "\n";
    return out;
  };
  EXPECT_EQ(lines("x = graphql.MustParseSchema(`type Query {\n a: Int\n b: Int\n}`)", "go"),
            "[graphql-sdl-code] literals=1 roots=Query fields=2 unmarked_roots=0\n");
  EXPECT_EQ(lines("@Query(\nclass A { @Mutation( }", "java"),
            "[graphql-decorators] lang=java import=none roots= fields=0 rejected lang=2 import=0 position=0\n");
  EXPECT_EQ(lines("s = \"type Query { a }\"", "python"),
            "[graphql-sdl-code] literals=0 roots= fields=0 unmarked_roots=1\n");
  EXPECT_EQ(lines("import strawberry\n@strawberry.type\nclass Query:\n    x: int = strawberry.field()\n", "python"),
            "[graphql-decorators] lang=python import=strawberry roots=Query fields=1 rejected lang=0 import=0 "
            "position=0\n");
  EXPECT_EQ(lines("int main() {}", "c_cpp"), "");
}

}  // namespace graphql_code_first_test
}  // namespace tarv_code_extractors::graphql
