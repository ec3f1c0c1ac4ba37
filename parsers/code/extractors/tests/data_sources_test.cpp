// Storage and mail client libraries named in code.
#include <gtest/gtest.h>

#include <string>

#include "parsers/code/extractors/src/data_sources/data_sources.h"

namespace tarv_code_extractors::data_sources {
namespace data_sources_test {

std::string render(std::string_view text, std::string_view path) {
  DataSourceNodes r = extract_data_source_nodes(text, path, tarv_core::NodeId{1}, tarv_core::RepoId{2});
  std::string out;
  for (const auto& n : r.nodes)
    out += std::string(r.nav.node_qnames.at(n.id)) + "/" + std::to_string(r.nav.node_kinds.at(n.id).value) + " ";
  return out;
}

TEST(DataSourcesTest, FirstMatchInCodeDecides) {
  struct Case {
    std::string_view text;
    std::string_view path;
    std::string_view want;
  } cases[] = {
      {"# uses pg.\nimport psycopg2\npsycopg2.connect()\n", "a.py", "data_source:postgres/23 "},
      {"import Redis from 'ioredis'; redis.get(k)", "a.ts", "data_source:redis/24 "},
      {"new Memcached(); memcache", "a.ts", "data_source:memcached/24 "},
      {"x = 'sqlite'\n", "a.py", ""},
      {"import \"database/sql\"\nsg := sendgrid.New() // SendGrid\n", "a.go", "data_source:database_sql/23 "},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.text, c.path), c.want) << c.text;
}

// A comment, a logged message or a description mentions a store without
// talking to it; any other literal (an import path, a setting) still counts.
TEST(DataSourcesTest, MentionsAreNoAccess) {
  struct Case {
    std::string_view text;
    std::string_view path;
    std::string_view want;
  } cases[] = {
      {"console.log('Connecting to Redis');\nthis.logger.info(`Redis at ${url}`);\n", "a.ts", ""},
      {"// const adapter = new PrismaAdapter(prisma)\n/* new Redis() */\n", "a.ts", ""},
      {"logger.info(\"cache: \" + host + \" Redis\", port);\n", "a.js", ""},
      {"_logger.LogInformation(\"Connecting to {Name}\", \"Redis\");\n", "a.cs", ""},
      {"log.With(\"k\", v).Info(\"opened Redis pool\")\nfmt.Println(\"Redis\")\n", "a.go", ""},
      {"logger.info \"Connecting to Redis\"\n# Redis.new\n", "a.rb", ""},
      {"describe('Redis cache', () => {});\n", "a.test.ts", ""},
      {"variable \"cache_url\" {\n  description = \"URL of the Redis cache\"\n}\n", "main.tf", ""},
      {"variable \"x\" {\n  description = <<EOT\n  Redis cache\n  EOT\n}\n# Elasticsearch\n", "vars.tf", ""},
      {"@Schema(description = \"Redis key\") String key;\n", "A.java", ""},
      {"# $r = new Redis();\n$log->info('Redis');\n", "a.php", ""},
      // Still access: code, and literals that are no message.
      {"console.log('ok'); const client = new Redis();\n", "a.ts", "data_source:redis/24 "},
      {"createClient({ name: \"Redis\" });\n", "a.ts", "data_source:redis/24 "},
      {"resource \"x\" \"y\" {\n  engine = \"Redis\"\n}\n", "main.tf", "data_source:redis/24 "},
      {"logger.info(\"start\"); $r = new Redis();\n", "a.php", "data_source:redis/24 "},
      {"import \"github.com/x/Redis\"\n", "a.go", "data_source:redis/24 "},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.text, c.path), c.want) << c.path << ": " << c.text;
}

TEST(DataSourcesTest, SameServiceSameIdAcrossFiles) {
  auto a = extract_data_source_nodes("SendGrid", "a.ts", tarv_core::NodeId{1}, tarv_core::RepoId{2});
  auto b = extract_data_source_nodes("x SendGrid", "b.ts", tarv_core::NodeId{9}, tarv_core::RepoId{2});
  ASSERT_EQ(a.nodes.size(), 1u);
  EXPECT_EQ(a.nodes[0].id, b.nodes[0].id);
  EXPECT_EQ(b.edges[0].from, tarv_core::NodeId{9});
}

}  // namespace data_sources_test
}  // namespace tarv_code_extractors::data_sources
