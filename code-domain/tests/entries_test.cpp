// Entry cells: the validation messages, merging and removal by key, and the
// lenient reading of constraint rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/entries.h"
#include "core/src/json_reader.h"

namespace entries_test {

namespace xi = tarv_code_domain::external_inputs;
namespace ct = tarv_code_domain::cell_type;
namespace json = tarv_core::json;
using tarv_core::CellPayload;

namespace {

json::Value parse(std::string_view s) {
  auto v = json::parse(s);
  EXPECT_TRUE(v) << s;
  return *v;
}

TEST(Entries, ValidationMessages) {
  const std::string a128(128, 'a'), a129(129, 'a');
  std::string e128;
  for (int i = 0; i < 128; ++i) e128 += "\u00e9";
  const std::string conv4096 = std::string(4096, 'x'), conv4097 = std::string(4097, 'x');
  struct Case {
    tarv_core::CellTypeId cell;
    std::string entry;
    std::optional<std::string> message;
  } cases[] = {
      {ct::CONSTRAINT, R"([1])", "entry must be a JSON object"},
      {ct::VECTOR, R"("x")", "entry must be a JSON object"},
      {ct::VECTOR, R"({"id":"a"})", "`source` None is not one of api | overlay | adr"},
      {ct::DECISION, R"({"source":"API","id":"a"})", R"(`source` Some("API") is not one of api | overlay | adr)"},
      {ct::DECISION, R"({"source":null,"id":"a"})", "`source` None is not one of api | overlay | adr"},
      {ct::DECISION, R"({"source":5,"id":"a"})", "`source` must be a string"},
      {ct::DECISION, R"({"source":"api"})", "`id` is required"},
      {ct::DECISION, R"({"source":"api","id":7})", "`id` must be a string"},
      {ct::DECISION, R"({"source":"api","id":")" + a128 + R"(","title":"t"})", std::nullopt},
      {ct::DECISION, R"({"source":"api","id":")" + e128 + R"(","title":"t"})", std::nullopt},
      {ct::DECISION, R"({"source":"api","id":")" + a129 + R"(","title":"t"})",
       "`id` \"" + a129 + "\" must be 1..=128 chars with no control chars"},
      {ct::DECISION, R"({"source":"api","id":"a\tb","title":"t"})",
       R"(`id` "a\tb" must be 1..=128 chars with no control chars)"},
      {ct::DECISION, R"({"source":"api","id":"a\u0085","title":"t"})",
       "`id` \"a\\u{85}\" must be 1..=128 chars with no control chars"},
      {ct::DECISION, R"({"source":"api","id":"","title":"t"})", R"(`id` "" must be 1..=128 chars with no control chars)"},
      {ct::VECTOR, R"({"source":"api","id":"a"})", "VECTOR takes a vector payload, not an entry"},
      {ct::ENV, R"({"source":"api","id":"a"})", "cell type 12 takes no external entries"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a"})", R"(`kind` "" is not one of forbid_edge | no_cycle | invariant | allow | component | layer)"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"Invariant"})",
       R"(`kind` "Invariant" is not one of forbid_edge | no_cycle | invariant | allow | component | layer)"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"forbid_edge","from":" ","to":"b"})",
       "kind forbid_edge needs `from` and `to`"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"allow","from":3})", "`from` must be a string"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"allow","from":"x","to":"y"})", std::nullopt},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"invariant","text":""})", "kind invariant needs `text`"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"component","paths":["x"]})", "kind component needs `name`"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"component","name":"c","paths":["x",""]})",
       "kind component needs `paths`: a non-empty array of non-empty strings"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"layer","name":"l","rank":-1,"components":["c"]})",
       "kind layer needs `rank`: an integer 0..=4294967295"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"layer","name":"l","rank":1.5,"components":["c"]})",
       "kind layer needs `rank`: an integer 0..=4294967295"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"layer","name":"l","rank":1.0,"components":["c"]})",
       "kind layer needs `rank`: an integer 0..=4294967295"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"layer","name":"l","rank":4294967296,"components":["c"]})",
       "kind layer needs `rank`: an integer 0..=4294967295"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"layer","name":"l","rank":0,"components":[]})",
       "kind layer needs `components`: a non-empty array of non-empty strings"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"layer","name":"l","rank":0,"components":["c"],"strict":null})",
       std::nullopt},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"layer","name":"l","rank":0,"components":["c"],"strict":"y"})",
       "`strict` must be a bool"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"no_cycle","scope":1})", "`scope` must be a string"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"no_cycle","categories":["CALLS","IMPORTS"]})", std::nullopt},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"no_cycle","categories":[]})", std::nullopt},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"no_cycle","categories":["CALLS","calls"]})",
       R"(category "calls" is not an edge category name)"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"no_cycle","categories":[{"b":1,"a":2}]})",
       R"(category {"a":2,"b":1} is not an edge category name)"},
      {ct::CONSTRAINT, R"({"source":"api","id":"a","kind":"no_cycle","categories":"CALLS"})",
       "`categories` must be an array of edge category names"},
      {ct::DECISION, R"({"source":"adr","id":"a","title":" ","text":"t"})", std::nullopt},
      {ct::DECISION, R"({"source":"adr","id":"a","title":" "})", "a DECISION needs `title` or `text`"},
      {ct::DECISION, R"({"source":"adr","id":"a","status":1,"title":"t"})", "`status` must be a string"},
      {ct::CONV, R"({"source":"api","id":"a","text":")" + conv4096 + R"("})", std::nullopt},
      {ct::CONV, R"({"source":"api","id":"a","text":")" + conv4097 + R"("})", "`text` must be 1..=4096 chars (got 4097)"},
      {ct::CONV, R"({"source":"api","id":"a","text":"   "})", "`text` must be 1..=4096 chars (got 3)"},
      {ct::CONV, R"({"source":"api","id":"a"})", "`text` must be 1..=4096 chars (got 0)"},
      {ct::CONV, R"({"source":"api","id":"a","text":"t","by":false})", "`by` must be a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(xi::validate_entry(c.cell, parse(c.entry)), c.message) << c.entry.substr(0, 120);
}

TEST(Entries, MergeAndRemove) {
  auto merged = xi::merge_entry(std::nullopt, parse(R"({"source":"api","id":"b","kind":"allow"})"));
  ASSERT_TRUE(merged);
  merged = xi::merge_entry(*merged.value, parse(R"({"source":"api","id":"a","status":"Accepted"})"));
  merged = xi::merge_entry(*merged.value, parse(R"({"source":"overlay","id":"a"})"));
  merged = xi::merge_entry(*merged.value, parse(R"({"source":"api","id":"z"})"));
  merged = xi::merge_entry(*merged.value, parse(R"({"source":"api","id":"b","text":"second"})"));
  ASSERT_TRUE(merged);
  EXPECT_TRUE(merged.value->is_json());
  EXPECT_EQ(merged.value->view(),
            R"([{"id":"a","source":"api","status":"accepted"},{"id":"b","source":"api","text":"second"},)"
            R"({"id":"z","source":"api"},{"id":"a","source":"overlay"}])");
  // Merging the same entry again changes nothing.
  auto again = xi::merge_entry(*merged.value, parse(R"({"id":"z","source":"api"})"));
  EXPECT_EQ(again.value->view(), merged.value->view());

  for (const auto& bad : {CellPayload::text("[]"), CellPayload::json(R"({"a":1})"), CellPayload::bytes("[]"),
                          CellPayload::json("[")}) {
    auto r = xi::merge_entry(bad, parse(R"({"source":"api","id":"a"})"));
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error, "the existing cell is not an entry array");
  }

  auto fewer = xi::remove_entry(*merged.value, "api", "z");
  ASSERT_TRUE(fewer);
  EXPECT_EQ(fewer->view().find(R"("z")"), std::string::npos);
  EXPECT_EQ(xi::remove_entry(*merged.value, "api", "z ")->view(), merged.value->view());
  EXPECT_EQ(xi::remove_entry(CellPayload::json(R"([{"source":"api","id":"a"}])"), "api", "a"), std::nullopt);
  EXPECT_EQ(xi::remove_entry(CellPayload::text("plain"), "api", "a"), CellPayload::text("plain"));
  // An untouched array still comes back canonical.
  EXPECT_EQ(xi::remove_entry(CellPayload::json(R"([{"source":"b","id":"1"},{"id":"0","source":"a"}])"), "x", "y"),
            CellPayload::json(R"([{"id":"0","source":"a"},{"id":"1","source":"b"}])"));

  EXPECT_EQ(xi::entry_key(parse(R"({"source":1,"id":" a"})")), (std::pair<std::string, std::string>{"", " a"}));
}

TEST(Entries, ConstraintRules) {
  using K = xi::ConstraintKind;
  auto rules = xi::parse_constraints(CellPayload::json(R"([
    {"source":" elsewhere ","id":" r1 ","kind":"forbid_edge","from":" a ","to":"b","categories":["nope"],"decl":"x:3"},
    {"source":"api","kind":"invariant","text":"t"},
    7,
    {"source":"api","id":"l","kind":"layer","name":"L","rank":2,"components":[" c "],"strict":true},
    {"source":"api","id":"n","kind":"no_cycle","scope":" s "},
    {"source":"api","id":"bad","kind":"layer","name":"L","rank":2,"components":["c"],"strict":1},
    {"source":"api","id":"cat","kind":"no_cycle","categories":[1]}
  ])"));
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0], (xi::ConstraintRule{"r1", "elsewhere", "x:3", {"nope"}, K{K::ForbidEdge{"a", "b"}}}));
  EXPECT_EQ(rules[1], (xi::ConstraintRule{"l", "api", std::nullopt, {}, K{K::Layer{"L", 2, {"c"}, true}}}));
  EXPECT_EQ(rules[2], (xi::ConstraintRule{"n", "api", std::nullopt, {}, K{K::NoCycle{" s "}}}));
  EXPECT_EQ(rules[1].kind.name(), "layer");
  EXPECT_TRUE(xi::parse_constraints(CellPayload::text("[]")).empty());
  EXPECT_TRUE(xi::parse_constraints(CellPayload::json("nope")).empty());
  EXPECT_EQ(xi::constraint_rule(parse(R"({"source":"api","id":"c","kind":"component","name":"C","paths":["p"]})"))
                ->kind.name(),
            "component");
}

}  // namespace

}  // namespace entries_test
