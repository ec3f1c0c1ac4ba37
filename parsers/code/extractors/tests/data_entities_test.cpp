// Data entities a source file reads, writes or declares.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "parsers/code/extractors/src/data_entities/data_entities.h"
#include "parsers/code/extractors/src/data_entities/declared.h"
#include "parsers/code/extractors/src/kit/data_text_scan.h"
#include "parsers/code/extractors/src/prefilter/prefilter.h"

namespace tarv_code_extractors::data_entities {
namespace data_entities_test {

using tarv_core::NodeId;
using tarv_core::RepoId;

const NodeId kModule{7};
const RepoId kRepo{3};

// "qname mode@text" per site, then "declared: qname ...".
std::string render_with(std::string_view text, const prefilter::FileNeedles* needles,
                        Lexicon lexicon = Lexicon::Common) {
  auto [nodes, access] = extract_data_entity_access(text, kModule, kRepo, needles, lexicon);
  std::string out;
  for (const auto& s : access.sites) {
    static constexpr std::string_view kModes[] = {"read", "write", "none"};
    out += std::string(nodes.nav.node_qnames.at(s.entity)) + " " + std::string(kModes[s.mode]) + "@" +
           std::string(text.substr(s.at, 3)) + "\n";
  }
  for (NodeId d : access.declared) out += "declared " + std::string(nodes.nav.node_qnames.at(d)) + "\n";
  EXPECT_EQ(nodes.nodes.size(), nodes.edges.size());
  return out;
}

// Without the build's pre-filter answer the extractor gates itself; both
// gates must find the same.
std::string render(std::string_view text) {
  const prefilter::FileNeedles needles = prefilter::scan(text);
  std::string out = render_with(text, nullptr);
  EXPECT_EQ(render_with(text, &needles), out) << text;
  return out;
}

TEST(DataEntityAccessTest, SqlStatementsInLiterals) {
  struct Case {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {R"~(db.Query("SELECT id FROM users WHERE x = ?"))~", "data_entity:sql:users read@use\n"},
      {R"~(x("delete from orders"); y("insert into orders (a) values (1)"); z("update orders set a = 1"))~",
       "data_entity:sql:orders write@ord\ndata_entity:sql:orders write@ord\ndata_entity:sql:orders write@ord\n"},
      {R"~(q = "select * from t1 join t2 on t1.x = t2.y")~", "data_entity:sql:t1 read@t1 \ndata_entity:sql:t2 read@t2 \n"},
      // A FROM list's later tables are accessed as its first one is.
      {R"~(q = "SELECT * FROM orders o, users AS u WHERE o.uid = u.id"; d = "DELETE FROM carts, items USING carts")~",
       "data_entity:sql:orders read@ord\ndata_entity:sql:users read@use\ndata_entity:sql:carts write@car\n"
       "data_entity:sql:items write@ite\n"},
      // A raw docstring is one literal: its quotes pair nothing after it.
      {"r\"\"\"It's a \"test.\"\"\"\nq = \"SELECT id FROM members\"\ndef f():\n    \"\"\"Doc.\"\"\"\n",
       "data_entity:sql:members read@mem\n"},
      {R"~(msg = "Select the rows from the table.")~", ""},
      {R"~(fmt.Sprintf("SELECT * FROM %v", t))~", ""},
      {R"~(fmt.Sprintf("SELECT * FROM %s", t))~", ""},
      {R"~(a = "truncate users"; b = "TRUNCATE users")~", "declared data_entity:sql:users\n"},
      {R"~(q = "CREATE OR REPLACE TEMPORARY VIEW v AS SELECT a FROM src"; r = "CREATE FUNCTION f() FROM g")~",
       "data_entity:sql:src read@src\n"},
      {R"~(where = "x IN (SELECT id FROM members)")~", "data_entity:sql:members read@mem\n"},
      {R"~(ddl = "CREATE TABLE accounts (id int)")~", "declared data_entity:sql:accounts\n"},
      // A JPQL fetch join reads the association it names, as a plain join does.
      {R"~(@Query("SELECT DISTINCT o FROM Owner o left join fetch o.pets WHERE o.id = :id"))~",
       "data_entity:sql:Owner read@Own\ndata_entity:sql:pets read@pet\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.text), c.want) << c.text;
}

TEST(DataEntityAccessTest, CollectionsCypherAndDeclarations) {
  struct Case {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"db.collection('users').find({}); db.collection('users').findOneAndUpdate(q, u); "
       "db.collection('logs').watch(); db.collection(name).insertMany(d)",
       "data_entity:nosql:users read@.co\ndata_entity:nosql:users write@.co\ndata_entity:nosql:logs none@.co\n"},
      {"client.Database('app').Collection('orders').InsertOne(ctx, doc)", "data_entity:nosql:orders write@.Co\n"},
      {"var c = db.GetCollection<Dictionary<string, int>>(nameof(Models.User)).Find(f);",
       "data_entity:nosql:User read@.Ge\n"},
      {"db.collection('user_${tenant}'); db.collection('#{x}'); db.collection('users', opts).find()",
       "data_entity:nosql:users read@.co\n"},
      {R"~(session.run("MATCH (u:User)-[:FOLLOWS]->(v:User) RETURN v"))~",
       "data_entity:graph:User read@Use\ndata_entity:graph:User read@Use\n"},
      {R"~(run("MERGE (a:Account {id: $id}) SET a.name = $name"); run("OPTIONAL MATCH (n:Tag)"))~",
       "data_entity:graph:Account write@Acc\ndata_entity:graph:Tag read@Tag\n"},
      {R"~(run("WITH $rows AS rows UNWIND rows AS r CREATE (:Item {id: r.id})"); run("MATCH (n:Person {name: 'x'}:Extra)"))~",
       "data_entity:graph:Item write@Ite\ndata_entity:graph:Person read@Per\n"},
      {R"~(run("MATCH (n::Foo)"); run("MATCH (n:9lives)"); run("Create a user"))~", ""},
      {"class User(Base):\n    __tablename__ = 'users'\n    __tablename__: str = 'accounts'\n"
       "    __tablename__ == 'no'\n    db_table = 'app_orders'\n",
       "declared data_entity:sql:users\ndeclared data_entity:sql:accounts\ndeclared data_entity:sql:app_orders\n"},
      {"mongoose.model('User', s); conn.models.model('Post', s); x = { TableName: 'Orders' }; "
       "t = dynamodb.Table('Orders'); myTableName: 'x'",
       "declared data_entity:nosql:User\ndeclared data_entity:nosql:Post\ndeclared data_entity:nosql:Orders\n"},
      {"class Doc(Document):\n    class Settings:\n        # the collection\n        name = 'docs'\n",
       "declared data_entity:nosql:docs\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.text), c.want) << c.text;
}

TEST(DataEntityAccessTest, OneNodePerEntityAndSiteOffsets) {
  const std::string_view text = "a = \"SELECT id \" +\n  \"FROM users\"\nb = 'SELECT x FROM users'\n";
  auto [nodes, access] = extract_data_entity_access(text, kModule, kRepo);
  ASSERT_EQ(nodes.nodes.size(), 1u);
  ASSERT_EQ(access.sites.size(), 2u);
  EXPECT_EQ(text.substr(access.sites[0].at, 5), "users");
  EXPECT_EQ(nodes.edges[0].from, kModule);
  EXPECT_EQ(nodes.nodes[0].id, NodeId::from_parts("code", kRepo, tarv_core::NodeKindId{36}, "data_entity:sql:users"));
}

TEST(DataEntityAccessTest, StatementsBehindWhatALiteralsHeadPassesOver) {
  // None of these files holds a needle of the collection or declaration
  // scans, and each still holds a statement: the literal scan must not be
  // skipped for them.
  struct Case {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {R"~(q := "\tSELECT id FROM users")~", "data_entity:sql:users read@use\n"},
      {"q := `\n  -- every row\n  SELECT id FROM users`", "data_entity:sql:users read@use\n"},
      {R"~(q = "/* hint */ select id from users")~", "data_entity:sql:users read@use\n"},
      {R"~(q = "  " + "UPDATE users SET a = 1")~", "data_entity:sql:users write@use\n"},
      {"rows = db.query <<~SQL\n  SELECT * FROM orders\n  SQL\n", "data_entity:sql:orders read@ord\n"},
      {"q = \"\"\"\n    DELETE FROM sessions\n\"\"\"\n", "data_entity:sql:sessions write@ses\n"},
      {"run(\"// the followers\nMATCH (u:User) RETURN u\")", "data_entity:graph:User read@Use\n"},
  };
  for (const auto& c : cases) {
    const prefilter::FileNeedles needles = prefilter::scan(c.text);
    EXPECT_FALSE(needles.has(prefilter::Family::DataCollection) || needles.has(prefilter::Family::DataDeclared))
        << c.text;
    EXPECT_TRUE(may_hold_query(c.text)) << c.text;
    EXPECT_EQ(render(c.text), c.want) << c.text;
  }
}

TEST(DataEntityAccessTest, PythonQueriesAfterRawStringsAndFloorDivision) {
  // A raw pattern holding escaped quotes, then queries, one of them after a
  // floor division on its line.
  const std::string_view py =
      "QUOTES = re.compile(r\"^[\\\"\\[`\\']|[\\\"\\]`\\']$\")\n"
      "def tables(conn, total):\n"
      "    rows = conn.execute(\"SELECT name FROM sqlite_master WHERE type = 'table'\")\n"
      "    pages = total // 50; conn.execute(\"DELETE FROM sessions\")\n";
  EXPECT_EQ(render_with(py, nullptr, Lexicon::Python),
            "data_entity:sql:sqlite_master read@sql\ndata_entity:sql:sessions write@ses\n");
  // Read with the common rules the pattern ends at its first escaped quote
  // and the queries are lost.
  EXPECT_EQ(render_with(py, nullptr), "");
}

TEST(DataEntityAccessTest, CodeWithQueryWordsOutsideLiteralsIsNotLexed) {
  // Lead words in comments, statements and calls, and literals that open
  // with other words.
  const std::string_view go =
      "package main\n\n"
      "// use the value with care; match it, then update or delete it\n"
      "func f(m map[string]int, c chan int) {\n"
      "\tselect {\n\tcase <-c:\n\t}\n"
      "\tdelete(m, \"k\")\n"
      "\tfmt.Println(\"selected\", `json:\"width,omitempty\"`)\n"
      "}\n";
  EXPECT_FALSE(may_hold_query(go));
  EXPECT_EQ(render(go), "");
  // A heredoc's opening line lets the line after it count as a literal's
  // head, and a "(" a SELECT after it.
  EXPECT_TRUE(may_hold_query("x = y << 2\nselect {"));
  EXPECT_TRUE(may_hold_query("if (\n select x"));
  EXPECT_FALSE(may_hold_query("x = y < 2\nselect {"));
  EXPECT_FALSE(may_hold_query(""));
}

TEST(DataEntityAccessTest, ManyLiteralsOpeningUnclosedCommentsKeepTheirAnswers) {
  // Thousands of literals opening comments that close late or never: the
  // heads read past them, and a later query is still found.
  std::string open_blocks, open_lines;
  for (int i = 0; i < 4000; ++i) {
    open_blocks += "$q = '/* x';\n";
    open_lines += "$q = '-- x'; $r = '// y'; ";
  }
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {open_blocks, false},
      // A head reads on to the text's end, so a close far later still counts.
      {open_blocks + "$s = '*/ SELECT';\n", true},
      {"$s = '/* a */ */ SELECT';\n" + open_blocks, false},
      {open_blocks + "$s = '/* a */ SELECT id FROM users';\n", true},
      {"$s = '/* a\n" + open_blocks + "*/ UPDATE users';\n", true},
      {open_lines, false},
      {open_lines + "\n$s = '-- a\n DELETE FROM t';", true},
      {open_lines + "\nSELECT", true},
  };
  for (const auto& c : cases) EXPECT_EQ(may_hold_query(c.text), c.want) << c.text.substr(c.text.size() - 40);
  // A body's head stops at the body's end whether or not its comment closes
  // after it.
  const std::string_view body = "/* a */ (\\n -- b\nSELECT";
  EXPECT_EQ(scan::literal_head(body, 0, body.size(), "--"), body.find('S'));
  EXPECT_EQ(scan::literal_head(body, 0, 5, "--"), 5u);
  EXPECT_EQ(scan::literal_head(body, 0, 6, "--"), 6u);
  EXPECT_EQ(scan::literal_head(body, 0, 7, "--"), 7u);
  EXPECT_EQ(scan::literal_head(body, 0, 16, "--"), 16u);
}

TEST(DataEntityAccessTest, CraftedDeclarationsAndCallsKeepTheirAnswers) {
  // Needles by the hundred thousand on one line, each of whose values is
  // sought in the rest of the file, and statements of thousands of DDL names:
  // every scan stays within its window, so the late answers still come.
  auto rep = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  std::string drops = "q = \"DROP TABLE IF EXISTS ";
  std::string tables;
  for (int i = 0; i < 20000; ++i) {
    drops += "t" + std::to_string(i) + ", ";
    tables += "__tablename__ = 'm" + std::to_string(i % 100) + "'\n";
  }
  drops += "last\"";
  struct Case {
    std::string text;
    size_t declared;
    std::string_view last;  // qname of the last declared entity
  } cases[] = {
      {rep("__tablename__:", 100000) + "\n__tablename__ = 'users'", 1, "data_entity:sql:users"},
      {rep("class Settings:", 100000) + "\n  class Settings:\n        name = 'docs'\n", 1, "data_entity:nosql:docs"},
      {rep("db.collection(nameof(", 100000) + "\ndb.collection(nameof(Models.Order)).find()", 0, ""},
      {drops, 20001, "data_entity:sql:last"},
      {tables, 100, "data_entity:sql:m99"},
  };
  for (const auto& c : cases) {
    auto [nodes, access] = extract_data_entity_access(c.text, kModule, kRepo);
    ASSERT_EQ(access.declared.size(), c.declared) << c.text.substr(0, 40);
    if (c.declared != 0) {
      EXPECT_EQ(nodes.nav.node_qnames.at(access.declared.back()), c.last);
    }
  }
  auto [nodes, access] = extract_data_entity_access(cases[2].text, kModule, kRepo);
  ASSERT_EQ(access.sites.size(), 1u);
  EXPECT_EQ(nodes.nav.node_qnames.at(access.sites[0].entity), "data_entity:nosql:Order");
  EXPECT_EQ(access.sites[0].mode, 0);
}

// A literal of many sub-selects without a FROM is no subquery carrier, and
// is decided without reading the rest of the text once per sub-select.
TEST(DataEntityAccessTest, ManySubSelectsWithoutFromAreNoCarrier) {
  std::string selects;
  for (int i = 0; i < 50000; ++i) selects += "(SELECT ";
  EXPECT_EQ(render("q = 'x IN " + selects + "'\n"), "");
  EXPECT_EQ(render("q = 'x IN " + selects + "a FROM users)'\n"), "data_entity:sql:users read@use\n");
}

TEST(EntitySinkTest, NoiseNamesFlavorsAndCase) {
  for (std::string_view noise : {"", "-x", "a b", "12345", "THIS", "undefined"})
    EXPECT_TRUE(is_noise_entity_name(noise)) << noise;
  EXPECT_TRUE(is_noise_entity_name(std::string(129, 'a')));
  for (std::string_view ok : {"_", "x1", "schema.users", "api/users", "user-events", "été"})
    EXPECT_FALSE(is_noise_entity_name(ok)) << ok;
  EXPECT_FALSE(is_noise_entity_name(std::string(128, 'a')));

  EntitySink sink(kModule, kRepo);
  auto a = sink.emit(DataEntityFlavor::Sql, "users");
  EXPECT_EQ(sink.emit(DataEntityFlavor::Sql, "users"), a);
  sink.emit(DataEntityFlavor::Nosql, "users");
  sink.emit(DataEntityFlavor::Sql, "Users");
  EXPECT_EQ(sink.emit(DataEntityFlavor::Sql, "the"), std::nullopt);
  ASSERT_EQ(sink.nodes.size(), 3u);
  EXPECT_EQ(sink.edges.size(), 3u);
  EXPECT_EQ(sink.nav.node_qnames.at(sink.nodes[1].id), "data_entity:nosql:users");
  EXPECT_EQ(sink.nav.node_qnames.at(sink.nodes[2].id), "data_entity:sql:Users");
}

TEST(CollectionCallsTest, ParameterCallsAndSkippedNeedles) {
  const auto params = collection_param_calls("db.collection(name).find(); x.Collection( coll , o)");
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].second, "name");
  EXPECT_EQ(params[1].second, "coll");
  EXPECT_TRUE(collection_calls(".collection('a')").empty());
  EXPECT_TRUE(collection_calls("x\n  .collection('a')").empty());
  EXPECT_TRUE(collection_calls("db.collection('" + std::string(128, 'n') + "')").empty());
}

}  // namespace data_entities_test
}  // namespace tarv_code_extractors::data_entities
