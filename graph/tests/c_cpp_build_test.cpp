// The C and C++ build: out-of-line members placed under their classes, and
// calls bound through includes, prototypes, usings, qualified names and
// receiver types, on small repositories read by the real C/C++ parser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graph/src/bind/c_cpp_build.h"
#include "graph/src/bind/c_cpp_members.h"
#include "graph/src/bind/c_cpp_scope.h"
#include "graph/src/build.h"
#include "graph/tests/c_cpp_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::testing {
namespace c_cpp_build_test {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

std::vector<std::string> calls_of(const types::RepoGraph& g) { return render(g, ec::CALLS); }

TEST(CppNames, PrefixesAndJoin) {
  EXPECT_THAT(build::cpp_ns_prefixes("a::b::c"), ElementsAre("a::b::c", "a::b", "a", ""));
  EXPECT_THAT(build::cpp_ns_prefixes(""), ElementsAre(""));
  EXPECT_EQ(build::cpp_join("", "f"), "f");
  EXPECT_EQ(build::cpp_join("net", "f"), "net::f");
}

TEST(CppMembers, NoMethodsNoChangeNoLine) {
  auto merged = build::merge_parses(kRepo, parse_c({{"a/x.c", "int f(void) { return 0; }\n"}}));
  auto before = merged.graph;
  auto out = build::bind_out_of_line(merged.graph, merged.calls, merged.refs);
  EXPECT_TRUE(out.members.empty());
  EXPECT_FALSE(out.stats.marker());
  EXPECT_EQ(merged.graph, before);
}

TEST(CppMembers, PlacedUnderTheirClass) {
  const Files header{{"a/foo.h", "class Foo { public: void bar(); };\n"}};
  // Same directory: the provisional qname is already the class's.
  {
    Files f = header;
    f.push_back({"a/foo.cpp", "#include \"foo.h\"\nvoid Foo::bar() {}\n"});
    tarv_testing::StderrCapture cap;
    auto g = build_files(f);
    NodeId bar = id_of(nk::METHOD, "a::Foo::bar");
    EXPECT_EQ(g.nav.parents.at(bar), id_of(nk::CLASS, "a::Foo"));
    EXPECT_EQ(g.nav.node_names.at(bar), "bar");
    EXPECT_THAT(render(g, ec::DEFINES), Contains("a::Foo -> a::Foo::bar [out_of_line]"));
    EXPECT_THAT(cap.take(), HasSubstr("[cpp-members] out-of-line members bound: 1 (by_name=0 renamed=0 "
                                      "namespace_fns=0 ambiguous=0 unbound=0)\n"));
  }
  // Another directory: the one type named Foo, renamed.
  {
    Files f = header;
    f.push_back({"b/foo.cpp", "void Foo::bar() { helper(); }\nvoid helper() {}\n"});
    tarv_testing::StderrCapture cap;
    auto g = build_files(f);
    NodeId bar = id_of(nk::METHOD, "a::Foo::bar");
    EXPECT_EQ(g.nav.parents.at(bar), id_of(nk::CLASS, "a::Foo"));
    EXPECT_FALSE(g.nav.node_kinds.contains(id_of(nk::METHOD, "b::Foo::bar")));
    EXPECT_THAT(g.nav.children.at(id_of(nk::MODULE, "b::foo.cpp")), Not(Contains(bar)));
    // The renamed member still makes its calls, from its own file.
    EXPECT_THAT(calls_of(g), Contains("a::Foo::bar -> b::foo.cpp::helper [defining_scope]"));
    EXPECT_THAT(cap.take(), HasSubstr("bound: 1 (by_name=0 renamed=1 "));
  }
}

TEST(CppMembers, TwoDefinitionsFoldIntoOneMember) {
  auto g = build_files({
      {"a/foo.h", "class Foo { void bar() {} };\n"},
      {"b/foo.cpp", "void Foo::bar() { one(); }\nvoid one() {}\n"},
      {"c/foo.cpp", "void Foo::bar() { two(); }\nvoid two() {}\n"},
  });
  NodeId bar = id_of(nk::METHOD, "a::Foo::bar");
  EXPECT_EQ(g.nav.node_kinds.at(bar), nk::METHOD);
  EXPECT_EQ(g.nav.node_names.at(bar), "bar");
  EXPECT_EQ(std::count(g.nav.children.at(id_of(nk::CLASS, "a::Foo")).begin(),
                       g.nav.children.at(id_of(nk::CLASS, "a::Foo")).end(), bar),
            1);
  for (const char* m : {"b::foo.cpp", "c::foo.cpp"})
    EXPECT_THAT(g.nav.children.at(id_of(nk::MODULE, m)), Not(Contains(bar)));
  EXPECT_FALSE(g.nav.node_kinds.contains(id_of(nk::METHOD, "b::Foo::bar")));
  EXPECT_FALSE(g.nav.node_kinds.contains(id_of(nk::METHOD, "c::Foo::bar")));
  // Each definition's calls are looked up from the file it stands in.
  EXPECT_THAT(render(g, ec::CALLS), UnorderedElementsAre("a::Foo::bar -> b::foo.cpp::one [defining_scope]",
                                                         "a::Foo::bar -> c::foo.cpp::two [defining_scope]"));
}

TEST(CppMembers, PlatformDefinitionsCallTheirOwnFileLocalNamesakes) {
  Files f{{"inc/io.h", "namespace io { class File { public: void open(); }; }\n"}};
  for (const char* os : {"posix", "win"})
    f.push_back({std::string(os) + "/file.cpp",
                 "#include \"../inc/io.h\"\nstatic void trace() {}\nnamespace io {\n"
                 "void File::open() { trace(); }\n}\n"});
  auto g = build_files(f);
  EXPECT_THAT(calls_of(g), UnorderedElementsAre("io::File::open -> posix::file.cpp::trace [defining_scope]",
                                                "io::File::open -> win::file.cpp::trace [defining_scope]"));
}

TEST(CppMembers, DirectoryTieBreakAndAmbiguity) {
  const Files headers{{"a/foo.h", "class Foo { void bar(); };\n"}, {"b/foo.h", "class Foo { void bar(); };\n"}};
  Files same = headers;
  same.push_back({"a/foo.cpp", "void Foo::bar() {}\n"});
  auto g = build_files(same);
  EXPECT_EQ(g.nav.parents.at(id_of(nk::METHOD, "a::Foo::bar")), id_of(nk::CLASS, "a::Foo"));

  Files other = headers;
  other.push_back({"c/foo.cpp", "void Foo::bar() {}\n"});
  tarv_testing::StderrCapture cap;
  auto g2 = build_files(other);
  NodeId fn = id_of(nk::FUNCTION, "c::foo.cpp::Foo::bar");
  EXPECT_EQ(g2.nav.node_kinds.at(fn), nk::FUNCTION);
  EXPECT_EQ(g2.nav.node_names.at(fn), "Foo::bar");
  EXPECT_EQ(g2.nav.parents.at(fn), id_of(nk::MODULE, "c::foo.cpp"));
  EXPECT_THAT(cap.take(), HasSubstr("ambiguous=1 unbound=0)"));
}

TEST(CppMembers, NamespacesPrefixesAndSuffixes) {
  tarv_testing::StderrCapture cap;
  auto g = build_files({
      {"inc/util.h", "namespace util { void flush(); }\n"},
      {"src/util.cpp", "void util::flush() {}\n"},
      {"inc/sock.h", "namespace net { class Socket { void close(); }; }\nclass Socket { void close(); };\n"},
      {"src/sock.cpp", "namespace net {\nvoid Socket::close() {}\n}\n"},
      {"inc/deep.h", "namespace io { namespace net { class Pipe { void open(); }; } }\n"},
      {"src/pipe.cpp", "void net::Pipe::open() {}\n"},
  });
  NodeId flush = id_of(nk::FUNCTION, "src::util.cpp::util::flush");
  EXPECT_EQ(g.nav.node_names.at(flush), "flush");
  // The innermost scope wins: net::Socket, not the top-level Socket.
  auto sockets = g.nav.children.at(id_of(nk::CLASS, "net::Socket"));
  EXPECT_THAT(sockets, Contains(id_of(nk::METHOD, "net::Socket::close")));
  // No exact key net::Pipe; io::net::Pipe ends with it.
  EXPECT_EQ(g.nav.parents.at(id_of(nk::METHOD, "io::net::Pipe::open")), id_of(nk::CLASS, "io::net::Pipe"));
  EXPECT_THAT(cap.take(), HasSubstr("by_name=1 renamed=1 namespace_fns=1 ambiguous=0 unbound=0)"));
}

TEST(CppMembers, SuffixMatchingTwoTypesStaysUnbound) {
  tarv_testing::StderrCapture cap;
  auto g = build_files({
      {"inc/a.h", "namespace x { namespace net { class Pipe { void open(); }; } }\n"},
      {"inc/b.h", "namespace y { namespace net { class Pipe { void open(); }; } }\n"},
      {"src/pipe.cpp", "void net::Pipe::open() {}\n"},
  });
  EXPECT_EQ(g.nav.node_kinds.at(id_of(nk::FUNCTION, "src::pipe.cpp::net::Pipe::open")), nk::FUNCTION);
  EXPECT_THAT(cap.take(), HasSubstr("unbound=1)"));
}

// ---- call binding ---------------------------------------------------------

TEST(CppCalls, IncludeScope) {
  tarv_testing::StderrCapture cap;
  auto g = build_files({
      {"main.c", "#include \"util.h\"\n#include \"both1.h\"\n#include \"both2.h\"\n#include \"chain.h\"\n"
                 "int main(void) { clamp(1); twice(2); deep(3); return 0; }\n"},
      {"util.h", "static inline int clamp(int v) { return v; }\n"},
      {"both1.h", "static inline int twice(int v) { return v; }\n"},
      {"both2.h", "static inline int twice(int v) { return v; }\n"},
      {"chain.h", "#include \"deep.h\"\n"},
      {"deep.h", "static inline int deep(int v) { return v; }\n"},
  });
  auto calls = calls_of(g);
  EXPECT_THAT(calls, Contains("main.c::main -> util.h::clamp [include]"));
  for (const auto& c : calls) {
    EXPECT_THAT(c, Not(HasSubstr("twice")));
    EXPECT_THAT(c, Not(HasSubstr("deep")));  // only direct includes count here
  }
  EXPECT_THAT(cap.take(), HasSubstr("[c-includes] bare calls bound through a direct #include: 1 (ambiguous=1)\n"));
}

// A function declared or defined in a namespace the caller stands in hides
// the included header's top-level namesake; a top-level caller still gets it.
TEST(CppCalls, IncludedTopLevelNamesHiddenByTheCallersNamespace) {
  tarv_testing::StderrCapture cap;
  auto g = build_files({
      {"util.h", "inline void log() {}\ninline void warn() {}\ninline void tidy() {}\n"
                 "namespace app { inline void log() {} void warn(); }\nnamespace lib { void tidy(); }\n"},
      {"main.cpp", "#include \"util.h\"\n"
                   "namespace app { void run() { log(); warn(); tidy(); }\n"
                   "class Job { void step() { log(); } }; }\n"
                   "void top() { log(); }\n"},
  });
  EXPECT_THAT(calls_of(g), UnorderedElementsAre("main.cpp::top -> util.h::log [include]",
                                                "main.cpp::app::run -> util.h::tidy [include]"));
  EXPECT_THAT(cap.take(), HasSubstr("[c-includes] bare calls bound through a direct #include: 2 (ambiguous=0)\n"));
}

TEST(CppCalls, PrototypesThroughIncludes) {
  tarv_testing::StderrCapture cap;
  auto g = build_files({
      {"app/main.c", "#include \"../lib/api.h\"\nint main(void) { return api() + hidden(); }\n"},
      {"lib/api.h", "int api(void);\nint hidden(void);\n"},
      {"lib/api.c", "int api(void) { return 1; }\n"},
      {"other/api.c", "int api(void) { return 2; }\nstatic int hidden(void) { return 3; }\n"},
  });
  // Two external definitions: the one beside the declaring header wins;
  // a file-local definition is never a prototype's target.
  EXPECT_THAT(calls_of(g), Contains("app::main.c::main -> lib::api.c::api [prototype]"));
  EXPECT_THAT(calls_of(g), Not(Contains(HasSubstr("hidden"))));
  EXPECT_THAT(cap.take(), HasSubstr("[cpp-scope] implicit_this=0 qualified=0 receiver_using=0 prototype=1 using=0 "
                                    "ambiguous=0\n"));
}

TEST(CppCalls, IncludeChainOfEightStepsIsVisibleNine) {
  auto chain = [](int steps) {
    Files f;
    f.push_back({"main.c", "#include \"h1.h\"\nint main(void) { return api(); }\n"});
    for (int i = 1; i < steps; ++i)
      f.push_back({"h" + std::to_string(i) + ".h", "#include \"h" + std::to_string(i + 1) + ".h\"\n"});
    f.push_back({"h" + std::to_string(steps) + ".h", "int api(void);\n"});
    f.push_back({"impl.c", "int api(void) { return 0; }\n"});
    return calls_of(build_files(f));
  };
  EXPECT_THAT(chain(8), Contains("main.c::main -> impl.c::api [prototype]"));
  EXPECT_THAT(chain(9), Not(Contains(HasSubstr("impl.c::api"))));
}

TEST(CppCalls, Usings) {
  const std::string util = "namespace util { inline void flush() {} inline void other() {} }\n";
  auto g = build_files({
      {"util.h", util},
      {"more.h", "namespace more { inline void flush() {} }\n"},
      {"a.cpp", "#include \"util.h\"\n#include \"more.h\"\nusing namespace more;\nusing util::flush;\n"
                "void a() { flush(); }\n"},
      {"b.cpp", "#include \"util.h\"\nusing namespace util;\nvoid b() { other(); }\n"},
      {"c.cpp", "#include \"util.h\"\nnamespace other_ns { using namespace util; }\n"
                "namespace app { void c() { other(); } }\n"},
  });
  auto calls = calls_of(g);
  // The declaration decides before the directive.
  EXPECT_THAT(calls, Contains("a.cpp::a -> util.h::util::flush [using]"));
  EXPECT_THAT(calls, Contains("b.cpp::b -> util.h::util::other [using]"));
  EXPECT_THAT(calls, Not(Contains(HasSubstr("app::c ->"))));
}

// Usings are read by the namespace they stand in: one standing in an
// enclosing namespace applies, a repeated one changes nothing, and two
// namespaces both defining the name leave the call unbound.
TEST(CppCalls, UsingsOfEnclosingScopesRepeatsAndAmbiguity) {
  auto g = build_files({
      {"util.h", "namespace util { inline void flush() {} inline void sync() {} }\n"},
      {"more.h", "namespace more { inline void flush() {} }\n"},
      {"a.cpp", "#include \"util.h\"\n#include \"more.h\"\nnamespace app {\nusing namespace util;\n"
                "using namespace util;\nnamespace inner { void a() { sync(); } }\n}\n"},
      {"b.cpp", "#include \"util.h\"\n#include \"more.h\"\nusing namespace util;\nusing namespace more;\n"
                "void b() { flush(); sync(); }\n"},
  });
  auto calls = calls_of(g);
  EXPECT_THAT(calls, Contains("a.cpp::app::inner::a -> util.h::util::sync [using]"));
  EXPECT_THAT(calls, Contains("b.cpp::b -> util.h::util::sync [using]"));
  EXPECT_THAT(calls, Not(Contains(HasSubstr("b.cpp::b -> util.h::util::flush"))));
  EXPECT_THAT(calls, Not(Contains(HasSubstr("b.cpp::b -> more.h::more::flush"))));
}

TEST(CppCalls, QualifiedAndReceivers) {
  auto g = build_files({
      {"net/socket.h", "namespace net { class Socket { public: static void open() {} void close() {} }; }\n"},
      {"log.h", "namespace log { inline void write() {} }\n"},
      {"usb/socket.h", "namespace usb { class Socket { public: void close() {} }; }\n"},
      {"app.cpp", "#include \"net/socket.h\"\n#include \"log.h\"\nusing net::Socket;\n"
                  "namespace app {\n"
                  "void run() {\n"
                  "  net::Socket::open();\n"
                  "  log::write();\n"
                  "  Socket sock;\n"
                  "  sock.close();\n"
                  "  buf.size();\n"
                  "}\n"
                  "}\n"},
  });
  auto calls = calls_of(g);
  // A second Socket elsewhere keeps the repository-wide rules out of it.
  EXPECT_THAT(calls, UnorderedElementsAre("app.cpp::app::run -> net::Socket::open [qualified]",
                                  "app.cpp::app::run -> log.h::log::write [qualified]",
                                  "app.cpp::app::run -> net::Socket::close [receiver_using]"));
}

// A qualified call through a using directive: the type may be nested in
// the namespace it names (io::Stream in net), and two directives that both
// reach a type of that name leave the call unbound.
TEST(CppCalls, TypesThroughUsingDirectives) {
  auto g = build_files({
      {"net.h", "namespace net { class Socket { public: static void open() {} };\n"
                "namespace io { class Stream { public: static void open() {} }; } }\n"},
      {"usb.h", "namespace usb { class Socket { public: static void open() {} }; }\n"},
      {"a.cpp", "#include \"net.h\"\nusing namespace net;\nvoid a() { Socket::open(); io::Stream::open(); }\n"},
      {"b.cpp", "#include \"net.h\"\n#include \"usb.h\"\nusing namespace net;\nusing namespace usb;\n"
                "void b() { Socket::open(); }\n"},
  });
  EXPECT_THAT(calls_of(g), UnorderedElementsAre("a.cpp::a -> net::Socket::open [qualified]",
                                                "a.cpp::a -> net::io::Stream::open [qualified]"));
}

TEST(CppCalls, GlobalQualifiedAndPrototypeWithoutDefinition) {
  tarv_testing::StderrCapture cap;
  auto g = build_files({
      {"base.h", "inline void reset() {}\nint api(void);\nnamespace util { inline int api(void) { return 0; } }\n"},
      {"main.cpp", "#include \"base.h\"\nusing namespace util;\n"
                   "namespace app { void reset() {} void run() { ::reset(); api(); } }\n"},
  });
  // ::reset() is the global one, not app::reset; api() is declared by a
  // prototype that has no definition, so the using directive is not tried.
  EXPECT_THAT(calls_of(g), ElementsAre("main.cpp::app::run -> base.h::reset [qualified]"));
  EXPECT_THAT(cap.take(), HasSubstr("[cpp-scope] implicit_this=0 qualified=1 receiver_using=0 prototype=0 using=0 "
                                    "ambiguous=0\n"));
}

TEST(CppCalls, ImplicitThisAndDefiningScope) {
  tarv_testing::StderrCapture cap;
  auto g = build_files({
      {"inc/widget.h", "namespace ui { class Widget { public: void draw(); void reset(); Widget(); }; }\n"},
      {"inc/tidy.h", "namespace ui { inline void tidy() {} }\n"},
      {"src/widget.cpp", "#include \"../inc/widget.h\"\n"
                         "static void local_help() {}\n"
                         "namespace ui {\n"
                         "void tidy() {}\n"
                         "void Widget::draw() { reset(); tidy(); local_help(); Widget(); }\n"
                         "void Widget::reset() {}\n"
                         "}\n"},
  });
  // The member sits under the header's class but calls from its own file;
  // Widget() is never rewritten to a self call.
  EXPECT_THAT(calls_of(g), UnorderedElementsAre("ui::Widget::draw -> ui::Widget [package_symbol]",
                                                "ui::Widget::draw -> ui::Widget::reset [self_method]",
                                                "ui::Widget::draw -> src::widget.cpp::ui::tidy [defining_scope]",
                                                "ui::Widget::draw -> src::widget.cpp::local_help [defining_scope]"));
  EXPECT_THAT(cap.take(), HasSubstr("[cpp-scope] implicit_this=1 "));
}

// A plain call from a nested namespace, or from a class inside it, reaches
// the functions of the enclosing namespaces of its own file, innermost
// first; another file's namespace of the same name is not reached.
TEST(CppCalls, EnclosingNamespacesOfTheCallersFile) {
  auto g = build_files({
      {"src/other.cpp", "namespace app { void tidy() {} void count() {} }\n"},
      {"src/printer.cpp", "namespace app {\n"
                          "static int count() { return 1; }\n"
                          "static void format() {}\n"
                          "namespace detail {\n"
                          "void print() { format(); count(); tidy(); }\n"
                          "class Printer { public: void run() { format(); } void end(); };\n"
                          "void Printer::end() { count(); }\n"
                          "}\n"
                          "}\n"},
  });
  EXPECT_THAT(calls_of(g), UnorderedElementsAre(
                               "src::printer.cpp::app::detail::print -> src::printer.cpp::app::format [defining_scope]",
                               "src::printer.cpp::app::detail::print -> src::printer.cpp::app::count [defining_scope]",
                               "src::printer.cpp::app::detail::Printer::run -> src::printer.cpp::app::format "
                               "[defining_scope]",
                               "src::printer.cpp::app::detail::Printer::end -> src::printer.cpp::app::count "
                               "[defining_scope]"));
}

// A name has namesakes in many namespaces; each caller's own scope and
// file decide which one its usings reach, and every call is counted.
TEST(CppCalls, NamesakesReachedThroughEachCallersUsings) {
  tarv_testing::StderrCapture cap;
  std::string many;
  for (int i = 0; i < 40; ++i) many += "namespace n" + std::to_string(i) + " { inline void h() {} int p(); }\n";
  auto g = build_files({
      {"many.h", many},
      {"one.cpp", "#include \"many.h\"\n"
                  "namespace app { using namespace n3; void f() { h();\n h(); p(); } }\n"
                  "namespace lib { using namespace n7; void g() { h(); } }\n"
                  "void top() { h(); }\n"},
      {"two.cpp", "#include \"many.h\"\nusing namespace n7;\nvoid k() { h(); }\n"},
  });
  EXPECT_THAT(calls_of(g), UnorderedElementsAre("one.cpp::app::f -> many.h::n3::h [using]",
                                                "one.cpp::app::f -> many.h::n3::h [using]",
                                                "one.cpp::lib::g -> many.h::n7::h [using]",
                                                "two.cpp::k -> many.h::n7::h [using]"));
  EXPECT_THAT(cap.take(), HasSubstr("prototype=0 using=4 ambiguous=0\n"));
}

}  // namespace c_cpp_build_test
}  // namespace tarv_graph::testing
