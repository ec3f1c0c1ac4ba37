// Call sites and local receiver types of function and method bodies.
#include "parsers/code/php/src/parse.h"
#include "parsers/code/php/src/steps.h"
#include "parsers/testing/src/parse_fixture.h"
#include "parsers/testing/src/snippet.h"

namespace tarv_parser_php::testing {
namespace calls_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_php{parse_file, "app::Http::Api", "app/Http/Api.php"};

TEST(PhpCalls, QualifiersAndReceiverTypes) {
  struct Case {
    std::string body;
    Lines sites;  // last statement first
  } cases[] = {
      {"return $repo->find(1);", {"Attribute { base: \"UserRepository\", name: \"find\" }@1"}},
      {"$client = new \\App\\Api\\Client(); $client->get($url);",
       {"Attribute { base: \"Client\", name: \"get\" }@1"}},
      {"$x = new A(); $x = new B(); $x->run();", {"Attribute { base: \"B\", name: \"run\" }@1"}},
      {"$x = new static(); $x->run();", {"Attribute { base: \"$x\", name: \"run\" }@1"}},
      {"$this->save(); parent::boot();",
       {"Attribute { base: \"parent\", name: \"boot\" }@1", "SelfMethod(\"save\")@1"}},
      {"strlen($s); $cb();", {"Bare(\"$cb\")@1", "Bare(\"strlen\")@1"}},
      {"\\App\\format_price(1); \\App\\Facades\\Cache::get('k');",
       {"Attribute { base: \"\\\\App\\\\Facades\\\\Cache\", name: \"get\" }@1", "Bare(\"\\\\App\\\\format_price\")@1"}},
      {"array_map(function ($u) { return $u->name(); }, $list);", {"Bare(\"array_map\")@1"}},
      {"array_map(fn ($u) => $u->name(), $list);",
       {"Bare(\"array_map\")@1", "Attribute { base: \"$u\", name: \"name\" }@1"}},
      {"$a->b()->c();",
       {"Attribute { base: \"$a->b()\", name: \"c\" }@1", "Attribute { base: \"$a\", name: \"b\" }@1"}},
      {"new X(); $a?->b(); $this->mailer->send();", {"Attribute { base: \"$this->mailer\", name: \"send\" }@1"}},
      {"class Inner { function z() { y(); } } function nested() { w(); }", {}},
      {"$o = new class($this->make()) { function run(Other $repo) { $this->helper(); } }; return $repo->find(1);",
       {"Attribute { base: \"UserRepository\", name: \"find\" }@1", "SelfMethod(\"make\")@1"}},
  };
  for (const auto& c : cases) {
    auto r = parse_php("<?php\nfunction show(UserRepository $repo) { " + c.body + " }\n", "m::x");
    EXPECT_EQ(r.sites_from(id_of(nk::FUNCTION, "m::x::show")), c.sites) << c.body;
  }
}

TEST(PhpCalls, PromotedParameterTypesStayInTheConstructor) {
  auto r = parse_php(R"(<?php
class Notifier {
  public function __construct(private Mailer $mailer) { $mailer->boot(); }
  public function send() { $this->mailer->send(); $mailer->x(); }
}
)", "m::x");
  EXPECT_EQ(r.sites_from(id_of(nk::METHOD, "m::Notifier::__construct")),
            Lines{"Attribute { base: \"Mailer\", name: \"boot\" }@2"});
  EXPECT_EQ(r.sites_from(id_of(nk::METHOD, "m::Notifier::send")),
            (Lines{"Attribute { base: \"$mailer\", name: \"x\" }@3",
                   "Attribute { base: \"$this->mailer\", name: \"send\" }@3"}));
  EXPECT_EQ(r.lines("[php-local-bind]"), Lines{"[php-local-bind] $mailer -> Mailer::boot"});
}

TEST(PhpCalls, ArgumentHelpers) {
  tarv_parser_testing::Snippet s(tarv_ts::Grammar::Php, "<?php f(a: 1, $b);");
  Node args = s.find("arguments");
  EXPECT_EQ(tarv_ts::text_of(arg_expr(nth_arg(args, 0)), s.src), "1");
  EXPECT_EQ(tarv_ts::text_of(arg_expr(nth_arg(args, 1)), s.src), "$b");
  EXPECT_TRUE(nth_arg(args, 2).is_null());
  EXPECT_TRUE(nth_arg(Node(), 0).is_null());
}

}  // namespace calls_test
}  // namespace tarv_parser_php::testing
