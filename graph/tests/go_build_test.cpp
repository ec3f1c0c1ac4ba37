// The Go build driver and its own binders: split-file receivers, embedded
// types and package-type handlers, and the report it prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/tests/go_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::testing {
namespace go_build_test {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

TEST(GoBuild, EmptyInputPrintsOnlyTheAlwaysLines) {
  tarv_testing::StderrCapture cap;
  auto g = build::build_go(kRepo, {});
  EXPECT_EQ(cap.take(),
            "[go-receivers] bound=0 (return=0 local=0 package_var=0 field_chain=0) typed_unbound=0\n"
            "[go-types] return_types=0 local_scopes=0 locals=0 package_vars=0\n");
  EXPECT_TRUE(g.nodes.empty());
  EXPECT_TRUE(g.edges.empty());
}

TEST(GoBuild, RootPackageImports) {
  auto [g, report] = build_go_files({
      {"main.go", "package main\n\nfunc Version() string { return \"\" }\n"},
      {"main_test.go", "package main\n"},
      {"cmd/run/run.go", pkg_line("cmd/run/run.go", "import app \"example.com/app\"\n\nfunc Run() { app.Version() }\n")},
  });
  EXPECT_EQ(report.root_imports, 1u);
  EXPECT_EQ(report.root_bound, 1u);
  EXPECT_THAT(build::go_report_lines(g, report), Contains("[go-package] root-package imports=1 bound=1"));
  EXPECT_THAT(render(g, ec::CALLS), Contains(HasSubstr("cmd::run::run::Run -> main::Version")));
}

// A root package of several files is reached through its alias from any
// directory: its functions, the methods of what they return and the types
// embedded from it. An interface value has the methods of the interfaces
// its type embeds.
TEST(GoBuild, RootPackageOfManyFilesAndEmbeddedInterfaces) {
  auto [g, report] = build_go_files({
      {"backoff.go", "package app\n\ntype Backoff struct{}\n"},
      {"conn.go", "package app\n\ntype Conn struct{}\n\nfunc (c *Conn) Close() error { return nil }\n\n"
                  "func Dial() (*Conn, error) { return nil, nil }\n\ntype Base struct{}\n\nfunc (b *Base) Ping() {}\n"},
      {"log.go", "package app\n\ntype Logger interface{ Infof(f string) }\n\n"
                 "type Depth interface {\n\tLogger\n\tInfoDepth(d int)\n}\n\nfunc Component() Depth { return nil }\n"},
      {"cmd/run/run.go", pkg_line("cmd/run/run.go", R"(import "example.com/app"
type S struct{ app.Base }
func Run() {
	c, _ := app.Dial()
	c.Close()
	s := &S{}
	s.Ping()
	l := app.Component()
	l.InfoDepth(1)
	l.Infof("x")
}
)")},
  });
  auto calls = render(g, ec::CALLS);
  for (const char* want : {"cmd::run::run::Run -> conn::Dial", "cmd::run::run::Run -> conn::Conn::Close",
                           "cmd::run::run::Run -> conn::Base::Ping", "cmd::run::run::Run -> log::Component",
                           "cmd::run::run::Run -> log::Depth::InfoDepth", "cmd::run::run::Run -> log::Logger::Infof"})
    EXPECT_THAT(calls, Contains(HasSubstr(want))) << want;
  EXPECT_THAT(render(g, ec::INHERITS_FROM), Contains(HasSubstr("cmd::run::run::S -> conn::Base")));
  EXPECT_THAT(render(g, ec::INHERITS_FROM), Contains(HasSubstr("log::Depth -> log::Logger")));
  // Embedding an interface changes no type's own method set: the implements
  // steps see the same tables as before.
  EXPECT_THAT(render(g, ec::IMPLEMENTS), Not(Contains(HasSubstr("log::Depth -> log::Logger"))));
}

// The member maps made in stages are those made at once, and the module
// member table is whole when the caller is told, before the other two.
TEST(GoBuild, StagedMemberTables) {
  const GoFiles files = {
      {"a/a.go", pkg_line("a/a.go", "type T struct{}\n\nfunc (T) Run() {}\n\nfunc (T) Stop() {}\n\nfunc New() T { return T{} }\n"
                                    "\ntype I interface { Run() }\n")},
      {"a/b.go", pkg_line("a/b.go", "func (T) Other() {}\n\nfunc Helper() {}\n")},
      {"b/b.go", pkg_line("b/b.go", "type T struct{}\n\nfunc (t *T) Run() {}\n\nvar V = 1\n")},
  };
  auto whole = build::merge_parses(kRepo, parse_go(files)).graph;
  build::build_symbol_table(whole);
  auto staged = build::merge_parses(kRepo, parse_go(files)).graph;
  build::build_module_table(staged);
  bool told = false;
  build::build_member_tables(staged, [&] {
    told = true;
    EXPECT_EQ(staged.symbols.module_members, whole.symbols.module_members);
    EXPECT_TRUE(staged.symbols.type_members.empty());
    EXPECT_TRUE(staged.symbols.interface_members.empty());
  });
  EXPECT_TRUE(told);
  EXPECT_FALSE(whole.symbols.type_members.empty());
  EXPECT_FALSE(whole.symbols.interface_members.empty());
  EXPECT_EQ(staged.symbols.module_members, whole.symbols.module_members);
  EXPECT_EQ(staged.symbols.type_members, whole.symbols.type_members);
  EXPECT_EQ(staged.symbols.interface_members, whole.symbols.interface_members);
}

// A method whose receiver type has no node (a named int, slice or map type)
// stays under its file, yet a Go name written bare or after a package alias
// never calls a method: such names bind to the file's function or
// conversion, never to the method, even where the method comes later in the
// file and bears the function's name.
TEST(GoBuild, BareAndPackageNamesNeverBindFileOwnedMethods) {
  auto [g, report] = build_go_files({
      {"lang/lang.go", pkg_line("lang/lang.go", R"(
func Make(s string) Tag { return Tag{} }
type Tag struct{}
type CanonType int
func (c CanonType) Make(s string) Tag { return Tag{} }
func Build() Tag { return Make("y") }
type Kind int
func (k Kind) Enum() *Kind { return &k }
func (k Kind) Kind() Kind { return k }
func (k *Kind) Set(n int) { *k = Kind(n) }
)")},
      {"lang/use.go", pkg_line("lang/use.go", "func Use() { Make(\"x\") }\n")},
      {"b/b.go",
       pkg_line("b/b.go", "import \"example.com/app/lang\"\n\nfunc Call() { lang.Make(\"x\"); lang.Kind(1) }\n")},
  });
  auto calls = render(g, ec::CALLS);
  EXPECT_THAT(calls, Contains("lang::lang::Build -> lang::lang::Make [module_symbol]"));
  EXPECT_THAT(calls, Contains("lang::use::Use -> lang::lang::Make [package_sibling]"));
  EXPECT_THAT(calls, Contains("b::b::Call -> lang::lang::Make [attribute]"));
  for (const auto& c : calls) EXPECT_THAT(c, Not(HasSubstr("::CanonType::Make"))) << c;
  for (const auto& c : calls) EXPECT_THAT(c, Not(HasSubstr("::Kind::Kind"))) << c;
  // The methods themselves are still there, under their file.
  EXPECT_TRUE(g.nav.node_kinds.contains(id_of(nk::METHOD, "lang::lang::CanonType::Make")));
}

// An import without an alias is written in code under the package's name: a
// module path ending in a major version (/v3), or a last element that is no
// Go name (go-redis, yaml.v3), names the package by the element Go code
// uses (lib, redis, yaml), wherever the module lies in the repository; a
// package directory named v1 inside a module keeps the name v1.
TEST(GoBuild, UnaliasedImportsBindUnderThePackagesName) {
  auto modules = tarv_parser_go::GoModules::from_entries(
      {{"", "example.com/go-redis"}, {"lib/v3", "example.com/lib/v3"}});
  const GoFiles files = {
      {"client.go", "package redis\n\ntype Client struct{}\n\nfunc NewClient() *Client { return &Client{} }\n"
                    "\nfunc (c *Client) Ping() {}\n"},
      {"client_test.go", "package redis_test\n\nimport \"example.com/go-redis\"\n\n"
                         "func TestPing() { c := redis.NewClient(); c.Ping() }\n"},
      {"lib/v3/lib.go", "package lib\n\nfunc Do() {}\n"},
      {"api/v1/v1.go", "package v1\n\nfunc Make() {}\n"},
      {"pkg/go-util/util.go", "package util\n\nfunc Help() {}\n"},
      {"cmd/run/run.go", R"(package run

import (
	"example.com/go-redis/api/v1"
	"example.com/go-redis/pkg/go-util"
	"example.com/lib/v3"
)

func Run() { lib.Do(); v1.Make(); util.Help() }
)"},
  };
  std::vector<FileParse> parses;
  for (const auto& [path, src] : files) {
    auto r = tarv_parser_go::parse_file_with_modules(src, path, go_qname(path), modules, kRepo);
    if (auto* fp = std::get_if<FileParse>(&r)) parses.push_back(std::move(*fp));
  }
  auto [g, report] = build::build_go_passes(kRepo, std::move(parses));
  auto calls = render(g, ec::CALLS);
  EXPECT_THAT(calls, Contains("client_test::TestPing -> client::NewClient [attribute]"));
  EXPECT_THAT(calls, Contains("client_test::TestPing -> client::Client::Ping [receiver_local]"));
  EXPECT_THAT(calls, Contains(HasSubstr("cmd::run::run::Run -> lib::v3::lib::Do [")));
  EXPECT_THAT(calls, Contains(HasSubstr("cmd::run::run::Run -> api::v1::v1::Make [")));
  EXPECT_THAT(calls, Contains(HasSubstr("cmd::run::run::Run -> pkg::go-util::util::Help [")));
}

// A package outside the repository is another package even where its path
// spells a directory of the repository: golang.org/x/net holds a package
// context, yet its files that import the standard library's "context" call
// the standard one. Such an import binds nothing, and nothing written
// through it (a call, a receiver chain, an embedded type) reaches the
// repository's namesake; the repository's own package, imported by its
// module path, still binds.
TEST(GoBuild, OutsideImportsNeverBindTheRepositorysNamesake) {
  auto [g, report] = build_go_files({
      {"context/context.go", pkg_line("context/context.go", R"(
type Context struct{}
func (c *Context) Done() {}
func Background() *Context { return &Context{} }
var TODO *Context
)")},
      {"app/app.go", pkg_line("app/app.go", R"(import (
	"context"
	"net/http"
)

type Job struct {
	context.Context
}

func Std() {
	ctx := context.Background()
	ctx.Done()
	context.TODO.Done()
	context.Background().Done()
	http.Get("x")
}
)")},
      {"net/http/http.go", pkg_line("net/http/http.go", "func Get(u string) {}\n")},
      {"app/own.go", pkg_line("app/own.go", R"(import xctx "example.com/app/context"

func Own() { xctx.Background().Done() }
)")},
  });
  auto imports = render(g, ec::IMPORTS);
  EXPECT_THAT(imports, Contains(HasSubstr("app::own -> context::context")));
  for (const auto& i : imports) EXPECT_THAT(i, Not(HasSubstr("app::app ->"))) << i;
  auto calls = render(g, ec::CALLS);
  EXPECT_THAT(calls, Contains(HasSubstr("app::own::Own -> context::context::Background [")));
  EXPECT_THAT(calls, Contains(HasSubstr("app::own::Own -> context::context::Context::Done [")));
  for (const auto& c : calls) EXPECT_THAT(c, Not(HasSubstr("app::app::Std ->"))) << c;
  for (const auto& e : render(g, ec::INHERITS_FROM)) EXPECT_THAT(e, Not(HasSubstr("app::app::Job ->"))) << e;
}

// A call on a type assertion, srv.(EchoServer).Echo(...), names its
// receiver's type at the site: the generated gRPC handler reaches the
// service's method this way. The asserted type is read as a type text of
// the caller's file, bare or through an import alias, pointer or not; an
// assertion to an outside or unnamed type binds nothing.
TEST(GoBuild, CallsOnTypeAssertionsBindToTheAssertedTypesMethod) {
  auto [g, report] = build_go_files({
      {"pb/echo.go", pkg_line("pb/echo.go", R"(import "fmt"

type EchoServer interface {
	Echo(in string) (string, error)
}

type impl struct{}

func (*impl) Close() {}

func _Echo_Echo_Handler(srv interface{}, in string) (string, error) {
	return srv.(EchoServer).Echo(in)
}

func closeIt(x any) {
	x.(*impl).Close()
	x.(interface{ Close() }).Close()
	_ = x.(fmt.Stringer).String()
}
)")},
      {"app/app.go", pkg_line("app/app.go", R"(import api "example.com/app/pb"

func Serve(v any) { v.(api.EchoServer).Echo("x") }
)")},
  });
  auto calls = render(g, ec::CALLS);
  EXPECT_THAT(calls, Contains("pb::echo::_Echo_Echo_Handler -> pb::echo::EchoServer::Echo [receiver_assertion]"));
  EXPECT_THAT(calls, Contains("pb::echo::closeIt -> pb::echo::impl::Close [receiver_assertion]"));
  EXPECT_THAT(calls, Contains("app::app::Serve -> pb::echo::EchoServer::Echo [receiver_assertion]"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pb::echo::closeIt -> pb::echo::impl::Close [receiver_assertion]"), 1);
  for (const auto& c : calls) EXPECT_THAT(c, Not(HasSubstr("String"))) << c;
}

// A call on a composite literal, T{...}.M() or (&T{}).M(), names its
// receiver's type at the site like a variable declared x := T{} does. The
// literal's type is read as a type text of the caller's file, bare, through
// an import alias or with type arguments; a literal of an outside type binds
// nothing, nor does a bare name that the caller's package does not declare.
TEST(GoBuild, CallsOnCompositeLiteralsBindToTheLiteralTypesMethod) {
  auto [g, report] = build_go_files({
      {"render/json.go", pkg_line("render/json.go", R"(type JSON struct{ Data any }

func (r JSON) Render() error { return nil }

type Base struct{}

func (b *Base) Log() {}

type Page struct{ Base }

type List[T any] struct{ items []T }

func (l *List[T]) Push(v T) {}

func Own(d any) {
	JSON{Data: d}.Render()
	(JSON{d}).Render()
	(
		&Page{}).Log()
	List[int]{}.Push(1)
	[]JSON{}.Render()
}
)")},
      {"app/app.go", pkg_line("app/app.go", R"(import (
	"net"
	out "example.com/app/render"
)

type Other struct{}

func (Other) Render() error { return nil }

func Use() {
	(&out.JSON{
		Data: 1,
	}).Render()
	(&net.Dialer{}).DialContext(nil, "", "")
	Page{}.Log()
}
)")},
  });
  auto calls = render(g, ec::CALLS);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "render::json::Own -> render::json::JSON::Render [receiver_literal]"), 2);
  EXPECT_THAT(calls, Contains("render::json::Own -> render::json::Base::Log [receiver_literal]"));
  EXPECT_THAT(calls, Contains("render::json::Own -> render::json::List::Push [receiver_literal]"));
  EXPECT_THAT(calls, Contains("app::app::Use -> render::json::JSON::Render [receiver_literal]"));
  for (const auto& c : calls) {
    EXPECT_THAT(c, Not(HasSubstr("Other::Render"))) << c;
    EXPECT_THAT(c, Not(HasSubstr("app::app::Use -> render::json::Base::Log"))) << c;
  }
}

// Named results are variables of their declared types: a call on one binds
// like a call on a parameter.
TEST(GoBuild, CallsOnNamedResultsBindThroughTheirDeclaredTypes) {
  auto [g, report] = build_go_files({
      {"web/web.go", pkg_line("web/web.go", R"(
type Engine struct{}
func (e *Engine) allocate() *Ctx { return nil }
type Ctx struct{}
func (c *Ctx) reset() {}
func New() *Engine { return nil }
)")},
      {"web/helpers.go", pkg_line("web/helpers.go", R"(
func CreateTestContext() (c *Ctx, r *Engine) {
	r = New()
	c = r.allocate()
	c.reset()
	return
}
func Unnamed() (*Ctx, error) {
	var x *Ctx
	x.reset()
	return x, nil
}
)")},
  });
  auto calls = render(g, ec::CALLS);
  EXPECT_THAT(calls, Contains(HasSubstr("web::helpers::CreateTestContext -> web::web::Engine::allocate [")));
  EXPECT_THAT(calls, Contains(HasSubstr("web::helpers::CreateTestContext -> web::web::Ctx::reset [")));
  EXPECT_THAT(calls, Contains(HasSubstr("web::helpers::Unnamed -> web::web::Ctx::reset [")));
}

// A field whose type another package declares (comp enc.Compressor) holds
// that package's type, found through the import of the struct's file: not
// a namesake the struct's own package declares in another file, and not
// only when the short name is unique in the repository.
TEST(GoBuild, QualifiedFieldTypesAreThoseOfTheImportedPackage) {
  auto [g, report] = build_go_files({
      {"enc/enc.go", pkg_line("enc/enc.go", R"(
type Compressor interface {
	Name() string
	Compress()
}
)")},
      {"buf/buf.go", pkg_line("buf/buf.go", "type Buffer struct{}\nfunc (b *Buffer) AppendString(s string) {}\n")},
      {"other/other.go", pkg_line("other/other.go", "type Buffer struct{}\nfunc (b *Buffer) AppendString(s string) {}\n")},
      {"core/rpc.go", pkg_line("core/rpc.go", R"(
type Compressor interface {
	Name() string
	Do()
}
)")},
      {"core/stream.go", pkg_line("core/stream.go", R"(import (
	"example.com/app/buf"
	"example.com/app/enc"
)

type clientStream struct {
	comp enc.Compressor
	out  *buf.Buffer
	buf.Buffer
}

func (cs *clientStream) send() {
	cs.comp.Name()
	cs.comp.Compress()
	cs.out.AppendString("x")
	cs.Buffer.AppendString("y")
}
)")},
  });
  auto calls = render(g, ec::CALLS);
  const std::string send = "core::stream::clientStream::send -> ";
  EXPECT_THAT(calls, Contains(send + "enc::enc::Compressor::Name [receiver_field_chain]"));
  EXPECT_THAT(calls, Contains(send + "enc::enc::Compressor::Compress [receiver_field_chain]"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), send + "buf::buf::Buffer::AppendString [receiver_field_chain]"), 2);
  for (const auto& c : calls) EXPECT_THAT(c, Not(HasSubstr("core::rpc::"))) << c;
  for (const auto& c : calls) EXPECT_THAT(c, Not(HasSubstr("other::other::"))) << c;
}

// The file that holds the struct may itself declare a type of the field's
// short name (a file declaring `type Stream interface` whose structs hold a
// `*transport.Stream`): the field is still typed through the import.
TEST(GoBuild, QualifiedFieldTypeBesideANamesakeOfTheSameFile) {
  auto [g, report] = build_go_files({
      {"transport/transport.go", pkg_line("transport/transport.go", R"(
type Stream struct{}

func (s *Stream) Header() error { return nil }
)")},
      {"core/stream.go", pkg_line("core/stream.go", R"(import "example.com/app/transport"

type Stream interface {
	Header() error
}

type clientStream struct {
	s *transport.Stream
	transport.Stream
}

func (cs *clientStream) header() {
	cs.s.Header()
	cs.Stream.Header()
}
)")},
  });
  auto calls = render(g, ec::CALLS);
  const std::string header = "core::stream::clientStream::header -> ";
  EXPECT_EQ(std::count(calls.begin(), calls.end(), header + "transport::transport::Stream::Header [receiver_field_chain]"),
            2);
  for (const auto& c : calls) EXPECT_THAT(c, Not(HasSubstr("core::stream::Stream::"))) << c;
}

// A named type over a slice, a map, a function or a basic type has no node,
// but its methods are called like any others: on a field, a local, a result
// or a parameter of the type, of this package or an imported one.
TEST(GoBuild, CallsBindToMethodsOfNamedNonStructTypes) {
  auto [g, report] = build_go_files({
      {"web/tree.go", pkg_line("web/tree.go", R"(
type node struct{}
func (n *node) addRoute() {}
type methodTree struct{ root *node }
type methodTrees []methodTree
func (trees methodTrees) get(method string) *node { return nil }
)")},
      {"web/gin.go", pkg_line("web/gin.go", R"(
type HandlerFunc func()
type HandlersChain []HandlerFunc
func (c HandlersChain) Last() HandlerFunc { return nil }
type Engine struct {
	trees    methodTrees
	handlers HandlersChain
}
func (e *Engine) addRoute() {
	root := e.trees.get("GET")
	root.addRoute()
	e.handlers.Last()
}
)")},
      {"lang/lang.go", pkg_line("lang/lang.go", "type Kind int\nfunc (k Kind) String() string { return \"\" }\n")},
      {"lang/lang_test.go", pkg_line("lang/lang_test.go", "type fake []int\nfunc (f fake) Len() int { return 0 }\n")},
      {"lang/use.go", pkg_line("lang/use.go", "func Use(f fake) int { return f.Len() }\n")},
      {"show/show.go", pkg_line("show/show.go", R"(import "example.com/app/lang"
func Show(k lang.Kind) { _ = k.String() }
)")},
  });
  auto calls = render(g, ec::CALLS);
  const std::string add = "web::gin::Engine::addRoute -> ";
  EXPECT_THAT(calls, Contains(add + "web::tree::methodTrees::get [receiver_field_chain]"));
  EXPECT_THAT(calls, Contains(add + "web::tree::node::addRoute [receiver_local]"));
  EXPECT_THAT(calls, Contains(add + "web::gin::HandlersChain::Last [receiver_field_chain]"));
  EXPECT_THAT(calls, Contains("show::show::Show -> lang::lang::Kind::String [receiver_local]"));
  // A type whose methods a test file alone declares is not seen outside tests.
  for (const auto& c : calls) EXPECT_THAT(c, Not(HasSubstr("::fake::Len"))) << c;
}

TEST(GoBuild, SplitFileReceivers) {
  auto [g, report] = build_go_files({
      {"a/b/c.go", pkg_line("a/b/c.go", R"(
import "example.com/app/x"
func (t *T) M() {
	run()
	x.Do()
	sibling()
}
func (i I) N() {}
func (d Dup) O() {}
func run() {}
)")},
      {"a/b/d.go", pkg_line("a/b/d.go", "type T struct{}\ntype I interface{}\ntype Dup struct{}\nfunc sibling() {}\n")},
      {"a/b/e.go", pkg_line("a/b/e.go", "type Dup struct{}\n")},
      {"x/x.go", pkg_line("x/x.go", "func helper() {}\n")},
      {"x/y.go", pkg_line("x/y.go", "func Do() {}\n")},
  });
  NodeId m = id_of(nk::METHOD, "a::b::c::T::M");
  NodeId t = id_of(nk::STRUCT, "a::b::d::T");
  ASSERT_EQ(report.receivers_split.rehomed.size(), 1u);
  EXPECT_EQ(report.receivers_split.rehomed[0].method, m);
  EXPECT_EQ(report.receivers_split.ambiguous, 1u);  // Dup in two files
  EXPECT_EQ(report.receivers_split.unmatched, 1u);  // I is an interface
  EXPECT_EQ(g.nav.parents.at(m), t);
  EXPECT_EQ(g.nav.node_qnames.at(m), "a::b::c::T::M");
  EXPECT_THAT(g.nav.children.at(t), Contains(m));
  EXPECT_THAT(g.nav.children.at(id_of(nk::MODULE, "a::b::c")), Not(Contains(m)));
  EXPECT_THAT(render(g, ec::DEFINES), Contains("a::b::d::T -> a::b::c::T::M [split_receiver]"));
  // Calls inside M still see M's own file: its imports and its package.
  auto calls = render(g, ec::CALLS);
  EXPECT_THAT(calls, Contains("a::b::c::T::M -> a::b::c::run [module_symbol]"));
  EXPECT_THAT(calls, Contains("a::b::c::T::M -> x::y::Do [package_import]"));
  EXPECT_THAT(calls, Contains("a::b::c::T::M -> a::b::d::sibling [package_sibling]"));
  EXPECT_THAT(build::go_report_lines(g, report),
              Contains("[go-recv] split-file methods bound: 1 (ambiguous=1 unmatched=1)"));

  auto [g2, report2] = build_go_files({{"p/p.go", pkg_line("p/p.go", "type T struct{}\nfunc (T) M() {}\n")}});
  for (const auto& l : build::go_report_lines(g2, report2)) EXPECT_THAT(l, Not(HasSubstr("[go-recv]")));
}

TEST(GoBuild, EmbeddedTypes) {
  auto [g, report] = build_go_files({
      {"a/b/c/base.go", pkg_line("a/b/c/base.go", "type Base struct{}\ntype Named interface{ Name() string }\n")},
      {"c/c.go", pkg_line("c/c.go", "type Base struct{}\n")},
      {"svc/svc.go", pkg_line("svc/svc.go", R"(
import (
	"example.com/app/nowhere"
	pkg "example.com/app/b/c"
	short "example.com/app/c"
)
type Local struct{}
type Both interface{ Local() }
type S struct {
	Local
	pkg.Base
	nowhere.Reader
}
type U struct{ short.Base }
type I interface {
	Both
	pkg.Named
}
type J interface{ Local }
)")},
      {"svc/both.go", pkg_line("svc/both.go", "type Both struct{}\n")},
  });
  // pkg names b::c, matched by the directory suffix ::b::c; short names c,
  // matched exactly. nowhere.Reader has no directory. Both is an interface
  // and a struct: an interface binds to the interface, a struct to neither.
  auto inherits = render(g, ec::INHERITS_FROM);
  EXPECT_THAT(inherits, ElementsAre("svc::svc::I -> svc::svc::Both [embed_package]",
                                    "svc::svc::I -> a::b::c::base::Named [embed_import]",
                                    "svc::svc::S -> svc::svc::Local [embed_package]",
                                    "svc::svc::S -> a::b::c::base::Base [embed_import]",
                                    "svc::svc::U -> c::c::Base [embed_import]"));
  EXPECT_EQ(report.struct_embeds, 4u);  // the unbound one counts too
  EXPECT_EQ(report.embed_structs, 3u);
  EXPECT_EQ(report.embed_interfaces, 0u);
  bool reader_left = false;
  for (const auto& r : g.unresolved_refs)
    if (r.category == ec::INHERITS_FROM && debug_text(r.qualifier).find("Reader") != std::string::npos) reader_left = true;
  EXPECT_TRUE(reader_left);
  // The embedding edges come after every edge the reference binder made.
  size_t first_embed = g.edges.size();
  for (size_t i = 0; i < g.edges.size(); ++i)
    if (rule_of(g.edges[i]).starts_with("embed_")) first_embed = std::min(first_embed, i);
  for (size_t i = first_embed; i < g.edges.size(); ++i) {
    auto ev = tarv_code_domain::evidence::Evidence::of(g.edges[i]);
    EXPECT_FALSE(ev && ev->emitter == "graph:calls") << i;
  }
}

TEST(GoBuild, PackageTypeHandlers) {
  GoModel m = go_model({
      {"api/routes.go", pkg_line("api/routes.go", R"(
import "example.com/app/lib"
type Local struct{}
func (Local) Get() {}
type Wrapped struct{ Base }
type Viaiface struct{ Getter }
type Getter interface{ List() }
)")},
      {"api/handlers.go", pkg_line("api/handlers.go", "type Handlers struct{}\nfunc (Handlers) List() {}\n")},
      {"api/base.go", pkg_line("api/base.go", "type Base struct{}\nfunc (Base) List() {}\n")},
      {"lib/lib.go", pkg_line("lib/lib.go", "func List() {}\n")},
  });
  // Promotion needs the embedding pairs; go_model built them.
  NodeId file = id_of(nk::MODULE, "api::routes");
  NodeId route{12345};
  auto ref = [&](std::string base, std::string name) {
    return tarv_code_domain::UnresolvedRef{route, file, CallQualifier::Attribute{std::move(base), std::move(name)},
                                           ec::HANDLED_BY, 9};
  };
  std::vector<tarv_code_domain::UnresolvedRef> refs = {
      ref("lib", "List"),        // an import alias: left to the reference binder
      ref("Local", "Get"),       // a direct method in the same file: left too
      ref("Handlers", "List"),   // other file
      ref("Wrapped", "List"),    // promoted from Base
      ref("Handlers", "Nope"),   // no such method
      ref("Viaiface", "List"),   // only an interface's method
      ref("Getter", "List"),     // not a struct
  };
  build::HandlerStats stats;
  auto rest = build::bind_package_type_handlers(m.graph, m.packages, refs, stats);
  EXPECT_THAT(render(m.graph, ec::HANDLED_BY),
              ElementsAre("? -> api::handlers::Handlers::List [package_type_method]",
                          "? -> api::base::Base::List [package_type_method]"));
  EXPECT_EQ(stats.bound, 2u);
  EXPECT_EQ(stats.other_file, 1u);  // Wrapped is declared in the route's own file
  EXPECT_EQ(stats.promoted, 1u);
  EXPECT_EQ(stats.unbound, 2u);
  std::vector<std::string> left;
  for (const auto& r : rest) left.push_back(debug_text(r.qualifier));
  EXPECT_THAT(left, ElementsAre(R"(Attribute { base: "lib", name: "List" })", R"(Attribute { base: "Local", name: "Get" })",
                                R"(Attribute { base: "Handlers", name: "Nope" })",
                                R"(Attribute { base: "Viaiface", name: "List" })",
                                R"(Attribute { base: "Getter", name: "List" })"));
  auto ev = tarv_code_domain::evidence::Evidence::of(edges_of(m.graph, ec::HANDLED_BY)[0]->cells);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->line, 9u);
  EXPECT_EQ(ev->file, "api/routes.go");
}

// A router in one package naming handlers of another, pkg.Func: the import
// is bound to one file of the package, yet a handler declared in any of its
// files is the route's handler. A name declared in two files stays unbound.
TEST(GoBuild, PackageQualifiedHandlersBindInEveryFileOfThePackage) {
  auto [g, report] = build_go_files({
      {"main.go", R"(package main

import (
	"github.com/gin-gonic/gin"

	"example.com/app/h"
)

func main() {
	r := gin.Default()
	r.GET("/a", h.A)
	r.GET("/b", h.B)
	r.GET("/c", h.Twice)
	r.Run()
}
)"},
      {"h/a.go", pkg_line("h/a.go", "import \"github.com/gin-gonic/gin\"\n\nfunc A(c *gin.Context) {}\n")},
      {"h/b.go", pkg_line("h/b.go", "import \"github.com/gin-gonic/gin\"\n\nfunc B(c *gin.Context) {}\n")},
      {"h/c.go", pkg_line("h/c.go", "func Twice() {}\n")},
      {"h/d.go", pkg_line("h/d.go", "func Twice() {}\n")},
  });
  EXPECT_THAT(render(g, ec::HANDLED_BY), UnorderedElementsAre(HasSubstr("-> h::a::A ["), HasSubstr("-> h::b::B [")));
}

// The receiver typing's tables are let go inside the build, before its last
// steps; the report still counts them as the binding read them.
TEST(GoBuild, TypedTablesCountedThenReleased) {
  auto [g, report] = build_go_files({
      {"p/a.go", pkg_line("p/a.go", R"(
var cfg = Config{}
type Config struct{ Name string }
func New() *Config { return &Config{} }
func Use() {
	c := New()
	c.Name = ""
	var d Config
	d.Name = ""
}
)")},
  });
  EXPECT_THAT(build::go_report_lines(g, report),
              Contains("[go-types] return_types=1 local_scopes=1 locals=2 package_vars=1"));
  EXPECT_TRUE(g.nav.local_types.empty());
  EXPECT_TRUE(g.nav.field_types.empty());
  EXPECT_TRUE(g.nav.return_types.empty());
  EXPECT_THAT(render(g, ec::CALLS), Contains(HasSubstr("p::a::Use -> p::a::New")));
}

}  // namespace go_build_test
}  // namespace tarv_graph::testing
