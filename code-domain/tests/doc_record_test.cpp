// Reading documentation snapshot manifest lines.
#include <gtest/gtest.h>

#include "code-domain/src/doc_record.h"

namespace doc_record_test {

namespace cd = tarv_code_domain;
namespace json = tarv_core::json;

namespace {

TEST(DocRecord, ReadsObjectAndArrayForms) {
  cd::DocRecord notion{"p", "t", {cd::DocSourceKind::Notion, std::nullopt, std::nullopt, std::nullopt}};
  cd::DocRecord wiki{"p", "t", {cd::DocSourceKind::Wiki, std::nullopt, "s", std::nullopt}};
  struct Case {
    std::string_view line;
    cd::DocRecord want;
  } cases[] = {
      {R"({"rel_path":"p","text":"t","provenance":{"kind":"Notion"}})", notion},
      {R"({"rel_path":"p","text":"t","provenance":{"kind":"Notion","url":null}})", notion},
      {R"({"id":7,"rel_path":"p","text":"t","provenance":{"id":7,"kind":"Notion"}} )", notion},
      {R"(["p","t",["Wiki",null,"s",null]])", wiki},
      {R"({"rel_path":"p","text":"t","provenance":{"kind":{"Wiki":null},"container":"s"}})", wiki},
  };
  for (const auto& c : cases) {
    auto r = cd::read_doc_record(c.line);
    ASSERT_TRUE(r) << c.line << ": " << r.error().message;
    EXPECT_EQ(*r, c.want) << c.line;
  }
  EXPECT_EQ(cd::DocRecord::for_file("docs/a.md", "# A").provenance, cd::DocProvenance{});
}

TEST(DocRecord, ErrorMessages) {
  struct Case {
    std::string_view line;
    std::string_view message;
  } cases[] = {
      {R"({"text":"t","provenance":{"kind":"File"}})", "missing field `rel_path`"},
      {R"({"provenance":{"kind":"File"}})", "missing field `rel_path`"},
      {R"({"rel_path":"p","rel_path":"q","text":"t"})", "duplicate field `rel_path`"},
      {R"({"rel_path":"p","text":"t","provenance":{"kind":"notion"}})",
       "unknown variant `notion`, expected one of `File`, `Confluence`, `Notion`, `Wiki`"},
      {R"({"rel_path":"p","text":"t","provenance":{"kind":1}})", "invalid type: integer `1`, expected variant identifier"},
      {R"(["p","t"])", "invalid length 2, expected struct DocRecord with 3 elements"},
      {R"(["p","t",["Wiki",null]])", "invalid length 2, expected struct DocProvenance with 4 elements"},
      {R"("p")", "invalid type: string \"p\", expected struct DocRecord"},
      {R"({"rel_path":"p","text":"t","provenance":{"kind":"File"}} x)", "trailing characters"},
      {R"({"rel_path":"p","text":"t","provenance":{"kind":"File"}}{})", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = cd::read_doc_record(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error().message, c.message) << c.line;
  }
  auto r = cd::read_doc_record(R"({"text":"t"})");
  EXPECT_EQ(json::describe(R"({"text":"t"})", r.error()), "missing field `rel_path` at line 1 column 12");
  // A variant written as an object is placed in the line; one too long to
  // be a variant is not read as one.
  const std::string named = R"({"rel_path":"p","text":"t","provenance":{"kind":{"Wikk":null}}})";
  r = cd::read_doc_record(named);
  EXPECT_EQ(json::describe(named, r.error()),
            "unknown variant `Wikk`, expected one of `File`, `Confluence`, `Notion`, `Wiki` at line 1 column 55");
  const std::string padded =
      R"({"rel_path":"p","text":"t","provenance":{"kind":{"Wiki":)" + std::string(5000, ' ') + "null}}}";
  r = cd::read_doc_record(padded);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: map, expected variant identifier");
}

// A line is read into its record without a document tree: a long text
// comes back whole.
TEST(DocRecord, LongTextsReadWhole) {
  const std::string text(1 << 20, 'x');
  auto r = cd::read_doc_record(R"({"rel_path":"p","text":")" + text + R"(","provenance":{"kind":"File"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, text);
}

}  // namespace

}  // namespace doc_record_test
