// The Swift build: calls bound through the types of a module directory
// (initialisers, static members, members of any extension), on small
// packages read by the real Swift parser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "graph/src/bind/swift_build.h"
#include "graph/src/bind/swift_scope.h"
#include "graph/tests/fixture.h"
#include "parsers/code/swift/src/parse.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::testing {
namespace swift_scope_test {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

using Files = std::vector<std::pair<std::string, std::string>>;

// "Sources/App/A.swift" -> "Sources::App::A".
std::string swift_qname(std::string_view path) {
  path = path.substr(0, path.rfind('.'));
  std::string out;
  for (char c : path) {
    if (c == '/') {
      out += "::";
    } else {
      out += c;
    }
  }
  return out;
}

types::RepoGraph build_files(const Files& files) {
  std::vector<FileParse> parses;
  for (const auto& [path, src] : files) {
    auto r = tarv_parser_swift::parse_file(src, path, swift_qname(path), kRepo);
    if (auto* fp = std::get_if<FileParse>(&r)) parses.push_back(std::move(*fp));
  }
  PathResolver none = [](std::string_view, std::string_view) -> std::optional<std::string> { return std::nullopt; };
  return build::build_swift(std::move(parses), kRepo, none);
}

TEST(SwiftKeyword, Table) {
  struct Case {
    std::string_view code, keyword;
  };
  for (const auto& c : std::vector<Case>{
           {"public final class A: B { }", "class"},
           {"@available(iOS 13, *, message: \"class\")\npublic final class A {}", "class"},
           {"extension A where T: P { func f() {} }", "extension"},
           {"actor Store {}", "actor"},
           {"@objc(struct) enum E: Int { case a }", "enum"},
           {"\"protocol\" struct S {}", "struct"},
           {"protocol P { func f() }", "protocol"},
           {"final classy { class X {} }", ""},
           {"private var x = 1", ""},
           {"class", "class"},
       }) {
    EXPECT_EQ(swift_scope::declaration_keyword(c.code), c.keyword) << c.code;
  }
}

TEST(SwiftScope, SameModuleTypeAndStatic) {
  tarv_testing::StderrCapture cap;
  auto g = build_files({
      {"Sources/App/User.swift", "struct User {\n  let name: String\n}\n"
                                 "class Factory {\n  static func make() -> Factory { Factory() }\n"
                                 "  var size: Int = 0\n}\n"},
      {"Sources/App/Hidden.swift", "private struct Hidden {}\n"},
      {"Sources/App/Main.swift", "func run(n: String) {\n  let u = User(name: n)\n  Factory.make()\n"
                                 "  Factory.size()\n  Hidden()\n}\n"},
      {"Sources/Other/Main.swift", "func other() {\n  let u = User(name: \"x\")\n}\n"},
  });
  auto calls = render(g, ec::CALLS);
  EXPECT_THAT(calls, Contains("Sources::App::Main::run -> Sources::App::User [same_module_type]"));
  EXPECT_THAT(calls, Contains("Sources::App::Main::run -> Sources::App::Factory::make [same_module_static]"));
  EXPECT_THAT(calls, Not(Contains(HasSubstr("Sources::Other::Main::other"))));
  EXPECT_THAT(calls, Not(Contains(HasSubstr("size"))));
  EXPECT_THAT(calls, Not(Contains(HasSubstr("Hidden"))));  // scoped by its file, not grouped
  EXPECT_THAT(cap.take(), HasSubstr("[swift-scope] implicit_self=0 same_module_static=1 same_module_type=1 "
                                    "extension_member=0\n"));
}

TEST(SwiftScope, ExtensionMembersAcrossFiles) {
  // An extension of a struct is a node of its own beside the declaration.
  tarv_testing::StderrCapture cap;
  auto g = build_files({
      {"Sources/Kit/Cache.swift", "struct Cache {\n  func load() {\n    purge()\n    self.purge()\n    missing()\n  }\n}\n"},
      {"Sources/Kit/Cache+Purge.swift", "extension Cache {\n  func purge() {}\n}\n"},
      {"Sources/Kit/Cache+Stats.swift", "extension Cache {\n  func stats() {\n    purge()\n    load()\n  }\n}\n"},
  });
  auto calls = render(g, ec::CALLS);
  EXPECT_THAT(calls, UnorderedElementsAre("Sources::Kit::Cache::load -> Sources::Kit::Cache::purge [extension_member]",
                                          "Sources::Kit::Cache::load -> Sources::Kit::Cache::purge [extension_member]",
                                          "Sources::Kit::Cache::stats -> Sources::Kit::Cache::purge [self_method]",
                                          "Sources::Kit::Cache::stats -> Sources::Kit::Cache::load [extension_member]"));
  EXPECT_THAT(cap.take(), HasSubstr("[swift-scope] implicit_self=3 same_module_static=0 same_module_type=0 "
                                    "extension_member=3\n"));

  // An extension in another directory is another module's.
  auto g2 = build_files({
      {"Sources/Kit/Cache.swift", "struct Cache {\n  func load() { self.purge() }\n}\n"},
      {"Sources/Kit/A.swift", "extension Cache {\n  func purge() {}\n}\n"},
      {"Sources/Other/B.swift", "extension Cache {\n  func purge() {}\n}\n"},
  });
  EXPECT_THAT(render(g2, ec::CALLS), Contains(HasSubstr("[extension_member]")));
}

TEST(SwiftScope, ProtocolExtensionMembersInEitherFile) {
  // An extension in the protocol's own file joins the protocol's node; one
  // in another file is a node of its own. Their members see each other
  // alike.
  tarv_testing::StderrCapture cap;
  auto g = build_files({
      {"Sources/Kit/Record.swift", "protocol Record {\n  func save()\n}\nextension Record {\n  func load() {\n"
                                   "    update()\n    self.update()\n    save()\n  }\n  func update() {}\n}\n"},
      {"Sources/Kit/Record+Dump.swift", "extension Record {\n  func dump() {\n    update()\n  }\n}\n"},
  });
  auto calls = render(g, ec::CALLS);
  EXPECT_THAT(calls, UnorderedElementsAre("Sources::Kit::Record::load -> Sources::Kit::Record::update [extension_member]",
                                          "Sources::Kit::Record::load -> Sources::Kit::Record::update [extension_member]",
                                          "Sources::Kit::Record::dump -> Sources::Kit::Record::update [extension_member]"));
  EXPECT_THAT(cap.take(), HasSubstr("[swift-scope] implicit_self=2 same_module_static=0 same_module_type=0 "
                                    "extension_member=3\n"));
}

TEST(SwiftScope, AmbiguityBindsNothing) {
  tarv_testing::StderrCapture cap;
  auto g = build_files({
      {"Sources/Kit/Dup1.swift", "struct Dup {}\nprotocol Shape {}\n"},
      {"Sources/Kit/Dup2.swift", "enum Dup { case a }\nstruct Shape {}\n"},
      {"Sources/Kit/Use.swift", "func use() {\n  Dup()\n  Shape()\n}\n"},
  });
  auto calls = render(g, ec::CALLS);
  // Dup is declared twice; of a protocol and a struct of one name, the
  // struct declares the group.
  EXPECT_THAT(calls, UnorderedElementsAre("Sources::Kit::Use::use -> Sources::Kit::Shape [same_module_type]"));
}

TEST(SwiftScope, InitialiserCallFromAnExtensionFileReachesTheDeclaration) {
  // The file's own extension node carries the type's name, but a call of
  // the type builds the declared struct.
  tarv_testing::StderrCapture cap;
  auto g = build_files({
      {"Sources/Kit/Point.swift", "struct Point {\n  var x = 0\n}\n"},
      {"Sources/Kit/Point+Make.swift", "extension Point {\n  static func origin() -> Point { Point() }\n}\n"
                                       "func use() { Array() }\nextension Array {}\n"},
  });
  std::vector<std::string> calls;
  for (const auto* e : edges_of(g, ec::CALLS))
    calls.push_back(name_of(g, e->from) + (e->to == id_of(nk::STRUCT, "Sources::Kit::Point") ? " -> struct Point"
                                           : e->to == id_of(nk::CLASS, "Sources::Kit::Point") ? " -> extension Point"
                                                                                               : " -> other"));
  // A type declared nowhere in the module keeps its extension as callee.
  EXPECT_THAT(calls, UnorderedElementsAre("Sources::Kit::Point::origin -> struct Point",
                                          "Sources::Kit::Point+Make::use -> other"));
  EXPECT_THAT(cap.take(), HasSubstr("same_module_type=1 "));
}

TEST(SwiftScope, EmptyBuildStillReports) {
  tarv_testing::StderrCapture cap;
  auto g = build_files({});
  EXPECT_THAT(cap.take(),
              HasSubstr("[swift-scope] implicit_self=0 same_module_static=0 same_module_type=0 extension_member=0\n"));
  EXPECT_THAT(g.edges, IsEmpty());
}

}  // namespace swift_scope_test
}  // namespace tarv_graph::testing
