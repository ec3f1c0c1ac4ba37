// Rails route files and Sinatra verb blocks.
#include "core/src/nesting.h"
#include "parsers/code/ruby/src/parse.h"
#include "parsers/code/ruby/src/steps.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_ruby::testing {
namespace routes_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_rb{parse_file, "app::models::foo", "app/models/foo.rb"};

Lines route_qnames(const Parsed& r) { return r.qnames(nk::ROUTE); }

TEST(RubyRoutes, RailsRoutesFile) {
  struct Case {
    std::string src;
    Lines routes, refs, summary;
  } cases[] = {
      {"get 'users/:id', to: 'users#show'",
       {"GET /users/:id"},
       {"Attribute { base: \"UsersController\", name: \"show\" }@0"},
       {}},
      {"namespace :admin do\n  resources :posts do\n    get 'x' => 'p#x'\n  end\nend",
       {"ANY /admin/posts", "GET /admin/x"},
       {"Attribute { base: \"PController\", name: \"x\" }@2"},
       {"[ruby-routes] composed 2 rails routes under 1 scopes in config/routes.rb"}},
      {"scope path: '/api/beta' do\n  get 'ping' => 'health#ping'\nend",
       {"GET /api/beta/ping"},
       {"Attribute { base: \"HealthController\", name: \"ping\" }@1"},
       {"[ruby-routes] composed 1 rails routes under 1 scopes in config/routes.rb"}},
      {"namespace :api do\n  namespace :beta do\n    get 'x', to: 'x#y'\n  end\nend",
       {"GET /api/beta/x"},
       {"Attribute { base: \"XController\", name: \"y\" }@2"},
       {"[ruby-routes] composed 1 rails routes under 2 scopes in config/routes.rb"}},
      {"root 'home#index'\nnamespace :admin do\n  root to: 'dash#index'\nend",
       {"GET /", "GET /admin"},
       {"Attribute { base: \"HomeController\", name: \"index\" }@0"},
       {"[ruby-routes] composed 1 rails routes under 1 scopes in config/routes.rb"}},
      {"match '/a', to: 'a#b', via: :all", {"ANY /a"}, {"Attribute { base: \"AController\", name: \"b\" }@0"}, {}},
      {"get :search\nget 'x' => :y\nget '/z', to: :w\npost '/q', to: 'admin/user_accounts#create'",
       {"GET /x", "GET /z", "POST /q"},
       {"Attribute { base: \"Admin::UserAccountsController\", name: \"create\" }@3"},
       {}},
      {"scope module: 'admin' do\n  get '/m'\nend\nscope '/v1' do\n  delete '/d'\nend",
       {"GET /m", "DELETE /v1/d"},
       {},
       {"[ruby-routes] composed 1 rails routes under 1 scopes in config/routes.rb"}},
      {"get '/health' do\n  1\nend", {"GET /health"}, {}, {}},
      // A resource or scope named by a quoted string or symbol: the quotes
      // are no part of the path.
      {"resources 'photos'\nresource :\"profile\"\nnamespace :\"api-v2\" do\n  get 'x' => 'a#b'\nend",
       {"ANY /photos", "ANY /profile", "GET /api-v2/x"},
       {"Attribute { base: \"AController\", name: \"b\" }@3"},
       {"[ruby-routes] composed 1 rails routes under 1 scopes in config/routes.rb"}},
      // A resource named by a variable, a call or a splat has no path of
      // its own.
      {"%i[photos books].each { |r| resources r }\nresources *%i[a b]\nresources Foo.bar\nresources :ok",
       {"ANY /ok"},
       {},
       {}},
      // Optional groups are served without their text: a scope '(:locale)'
      // adds no segment.
      {"scope '(:locale)', locale: /en|nl/ do\n  get 'orders/:id/invoice(.:format)', to: 'invoices#show'\n"
       "  get 'photos(/:id(/:size))' => 'photos#show'\nend",
       {"GET /orders/:id/invoice", "GET /photos"},
       {"Attribute { base: \"InvoicesController\", name: \"show\" }@1",
        "Attribute { base: \"PhotosController\", name: \"show\" }@2"},
       {}},
      // `only: []` declares no action of its own: only the nested routes.
      {"resources :users, only: [] do\n  resources :posts\nend\n"
       "resource :me, only: []\nresources :tags, only: [:index]",
       {"ANY /posts", "ANY /tags"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    auto r = parse_rb(c.src, parse_rb.qname, "config/routes.rb");
    EXPECT_EQ(route_qnames(r), c.routes) << c.src;
    EXPECT_EQ(r.refs(ec::HANDLED_BY), c.refs) << c.src;
    EXPECT_EQ(r.lines("[ruby-routes]"), c.summary) << c.src;
  }
}

// Each scope's prefix holds every enclosing segment: scopes nested past the
// shared bound are not followed, and the routes inside them are not recorded.
TEST(RubyRoutes, DeepScopesStopAtTheNestingBound) {
  const size_t bound = tarv_core::nesting::kMaxDepth;
  std::string src;
  for (size_t i = 1; i <= bound + 2; ++i) {
    src += "namespace :n do\n";
    // A scope without a segment opens no level of its own.
    if (i == bound) src += "get 'in' => 'a#in'\nscope module: 'm' do\n  get 'flat' => 'a#flat'\nend\n";
    if (i == bound + 2) src += "get 'out' => 'a#out'\n";
  }
  for (size_t i = 1; i <= bound + 2; ++i) src += "end\n";
  auto r = parse_rb(src, parse_rb.qname, "config/routes.rb");
  std::string deepest;
  for (size_t i = 0; i < bound; ++i) deepest += "/n";
  EXPECT_EQ(route_qnames(r), (Lines{"GET " + deepest + "/in", "GET " + deepest + "/flat"}));
  EXPECT_EQ(r.lines("[ruby-routes]"),
            Lines{"[ruby-routes] composed 2 rails routes under " + std::to_string(bound) + " scopes in config/routes.rb"});
}

TEST(RubyRoutes, ParseHandler) {
  struct Case {
    const char *in, *cls, *action;  // cls "" for none
  } cases[] = {{"admin/user_accounts#show", "Admin::UserAccountsController", "show"},
               {" home # index ", "HomeController", "index"},
               {"/x#y", "::XController", "y"},
               {"été_x#a", "ÉtéXController", "a"},
               {"#a", "", ""},
               {"a#", "", ""},
               {"nohash", "", ""}};
  for (const auto& c : cases) {
    auto h = parse_handler(c.in);
    EXPECT_EQ(h ? h->first : "", c.cls) << c.in;
    EXPECT_EQ(h ? h->second : "", c.action) << c.in;
  }
}

TEST(RubyRoutes, SinatraBlocks) {
  struct Case {
    std::string src;
    Lines routes;
  } cases[] = {
      {"get '/health' do\n  1\nend", {"GET /health"}},
      {"get 'health' do\nend\nget '/x'\napp.get '/y' do\nend", {}},
      {"class App < Sinatra::Base\n  post(\"/users/#{id}\") { 1 }\n  link '/l' do end\nend",
       {"LINK /l", "POST /users/#{id}"}},
      {"resources :posts\nget 'x', to: 'a#b'", {}},
      {"class App\n  get \"/e\" do\n    1\n  end\n  def (\nend\n", {"GET /e"}},  // inside a syntax error
  };
  for (const auto& c : cases) {
    auto r = parse_rb(c.src, parse_rb.qname, "app.rb");
    EXPECT_EQ(route_qnames(r), c.routes) << c.src;
    EXPECT_TRUE(r.refs(ec::HANDLED_BY).empty());
    for (const auto& n : r.fp.nodes)
      if (r.kind(n.id) == nk::ROUTE) {
        EXPECT_EQ(n.confidence, tarv_core::Confidence::Medium);
      }
  }
  auto top = parse_rb("get '/a' do\nend\n", parse_rb.qname, "app.rb");
  EXPECT_EQ(top.sites_from(id_of(nk::MODULE, "app::models::foo")), Lines{"Bare(\"get\")@0"});
  EXPECT_EQ(top.cell(top.node(nk::ROUTE, "GET /a"), ct::ROUTE_METHOD), "GET");
}

}  // namespace routes_test
}  // namespace tarv_parser_ruby::testing
