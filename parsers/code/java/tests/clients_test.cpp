// Outgoing HTTP calls, imperative and declarative.
#include "parsers/code/java/src/parse.h"
#include "parsers/testing/src/row_renderings.h"

namespace clients_test {

using namespace tarv_parser_testing::rows;
namespace {
const auto parse = snippet_parser<Parsed>(tarv_parser_java::parse_file, "a::b::Foo", "src/Foo.java");
}  // namespace
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// "qname host=... conf" of every ENDPOINT node, from its hit cell.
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

std::vector<std::string> in_method(std::string_view imports, std::string_view body) {
  return endpoints(parse(std::string(imports) + "\nclass C { void m() { " + std::string(body) + " } }"));
}

// A call in a method body, under the file's imports, and the endpoints it gives.
struct Row {
  const char* imports;
  const char* body;
  std::vector<std::string> want;
};
constexpr const char* jdk = "import java.net.http.HttpRequest;";
constexpr const char* ok = "import okhttp3.Request;";

}  // namespace

TEST(JavaClients, ImperativeTable) {
  const char* apache = "import org.apache.hc.client5.http.classic.methods.HttpGet;";
  const Row rows[] = {
      {"", "restTemplate.getForObject(\"http://users-svc/users/{id}\", User.class, id);",
       {"endpoint:GET:/users/{id} host=users-svc"}},
      {"", "restTemplate.exchange(url, HttpMethod.POST, entity, T.class);", {}},
      {"", "restTemplate.exchange(\"/x\", HttpMethod.POST, entity, T.class);", {"endpoint:POST:/x"}},
      {"", "restTemplate.postForEntity(\"/orders/\" + id, body, T.class);", {"endpoint:POST:/orders/${\u2026} medium"}},
      // A URL after a base not known here keeps the base as a placeholder.
      {"", "restTemplate.postForEntity(baseUrl + \"/orders\", body, T.class);", {"endpoint:POST:${\u2026}/orders medium"}},
      {"", "webClient.get().uri(hostname + \"pets/visits?petId={petId}\", ids).retrieve();",
       {"endpoint:GET:${\u2026}/pets/visits medium"}},
      {"", "client.post().uri(base() + \"/owners/\" + id + \"/pets\").retrieve();",
       {"endpoint:POST:${\u2026}/owners/${\u2026}/pets medium"}},
      {"", "rest.getForObject(host + \":8080/api\", T.class);", {"endpoint:GET:${\u2026}:8080/api medium"}},
      {"", "rest.getForObject(scheme + host + \"/x\", T.class);", {"endpoint:GET:${\u2026}${\u2026}/x medium"}},
      {"", "rest.getForObject(scheme + \"://\" + host + \"/x\", T.class);", {"endpoint:GET:/x medium"}},
      {"", "restTemplate.put(base + \"/owners/\" + id, owner);", {"endpoint:PUT:${\u2026}/owners/${\u2026} medium"}},
      {"", "this.restTemplate.delete(base + \"vets\");", {"endpoint:DELETE:${\u2026}/vets medium"}},
      {apache, "new HttpGet(base + \"/health\");", {"endpoint:GET:${\u2026}/health medium"}},
      {apache, "ClassicRequestBuilder.delete(base + \"/x\").build();", {"endpoint:DELETE:${\u2026}/x medium"}},
      // ... but only when a path segment of its own follows the base, and
      // never for a key built the same way into a map or a cache.
      {"", "rest.getForObject(base + \"?q=1\", T.class);", {}},
      {"", "rest.getForObject(base + \"/\", T.class);", {}},
      {"", "rest.getForObject(base + \"/\" + id + \"/\", T.class);", {}},
      {"", "rest.getForObject(base + \".json\", T.class);", {}},
      {"", "rest.getForObject(base + \"/a://b\", T.class);", {}},
      {"", "map.put(prefix + \"/a\", v);", {}},
      {"", "props.put(prefix + \"name\", v);", {}},
      {"", "rest.getForObject(\"${svc.url}/x\", T.class);", {}},
      // A chain of + keeps every literal, wherever it stands.
      {"", "restTemplate.postForEntity(\"/a/\" + x + \"/b\", body, T.class);", {"endpoint:POST:/a/${\u2026}/b medium"}},
      {"", "rest.getForObject(\"http://\" + host + \":\" + port + \"/api/\" + id, T.class);",
       {"endpoint:GET:/api/${\u2026} medium"}},
      {"", "rest.getForObject(\"/a\" + (x + \"/b\") + y, T.class);", {"endpoint:GET:/a${\u2026}${\u2026} medium"}},
      {"", "rest.getForObject(\"/a\" + /* id */ id, T.class);", {"endpoint:GET:/a${\u2026} medium"}},
      {"", "cache.put(\"/a\" == x, v);", {}},
      {"", "webClient.get().uri(\"/users/{id}\", id).retrieve();", {"endpoint:GET:/users/{id}"}},
      {"", "webClient.method(HttpMethod.PATCH).uri(\"/x\");", {"endpoint:PATCH:/x"}},
      {"", "builder.uri(\"/x\");", {}},
      {jdk, "HttpRequest.newBuilder().uri(URI.create(\"http://h/api/x\")).POST(body).build();",
       {"endpoint:POST:/api/x host=h"}},
      {jdk, "HttpRequest.newBuilder().uri(URI.create(\"http://h/api/x\")).build();", {"endpoint:GET:/api/x host=h"}},
      {"", "HttpRequest.newBuilder().uri(URI.create(\"http://h/api/x\")).build();", {}},
      {jdk, "HttpRequest.newBuilder(URI.create(\"http://h/y\")).build();", {"endpoint:GET:/y host=h"}},
      {ok, "new Request.Builder().url(\"https://svc/api/items\").delete().build();", {"endpoint:DELETE:/api/items host=svc"}},
      {ok, "new Request.Builder().url(\"https://svc/api/items\").method(\"PURGE\", null).build();", {}},
      {ok, "new Request.Builder().url(HttpUrl.parse(\"/p\")).method(\"put\", b).build();", {"endpoint:PUT:/p"}},
      {apache, "new HttpGet(\"http://svc/health\");", {"endpoint:GET:/health host=svc"}},
      {"", "new HttpGet(\"http://svc/health\");", {}},
      {"", "new org.apache.http.client.methods.HttpGet(\"http://svc/health\");", {"endpoint:GET:/health host=svc"}},
      {apache, "ClassicRequestBuilder.post(\"http://svc/x\").build();", {"endpoint:POST:/x host=svc"}},
      {"", "map.put(\"key\", value);", {}},
      {"", "cache.put(\"/a\", v);", {"endpoint:PUT:/a"}},
      {"", "rest.getForObject(\"http://user:secret@svc/x\", T.class);", {"endpoint:GET:/x host=svc"}},
  };
  for (const auto& r : rows) EXPECT_EQ(in_method(r.imports, r.body), r.want) << r.body;
}

// Several `uri` or `build` calls on one chain: each reads the receivers
// below it, the outer call first, the inner one from what the outer walked.
TEST(JavaClients, CallsSharingOneChain) {
  const Row rows[] = {
      {"", "client.post().uri(\"/a\").header(h, v).uri(\"/b\");", {"endpoint:POST:/b", "endpoint:POST:/a"}},
      {"", "client.get().uri(\"/a\").method(HttpMethod.PUT).uri(\"/b\");", {"endpoint:PUT:/b", "endpoint:GET:/a"}},
      {"", "builder.uri(\"/a\").uri(\"/b\");", {}},
      {ok, "new Request.Builder().url(\"/a\").build().newBuilder().post(b).build();",
       {"endpoint:POST:/a", "endpoint:GET:/a"}},
      {ok, "new Request.Builder().url(\"/a\").delete().build().newBuilder().url(\"/b\").build();",
       {"endpoint:DELETE:/b", "endpoint:DELETE:/a"}},
      {ok, "new Request.Builder().url(\"/a\").build().newBuilder().method(\"PURGE\", null).build();",
       {"endpoint:GET:/a"}},
      {ok, "new Request.Builder().method(\"PURGE\", null).build().newBuilder().url(\"/a\").get().build();",
       {"endpoint:GET:/a"}},
      {jdk, "HttpRequest.newBuilder(URI.create(\"/a\")).build().uri(URI.create(\"/b\")).PUT(p).build();",
       {"endpoint:PUT:/b", "endpoint:GET:/a"}},
  };
  for (const auto& r : rows) EXPECT_EQ(in_method(r.imports, r.body), r.want) << r.body;
}

TEST(JavaClients, OneNodePerEndpointOneEdgePerCall) {
  auto p = parse(R"(import okhttp3.Request;
class C {
  void a() { new Request.Builder().url("/x").build(); }
  void b() { new Request.Builder().url("/x").build(); }
})");
  EXPECT_THAT(endpoints(p), ElementsAre("endpoint:GET:/x"));
  EXPECT_THAT(p.edges(ec::CALLS), ElementsAre("a::b::C::a -> endpoint:GET:/x", "a::b::C::b -> endpoint:GET:/x"));
  EXPECT_EQ(cell(p.node(nk::ENDPOINT, "endpoint:GET:/x"), ct::ENDPOINT_HIT),
            R"({"method":"GET","path":"/x","file":"src/Foo.java","line":3,"col":14,"confidence":"strong"})");
  EXPECT_THAT(p.lines("[java-http] clients"),
              ElementsAre("[java-http] clients jdk=0 okhttp=2 apache=0 path=src/Foo.java"));
}

TEST(JavaClients, DeclarativeInterfaces) {
  struct Row {
    const char* src;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {R"(@FeignClient(name = "users", url = "http://users:8080", path = "/api")
interface U { @GetMapping("/users/{id}") User get(); })",
       {"endpoint:GET:/api/users/{id} host=users:8080"}},
      {R"(@FeignClient(name = "users", url = "${users.url}")
interface U { @GetMapping("/users/{id}") User get(); })",
       {"endpoint:GET:/users/{id}"}},
      {R"(import feign.RequestLine;
interface U { @RequestLine("GET /users/{id}?x={x}") User get(); })",
       {"endpoint:GET:/users/{id}"}},
      {R"(@HttpExchange("/api") interface U { @GetExchange("/items") List<I> a(); @PostExchange void b(); })",
       {"endpoint:GET:/api/items", "endpoint:POST:/api"}},
      {R"(@RegisterRestClient(baseUri = "http://inventory/base") @Path("/stock")
interface U { @GET @Path("/{sku}") Stock get(); })",
       {"endpoint:GET:/base/stock/{sku} host=inventory"}},
      {R"(import retrofit2.http.*;
interface U { @GET("users/{id}") Call<U> a(); @GET Call<U> b(); @HTTP(method = "DELETE", path = "items/{id}", hasBody = true) Call<V> c(); })",
       {"endpoint:GET:/users/{id}", "endpoint:DELETE:/items/{id}"}},
      {R"(interface U { @GET("users/{id}") Call<U> a(); })", {}},
      // A method without a path of its own calls the interface's prefix as
      // written, with no trailing slash added for the parts left empty.
      {R"(@FeignClient(name = "customers", path = "/owners")
interface U { @GetMapping List<O> all(); @PostMapping() O add(); @GetMapping("/") List<O> root(); })",
       {"endpoint:GET:/owners", "endpoint:POST:/owners"}},
      {R"(@FeignClient(name = "c", url = "http://c/base") @RequestMapping("/owners/")
interface U { @GetMapping List<O> all(); })",
       {"endpoint:GET:/base/owners/ host=c"}},
      {R"(@FeignClient(name = "c", url = "http://c") interface U { @GetMapping List<O> all(); })",
       {"endpoint:GET:/ host=c"}},
      {R"(@RegisterRestClient(baseUri = "http://inventory/base")
interface U { @GET List<S> all(); })",
       {"endpoint:GET:/base host=inventory"}},
  };
  for (const auto& r : rows) EXPECT_EQ(endpoints(parse(r.src)), r.want) << r.src;
}

}  // namespace clients_test
