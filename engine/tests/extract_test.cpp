#include "engine/src/pipeline/steps/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/languages/languages.h"

namespace tarv_engine::extract {
namespace extract_test {

TEST(ExtractTest, DetectLanguage) {
  struct Case {
    const char* path;
    std::optional<std::string_view> lang;
  } cases[] = {
      {"cmd/main.go", "go"},
      {"a/b.py", "python"},
      {"web/app.ts", "typescript"},
      {"web/app.js", "typescript"},
      {"web/app.mjs", "typescript"},
      {"web/App.tsx", "react"},
      {"web/App.jsx", "react"},
      {"src/app/user.component.ts", "angular"},
      {"src/app/user.component.ts.bak", std::nullopt},
      {"src/App.vue", "vue"},
      {"A.kt", "kotlin"},
      {"A.java", "java"},
      {"x.scala", "scala"},
      {"x.clj", "clojure"},
      {"x.cs", "csharp"},
      {"x.php", "php"},
      {"x.rb", "ruby"},
      {"x.rs", "rust"},
      {"x.swift", "swift"},
      {"x.dart", "dart"},
      {"x.ex", "elixir"},
      {"x.sol", "solidity"},
      {"main.tf", "terraform"},
      {"api.proto", "proto"},
      {"schema.graphql", "graphql"},
      {"user.avsc", "avro"},
      {"a.c", "c_cpp"},
      {"a.h", "c_cpp"},
      {"a.tpp", "c_cpp"},
      {"a.inl", "c_cpp"},
      {"A.CPP", std::nullopt},  // extensions are case-sensitive
      {"A.C", std::nullopt},
      {"Makefile", std::nullopt},
      {".go", std::nullopt},  // a leading dot starts no extension
      {"dir.go/README", std::nullopt},
      {"build.gradle.kts", std::nullopt},  // Kotlin scripts are not parsed
  };
  for (const auto& c : cases) EXPECT_EQ(detect_language(c.path), c.lang) << c.path;
}

TEST(ExtractTest, BuiltParsersHangOnTheirRows) {
  for (const languages::Language& l : languages::table())
    EXPECT_TRUE(l.has_parser || !languages::parser_of(l)) << l.word;
  for (const auto& [word, fn] : languages::builtin_parsers()) {
    ASSERT_NE(languages::by_word(word), nullptr) << word;
    EXPECT_EQ(languages::parser_of(*languages::by_word(word)), fn) << word;
  }
  EXPECT_FALSE(languages::builtin_parsers().empty());
}

TEST(ExtractTest, BuildGroup) {
  for (auto w : {"vue", "react", "angular", "typescript"}) EXPECT_EQ(build_group(w), "typescript");
  EXPECT_EQ(build_group("kotlin"), "java");
  EXPECT_EQ(build_group("java"), "java");
  EXPECT_EQ(build_group("go"), "go");
}

TEST(ExtractTest, ModuleQnames) {
  EXPECT_EQ(path_to_qname("src/app/user.service.ts"), "src::app::user.service");
  EXPECT_EQ(path_to_qname("a.b/c"), "a.b::c");
  EXPECT_EQ(path_to_qname("win\\dir\\x.go"), "win::dir::x");
  EXPECT_EQ(path_to_qname("Makefile"), "Makefile");
  EXPECT_EQ(path_to_qname(".eslintrc.js"), ".eslintrc");
  EXPECT_EQ(synthetic_module_qname("src/net/socket.h"), "src::net::socket.h");
  EXPECT_EQ(synthetic_module_qname("src\\net\\socket.cc"), "src::net::socket.cc");
  EXPECT_EQ(synthetic_module_qname("main.c"), "main.c");
}

TEST(ExtractTest, ParseOneRefusesWhatIsNotBuilt) {
  for (auto lang : {"cobol", "Python", "Go", ""}) {
    auto r = parse_one("x = 1\n", "a.x", lang);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << lang;
    EXPECT_EQ(std::get<std::string>(r), "unsupported language: " + std::string(lang));
  }
}

TEST(ExtractTest, ParseFileToJsonAnswers) {
  auto bad = parse_file_to_json("x", "a.x", "cobol");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unsupported language: cobol");
  auto ok = parse_file_to_json("package main\n", "cmd/ma\"in.go", "go");
  ASSERT_TRUE(ok) << ok.error().message;
  auto module = tarv_core::NodeId::from_parts("code", tarv_core::RepoId(0), tarv_code_domain::node_kind::MODULE,
                                              "cmd::ma\"in");
  EXPECT_EQ(ok.value(), "[{\"id\":" + std::to_string(module.value) +
                            ",\"kind\":1,\"name\":\"ma\\\"in\",\"qname\":\"cmd::ma\\\"in\",\"confidence\":\"strong\"}]");
}

TEST(ExtractTest, ParseOneAsContainsExceptions) {
  route::ParseFn throws = [](std::string_view, std::string_view, std::string_view,
                             const route::ParseContext&) -> route::ParseOutcome {
    throw std::runtime_error("boom");
  };
  auto r = parse_one_as(throws, "", "a.go", "go", "a", route::ParseContext{});
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "parser failure: boom");
}

// Sets an environment variable for one scope.
struct ScopedEnv {
  const char* name;
  ScopedEnv(const char* n, const char* value) : name(n) { ::setenv(n, value, 1); }
  ~ScopedEnv() { ::unsetenv(name); }
};

TEST(ExtractTest, ParseBudget) {
  {
    ScopedEnv env("TARV_PARSE_BUDGET_MS", "250");
    EXPECT_EQ(parse_budget_ms(10 << 20), 250u);
  }
  {
    ScopedEnv env("TARV_PARSE_BUDGET_MS", "0");
    EXPECT_EQ(parse_budget_ms(1), 0u);
  }
  {
    ScopedEnv env("TARV_PARSE_BUDGET_MS", "soon");  // not a number: the default
    EXPECT_EQ(parse_budget_ms(0), parse_budget_ms(0));
    EXPECT_GE(parse_budget_ms(0), 1000u);
  }
  EXPECT_GT(parse_budget_ms(2 << 20), parse_budget_ms(1 << 10));
}

// Deeply nested valid code: costly to parse for its size.
std::string nested_typescript(size_t depth) {
  std::string s = "const x = ";
  s.append(depth, '[');
  s.append(depth, ']');
  s += ";\n";
  return s;
}

TEST(ExtractTest, AParseThatOutrunsItsBudgetIsCancelled) {
  std::string src = nested_typescript(100000);
  {
    ScopedEnv env("TARV_PARSE_BUDGET_MS", "1");
    auto r = parse_one(src, "deep.ts", "typescript");
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "parse cancelled after 1 ms");
  }
  {
    // Off: the same file parses to its end.
    ScopedEnv env("TARV_PARSE_BUDGET_MS", "0");
    auto r = parse_one(src, "deep.ts", "typescript");
    EXPECT_TRUE(std::holds_alternative<tarv_code_domain::FileParse>(r));
  }
  // A small file parses well within the default budget.
  auto ok = parse_one("export function f() {}\n", "a.ts", "typescript");
  EXPECT_TRUE(std::holds_alternative<tarv_code_domain::FileParse>(ok));
}

TEST(ExtractTest, EveryCallOfALongChainKeepsAShortReceiver) {
  // `b.add(0).add(1)..`: each call holds the chain before it. Kept whole,
  // the receiver texts of one file grow with the square of its length (a
  // 200 KB chain took gigabytes); walked again for each call, so does the
  // time. Every language keeps at most 256 bytes of a receiver.
  std::string dots, arrows;
  for (int i = 0; i < 3000; ++i) {
    dots += ".add(" + std::to_string(i) + ")";
    arrows += "->add(" + std::to_string(i) + ")";
  }
  struct Case {
    std::string_view lang, path;
    std::string src;
    size_t sites = 3000;  // Ruby keeps no call whose receiver is a call
  };
  const Case cases[] = {
      {"go", "a.go", "package a\nfunc F(b *B) { b" + dots + " }\n"},
      {"java", "A.java", "class A { void f(B b) { b" + dots + "; } }\n"},
      {"kotlin", "A.kt", "fun f(b: B) { b" + dots + " }\n"},
      {"typescript", "a.ts", "export function f(b: any) { b" + dots + "; }\n"},
      {"csharp", "A.cs", "class A { void F(B b) { b" + dots + "; } }\n"},
      {"php", "a.php", "<?php function f($b) { $b" + arrows + "; }\n"},
      {"ruby", "a.rb", "def f(b)\n  b" + dots + "\nend\n", 1},
      {"c_cpp", "a.cpp", "void f(B* b) { b" + arrows + "; }\n"},
      {"swift", "a.swift", "func f(b: B) { b" + dots + " }\n"},
      {"dart", "a.dart", "void f(B b) { b" + dots + "; }\n"},
      {"solidity", "a.sol", "contract A { function f(B b) public { b" + dots + "; } }\n"},
      {"python", "a.py", "def f(b):\n    b" + dots + "\n"},
  };
  using Q = tarv_code_domain::CallQualifier;
  for (const Case& c : cases) {
    ScopedEnv env("TARV_PARSE_BUDGET_MS", "0");
    auto r = parse_one(c.src, c.path, c.lang);
    ASSERT_TRUE(std::holds_alternative<tarv_code_domain::FileParse>(r)) << c.lang;
    const auto& calls = std::get<tarv_code_domain::FileParse>(r).calls;
    size_t longest = 0, sites = 0;
    for (const auto& site : calls) {
      std::string_view text;
      if (const auto* a = std::get_if<Q::Attribute>(&site.qualifier.v)) text = a->base;
      if (const auto* x = std::get_if<Q::ComplexReceiver>(&site.qualifier.v)) text = x->receiver;
      longest = std::max(longest, text.size());
      sites += site.qualifier.name() == "add";
    }
    EXPECT_EQ(sites, c.sites) << c.lang;
    EXPECT_LE(longest, tarv_code_domain::kMaxReceiverBytes) << c.lang;
  }
}

TEST(ExtractTest, MergeNavExtendsEveryTable) {
  using tarv_code_domain::CodeNav;
  tarv_core::NodeId a(1), b(2);
  CodeNav target, source;
  target.record(a, "a", "m::a", tarv_code_domain::node_kind::FUNCTION, std::nullopt);
  target.record_return_type(a, "int");
  source.record(a, "a2", "m::a2", tarv_code_domain::node_kind::METHOD, std::nullopt);
  source.record(b, "b", "m::b", tarv_code_domain::node_kind::CLASS, a);
  source.record_field_type(b, "f", "T");
  merge_nav(target, source);
  EXPECT_EQ(target.node_names.at(a), "a2");
  EXPECT_EQ(target.node_qnames.at(b), "m::b");
  EXPECT_EQ(target.parents.at(b), a);
  EXPECT_EQ(target.children.at(a).size(), 1u);
  EXPECT_EQ(target.field_types.at(b).at("f"), "T");
  EXPECT_EQ(target.return_types.at(a), "int");
}

}  // namespace extract_test
}  // namespace tarv_engine::extract
