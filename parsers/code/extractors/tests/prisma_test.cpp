// Prisma schema models, their mapped tables and the shared provider.
#include <gtest/gtest.h>

#include <string>

#include "parsers/code/extractors/src/prisma/prisma.h"

namespace tarv_code_extractors::prisma {
namespace prisma_test {

std::string blocks(std::string_view text) {
  std::string out;
  for (const auto& b : scan(text).first) out += b.name + (b.map ? "=" + *b.map : "") + " ";
  return out;
}

TEST(PrismaTest, SchemaPaths) {
  for (std::string_view p : {"schema.prisma", "prisma/models/user.prisma", "x.prisma"}) EXPECT_TRUE(is_prisma_schema(p)) << p;
  for (std::string_view p : {".prisma", "Schema.PRISMA", "a/.prisma"}) EXPECT_FALSE(is_prisma_schema(p)) << p;
}

TEST(PrismaTest, LineScanner) {
  struct Case {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"model User {\n  id Int @id\n  @@map(\"users\")\n}\n", "User=users "},
      {"model User{\n  id Int\n}\nmodel Next\n{\n  id Int\n}\n", "User "},
      {"enum Role { USER ADMIN }\ngenerator client {\n  provider = \"prisma-client-js\"\n}\n", ""},
      {"model A { id Int @id @@map(\"x\") }\nmodel A {\n  @@map(\"y\")\n}\n", "A "},
      {"// model Fake {\nmodel B {\n  note String @default(\"{\")\n}\nmodel C {\n}\n", "B C "},
      {"model D {\n  @@map(\"a\\\"b\")\n}", "D=a\"b "},
      {"model E {\n a {{{{{{{{{\n}\nmodel F {\n}\n", "E "},
  };
  for (const auto& c : cases) EXPECT_EQ(blocks(c.text), c.want) << c.text;
  EXPECT_EQ(first_string(R"(x "a\nb" y)"), "anb");
  // Tens of thousands of models, each repeated: one block per name, in
  // closing order, the first block's map kept.
  std::string many;
  for (int i = 0; i < 40000; ++i) many += "model M" + std::to_string(i) + " {\n  @@map(\"a" + std::to_string(i) + "\")\n}\n";
  for (int i = 0; i < 40000; ++i) many += "model M" + std::to_string(i) + " {\n  @@map(\"b\")\n}\n";
  const std::vector<Block> found = scan(many).first;
  ASSERT_EQ(found.size(), 40000u);
  EXPECT_EQ(found.front().name, "M0");
  EXPECT_EQ(found.back().map, "a39999");
  EXPECT_EQ(first_string(R"(x "open)"), std::nullopt);
}

TEST(PrismaTest, ProviderFlavorAndMarker) {
  const std::string_view mongo = "datasource db {\n  provider = \"mongodb\"\n  url = env(\"X\")\n}\nmodel Post {\n}\n";
  PrismaSchema s = extract_prisma_models(mongo, tarv_core::NodeId{1}, tarv_core::RepoId{2}, std::nullopt);
  ASSERT_EQ(s.nodes.size(), 1u);
  EXPECT_EQ(s.nav.node_qnames.at(s.nodes[0].id), "data_entity:nosql:Post");
  EXPECT_EQ(s.marker("p/schema.prisma"), "[orm-prisma] models=1 mapped=0 provider=mongodb datasource=here file=p/schema.prisma");

  const std::string_view mapped = "model User {\n  @@map(\"users\")\n}\n";
  s = extract_prisma_models(mapped, tarv_core::NodeId{1}, tarv_core::RepoId{2}, std::string("postgresql"));
  ASSERT_EQ(s.nodes.size(), 1u);
  EXPECT_EQ(s.nav.node_qnames.at(s.nodes[0].id), "data_entity:sql:User");
  ASSERT_EQ(s.nodes[0].cells.size(), 1u);
  EXPECT_EQ(s.nodes[0].cells[0].payload.str(), R"({"orm":"prisma","table":"users"})");
  EXPECT_EQ(s.marker("u.prisma"), "[orm-prisma] models=1 mapped=1 provider=postgresql datasource=repo file=u.prisma");

  const std::string_view pg = "datasource db {\n  provider = \"postgresql\"\n}\n";
  const std::string_view my = "datasource db {\n  provider = [\"mysql\", \"x\"]\n}\n";
  const std::string_view env = "datasource db {\n  provider = env(\"P\")\n}\n";
  EXPECT_EQ(shared_provider(std::vector<std::string_view>{pg, mapped, env}), "postgresql");
  EXPECT_EQ(shared_provider(std::vector<std::string_view>{pg, my}), std::nullopt);
  s = extract_prisma_models(mapped, {}, {}, shared_provider(std::vector<std::string_view>{pg, my}));
  EXPECT_EQ(s.marker("u.prisma"), "[orm-prisma] models=1 mapped=1 provider=- datasource=none file=u.prisma");

  // A URL written where a name belongs keeps no credentials in the table
  // cell or the marker line.
  const std::string_view urls =
      "datasource db {\n  provider = \"postgresql://app:pw-1@db/x\"\n}\n"
      "model User {\n  @@map(\"mysql://root:pw-2@h/users\")\n}\n";
  s = extract_prisma_models(urls, {}, {}, std::nullopt);
  ASSERT_EQ(s.nodes.size(), 1u);
  EXPECT_EQ(s.nodes[0].cells[0].payload.str(), R"({"orm":"prisma","table":"mysql://***@h/users"})");
  EXPECT_EQ(s.marker("u.prisma"),
            "[orm-prisma] models=1 mapped=1 provider=postgresql://***@db/x datasource=here file=u.prisma");
}

}  // namespace prisma_test
}  // namespace tarv_code_extractors::prisma
