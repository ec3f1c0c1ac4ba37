// The field rules of the contract analyses over hand-made field lists: type
// texts, JSON sections, protobuf and Avro, and the evolution of a section
// between a revision and the working tree. Each change renders as one line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/contracts/avro_rules.h"
#include "engine/src/contracts/contract_breaks.h"
#include "engine/src/contracts/json_rules.h"
#include "engine/src/contracts/proto_rules.h"

namespace tarv_engine::contract_fields {
namespace contracts_rules_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// name:type[!] with '!' for required; "name" alone has no type.
Field fld(std::string spec) {
  Field f;
  if (!spec.empty() && spec.back() == '!') {
    f.required = true;
    spec.pop_back();
  }
  size_t colon = spec.find(':');
  f.name = spec.substr(0, colon);
  if (colon != std::string::npos) f.type = spec.substr(colon + 1);
  return f;
}

FieldList fields(std::initializer_list<const char*> specs) {
  FieldList out;
  for (const char* s : specs) out.push_back(fld(s));
  return out;
}

std::string line(const FieldChange& c) {
  return c.section + " " + c.field + " " + c.change + " " + c.producer.value_or("-") + " " +
         c.consumer.value_or("-") + " " + c.rule + (c.breaking ? " !" : "");
}

std::vector<std::string> lines(const Diff& d) {
  std::vector<std::string> out;
  for (const FieldChange& c : d.changes) out.push_back(line(c));
  if (d.truncated) out.push_back("(truncated)");
  return out;
}

TEST(TypeTexts, SplitTopKeepsNestedAlternativesTogether) {
  EXPECT_THAT(split_top("array<string|null>|integer"), ElementsAre("array<string|null>", "integer"));
  EXPECT_THAT(split_top(""), ElementsAre(""));
  EXPECT_THAT(split_top("a | b"), ElementsAre("a ", " b"));
  EXPECT_THAT(split_top("x)|y"), ElementsAre("x)", "y"));  // depth never goes below zero
}

TEST(TypeTexts, JsonTypeChangeVerdicts) {
  struct Case {
    const char* from;
    const char* to;
    TypeChange want;
  } cases[] = {
      {"integer", "integer", TypeChange::None},
      {"integer", "any", TypeChange::None},
      {"any", "integer", TypeChange::Untyped},
      {"integer", "number", TypeChange::Widened},
      {"number", "integer", TypeChange::Changed},
      {"string(date-time)", "string", TypeChange::Widened},
      {"string", "string(date-time)", TypeChange::Changed},
      {"string|null", "string", TypeChange::Changed},
      {"string", "string|null", TypeChange::Widened},
  };
  for (const Case& c : cases) EXPECT_EQ(json_type_change(c.from, c.to), c.want) << c.from << " -> " << c.to;
  EXPECT_EQ(type_change_code(TypeChange::None), -1);
  EXPECT_EQ(type_change_code(TypeChange::Untyped), 2);
}

TEST(TypeTexts, ReferencesAndParents) {
  EXPECT_TRUE(is_ref_text("#/components/schemas/Order"));
  EXPECT_TRUE(is_ref_text("order.yaml"));
  EXPECT_FALSE(is_ref_text("string"));
  EXPECT_FALSE(is_ref_text("order.YAML"));
  EXPECT_FALSE(is_ref(std::optional<std::string>()));
  EXPECT_THAT(parents_of("items[].price.amount"), ElementsAre("items", "items[]", "items[].price"));
  EXPECT_THAT(parents_of(".x"), IsEmpty());
}

Diff section(const FieldList& p, const FieldList& c, const SectionRules& rules, bool pt = false, bool trunc_c = false) {
  Diff d;
  json_section(d, "s", {p, pt}, {c, trunc_c}, rules);
  return d;
}

TEST(JsonSection, RefGateStopsTheSection) {
  EXPECT_THAT(lines(section(fields({"$ref:#/A", "x:integer"}), fields({"x:string"}), MESSAGE_RULES)),
              ElementsAre("s $ref unknown #/A - unresolved_ref"));
  // The same target on both sides: the rest is judged.
  EXPECT_THAT(lines(section(fields({"$ref:#/A", "x:integer"}), fields({"$ref:#/A", "x:string"}), MESSAGE_RULES)),
              ElementsAre("s x type integer string type_changed !"));
}

TEST(JsonSection, ReferencedParentsAndNestedFields) {
  // A field under a parent whose reference changed: one record for the parent.
  EXPECT_THAT(lines(section(fields({"c:#/A", "c.name:string"}), fields({"c:#/B", "c.name:integer"}), MESSAGE_RULES)),
              ElementsAre("s c unknown #/A #/B unresolved_ref"));
  // A consumer-only object and its nested fields: only the object.
  EXPECT_THAT(lines(section(fields({}), fields({"addr:object", "addr.street:string"}), MESSAGE_RULES)),
              ElementsAre("s addr consumer_only - object consumer_field_not_produced !"));
}

TEST(JsonSection, RuleSets) {
  // Requests: a required top-level producer field the consumer lacks breaks;
  // one nested under an object the consumer lacks is left alone.
  EXPECT_THAT(lines(section(fields({"id:string!", "opt:string", "a.b:string!"}), fields({}), REQUEST_RULES)),
              ElementsAre("s id producer_only string - missing_required_field !"));
  // Responses never compare types nor report producer extras.
  EXPECT_THAT(lines(section(fields({"x:integer", "y:string"}), fields({"x:string", "z:string"}), RESPONSE_RULES)),
              ElementsAre("s z consumer_only - string consumer_expects_undeclared_field !"));
  EXPECT_THAT(lines(section(fields({"x"}), fields({"x:string"}), MESSAGE_RULES)),
              ElementsAre("s x unknown - string untyped"));
  EXPECT_THAT(lines(section(fields({"extra:string"}), fields({}), MESSAGE_RULES)),
              ElementsAre("s extra producer_only string - producer_extra_field"));
}

TEST(JsonSection, TruncatedSidesOnlyMarkTheDiff) {
  EXPECT_THAT(lines(section(fields({}), fields({"x:string"}), MESSAGE_RULES, true)), ElementsAre("(truncated)"));
  EXPECT_THAT(lines(section(fields({"x:string"}), fields({}), MESSAGE_RULES, false, true)),
              ElementsAre("(truncated)"));
}

Schema proto(std::vector<Field> fs, std::vector<std::string> reserved = {}, bool truncated = false) {
  Schema s;
  s.format = "proto";
  s.sections["fields"] = std::move(fs);
  s.reserved = std::move(reserved);
  s.truncated = truncated;
  return s;
}

Field pf(const char* name, const char* type, uint64_t number, bool repeated = false) {
  Field f;
  f.name = name;
  f.type = type;
  f.number = number;
  f.repeated = repeated;
  return f;
}

TEST(ProtoRules, NumbersNamesAndReservations) {
  EXPECT_THAT(lines(proto_rules(proto({pf("a", "string", 1)}), proto({pf("b", "string", 1)}))),
              ElementsAre("fields a name a b proto_renamed"));
  EXPECT_THAT(lines(proto_rules(proto({pf("a", "string", 1)}), proto({pf("a", "string", 2)}))),
              ElementsAre("fields a number 1 2 proto_number_changed !"));
  EXPECT_THAT(lines(proto_rules(proto({pf("a", "string", 1)}), proto({pf("b", "int32", 1, true)}))),
              ElementsAre("fields a type string int32 proto_wire_type !",
                          "fields a label singular repeated proto_cardinality_changed !",
                          "fields a name a b proto_renamed"));
  EXPECT_THAT(lines(proto_rules(proto({pf("m", "shop.Money", 3)}), proto({pf("m", "Money", 3)}))), IsEmpty());
  EXPECT_THAT(lines(proto_rules(proto({pf("a", "string", 5)}), proto({}, {"5"}))),
              ElementsAre("fields a reserved string reserved proto_reserved_reused !"));
  EXPECT_THAT(lines(proto_rules(proto({pf("a", "string", 5)}), proto({}))),
              ElementsAre("fields a producer_only string - proto_unknown_field"));
  EXPECT_THAT(lines(proto_rules(proto({}, {}, true), proto({pf("b", "string", 9)}))), ElementsAre("(truncated)"));
}

TEST(ProtoRules, ReservedEntries) {
  std::vector<std::string> entries{"9 to 11", "40 to max", "7 to x", "name", " 3 "};
  for (uint64_t n : {9, 10, 11, 40, 1000, 3}) EXPECT_TRUE(reserves(entries, n)) << n;
  for (uint64_t n : {8, 12, 7, 39}) EXPECT_FALSE(reserves(entries, n)) << n;
}

Schema avro(std::vector<Field> fs, bool truncated = false) {
  Schema s;
  s.format = "avro";
  s.sections["fields"] = std::move(fs);
  s.truncated = truncated;
  return s;
}

TEST(AvroRules, ResolutionVerdicts) {
  struct Case {
    const char* writer;
    const char* reader;
    const char* rule;
  } cases[] = {
      {"int", "long", "avro_promotion"},
      {"long", "int", "avro_type_changed"},
      {"string", "null|string", "avro_type_resolves"},
      {"null|string", "string", "avro_type_changed"},
      {"int|string", "long|string", "avro_promotion"},
      {"array<int>", "array<long>", "avro_promotion"},
      {"map<int>", "array<int>", "avro_type_changed"},
      {"com.shop.Order", "Order", "avro_type_resolves"},
      {"com.shop.Order", "com.shop.Invoice", "avro_type_changed"},
      {"long", "long(timestamp-millis)", "avro_type_resolves"},
  };
  for (const Case& c : cases) {
    Diff d = avro_rules(avro({fld(std::string("f:") + c.writer)}), avro({fld(std::string("f:") + c.reader)}));
    ASSERT_EQ(d.changes.size(), 1u) << c.writer << " -> " << c.reader;
    EXPECT_EQ(d.changes[0].rule, c.rule) << c.writer << " -> " << c.reader;
  }
}

TEST(AvroRules, MissingFieldsAndDefaults) {
  Field with_default = fld("d:int");
  with_default.has_default = true;
  EXPECT_THAT(lines(avro_rules(avro({fld("w:int"), fld("x")}), avro({fld("x:int"), with_default, fld("n:int")}))),
              ElementsAre("fields w producer_only int - avro_writer_field_ignored",
                          "fields x unknown - int avro_no_schema",
                          "fields d consumer_only - int avro_reader_field_default",
                          "fields n consumer_only - int avro_reader_field_no_default !"));
  EXPECT_THAT(lines(avro_rules(avro({}, true), avro({fld("n:int")}))), ElementsAre("(truncated)"));
}

TEST(AvroRules, ParseIsBoundedAndSegmentsSplit) {
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "array<";
  deep += "int";
  for (int i = 0; i < 10000; ++i) deep += ">";
  AvroTy t = AvroTy::parse(deep);
  int depth = 0;
  for (const AvroTy* p = &t; p->kind == AvroTy::Kind::Array; p = &p->members.front()) ++depth;
  EXPECT_EQ(depth, AvroTy::kMaxDepth);
  EXPECT_EQ(avro_resolve(t, t), AvroCompat::Identical);
  EXPECT_EQ(last_segment("a.b.C"), "C");
  EXPECT_EQ(last_segment("message:proto:X"), "X");
  EXPECT_EQ(last_segment("a."), "");
}

}  // namespace contracts_rules_test
}  // namespace tarv_engine::contract_fields

namespace tarv_engine::contract_breaks {
namespace contracts_rules_test {

using contract_fields::Field;
using ::testing::ElementsAre;

Field fld(const char* name, const char* type, bool required = false) {
  Field f;
  f.name = name;
  if (type) f.type = type;
  f.required = required;
  return f;
}

std::vector<std::string> evolve(const FieldList& o, const FieldList& n, const SectionRules& rules) {
  Diff d;
  evolve_section(d, "s", {o, false}, {n, false}, rules);
  std::vector<std::string> out;
  for (const auto& c : d.changes)
    out.push_back(c.field + " " + c.change + " " + c.producer.value_or("-") + " " + c.consumer.value_or("-") + " " +
                  c.rule + (c.breaking ? " !" : ""));
  return out;
}

TEST(EvolveSection, DirectionsOfTypeChanges) {
  EXPECT_THAT(evolve({fld("n", "integer")}, {fld("n", nullptr)}, RESPONSE_RULES),
              ElementsAre("n unknown integer - untyped"));
  EXPECT_THAT(evolve({fld("n", nullptr)}, {fld("n", "integer")}, RESPONSE_RULES),
              ElementsAre("n type - integer response_type_narrowed"));
  EXPECT_THAT(evolve({fld("n", "integer")}, {fld("n", "number")}, REQUEST_RULES),
              ElementsAre("n type integer number request_type_widened"));
  EXPECT_THAT(evolve({fld("n", "integer")}, {fld("n", "number")}, RESPONSE_RULES),
              ElementsAre("n type integer number response_type_changed !"));
  EXPECT_THAT(evolve({fld("n", "integer")}, {fld("n", "string")}, PAYLOAD_RULES),
              ElementsAre("n type integer string payload_type_changed !"));
  EXPECT_THAT(evolve({fld("n", "integer")}, {fld("n", "integer", true)}, REQUEST_RULES),
              ElementsAre("n required optional required new_required_request_field !"));
}

TEST(EvolveSection, RemovalsAdditionsAndReferences) {
  EXPECT_THAT(evolve({fld("address", "object"), fld("address.street", "string")}, {}, RESPONSE_RULES),
              ElementsAre("address producer_only object - response_field_removed !"));
  EXPECT_THAT(evolve({}, {fld("id", "string", true), fld("note", "string")}, REQUEST_RULES),
              ElementsAre("id consumer_only - string new_required_request_field !",
                          "note consumer_only - string request_field_added"));
  const char* c = "#/components/schemas/Customer";
  EXPECT_THAT(evolve({fld("customer", c), fld("customer.name", "string")},
                     {fld("customer", c), fld("customer.name", "integer")}, RESPONSE_RULES),
              ::testing::IsEmpty());
  EXPECT_THAT(evolve({fld("customer", c), fld("customer.name", "string")},
                     {fld("customer", "#/components/schemas/Client"), fld("customer.name", "integer")},
                     RESPONSE_RULES),
              ElementsAre("customer unknown #/components/schemas/Customer #/components/schemas/Client unresolved_ref"));
}

// A request value that turns into a list, or a list that turns into one
// value, is named anew (tags to tags[], a body to []); old clients still
// send the old shape.
TEST(EvolveSection, RequestValuesThatChangeShape) {
  struct Case {
    FieldList o, n;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{fld("tags[]", "object"), fld("tags[].id", "integer")},
       {fld("tags", "object"), fld("tags.id", "integer")},
       {"tags type array object request_type_changed !"}},
      {{fld("status", "string")}, {fld("status[]", "string")}, {"status type string array request_type_changed !"}},
      {{fld("m[][]", "string")}, {fld("m[]", "string")}, {"m[] type array string request_type_changed !"}},
      {{fld("x", nullptr)}, {fld("x[]", "string")}, {"x unknown - array untyped"}},
      {{fld("id", "integer")},
       {fld("[]", "object"), fld("[].id", "integer")},
       {"id producer_only integer - request_field_removed", "$ type object array request_type_changed !"}},
      {{fld("[]", "object"), fld("[].id", "integer")},
       {fld("id", "integer")},
       {"$ type array object request_type_changed !", "id consumer_only - integer request_field_added"}},
      {{fld("id", "integer")},
       {fld("$", "string")},
       {"id producer_only integer - request_field_removed", "$ type object string request_type_changed !"}},
  };
  for (const Case& c : cases) EXPECT_EQ(evolve(c.o, c.n, REQUEST_RULES), c.want);
  // Responses already count the old name as removed, so they stay as they were.
  EXPECT_THAT(evolve({fld("status", "string")}, {fld("status[]", "string")}, RESPONSE_RULES),
              ElementsAre("status producer_only string - response_field_removed !",
                          "status[] consumer_only - string response_field_added"));
  // A first request body is no change of shape.
  EXPECT_THAT(evolve({}, {fld("[]", "string")}, REQUEST_RULES),
              ElementsAre("[] consumer_only - string request_field_added"));
}

TEST(BreakOptions, ModeIsCheckedExactly) {
  EXPECT_TRUE(check_mode({"full", false}).ok());
  auto bad = check_mode({"Backward", false});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "unknown avro mode `Backward`: expected one of backward, forward, full");
}

}  // namespace contracts_rules_test
}  // namespace tarv_engine::contract_breaks
