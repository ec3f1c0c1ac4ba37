// The build drivers: the order of one run's diagnostic lines, the per-family
// step differences, and a group built from real TypeScript parser output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/src/build.h"
#include "graph/tests/fixture.h"
#include "parsers/code/typescript/src/parse.h"

namespace tarv_graph::testing {
namespace drivers_test {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using Q = tarv_code_domain::CallQualifier;

// "./x" and "../x" against the importer's directory, a .ts/.tsx/.js ending dropped.
std::optional<std::string> relative(std::string_view importer, std::string_view spec) {
  if (!spec.starts_with(".")) return std::nullopt;
  std::vector<std::string> parts;
  std::string_view q = importer;
  while (true) {
    size_t sep = q.find("::");
    parts.emplace_back(q.substr(0, sep));
    if (sep == std::string_view::npos) break;
    q.remove_prefix(sep + 2);
  }
  parts.pop_back();
  while (!spec.empty()) {
    size_t slash = spec.find('/');
    std::string piece(spec.substr(0, slash));
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      for (std::string ext : {".tsx", ".ts", ".js"})
        if (piece.ends_with(ext)) piece.resize(piece.size() - ext.size());
      parts.push_back(piece);
    }
    if (slash == std::string_view::npos) break;
    spec.remove_prefix(slash + 1);
  }
  if (parts.empty()) return std::nullopt;
  std::string out = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) out += "::" + parts[i];
  return out;
}

std::vector<std::string> tags(const std::string& err) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < err.size()) {
    size_t nl = err.find('\n', at);
    std::string line = err.substr(at, nl - at);
    size_t sp = line.find(' ');
    std::string tag = line.substr(0, sp);
    if (tag == "[resolve]" || tag == "[iface]" || tag == "[recv]") tag = line.substr(0, line.find(':'));
    out.push_back(tag);
    at = nl == std::string::npos ? err.size() : nl + 1;
  }
  return out;
}

// One TypeScript-like group that makes every step of the driver speak.
std::vector<FileParse> chatty_group() {
  FileBuilder a("src/a.ts"), b1("src/b.ts"), b2("src/b.tsx"), lib("src/lib.ts"), p1("src/p1.ts"), p2("src/p2.ts");
  NodeId am = a.module("src::a.ts", "a");
  b1.module("src::b.ts", "b");
  b2.module("src::b.tsx", "b");
  NodeId lm = lib.module("src::lib.ts", "lib");
  NodeId color = lib.child(nk::ENUM, lm, "Color");
  lib.child(nk::METHOD, color, "valueOf");
  NodeId base = lib.child(nk::CLASS, lm, "Base");
  lib.child(nk::METHOD, base, "save");
  NodeId iface = lib.child(nk::INTERFACE, lm, "I");
  lib.child(nk::METHOD, iface, "run");
  NodeId j = lib.child(nk::INTERFACE, lm, "J");
  lib.node(nk::ROUTE, "page:/home", "home", lm, {{ct::ORIGIN, tarv_core::CellPayload::json(R"({"provenance":"nav_route"})")}});
  NodeId app = a.child(nk::CLASS, am, "App");
  a.node(nk::COMPONENT, "src::a.ts::App", "App", am);
  NodeId run = a.child(nk::METHOD, app, "run");
  a.edge(app, base, ec::INHERITS_FROM);
  a.edge(app, iface, ec::IMPLEMENTS);
  a.import_module("./b", "B", 1);
  a.import_symbol("./lib", "Color", std::nullopt, 0, 2);
  a.import_symbol("./lib", "Base", std::nullopt, 0, 3);
  a.call(run, Q::Attribute{"Color", "valueOf"}, 5);
  a.call(run, Q::ComplexReceiver{"new Base()", "save"}, 6);
  a.call(run, Q::SelfMethod{"save"}, 7);
  a.ref(j, Q::Bare{"Nope"}, ec::INHERITS_FROM, 8);
  a.ref(run, Q::Bare{"/home"}, ec::NAVIGATES_TO, 9);
  NodeId m1 = p1.module("src::p1.ts", "p1");
  NodeId m2 = p2.module("src::p2.ts", "p2");
  NodeId pk1 = p1.node(nk::PACKAGE, "pk", "pk", m1);
  p2.node(nk::PACKAGE, "pk", "pk", m2);
  p1.node(nk::FUNCTION, "pk::f", "f", pk1);
  std::vector<FileParse> out;
  for (auto* f : {&a, &b1, &b2, &lib, &p1, &p2}) out.push_back(f->take());
  return out;
}

TEST(Drivers, StderrLineOrderOfOneRun) {
  ::testing::internal::CaptureStderr();
  auto g = build::build_ts_like(kRepo, chatty_group(), relative, true);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(tags(err), ElementsAre("[home-module]", "[roles]", "[imports]", "[resolve] enum-owned calls bound",
                                     "[recv] constructed receivers", "[heritage]", "[nav]", "[ts-inherit]",
                                     "[iface] method-level implements", "[evidence-graph]"))
      << err;
  EXPECT_EQ(g.repo, kRepo);
}

TEST(Drivers, FamiliesDifferOnlyInTheirSteps) {
  // Without the inheritance flag the self call stays unresolved and no [ts-inherit] line prints.
  ::testing::internal::CaptureStderr();
  auto plain = build::build_ts_like(kRepo, chatty_group(), relative, false);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("[ts-inherit]"), std::string::npos);
  EXPECT_EQ(plain.unresolved_calls.size(), 1u);

  // Ruby builds no same-stem picker, whatever its imports.
  ::testing::internal::CaptureStderr();
  auto ruby = build::build_ruby(kRepo, chatty_group());
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("[imports]"), std::string::npos);

  // An empty group is an empty graph of the repository.
  ::testing::internal::CaptureStderr();
  auto empty = build::build_python(kRepo, {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(empty.repo, kRepo);
  EXPECT_TRUE(empty.nodes.empty());
}

FileParse parse_ts(std::string_view source, std::string_view path, std::string_view qname) {
  auto r = tarv_parser_typescript::parse_file(source, path, qname, kRepo);
  EXPECT_TRUE(std::holds_alternative<FileParse>(r));
  return std::get<FileParse>(std::move(r));
}

TEST(Drivers, RealTypeScriptParses) {
  std::vector<FileParse> parses;
  parses.push_back(parse_ts(R"(export abstract class Base {
  save(): void {}
  abstract run(): void;
}
)",
                            "src/base.ts", "src::base"));
  parses.push_back(parse_ts(R"(export function helper(x: number): number { return x + 1; }
export class Repo { find(id: string) { return id; } }
)",
                            "src/util.ts", "src::util"));
  parses.push_back(parse_ts(R"(import { helper, Repo } from './util';
import { Base } from './base';
export class App extends Base {
  private repo: Repo;
  constructor() { super(); this.repo = new Repo(); }
  run(): void {
    this.save();
    helper(2);
    this.repo.find("x");
  }
}
)",
                            "src/app.ts", "src::app"));
  ::testing::internal::CaptureStderr();
  auto g = build::build_ts_like(kRepo, std::move(parses), relative, true);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(render(g, ec::IMPORTS), ElementsAre("src::app -> src::util [symbol]", "src::app -> src::util [symbol]",
                                                  "src::app -> src::base [symbol]"));
  EXPECT_THAT(render(g, ec::CALLS), IsSupersetOf({"src::app::App::run -> src::util::helper [import_binding]",
                                                  "src::app::App::run -> src::base::Base::save [inherited_method]",
                                                  "src::app::App::run -> src::util::Repo::find [receiver_type]"}));
  EXPECT_THAT(render(g, ec::INHERITS_FROM), ElementsAre("src::app::App -> src::base::Base [import_binding]"));
  EXPECT_THAT(render(g, ec::IMPLEMENTS), ElementsAre("src::app::App::run -> src::base::Base::run [abstract_override]"));
  EXPECT_NE(err.find("[evidence-graph] calls import_binding=1"), std::string::npos) << err;
}

}  // namespace drivers_test
}  // namespace tarv_graph::testing
