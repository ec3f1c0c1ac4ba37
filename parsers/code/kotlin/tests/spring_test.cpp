// Stereotypes, annotation routes, injection, data entities and repositories.
#include "code-domain/src/di_stats.h"
#include "parsers/code/kotlin/src/parse.h"
#include "parsers/code/kotlin/tests/trace_lines.h"
#include "parsers/testing/src/row_renderings.h"

namespace spring_test {

using namespace tarv_parser_testing::rows;
using namespace kt;
namespace {
const auto parse = snippet_parser<Parsed>(tarv_parser_kotlin::parse_file, "p::File", "src/File.kt");
}  // namespace
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(KotlinSpring, AnnotationRouteTable) {
  struct Row {
    const char* cls;
    const char* fn;
    std::vector<std::string> want;  // routes handled by the function
  };
  const Row rows[] = {
      {"", "@GetMapping", {}},
      {"@RequestMapping(\"/api\")", "@GetMapping", {"GET /api"}},
      {"", "@GetMapping(\"\")", {"GET /"}},
      {"@RequestMapping(\"/api/\")", "@GetMapping(\"/\")", {"GET /api/"}},
      {"@RequestMapping(\"api\")", "@PostMapping(\"users\")", {"POST /api/users"}},
      {"", "@RequestMapping(value = \"/x\", method = [RequestMethod.POST])", {"POST /x"}},
      {"", "@RequestMapping(\"/m\", method = [RequestMethod.GET, RequestMethod.PUT, RequestMethod.GET])",
       {"GET /m", "PUT /m"}},
      {"@RequestMapping(\"/api\")", "@RequestMapping(method = [RequestMethod.DELETE])", {"DELETE /api"}},
      {"", "@RequestMapping(\"/y\", method = [])", {"ANY /y"}},
      {"", "@RequestMapping(\"/n\", name = \"GET\")", {"ANY /n"}},
      {"", "@GetMapping(value = [\"/a\", \"/b\"])", {"GET /a"}},
      {"", "@GetMapping(produces = [\"application/json\"])", {}},
      {"", "@GetMapping(path = \"/x\", produces = [\"text/plain\"])", {"GET /x"}},
      {"", "@GetMapping(\"/items/$id\")", {"GET /items/$id"}},
      {"", "@GetMapping(\"\"\"/raw\"\"\")", {"GET /raw"}},
      {"", "@Get(uri = \"/x\")", {"GET /x"}},
      {"@Path(\"/shop\")", "@GET @Path(\"/items\")", {"GET /shop/items"}},
      {"@Path(\"/shop\")", "@GET", {"GET /shop"}},
      {"", "@GET", {}},
      {"", "@GetMapping(\"/a\") @RequestMapping(\"/b\")", {"GET /a", "ANY /b"}},
  };
  for (const auto& r : rows) {
    std::string src = std::string(r.cls) + "\nclass C {\n  " + r.fn + "\n  fun h() {}\n}\n";
    auto p = parse(src);
    std::vector<std::string> got;
    for (const auto& e : p.fp.edges)
      if (e.category == ec::HANDLED_BY && e.to == id_of(nk::METHOD, "p::C::h")) got.push_back(p.qname(e.from));
    EXPECT_EQ(got, r.want) << src;
  }
}

// A Feign client interface calls another service's routes; it serves none.
// An interface a controller implements still declares the routes it serves.
TEST(KotlinSpring, FeignClientInterfacesDeclareNoRoutes) {
  trace_lines({});
  auto p = parse(R"(@FeignClient(name = "visits", url = "http://visits:8080")
@RequestMapping("/api")
interface VisitsClient {
  @GetMapping("/visits/{id}")
  fun visit(@PathVariable id: Long): Visit
  @PostMapping("/visits")
  fun create(v: Visit): Visit
}

interface PetApi {
  @GetMapping("/pets")
  fun listPets(): List<Pet>
}
)");
  EXPECT_THAT(p.edges(ec::HANDLED_BY), ElementsAre("GET /pets -> p::PetApi::listPets"));
  EXPECT_THAT(p.qnames(nk::ROUTE), ElementsAre("GET /pets"));
  EXPECT_TRUE(p.has_node(nk::METHOD, "p::VisitsClient::visit"));
  EXPECT_EQ(trace_lines({})[3], "[kotlin/spring] stereotypes=0 routes=1 composed=0 injects=0 entities=0 repos=0 repo=r");
}

// A Micronaut client interface calls the routes it maps; an @Client that is
// not Micronaut's is read as any interface.
TEST(KotlinSpring, MicronautClientInterfacesDeclareNoRoutes) {
  const std::string client = R"(@Client("users-service")
interface UsersClient {
  @Get("/users/{id}")
  fun user(id: String): User
}
)";
  auto micronaut = parse("import io.micronaut.http.client.annotation.Client\n" + client);
  EXPECT_THAT(micronaut.qnames(nk::ROUTE), IsEmpty());
  EXPECT_TRUE(micronaut.has_node(nk::METHOD, "p::UsersClient::user"));
  auto other = parse("import com.acme.Client\n" + client);
  EXPECT_THAT(other.edges(ec::HANDLED_BY), ElementsAre("GET /users/{id} -> p::UsersClient::user"));
}

TEST(KotlinSpring, ControllerWithPrefixAndInjection) {
  trace_lines({});
  auto p = parse(R"(@RestController
@RequestMapping("/api")
class UserController(private val service: UserService) {
  @GetMapping("/users/{id}")
  fun get(id: String): User { return service.find(id) }
  @GetMapping("/users/{id}")
  fun again(id: String): User { return service.find(id) }
}
)");
  EXPECT_THAT(p.edges(ec::HANDLED_BY), ElementsAre("ANY /api -> p::UserController",
                                                   "GET /api/users/{id} -> p::UserController::get",
                                                   "GET /api/users/{id} -> p::UserController::again"));
  EXPECT_EQ(p.count(nk::ROUTE, "GET /api/users/{id}"), 1u);
  const auto* route = p.node(nk::ROUTE, "GET /api/users/{id}");
  EXPECT_EQ(route->confidence, tarv_core::Confidence::Strong);
  EXPECT_EQ(cell(route, ct::ROUTE_METHOD), "GET");
  EXPECT_THAT(p.refs(ec::INJECTS), ElementsAre(R"(p::UserController: Bare("UserService"))"));
  EXPECT_EQ(trace_lines({})[3], "[kotlin/spring] stereotypes=1 routes=3 composed=2 injects=1 entities=0 repos=0 repo=r");
}

// Every function's route carries the class prefix: under one longer than any
// real prefix the functions record no routes.
TEST(KotlinSpring, PrefixesPastTheBoundGiveFunctionsNoRoutes) {
  const std::string longest = "/" + std::string(255, 'a'), over = "/" + std::string(256, 'a');
  auto p = parse("@RequestMapping(\"" + longest + "\")\nclass A {\n  @GetMapping(\"/x\")\n  fun x() {}\n}\n" +
                 "@RequestMapping(\"" + over + "\")\nclass B {\n  @GetMapping(\"/y\")\n  fun y() {}\n}\n");
  EXPECT_THAT(p.edges(ec::HANDLED_BY), ElementsAre("ANY " + longest + " -> p::A", "GET " + longest + "/x -> p::A::x",
                                                   "ANY " + over + " -> p::B"));
}

// Class annotations on their own lines, with another annotated class after
// the controller: the grammar reads them apart from the class they annotate.
TEST(KotlinSpring, AnnotationsReadApartFromTheirClass) {
  const char* rows[] = {
      "@RestController\n@RequestMapping(\"/api\")\n",
      "@RestController\n@RequestMapping(\"/api\")\n\n",
      "@RestController @RequestMapping(\"/api\")\n",
      // Read as the class's own annotations: the usual shape, for contrast.
      "@RequestMapping(\"/api\")\n@RestController\n",
  };
  for (const char* annotations : rows) {
    auto p = parse(std::string(annotations) + R"(class UserController(private val service: UserService) {
  @GetMapping("/users/{id}")
  fun get(id: String): User = service.find(id)
}

@Entity
class User
)");
    EXPECT_THAT(p.edges(ec::HANDLED_BY),
                ElementsAre("ANY /api -> p::UserController", "GET /api/users/{id} -> p::UserController::get"))
        << annotations;
    EXPECT_THAT(p.refs(ec::INJECTS), ElementsAre(R"(p::UserController: Bare("UserService"))")) << annotations;
  }
  // A statement between the annotations and the class: they annotate no class.
  auto p = parse("@RequestMapping(\"/api\")\nfoo()\nclass C {\n  @GetMapping(\"/x\") fun g() {}\n}\n@Entity class E\n");
  EXPECT_THAT(p.edges(ec::HANDLED_BY), ElementsAre("GET /x -> p::C::g"));
}

// Two or more class annotations on their own lines before a class without a
// constructor, with another annotated class after it: the grammar reads the
// annotations, the class and its body as one expression. The class, its
// members, its annotations and its position are recovered.
TEST(KotlinSpring, ClassReadAsAnAnnotatedExpression) {
  const char* rows[] = {
      "@RestController\n@RequestMapping(\"/api\")\nclass UserController {\n",
      "@RequestMapping(\"/api\")\n@RestController\nclass UserController {\n",
      "@RestController\n@RequestMapping(\"/api\")\nopen class UserController {\n",
  };
  for (const char* head : rows) {
    auto p = parse(std::string("package p\n\n") + head + R"(  @Autowired lateinit var service: UserService
  @GetMapping("/users/{id}")
  fun get(id: String): User = service.find(id)
}

@Entity
class User
)");
    EXPECT_THAT(p.edges(ec::HANDLED_BY),
                ElementsAre("ANY /api -> p::UserController", "GET /api/users/{id} -> p::UserController::get"))
        << head;
    EXPECT_THAT(p.qnames(nk::CLASS), ElementsAre("p::UserController", "p::User")) << head;
    EXPECT_EQ(p.cell(p.node(nk::CLASS, "p::UserController"), ct::POSITION),
              R"({"file":"src/File.kt","start_line":2,"end_line":8})")
        << head;
    EXPECT_TRUE(p.has_node(nk::METHOD, "p::UserController::get")) << head;
  }
  // The same shape around an expression that is no class declares nothing.
  auto other = parse("@Suppress(\"x\")\n@JvmStatic\nfoo bar {}\n@E class Last\n");
  EXPECT_THAT(other.qnames(nk::CLASS), ElementsAre("p::Last"));
}

TEST(KotlinSpring, InjectionTable) {
  struct Row {
    const char* src;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"class Svc @Inject constructor(private val repo: Repo, private val n: Int, private val s: String?, private val "
       "f: () -> Unit)",
       {"Repo"}},
      {"class Svc constructor(private val repo: Repo)", {}},
      {"@Service\nclass S {\n  constructor(a: A) : this()\n}", {"A"}},
      {"class S {\n  constructor(a: A) : this()\n}", {}},
      {"class S {\n  @Autowired\n  constructor(a: A) : this()\n}", {"A"}},
      {"class S {\n  @Autowired lateinit var repo: UserRepo\n}", {"UserRepo"}},
      {"@Service\nclass S {\n  lateinit var repo: UserRepo\n}", {}},
      {"@HiltViewModel\nclass VM @Inject constructor(private val r: Repo?) : ViewModel()", {"Repo"}},
      {"@Service\nclass S(val a: List<Repo>, val b: Repo)", {"Repo"}},
      // A provider of one type injects that type; another generic type keeps its own name.
      {"class S @Inject constructor(val a: Provider<Repo>, val b: Lazy<Mailer?>, val c: ObjectProvider<Provider<Tx>>, "
       "val d: Cache<Key>)",
       {"Repo", "Mailer", "Tx", "Cache"}},
      {"class S @Inject constructor(val a: Provider<List<Repo>>, val b: Optional<String>, val c: Provider<*>)", {}},
      {"class S {\n  @Inject lateinit var repo: javax.inject.Provider<UserRepo>\n}", {"UserRepo"}},
  };
  for (const auto& r : rows) {
    auto p = parse(r.src);
    std::vector<std::string> got;
    for (const auto& u : p.fp.unresolved)
      if (u.category == ec::INJECTS) got.push_back(u.qualifier.name());
    EXPECT_EQ(got, r.want) << r.src;
  }
  using tarv_code_domain::di_stats::DiShape;
  tarv_code_domain::di_stats::reset();
  parse("class S(@Autowired val x: X) {\n  @Inject lateinit var y: Y\n}\n");
  parse("@Component\nclass T(val x: X)");
  auto c = tarv_code_domain::di_stats::take();
  EXPECT_EQ(c[size_t(DiShape::KotlinCtor)], 1u);
  EXPECT_EQ(c[size_t(DiShape::KotlinField)], 1u);
}

TEST(KotlinSpring, EntitiesAndRepositories) {
  trace_lines({});
  auto p = parse(R"(@Entity
class User
@Document
@Entity
class Doc
@Table(name = "t")
class Plain
interface UserRepo : JpaRepository<User, Long>
interface DocRepo : MongoRepository<Doc?, String>
interface ListRepo : CrudRepository<List<User>, Long>
interface Mine : BaseRepo<User>
)");
  EXPECT_THAT(p.nodes(nk::DATA_ENTITY), ElementsAre("DATA_ENTITY data_entity:sql:User", "DATA_ENTITY data_entity:nosql:Doc"));
  EXPECT_EQ(p.node(nk::DATA_ENTITY, "data_entity:sql:User")->cells.size(), 1u);
  EXPECT_THAT(p.edges(ec::DEFINES), ::testing::Contains("p::User -> data_entity:sql:User"));
  std::vector<std::string> targets;
  for (const auto& e : p.fp.edges)
    if (e.category == ec::ACCESSES_DATA) {
      for (auto q : {"data_entity:sql:User", "data_entity:nosql:Doc", "data_entity:sql:List"})
        if (e.to == id_of(nk::DATA_ENTITY, q)) targets.push_back(p.qname(e.from) + " -> " + q);
      EXPECT_EQ(e.confidence, tarv_core::Confidence::Medium);
    }
  EXPECT_THAT(targets, ElementsAre("p::UserRepo -> data_entity:sql:User", "p::DocRepo -> data_entity:nosql:Doc",
                                   "p::ListRepo -> data_entity:sql:List"));
  EXPECT_EQ(trace_lines({})[3], "[kotlin/spring] stereotypes=0 routes=0 composed=0 injects=0 entities=2 repos=3 repo=r");
}

}  // namespace spring_test
