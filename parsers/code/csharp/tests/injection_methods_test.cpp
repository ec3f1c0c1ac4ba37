// Injection sites, method nodes, call sites and outgoing HTTP client
// endpoints.
#include <string>

#include "code-domain/src/di_stats.h"
#include "parsers/code/csharp/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_csharp::testing {
namespace injection_methods_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_cs{parse_file, "src::Api::Orders", "src/Api/Orders.cs"};

namespace di = tarv_code_domain::di_stats;

uint64_t count_of(di::DiShape s) { return di::COUNTS[static_cast<size_t>(s)].load(); }

TEST(CsharpInjection, SitesTable) {
  struct Case {
    const char* src;
    const char* from;  // METHOD qname when it contains "::M", else the type
    std::vector<std::string> injects;
    di::DiShape shape;
  } cases[] = {
      {"class OrdersController(IOrderService orders,\n ILogger<OrdersController> log, int retries) {}",
       "src::Api::OrdersController", {"Bare(\"IOrderService\")@0", "Bare(\"ILogger\")@1"},
       di::DiShape::CsharpPrimaryCtor},
      {"class Orders { public Orders(IOrderRepository repo) {} }", "src::Api::Orders", {}, di::DiShape::CsharpCtor},
      {"[ApiController] public class Orders { public Orders(IClock clock) {} }", "src::Api::Orders",
       {"Bare(\"IClock\")@0"}, di::DiShape::CsharpCtor},
      // A brace in an attribute before the marker does not end the header.
      {"[Route(\"api/{tenant}/orders\")]\n[ApiController] public class Orders { public Orders(IClock clock) {} }",
       "src::Api::Orders", {"Bare(\"IClock\")@1"}, di::DiShape::CsharpCtor},
      {"[Route(\"{t}\")] [Service] record class Ledger(IClock clock);", "src::Api::Ledger", {"Bare(\"IClock\")@0"},
       di::DiShape::CsharpPrimaryCtor},
      {"[Service] public class Payments { public Payments(Guid id, DateTime now, string name, int? count) {} }",
       "src::Api::Payments", {}, di::DiShape::CsharpCtor},
      {"class BusWorker { BusWorker(Foo.Bar.IBus? bus, Int16 n, IEnumerable<IHandler> hs, string[] names) {} }",
       "src::Api::BusWorker",
       {"Bare(\"IBus\")@0", "Bare(\"Int16\")@0", "Bare(\"IEnumerable\")@0", "Bare(\"string[]\")@0"},
       di::DiShape::CsharpCtor},
      {"class C { public IActionResult Get([FromServices] IMailer mailer, IMailer other,\n"
       " [FromKeyedServicesAttribute(\"k\")] IClock c) => Ok(); }",
       "src::Api::C::Get", {"Bare(\"IMailer\")@0", "Bare(\"IClock\")@1"}, di::DiShape::CsharpFromservices},
  };
  for (const auto& c : cases) {
    uint64_t before = count_of(c.shape);
    auto r = parse_cs(c.src);
    std::string_view from = c.from;
    NodeId id = from.ends_with("::Get") ? id_of(nk::METHOD, from) : id_of(nk::CLASS, from);
    std::vector<std::string> got;
    for (const auto& ref : r.fp.unresolved)
      if (ref.category == ec::INJECTS) {
        EXPECT_EQ(ref.from, id) << c.src;
        got.push_back(tarv_parser_testing::qualifier_text(ref.qualifier) + "@" + std::to_string(ref.line));
      }
    EXPECT_EQ(got, c.injects) << c.src;
    EXPECT_EQ(count_of(c.shape) - before, c.injects.size()) << c.src;
  }
}

TEST(CsharpMethods, CallSitesInWalkOrder) {
  auto r = parse_cs(R"(class S {
  void M() {
    Foo(); this.Bar(); repo.Save(); a.b.C();
    base.Init(); Make<int>(); x?.Y();
    items.ForEach(x => Handle(x));
    void Local() { Hidden(); }
  }
  void Save(int a) {}
  void Save(string a) {}
  S() { Init(); }
  int P { get { return Calc(); } }
})");
  NodeId m = id_of(nk::METHOD, "src::Api::S::M");
  EXPECT_EQ(r.sites_from(m),
            (std::vector<std::string>{
                R"(Attribute { base: "items", name: "ForEach" }@4)", R"(ComplexReceiver { receiver: "x?.Y", name: "" }@3)",
                R"(ComplexReceiver { receiver: "Make<int>", name: "" }@3)",
                R"(ComplexReceiver { receiver: "base", name: "Init" }@3)",
                R"(ComplexReceiver { receiver: "a.b", name: "C" }@2)", R"(Attribute { base: "repo", name: "Save" }@2)",
                R"(SelfMethod("Bar")@2)", R"(SelfMethod("Foo")@2)"}));
  EXPECT_EQ(r.count(nk::METHOD, "src::Api::S::Save"), 2u);
  EXPECT_EQ(r.edge_count(id_of(nk::CLASS, "src::Api::S"), id_of(nk::METHOD, "src::Api::S::Save"), ec::DEFINES), 2u);
  EXPECT_EQ(r.sites_from(id_of(nk::METHOD, "src::Api::S::S")), (std::vector<std::string>{R"(SelfMethod("Init")@9)"}));
  EXPECT_EQ(r.fp.calls.size(), 9u);  // nothing from the property accessor
  EXPECT_EQ(r.fp.nav.parents.at(m), id_of(nk::CLASS, "src::Api::S"));
}

TEST(CsharpMethods, HttpClientEndpoints) {
  auto r = parse_cs(R"(class UserApi {
  async Task Load(HttpClient client, HttpClient http, int id) {
    await client.GetFromJsonAsync<User[]>("/api/users");
    await http.PostAsync($"/api/users/{id}/roles", body);
    await cache.GetAsync("/key");
    await http.DeleteAsync("https://user:pw@api.example.com/v1/users?x=1");
    var m = new HttpRequestMessage(HttpMethod.Delete, "/api/items/1");
    var n = new System.Net.Http.HttpRequestMessage(new HttpMethod("GET"), "/ignored");
    await client.GetFromJsonAsync<User[]>("/api/users");
    await client.GetAsync("users");
    await client.GetAsync($"{baseUrl}/users");
    Func<Task> later = () => client.GetAsync("/in-lambda");
  }
})");
  NodeId load = id_of(nk::METHOD, "src::Api::UserApi::Load");
  struct Want {
    const char* qname;
    tarv_core::Confidence conf;
  } wants[] = {{"endpoint:GET:/api/users", tarv_core::Confidence::Strong},
               {"endpoint:POST:/api/users/${\u2026}/roles", tarv_core::Confidence::Medium},
               {"endpoint:GET:/key", tarv_core::Confidence::Strong},
               {"endpoint:DELETE:/v1/users", tarv_core::Confidence::Strong},
               {"endpoint:DELETE:/api/items/1", tarv_core::Confidence::Strong}};
  for (const auto& w : wants) {
    EXPECT_EQ(r.count(nk::ENDPOINT, w.qname), 1u) << w.qname;
    if (const auto* n = r.node(nk::ENDPOINT, w.qname)) {
      EXPECT_EQ(n->confidence, w.conf) << w.qname;
    }
    EXPECT_GE(r.edge_count(load, id_of(nk::ENDPOINT, w.qname), ec::CALLS), 1u) << w.qname;
  }
  EXPECT_EQ(r.qnames(nk::ENDPOINT).size(), 5u);
  EXPECT_EQ(r.edge_count(load, id_of(nk::ENDPOINT, "endpoint:GET:/api/users"), ec::CALLS), 2u);
  EXPECT_EQ(r.cell(r.node(nk::ENDPOINT, "endpoint:DELETE:/api/items/1"), ct::ENDPOINT_HIT),
            R"({"method":"DELETE","path":"/api/items/1","file":"src/Api/Orders.cs","line":7,"col":13,"confidence":"strong"})");
  EXPECT_EQ(r.lines("[csharp-http-client]"),
            (std::vector<std::string>{"[csharp-http-client] 6 endpoints (refit=0 httpclient=6) in src/Api/Orders.cs"}));
  EXPECT_EQ(parse_cs("class A { void M() { c.GetAsync(\"users\"); } }").err, "");
}

TEST(CsharpMethods, RefitInterfaces) {
  auto r = parse_cs(R"(public interface IUsers {
  [Get("/users/{id}")] Task<User> GetUser(int id);
  [Post("/users")][Headers("X: y")] Task Create([Body] User u);
  [Get] Task All();
}
class NotRefit { [Get("/class")] void M() {} })");
  EXPECT_TRUE(r.has_node(nk::ENDPOINT, "endpoint:GET:/users/{id}"));
  EXPECT_TRUE(r.has_node(nk::ENDPOINT, "endpoint:POST:/users"));
  EXPECT_EQ(r.qnames(nk::ENDPOINT).size(), 2u);
  EXPECT_TRUE(r.has_node(nk::METHOD, "src::Api::IUsers::GetUser"));  // bodiless, still a node
  EXPECT_TRUE(r.sites_from(id_of(nk::METHOD, "src::Api::IUsers::GetUser")).empty());
  EXPECT_EQ(r.lines("[csharp-http-client]"),
            (std::vector<std::string>{"[csharp-http-client] 2 endpoints (refit=2 httpclient=0) in src/Api/Orders.cs"}));
}

}  // namespace injection_methods_test
}  // namespace tarv_parser_csharp::testing
