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
    out += r.nav.node_qnames.at(n.id) + "/" + std::to_string(r.nav.node_kinds.at(n.id).value) + " ";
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
      {"import \"database/sql\"\nsg := sendgrid.New() // SendGrid\n", "a.go", "data_source:database_sql/23 data_source:sendgrid/27 "},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.text, c.path), c.want) << c.text;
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
