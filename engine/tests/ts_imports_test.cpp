// TypeScript imports through a whole build: stems two files share, and the
// re-exports of barrel files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "engine/src/pipeline/steps/driver.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::build {
namespace ts_imports_test {

using tarv_code_domain::evidence::Evidence;
using ::testing::HasSubstr;
namespace ec = tarv_code_domain::edge_category;

struct Built {
  GenerateResult g;
  std::string err;

  std::string qname(tarv_core::NodeId id) const {
    auto q = g.graph.repos[0].nav.node_qnames.find(id);
    return q == g.graph.repos[0].nav.node_qnames.end() ? "?" : std::string(q.text());
  }
  // "from -> to (rule)" of every edge of `category`, in edge order.
  std::vector<std::string> edges(tarv_core::EdgeCategoryId category) const {
    std::vector<std::string> out;
    for (const auto& e : g.graph.all_edges()) {
      if (e.category != category) continue;
      auto ev = Evidence::of(e);
      out.push_back(qname(e.from) + " -> " + qname(e.to) + " (" + (ev && ev->rule ? *ev->rule : "-") + ")");
    }
    return out;
  }
};

Built build(const tarv_testing::TempTree& t) {
  tarv_testing::StderrCapture capture;
  BuildOutcome r = generate_one_opts(t.str(), false, {});
  std::string err = capture.take();
  if (!r.ok()) ADD_FAILURE() << r.error().message;
  return Built{std::move(r).value(), std::move(err)};
}

TEST(TsImports, StemsTwoFilesShareBindImportsAndCalls) {
  tarv_testing::TempTree t;
  t.write("lib/x.ts", "export function hello() { return 1; }\n");
  t.write("lib/x.js", "export function hello() { return 2; }\n");
  t.write("comp/widget.ts", "export function make() { return 1; }\n");
  t.write("comp/widget.tsx", "export function make() { return <div/>; }\n");
  t.write("main.ts",
          "import { hello } from './lib/x';\n"
          "import { make } from './comp/widget.tsx';\n"
          "export function run() { hello(); make(); }\n");
  t.write("old.js", "import { hello } from './lib/x';\nexport function legacy() { hello(); }\n");
  Built b = build(t);
  EXPECT_THAT(b.edges(ec::IMPORTS),
              ::testing::UnorderedElementsAre("main -> lib::x.ts (same_stem)", "main -> comp::widget.tsx (same_stem)",
                                              "old -> lib::x.js (same_stem)"));
  using ::testing::StartsWith;
  EXPECT_THAT(b.edges(ec::CALLS), ::testing::IsSupersetOf({StartsWith("main::run -> lib::x.ts::hello "),
                                                          StartsWith("main::run -> comp::widget.tsx::make "),
                                                          StartsWith("old::legacy -> lib::x.js::hello ")}));
  EXPECT_THAT(b.err, HasSubstr("[imports] same-stem picks: explicit=1 importer=2 unresolved=0 (stems=2 exts=js,ts,tsx)\n"));
  // The shared stem names both modules; their qnames keep the extension.
  auto module = b.g.graph.node_id_by_qname("lib::x.ts");
  ASSERT_TRUE(module);
  EXPECT_EQ(b.g.graph.repos[0].nav.node_names.at(*module), "x");
}

// A barrel hands on what its re-exports name: a module whole, a module as a
// namespace, or names under the names they are exported as, reached by a
// named import and by a namespace import of the barrel alike.
TEST(TsImports, ReExportsAreImportsOfWhatTheyHandOn) {
  tarv_testing::TempTree t;
  t.write("src/orders.ts", "export function pay() { return 1; }\n");
  t.write("src/users.ts", "export function login() { return 1; }\nexport function pay() { return 2; }\n");
  t.write("src/types.ts", "export interface T { id: string }\n");
  t.write("src/button.ts", "export default function button() { return 1; }\n");
  t.write("src/index.ts",
          "export * from './orders';\n"
          "export { login as signIn } from './users';\n"
          "export type { T } from './types';\n"
          "export { default as Button } from './button';\n"
          "export * as users from './users';\n"
          "export * as missing from './nowhere';\n");
  t.write("app.ts",
          "import { pay } from './src';\n"
          "import { pay as p, signIn, Button } from './src/index';\n"
          "import * as api from './src/index';\n"
          "export function go() { p(); signIn(); Button(); api.signIn(); api.pay(); }\n");
  Built b = build(t);
  EXPECT_THAT(b.edges(ec::IMPORTS),
              ::testing::UnorderedElementsAre(
                  "src::index -> src::orders (module)", "src::index -> src::users (symbol)",
                  "src::index -> src::types (symbol)", "src::index -> src::button (symbol)",
                  "src::index -> src::users (module)", "app -> src::index (symbol)", "app -> src::index (symbol)",
                  "app -> src::index (symbol)", "app -> src::index (module)"));
  EXPECT_THAT(b.edges(ec::CALLS),
              ::testing::UnorderedElementsAre("app::go -> src::orders::pay (import_binding)",
                                              "app::go -> src::users::login (import_binding)",
                                              "app::go -> src::button (import_binding)",
                                              "app::go -> src::users::login (attribute)",
                                              "app::go -> src::orders::pay (attribute)"));
}

}  // namespace ts_imports_test
}  // namespace tarv_engine::build
