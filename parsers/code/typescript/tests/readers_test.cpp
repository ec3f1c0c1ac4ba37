// The shared helpers and the decorator, literal and type-name readers.
#include "parsers/code/typescript/src/readers.h"

#include "parsers/code/typescript/src/shared_helpers.h"
#include "parsers/code/typescript/tests/fixture.h"

namespace readers_test {

namespace {

using namespace tarv_parser_typescript;
using ts_test::TsSnippet;

std::string opt(std::optional<std::string_view> v) { return v ? std::string(*v) : "<none>"; }
std::string opt(std::optional<std::string> v) { return v ? *v : "<none>"; }

TEST(SharedHelpers, StripStringQuotes) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"'a'", "a"}, {"\"a\"", "a"}, {"`a`", "a"}, {"''", ""}, {"'", "'"}, {"\"a'", "\"a'"}, {"  'x'  ", "x"},
      {"'  /x  '", "  /x  "}, {"\"'a'\"", "'a'"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_string_quotes(c.in), c.out) << c.in;
}

TEST(SharedHelpers, HeritageTypeName) {
  TsSnippet s("class A extends ns.Base<T> implements I, J<K>, x.Y {}");
  EXPECT_EQ(opt(heritage_type_name(s.find("member_expression"), s.src)), "Base");
  EXPECT_EQ(opt(heritage_type_name(s.find("type_identifier", 0, "I"), s.src)), "I");
  EXPECT_EQ(opt(heritage_type_name(s.find("generic_type"), s.src)), "J");
  EXPECT_EQ(opt(heritage_type_name(s.find("nested_type_identifier"), s.src)), "Y");
  TsSnippet c("/* c */ let x: Base<T>;");
  EXPECT_EQ(opt(heritage_type_name(c.find("comment"), c.src)), "<none>");
}

TEST(SharedHelpers, RecordCallableKeepsLargestCount) {
  TsSnippet s("const f = (a, /* c */ b) => 1; const g = x => x; function h() {}");
  Acc acc;
  NodeId id{1};
  record_callable(id, s.find("arrow_function"), acc);
  EXPECT_EQ(acc.param_counts[id], 2u);
  record_callable(id, s.find("arrow_function", 1), acc);
  EXPECT_EQ(acc.param_counts[id], 2u);
  record_callable(NodeId{2}, s.find("arrow_function", 1), acc);
  EXPECT_EQ(acc.param_counts[NodeId{2}], 1u);
  record_callable(NodeId{3}, s.find("function_declaration"), acc);
  EXPECT_TRUE(acc.param_counts.contains(NodeId{3}));
  EXPECT_EQ(acc.param_counts[NodeId{3}], 0u);
}

TEST(Readers, DecoratorsAndAccessors) {
  TsSnippet s(
      "@Component({}) @core.Injectable() export class A {\n"
      "  @Input x;\n"
      "  @A() @B() m() {}\n"
      "  get v() { return 1 } set v(x) {} static s() {} get() {}\n"
      "  'constructor'() {}\n"
      "}\n");
  Node cls = s.find("class_declaration");
  std::vector<std::string> names;
  for (Node d : class_decorators(cls)) names.push_back(opt(decorator_name(d, s.src)));
  EXPECT_EQ(names, (std::vector<std::string>{"Component", "Injectable"}));
  EXPECT_EQ(opt(decorator_name(s.find("decorator", 2), s.src)), "Input");

  Node m = s.find("method_definition");
  ASSERT_TRUE(first_decorator(m).has_value());
  EXPECT_EQ(first_decorator(m)->text(s.src), "@A()");
  EXPECT_FALSE(first_decorator(s.find("method_definition", 1)).has_value());

  EXPECT_TRUE(is_accessor(s.find("method_definition", 1)));   // get v
  EXPECT_TRUE(is_accessor(s.find("method_definition", 2)));   // set v
  EXPECT_FALSE(is_accessor(s.find("method_definition", 3)));  // static s
  EXPECT_FALSE(is_accessor(s.find("method_definition", 4)));  // a method named get
  EXPECT_FALSE(find_constructor(s.find("class_body"), s.src).has_value());
}

// A class whose parent is known lists the decorators the one-argument form
// finds through the parent; the root's are read once for every top-level
// class, also next to a stray decorator that a broken line leaves.
TEST(Readers, ClassDecoratorsWithAKnownParent) {
  for (std::string src : {std::string("@Component({}) export class A {}\n@Entity() class B {}\nclass C {}\n"),
                          std::string("@a\n;\n@b class C {}\nclass D {}\n@c @d export class E {}\n"),
                          std::string("class A {}\n@a let x = 1;\n@b class B {}\nexport default @y class G {}\n")}) {
    TsSnippet s(src);
    std::optional<std::vector<Node>> root;
    size_t classes = 0;
    for (size_t i = 0;; ++i) {
      Node cls = s.find("class_declaration", i);
      if (cls.is_null()) break;
      ++classes;
      auto names = [&](const std::vector<Node>& ds) {
        std::vector<std::string> out;
        for (Node d : ds) out.emplace_back(d.text(s.src));
        return out;
      };
      EXPECT_EQ(names(class_decorators(cls, cls.parent(), root)), names(class_decorators(cls))) << src << " #" << i;
    }
    EXPECT_GE(classes, 2u) << src;
  }
}

TEST(Readers, LiteralsAndObjectProps) {
  TsSnippet s("f('users', `plain`, `a${b}`, x, {name: 'users', schema: 'x'}, {'name': 'n'}, {name: id, x: 'y'});");
  EXPECT_EQ(opt(literal_string(s.find("string"), s.src)), "users");
  EXPECT_EQ(opt(literal_string(s.find("template_string"), s.src)), "plain");
  EXPECT_EQ(opt(literal_string(s.find("template_string", 1), s.src)), "<none>");
  EXPECT_EQ(opt(literal_string(s.find("identifier", 1), s.src)), "<none>");
  EXPECT_EQ(opt(object_string_prop(s.find("object"), s.src)), "users");
  EXPECT_EQ(opt(object_string_prop(s.find("object", 1), s.src)), "n");
  EXPECT_EQ(opt(object_string_prop(s.find("object", 2), s.src)), "<none>");
}

TEST(Readers, ClassTypeNames) {
  struct Case {
    std::string_view type, name;
  } cases[] = {
      {"Foo | undefined | null", "Foo"}, {"Foo | Bar", "<none>"}, {"'a' | null", "<none>"},
      {"Array<Foo>", "Array"},           {"ns.Foo", "Foo"},       {"string", "<none>"},
      {"Foo[]", "<none>"},
  };
  for (const auto& c : cases) {
    TsSnippet s("let x: " + std::string(c.type) + ";");
    EXPECT_EQ(opt(annotated_class_type(s.find("type_annotation"), s.src)), c.name) << c.type;
  }
}

TEST(Readers, SignalFactoryName) {
  TsSnippet s("input.required(); signal(); this.signal(); a.b.required();");
  EXPECT_EQ(opt(signal_factory_name(s.find("call_expression").field("function"), s.src)), "input");
  EXPECT_EQ(opt(signal_factory_name(s.find("call_expression", 1).field("function"), s.src)), "signal");
  EXPECT_EQ(opt(signal_factory_name(s.find("call_expression", 2).field("function"), s.src)), "<none>");
  EXPECT_EQ(opt(signal_factory_name(s.find("call_expression", 3).field("function"), s.src)), "<none>");
}

}  // namespace

}  // namespace readers_test
