// SQL migration files and migration DSL calls in code.
#include <gtest/gtest.h>

#include <string>

#include "parsers/code/extractors/src/migrations/migrations.h"

namespace tarv_code_extractors::migrations {
namespace migrations_test {

TEST(MigrationsTest, FrameworkOfPath) {
  struct Case {
    std::string_view path;
    std::string_view want;  // "-" for none
  } cases[] = {
      {"db/migrations/V2__add_users.sql", "flyway"}, {"db/migrations/V2__.sql", "raw"},
      {"tools/v2__add.sql", "-"},                    {"R__views.sql", "flyway"},
      {"src/R__.sql", "-"},                          {"migrations/000001_init.up.sql", "golang-migrate"},
      {"src/db/changelog/001.sql", "liquibase"},     {"app/db/sql/x.sql", "raw"},
      {"db/schema.sql", "raw"},                      {"app/schema.sql", "-"},
      {"DB\\MIGRATE\\001.SQL", "raw"},               {"db/migrations/notes.txt", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(migration_framework(c.path).value_or("-"), c.want) << c.path;
}

TEST(MigrationsTest, SqlFileTablesAndMarker) {
  const auto m = extract_sql_migration(
      "CREATE TABLE users (id int); INSERT INTO users VALUES (1);\n"
      "SELECT * FROM information_schema.tables; SELECT * FROM pg_catalog.pg_class;\n"
      "ALTER TABLE orders ADD COLUMN x int;",
      "db/migrate/x.sql", tarv_core::NodeId{1}, tarv_core::RepoId{2});
  std::string names;
  for (const auto& n : m.nodes) names += std::string(m.nav.node_qnames.at(n.id)) + " ";
  EXPECT_EQ(names, "data_entity:sql:users data_entity:sql:orders ");
  EXPECT_EQ(m.marker("db/migrate/x.sql"), "[migrations] file=db/migrate/x.sql framework=raw tables=2 ddl=create,alter");
  const auto none = extract_sql_migration("SELECT 1 FROM pg_class;", "db/migrate/y.sql", {}, {});
  EXPECT_EQ(none.marker("y.sql"), "[migrations] file=y.sql framework=raw tables=0 ddl=-");
}

// A dump's COPY data rows are no SQL: an apostrophe or a word in them must not
// hide the statements after the block or name a table, and COPY reads its rows
// from stdin or a file, never from a table.
TEST(MigrationsTest, DumpCopyBlocks) {
  const auto m = extract_sql_migration(
      "CREATE TABLE public.customers (id integer, name text);\n"
      "COPY public.customers (id, name) FROM stdin;\n"
      "1\tO'Brien\n"
      "2\tjoin us from here\n"
      "\\.\n"
      "CREATE TABLE public.orders (id integer);\n"
      "ALTER TABLE ONLY public.orders ADD CONSTRAINT orders_pkey PRIMARY KEY (id);\n"
      "COPY public.orders (id) FROM '/tmp/orders.csv';\n"
      "COPY (SELECT id FROM refunds) TO STDOUT;\n",
      "db/migrations/V2__dump.sql", tarv_core::NodeId{1}, tarv_core::RepoId{2});
  std::string names;
  for (const auto& n : m.nodes) names += std::string(m.nav.node_qnames.at(n.id)) + " ";
  EXPECT_EQ(names, "data_entity:sql:customers data_entity:sql:orders data_entity:sql:refunds ");
  EXPECT_EQ(m.marker("x.sql"), "[migrations] file=x.sql framework=flyway tables=3 ddl=create,alter");
}

std::string dsl(std::string_view text) {
  std::string out;
  for (const auto& t : scan_migration_dsl(text)) out += t.framework + ":" + t.table + " ";
  return out;
}

TEST(MigrationsTest, DslCalls) {
  struct Case {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"from alembic import op\nop.create_table('users', sa.Column('id'))\nself.op.drop_table(\"old\")",
       "alembic:users alembic:old "},
      {"class M < ActiveRecord::Migration\n create_table :users do |t|\n create_table('posts')\n"
       " t.add_column :users, :email, :string\n create_tables :x\n create_table users\n",
       "rails:users rails:posts "},
      {"queryRunner.createTable('a'); knex.schema.createTable('b'); queryInterface.createTable('c')",
       "typeorm:a knex:b sequelize:c "},
      {"migrationBuilder.AddColumn<string>(name: \"Email\", table: \"Users\");", "efcore:Users "},
      {"migrations.AddField(model_name=='x'); migrations.AddField(model_name=f(x))", ""},
      {"Schema::create('flights', function ($t) {});", "laravel:flights "},
  };
  for (const auto& c : cases) EXPECT_EQ(dsl(c.text), c.want) << c.text;
}

TEST(MigrationsTest, DjangoRespellingAndMarkers) {
  const std::string_view text =
      "migrations.CreateModel(name='OrderItem', fields=[]),\n"
      "migrations.AddField(model_name='orderitem', name='qty'),\n";
  const auto tables = scan_migration_dsl(text);
  EXPECT_EQ(dsl(text), "django:OrderItem django:OrderItem ");
  EXPECT_EQ(dsl_markers(tables), std::vector<std::string>{"[migrations] dsl framework=django tables=1"});

  // Thousands of models, each referenced in another case: every reference
  // takes the first spelling that differs from it only in case, and an
  // exact one is passed over.
  std::string many;
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    many += "migrations.CreateModel(name='Item" + n + "'),\nmigrations.AddField(model_name='item" + n + "'),\n";
  }
  many += "migrations.DeleteModel(name='ITEM0'),\nmigrations.AddField(model_name='Item0'),\n";
  const auto found = scan_migration_dsl(many);
  ASSERT_EQ(found.size(), 40002u);
  // In rule order: the CreateModel calls, the DeleteModel call, the AddField calls.
  EXPECT_EQ(found[1].table, "Item1");
  EXPECT_EQ(found[20000].table, "Item0");  // ITEM0 takes Item0, the first spelling
  EXPECT_EQ(found[20001].table, "Item0");  // item0 likewise
  EXPECT_EQ(found[40000].table, "Item19999");
  EXPECT_EQ(found[40001].table, "ITEM0");  // Item0 passes over its exact spelling
  EXPECT_EQ(dsl_markers(found), std::vector<std::string>{"[migrations] dsl framework=django tables=20001"});
}

TEST(MigrationsTest, LiteralLengthBoundary) {
  const std::string n129(129, 'a'), n130(130, 'a');
  EXPECT_EQ(first_literal("('" + n129 + "')", 1), n129);
  EXPECT_EQ(first_literal("('" + n130 + "')", 1), std::nullopt);
  EXPECT_EQ(first_literal("('ab\ncd')", 1), std::nullopt);
}

}  // namespace migrations_test
}  // namespace tarv_code_extractors::migrations
