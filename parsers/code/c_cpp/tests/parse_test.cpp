// The entry: dialect choice, the module record, namespaces, linkage blocks,
// preprocessor branches, includes and the walk's depth.
#include <gtest/gtest.h>

#include "core/src/nesting.h"
#include "parsers/code/c_cpp/src/steps.h"
#include "parsers/code/c_cpp/tests/c_cpp_fixture.h"

namespace c_cpp_test {
namespace parse_test {

TEST(CCppDialect, FromPathByExtension) {
  struct Case {
    const char* path;
    Dialect want;
  } cases[] = {
      {"main.c", Dialect::C},        {"x.cc", Dialect::Cpp},       {"x.hh", Dialect::Cpp},
      {"x.cpp", Dialect::Cpp},       {"x.cxx", Dialect::Cpp},      {"x.hpp", Dialect::Cpp},
      {"x.hxx", Dialect::Cpp},       {"x.inl", Dialect::Cpp},      {"x.ipp", Dialect::Cpp},
      {"x.tpp", Dialect::Cpp},       {"x.h", Dialect::Undecided},  {"x.H", Dialect::Undecided},
      {"x.C", Dialect::Undecided},   {"Makefile", Dialect::Undecided}, {"dir.c/x", Dialect::Undecided},
      {".c", Dialect::Undecided},
  };
  for (const auto& c : cases) EXPECT_EQ(Dialect::from_path(c.path), c.want) << c.path;
}

// A header is C++ unless C reads it with fewer error bytes; the debug line
// says which grammar won and both weights ("-" when C was not tried).
TEST(CCppDialect, UndecidedHeaderPicksTheTreeWithFewerErrorBytes) {
  Parsed clean = parse("struct S { int x; };\n", "inc/s.h", "inc::s.h");
  EXPECT_EQ(clean.lines("[qname] c_cpp: header"),
            std::vector<std::string>{"[qname] c_cpp: header parsed as cpp (cpp_error_bytes=0, c_error_bytes=-) file=inc/s.h"});

  // `template` as a plain identifier is valid C only.
  Parsed c = parse("int template;\nint make(int a) { return a; }\n", "k.h", "k.h");
  auto lines = c.lines("[qname] c_cpp: header");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[qname] c_cpp: header parsed as c (cpp_error_bytes=")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(", c_error_bytes=0) file=k.h")) << lines[0];
  EXPECT_TRUE(c.has_node(nk::FUNCTION, "k.h::make"));

  // Broken for both: the tie or the C++ lead keeps C++.
  Parsed both = parse("int f( {\n", "b.h", "b.h");
  auto bl = both.lines("[qname] c_cpp: header");
  ASSERT_EQ(bl.size(), 1u);
  EXPECT_TRUE(bl[0].starts_with("[qname] c_cpp: header parsed as cpp")) << bl[0];

  // Known dialects print no dialect line.
  EXPECT_TRUE(parse("int f();", "a.c", "a.c").lines("[qname] c_cpp: header").empty());
}

// A macro line the parse does not see still belongs to the file's code,
// at the start of the file as anywhere else.
TEST(CCppParse, ModuleCodeKeepsALeadingMacroLine) {
  const std::string src = "LIB_BEGIN\nint g(void) { return 0; }\nLIB_END\n";
  Parsed p = parse(src, "src/b.cpp", "src::b.cpp");
  const auto* m = p.node(nk::MODULE, "src::b.cpp");
  EXPECT_EQ(p.cell(m, ct::CODE), src);
  EXPECT_EQ(p.cell(m, ct::POSITION), R"({"file":"src/b.cpp","start_line":0,"end_line":3})");
  EXPECT_TRUE(p.has_node(nk::FUNCTION, "src::b.cpp::g"));
}

TEST(CCppParse, EmptyFileIsOneModule) {
  Parsed p = parse("", "src/empty.cpp", "src::empty.cpp");
  ASSERT_EQ(p.fp.nodes.size(), 1u);
  const auto& m = p.fp.nodes[0];
  EXPECT_EQ(m.id, p.id(nk::MODULE, "src::empty.cpp"));
  EXPECT_EQ(p.cell(&m, ct::CODE), "");
  EXPECT_EQ(p.cell(&m, ct::POSITION), R"({"file":"src/empty.cpp","start_line":0,"end_line":0})");
  EXPECT_TRUE(p.fp.edges.empty());
  EXPECT_EQ(p.fp.nav.node_names.at(m.id), "empty");
  EXPECT_TRUE(p.lines("[qname] c_cpp:").empty());
}

TEST(CCppParse, NamespacesNestAndReopen) {
  Parsed p = parse(R"(namespace a {
namespace b { struct T { }; }
}
namespace a { void g() {} }
namespace x::y { void h() {} }
namespace { void hidden() {} }
)");
  EXPECT_EQ(p.qnames(nk::PACKAGE), (std::vector<std::string>{"src::a.cpp::a", "src::a.cpp::a::b", "src::a.cpp::x::y"}));
  EXPECT_EQ(p.edges(ec::CONTAINS), (std::vector<std::string>{"CONTAINS src::a.cpp -> src::a.cpp::a",
                                                              "CONTAINS src::a.cpp::a -> src::a.cpp::a::b",
                                                              "CONTAINS src::a.cpp -> src::a.cpp::x::y"}));
  // The reopened namespace is one node carrying both bodies' cells.
  EXPECT_EQ(p.count(nk::PACKAGE, "src::a.cpp::a"), 1u);
  EXPECT_EQ(p.node(nk::PACKAGE, "src::a.cpp::a")->cells.size(), 4u);
  EXPECT_TRUE(p.has_edge(p.id(nk::PACKAGE, "src::a.cpp::a"), p.id(nk::FUNCTION, "src::a.cpp::a::g"), ec::DEFINES));
  // A source file's type is file-local whatever its namespace.
  EXPECT_TRUE(p.has_node(nk::STRUCT, "src::a.cpp::a::b::T"));
  // The anonymous namespace makes no node; its function is file-local.
  EXPECT_TRUE(p.has_node(nk::FUNCTION, "src::a.cpp::hidden"));
  EXPECT_EQ(facts(p, "src::a.cpp"), std::vector<std::string>{"InternalFn hidden"});
}

// A nested name counts one level per part: `namespace a0::...::a127` is at
// the bound, one part more is past it and records nothing, so a long
// qualified name cannot hand the binders a scope with thousands of parts.
TEST(CCppParse, NestedNamesCountTowardTheDepthBound) {
  auto parts = [](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? "::a" : "a") + std::to_string(i);
    return out;
  };
  struct Case {
    const char* head;
    const char* tail;
    tarv_core::NodeKindId kind;
  };
  for (const Case& c :
       {Case{"namespace ", " { void f() {} }\n", nk::PACKAGE}, Case{"struct ", " { void f() {} };\n", nk::STRUCT}}) {
    const std::string at_bound = parts(tarv_core::nesting::kMaxDepth);
    Parsed ok = parse(std::string(c.head) + at_bound + c.tail);
    EXPECT_EQ(ok.qnames(c.kind), std::vector<std::string>{"src::a.cpp::" + at_bound}) << c.head;
    Parsed past = parse(std::string(c.head) + parts(tarv_core::nesting::kMaxDepth + 1) + c.tail);
    EXPECT_EQ(past.nodes(), std::vector<std::string>{"MODULE src::a.cpp"}) << c.head;
  }
}

TEST(CCppParse, LinkageBlocksCountExternC) {
  Parsed p = parse(R"(extern "C" {
int api(void);
struct Pod { int x; };
}
extern "C" int one(void);
extern "C++" { int cpp(void); }
)",
                   "inc/api.hpp", "inc::api.hpp");
  EXPECT_EQ(facts(p, "inc::api.hpp"),
            (std::vector<std::string>{"DeclaresFn  api", "DeclaresFn  one", "DeclaresFn  cpp"}));
  EXPECT_EQ(p.lines("[qname] c_cpp: 1"),
            std::vector<std::string>{
                "[qname] c_cpp: 1 header types scoped (0 namespace, 1 directory), 0 file-local types kept, 0 out-of-line "
                "members (0 bound in-file, 0 provisional) nested=0 templates=0 unions=0 anon_ns=0 extern_c=3 "
                "prototypes=3 usings=0 file=inc/api.hpp"});
  EXPECT_TRUE(p.has_node(nk::STRUCT, "inc::Pod"));
}

TEST(CCppParse, PreprocessorBranches) {
  struct Case {
    const char* src;
    std::vector<std::string> nodes;
  } cases[] = {
      {"#if 0\nvoid gone() {}\n#endif\n", {"MODULE m.c"}},
      {"#if 0\nvoid gone() {}\n#else\nstruct S { int x; };\n#endif\n", {"MODULE m.c", "STRUCT m.c::S"}},
      {"#if 1\nvoid a() {}\n#else\nvoid b() {}\n#endif\n", {"MODULE m.c", "FUNCTION m.c::a", "FUNCTION m.c::b"}},
      {"#ifdef X\nvoid a() {}\n#elif Y\nvoid b() {}\n#endif\n", {"MODULE m.c", "FUNCTION m.c::a", "FUNCTION m.c::b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.src, "m.c", "m.c").nodes(), c.nodes) << c.src;

  // Both arms of an #ifdef define S: one node with both occurrences' cells.
  Parsed p = parse("#ifdef X\nstruct S { int a; };\n#else\nstruct S { long a; };\n#endif\n", "m.c", "m.c");
  ASSERT_EQ(p.count(nk::STRUCT, "m.c::S"), 1u);
  const auto* s = p.node(nk::STRUCT, "m.c::S");
  std::vector<tarv_core::CellTypeId> types;
  for (const auto& c : s->cells) types.push_back(c.cell_type);
  EXPECT_EQ(types, (std::vector<tarv_core::CellTypeId>{ct::CODE, ct::POSITION, ct::CODE, ct::POSITION}));
  EXPECT_EQ(p.edges(ec::DEFINES).size(), 1u);

  // A class in both arms: its members are walked twice and merge too.
  Parsed q = parse("#ifdef X\nclass C { void m() {} };\n#else\nclass C { void m() {} };\n#endif\n");
  EXPECT_EQ(q.nodes(), (std::vector<std::string>{"MODULE src::a.cpp", "CLASS src::a.cpp::C", "METHOD src::a.cpp::C::m"}));
  EXPECT_EQ(q.node(nk::METHOD, "src::a.cpp::C::m")->cells.size(), 4u);
  EXPECT_EQ(q.edges(ec::DEFINES).size(), 2u);
}

TEST(CCppParse, Includes) {
  Parsed p = parse(R"(#include "a.h"
#include <sys/types.h>
#include MACRO_HEADER
#include <  >
#include "x/y.h"
)");
  std::vector<std::string> got;
  for (const auto& i : p.fp.imports) {
    const auto& m = std::get<tarv_code_domain::ImportTarget::Module>(i.target.v);
    got.push_back(i.from_module + " " + m.path + " @" + std::to_string(i.line));
    EXPECT_FALSE(m.alias.has_value());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"src::a.cpp a.h @0", "src::a.cpp <sys/types.h> @1",
                                           "src::a.cpp x/y.h @4"}));
}

TEST(CCppParse, DocCommentsBecomeDocCells) {
  Parsed p = parse("/// Holds a point.\nstruct P { int x; };\n", "m.c", "m.c");
  EXPECT_EQ(p.cell(p.node(nk::STRUCT, "m.c::P"), ct::DOC), "Holds a point.");
}

// Deep nesting costs heap, not stack: namespaces and conditionals 20,000
// levels deep (at namespace level and in a class body), and a function body
// as deep. (Named scopes that deep would copy their text into every level's
// CODE cell, so the depth is shown with scopes that make no node.)
// Export macros between a class key and the name, and macro lines that
// open or close a namespace, are read past: the types, namespaces and
// members they stand before are recorded, with the file's own text.
TEST(CCppParse, MacrosTheGrammarCannotExpand) {
  Parsed p = parse(R"(#define API __attribute__((visibility("default")))
namespace lib {
LIB_NAMESPACE_BEGIN
LIB_IMPL_CMP_HELPER_(NE, !=)
class API Engine { public: void start(); int speed() const { return 3; } };
struct API LIB_DEPRECATED Gear final : Base { void turn() {} };
namespace detail {
class Lexer { public: int scan() { return next(); } int next() { return 1; } };
}  // namespace detail
// The document type.
JSON_TPL_DECLARATION
class basic_json {};
LIB_NAMESPACE_END  // v1
}
)",
                   "inc/api.h", "inc::api.h");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{
                           "MODULE inc::api.h", "PACKAGE inc::api.h::lib", "CLASS lib::Engine", "METHOD lib::Engine::speed",
                           "STRUCT lib::Gear", "METHOD lib::Gear::turn", "PACKAGE inc::api.h::lib::detail",
                           "CLASS lib::detail::Lexer", "METHOD lib::detail::Lexer::scan", "METHOD lib::detail::Lexer::next",
                           "CLASS lib::basic_json"}));
  EXPECT_EQ(p.cell(p.node(nk::CLASS, "lib::Engine"), ct::CODE),
            "class API Engine { public: void start(); int speed() const { return 3; } }");
  EXPECT_EQ(p.cell(p.node(nk::STRUCT, "lib::Gear"), ct::POSITION),
            R"({"file":"inc/api.h","start_line":5,"end_line":5})");
  EXPECT_EQ(p.sites_from(p.id(nk::METHOD, "lib::detail::Lexer::scan")),
            (std::vector<std::string>{R"(Bare("next")@7)"}));

  // A macro in C as well; a definition without a parameter list is no
  // function, whatever stands before it.
  EXPECT_EQ(parse("struct PACKED point { int x; };\n", "m.c", "m.c").nodes(),
            (std::vector<std::string>{"MODULE m.c", "STRUCT m.c::point"}));
  EXPECT_EQ(parse("class API(v2) Widget { void f() {} };\n").nodes(), std::vector<std::string>{"MODULE src::a.cpp"});
}

// A macro standing for `final` after the name, with or without an export
// macro before it: the type and its members are recorded, where the whole
// class was lost and its out-of-line members came out unbound.
TEST(CCppParse, FinalMacroAfterTheTypeName) {
  struct Case {
    const char* head;
    const char* type;
  };
  for (const Case& c : {Case{"class U_COMMON_API CaseMap U_FINAL : public UMemory", "CLASS inc::CaseMap"},
                        Case{"class CaseMap Q_DECL_FINAL", "CLASS inc::CaseMap"},
                        Case{"struct U_API CaseMap FINAL /* sealed */ :", "STRUCT inc::CaseMap"},
                        // Two all-capitals words: the last is the name, as before.
                        Case{"class API URL FINAL", "CLASS inc::FINAL"}}) {
    std::string src = std::string(c.head) + (std::string_view(c.head).ends_with(":") ? " Base" : "") +
                      " {\n public:\n  int size() const { return 0; }\n};\n";
    Parsed p = parse(src, "inc/case.h", "inc::case.h");
    std::string type = c.type;
    std::string method = "METHOD " + type.substr(type.find(' ') + 1) + "::size";
    EXPECT_EQ(p.nodes(), (std::vector<std::string>{"MODULE inc::case.h", type, method})) << c.head;
  }
}

// An export macro before a specialisation's name, whose arguments may span
// lines and be followed by comments before the bases: the specialisation,
// its members and everything after it keep their scopes, where the whole
// namespace was lost and its members came out as free functions.
TEST(CCppParse, ExportMacroBeforeASpecialisation) {
  Parsed p = parse(R"(namespace lib {
namespace detail {
template <>
class API Matcher<const std::string&>
    // Matches strings.
    : public Base<const std::string&> {
 public:
  Matcher() {}
};
template <typename... Ts, size_t... I>
struct API LIB_DECLSPEC Impl<Tuple<Ts...>, seq<I...>, false> final : Storage<Ts>... {
  Impl() = default;
  int get() { return 0; }
};
class API Fwd<int>;
}  // namespace detail
void after() {}
}
)",
                   "inc/m.h", "inc::m.h");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{
                           "MODULE inc::m.h", "PACKAGE inc::m.h::lib", "PACKAGE inc::m.h::lib::detail",
                           "CLASS lib::detail::Matcher", "METHOD lib::detail::Matcher::Matcher",
                           "STRUCT lib::detail::Impl", "METHOD lib::detail::Impl::Impl", "METHOD lib::detail::Impl::get", "FUNCTION inc::m.h::lib::after"}));
  EXPECT_EQ(p.cell(p.node(nk::CLASS, "lib::detail::Matcher"), ct::CODE).substr(0, 34),
            "class API Matcher<const std::strin");
}

// A conditional inside a class head lost the class, its members and the
// namespace around it; its lines are blanked so that both branches' words
// stay in the head. A conditional that does not end in a body is left.
TEST(CCppParse, ConditionalInsideAClassHead) {
  Parsed p = parse(R"(namespace lib {
class
#if defined(HAVE_INT128)
    alignas(unsigned __int128)
#endif  // HAVE_INT128
        uint128 {
 public:
  void f();
};
inline void uint128::f() {}
struct
#ifdef X
  a;
#endif
}
)",
                   "inc/int128.h", "inc::int128.h");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{"MODULE inc::int128.h", "PACKAGE inc::int128.h::lib",
                                                 "CLASS lib::uint128", "METHOD lib::uint128::f"}));
  EXPECT_EQ(p.cell(p.node(nk::CLASS, "lib::uint128"), ct::CODE).substr(0, 31), "class\n#if defined(HAVE_INT128)\n");
}

// Macro invocations on lines of their own among declarations: indented in a
// class body, or closed by a ";" at namespace level. The grammar lost the
// whole file to either; statements in a function body stay as they are.
TEST(CCppParse, InvokedMacroLinesAmongDeclarations) {
  Parsed body = parse(R"(class Printer {
  static void Print(const T& value, ::std::ostream* os) {
  }
  LIB_DISABLE_WARNINGS_POP_()
};
class Printer<const T> : public Printer<T> {};
class Printer<Optional<T>> {
  static void Print(const Optional<T>& value, ::std::ostream* os) {
    *os << '(';
    if (!value) {
      Print(*value, os);
    }
    *os << ')';
  }
};
class Printer<Variant<T...>> {
 public:
  static void Print(const Variant<T...>& value, ::std::ostream* os) {
    std::size_t index;
  };
};)",
                      "inc/p.h", "inc::p.h");
  EXPECT_EQ(body.nodes(), (std::vector<std::string>{"MODULE inc::p.h", "CLASS inc::Printer", "METHOD inc::Printer::Print"}));

  Parsed ns = parse(R"(namespace lib {
DEFINE_DEFAULT(void, );  // NOLINT
DEFINE_DEFAULT(::std::string, "");
DEFINE_DEFAULT(unsigned char, '\0');
template <typename...>
struct conjunction : std::true_type {};
void Run() {
  LOG_AND_EXIT(1);
  CHECK_OK(Open());
  Close();
}
}  // namespace lib
)",
                    "inc/d.h", "inc::d.h");
  EXPECT_EQ(ns.nodes(), (std::vector<std::string>{"MODULE inc::d.h", "PACKAGE inc::d.h::lib", "STRUCT lib::conjunction",
                                                  "FUNCTION inc::d.h::lib::Run"}));
  EXPECT_EQ(ns.sites_from(ns.id(nk::FUNCTION, "inc::d.h::lib::Run")),
            (std::vector<std::string>{R"(Bare("Close")@9)", R"(Bare("CHECK_OK")@8)", R"(Bare("Open")@8)",
                                      R"(Bare("LOG_AND_EXIT")@7)"}));
  EXPECT_TRUE(facts(ns, "inc::d.h").empty());
}

// Explicit instantiations declare nothing the graph records and the grammar
// reads none: behind `extern` one made a header lose to the C grammar, and
// with it its namespace and class. They are read past, also after a macro
// line before the namespace and over several lines.
TEST(CCppParse, ExplicitInstantiationsAreReadPast) {
  EXPECT_EQ(parse("namespace random_internal {\nextern template class RandenPool<uint8_t>;\nclass PoolURBG {\n};",
                  "inc/pool.h", "inc::pool.h")
                .nodes(),
            (std::vector<std::string>{"MODULE inc::pool.h", "PACKAGE inc::pool.h::random_internal",
                                      "CLASS random_internal::PoolURBG"}));
  Parsed p = parse(R"(namespace lib {
LIB_NAMESPACE_BEGIN
namespace detail {
template <typename T>
class Pool { static T Make(); };
extern template class Pool<uint8_t>;
template Pool<int>* Add<Pool<int>::kBack>(
    Pool<int>* tree, int rep);
template <typename T> struct Cache { T get() { return typename Base::template Of<T>(); } };
}  // namespace detail
LIB_NAMESPACE_END
}
)",
                   "inc/pool.h", "inc::pool.h");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{"MODULE inc::pool.h", "PACKAGE inc::pool.h::lib",
                                                 "PACKAGE inc::pool.h::lib::detail", "CLASS lib::detail::Pool",
                                                 "STRUCT lib::detail::Cache", "METHOD lib::detail::Cache::get"}));
  EXPECT_EQ(p.cell(p.node(nk::STRUCT, "lib::detail::Cache"), ct::POSITION),
            R"({"file":"inc/pool.h","start_line":8,"end_line":8})");
}

// A comment inside a #define continued over lines ended the definition for
// the grammar, which read the rest of the macro as code: its text made a
// free function. The definition stays one directive; the rows of what
// follows a comment spanning lines are the file's.
TEST(CCppParse, CommentsInsideAMacroDefinition) {
  Parsed p = parse(R"(#define RB_GENERATE(name, type, field)   \
void name##_RB_INIT(struct type *elm)            \
{                                                \
  elm->left = 0;                                 \
}                                                \
                                                 \
/* Finds the node with the same key as elm */    \
struct type *                                    \
name##_RB_FIND(struct name *head, struct type *elm) \
{                                                \
  return (find(head, elm)); /* two               \
  lines */                                       \
}

struct tree { int n; };
int count(struct tree *t) { return t->n; }
)",
                   "uv/tree.h", "uv::tree.h");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{"MODULE uv::tree.h", "STRUCT uv::tree", "FUNCTION uv::tree.h::count"}));
  EXPECT_EQ(p.cell(p.node(nk::FUNCTION, "uv::tree.h::count"), ct::POSITION),
            R"({"file":"uv/tree.h","start_line":15,"end_line":15})");
}

// Annotation macros after a parameter list (thread-safety attributes and
// the like) are read past: each function keeps its own name, where the
// grammar took the macro for the function's name and merged every member
// annotated alike into one node.
TEST(CCppParse, AnnotationMacrosAfterTheParameters) {
  Parsed p = parse(R"(class SpinLock {
 public:
  void Lock() LIB_EXCLUSIVE_LOCK_FUNCTION() { Acquire(); }
  bool TryLock() LIB_TRYLOCK_FUNCTION(true) { return Try(); }
  void Unlock() LIB_UNLOCK_FUNCTION() { Release(); }
  virtual void Clear() LIB_REQUIRES(mu_) = 0;
  void Describe(int a) const LIB_EXCLUDES(mu_) { Print(a); }
  bool operator==(const SpinLock&) const LIB_PURE { return Same(); }
  SpinLock() LIB_EXCLUDES(mu_) : n_(0) { Init(); }
  int n_;
};
void Free() LIB_EXCLUDES(mu) LIB_COLD { Work(); }
void Proto() LIB_EXCLUDES(mu);
)");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{
                           "MODULE src::a.cpp", "CLASS src::a.cpp::SpinLock", "METHOD src::a.cpp::SpinLock::Lock",
                           "METHOD src::a.cpp::SpinLock::TryLock", "METHOD src::a.cpp::SpinLock::Unlock",
                           "METHOD src::a.cpp::SpinLock::Describe", "METHOD src::a.cpp::SpinLock::operator==",
                           "METHOD src::a.cpp::SpinLock::SpinLock", "FUNCTION src::a.cpp::Free"}));
  EXPECT_EQ(p.cell(p.node(nk::METHOD, "src::a.cpp::SpinLock::Lock"), ct::CODE),
            "void Lock() LIB_EXCLUSIVE_LOCK_FUNCTION() { Acquire(); }");
  EXPECT_EQ(p.sites_from(p.id(nk::METHOD, "src::a.cpp::SpinLock::Describe")),
            (std::vector<std::string>{R"(Bare("Print")@6)"}));
  EXPECT_EQ(p.sites_from(p.id(nk::FUNCTION, "src::a.cpp::Free")), (std::vector<std::string>{R"(Bare("Work")@11)"}));
  EXPECT_EQ(facts(p, "src::a.cpp"), std::vector<std::string>{"DeclaresFn  Proto"});

  // After a statement's condition, a macro or a call, what follows is code.
  Parsed body = parse(R"(void Body(int x) {
  if (x) CHECK(Ok(x));
  if constexpr (x) THROW(Err(x));
  while (x) RETRY(Step(x));
  MOCK_METHOD0(Foo, int())
  MOCK_METHOD1(Bar, void(int))
}
)");
  EXPECT_EQ(body.sites_from(body.id(nk::FUNCTION, "src::a.cpp::Body")).size(), 8u);
}

// An annotation whose arguments run over lines is blanked with its line
// breaks kept: every declaration after it keeps the rows of the file,
// where they came one row early.
TEST(CCppParse, BlankingKeepsTheRowsOfTheFile) {
  Parsed p = parse(R"(class Impl {
  Impl() LIB_NOEXCEPT_IF(
      is_nothrow<T>::value)
  { }
  void after() {}
};
)");
  EXPECT_EQ(p.cell(p.node(nk::METHOD, "src::a.cpp::Impl::after"), ct::POSITION),
            R"({"file":"src/a.cpp","start_line":4,"end_line":4})");
  EXPECT_EQ(p.cell(p.node(nk::METHOD, "src::a.cpp::Impl::Impl"), ct::CODE),
            "Impl() LIB_NOEXCEPT_IF(\n      is_nothrow<T>::value)\n  { }");
}

// What only looks like those macros stays as it is: an all-capitals
// return type on its own line, constants in an expression or an enum, a
// macro call chained onto, a macro naming a definition whose body opens on
// the next line, a directive's continued text, statements in a body.
TEST(CCppParse, LookalikesOfMacrosStay) {
  Parsed p = parse(R"(HRESULT
Run(int x) { return Check(x,
    FLAG_A
    ); }
enum Color {
  RED
};
class T;
template <class T, class U> struct Pair : Base<T> { T first; };
void Expect() {
  EXPECT_CALL(a, DoA(1))
      .WillOnce(Return(2));
}
TEST(Calc, Adds)
{
  add(1);
}
#define IMPL(x) \
  IMPL_(x, false)
void Body() {
  DECL_X
  PREFETCH(&b[i], HINT)
  salsa(b);
}
)");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{"MODULE src::a.cpp", "FUNCTION src::a.cpp::Run",
                                                 "ENUM src::a.cpp::Color", "STRUCT src::a.cpp::Pair",
                                                 "FUNCTION src::a.cpp::Expect", "FUNCTION src::a.cpp::TEST",
                                                 "FUNCTION src::a.cpp::Body"}));
  EXPECT_EQ(p.cell(p.node(nk::FUNCTION, "src::a.cpp::Run"), ct::CODE),
            "HRESULT\nRun(int x) { return Check(x,\n    FLAG_A\n    ); }");
  EXPECT_EQ(p.sites_from(p.id(nk::FUNCTION, "src::a.cpp::Run")), (std::vector<std::string>{R"(Bare("Check")@1)"}));
  EXPECT_EQ(p.sites_from(p.id(nk::FUNCTION, "src::a.cpp::Expect")).size(), 4u);
  EXPECT_EQ(p.sites_from(p.id(nk::FUNCTION, "src::a.cpp::TEST")), (std::vector<std::string>{R"(Bare("add")@15)"}));
  EXPECT_EQ(p.sites_from(p.id(nk::FUNCTION, "src::a.cpp::Body")),
            (std::vector<std::string>{R"(Bare("salsa")@22)"}));
}

// The blanking pass reads a file once: a run of 200,000 class keys, or of
// heads whose "<" never closes, took it minutes when every key walked the
// rest of the run.
TEST(CCppParse, MacroBlankingIsLinearInRunsOfClassKeys) {
  std::string keys, heads, conditionals;
  for (int i = 0; i < 200000; ++i) {
    keys += "class ";
    heads += "class AB C<";
    conditionals += "class\n#if X\n";
  }
  EXPECT_FALSE(tarv_parser_c_cpp::mask_macros(keys).has_value());
  EXPECT_FALSE(tarv_parser_c_cpp::mask_macros(heads).has_value());
  EXPECT_FALSE(tarv_parser_c_cpp::mask_macros(conditionals).has_value());
}

TEST(CCppParse, DeepNestingDoesNotRecurse) {
  constexpr int kDepth = 20000;
  std::string ns, pp, expr = "void f() { g(";
  for (int i = 0; i < kDepth; ++i) {
    ns += "namespace {";
    pp += "#ifdef X\n";
    expr += "(";
  }
  ns += "void in() {}";
  pp += "void z() {}\n";
  for (int i = 0; i < kDepth; ++i) {
    ns += "}";
    pp += "#endif\n";
    expr += ")";
  }
  expr += "); }";
  EXPECT_TRUE(parse(ns).has_node(nk::FUNCTION, "src::a.cpp::in"));
  EXPECT_TRUE(parse(pp).has_node(nk::FUNCTION, "src::a.cpp::z"));
  EXPECT_TRUE(parse("struct S {\n" + pp + "};\n").has_node(nk::METHOD, "src::a.cpp::S::z"));
  EXPECT_EQ(parse(expr).fp.calls.size(), 1u);
}

}  // namespace parse_test
}  // namespace c_cpp_test
