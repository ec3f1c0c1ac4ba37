// GraphQL through a whole build: schema files routed from the walk,
// code-first schemas and client operations found in source files, client
// endpoints, and the resolver's pairing of operations with resolvers across
// two repositories.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/steps/driver.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine {
namespace graphql_build_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::evidence::Evidence;
using tarv_core::NodeId;

// The schema-first server: SDL files and resolver maps in TypeScript, plus a
// strawberry schema and a HotChocolate class.
void write_server(tarv_testing::TempTree& t, const std::string& d) {
  t.write(d + "package.json", "{\"name\": \"dogs-api\"}");
  t.write(d + "schema/dogs.graphql",
          "type Dog {\n"
          "  id: ID!\n"
          "  name: String\n"
          "}\n"
          "type Query {\n"
          "  dogs: [Dog]\n"
          "  dog(id: ID!): Dog\n"
          "}\n");
  t.write(d + "schema/mutations.graphqls",
          "extend type Mutation {\n"
          "  addDog(name: String!): Dog\n"
          "}\n");
  t.write(d + "src/resolvers.ts",
          "export const resolvers = {\n"
          "  Query: {\n"
          "    dogs: () => db.dogs(),\n"
          "    dog: (_: unknown, { id }: { id: string }) => db.dog(id),\n"
          "  },\n"
          "  Mutation: {\n"
          "    addDog: (_: unknown, { name }: { name: string }) => db.add(name),\n"
          "  },\n"
          "};\n");
  t.write(d + "users/schema.py",
          "import strawberry\n"
          "\n"
          "@strawberry.type\n"
          "class Query:\n"
          "    @strawberry.field\n"
          "    def all_users(self) -> list[str]:\n"
          "        return []\n");
  t.write(d + "books/Query.cs",
          "using HotChocolate;\n"
          "namespace Books;\n"
          "public class Query {\n"
          "  public IEnumerable<Book> GetBooks() => Array.Empty<Book>();\n"
          "}\n");
}

void write_client(tarv_testing::TempTree& t, const std::string& d) {
  t.write(d + "package.json", "{\"name\": \"web\"}");
  t.write(d + "src/client.ts",
          "import { ApolloClient, InMemoryCache } from '@apollo/client';\n"
          "export const client = new ApolloClient({\n"
          "  cache: new InMemoryCache(),\n"
          "  uri: \"https://dogs.example.com/graphql\",\n"
          "});\n");
  t.write(d + "src/Dogs.tsx",
          "import { useQuery, gql } from '@apollo/client';\n"
          "const GET_DOGS = gql`\n"
          "  query Dogs {\n"
          "    dogs { id name }\n"
          "  }\n"
          "`;\n"
          "export function DogList() {\n"
          "  const { data } = useQuery(GET_DOGS);\n"
          "  return data;\n"
          "}\n");
  t.write(d + "src/AddDog.tsx",
          "import { useMutation, gql } from '@apollo/client';\n"
          "const ADD_DOG = gql`mutation AddDog($name: String!) { addDog(name: $name) { id } }`;\n"
          "export function AddDog() {\n"
          "  const [add] = useMutation(ADD_DOG);\n"
          "  return add;\n"
          "}\n");
  t.write(d + "src/users.ts",
          "import { gql } from '@apollo/client';\n"
          "export const ALL_USERS = gql`query AllUsers { allUsers }`;\n"
          "export const BOOKS = gql`query Books { books { title } }`;\n");
}

struct Located {
  const tarv_graph::types::RepoGraph* repo = nullptr;
  NodeId id;
};

std::vector<Located> with_qname(const tarv_graph::merged::MergedGraph& g, std::string_view qname) {
  std::vector<Located> out;
  for (const auto& repo : g.repos)
    for (const auto& [id, q] : repo.nav.node_qnames)
      if (q == qname) out.push_back({&repo, id});
  return out;
}

TEST(GraphqlBuildTest, ClientOperationsReachTheirResolversAcrossRepositories) {
  tarv_testing::TempTree base;
  write_server(base, "dogs-api/");
  write_client(base, "web/");
  const std::string server = (base.root() / "dogs-api").string(), client = (base.root() / "web").string();

  testing::internal::CaptureStderr();
  build::BuildOutcome r = build::generate_many_opts({server, client}, false, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& result = r.value();
  EXPECT_TRUE(result.parse_errors.empty());
  const auto& g = result.graph;

  // Each operation of the client pairs with the server's resolver of its field.
  const std::map<std::string, std::string> pairs{{"graphql_op:Dogs", "graphql_resolver:dogs"},
                                                 {"graphql_op:AddDog", "graphql_resolver:addDog"},
                                                 {"graphql_op:AllUsers", "graphql_resolver:allUsers"},
                                                 {"graphql_op:Books", "graphql_resolver:books"}};
  for (const auto& [op_qname, resolver_qname] : pairs) {
    const auto ops = with_qname(g, op_qname);
    const auto resolvers = with_qname(g, resolver_qname);
    ASSERT_EQ(ops.size(), 1u) << op_qname << "\n" << err;
    ASSERT_EQ(resolvers.size(), 1u) << resolver_qname << "\n" << err;
    EXPECT_NE(ops[0].repo->repo, resolvers[0].repo->repo);
    size_t calls = 0;
    for (const auto& e : g.all_edges()) {
      if (e.from != ops[0].id || e.to != resolvers[0].id || e.category != ec::GRAPHQL_CALLS) continue;
      ++calls;
      const auto ev = Evidence::read(e.cells);
      ASSERT_TRUE(ev);
      EXPECT_EQ(ev->emitter, "resolver:graphql");
    }
    EXPECT_EQ(calls, 1u) << op_qname << " -> " << resolver_qname << "\n" << err;
  }

  // The schema file's roots and fields are contained in its module; the
  // hook's operation is used by the component that sends it.
  const auto dogs = with_qname(g, "graphql_resolver:dogs")[0];
  EXPECT_EQ(dogs.repo->nav.node_kinds.at(dogs.id), nk::GRAPHQL_RESOLVER);
  bool contained = false;
  for (const auto& e : g.all_edges())
    if (e.to == dogs.id && e.category == ec::CONTAINS) contained = true;
  EXPECT_TRUE(contained);
  const auto op = with_qname(g, "graphql_op:Dogs")[0];
  bool used = false;
  for (const auto& e : g.all_edges())
    if (e.to == op.id && e.category == ec::USES && op.repo->nav.node_qnames.at(e.from).ends_with("DogList"))
      used = true;
  EXPECT_TRUE(used) << err;
  EXPECT_NE(err.find("[client-hosts] graphql=1"), std::string::npos) << err;
}

}  // namespace graphql_build_test
}  // namespace tarv_engine
