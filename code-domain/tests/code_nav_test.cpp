#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "code-domain/src/code_nav.h"

namespace tarv_code_domain {
namespace code_nav_test {

const NodeId P1(1), P2(2), N7(7);

TEST(CodeNavTest, RecordKeepsEveryChildAndLastNames) {
  CodeNav nav;
  nav.record(N7, "f", "a", 3, P1);
  nav.record(N7, "f", "b", 4, P1);
  nav.record(N7, "g", "b", 4, P2);
  EXPECT_EQ(nav.node_qnames.at(N7), "b");
  EXPECT_EQ(nav.node_names.at(N7), "g");
  EXPECT_EQ(nav.node_kinds.at(N7), 4u);
  EXPECT_EQ(nav.parents.at(N7), P2);
  EXPECT_EQ(nav.children.at(P1), (std::vector<NodeId>{N7, N7}));
  EXPECT_EQ(nav.children.at(P2), (std::vector<NodeId>{N7}));
  // Without a parent nothing is touched but the names and kind; empty texts are stored.
  nav.record(NodeId(9), "", "", 0, std::nullopt);
  EXPECT_EQ(nav.node_names.at(NodeId(9)), "");
  EXPECT_FALSE(nav.parents.contains(NodeId(9)));
}

TEST(CodeNavTest, FactsAreDeduplicatedByEveryField) {
  CodeNav nav;
  NavFact a = NavFact::ClientHost{"graphql", "api.example.com", 3};
  nav.record_fact(N7, a);
  nav.record_fact(N7, a);
  nav.record_fact(N7, NavFact::ClientHost{"graphql", "api.example.com", 4});
  // Same fields in another variant, and nested mounts that differ.
  nav.record_fact(N7, NavFact::ClientBase{"graphql", "api.example.com", 3});
  nav.record_fact(N7, NavFact::MountArg{1, "reg", 0, Mount::Param{"p::f", 0, ""}});
  nav.record_fact(N7, NavFact::MountArg{1, "reg", 0, Mount::Param{"p::f", 1, ""}});
  nav.record_fact(N7, NavFact::MountArg{1, "reg", 0, Mount::Param{"p::f", 0, ""}});
  nav.record_fact(N7, NavFact::ClassMethod{});
  nav.record_fact(N7, NavFact::ClassMethod{});
  const auto& list = nav.facts.at(N7);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0], a);
  EXPECT_EQ(list[2].index(), 7u);
  EXPECT_EQ(list[5].index(), 9u);
}

// Long lists are indexed: the answers must be those of reading the list,
// also when the list was changed other than by recording.
TEST(CodeNavTest, LongFactListsKeepFirstOfEachFact) {
  auto host = [](uint32_t i) { return NavFact{NavFact::ClientHost{"graphql", "h" + std::to_string(i % 50), i % 7}}; };
  auto reference = [](std::vector<NavFact>& list, const NavFact& f) {
    if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
  };
  struct Case {
    const char* name;
    // Applied to the recorded list (and the reference) before the second round.
    void (*change)(std::vector<NavFact>&);
  } cases[] = {
      {"recorded only", [](std::vector<NavFact>&) {}},
      {"shortened", [](std::vector<NavFact>& l) { l.resize(20); }},
      {"short again", [](std::vector<NavFact>& l) { l.resize(3); }},
      {"appended to", [](std::vector<NavFact>& l) { l.push_back(NavFact::RefName{"x"}); }},
      {"erased", [](std::vector<NavFact>& l) { l.clear(); }},
  };
  for (const auto& c : cases) {
    CodeNav nav;
    std::vector<NavFact> want;
    for (uint32_t i = 0; i < 400; ++i) {
      nav.record_fact(N7, host(i));
      nav.record_fact(P1, host(i * 3));  // another node's facts share the index
      reference(want, host(i));
    }
    EXPECT_EQ(nav.facts.at(N7), want) << c.name;
    c.change(nav.facts[N7]);
    c.change(want);
    for (uint32_t i = 0; i < 400; ++i) {
      nav.record_fact(N7, host(i * 11));
      reference(want, host(i * 11));
    }
    nav.record_fact(N7, NavFact::RefName{"x"});
    reference(want, NavFact::RefName{"x"});
    EXPECT_EQ(nav.facts.at(N7), want) << c.name;
  }
}

TEST(CodeNavTest, LocalTypesConflictStaysEmpty) {
  CodeNav nav;
  struct Step {
    const char* var;
    const char* type;
    const char* want;  // stored type of `var` afterwards, null when absent
  } steps[] = {
      {"x", "int", "int"}, {"x", "int", "int"}, {"x", "str", ""}, {"x", "int", ""}, {"x", "", ""},
      {"y", "", ""},       {"", "int", nullptr},
  };
  for (const auto& s : steps) {
    nav.record_local_type(N7, s.var, s.type);
    const auto& m = nav.local_types[N7];
    auto it = m.find(s.var);
    if (s.want) {
      ASSERT_NE(it, m.end()) << s.var;
      EXPECT_EQ(it->second, s.want) << s.var << " " << s.type;
    } else {
      EXPECT_EQ(it, m.end());
    }
  }
}

TEST(CodeNavTest, EmptyTextsAreIgnoredWhereTheyMeanNothing) {
  CodeNav nav;
  nav.record_field_type(N7, "", "A");
  nav.record_field_type(N7, "f", "");
  EXPECT_FALSE(nav.field_types.contains(N7));
  nav.record_field_type(N7, "f", "A");
  nav.record_field_type(N7, "f", "B");
  EXPECT_EQ(nav.field_types.at(N7).at("f"), "B");
  nav.record_method_sig(N7, "(int) string");
  nav.record_method_sig(N7, "");
  nav.record_return_type(N7, "T");
  nav.record_return_type(N7, "");
  EXPECT_EQ(nav.method_sigs.at(N7), "(int) string");
  EXPECT_EQ(nav.return_types.at(N7), "T");
  nav.record_method_sig(P1, "");
  EXPECT_FALSE(nav.method_sigs.contains(P1));
}

}  // namespace code_nav_test
}  // namespace tarv_code_domain
