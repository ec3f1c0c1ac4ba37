// Functions, out-of-line members, prototypes, usings, call sites and local
// types.
#include <gtest/gtest.h>

#include "parsers/code/c_cpp/tests/c_cpp_fixture.h"

namespace c_cpp_test {
namespace functions_test {

TEST(CCppFunctions, PrototypesAndFileLocalFunctions) {
  Parsed p = parse(R"(static int util(void) { return 0; }
int api(void);
static int api2(void);
int api(void);
namespace n { int f(); int A::g(); }
int x = 3, *y;
int (*fp)(int);
)",
                   "m.c", "m.c");
  EXPECT_TRUE(p.has_node(nk::FUNCTION, "m.c::util"));
  EXPECT_EQ(facts(p, "m.c"), (std::vector<std::string>{"InternalFn util", "DeclaresFn  api", "InternalFn api2"}));
  EXPECT_EQ(p.lines("[qname] c_cpp:")[0].find("prototypes=2") != std::string::npos, true) << p.err;

  Parsed q = parse("namespace n { int f(); }\nnamespace { int hidden(); }\n");
  EXPECT_EQ(facts(q, "src::a.cpp"), (std::vector<std::string>{"DeclaresFn n f", "InternalFn hidden"}));
  EXPECT_NE(q.err.find("anon_ns=1 extern_c=0 prototypes=2"), std::string::npos) << q.err;
}

TEST(CCppFunctions, OutOfLineMembers) {
  Parsed p = parse(R"(namespace x {
class Foo { void inl() {} };
void Foo::bar() {}
Foo::~Foo() {}
bool Foo::operator<(const Foo&) const { return true; }
void Other::run() {}
}
void Top::go() {}
template <class T> void Box<T>::put(T v) {}
void ::util2() {}
)",
                   "a/foo.cpp", "a::foo.cpp");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{
                           "MODULE a::foo.cpp", "PACKAGE a::foo.cpp::x", "CLASS a::foo.cpp::x::Foo",
                           "METHOD a::foo.cpp::x::Foo::inl", "METHOD a::foo.cpp::x::Foo::bar",
                           "METHOD a::foo.cpp::x::Foo::~Foo", "METHOD a::foo.cpp::x::Foo::operator<",
                           "METHOD x::Other::run", "METHOD a::Top::go", "METHOD a::Box::put",
                           "FUNCTION a::foo.cpp::::util2"}));
  // Bound in the file: under the class, named by the member alone.
  auto bar = p.id(nk::METHOD, "a::foo.cpp::x::Foo::bar");
  EXPECT_EQ(p.fp.nav.node_names.at(bar), "bar");
  EXPECT_TRUE(p.has_edge(p.id(nk::CLASS, "a::foo.cpp::x::Foo"), bar, ec::DEFINES));
  // Provisional: named "Owner::member", under the enclosing namespace or module.
  auto run = p.id(nk::METHOD, "x::Other::run");
  EXPECT_EQ(p.fp.nav.node_names.at(run), "Other::run");
  EXPECT_TRUE(p.has_edge(p.id(nk::PACKAGE, "a::foo.cpp::x"), run, ec::DEFINES));
  auto go = p.id(nk::METHOD, "a::Top::go");
  EXPECT_EQ(p.fp.nav.node_names.at(go), "Top::go");
  EXPECT_TRUE(p.has_edge(p.id(nk::MODULE, "a::foo.cpp"), go, ec::DEFINES));
  EXPECT_EQ(p.local_type(p.id(nk::METHOD, "a::Box::put"), "v"), "");
  EXPECT_NE(p.err.find("6 out-of-line members (3 bound in-file, 3 provisional)"), std::string::npos) << p.err;
}

// A qualifier broken over lines, as GNU-style code writes `vector<T>::` on
// its own line: neither a name nor a callee holds the white space after "::".
TEST(CCppFunctions, OutOfLineMemberWithTheQualifierOnItsOwnLine) {
  Parsed p = parse(R"(namespace x {
class Foo { void run(); };
void
Foo::
  run() { std::
    swap(a, b); }
template <typename _Tp, typename _Alloc>
  void
  vector<_Tp, _Alloc>::
  reserve(int n) { grow(n); }
}
)",
                   "a/foo.cpp", "a::foo.cpp");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{"MODULE a::foo.cpp", "PACKAGE a::foo.cpp::x", "CLASS a::foo.cpp::x::Foo",
                                                 "METHOD a::foo.cpp::x::Foo::run", "METHOD x::vector::reserve"}));
  EXPECT_EQ(p.fp.nav.node_names.at(p.id(nk::METHOD, "a::foo.cpp::x::Foo::run")), "run");
  EXPECT_EQ(p.fp.nav.node_names.at(p.id(nk::METHOD, "x::vector::reserve")), "vector::reserve");
  EXPECT_EQ(p.sites_from(p.id(nk::METHOD, "x::vector::reserve")), (std::vector<std::string>{R"(Bare("grow")@9)"}));
  // So may a callee's qualifier.
  EXPECT_EQ(p.sites_from(p.id(nk::METHOD, "a::foo.cpp::x::Foo::run")),
            (std::vector<std::string>{R"(Attribute { base: "std", name: "swap" }@4)"}));
}

// A macro in front of a definition can make the grammar fold the return
// type into the declarator's name; the name is the trailing qualified
// identifier alone, while operators keep their whole text.
TEST(CCppFunctions, NameIsTheTrailingQualifiedIdentifier) {
  Parsed p = parse(R"(namespace lib {
LIB_API Cardinality AtLeast(int n) { return Cardinality{n}; }
LIB_API Cardinality AnyNumber() { return AtLeast(0); }
LIB_API Reporter* GetReporter() { return nullptr; }
SPDLOG_INLINE level::level_enum logger::level() const { return level_; }
}
template <class K, class V> V Map<K, V>::get(K k) { return V(); }
A::operator unsigned int() const { return 1; }
struct S {
  bool operator==(const S&) const { return true; }
  void operator()(int) {}
  operator const std::locale&() const { return l; }
  template <class U> operator Action<U(int)>() const { return {}; }
};
)");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{
                           "MODULE src::a.cpp", "PACKAGE src::a.cpp::lib", "FUNCTION src::a.cpp::lib::AtLeast",
                           "FUNCTION src::a.cpp::lib::AnyNumber", "FUNCTION src::a.cpp::lib::GetReporter",
                           "METHOD lib::logger::level", "METHOD src::Map::get", "METHOD src::A::operator unsigned int",
                           "STRUCT src::a.cpp::S", "METHOD src::a.cpp::S::operator==",
                           "METHOD src::a.cpp::S::operator()", "METHOD src::a.cpp::S::operator const std::locale&",
                           "METHOD src::a.cpp::S::operator Action<U(int)>"}));
  EXPECT_EQ(p.sites_from(p.id(nk::FUNCTION, "src::a.cpp::lib::AnyNumber")),
            (std::vector<std::string>{R"(Bare("AtLeast")@2)"}));
}

// A specifier before an out-of-line conversion operator makes the grammar
// read `Num::operator` as the return type and the target type as the
// function's name; the operator is its class's member all the same.
TEST(CCppFunctions, OutOfLineConversionOperatorAfterASpecifier) {
  Parsed p = parse(R"(namespace lib {
class Num { public: operator bool() const; operator float() const; };
inline Num::operator bool() const { return nonzero(); }
constexpr Num::operator float() const { return 1.0f; }
template <class T> inline Box<T>::operator bool() const { return full(); }
}
)",
                   "inc/num.h", "inc::num.h");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{"MODULE inc::num.h", "PACKAGE inc::num.h::lib", "CLASS lib::Num",
                                                 "METHOD lib::Num::operator bool", "METHOD lib::Num::operator float",
                                                 "METHOD lib::Box::operator bool"}));
  EXPECT_EQ(p.sites_from(p.id(nk::METHOD, "lib::Num::operator bool")),
            (std::vector<std::string>{R"(Bare("nonzero")@2)"}));
  EXPECT_EQ(p.fp.nav.node_names.at(p.id(nk::METHOD, "lib::Box::operator bool")), "Box::operator bool");
}

// A name in parentheses (kept from function-like macros such as min and
// max) still names the function; after a qualified return type the grammar
// reads the type as the name, which must not become a function of its own.
TEST(CCppFunctions, ParenthesisedNames) {
  Parsed p = parse(R"(struct L {
  static constexpr lib::U (min)() { return lib::U(); }
  static constexpr lib::U (max)() { return {}; }
  static int (lowest)(Cfg a) { return a.n; }
};
int (top)(void) { return 0; }
static lib::U (make)(Cfg x) { return x; }
int (*pick(int))(double) { return 0; }
)",
                   "inc/l.h", "inc::l.h");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{"MODULE inc::l.h", "STRUCT inc::L", "METHOD inc::L::min",
                                                 "METHOD inc::L::max", "METHOD inc::L::lowest",
                                                 "FUNCTION inc::l.h::top", "FUNCTION inc::l.h::make",
                                                 "FUNCTION inc::l.h::pick"}));
  EXPECT_EQ(p.sites_from(p.id(nk::METHOD, "inc::L::min")), (std::vector<std::string>{R"(Attribute { base: "lib", name: "U" }@1)"}));
  EXPECT_EQ(p.local_type(p.id(nk::METHOD, "inc::L::lowest"), "a"), "Cfg");
  EXPECT_EQ(p.local_type(p.id(nk::FUNCTION, "inc::l.h::make"), "x"), "Cfg");
}

TEST(CCppFunctions, CallQualifiers) {
  Parsed p = parse(R"(void f() {
  this->run();
  obj.run();
  p->run();
  std::move(x);
  ::top();
  make<int>();
  plain();
  auto l = [] { hidden(); };
  [] { inplace(); }();
}
)");
  // The scan's stack takes later statements first.
  EXPECT_EQ(p.sites_from(p.id(nk::FUNCTION, "src::a.cpp::f")),
            (std::vector<std::string>{
                R"(ComplexReceiver { receiver: "[] { inplace(); }", name: "" }@9)", R"(Bare("plain")@7)",
                R"(ComplexReceiver { receiver: "make<int>", name: "" }@6)", R"(Attribute { base: "", name: "top" }@5)",
                R"(Attribute { base: "std", name: "move" }@4)", R"(Attribute { base: "p", name: "run" }@3)",
                R"(Attribute { base: "obj", name: "run" }@2)", R"(SelfMethod("run")@1)"}));
}

TEST(CCppFunctions, LocalTypes) {
  Parsed p = parse(R"(void f(Repo& repo, int n, const std::string* s, Conn) {
  auto a = new Widget(1);
  auto b = Widget(1);
  auto c = compute();
  auto d = y;
  auto e = make<Thing>();
  Widget w;
  int i;
  for (auto& item : list) {}
  for (const Entry& en : list) {}
  try {} catch (const Error& err) {}
  Repo repo2 = other, *rp;
  auto z;
}
)");
  auto f = p.id(nk::FUNCTION, "src::a.cpp::f");
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"repo", "Repo"}, {"n", "<absent>"}, {"s", "string"}, {"a", "Widget"},   {"b", "Widget"},
      {"c", "compute"}, {"d", ""},         {"e", "make"},   {"w", "Widget"},   {"i", "<absent>"},
      {"item", ""},     {"en", "Entry"},   {"err", "Error"}, {"repo2", "Repo"}, {"rp", "Repo"},
  };
  for (const auto& c : cases) EXPECT_EQ(p.local_type(f, c.name), c.type) << c.name;
}

TEST(CCppFunctions, DirectInitialisedLocalsOfPlainNames) {
  // `T x(a)` with a plain name a parses as a prototype; it is a variable
  // when every argument is a parameter or local of the function.
  Parsed p = parse(R"(void f(const char* path) {
  FilePath fp(path);
  int n = 2;
  const Grid g(n, n);
  for (auto& item : list) { Entry en(item); }
  try {} catch (const Error& err) { Report r(err); }
  Widget make(Config);
  Grid h(n, Unknown);
  Widget none();
}
)");
  auto f = p.id(nk::FUNCTION, "src::a.cpp::f");
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"fp", "FilePath"}, {"g", "Grid"},         {"en", "Entry"},      {"r", "Report"},
      {"make", "<absent>"}, {"h", "<absent>"}, {"none", "<absent>"},
  };
  for (const auto& c : cases) EXPECT_EQ(p.local_type(f, c.name), c.type) << c.name;
}

TEST(CCppFunctions, Usings) {
  Parsed p = parse(R"(using namespace std;
using ::std::swap;
using enum Color;
using X = Y;
using namespace ::a::b;
namespace n { using std::vector; }
void f() { using namespace fmt; using ns::name; }
using namespace std;
)");
  EXPECT_EQ(facts(p, "src::a.cpp"),
            (std::vector<std::string>{"UsingNamespace  std", "UsingName  std swap", "UsingNamespace  a::b",
                                      "UsingName n std vector", "UsingName  ns name", "UsingNamespace  fmt"}));
  EXPECT_NE(p.err.find("usings=6 file="), std::string::npos) << p.err;
}

}  // namespace functions_test
}  // namespace c_cpp_test
