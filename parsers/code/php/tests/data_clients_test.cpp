// Eloquent models and query sites; HTTP client endpoints.
#include "parsers/code/php/src/parse.h"
#include "parsers/code/php/src/steps.h"
#include "parsers/testing/src/parse_fixture.h"
#include "parsers/testing/src/snippet.h"

namespace tarv_parser_php::testing {
namespace data_clients_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_php{parse_file, "app::Http::Api", "app/Http/Api.php"};

std::string entity(const Parsed& r, std::string_view name) {
  const auto* n = r.node(nk::DATA_ENTITY, "data_entity:sql:" + std::string(name));
  if (!n) return "<none>";
  return std::string(n->confidence == tarv_core::Confidence::Strong ? "strong " : "medium ") +
         cell_text(*n, ct::CODE);
}

TEST(PhpEloquent, ModelClasses) {
  struct Case {
    std::string src;
    std::string name, want;
    Lines summary;
  } cases[] = {
      {"use Illuminate\\Database\\Eloquent\\Model;\nclass Post extends Model { protected $table = 'blog_posts'; }",
       "Post", R"(strong {"orm":"eloquent","table":"blog_posts"})",
       {"[orm-eloquent] models=1 table_cells=1 queries=0 in p.php"}},
      {"abstract class BaseModel extends Model {}", "BaseModel", "<none>", {}},
      {"use Illuminate\\Foundation\\Auth\\User as Authenticatable;\nclass Admin extends Authenticatable {}", "Admin",
       "strong <none>", {"[orm-eloquent] models=1 table_cells=0 queries=0 in p.php"}},
      {"class Tag extends Authenticatable {}", "Tag", "<none>", {}},
      {"class A extends \\Some\\Model { public static $table = 'x'; protected $table = \"t_$y\"; "
       "protected $table = 'late'; }",
       "A", "strong <none>", {"[orm-eloquent] models=1 table_cells=0 queries=0 in p.php"}},
  };
  for (const auto& c : cases) {
    auto r = parse_php("<?php\n" + c.src, "m::p", "p.php");
    EXPECT_EQ(entity(r, c.name), c.want) << c.src;
    EXPECT_EQ(r.lines("[orm-eloquent]"), c.summary) << c.src;
    if (c.want != "<none>") {
      EXPECT_TRUE(r.has_edge(id_of(nk::CLASS, "m::" + c.name), id_of(nk::DATA_ENTITY, "data_entity:sql:" + c.name),
                             ec::DEFINES));
    }
  }
}

TEST(PhpEloquent, QuerySites) {
  struct Case {
    std::string ns_and_uses, body;
    Lines accesses;  // entities with their confidence
    uint64_t queries;
  } cases[] = {
      {"namespace App\\Web\\Controllers;\nuse App\\Models\\User;",
       "User::where('active', 1)->get(); User::find(1);", {"User medium"}, 2},
      {"namespace App\\Web;", "Cache::get('k');", {}, 0},
      {"namespace App\\Web;", "\\App\\Models\\Cache::get();", {"Cache medium"}, 1},
      {"namespace App\\Web;\nuse App\\Models\\Cache;", "Cache::get();", {"Cache medium"}, 1},
      {"namespace App\\Models;", "Cache::get();", {}, 0},
      {"namespace App\\Models;", "Invoice::find(1);", {"Invoice medium"}, 1},
      {"", "DB::table('users')->get();", {"users medium"}, 1},
      {"namespace App;", "DB::table('users');", {}, 0},
      {"namespace App;\nuse Illuminate\\Support\\Facades\\DB;", "DB::table('users');", {"users medium"}, 1},
      {"namespace App;", "\\DB::table('app.users');", {"app.users medium"}, 1},
      {"", "DB::table($name); DB::table('users u'); DB::table(\"t$x\");", {}, 0},
      {"", "Post::where('a', 1); Post::save();", {"Post medium"}, 1},
      {"", "self::where(1); static::query(); $x::find(1);", {}, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_php("<?php\n" + c.ns_and_uses + "\nclass Ctl { function show() { " + c.body +
                           " } }\nclass Post extends Model {}\n",
                       "m::p", "p.php");
    NodeId show = id_of(nk::METHOD, "m::Ctl::show");
    Lines got;
    for (const auto& e : r.fp.edges)
      if (e.category == ec::ACCESSES_DATA) {
        EXPECT_EQ(e.from, show);
        std::string q = r.qname(e.to);
        got.push_back(q.substr(q.rfind(':') + 1) + (entity(r, q.substr(q.rfind(':') + 1)).starts_with("strong")
                                                        ? " strong"
                                                        : " medium"));
      }
    EXPECT_EQ(got, c.accesses) << c.body;
    std::string line = r.lines("[orm-eloquent]").empty() ? "" : r.lines("[orm-eloquent]")[0];
    EXPECT_NE(line.find("queries=" + std::to_string(c.queries) + " "), std::string::npos) << c.body << line;
  }
}

TEST(PhpEloquent, EachUnbracedNamespaceHasItsOwnAliases) {
  auto r = parse_php(R"(<?php
namespace A;
use X\Models\Foo as M;
class C { function f() { M::find(1); } }
namespace B;
class D { function g() { M::find(1); } }
)", "m::p", "p.php");
  EXPECT_EQ(r.edges(ec::ACCESSES_DATA), Lines{"ACCESSES_DATA m::C::f -> data_entity:sql:Foo"});
}

TEST(PhpEloquent, QueryBeforeTheModelKeepsOneMediumNode) {
  auto r = parse_php(R"(<?php
function f() { Post::all(); }
class Post extends Model { protected $table = 'posts'; }
)", "m::p", "p.php");
  EXPECT_EQ(r.count(nk::DATA_ENTITY, "data_entity:sql:Post"), 1u);
  EXPECT_EQ(entity(r, "Post"), R"(medium {"orm":"eloquent","table":"posts"})");
  NodeId e = id_of(nk::DATA_ENTITY, "data_entity:sql:Post");
  EXPECT_TRUE(r.has_edge(id_of(nk::CLASS, "m::Post"), e, ec::DEFINES));
  EXPECT_EQ(r.fp.nav.parents.at(e), id_of(nk::CLASS, "m::Post"));
  EXPECT_EQ(r.lines("[orm-eloquent]"), Lines{"[orm-eloquent] models=1 table_cells=1 queries=1 in p.php"});
}

// "VERB path confidence" of each CALLS edge to an endpoint, in order.
Lines client_calls(const Parsed& r) {
  Lines out;
  for (const auto& e : r.fp.edges)
    if (e.category == ec::CALLS)
      out.push_back(r.qname(e.to) + (e.confidence == tarv_core::Confidence::Strong ? " strong" : " medium"));
  return out;
}

TEST(PhpClients, Endpoints) {
  struct Case {
    std::string body;
    Lines calls;
  } cases[] = {
      {"curl_setopt($ch, CURLOPT_URL, 'http://h/api/users'); curl_setopt($ch, CURLOPT_POSTFIELDS, $d);",
       {"endpoint:POST:/api/users strong"}},
      {"curl_setopt($ch, \\CURLOPT_URL, $url); curl_setopt($ch, CURLOPT_POSTFIELDS, $d);", {}},
      {"curl_setopt($ch, CURLOPT_CUSTOMREQUEST, 'delete'); curl_setopt($ch, CURLOPT_URL, '/a'); "
       "curl_setopt($ch, CURLOPT_URL, '/b');",
       {"endpoint:DELETE:/b strong", "endpoint:DELETE:/a strong"}},
      {"curl_setopt($ch, CURLOPT_CUSTOMREQUEST, 'PURGE'); curl_setopt($ch, CURLOPT_URL, '/a');",
       {"endpoint:GET:/a strong"}},
      {"$client->request('PUT', '/items/' . $id);", {"endpoint:PUT:/items/${\u2026} medium"}},
      {"$client->request(\"GET\", '/a');", {}},
      {"$this->api->postAsync(\"/users/{$id}\");", {"endpoint:POST:/users/${\u2026} medium"}},
      {"$response->get('data');", {}},
      {"$api->get('/a');", {"endpoint:GET:/a strong"}},
      {"$pool->get('/a');", {}},
      {"Api::get('/a');", {}},
      {"Api::withToken($t)->get('/a');", {"endpoint:GET:/a strong"}},
      // A base the call does not know stays a placeholder in front of the path.
      {"$this->http->get($base . $path . '/x');", {"endpoint:GET:${\u2026}/x medium"}},
      {"$this->http->post(config('services.notify.url') . '/notes');", {"endpoint:POST:${\u2026}/notes medium"}},
      {"$this->http->get(\"{$this->base}/items/{$id}\");", {"endpoint:GET:${\u2026}/items/${\u2026} medium"}},
      {"$this->http->get($base . '?page=1'); $this->http->get('relative');", {}},
      {"$this->files->get(__DIR__ . '/stubs/a.stub'); $this->files->get(\\base_path('r') . '/b.php');", {}},
      {"$this->http->get('/v1/' . $a . $b . '/x');", {"endpoint:GET:/v1/${\u2026}${\u2026}/x medium"}},
      {"$this->http->get($a . $b);", {}},
      {"array_map(function () { $this->h->get('/in'); }, []); $f = fn () => $this->h->get('/arrow');",
       {"endpoint:GET:/arrow strong"}},
      {"$this->h->get('/same'); $this->h->get('/same');", {"endpoint:GET:/same strong", "endpoint:GET:/same strong"}},
      {"$this->h->get('https://u:secret@h/p?q=1');", {"endpoint:GET:/p strong"}},
  };
  for (const auto& c : cases) {
    auto r = parse_php("<?php\nfunction f(ApiClientInterface $api, CacheItemPool $pool) { " + c.body + " }\n",
                       "m::c", "c.php");
    EXPECT_EQ(client_calls(r), c.calls) << c.body;
    size_t distinct = 0;
    for (const auto& n : r.fp.nodes) distinct += r.kind(n.id) == nk::ENDPOINT;
    if (distinct) {
      EXPECT_EQ(r.lines("[php-http-client]"),
                Lines{"[php-http-client] " + std::to_string(distinct) + " endpoints in c.php"});
      EXPECT_EQ(r.err.find("secret"), std::string::npos);
    } else {
      EXPECT_TRUE(r.lines("[php-http-client]").empty());
    }
  }
}

TEST(PhpClients, HitCellOfTheFirstSite) {
  auto r = parse_php("<?php\nfunction f() {\n  $x = 1; $this->api->get('/a');\n}\n", "m::c", "c.php");
  const auto* n = r.node(nk::ENDPOINT, "endpoint:GET:/a");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(cell_text(*n, ct::ENDPOINT_HIT),
            R"({"method":"GET","path":"/a","file":"c.php","line":3,"col":11,"confidence":"strong"})");
}

}  // namespace data_clients_test
}  // namespace tarv_parser_php::testing
