// Endpoint folding: hit records, prefixes, path folding, plans applied,
// external marking and the report lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/grafts/endpoint_fold.h"
#include "engine/tests/build_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::endpoint_fold {
namespace endpoint_fold_test {

using tarv_code_domain::FileParse;
using tarv_code_domain::NavFact;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::NodeId;
using tarv_core::RepoId;
using ::testing::ElementsAre;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;

const RepoId kRepo(7);

NodeId endpoint_id(std::string_view verb, std::string_view path) {
  return NodeId::from_parts("code", kRepo, nk::ENDPOINT, tarv_code_domain::endpoint::endpoint_qname(verb, path));
}

// A file with a module, a caller function and one endpoint per hit payload
// (verb GET, the path of `paths[i]`), each called once from the function.
FileParse file_with(std::string_view file, std::vector<std::pair<std::string, std::string>> endpoints) {
  FileParse fp;
  const NodeId module(1), fn(2);
  fp.nodes.push_back({module, kRepo, tarv_core::Confidence::Strong,
                      {Cell{ct::POSITION, CellPayload::json("{\"file\":\"" + std::string(file) + "\"}")}}});
  fp.nav.record(module, "m", "m", nk::MODULE, std::nullopt);
  fp.nodes.push_back({fn, kRepo, tarv_core::Confidence::Strong, {}});
  fp.nav.record(fn, "f", "m::f", nk::FUNCTION, module);
  for (const auto& [path, hit] : endpoints) {
    const NodeId id = endpoint_id("GET", path);
    fp.nodes.push_back({id, kRepo, tarv_core::Confidence::Strong, {Cell{ct::ENDPOINT_HIT, CellPayload::json(hit)}}});
    fp.nav.record(id, "GET " + path, tarv_code_domain::endpoint::endpoint_qname("GET", path), nk::ENDPOINT, fn);
    fp.edges.push_back({fn, id, ec::CALLS, tarv_core::Confidence::Strong, {}});
  }
  return fp;
}

FoldStats fold(std::vector<FileParse*> parses, const ConstTable& consts,
               std::vector<tarv_code_domain::project_roots::ProjectRoot> roots = {}) {
  return fold_repo(parses, consts, kRepo, roots);
}

std::string hit_of(const FileParse& fp, size_t node) { return fp.nodes[node].cells.at(0).payload.str(); }

std::optional<Fields> read_hit(std::string_view text) {
  return tarv_code_domain::cells::read<Fields>(
      tarv_core::Cell{tarv_code_domain::cell_type::ENDPOINT_HIT, tarv_core::CellPayload::json(std::string(text))});
}

TEST(Fields, ReadSetWrite) {
  auto f = read_hit(R"({"path":"/a","x":1,"x":2})");
  ASSERT_TRUE(f);
  EXPECT_EQ(tarv_code_domain::cells::to_payload(*f), R"({"path":"/a","x":1,"x":2})");
  f->set("path", tarv_core::json::Value::of_string("/b"));
  f->set("folded_from", tarv_core::json::Value::of_string("/a"));
  EXPECT_EQ(tarv_code_domain::cells::to_payload(*f), R"({"path":"/b","x":1,"x":2,"folded_from":"/a"})");
  EXPECT_FALSE(read_hit("[1]"));
  EXPECT_FALSE(read_hit("\"s\""));
}

TEST(EndpointFold, TemplateWithAConstantHost) {
  ConstTable consts;
  consts.insert("API", "https://h.example.io/v2");
  FileParse fp = file_with("web/a.ts", {{"/users", R"({"method":"GET","path":"/users","file":"web/a.ts","template":"${API}/users"})"}});
  auto st = fold({&fp}, consts);
  const NodeId folded = endpoint_id("GET", "/v2/users");
  EXPECT_EQ(fp.nodes[2].id, folded);
  EXPECT_EQ(fp.edges[0].to, folded);
  EXPECT_EQ(fp.nav.node_names.at(folded), "GET /v2/users");
  EXPECT_EQ(fp.nav.parents.at(folded), NodeId(2));
  EXPECT_EQ(fp.nodes[2].confidence, tarv_core::Confidence::Strong);
  EXPECT_EQ(hit_of(fp, 2), R"({"method":"GET","path":"/v2/users","file":"web/a.ts","template":"${API}/users",)"
                           R"("folded_from":"/users","host":"h.example.io"})");
  EXPECT_EQ(st.folded, 1u);
  EXPECT_EQ(st.captured, 1u);
  // Not literal (the template starts with an interpolation): its host is configuration.
  EXPECT_EQ(st.marked_external, 0u);
  EXPECT_EQ(st.configured_sites, 1u);

  consts.pin("API", "https://h.example.io/v2");
  FileParse again = file_with("web/a.ts", {{"/users", R"({"path":"/users","template":"${API}/users"})"}});
  fold({&again}, consts);
  EXPECT_EQ(again.nodes[2].confidence, tarv_core::Confidence::Weak);
  EXPECT_THAT(hit_of(again, 2), ::testing::EndsWith(R"("overlay":"const:API"})"));
}

// A base constant ending in '/' joined to a template's "/rest" reaches one
// path, whichever side carries the '/'.
TEST(EndpointFold, FoldedJoinKeepsOneSlash) {
  ConstTable consts;
  consts.insert("API", "https://h.example.io/v2/");
  consts.insert("ROOT", "https://h.example.io/");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"${API}/users", "/v2/users"},
      {"${API}users", "/v2/users"},
      {"${API}/users/${id}", "/v2/users/${\u2026}"},
      {"${ROOT}/users", "/users"},
  };
  for (const auto& [tmpl, want] : cases) {
    FileParse fp = file_with("a.ts", {{"/x", R"({"path":"/x","template":")" + tmpl + "\"}"}});
    fold({&fp}, consts);
    EXPECT_EQ(fp.nodes[2].id, endpoint_id("GET", want)) << tmpl;
    EXPECT_EQ(fp.edges[0].to, fp.nodes[2].id) << tmpl;
  }
}

TEST(EndpointFold, NoChangeNoPlan) {
  ConstTable consts;
  FileParse fp = file_with("a.ts", {{"/users", R"({"path":"/users","template":"${MISSING}/users"})"}});
  const FileParse before = fp;
  auto st = fold({&fp}, consts);
  EXPECT_EQ(fp, before);
  EXPECT_EQ(st.folded + st.captured + st.preset, 0u);
}

TEST(EndpointFold, BuilderPrefixes) {
  ConstTable consts;
  consts.insert("BASE", "https://x.io/api/");
  // The builder: method Client::http under type Client, whose base is BASE.
  FileParse builder;
  builder.nodes.push_back({NodeId(10), kRepo, tarv_core::Confidence::Strong,
                           {Cell{ct::POSITION, CellPayload::json(R"({"file":"svc/client.ts"})")}}});
  builder.nav.record(NodeId(10), "client", "svc::client", nk::MODULE, std::nullopt);
  builder.nav.record(NodeId(11), "Client", "svc::client::Client", nk::CLASS, NodeId(10));
  builder.nav.record(NodeId(12), "http", "svc::client::Client::http", nk::METHOD, NodeId(11));
  builder.nav.record_fact(NodeId(12), NavFact::RefName{"BASE"});
  const std::string via = R"("wrapper_of":"svc::client::Client","wrapper":"svc::client::Client::http")";
  FileParse fp = file_with("svc/a.ts", {{"/users", R"({"path":"/users","file":"svc/a.ts",)" + via + "}"},
                                        {"/api/orders", R"({"path":"/api/orders","file":"svc/a.ts",)" + via + "}"},
                                        {"/keep", R"({"path":"/keep","host":"h.io",)" + via + "}"}});
  auto st = fold({&builder, &fp}, consts);
  EXPECT_EQ(fp.nodes[2].id, endpoint_id("GET", "/api/users"));
  EXPECT_EQ(fp.nodes[2].confidence, tarv_core::Confidence::Medium);
  EXPECT_THAT(hit_of(fp, 2), ::testing::EndsWith(R"("folded_from":"/users","prefix":"/api","prefix_from":"BASE"})"));
  EXPECT_EQ(fp.nodes[3].id, endpoint_id("GET", "/api/orders"));  // already under the prefix
  EXPECT_EQ(fp.nodes[4].id, endpoint_id("GET", "/keep"));        // a host wins over any prefix
  EXPECT_EQ(st.by_wrapper, 1u);
  EXPECT_EQ(st.preset, 1u);
  EXPECT_THAT(st.prefixes, ElementsAre("/api"));
}

// The TypeScript parser names the builder as written at the call site: the
// method's own name and the field's recorded type, not their qnames.
TEST(EndpointFold, BuilderPrefixesByTheNamesWrittenAtTheCall) {
  ConstTable consts;
  consts.insert("BASE", "https://x.io/api/");
  consts.insert("OTHER", "https://x.io/v2");
  auto builder = [](std::string_view file, std::string_view type, std::string_view expr) {
    FileParse b;
    b.nodes.push_back({NodeId(10), kRepo, tarv_core::Confidence::Strong,
                       {Cell{ct::POSITION, CellPayload::json("{\"file\":\"" + std::string(file) + "\"}")}}});
    const std::string module = std::string(file.substr(0, file.find('.')));
    b.nav.record(NodeId(10), "m", module, nk::MODULE, std::nullopt);
    b.nav.record(NodeId(11), std::string(type), module + "::" + std::string(type), nk::CLASS, NodeId(10));
    b.nav.record(NodeId(12), "url", module + "::" + std::string(type) + "::url", nk::METHOD, NodeId(11));
    b.nav.record_fact(NodeId(12), NavFact::RefName{std::string(expr)});
    return b;
  };
  FileParse api = builder("web/api.ts", "ApiClient", "BASE");
  const std::string via = R"("wrapper":"url","wrapper_of":"ApiClient")";
  FileParse fp = file_with("web/users.ts", {{"/users", R"({"path":"/users","file":"web/users.ts",)" + via + "}"}});
  auto st = fold({&api, &fp}, consts);
  EXPECT_EQ(fp.nodes[2].id, endpoint_id("GET", "/api/users"));
  EXPECT_THAT(hit_of(fp, 2), ::testing::EndsWith(R"("folded_from":"/users","prefix":"/api","prefix_from":"BASE"})"));
  EXPECT_EQ(st.by_wrapper, 1u);

  // A call that folds onto the path another call of the file starts from
  // keeps its own edge: the builder call's fold does not take it along.
  consts.insert("H", "http://h.io");
  FileParse both = file_with("web/users.ts", {{"${…}/users", R"({"path":"${…}/users","template":"${H}/users"})"},
                                              {"/users", R"({"path":"/users","file":"web/users.ts",)" + via + "}"}});
  fold({&api, &both}, consts);
  const NodeId plain = endpoint_id("GET", "/users"), prefixed = endpoint_id("GET", "/api/users");
  EXPECT_EQ(both.nodes[2].id, plain);
  EXPECT_EQ(both.nodes[3].id, prefixed);
  EXPECT_EQ(both.edges[0].to, plain);
  EXPECT_EQ(both.edges[1].to, prefixed);
  EXPECT_EQ(both.nav.node_names.at(plain), "GET /users");
  EXPECT_EQ(both.nav.node_names.at(prefixed), "GET /api/users");

  // Two types of that name whose bases differ: no prefix.
  FileParse again = builder("web/other.ts", "ApiClient", "OTHER");
  FileParse call = file_with("web/users.ts", {{"/users", R"({"path":"/users","file":"web/users.ts",)" + via + "}"}});
  const FileParse before = call;
  fold({&api, &again, &call}, consts);
  EXPECT_EQ(call, before);
}

// The same through a build: the parser's record of a call through a client
// builder's method reaches the builder's prefix.
TEST(EndpointFold, BuilderPrefixOfAParsedTypeScriptClient) {
  tarv_testing::TempTree t;
  t.write("web/package.json", R"({"name":"web","dependencies":{"axios":"1"}})");
  t.write("web/src/config.ts", "export const config = { apiPrefix: \"http://localhost:8000/api/v1\" };\n");
  t.write("web/src/apiClient.ts",
          "import { config } from \"./config\";\n"
          "export class ApiClient {\n  url(path: string) { return config.apiPrefix + path; }\n}\n");
  t.write("web/src/users.ts",
          "import axios from \"axios\";\nimport { ApiClient } from \"./apiClient\";\n"
          "export class UserService {\n  constructor(private api: ApiClient) {}\n"
          "  list() { return axios.get(this.api.url(\"/users\")); }\n}\n");
  const auto run = build::testing_build::build(t, false);
  EXPECT_THAT(run.err, ::testing::HasSubstr("[endpoint-prefix] prefixed 1 endpoint paths (wrapper=1 base=0) "
                                            "prefixes=/api/v1 repo="));
}

TEST(EndpointFold, BuilderConflictsAcrossProjects) {
  ConstTable consts;
  consts.insert("A", "/a");
  consts.insert("B", "/b");
  auto builder = [](std::string_view file, std::string_view expr) {
    FileParse b;
    b.nodes.push_back({NodeId(10), kRepo, tarv_core::Confidence::Strong,
                       {Cell{ct::POSITION, CellPayload::json("{\"file\":\"" + std::string(file) + "\"}")}}});
    b.nav.record(NodeId(10), "m", "m", nk::MODULE, std::nullopt);
    b.nav.record(NodeId(11), "C", "C", nk::CLASS, NodeId(10));
    b.nav.record(NodeId(12), "h", "C::h", nk::METHOD, NodeId(11));
    b.nav.record_fact(NodeId(12), NavFact::RefName{std::string(expr)});
    return b;
  };
  FileParse one = builder("p1/c.ts", "A"), two = builder("p2/c.ts", "B");
  std::vector<tarv_code_domain::project_roots::ProjectRoot> roots{
      {"p1", "p1", "npm", "p1/package.json"}, {"p2", "p2", "npm", "p2/package.json"}, {"p3", "p3", "npm", "x"}};
  FileParse caller = file_with("p3/x.ts", {{"/u", R"({"path":"/u","file":"p3/x.ts","wrapper_of":"C","wrapper":"C::h"})"}});
  const FileParse before = caller;
  fold({&one, &two, &caller}, consts, roots);
  EXPECT_EQ(caller, before);
  FileParse in_one = file_with("p1/x.ts", {{"/u", R"({"path":"/u","file":"p1/x.ts","wrapper_of":"C","wrapper":"C::h"})"}});
  fold({&one, &two, &in_one}, consts, roots);
  EXPECT_EQ(in_one.nodes[2].id, endpoint_id("GET", "/a/u"));
}

// A dotted builder expression also reads the constants named with it as a
// '.'-separated suffix, and only those.
TEST(EndpointFold, BuilderExpressionReadsDottedSuffixes) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> consts;
    std::optional<std::string> prefix;
    std::vector<std::string> pinned;
  };
  const std::vector<Case> cases = {
      {{{"web.config.baseUrl", "https://x.io/api/"}, {"xconfig.baseUrl", "https://x.io/other"}}, "/api", {"web.config.baseUrl"}},
      {{{"a.b.config.baseUrl", "https://x.io/api"}, {"web.config.baseUrl", "https://y.io/api"}}, "/api", {"web.config.baseUrl"}},
      {{{"a.config.baseUrl", "https://x.io/api"}, {"b.config.baseUrl", "https://x.io/v2"}}, std::nullopt, {}},
      {{{"config.baseUrl.x", "https://x.io/v2"}, {"web.config.baseUrl", "https://x.io/api"}}, "/api", {"web.config.baseUrl"}},
  };
  for (const auto& c : cases) {
    ConstTable consts;
    for (const auto& [name, value] : c.consts) consts.insert(name, value);
    consts.pin("web.config.baseUrl", "https://x.io/api/");
    consts.pin("web.config.baseUrl", "https://y.io/api");
    FileParse b;
    b.nodes.push_back({NodeId(10), kRepo, tarv_core::Confidence::Strong,
                       {Cell{ct::POSITION, CellPayload::json(R"({"file":"c.ts"})")}}});
    b.nav.record(NodeId(10), "m", "m", nk::MODULE, std::nullopt);
    b.nav.record(NodeId(11), "C", "C", nk::CLASS, NodeId(10));
    b.nav.record(NodeId(12), "h", "C::h", nk::METHOD, NodeId(11));
    b.nav.record_fact(NodeId(12), NavFact::RefName{"config.baseUrl"});
    FileParse* parses[] = {&b};
    const PrefixContext ctx = PrefixContext::build(parses, consts, {});
    const std::optional<BuilderPrefix>* got = ctx.lookup(std::nullopt, "C", "C::h");
    ASSERT_TRUE(got);
    if (!c.prefix) {
      EXPECT_FALSE(*got) << c.consts[0].first;
      continue;
    }
    ASSERT_TRUE(*got) << c.consts[0].first;
    EXPECT_EQ((*got)->prefix_path, *c.prefix);
    EXPECT_EQ((*got)->source_expr, "config.baseUrl");
    EXPECT_EQ((*got)->pinned_keys, c.pinned);
  }
}

FileParse dart_file(std::string_view file, std::vector<std::string> bases, std::vector<std::pair<std::string, std::string>> endpoints = {}) {
  FileParse fp = file_with(file, std::move(endpoints));
  uint32_t line = 1;
  for (auto& b : bases) fp.nav.record_fact(NodeId(2), NavFact::ClientBase{"dio", b, line++});
  return fp;
}

TEST(EndpointFold, DartBases) {
  ConstTable consts;
  std::vector<tarv_code_domain::project_roots::ProjectRoot> roots{{"app", "app", "dart", "app/pubspec.yaml"},
                                                                  {"two", "two", "dart", "two/pubspec.yaml"},
                                                                  {"bad", "bad", "dart", "bad/pubspec.yaml"}};
  FileParse app = dart_file("app/lib/api.dart", {"'https://api.io/v1/'"}, {{"/items", R"({"path":"/items","file":"app/lib/api.dart"})"}});
  FileParse two = dart_file("two/lib/api.dart", {"'/v1'", "\"/v2\""});
  FileParse bad = dart_file("bad/lib/api.dart", {"'$host/api'", "'/ok'"});
  FileParse top = dart_file("lib/x.dart", {"r'$host/api'"});
  tarv_testing::StderrCapture err;
  auto st = fold({&app, &two, &bad, &top}, consts, roots);
  st.report("r");
  EXPECT_EQ(app.nodes[2].id, endpoint_id("GET", "/v1/items"));
  EXPECT_EQ(st.by_base, 1u);
  EXPECT_EQ(err.take(),
            "[endpoint-fold] folded 1 endpoint paths, captured 0 hosts repo=r\n"
            "[endpoint-prefix] prefixed 1 endpoint paths (wrapper=0 base=1) prefixes=/v1 repo=r\n"
            "[endpoint-base] project . not prefixed: unresolved base r'$host/api' repo=r\n"
            "[endpoint-base] project bad not prefixed: unresolved base '$host/api' repo=r\n"
            "[endpoint-base] project two not prefixed: bases disagree on /v1,/v2 repo=r\n");
}

TEST(EndpointFold, SharedIdsFoldOneToOne) {
  ConstTable consts;
  consts.insert("A", "/a");
  consts.insert("B", "/b");
  auto two_calls = [](int edges) {
    FileParse fp = file_with("x.ts", {{"/users", R"({"path":"/users","template":"${A}/users"})"},
                                      {"/users", R"({"path":"/users","template":"${B}/users"})"}});
    if (edges == 3) fp.edges.push_back(fp.edges.back());
    return fp;
  };
  FileParse fp = two_calls(2);
  const NodeId old = fp.nodes[2].id;
  fold({&fp}, consts);
  EXPECT_EQ(fp.edges[0].to, endpoint_id("GET", "/a/users"));
  EXPECT_EQ(fp.edges[1].to, endpoint_id("GET", "/b/users"));
  EXPECT_FALSE(fp.nav.node_qnames.contains(old));
  EXPECT_EQ(fp.nav.parents.at(endpoint_id("GET", "/b/users")), NodeId(2));
  EXPECT_THAT(fp.nav.children.at(NodeId(2)),
              ElementsAre(endpoint_id("GET", "/a/users"), endpoint_id("GET", "/b/users")));
  FileParse three = two_calls(3);
  const FileParse before = three;
  fold({&three}, consts);
  EXPECT_EQ(three, before);

  // An earlier endpoint that folds onto the shared id keeps its own edge
  // and record: the pair still folds one to one.
  consts.insert("API", "/api");
  FileParse onto = file_with("x.ts", {{"/users", R"({"path":"/users","template":"${API}/users"})"},
                                      {"/api/users", R"({"path":"/api/users","template":"${A}/api/users"})"},
                                      {"/api/users", R"({"path":"/api/users","template":"${B}/api/users"})"}});
  fold({&onto}, consts);
  const NodeId shared = endpoint_id("GET", "/api/users");
  EXPECT_EQ(onto.nodes[2].id, shared);
  EXPECT_EQ(onto.nodes[3].id, endpoint_id("GET", "/a/api/users"));
  EXPECT_EQ(onto.nodes[4].id, endpoint_id("GET", "/b/api/users"));
  EXPECT_THAT(onto.edges, ElementsAre(::testing::Field(&tarv_core::Edge::to, shared),
                                      ::testing::Field(&tarv_core::Edge::to, endpoint_id("GET", "/a/api/users")),
                                      ::testing::Field(&tarv_core::Edge::to, endpoint_id("GET", "/b/api/users"))));
  EXPECT_EQ(onto.nav.node_names.at(shared), "GET /api/users");
}

TEST(ExternalHosts, NormalFormSitesAndRules) {
  EXPECT_EQ(host_normal_form("user:pw@API.Example.COM.:8443"), "api.example.com");
  EXPECT_EQ(host_normal_form("host:abc"), "host:abc");
  EXPECT_EQ(site_of("a.b.example.co.uk"), "example.co.uk");
  EXPECT_EQ(site_of("a.b.example.io.uk"), "io.uk");
  EXPECT_EQ(site_of("a.example.com"), "example.com");
  EXPECT_EQ(site_of("localhost"), "localhost");
  struct Case {
    std::string_view record;
    bool external;
  };
  const std::set<std::string> sites{"configured.io"};
  const Case cases[] = {
      {R"({"template":"https://API.Pay.io:443/v1","host":"api.pay.io"})", true},
      {R"({"host":"api.pay.io"})", true},
      {R"({"template":"${BASE}/v1","host":"api.pay.io"})", false},
      {R"({"host":"x.configured.io"})", false},
      {R"({"host":"api.pay.io","external":false})", false},
      {R"({"host":"orders.svc"})", false},
      {R"({"host":"db.local"})", false},
      {R"({"host":"10.0.0.1"})", false},
      {R"({"host":"nas.home.arpa"})", false},
      {R"({"host":"docs.example.org"})", false},
      {R"({"host":"single"})", false},
      {R"({"host":"[::1]"})", false},
      {R"({"host":3})", false},
      {R"({})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_external(*read_hit(c.record), sites), c.external) << c.record;
}

TEST(ExternalHosts, ConfiguredByConstantsAndMarked) {
  ConstTable consts;
  consts.insert("PAYMENT_URL", "https://pay.io/v1");
  consts.insert("paymentUrl", "https://other.io/v1");
  FileParse fp = file_with("a.ts", {{"/x", R"({"path":"/x","template":"https://api.pay.io/x","host":"api.pay.io"})"},
                                    {"/y", R"({"path":"/y","template":"https://api.other.io/y","host":"api.other.io"})"}});
  tarv_testing::StderrCapture err;
  auto st = fold({&fp}, consts);
  st.report("r");
  EXPECT_EQ(st.marked_external, 1u);
  EXPECT_THAT(hit_of(fp, 3), ::testing::EndsWith(R"("external":true})"));
  EXPECT_THAT(err.take(), ::testing::HasSubstr("[endpoint-external] 1 client endpoint sites name a public host outside "
                                               "the repo's configuration (configured sites=1) repo=r\n"));
}

}  // namespace endpoint_fold_test
}  // namespace tarv_engine::endpoint_fold
