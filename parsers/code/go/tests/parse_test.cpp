// The parse entry, declarations, imports and package-level state.
#include <gtest/gtest.h>

#include "parsers/code/go/src/steps.h"
#include "parsers/code/go/tests/go_fixture.h"

namespace parse_test {

using namespace tarv_parser_go;
using namespace tarv_parser_go::testing;
using tarv_code_domain::ImportTarget;
using tarv_code_domain::NavFact;

TEST(GoParse, PackageClauseOnlyGivesTheModuleNode) {
  auto p = parse_go("package main\n", "main");
  ASSERT_EQ(p.fp.nodes.size(), 1u);
  const auto& m = p.fp.nodes[0];
  EXPECT_EQ(m.id, p.id(nk::MODULE, "main"));
  ASSERT_EQ(m.cells.size(), 2u);
  EXPECT_EQ(m.cells[0].cell_type, ct::CODE);
  EXPECT_EQ(m.cells[0].payload.str(), "package main\n");
  EXPECT_EQ(m.cells[1].payload.str(), R"({"file":"app/main.go","start_line":0,"end_line":1})");
  EXPECT_EQ(p.fp.nav.node_names.at(m.id), "main");
  EXPECT_EQ(p.fp.nav.node_names.size(), 1u);
  EXPECT_TRUE(p.fp.edges.empty());
  EXPECT_EQ(p.err, "");
  auto q = parse_go("package x\n", "a::b::server");
  EXPECT_EQ(q.fp.nav.node_names.at(q.id(nk::MODULE, "a::b::server")), "server");
}

TEST(GoParse, FunctionsAndMethods) {
  auto p = parse_go(R"(package main

// Start runs the server.
func (s *Server) Start() error { return nil }

type Server struct{}

type List[T any] struct{}

func (l *List[T]) Len() T { return l.n }

func (a A) Get() {}
func (b B) Get() {}

func New(a, b int) *Server { return nil }
)");
  NodeId mod = p.id(nk::MODULE, "app::main");
  NodeId server = p.id(nk::STRUCT, "app::main::Server");
  NodeId start = p.id(nk::METHOD, "app::main::Server::Start");
  EXPECT_TRUE(p.has_edge(server, start, ec::DEFINES));
  EXPECT_EQ(p.fp.nav.parents.at(start), server);
  EXPECT_EQ(p.cell(p.node(nk::METHOD, "app::main::Server::Start"), ct::DOC), "Start runs the server.");
  EXPECT_EQ(p.fp.nav.method_sigs.at(start), "()(error)");
  // Owned by the module when the receiver type is declared elsewhere.
  NodeId ga = p.id(nk::METHOD, "app::main::A::Get"), gb = p.id(nk::METHOD, "app::main::B::Get");
  EXPECT_NE(ga, gb);
  EXPECT_TRUE(p.has_edge(mod, ga, ec::DEFINES));
  // Generic receiver: return type with T in scope, no signature.
  NodeId len = p.id(nk::METHOD, "app::main::List::Len");
  EXPECT_FALSE(p.fp.nav.return_types.contains(len));
  EXPECT_FALSE(p.fp.nav.method_sigs.contains(len));
  NodeId fn = p.id(nk::FUNCTION, "app::main::New");
  EXPECT_TRUE(p.has_edge(mod, fn, ec::DEFINES));
  EXPECT_EQ(p.fp.nav.return_types.at(fn), "Server");
  EXPECT_FALSE(p.fp.nav.method_sigs.contains(fn));
  EXPECT_EQ(p.local_type(fn, "a"), "");
}

TEST(GoParse, GormTableNameMethods) {
  struct Case {
    const char* src;
    bool entity;
  } cases[] = {
      {"import \"gorm.io/gorm\"\nfunc (User) TableName() string { return \"  users \" }", true},
      {"type User struct { ID int `gorm:\"primaryKey\"` }\nfunc (User) TableName() string { return \"users\" }",
       true},
      {"func (User) TableName() string { return \"users\" }", false},
      {"import \"gorm.io/gorm\"\nfunc (User) TableName(x int) string { return \"users\" }", false},
      {"import \"gorm.io/gorm\"\nfunc (User) TableName() String { return \"users\" }", false},
      {"import \"gorm.io/gorm\"\nfunc (User) TableName() string { return \"  \" }", false},
  };
  for (const auto& c : cases) {
    auto p = parse_go(std::string("package m\n") + c.src + "\n");
    const auto* n = p.node(nk::DATA_ENTITY, "data_entity:sql:User");
    EXPECT_EQ(n != nullptr, c.entity) << c.src;
    if (!n) continue;
    EXPECT_EQ(p.cell(n, ct::CODE), R"({"orm":"gorm","table":"users"})");
    EXPECT_EQ(n->cells.size(), 1u);
    EXPECT_EQ(p.err, "[orm-gorm] models=1 table_cells=1 tables=0 in app/main.go\n");
  }
}

TEST(GoParse, TypeDeclarations) {
  auto p = parse_go(R"(package m

import "io"

type Handler = func(ctx Context) error
type Same = Same
type G[T any] = List[T]

type Reader interface {
	io.Reader
	Base
	any
	~int | ~string
	Read(p []byte) (n int, err error)
	Next() *Item
}

type Gen[T any] interface { Get() T; Put(v T) *Item }

type Store struct {
	a, b *T
	*Embedded
	io.Writer
	m map[string]T
	l List[T]
	x pkg.Store
	y ext.Client
}

type Box[T any] struct { T }

type Dup struct{}
type Dup struct{}

func f() { type Inner struct{} }
)");
  NodeId mod = p.id(nk::MODULE, "app::main");
  auto facts = p.facts(mod);
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0], NavFact(NavFact::TypeAlias{"Handler", "func(Context)error"}));

  NodeId reader = p.id(nk::INTERFACE, "app::main::Reader");
  EXPECT_EQ(p.refs_from(reader, ec::INHERITS_FROM),
            (std::vector<std::string>{R"(Attribute { base: "io", name: "Reader" })", R"(Bare("Base"))"}));
  NodeId read = p.id(nk::METHOD, "app::main::Reader::Read");
  EXPECT_TRUE(p.has_edge(reader, read, ec::DEFINES));
  EXPECT_EQ(p.fp.nav.method_sigs.at(read), "([]byte)(int,error)");
  EXPECT_EQ(p.fp.nav.return_types.at(p.id(nk::METHOD, "app::main::Reader::Next")), "Item");
  NodeId put = p.id(nk::METHOD, "app::main::Gen::Put");
  EXPECT_EQ(p.fp.nav.return_types.at(put), "Item");
  EXPECT_FALSE(p.fp.nav.method_sigs.contains(put));

  NodeId store = p.id(nk::STRUCT, "app::main::Store");
  const auto& ft = p.fp.nav.field_types.at(store);
  std::map<std::string, std::string> got(ft.begin(), ft.end());
  std::map<std::string, std::string> want{
      {"a", "T"}, {"b", "T"}, {"Embedded", "Embedded"}, {"l", "List"}, {"x", "pkg.Store"}, {"y", "ext.Client"}};
  // pkg.Store keeps its package beside the local Store; io and ext are
  // outside only once their import is seen (io is), so io.Writer records
  // nothing.
  EXPECT_EQ(got, want);
  EXPECT_EQ(p.refs_from(store, ec::INHERITS_FROM), (std::vector<std::string>{R"(Bare("Embedded"))"}));
  EXPECT_TRUE(p.refs_from(p.id(nk::STRUCT, "app::main::Box"), ec::INHERITS_FROM).empty());
  EXPECT_EQ(p.count(nk::STRUCT, "app::main::Dup"), 2u);
  EXPECT_EQ(p.count(nk::STRUCT, "app::main::Inner"), 0u);
}

TEST(GoParse, Imports) {
  auto mods = GoModules::from_entries({{"", "example/app"}, {"tools", "example/app/tools"}});
  auto p = parse_go(R"(package m

import (
	"fmt"
	. "strings"
	_ "example/app/db"
	"example/app"
	app2 "example/app"
	"example/app/tools/gen"
	"example/mod/v2"
	"example/yaml.v3"
	"example/go-redis"
	orm "gorm.io/gorm"
	di "go.uber.org/fx"
	_ "github.com/google/wire"
)
)",
                    "svc::m", mods);
  const auto& im = p.fp.imports;
  ASSERT_EQ(im.size(), 12u);
  auto mod = [](const tarv_code_domain::ImportStmt& s) { return std::get<ImportTarget::Module>(s.target.v); };
  // Only packages the module table holds are the repository's.
  struct Want {
    const char* path;
    const char* alias;  // nullptr: none
    bool outside;
  } want[] = {{"fmt", nullptr, true},
              {"strings", ".", true},
              {"db", "_", false},
              {"", "app", false},
              {"", "app2", false},
              {"tools::gen", nullptr, false},
              {"example::mod::v2", nullptr, true},
              {"example::yaml.v3", nullptr, true},
              {"example::go-redis", nullptr, true},
              {"gorm.io::gorm", "orm", true},
              {"go.uber.org::fx", "di", true},
              {"github.com::google::wire", "_", true}};
  for (size_t i = 0; i < im.size(); ++i) {
    EXPECT_EQ(im[i].from_module, "svc::m");
    EXPECT_EQ(im[i].line, i + 3);
    EXPECT_EQ(mod(im[i]).path, want[i].path) << i;
    EXPECT_EQ(mod(im[i]).alias.value_or("<none>"), want[i].alias ? want[i].alias : "<none>") << i;
    EXPECT_EQ(mod(im[i]).outside, want[i].outside) << i;
  }
}

// Only a file that a module holds resolves imports as modules do: in a tree
// without one (a GOPATH workspace) a path may name one of its directories.
TEST(GoParse, ImportsOutsideAModuleAreNotMarkedOutside) {
  auto mods = GoModules::from_entries({{"tools", "example/tools"}});
  const std::string src = "package m\n\nimport \"context\"\n";
  auto outside = [&](const char* file_qname, const GoModules& m) {
    auto p = parse_go(src, file_qname, m);
    return std::get<ImportTarget::Module>(p.fp.imports.at(0).target.v).outside;
  };
  EXPECT_TRUE(outside("tools::gen::m", mods));
  EXPECT_FALSE(outside("svc::m", mods));
  EXPECT_FALSE(outside("svc::m", GoModules{}));
}

TEST(GoParse, ImportLocalNames) {
  EXPECT_EQ(import_local_names("net/http"), std::vector<std::string>{"http"});
  EXPECT_EQ(import_local_names("example/mod/v2"), std::vector<std::string>{"mod"});
  EXPECT_EQ(import_local_names("example/yaml.v3"), (std::vector<std::string>{"yaml.v3", "yaml"}));
  EXPECT_EQ(import_local_names("example/go-redis"), (std::vector<std::string>{"go-redis", "redis"}));
  EXPECT_EQ(import_local_names("example/redis-go"), (std::vector<std::string>{"redis-go", "redis"}));
  EXPECT_EQ(import_local_names("v2"), std::vector<std::string>{"v2"});
}

TEST(GoParse, PackageLevelState) {
  auto p = parse_go(R"(package m

import "github.com/google/wire"

const Version = "1.2"

// Build is the build label.
const Build = "x"

var retries = 3

const (
	A = iota
	B
	C
)

var x, y = 1, 2
var db *gorm.DB
var Set = wire.NewSet(NewA)
var handler = func() { log.Println("x") }
var a1, b1 = f()
var _ = check()
)");
  NodeId mod = p.id(nk::MODULE, "app::main");
  EXPECT_EQ(p.count(nk::STATE_VAR, "app::main::Version"), 0u);
  const auto* build = p.node(nk::STATE_VAR, "app::main::Build");
  ASSERT_NE(build, nullptr);
  EXPECT_EQ(p.cell(build, ct::DOC), "Build is the build label.");
  EXPECT_EQ(p.count(nk::STATE_VAR, "app::main::retries"), 0u);
  EXPECT_EQ(p.local_type(mod, "retries"), "");
  EXPECT_EQ(p.count(nk::STATE_VAR, "app::main::A"), 0u);
  EXPECT_EQ(p.count(nk::STATE_VAR, "app::main::B"), 1u);
  EXPECT_EQ(p.count(nk::STATE_VAR, "app::main::C"), 1u);
  const auto* x = p.node(nk::STATE_VAR, "app::main::x");
  const auto* y = p.node(nk::STATE_VAR, "app::main::y");
  ASSERT_TRUE(x && y);
  EXPECT_EQ(x->cells, y->cells);
  EXPECT_EQ(p.local_type(mod, "db"), "gorm.DB");
  NodeId set = p.id(nk::STATE_VAR, "app::main::Set");
  EXPECT_TRUE(p.has_edge(mod, set, ec::DEFINES));
  EXPECT_EQ(p.calls_from(set), (std::vector<std::string>{R"(Attribute { base: "wire", name: "NewSet" })"}));
  EXPECT_EQ(p.refs_from(set, ec::INJECTS), (std::vector<std::string>{R"(Bare("NewA"))"}));
  NodeId handler = p.id(nk::STATE_VAR, "app::main::handler");
  EXPECT_EQ(p.calls_from(handler), (std::vector<std::string>{R"(Attribute { base: "log", name: "Println" })"}));
  EXPECT_EQ(p.calls_from(p.id(nk::STATE_VAR, "app::main::a1")), (std::vector<std::string>{R"(Bare("f"))"}));
  EXPECT_TRUE(p.calls_from(p.id(nk::STATE_VAR, "app::main::b1")).empty());
  EXPECT_EQ(p.calls_from(p.id(nk::STATE_VAR, "app::main::_")), (std::vector<std::string>{R"(Bare("check"))"}));
  EXPECT_EQ(p.local_type(mod, "_"), "<absent>");
  // Set, a1 and _ contribute one call each; handler one literal body with one call.
  EXPECT_EQ(p.err,
            "[go-calls] package-var initialisers calls=3 literal bodies=1 literal calls=1 vars=4 in app/main.go\n");
}

// Go lets a file declare init, and the blank name, more than once; each
// declaration shares the one node, which the file defines once.
TEST(GoParse, RepeatedDeclarationNamesAreDefinedOnce) {
  auto p = parse_go("package m\n\nfunc init() { a() }\nfunc init() { b() }\n\nvar _ = check()\nvar _ = other()\n");
  const NodeId mod = p.id(nk::MODULE, "app::main");
  const NodeId init = p.id(nk::FUNCTION, "app::main::init");
  EXPECT_EQ(p.edge_count(mod, init, ec::DEFINES), 1u);
  EXPECT_EQ(p.edge_count(mod, p.id(nk::STATE_VAR, "app::main::_"), ec::DEFINES), 1u);
  // Both bodies still count: every call site is kept.
  EXPECT_EQ(p.calls_from(init), (std::vector<std::string>{R"(Bare("a"))", R"(Bare("b"))"}));
}

TEST(GoParse, SecretValuesAreNotRecorded) {
  auto p = parse_go(R"(package m

// APIToken authenticates the bot.
var APIToken = "ghp_0123456789abcdef"

var dbPassword string = os.Getenv("DB") + "x"

// Keys.
const (
	Region, SigningKey = "eu", "k3y"
)

var Client = newClient("ghp_public")
)");
  EXPECT_EQ(p.cell(p.node(nk::STATE_VAR, "app::main::APIToken"), ct::CODE), "APIToken = <redacted>");
  EXPECT_EQ(p.cell(p.node(nk::STATE_VAR, "app::main::APIToken"), ct::DOC), "APIToken authenticates the bot.");
  EXPECT_EQ(p.cell(p.node(nk::STATE_VAR, "app::main::dbPassword"), ct::CODE), "dbPassword string = <redacted>");
  // One secret name redacts the values of the whole spec, on every node of it.
  EXPECT_EQ(p.cell(p.node(nk::STATE_VAR, "app::main::Region"), ct::CODE), "Region, SigningKey = <redacted>");
  EXPECT_EQ(p.cell(p.node(nk::STATE_VAR, "app::main::SigningKey"), ct::CODE), "Region, SigningKey = <redacted>");
  EXPECT_EQ(p.cell(p.node(nk::STATE_VAR, "app::main::Client"), ct::CODE), R"(Client = newClient("ghp_public"))");
  // The call walk still sees the initialiser.
  EXPECT_EQ(p.calls_from(p.id(nk::STATE_VAR, "app::main::dbPassword")),
            (std::vector<std::string>{R"(Attribute { base: "os", name: "Getenv" })"}));
}

TEST(GoParse, UnparsableGrammarIsAnErrorNotACrash) {
  // A tree is always produced for text; deep nesting must not exhaust the stack.
  std::string deep = "package p\nvar x = " + std::string(20000, '(') + "f()" + std::string(20000, ')') + "\n";
  std::string concat = "package p\nfunc f() { s := \"a\"";
  for (int i = 0; i < 20000; ++i) concat += " + \"a\"";
  concat += " }\n";
  for (const auto& src : {deep, concat}) {
    auto p = parse_go(src);
    EXPECT_FALSE(p.fp.nodes.empty());
  }
}

}  // namespace parse_test
