// Stereotypes, dependency injection and data entities.
#include "code-domain/src/di_stats.h"
#include "parsers/code/java/src/parse.h"
#include "parsers/testing/src/row_renderings.h"

namespace injection_test {

using namespace tarv_parser_testing::rows;
namespace {
const auto parse = snippet_parser<Parsed>(tarv_parser_java::parse_file, "a::b::Foo", "src/Foo.java");
}  // namespace
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(JavaInjection, Table) {
  struct Row {
    const char* src;
    std::vector<std::string> want;  // injected type names, in order
  };
  const Row rows[] = {
      {"@Service class S { S(UserRepo r, String s) {} private S(Mailer m) {} }", {"UserRepo", "Mailer"}},
      {"class S { @Inject S(Repo r) {} }", {"Repo"}},
      {"class S { @Autowired S(Repo r) {} }", {"Repo"}},
      {"class S { S(Repo r) {} }", {}},
      {"class S { @Inject Provider<Foo> a; @Inject List<Foo> b; @Inject Optional<Map<K, V>> c; }", {"Foo"}},
      {"class S { @Autowired Repo a; @Resource Repo b; @Autowired private x.Mailer m; Cache plain; }", {"Repo", "Mailer"}},
      {"@Service @AllArgsConstructor class S { final Repo a; final Cache b = new Cache(); Mailer m; static Clock c; "
       "Tx t1, t2; }",
       {"Repo", "Mailer", "Tx"}},
      {"@Component @RequiredArgsConstructor class S { final Repo a; @NonNull Mailer m; Cache c; final Tx t = x; }",
       {"Repo", "Mailer"}},
      {"@RequiredArgsConstructor(onConstructor = @__(@Autowired)) class S { final Repo a; }", {"Repo"}},
      {"@RequiredArgsConstructor class S { final Repo a; }", {}},
      {"@Component record R(Repo repo, int n, Mailer m) {}", {"Repo", "Mailer"}},
      {"record R(Repo repo) {}", {}},
      // A commented-out annotation is none; a qualified one counts by its simple name.
      {"@Data\n// @Service\nclass S { S(Repo r) {} @Deprecated /* @Autowired */ Mailer m; }", {}},
      {"class S { /* @Inject */ S(Repo r) {} }", {}},
      {"@org.springframework.stereotype.Service class S { S(Repo r) {} @javax.inject.Inject Mailer m; }",
       {"Repo", "Mailer"}},
      {"class S { @org.springframework.beans.factory.annotation.Autowired S(Repo r) {} }", {"Repo"}},
  };
  for (const auto& r : rows) {
    auto p = parse(r.src);
    std::vector<std::string> got;
    for (const auto& u : p.fp.unresolved)
      if (u.category == ec::INJECTS) got.push_back(u.qualifier.name());
    EXPECT_EQ(got, r.want) << r.src;
  }
}

TEST(JavaInjection, ShapesAreCountedOncePerOwnerAndType) {
  using tarv_code_domain::di_stats::DiShape;
  tarv_code_domain::di_stats::reset();
  parse("@Service class S { @Autowired Repo a; @Autowired Repo b; S(Repo r, Mailer m) {} }");
  parse("class T { @Inject T(Repo r) {} }");
  auto c = tarv_code_domain::di_stats::take();
  EXPECT_EQ(c[size_t(DiShape::JavaField)], 1u);
  EXPECT_EQ(c[size_t(DiShape::JavaCtor)], 1u);
  EXPECT_EQ(c[size_t(DiShape::JavaJsr330)], 1u);
}

TEST(JavaEntities, EntitiesTablesAndRepositories) {
  auto p = parse(R"(@Entity @Table(name = "users") class User {}
@Entity class Plain {}
@Document(collection = "events") class Event {}
interface OrderRepo extends JpaRepository<Order, Long> {}
interface EventRepo extends MongoRepository<com.x.Event, String> {}
interface Mine extends BaseRepo<Order> {}
interface GenericRepo<T, ID> extends JpaRepository<T, ID> {}
interface ByKey<K> extends JpaRepository<Order, K> {})");
  EXPECT_THAT(p.nodes(nk::DATA_ENTITY), ElementsAre("DATA_ENTITY data_entity:sql:User", "DATA_ENTITY data_entity:sql:Plain",
                                                    "DATA_ENTITY data_entity:nosql:Event"));
  const auto* user = p.node(nk::DATA_ENTITY, "data_entity:sql:User");
  ASSERT_EQ(user->cells.size(), 2u);
  EXPECT_EQ(user->cells[0].payload.str(), "User");
  EXPECT_EQ(user->cells[1].payload.str(), R"({"orm":"jpa","table":"users"})");
  EXPECT_EQ(p.node(nk::DATA_ENTITY, "data_entity:sql:Plain")->cells.size(), 1u);
  EXPECT_EQ(cell(p.node(nk::DATA_ENTITY, "data_entity:nosql:Event"), ct::CODE), "Event");
  EXPECT_THAT(p.edges(ec::DEFINES), ::testing::Contains("a::b::User -> data_entity:sql:User"));
  std::vector<std::string> access;
  for (const auto& e : p.fp.edges)
    if (e.category == ec::ACCESSES_DATA) {
      access.push_back(p.qname(e.from) + " -> " + (e.to == id_of(nk::DATA_ENTITY, "data_entity:sql:Order") ? "sql:Order"
                                                   : e.to == id_of(nk::DATA_ENTITY, "data_entity:nosql:Event")
                                                       ? "nosql:Event"
                                                       : "?"));
      EXPECT_EQ(e.confidence, tarv_core::Confidence::Medium);
    }
  // A base over the declaration's own type parameter names no entity.
  EXPECT_THAT(access, ElementsAre("a::b::OrderRepo -> sql:Order", "a::b::EventRepo -> nosql:Event",
                                  "a::b::ByKey -> sql:Order"));
  EXPECT_THAT(p.lines("[orm-jpa]"), ElementsAre("[orm-jpa] entities=3 table_cells=2 file=src/Foo.java"));
}

TEST(JavaEntities, CommentedOutAndQualifiedAnnotations) {
  auto p = parse(R"(@Data
// @Entity
@Table(name = "drafts")
class Draft {}
@javax.persistence.Entity @Table(name = "orders") class Order {}
@org.springframework.data.mongodb.core.mapping.Document(collection = "logs") /* @Entity */ class Log {})");
  EXPECT_THAT(p.nodes(nk::DATA_ENTITY),
              ElementsAre("DATA_ENTITY data_entity:sql:Order", "DATA_ENTITY data_entity:nosql:Log"));
}

}  // namespace injection_test
