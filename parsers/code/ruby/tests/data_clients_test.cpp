// ActiveRecord models and queries; HTTP client endpoints.
#include "parsers/code/ruby/src/parse.h"
#include "parsers/code/ruby/src/steps.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_ruby::testing {
namespace data_clients_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_rb{parse_file, "app::models::foo", "app/models/foo.rb"};

std::string entity(const Parsed& r, std::string_view name) {
  const auto* n = r.node(nk::DATA_ENTITY, "data_entity:sql:" + std::string(name));
  if (!n) return "<none>";
  return std::string(n->confidence == tarv_core::Confidence::Strong ? "strong " : "medium ") +
         cell_text(*n, ct::CODE);
}

TEST(RubyActiveRecord, ModelClasses) {
  struct Case {
    std::string src, name, want;
    Lines summary;
  } cases[] = {
      {"class User < ApplicationRecord\n  self.table_name = 'people'\nend", "User",
       R"(strong {"orm":"activerecord","table":"people"})",
       {"[orm-ar] models=1 table_cells=1 in app/models/foo.rb"}},
      {"class Admin::Account < ::ActiveRecord::Base; end", "Account", "strong <none>",
       {"[orm-ar] models=1 table_cells=0 in app/models/foo.rb"}},
      {"class ApplicationRecord < ActiveRecord::Base\n  self.abstract_class = true\nend", "ApplicationRecord",
       "<none>", {}},
      {"class Base < ApplicationRecord\n  self.abstract_class = true\nend", "Base", "<none>", {}},
      {"class Live < ApplicationRecord\n  self.abstract_class = false\n  self.table_name = \"t_#{x}\"\nend", "Live",
       "strong <none>", {"[orm-ar] models=1 table_cells=0 in app/models/foo.rb"}},
      {"class Time < ApplicationRecord; end", "Time", "<none>", {}},
      {"class Plain < Base; end", "Plain", "<none>", {}},
  };
  for (const auto& c : cases) {
    auto r = parse_rb(c.src);
    EXPECT_EQ(entity(r, c.name), c.want) << c.src;
    EXPECT_EQ(r.lines("[orm-ar]"), c.summary) << c.src;
  }
  auto r = parse_rb("class User < ApplicationRecord; end");
  EXPECT_TRUE(r.has_edge(id_of(nk::CLASS, "app::models::foo::User"), id_of(nk::DATA_ENTITY, "data_entity:sql:User"),
                         ec::DEFINES));
}

TEST(RubyActiveRecord, QueriesInMethods) {
  auto r = parse_rb(R"(class C
  def show
    Post.find(1); Post.where(a: 1); Time.find(1); ENV.fetch('X'); User.save; Admin::User.where(1)
    Post.exists?
    ARGV.find { |a| a }; WIN_PATTERNS.count; Encoding.find('utf-8'); Find.find(d) { }
  end
end
class Post < ApplicationRecord; self.table_name = 'posts'; end
)");
  NodeId show = id_of(nk::METHOD, "app::models::foo::C::show");
  EXPECT_EQ(r.edges(ec::ACCESSES_DATA), Lines{"ACCESSES_DATA app::models::foo::C::show -> data_entity:sql:Post"});
  EXPECT_EQ(r.count(nk::DATA_ENTITY, "data_entity:sql:Post"), 1u);
  EXPECT_EQ(entity(r, "Post"), R"(strong {"orm":"activerecord","table":"posts"})");
  EXPECT_EQ(r.fp.nav.parents.at(id_of(nk::DATA_ENTITY, "data_entity:sql:Post")), show);
  EXPECT_EQ(entity(r, "User"), "<none>");
}

Lines client_calls(const Parsed& r) {
  Lines out;
  for (const auto& e : r.fp.edges)
    if (e.category == ec::CALLS)
      out.push_back(r.qname(e.to) + (e.confidence == tarv_core::Confidence::Strong ? " strong" : " medium"));
  return out;
}

TEST(RubyClients, Endpoints) {
  struct Case {
    std::string body;
    Lines calls;
  } cases[] = {
      {"Faraday.get(\"https://api.example.com/users/#{id}\")", {"endpoint:GET:/users/${\u2026} medium"}},
      {"HTTParty.post('http://h/items')", {"endpoint:POST:/items strong"}},
      {"Net::HTTP.get_response(URI('http://h/a'))", {"endpoint:GET:/a strong"}},
      {"Net::HTTP.post_form(URI.parse('http://h/f'), {})", {"endpoint:POST:/f strong"}},
      {"@api.get('/b')", {"endpoint:GET:/b strong"}},
      {"conn.get('/x'); Faraday.get(url); Faraday.get('users'); Other.get('/o'); RestClient.purge('/p')", {}},
      {"RestClient.delete('https://u:pw@h/r?x=1')", {"endpoint:DELETE:/r strong"}},
      // A base the call does not know stays a placeholder in front of the path.
      {"@conn.get(\"#{ENV['CATALOG_URL']}/categories\")", {"endpoint:GET:${\u2026}/categories medium"}},
      {"Faraday.get(\"#{base}?page=#{n}\")", {}},
      {"x = -> { @api.get('/lambda') }", {"endpoint:GET:/lambda strong"}},
      // Adjacent literals make one URL.
      {"HTTParty.get('https://h' \\\n      \"/v1/users/#{id}\")", {"endpoint:GET:/v1/users/${\u2026} medium"}},
  };
  for (const auto& c : cases) {
    auto r = parse_rb("class K\n  def run\n    " + c.body + "\n  end\nend\n");
    EXPECT_EQ(client_calls(r), c.calls) << c.body;
    if (c.calls.empty()) {
      EXPECT_TRUE(r.lines("[ruby-http-client]").empty());
    } else {
      EXPECT_EQ(r.lines("[ruby-http-client]"), Lines{"[ruby-http-client] 1 endpoints in app/models/foo.rb"});
    }
  }
}

TEST(RubyClients, OneNodePerEndpointAndTheHitCell) {
  auto r = parse_rb("def f\n  @a.get('/s')\n  @a.get('/s')\nend\n");
  EXPECT_EQ(client_calls(r), (Lines{"endpoint:GET:/s strong", "endpoint:GET:/s strong"}));
  EXPECT_EQ(r.count(nk::ENDPOINT, "endpoint:GET:/s"), 1u);
  EXPECT_EQ(r.lines("[ruby-http-client]"), Lines{"[ruby-http-client] 2 endpoints in app/models/foo.rb"});
  EXPECT_EQ(r.cell(r.node(nk::ENDPOINT, "endpoint:GET:/s"), ct::ENDPOINT_HIT),
            R"({"method":"GET","path":"/s","file":"app/models/foo.rb","line":3,"col":3,"confidence":"strong"})");
}

}  // namespace data_clients_test
}  // namespace tarv_parser_ruby::testing
