#include <gtest/gtest.h>

#include "code-domain/src/file_parse.h"

namespace tarv_code_domain {
namespace file_parse_test {

const NodeId N7(7);

TEST(FileParseTest, DefaultIsEmpty) {
  FileParse fp;
  EXPECT_TRUE(fp.nodes.empty() && fp.edges.empty() && fp.imports.empty() && fp.calls.empty() &&
              fp.unresolved.empty() && fp.accessors.empty());
  EXPECT_TRUE(fp.nav.empty());
  fp.accessors.insert(N7);
  fp.accessors.insert(N7);
  EXPECT_EQ(fp.accessors.size(), 1u);
}

TEST(FileParseTest, QualifierDebugText) {
  struct Case {
    CallQualifier q;
    const char* want;
  } cases[] = {
      {CallQualifier::Bare{"run"}, R"(Bare("run"))"},
      {CallQualifier::SelfMethod{"save"}, R"(SelfMethod("save"))"},
      {CallQualifier::SuperMethod{"init"}, R"(SuperMethod("init"))"},
      {CallQualifier::Attribute{"os", "getenv"}, R"(Attribute { base: "os", name: "getenv" })"},
      {CallQualifier::ComplexReceiver{"os", "getenv"}, R"(ComplexReceiver { receiver: "os", name: "getenv" })"},
      {CallQualifier::Bare{"a\"b\\c\t\n\r"}, R"(Bare("a\"b\\c\t\n\r"))"},
      {CallQualifier::Bare{std::string("x\0y", 3)}, R"(Bare("x\0y"))"},
      {CallQualifier::Bare{"\x1b \u00e9\u200b\u0301'"}, "Bare(\"\\u{1b} \u00e9\\u{200b}\\u{301}'\")"},
      // Texts that would join ambiguously stay distinct.
      {CallQualifier::Attribute{"a\", name: \"b", "c"}, R"(Attribute { base: "a\", name: \"b", name: "c" })"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.q), c.want);
  EXPECT_NE(CallQualifier(CallQualifier::Attribute{"os", "getenv"}),
            CallQualifier(CallQualifier::ComplexReceiver{"os", "getenv"}));
  EXPECT_EQ(CallQualifier(CallQualifier::ComplexReceiver{"a.b", "c"}).name(), "c");
}

TEST(FileParseTest, RecordsCompareEveryField) {
  CallSite a{NodeId(1), CallQualifier::Bare{"f"}, 2};
  CallSite b = a;
  EXPECT_EQ(a, b);
  b.line = 3;
  EXPECT_NE(a, b);
  EXPECT_EQ(ParseError::no_tree().message(), "tree-sitter parse produced no tree");
  EXPECT_EQ(ParseError::language_init("incompatible version 16").message(),
            "tree-sitter language init failed: incompatible version 16");
  EXPECT_EQ(clamp_line(5), 5u);
  EXPECT_EQ(clamp_line(1ULL << 40), UINT32_MAX);
}

}  // namespace file_parse_test
}  // namespace tarv_code_domain
