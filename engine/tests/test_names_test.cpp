#include "engine/src/passes/test_names.h"

#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"

namespace tarv_engine::passes {
namespace test_names_test {

TEST(TestPathTest, FileNameRulesThenDirectories) {
  using M = TestPathMatch;
  const std::vector<std::pair<std::string, std::optional<M>>> cases = {
      {"web/src/Cart.Test.TS", M::FilePattern},
      {"cart.spec.tsx", M::FilePattern},
      {"util.test.mjs", M::FilePattern},
      {"util.spec.cjs", std::nullopt},
      {"a/b_test.dart", M::FilePattern},
      {"login.cy.ts", M::FilePattern},
      {"app.e2e-spec.ts", M::FilePattern},
      {"test_util.py", M::PythonPrefix},
      {"Test_Util.PY", M::PythonPrefix},
      {"test_util.rb", std::nullopt},
      {"svc/Tests/handler.go", M::TestDirectory},
      {"x/integration_test/y/z.rs", M::TestDirectory},
      {"tests", std::nullopt},
      {"a\\__mocks__\\b.js", M::TestDirectory},
      {"tests/foo_test.go", M::FilePattern},
      {"a//b.go", std::nullopt},
      {"contest/x.go", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(is_test_path(path), want) << path;
}

TEST(TestPathTest, QnamesAndAffixes) {
  const std::vector<std::string_view> tests = {
      "pkg::Tests::Util", "tests::x", "test::", "test_", "foo_spec", "a::b.test", "a::spec::b", "a:::TEST::b",
      "a::__Tests__::", "a::b::spec::", "a::x::Spec::::", "a::::tests::b", "a::test::", "TEST_x", "a::x.TesT",
      "a:::b_SPEC", "::Spec::x", "Tests::", "a:b::test::c", "a::b::::spec::c"};
  const std::vector<std::string_view> others = {
      "test", "FooTest", "app::contest", "tes::x", "a::tests:b", "a::testsx::b", "a::spec:", "a::tests",
      "a::__tests_::b", "a::", "a:::", "a::sp::b", "a::tes::test", "a::xtest", "a::b_tesc", "a::Test",
      "x::testing_", "", ":", "a:", "a::b:test::c", "a:b:spec::c"};
  for (std::string_view q : tests) EXPECT_TRUE(is_test_qname(q)) << q;
  for (std::string_view q : others) EXPECT_FALSE(is_test_qname(q)) << q;
  // A leading segment of any length changes nothing for a qname that does
  // not start with ':': its "::" then fall anywhere in the words the scan
  // reads, and across their edges.
  for (size_t pad = 1; pad <= 17; ++pad)
    for (bool want : {true, false})
      for (std::string_view q : want ? tests : others) {
        if (q.starts_with(':')) continue;
        const std::string longer = std::string(pad, 'z') + "::" + std::string(q);
        EXPECT_EQ(is_test_qname(longer), want) << longer;
      }

  const std::vector<std::pair<std::string, std::string>> snake = {
      {"Test_Foo", "Foo"}, {"foo_SPEC", "foo"}, {"test_", ""}, {"test", "test"}, {"a.test", "a"}};
  for (const auto& [in, out] : snake) EXPECT_EQ(strip_snake_test_affixes(in), out) << in;

  const std::vector<std::pair<std::string, std::string>> any = {
      {"FooTest", "Foo"},     {"FooTests", "Foo"},   {"FooTestCase", "Foo"}, {"FooSpec", "Foo"},
      {"TestFoo", "Foo"},     {"fooTest", "fooTest"}, {"Testfoo", "Testfoo"}, {"Test", "Test"},
      {"TestCase", "TestCase"}, {"Spec", "Spec"},     {"test_foo", "foo"},    {"ÉtéTest", "Été"},
      {"TestÉté", "Été"}};
  for (const auto& [in, out] : any) EXPECT_EQ(strip_test_affixes(in), out) << in;
}

TEST(TestPathTest, PositionFileReadsTheFirstCellThatNamesAFile) {
  namespace ct = tarv_code_domain::cell_type;
  using tarv_core::Cell;
  using tarv_core::CellPayload;
  std::vector<Cell> cells = {Cell{ct::POSITION, CellPayload::text("{\"file\":\"text.py\"}")},
                             Cell{ct::POSITION, CellPayload::json("{\"file\":null}")},
                             Cell{ct::POSITION, CellPayload::json("{\"file\":\"src/a.py\",\"start_line\":3}")}};
  EXPECT_EQ(position_file(cells), "src/a.py");
  EXPECT_EQ(position_file(std::vector<Cell>{Cell{ct::CODE, CellPayload::text("x")}}), std::nullopt);
}

// A scan that remembers the last template reads every node as a fresh read
// would: across files, lines, hole places and cells that name no file.
TEST(TestPathTest, PositionFilesAnswersAsAFreshRead) {
  namespace ct = tarv_code_domain::cell_type;
  using tarv_core::Cell;
  using tarv_core::CellPayload;
  using tarv_core::Hole;
  auto pos = [](std::string_view file, uint32_t line) {
    return Cell{ct::POSITION, tarv_code_domain::cells::position_payload("{\"file\":\"" + std::string(file) +
                                                                        "\",\"start_line\":" + std::to_string(line) +
                                                                        ",\"end_line\":" + std::to_string(line + 2) + "}")};
  };
  // One template, its hole inside the file in one payload and after it in
  // another: "v2.go", "v3.go", then "v.go" with a line.
  auto tmpl = tarv_core::make_shared_text("{\"file\":\"v.go\",\"start_line\":}");
  auto in_file = [&](uint32_t n) { return Cell{ct::POSITION, CellPayload::spelt(tarv_core::PayloadKind::Json, tmpl, {Hole{10, n}})}; };
  const Cell after_file{ct::POSITION, CellPayload::spelt(tarv_core::PayloadKind::Json, tmpl, {Hole{28, 7}})};
  const std::vector<std::vector<Cell>> nodes = {
      {pos("a.go", 1)},
      {pos("a.go", 40)},
      {Cell{ct::CODE, CellPayload::text("x")}, pos("a.go", 7)},
      {pos("b.go", 3)},
      {Cell{ct::POSITION, CellPayload::json("{\"file\":null}")}, pos("a.go", 5)},
      {},
      {in_file(2)},
      {in_file(3)},
      {after_file},
      {in_file(4)},
      {pos("b.go", 9)},
  };
  PositionFiles scan;
  std::vector<std::optional<std::string>> got, want;
  for (const auto& cells : nodes) {
    const auto file = scan(cells);
    got.push_back(file ? std::optional<std::string>(*file) : std::nullopt);
    want.push_back(position_file(cells));
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(want[6], "v2.go");
  EXPECT_EQ(want[7], "v3.go");
  EXPECT_EQ(want[8], "v.go");
}

}  // namespace test_names_test
}  // namespace tarv_engine::passes
