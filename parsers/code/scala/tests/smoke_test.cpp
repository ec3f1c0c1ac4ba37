// A small multi-file Scala application (Play, Akka HTTP, http4s, macwire)
// parses into the records each framework should give, and input nested far
// deeper than any thread stack could recurse is walked safely.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "parsers/code/scala/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"
#include "parsers/testing/src/small_stack.h"
#include "core/src/nesting.h"

namespace tarv_parser_scala::testing {
namespace smoke_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_scala{parse_file, "app::svc::File", "app/svc/File.scala"};

namespace fs = std::filesystem;

Parsed parse_fixture(const std::string& name) {
  fs::path p = fs::path(TARV_SOURCE_DIR) / "parsers/code/scala/tests/fixtures/shop" / (name + ".scala");
  std::ifstream in(p, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(text.empty()) << p;
  return parse_scala(text, "shop::" + name, "shop/" + name + ".scala");
}

std::vector<std::string> injects_from(const Parsed& r, NodeId from) { return r.refs_from(from, ec::INJECTS); }

std::vector<std::string> endpoint_names(const Parsed& r) {
  std::vector<std::string> out;
  for (const auto& n : r.fp.nodes)
    if (r.kind(n.id) == nk::ENDPOINT) out.push_back(std::string(r.fp.nav.node_names.at(n.id)));
  return out;
}

TEST(ScalaSmoke, PlayController) {
  auto r = parse_fixture("UserController");
  NodeId ctl = id_of(nk::CLASS, "shop::UserController");
  EXPECT_EQ(r.count(nk::CLASS, "shop::UserController"), 2u);  // class and companion
  EXPECT_THAT(r.qnames(nk::METHOD),
              ElementsAre("shop::UserController::list", "shop::UserController::show", "shop::UserController::ping",
                          "shop::UserController::audit"));
  EXPECT_EQ(cell_text(r.node(nk::CLASS, "shop::UserController"), ct::DOC),
            "Serves the user pages and proxies the profile service.");
  EXPECT_EQ(cell_text(r.node(nk::METHOD, "shop::UserController::list"), ct::DOC), "Lists every user.");
  EXPECT_THAT(injects_from(r, ctl),
              ElementsAre("Bare(\"ControllerComponents\")", "Bare(\"WSClient\")", "Bare(\"UserRepository\")"));
  EXPECT_THAT(r.refs_from(ctl, ec::INHERITS_FROM), ElementsAre("Bare(\"AbstractController\")"));
  EXPECT_THAT(endpoint_names(r), ElementsAre("GET /api/profiles/${…}", "GET /health"));
  EXPECT_EQ(r.fp.imports.size(), 5u);
  EXPECT_THAT(r.lines("[scala-http-client]"), ElementsAre("[scala-http-client] 2 endpoints in shop/UserController.scala"));
}

TEST(ScalaSmoke, RepositoryLayer) {
  auto r = parse_fixture("UserRepository");
  NodeId slick = id_of(nk::CLASS, "shop::SlickUserRepository");
  EXPECT_TRUE(r.has_node(nk::INTERFACE, "shop::UserRepository"));
  EXPECT_THAT(r.qnames(nk::METHOD), ElementsAre("shop::SlickUserRepository::all", "shop::SlickUserRepository::find"));
  EXPECT_THAT(r.refs_from(slick, ec::INHERITS_FROM), ElementsAre("Bare(\"UserRepository\")"));
  EXPECT_THAT(r.refs_from(slick, ec::IMPLEMENTS), ElementsAre("Bare(\"Logging\")"));
  EXPECT_THAT(injects_from(r, slick), ElementsAre("Bare(\"Database\")", "Bare(\"Clock\")"));
  EXPECT_THAT(r.calls_from(id_of(nk::METHOD, "shop::SlickUserRepository::all")),
              ElementsAre("Attribute { base: \"db\", name: \"run\" }"));
  EXPECT_TRUE(r.has_node(nk::CLASS, "shop::User"));
}

TEST(ScalaSmoke, RoutesAndWiring) {
  auto r = parse_fixture("Routes");
  EXPECT_THAT(r.qnames(nk::ROUTE), ElementsAre("ANY /orders", "GET /orders/:id", "POST /orders",
                                               "DELETE /orders/:id/items/:item"));
  EXPECT_THAT(endpoint_names(r), ElementsAre("POST /v1/invoices"));
  EXPECT_THAT(injects_from(r, id_of(nk::CLASS, "shop::Wiring")),
              ElementsAre("Bare(\"OrderRepository\")", "Bare(\"OrderService\")"));
  EXPECT_THAT(injects_from(r, id_of(nk::CLASS, "shop::ApiRoutes")), IsEmpty());
}

// Runs `fn` on a thread with a small stack, so a walk that recursed to the
// depth of its input would overflow it.
using tarv_parser_testing::on_small_stack;

TEST(ScalaSmoke, DeepNestingDoesNotRecurse) {
  constexpr int kDepth = 20000;
  std::string expr = "object O { def m() = ";
  for (int i = 0; i < kDepth; ++i) expr += "f(";
  expr += "1";
  for (int i = 0; i < kDepth; ++i) expr += ")";
  expr += " }";
  constexpr int kTypes = 1000;
  std::string types;
  for (int i = 0; i < kTypes; ++i) types += "object A {";
  types += "def m() = go()";
  for (int i = 0; i < kTypes; ++i) types += "}";
  size_t calls = 0, objects = 0;
  on_small_stack([&] {
    calls = parse_scala(expr).fp.calls.size();
    objects = parse_scala(types).qnames(nk::CLASS).size();
  });
  EXPECT_EQ(calls, size_t(kDepth));
  // Types deeper than the nesting bound are not recorded.
  EXPECT_EQ(objects, tarv_core::nesting::kMaxDepth);
}

}  // namespace smoke_test
}  // namespace tarv_parser_scala::testing
