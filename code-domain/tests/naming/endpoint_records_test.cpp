// Client endpoints as nodes, edges and hit cells; mounted route qnames; the
// data-entity table cell.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/endpoint_hit.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/data_entity.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"

namespace naming_endpoint_records_test {

namespace cd = tarv_code_domain;
namespace ep = tarv_code_domain::endpoint;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Confidence;
using tarv_core::NodeId;
using tarv_core::RepoId;

namespace {

// The hosts a file's sites of one endpoint name, in order, and the hosts of
// the records that describe the node: one per host, the first site's first.
TEST(ClientEndpoints, LaterSiteRecordedOnlyForAHostNotSeenBefore) {
  using Hosts = std::vector<std::optional<std::string>>;
  struct Case {
    Hosts sites;
    Hosts records;
  };
  const Case cases[] = {
      {{"orders:80", "orders:80"}, {"orders:80"}},
      {{"orders:80", "billing:80", "orders:80"}, {"orders:80", "billing:80"}},
      {{std::nullopt, "orders:80", std::nullopt}, {std::nullopt, "orders:80"}},
      {{"orders:80", std::nullopt}, {"orders:80", std::nullopt}},
      {{std::nullopt, std::nullopt}, {std::nullopt}},
  };
  for (const Case& c : cases) {
    std::vector<tarv_core::Node> nodes;
    std::vector<tarv_core::Edge> edges;
    cd::CodeNav nav;
    absl::flat_hash_set<NodeId> seen;
    uint64_t line = 1;
    for (const auto& host : c.sites) {
      ep::ClientEndpoint site{"GET", "/health", "f.py", line++, 1, Confidence::Strong};
      ep::push_client_endpoint_with(RepoId(7), site, ep::ClientEndpointOpts{std::nullopt, host}, NodeId(99), nodes,
                                    edges, nav, seen, "python");
    }
    Hosts records;
    for (const auto& n : nodes) {
      EXPECT_EQ(n.id, nodes[0].id);
      ASSERT_EQ(n.cells.size(), 1u);
      const std::string payload(n.cells[0].payload.str());
      const size_t at = payload.find(R"("host":")");
      records.push_back(at == std::string::npos ? std::nullopt
                                                : std::optional<std::string>(payload.substr(
                                                      at + 8, payload.find('"', at + 8) - at - 8)));
    }
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(edges.size(), c.sites.size());
    EXPECT_EQ(nav.node_qnames.size(), 1u);
  }
}

// Two bases of one path fold to two services: a later site whose template
// no earlier site wrote gets a record of its own, one that repeats does not.
TEST(ClientEndpoints, LaterSiteRecordedForATemplateNotSeenBefore) {
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  cd::CodeNav nav;
  absl::flat_hash_set<NodeId> seen;
  uint64_t line = 1;
  for (const char* tmpl : {"${A}/health", "${B}/health", "${A}/health"}) {
    ep::ClientEndpoint site{"GET", "/health", "f.py", line++, 1, Confidence::Medium};
    ep::ClientEndpointOpts opts;
    opts.template_text = tmpl;
    ep::push_client_endpoint_with(RepoId(7), site, opts, NodeId(99), nodes, edges, nav, seen, "python");
  }
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].id, nodes[1].id);
  EXPECT_EQ(nodes[1].cells[0].payload.str(),
            R"({"method":"GET","path":"/health","file":"f.py","line":2,"col":1,"confidence":"medium","template":"${B}/health"})");
  EXPECT_EQ(edges.size(), 3u);
}

// The hosts of earlier sites are indexed beside the node list: the records
// must be those of reading every node, also when the list is changed between
// calls (other nodes appended, nodes erased or inserted, a record read back
// without its index).
TEST(ClientEndpoints, RepeatedSitesAcrossListChangesMatchAFullRead) {
  auto host_of = [](const tarv_core::Node& n) -> std::optional<std::string> {
    for (const auto& c : n.cells)
      if (c.cell_type == ct::ENDPOINT_HIT)
        if (auto h = cd::cells::hit_string(c, "host")) return std::string(*h);
    return std::nullopt;
  };
  struct Case {
    const char* name;
    // Applied to the node list (and the index's record) every 17th call.
    void (*change)(std::vector<tarv_core::Node>&, cd::CodeNav&);
  } cases[] = {
      {"appended only", [](std::vector<tarv_core::Node>&, cd::CodeNav&) {}},
      {"other nodes", [](std::vector<tarv_core::Node>& n, cd::CodeNav&) { n.push_back({NodeId(5), RepoId(7), Confidence::Strong, {}}); }},
      {"erased", [](std::vector<tarv_core::Node>& n, cd::CodeNav&) { n.erase(n.begin() + static_cast<std::ptrdiff_t>(n.size() / 2)); }},
      {"inserted", [](std::vector<tarv_core::Node>& n, cd::CodeNav&) { n.insert(n.begin(), {NodeId(5), RepoId(7), Confidence::Strong, {}}); }},
      {"read back", [](std::vector<tarv_core::Node>&, cd::CodeNav& nav) { nav = cd::CodeNav{}; }},
  };
  for (const Case& c : cases) {
    std::vector<tarv_core::Node> nodes;
    std::vector<tarv_core::Edge> edges;
    cd::CodeNav nav;
    absl::flat_hash_set<NodeId> seen;
    for (uint64_t line = 1; line <= 600; ++line) {
      if (line % 17 == 0) c.change(nodes, nav);
      // Two paths, hosts repeating with different periods, some sites without one.
      const std::string path = line % 3 == 0 ? "/a" : "/b";
      std::optional<std::string> host;
      if (line % 5 != 0) host = "h" + std::to_string(line % (line % 2 == 0 ? 23 : 7));
      ep::ClientEndpoint site{"GET", path, "f.py", line, 1, Confidence::Strong};
      const NodeId id = NodeId::from_parts("code", RepoId(7), cd::node_kind::ENDPOINT, ep::endpoint_qname("GET", path));
      bool named = false;
      for (const auto& n : nodes) named = named || (n.id == id && host_of(n) == host);
      const bool first = !seen.contains(id);
      const size_t before = nodes.size();
      ep::push_client_endpoint_with(RepoId(7), site, ep::ClientEndpointOpts{std::nullopt, host}, NodeId(99), nodes,
                                    edges, nav, seen, "python");
      EXPECT_EQ(nodes.size() - before, first || !named ? 1u : 0u) << c.name << " line " << line;
    }
  }
}

TEST(ClientEndpoints, HitCellGoldenAndEscaping) {
  ep::ClientEndpoint e{"GET", "api/users", "web/client.py", 12, 5, Confidence::Strong};
  Cell c = ep::endpoint_hit_cell(e, "/api/users", std::string_view("api/users"), std::nullopt);
  EXPECT_EQ(c.cell_type, ct::ENDPOINT_HIT);
  EXPECT_EQ(c.payload.str(),
            R"({"method":"GET","path":"/api/users","file":"web/client.py","line":12,"col":5,"confidence":"strong","raw":"api/users"})");
  ep::ClientEndpoint odd{"POST", "/a", "we\"ird\\\tpath", 1, 1, Confidence::Weak};
  EXPECT_EQ(ep::endpoint_hit_cell(odd, "/a", std::nullopt, std::string_view("h\n")).payload.str(),
            R"({"method":"POST","path":"/a","file":"we\"ird\\\u0009path","line":1,"col":1,"confidence":"weak","host":"h\n"})");

  // Credentials in a recorded URL are masked.
  EXPECT_EQ(ep::endpoint_hit_cell(e, "/x", std::string_view("`https://u:pw@h/x?a=b@c`"), std::nullopt).payload.str(),
            R"({"method":"GET","path":"/x","file":"web/client.py","line":12,"col":5,"confidence":"strong","raw":"`https://***@h/x?a=b@c`"})");
  struct Mask {
    std::string_view in, out;
  } masks[] = {
      {"https://token@api.x/v1", "https://***@api.x/v1"},
      {"a http://u:p@h + \"ws://k@w\"", "a http://***@h + \"ws://***@w\""},
      {"http://h/p@q", "http://h/p@q"},
      {"mailto:a@b", "mailto:a@b"},
      {"http://@h", "http://@h"},
      // A password may hold a '/' as written; a port or a placeholder for one
      // before a path holding '@' is no password.
      {"postgres://user:pa/55@db:5432/app", "postgres://***@db:5432/app"},
      {"postgres://user:p#a?s@db/app?sslmode=require", "postgres://***@db/app?sslmode=require"},
      {"http://localhost:8080?email=a@b.com", "http://localhost:8080?email=a@b.com"},
      {"x = \"redis://:p/w/d@cache:6379/0\", y = \"ws://h/a@b\"", "x = \"redis://***@cache:6379/0\", y = \"ws://h/a@b\""},
      {"http://localhost:3000/@vite/client", "http://localhost:3000/@vite/client"},
      {"http://${HOST}:${PORT}/users/@me", "http://${HOST}:${PORT}/users/@me"},
      {"http://%s:%d/@x", "http://%s:%d/@x"},
      {"http://[::1]:8080/a/@b", "http://[::1]:8080/a/@b"},
      {"https://unpkg.com/react@18/umd", "https://unpkg.com/react@18/umd"},
      {"a://h:w/x;b://u:p@h2/y", "a://h:w/x;b://***@h2/y"},
      // The next URL's "://" may start at this one's last ':'; a password's
      // '/' may be followed by more '@'s before the host.
      {"a://h:w;b://u:p@h2/y", "a://h:w;b://***@h2/y"},
      {"redis://:p/w@ss@host https://a:b@c@d://e:f@g/h", "redis://***@host https://***@d://***@g/h"},
      // Secret-named query values, in URLs and bare paths alike.
      {"/export?api_key=k1&page=2", "/export?api_key=***&page=2"},
      {"https://u:p@h/x?a=1&access_token=t#frag?token=z", "https://***@h/x?a=1&access_token=***#frag?token=***"},
      {"/a?password=p b?secret=s", "/a?password=*** b?secret=***"},
      // A token handed back in a fragment, and a fragment that is a colour
      // or a route.
      {"https://app.x/cb#access_token=t0k&expires_in=3600", "https://app.x/cb#access_token=***&expires_in=3600"},
      {"/#/login?next=/a#token=z", "/#/login?next=/a#token=***"},
      {"color: #fff; /a#top", "color: #fff; /a#top"},
      {"`/a?token=${t}&sig={s}&api_key=:k`", "`/a?token=${t}&sig={s}&api_key=:k`"},
      {"/a?token=&token=***&tokens", "/a?token=&token=***&tokens"},
      {"/a?page=1&q=token=x", "/a?page=1&q=token=x"},
      // A signed URL's signature is its credential.
      {"https://acct.blob.core.windows.net/c/b?sv=2020-08-04&se=2030-01-01&sp=r&sig=q2Ab%2Bcd%3D",
       "https://acct.blob.core.windows.net/c/b?sv=2020-08-04&se=2030-01-01&sp=r&sig=***"},
      {"https://b.s3.amazonaws.com/k?X-Amz-Date=20300101T000000Z&X-Amz-Signature=9f8e7d&x=1",
       "https://b.s3.amazonaws.com/k?X-Amz-Date=20300101T000000Z&X-Amz-Signature=***&x=1"},
      {"/a?signatures_page=2&design=sig&key=k1&monkey=2", "/a?signatures_page=2&design=sig&key=***&monkey=2"},
      // A masked value held the '?' that ended the authority.
      {"?s://token=a?b&x@h", "?s://***@h"},
      // Well-known service keys and web tokens, whatever the parameter's name.
      {"https://api.x/v2/y?key=sk_live_4eC39HqLyjWDarjtT1zdp7dc", "https://api.x/v2/y?key=***"},
      {"/repos?auth=ghp_16C7e42F292c6912E7710c838347Ae178B4a&page=2", "/repos?auth=***&page=2"},
      {"https://h/hook/xoxb-123456789012-AbCdEfGhIj", "https://h/hook/***"},
      // A bare name of that shape (a package) is not a URL.
      {"sk-react-native-components-kit", "sk-react-native-components-kit"},
  };
  for (const auto& m : masks) {
    EXPECT_EQ(ep::mask_url_credentials(m.in), m.out) << m.in;
    EXPECT_EQ(ep::mask_url_credentials(m.out), m.out) << m.in;
  }

  EXPECT_EQ(ep::channel_hit_cell("grpc", "").payload.str(), R"({"via":"grpc"})");
  EXPECT_EQ(ep::channel_hit_cell("ws", "svc:80").payload.str(), R"({"via":"ws","host":"svc:80"})");
}

TEST(ClientEndpoints, OneNodePerIdOneEdgePerSite) {
  RepoId repo(7);
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  cd::CodeNav nav;
  absl::flat_hash_set<NodeId> seen;
  NodeId caller(99);
  ep::ClientEndpoint first{"GET", "/a", "f.ts", 3, 9, Confidence::Medium};
  ep::ClientEndpoint second{"GET", "a", "f.ts", 8, 1, Confidence::Medium};
  NodeId id1 = ep::push_client_endpoint(repo, first, caller, nodes, edges, nav, seen, "typescript");
  NodeId id2 = ep::push_client_endpoint_with(repo, second, ep::ClientEndpointOpts{"`${x}a`", std::nullopt}, caller,
                                             nodes, edges, nav, seen, "typescript");
  EXPECT_EQ(id1, id2);
  EXPECT_EQ(id1, ep::endpoint_id(repo, "GET", "a"));
  EXPECT_EQ(id1, NodeId::from_parts("code", repo, cd::node_kind::ENDPOINT, "endpoint:GET:/a"));
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].confidence, Confidence::Medium);
  ASSERT_EQ(nodes[0].cells.size(), 1u);
  // The first site describes the node; it had a canonical path, so no raw text.
  EXPECT_EQ(nodes[0].cells[0].payload.str(),
            R"({"method":"GET","path":"/a","file":"f.ts","line":3,"col":9,"confidence":"medium"})");
  // Each edge carries its own call site, not the node's first one.
  ASSERT_EQ(edges.size(), 2u);
  std::vector<std::string> sites;
  for (const auto& e : edges) {
    EXPECT_EQ(e.from, caller);
    EXPECT_EQ(e.to, id1);
    EXPECT_EQ(e.category, cd::edge_category::CALLS);
    ASSERT_EQ(e.cells.size(), 1u);
    sites.push_back(e.cells[0].payload.str());
  }
  EXPECT_EQ(sites, (std::vector<std::string>{R"({"emitter":"parser:typescript","file":"f.ts","line":2,"basis":"site"})",
                                             R"({"emitter":"parser:typescript","file":"f.ts","line":7,"basis":"site"})"}));
  EXPECT_EQ(nav.node_names.at(id1), "GET /a");
  EXPECT_EQ(nav.node_qnames.at(id1), "endpoint:GET:/a");
  EXPECT_EQ(nav.node_kinds.at(id1), cd::node_kind::ENDPOINT);
  EXPECT_FALSE(nav.parents.contains(id1));

  // A path made canonical records what was written as the raw text.
  std::vector<tarv_core::Node> n2;
  std::vector<tarv_core::Edge> e2;
  absl::flat_hash_set<NodeId> s2;
  ep::push_client_endpoint(repo, second, caller, n2, e2, nav, s2, {});
  EXPECT_NE(n2[0].cells[0].payload.str().find(R"("raw":"a")"), std::string::npos);
  // Without a language the caller attaches its own evidence; a site without
  // a line has none to give.
  EXPECT_TRUE(e2[0].cells.empty());
  ep::ClientEndpoint unplaced{"GET", "/b", "f.ts", 0, 0, Confidence::Medium};
  ep::push_client_endpoint(repo, unplaced, caller, n2, e2, nav, s2, "typescript");
  EXPECT_TRUE(e2.back().cells.empty());
}

TEST(ClientEndpoints, HttpNodeSpan) {
  using S = std::optional<ep::HttpSpan>;
  auto hit = [](std::string s) { return Cell{ct::ENDPOINT_HIT, CellPayload::json(std::move(s))}; };
  struct Case {
    const char* name;
    std::vector<Cell> cells;
    S want;
  } cases[] = {
      {"line made 0-based", {hit(R"({"file":"a","line":12})")}, ep::HttpSpan{"a", 11}},
      {"line 0", {hit(R"({"file":"a","line":0})")}, ep::HttpSpan{"a", std::nullopt}},
      {"empty file then next", {hit(R"({"file":"","line":3})"), hit(R"({"file":"b","line":1})")}, ep::HttpSpan{"b", 0}},
      {"hit before route method",
       {Cell{ct::ROUTE_METHOD, CellPayload::json(R"({"file":"r","line":2})")}, hit(R"({"file":"h"})")},
       ep::HttpSpan{"h", std::nullopt}},
      {"route method fallback", {hit("not json"), Cell{ct::ROUTE_METHOD, CellPayload::text(R"({"file":"r","line":2})")}},
       ep::HttpSpan{"r", 1}},
      {"bytes ignored", {Cell{ct::ENDPOINT_HIT, CellPayload::bytes(R"({"file":"x"})")}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ep::http_node_span(c.cells), c.want) << c.name;
}

TEST(MountedRoutes, FormatAndParseBack) {
  cd::Mount param = cd::Mount::Param{"pkg.New", 1, "/admin"};
  EXPECT_EQ(ep::mount_route_qname("GET", param, "users"), "GET <mount:param:pkg.New#1>/admin/users");
  EXPECT_EQ(ep::mount_route_qname("POST", cd::Mount::Field{"api.Server", "r", ""}, "x"), "POST <mount:field:api.Server.r>/x");
  EXPECT_EQ(ep::mount_route_qname("GET", cd::Mount::Literal{"/v1/"}, "/x"), "GET /v1/x");
  EXPECT_EQ(ep::mount_route_qname("GET", cd::Mount::Literal{""}, "x"), "GET /x");

  auto p = ep::parse_mount_route_qname("GET <mount:param:pkg.New#1>/admin/users");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->verb, "GET");
  EXPECT_EQ(p->mount, (cd::Mount{cd::Mount::Param{"pkg.New", 1, ""}}));
  EXPECT_EQ(p->path, "/admin/users");
  // Formatting the parsed triple gives the qname back.
  EXPECT_EQ(ep::mount_route_qname(p->verb, p->mount, p->path), "GET <mount:param:pkg.New#1>/admin/users");

  auto f = ep::parse_mount_route_qname("PUT <mount:field:a.b.T.f>");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->mount, (cd::Mount{cd::Mount::Field{"a.b.T", "f", ""}}));
  EXPECT_EQ(f->path, "");

  for (auto bad : {"GET <mount:param:f#x1>/a", "GET <mount:param:#1>/a", "GET <mount:param:f#>/a",
                   "GET <mount:param:f#4294967296>/a", "GET <mount:field:.f>/a", "GET <mount:field:T.>/a",
                   "GET <mount:other:x>/a", "GET <mount:param:f#1/a", " <mount:param:f#1>/a", "GET /a"}) {
    EXPECT_FALSE(ep::parse_mount_route_qname(bad)) << bad;
  }
  EXPECT_TRUE(ep::parse_mount_route_qname("GET <mount:param:f#4294967295>"));
}

TEST(DataEntity, TableCellAndLookup) {
  Cell c = cd::data_entity::table_cell("orders", "jpa");
  EXPECT_EQ(c.cell_type, ct::CODE);
  EXPECT_EQ(c.payload.str(), R"({"orm":"jpa","table":"orders"})");
  EXPECT_EQ(cd::data_entity::table_of(std::vector<Cell>{c}), std::optional<std::string>("orders"));
  EXPECT_EQ(cd::data_entity::table_cell("", "x\"").payload.str(), R"({"orm":"x\"","table":""})");

  std::vector<Cell> cells{
      Cell{ct::CODE, CellPayload::json(R"({"table":"   "})")},
      Cell{ct::CODE, CellPayload::text(R"({"table":"text"})")},
      Cell{ct::DOC, CellPayload::json(R"({"table":"doc"})")},
      Cell{ct::CODE, CellPayload::json(R"({"table":" users "})")},
  };
  EXPECT_EQ(cd::data_entity::table_of(cells), std::optional<std::string>("users"));
  EXPECT_EQ(cd::data_entity::table_of(std::vector<Cell>{cells[0], cells[1]}), std::nullopt);
}

}  // namespace

}  // namespace naming_endpoint_records_test
