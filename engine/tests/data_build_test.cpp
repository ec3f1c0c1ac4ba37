// Data entities, migrations and schema files through a whole build: a Go
// service writing `orders` and its SQL migration in one repository, a Python
// service reading it with its Prisma and Avro schemas in another, and the
// resolvers linking the two.
#include <gtest/gtest.h>

#include <algorithm>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/tests/graph_lookup.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine {
namespace data_build_test {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::evidence::Evidence;
using tarv_core::NodeId;

constexpr std::string_view kGoService =
    "package main\n"
    "\n"
    "import \"database/sql\"\n"
    "\n"
    "func saveOrder(db *sql.DB, id string) error {\n"
    "\t_, err := db.Exec(\"INSERT INTO orders (id) VALUES ($1)\", id)\n"
    "\treturn err\n"
    "}\n";

constexpr std::string_view kMigration = "CREATE TABLE orders (id text PRIMARY KEY);\n";

constexpr std::string_view kPyService =
    "from sqlalchemy.orm import declarative_base\n"
    "\n"
    "Base = declarative_base()\n"
    "\n"
    "class Order(Base):\n"
    "    __tablename__ = 'orders'\n"
    "\n"
    "def recent(session):\n"
    "    return session.execute(\"SELECT id FROM orders\")\n";

constexpr std::string_view kPrisma =
    "datasource db {\n"
    "  provider = \"postgresql\"\n"
    "}\n"
    "model Order {\n"
    "  id String @id\n"
    "  @@map(\"orders\")\n"
    "}\n";

constexpr std::string_view kProto =
    "syntax = \"proto3\";\npackage shop;\n\nmessage Order {\n  string id = 1;\n  int64 total = 2;\n}\n\n"
    "enum State {\n  NEW = 0;\n}\n";

constexpr std::string_view kAvro =
    R"({"type":"record","name":"OrderPlaced","namespace":"shop","fields":[{"name":"id","type":"string"}]})";

using testing_lookup::Found;
using testing_lookup::node_of;

// The distinct nodes of a qname (one per repository).
std::vector<Found> with_qname(const tarv_graph::merged::MergedGraph& g, std::string_view qname) {
  std::vector<Found> out = testing_lookup::with_qname(g, qname);
  std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.id.value < b.id.value; });
  out.erase(std::unique(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.id == b.id; }), out.end());
  return out;
}

// The qname of the node an edge into `to` of `category` comes from, with
// the edge's access mode.
std::vector<std::string> accessors(const tarv_graph::merged::MergedGraph& g, NodeId to) {
  std::vector<std::string> out;
  for (const auto& repo : g.repos)
    for (const auto& e : repo.edges) {
      if (e.to != to || e.category != ec::ACCESSES_DATA) continue;
      auto q = repo.nav.node_qnames.find(e.from);
      const tarv_core::Cell* mode = e.cell(ct::ACCESS_MODE);
      out.push_back((q == repo.nav.node_qnames.end() ? "?" : std::string(q.text())) + " " +
                    (mode ? mode->payload.str() : std::string("-")));
    }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TEST(DataBuildTest, ServicesSharingATableAreLinked) {
  tarv_testing::TempTree base;
  base.write("orders/go.mod", "module example.com/orders\n\ngo 1.21\n");
  base.write("orders/store.go", kGoService);
  base.write("orders/db/migrations/V1__create_orders.sql", kMigration);
  base.write("orders/events/order.avsc", kAvro);
  base.write("orders/api/order.proto", kProto);
  base.write("reports/models.py", kPyService);
  base.write("reports/prisma/schema.prisma", kPrisma);
  base.write("reports/events/order.avsc", kAvro);
  const std::string orders = (base.root() / "orders").string(), reports = (base.root() / "reports").string();

  testing::internal::CaptureStderr();
  build::BuildOutcome r = build::generate_many_opts({orders, reports}, false, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& result = r.value();
  const auto& g = result.graph;
  EXPECT_TRUE(result.parse_errors.empty());

  // One `orders` entity per repository: the Go function writes it, the
  // migration file creates it; the Python function reads it and the model
  // declares it.
  const auto tables = with_qname(g, "data_entity:sql:orders");
  ASSERT_EQ(tables.size(), 2u) << err;
  std::vector<std::string> all;
  for (const Found& t : tables)
    for (auto& a : accessors(g, t.id)) all.push_back(std::move(a));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"db::migrations::V1__create_orders.sql -",
                                           "models -",
                                           "models::recent read",
                                           "store::saveOrder write"}))
      << err;

  // The two repositories' tables are one shared entity.
  bool shared = false;
  for (const auto& e : g.cross_edges)
    if (e.category == ec::SHARES_DATA_ENTITY &&
        ((e.from == tables[0].id && e.to == tables[1].id) || (e.from == tables[1].id && e.to == tables[0].id))) {
      shared = true;
      const auto ev = Evidence::read(e.cells);
      ASSERT_TRUE(ev);
      EXPECT_EQ(ev->emitter, "resolver:db");
    }
  EXPECT_TRUE(shared) << err;

  // The Prisma model keeps its name, its table in a cell.
  const auto model = with_qname(g, "data_entity:sql:Order");
  ASSERT_EQ(model.size(), 1u);
  const tarv_core::Node* m = node_of(model[0]);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->cell(ct::CODE), nullptr);
  EXPECT_EQ(m->cell(ct::CODE)->payload.str(), R"({"orm":"prisma","table":"orders"})");

  // The data sources, and the Avro type both repositories declare.
  EXPECT_EQ(with_qname(g, "data_source:database_sql").size(), 1u);
  EXPECT_EQ(with_qname(g, "data_source:sqlalchemy").size(), 1u);
  const auto avro = with_qname(g, "message:avro:shop.OrderPlaced");
  ASSERT_EQ(avro.size(), 2u);
  bool schema = false;
  for (const auto& e : g.cross_edges)
    schema = schema || (e.category == ec::SHARES_SCHEMA && (e.from == avro[0].id || e.to == avro[0].id));
  EXPECT_TRUE(schema) << err;

  EXPECT_NE(err.find("[migrations] file=db/migrations/V1__create_orders.sql framework=flyway tables=1 ddl=create"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[orm-prisma] models=1 mapped=1 provider=postgresql datasource=here file=prisma/schema.prisma"),
            std::string::npos)
      << err;
  // The schema tallies, one line per repository.
  EXPECT_NE(err.find("[schema-fields] proto_messages=1 proto_fields=2 avro_records=1 avro_fields=1\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[schema-fields] proto_messages=0 proto_fields=0 avro_records=1 avro_fields=1\n"),
            std::string::npos)
      << err;
}

TEST(DataBuildTest, JsonSchemaFilesAreAdmittedAndOthersAreNot) {
  tarv_testing::TempTree t;
  t.write("schemas/order.schema.json",
          R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"Order","type":"object",)"
          R"("properties":{"id":{"type":"string"}}})");
  t.write("config/settings.json", R"({"debug": true})");
  t.write("main.py", "x = 1\n");
  testing::internal::CaptureStderr();
  build::BuildOutcome r = build::generate_one_inner(t.str(), t.str(), nullptr, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& result = r.value();
  EXPECT_EQ(with_qname(result.graph, "message:jsonschema:Order").size(), 1u) << err;
  const auto& files = result.repos.front().walk.files;
  EXPECT_TRUE(std::none_of(files.begin(), files.end(), [](const auto& f) { return f.path == "config/settings.json"; }));
}

}  // namespace data_build_test
}  // namespace tarv_engine
