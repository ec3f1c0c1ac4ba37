// Long chains, deep lambdas and long member lists: what the parser records
// for them, and that it reads them in time linear in their length.
#include <string>

#include "code-domain/src/file_parse.h"
#include "parsers/code/csharp/src/file_ctx.h"
#include "parsers/code/csharp/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_csharp::testing {
namespace long_input_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_cs{parse_file, "src::Api::Orders", "src/Api/Orders.cs"};

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Each receiver of a call chain holds the chain before it. Receivers are
// kept to their first 256 bytes, and one over a bad byte reads as empty:
// the file's UTF-8 ranges answer for each without reading the chain again.
TEST(CsharpLongInput, ChainReceivers) {
  constexpr size_t kChain = 20000;
  auto chain = parse_cs("class C { void M() { a.b()" + repeat(".b()", kChain) + "; x.y(\"\xff\").z().w(); } }");
  const auto& calls = chain.fp.calls;
  ASSERT_EQ(calls.size(), kChain + 4);
  size_t capped = 0;
  for (size_t i = 3; i + 1 < calls.size(); ++i) {
    const auto* r = std::get_if<CallQualifier::ComplexReceiver>(&calls[i].qualifier.v);
    ASSERT_NE(r, nullptr) << i;
    capped += r->receiver.size() == tarv_code_domain::kMaxReceiverBytes && r->receiver.starts_with("a.b().b()");
  }
  EXPECT_EQ(capped, kChain - 63);  // the 63 shortest receivers fit whole
  EXPECT_EQ(tarv_parser_testing::qualifier_text(calls.back().qualifier), R"(Attribute { base: "a", name: "b" })");
  EXPECT_EQ(tarv_parser_testing::qualifier_text(calls[0].qualifier), R"(ComplexReceiver { receiver: "", name: "w" })");
  EXPECT_EQ(tarv_parser_testing::qualifier_text(calls[1].qualifier), R"(ComplexReceiver { receiver: "", name: "z" })");
  EXPECT_EQ(tarv_parser_testing::qualifier_text(calls[2].qualifier), R"(Attribute { base: "x", name: "y" })");
}

// Shapes where each element asks about the ones before or around it: a
// route's groups, the lambdas around a builder, a builder chain's calls, a
// context's sets. Answered by search, they took a quarter of a minute.
TEST(CsharpLongInput, GroupsLambdasAndContextsAreReadOnce) {
  constexpr size_t kChain = 100000, kDeep = 2500, kSets = 20000;

  // Groups chained in front of a route make its prefix.
  auto groups = parse_cs("app" + repeat(".MapGroup(\"/g\")", kChain) + ".MapGet(\"x\", () => 1);");
  EXPECT_EQ(groups.qnames(nk::ROUTE), (std::vector<std::string>{"GET " + repeat("/g", kChain) + "/x"}));

  // Tables named deep inside builder lambdas and along one builder chain.
  // The call met first names the table: the outermost of the chain.
  std::string line_chain;
  for (size_t i = 0; i < kDeep; ++i) line_chain += ".HasKey(k => k.Id).ToTable(\"lines" + std::to_string(i) + "\")";
  auto deep = parse_cs("class Shop : DbContext { void OnModelCreating(ModelBuilder m) {"
                       " m.Entity<Order>(o => " + repeat("f(() => { ", kDeep) + repeat("q.ToTable(\"no\"); ", kDeep) +
                       "o.ToTable(\"orders\"); " + repeat("}); ", kDeep - 1) + "}));"
                       " m.Entity<Line>()" + line_chain + "; } }");
  EXPECT_EQ(deep.cell(deep.node(nk::DATA_ENTITY, "data_entity:sql:Order"), ct::CODE),
            R"({"orm":"efcore","table":"orders"})");
  EXPECT_EQ(deep.cell(deep.node(nk::DATA_ENTITY, "data_entity:sql:Line"), ct::CODE),
            R"({"orm":"efcore","table":"lines2499"})");

  // A context with many sets and many configured models.
  std::string sets, models;
  for (size_t i = 0; i < kSets; ++i) {
    sets += "DbSet<E" + std::to_string(i) + "> S" + std::to_string(i) + " { get; set; } ";
    models += "m.Entity<E" + std::to_string(i % 2 ? i : i + kSets) + ">().ToTable(\"t\"); ";
  }
  auto many = parse_cs("class Big : DbContext { " + sets + "void OnModelCreating(ModelBuilder m) { " + models + "} }");
  EXPECT_EQ(many.lines("[orm-efcore]"),
            (std::vector<std::string>{"[orm-efcore] contexts=1 entities=30000 table_cells=30000 (to_table=20000 "
                                      "table_attr=0 dbset_name=10000 type_name=0) in src/Api/Orders.cs"}));
}

}  // namespace long_input_test
}  // namespace tarv_parser_csharp::testing
