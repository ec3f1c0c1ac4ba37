// HTTP client calls in function bodies and declarative client interfaces.
#include "parsers/code/kotlin/src/parse.h"
#include "parsers/code/kotlin/tests/trace_lines.h"
#include "parsers/testing/src/row_renderings.h"

namespace clients_test {

using namespace tarv_parser_testing::rows;
using namespace kt;
namespace {
const auto parse = snippet_parser<Parsed>(tarv_parser_kotlin::parse_file, "p::File", "src/File.kt");
}  // namespace
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

std::vector<std::string> endpoints(const Parsed& p) {
  std::vector<std::string> out;
  for (const auto& n : p.fp.nodes) {
    auto k = p.fp.nav.node_kinds.find(n.id);
    if (k == p.fp.nav.node_kinds.end() || k->second != nk::ENDPOINT) continue;
    std::string hit = cell(&n, ct::ENDPOINT_HIT);
    std::string host;
    if (auto h = hit.find("\"host\":\""); h != std::string::npos)
      host = " host=" + hit.substr(h + 8, hit.find('"', h + 8) - h - 8);
    out.push_back(p.qname(n.id) + host + (n.confidence == tarv_core::Confidence::Strong ? "" : " medium"));
  }
  return out;
}

}  // namespace

TEST(KotlinClients, CallsInBodies) {
  struct Row {
    const char* imports;
    const char* body;
    std::vector<std::string> want;
  };
  const char* ktor = "import io.ktor.client.request.*";
  const Row rows[] = {
      {"", "restTemplate.getForObject(\"/users\", User::class.java)", {"endpoint:GET:/users"}},
      {"", "restTemplate.getForObject(url, User::class.java)", {}},
      {"", "restTemplate.put(\"/a\", body)", {"endpoint:PUT:/a"}},
      {"", "template.delete(\"/a\")", {"endpoint:DELETE:/a"}},
      {"", "client.put(\"/a\", body)", {}},
      {ktor, "client.put(\"/a\")", {"endpoint:PUT:/a"}},
      {"", "restTemplate.exchange(\"/x\", HttpMethod.POST, entity, T::class.java)", {"endpoint:POST:/x"}},
      {ktor, "restTemplate.exchange(\"/x\", entity)", {}},
      {"", "webClient.get().uri(\"/u\").retrieve()", {"endpoint:GET:/u"}},
      {"", "restClient.post().header(h, v).uri(\"/p\")", {"endpoint:POST:/p"}},
      {"", "webClient.method(HttpMethod.PATCH).uri(\"/m\")", {"endpoint:PATCH:/m"}},
      // Two `uri` calls on one chain each take the nearest verb below them.
      {"", "restClient.post().uri(\"/a\").header(h, v).uri(\"/b\")", {"endpoint:POST:/b", "endpoint:POST:/a"}},
      {"", "webClient.get().uri(\"/a\").method(HttpMethod.PUT).uri(\"/b\")", {"endpoint:PUT:/b", "endpoint:GET:/a"}},
      {ktor, "client.request(\"/r\") {\n  method = HttpMethod.Put\n}", {"endpoint:PUT:/r"}},
      {ktor, "client.request(\"/r\") {\n  method = someVariable\n}", {}},
      {ktor, "client.request(\"/r\")", {"endpoint:GET:/r"}},
      {ktor, "client.prepareGet(\"/g\")", {"endpoint:GET:/g"}},
      {ktor, "client.prepare(\"/g\")", {}},
      {ktor, "client.get {\n  url(\"/u\")\n}", {}},
      {ktor, "client.get(url = \"/u\")", {}},
      {"", "rest.getForObject(\"https://user:pw@svc/api/x/$id\")", {"endpoint:GET:/api/x/${\u2026} host=svc medium"}},
      // A base not known here stays a placeholder in front of the path.
      {"", "rest.getForObject(BASE + \"/users/\" + id)", {"endpoint:GET:${\u2026}/users/${\u2026} medium"}},
      {"", "rest.getForObject(\"$base/owners\")", {"endpoint:GET:${\u2026}/owners medium"}},
      {"", "rest.getForObject(host + \"pets/visits?petId=\" + ids)", {"endpoint:GET:${\u2026}/pets/visits medium"}},
      {"", "rest.getForObject(base + \"/\" + id)", {}},
      {"", "rest.getForObject(\"/users/\" + id)", {"endpoint:GET:/users/${\u2026} medium"}},
      // A generic call with one type and one argument, which the grammar
      // reads as two comparisons, is the call it is; a real comparison is none.
      {"", "val u = restTemplate.getForObject<User>(\"/users/1\")", {"endpoint:GET:/users/1"}},
      {ktor, "return client.get<User>(\"http://users-service/users/$id\")",
       {"endpoint:GET:/users/${\u2026} host=users-service medium"}},
      {ktor, "client.post<Unit>(\"/users\")\nclient.request<Unit>(\"/r\")", {"endpoint:POST:/users", "endpoint:GET:/r"}},
      {ktor, "val b = a.size < limit > (\"/x\")\nval c = client.get < limit > (other)", {}},
      {"", "template.delete<Unit>(\"/a\")\nmap.getForObject<T>(key)", {"endpoint:DELETE:/a"}},
  };
  for (const auto& r : rows) {
    auto p = parse(std::string(r.imports) + "\nfun f() {\n  " + r.body + "\n}\n");
    EXPECT_EQ(endpoints(p), r.want) << r.body;
  }
}

TEST(KotlinClients, CountedInTheSummary) {
  trace_lines({});
  parse("import io.ktor.client.request.*\nfun f() {\n  client.get(\"/a\")\n  client.get(\"/a\")\n  rest.getForObject(\"/b\")\n}\n");
  auto lines = trace_lines({});
  EXPECT_EQ(lines[5], "[kotlin/retrofit] endpoints=0 components=0 spring_clients=1 repo=r");
  EXPECT_EQ(lines[6], "[kotlin-ktor-client] endpoints=2 repo=r");
}

TEST(KotlinClients, DeclarativeInterfaces) {
  struct Row {
    const char* fn;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"@GET(\"users/{id}\") suspend fun user(@Path(\"id\") id: String): User", {"endpoint:GET:/users/{id}"}},
      {"@GET(\"users/$VERSION/list\") fun l(): List<U>", {"endpoint:GET:/users/${\u2026}/list medium"}},
      {"@GET(\"https://h/api/users\") fun u(): U", {"endpoint:GET:/api/users host=h"}},
      {"@GET(\"${BASE}/users\") fun u(): U", {"endpoint:GET:${\u2026}/users medium"}},
      {"@HTTP(method = \"delete\", path = \"items/{id}\", hasBody = true) fun d(): U", {"endpoint:DELETE:/items/{id}"}},
      {"@HTTP(method = \"PURGE\", path = \"x\") fun d(): U", {}},
      {"@GET fun list(): List<U>", {}},
      {"@GET(\"\") fun list(): List<U>", {}},
      {"@GET(\"/x\") fun x() = 1", {}},
      // A path joined from constants and literals is read whole.
      {"@GET(\"users/\" + ID) fun u(): U", {"endpoint:GET:/users/${\u2026} medium"}},
      {"@GET(API + \"/users\") fun u(): U", {"endpoint:GET:${\u2026}/users medium"}},
      {"@HTTP(method = \"DELETE\", path = \"items/\" + ID) fun d(): U", {"endpoint:DELETE:/items/${\u2026} medium"}},
      {"@GET(value = \"a/\" + \"b\") fun u(): U", {"endpoint:GET:/a/b medium"}},
  };
  for (const auto& r : rows) {
    auto p = parse(std::string("interface Api {\n  ") + r.fn + "\n}\n");
    EXPECT_EQ(endpoints(p), r.want) << r.fn;
  }
  auto p = parse("interface Api {\n  @GET(\"users/{id}\")\n  fun user(): User\n}\n");
  EXPECT_THAT(p.edges(ec::CALLS), ElementsAre("p::Api::user -> endpoint:GET:/users/{id}"));
  EXPECT_EQ(cell(p.node(nk::ENDPOINT, "endpoint:GET:/users/{id}"), ct::ENDPOINT_HIT),
            R"({"method":"GET","path":"/users/{id}","file":"src/File.kt","line":2,"col":3,"confidence":"strong"})");
  // A JAX-RS interface is a set of routes, not a client.
  auto q = parse("interface Items {\n  @GET @Path(\"/items\")\n  fun items(): List<Item>\n}\n");
  EXPECT_THAT(endpoints(q), IsEmpty());
  EXPECT_TRUE(q.has(nk::ROUTE, "GET /items"));
}

}  // namespace clients_test
