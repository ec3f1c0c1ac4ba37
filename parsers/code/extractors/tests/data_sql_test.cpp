// SQL blanking, table references of a statement and DDL.
#include <gtest/gtest.h>

#include <string>

#include "parsers/code/extractors/src/kit/sql.h"

namespace tarv_code_extractors::data_entities {
namespace data_sql_test {

std::string tables_of(std::string_view sql) {
  const std::string clean = blank_sql_noise(sql);
  StatementTables t = statement_tables(clean);
  std::string out;
  for (const auto& [name, at] : t.tables) out += name + "@" + std::to_string(at) + " ";
  return out + "ctes=" + std::to_string(t.ctes) + " skipped=" + std::to_string(t.skipped);
}

TEST(StatementTablesTest, ReferencesCtesAndRefusals) {
  struct Case {
    std::string_view sql;
    std::string_view want;
  } cases[] = {
      {"SELECT id FROM orders o JOIN customers c ON o.cid = c.id", "orders@15 customers@29 ctes=0 skipped=0"},
      {"WITH recent AS (SELECT id FROM orders) SELECT id FROM recent", "orders@31 ctes=1 skipped=0"},
      {"WITH RECURSIVE tree(id, parent) AS (SELECT id FROM nodes) SELECT id FROM tree", "nodes@51 ctes=1 skipped=0"},
      {"SELECT EXTRACT(YEAR FROM created) FROM events", "events@39 ctes=0 skipped=1"},
      {"SELECT a FROM (SELECT a FROM logs) t", "logs@29 ctes=0 skipped=0"},
      {"SELECT a FROM generate_series(1, 10)", "ctes=0 skipped=1"},
      {"SELECT a FROM ONLY public.accounts", "accounts@26 ctes=0 skipped=0"},
      {"INSERT INTO \"audit log\" VALUES (1)", "ctes=0 skipped=0"},
      {"INSERT INTO `audit_log` VALUES (1)", "audit_log@13 ctes=0 skipped=0"},
      {"SELECT 1 FROM", "ctes=0 skipped=0"},
      {"SELECT 'FROM x' FROM real_table -- FROM y", "real_table@21 ctes=0 skipped=0"},
      {"INSERT INTO logs(a, b) VALUES (1, 2)", "logs@12 ctes=0 skipped=0"},
      {"UPDATE users SET name = 1 WHERE id IN (SELECT id FROM banned)", "users@7 banned@54 ctes=0 skipped=0"},
      {"SELECT a IS DISTINCT FROM b FROM t", "t@33 ctes=0 skipped=1"},
      {"SELECT a FROM [dbo].[Users] u", "Users@21 ctes=0 skipped=0"},
      {R"(SELECT a FROM \"users\")", "users@16 ctes=0 skipped=0"},
      {"SELECT a FROM ${t} WHERE b = :c AND d = ? FROM $x", "ctes=0 skipped=0"},
      // A name that a format placeholder completes is no table of its own.
      {"select * from user_tmp_%s", "ctes=0 skipped=0"},
      {"SELECT a FROM app_%(tenant)s_logs JOIN tbl_{} ON 1 JOIN ev_{kind} JOIN logs_#{day} JOIN t", "t@88 ctes=0 skipped=0"},
      {"SELECT a % 2 FROM t WHERE b LIKE '%x%'", "t@18 ctes=0 skipped=0"},
      // Privileges are revoked from roles, and an extension is updated to a version: neither is a table.
      {"REVOKE ALL ON FUNCTION f(text) FROM PUBLIC", "ctes=0 skipped=1"},
      {"ALTER DEFAULT PRIVILEGES IN SCHEMA s REVOKE SELECT ON TABLES FROM app_ro", "ctes=0 skipped=1"},
      {"ALTER EXTENSION postgis UPDATE TO '3.0'", "ctes=0 skipped=1"},
      {"SELECT revoke FROM grants", "grants@19 ctes=0 skipped=0"},
      // A MySQL upsert's UPDATE assigns columns of the table inserted into.
      {"INSERT INTO hits (k, n) VALUES (?, 1) ON DUPLICATE KEY UPDATE n = n + 1", "hits@12 ctes=0 skipped=0"},
      {"INSERT INTO kv (k) VALUES (1) ON CONFLICT (k) DO UPDATE SET k = 2", "kv@12 ctes=0 skipped=0"},
      {"DELETE FROM kv WHERE k = :key; UPDATE counts SET n = 1", "kv@12 counts@38 ctes=0 skipped=0"},
      // ON UPDATE starts a referential action or a column's auto-update value.
      {"CREATE TABLE t (p int REFERENCES o (id) ON UPDATE CASCADE, at timestamp ON UPDATE CURRENT_TIMESTAMP, "
       "m timestamp ON UPDATE now())",
       "ctes=0 skipped=0"},
      // A FROM list names every table in it, with or without aliases; a clause word ends it.
      {"SELECT * FROM a, b WHERE a.id = b.id", "a@14 b@17 ctes=0 skipped=0"},
      {"SELECT 1 FROM s.users u, orders AS o, [dbo].[Items] WHERE x IN (1, 2)",
       "users@16 orders@25 Items@45 ctes=0 skipped=0"},
      {"SELECT a FROM t ORDER BY a, b", "t@14 ctes=0 skipped=0"},
      {"SELECT a FROM t x JOIN u ON 1 = 1, v", "t@14 u@23 ctes=0 skipped=0"},
      {"SELECT a FROM t, generate_series(1, 3) g, LATERAL (SELECT 1) l", "t@14 ctes=0 skipped=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(tables_of(c.sql), c.want) << c.sql;
}

// Unclosed quoted names and CTE column lists by the hundred thousand: each is
// looked for only within its length cap, and the names that close in time
// are still read.
TEST(StatementTablesTest, CraftedUnclosedNamesKeepTheirAnswers) {
  auto rep = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string brackets = "SELECT a FROM [" + rep("JOIN [", 200000);
  const std::string ctes = "SELECT a FROM t" + rep(", b (", 200000);
  struct Case {
    std::string sql;
    std::string want;
  } cases[] = {
      {brackets + "] JOIN [users]", "users@" + std::to_string(brackets.size() + 8) + " ctes=0 skipped=0"},
      // Each "b (" after a comma is a table function of the FROM list.
      {ctes, "t@14 ctes=0 skipped=1"},
      // The last "b (" reaches the ")" of the CTE after it, so b is one too.
      {ctes + ", c (x) AS (SELECT 1) SELECT a FROM c", "t@14 ctes=2 skipped=1"},
      {"SELECT a FROM [" + std::string(128, 'u') + "]", std::string(128, 'u') + "@15 ctes=0 skipped=0"},
      {"SELECT a FROM [" + std::string(129, 'u') + "]", "ctes=0 skipped=0"},
  };
  for (const auto& c : cases) EXPECT_EQ(tables_of(c.sql), c.want) << c.sql.substr(c.sql.size() - 40);
  // A FROM list that runs on through a FROM of its own leaves the rest to
  // that FROM's list: each table once, however many such FROMs there are.
  EXPECT_EQ(tables_of("SELECT * FROM a, b, FROM c, d"), "a@14 b@17 d@28 c@25 ctes=0 skipped=0");
  const StatementTables froms = statement_tables("SELECT x FROM a" + rep(", FROM a", 200000));
  ASSERT_EQ(froms.tables.size(), 200001u);
  EXPECT_EQ(froms.tables.back().second, 15 + 200000 * 8 - 1);
  // A column list closing 512 bytes after its "(" still counts, one byte more does not.
  const std::string list = "WITH c (" + std::string(511, 'x') + ") AS (SELECT 1)";
  EXPECT_TRUE(cte_at(list, 4).has_value());
  EXPECT_FALSE(cte_at("WITH c ( " + list.substr(8), 4).has_value());
}

TEST(SqlBlankingTest, KeepsOffsetsAndEscapeLiterals) {
  EXPECT_EQ(blank_sql_noise("a 'b' -- c\nd /* e\nf */ g"), "a         \nd     \n     g");
  // Only an E-prefixed literal lets a backslash escape its quote.
  EXPECT_EQ(blank_sql_noise(R"(E'x\'y' z)"), R"(E       z)");
  // A plain literal closes at the escaped quote; the last quote opens an
  // unclosed literal that runs to the end.
  EXPECT_EQ(blank_sql_noise(R"('x\'y' z)"), "    y   ");
  EXPECT_EQ(keep_subqueries("WHERE id IN (SELECT uid FROM members) AND x = 1"),
            "            (SELECT uid FROM members)          ");
  const auto files = sql_file_tables(
      blank_sql_noise("CREATE TABLE a (id int); INSERT INTO b SELECT c1 FROM c; REVOKE ALL ON a FROM r; DELETE FROM d;"));
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], (std::pair<std::string, size_t>("b", 37)));
  EXPECT_EQ(files[1], (std::pair<std::string, size_t>("c", 54)));
  EXPECT_EQ(files[2], (std::pair<std::string, size_t>("d", 93)));
  // A psql meta-command line is no part of the statement after it.
  EXPECT_TRUE(sql_file_tables(blank_sql_noise("\\echo Use \"ALTER EXTENSION x UPDATE TO '1'\" to load. \\quit\n"
                                              "REVOKE ALL ON FUNCTION f() FROM PUBLIC;"))
                  .empty());
}

TEST(SqlNamesTest, CanonicalNames) {
  EXPECT_EQ(canonical_sql_name("  dbo.Users "), "Users");
  EXPECT_EQ(canonical_sql_name("select"), std::nullopt);
  EXPECT_EQ(canonical_sql_name("a."), std::nullopt);
  EXPECT_EQ(canonical_sql_name(std::string(129, 'a')), std::nullopt);
  EXPECT_EQ(canonical_sql_name(std::string(128, 'a')), std::string(128, 'a'));
}

std::string ddl_of(std::string_view sql) {
  std::string out;
  for (const auto& [verb, table] : scan_sql_ddl(blank_sql_noise(sql))) out += verb + ":" + table + " ";
  return out;
}

// Each table is kept once, at its first reference, with that reference's
// line; each collection once, in first-seen order.
TEST(SqlScanStatsTest, DistinctNamesAndLines) {
  const std::string text = "SELECT a FROM t1; SELECT b FROM t2;\nSELECT c FROM t1 JOIN t3\n";
  ScanStats stats;
  stats.add_table("t1", 14);
  stats.add_table("t2", 32);
  stats.add_table("t1", 50);
  stats.add_table("t3", 60);
  stats.add_table("t4", 1000);
  for (std::string_view c : {"users", "orders", "users"}) stats.add_collection(c);
  EXPECT_EQ(stats.tables, (std::vector<std::string>{"t1", "t2", "t3", "t4"}));
  EXPECT_EQ(stats.offsets, (std::vector<size_t>{14, 32, 60, 1000}));
  EXPECT_EQ(stats.collections, (std::vector<std::string>{"users", "orders"}));
  EXPECT_EQ(stats.marker(text),
            "[data-entity] literals=0 sql=0 tables=t1@1,t2@1,t3@2,t4@3 ctes=0 collections=users,orders "
            "rejected_fn=0 rejected_fmt=0");
}

TEST(SqlDdlTest, VerbsAndTables) {
  struct Case {
    std::string_view sql;
    std::string_view want;
  } cases[] = {
      {"CREATE TABLE IF NOT EXISTS public.users (id int)", "create:users "},
      {"create or replace temporary table Sessions AS SELECT 1", "create:Sessions "},
      {"CREATE OR VIEW v", ""},
      {"CREATE VIEW active_users AS SELECT id FROM users", ""},
      {"CREATE UNIQUE INDEX CONCURRENTLY IF NOT EXISTS idx_email ON ONLY accounts USING btree (email)", "index:accounts "},
      {"CREATE INDEX ON orders (id)", "index:orders "},
      {"ALTER TABLE IF EXISTS orders ADD COLUMN note text", "alter:orders "},
      {"DROP TABLE IF EXISTS a, b, c;", "drop:a drop:b drop:c "},
      {"DROP INDEX idx", ""},
      {"TRUNCATE logs;", "truncate:logs "},
      {"TRUNCATE TABLE logs", "truncate:logs "},
      {"truncate the string", ""},
      {"x truncate logs", ""},
      {"x TRUNCATE logs", "truncate:logs "},
      {"TRUNCATE logs RESTART IDENTITY", "truncate:logs "},
      {"CREATE(x) CREATE", ""},
      {"DROP TABLE a; CREATE TABLE b (id int)", "create:b drop:a "},
  };
  for (const auto& c : cases) EXPECT_EQ(ddl_of(c.sql), c.want) << c.sql;
}

}  // namespace data_sql_test
}  // namespace tarv_code_extractors::data_entities
