// Receiver typing of Go calls: splitting receiver texts, and walking them
// through locals, package variables, results and fields to the method.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/src/lookups.h"
#include "graph/tests/go_fixture.h"

namespace tarv_graph::testing {
namespace go_receivers_test {

using tarv_code_domain::CallQualifier;

std::string segments_text(std::string_view text) {
  auto segs = build::receiver_segments(text);
  if (!segs) return "-";
  std::string out;
  for (const auto& s : *segs) {
    if (!out.empty()) out += " ";
    out += std::string(s.name) + (s.called ? "()" : "");
  }
  return out;
}

TEST(GoReceiverSegments, Table) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"a.b().c", "a b() c"},
      {"x()", "x()"},
      {"_x.ÿy9", "_x ÿy9"},
      {"a.b.c.d.e.f", "a b c d e f"},
      {"a.b.c.d.e.f.g", "-"},  // seven segments
      {"a[0].b", "-"},
      {"*p.q", "-"},
      {"f(x).g", "-"},
      {"a..b", "-"},
      {".a", "-"},
      {"a.", "-"},
      {"()", "-"},
      {"9a", "-"},
      {"a.9b", "-"},
      {"a()()", "-"},
      {"ab()c.d", "-"},
      {"a-b.c", "-"},
      {"é.b()", "é b()"},
      {"a.bé().c", "a bé() c"},
      {"", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(segments_text(c.text), c.want) << c.text;
}

const GoFiles& chain_repo() {
  static const GoFiles files = {
      {"store/store.go", pkg_line("store/store.go", R"(
type Conn struct{}
func (c *Conn) Exec() {}
type DB struct{ Conn *Conn }
func (d *DB) Query() {}
func New() *DB { return &DB{} }
func lookup() *DB { return nil }
var Default = New()
var Shared DB
var Mixed DB
)")},
      {"store/other.go", pkg_line("store/other.go", "var Shared DB\nvar Mixed Conn\n")},
      {"svc/svc.go", pkg_line("svc/svc.go", R"(
import "example.com/app/store"
type Inner struct{ conn *store.Conn }
func (Inner) Exec() {}
func (Inner) InnerOnly() {}
type Outer struct {
	Inner
	db *store.DB
}
func (o *Outer) Exec() {}
type Server struct{ db *store.DB }
func (s *Server) Run(d *store.DB, r *Server, o *Outer, w Wrapped) {}
type Wrapped struct{ Inner }
type Holder struct{ f Fake }
func Use(h *Holder) {}
var v1 = v2.Get()
var v2 = v3.Get()
var v3 = v4.Get()
var v4 = v5.Get()
var v5 G
type G struct{}
func (G) Get() G { return G{} }
)")},
      {"svc/svc_test.go", pkg_line("svc/svc_test.go", "type Fake struct{}\nfunc (Fake) Exec() {}\nfunc TestUse(h *Holder) {}\n")},
  };
  return files;
}

TEST(GoReceiverChains, Table) {
  GoModel m = go_model(chain_repo());
  NodeId run = id_of(nk::METHOD, "svc::svc::Server::Run");
  NodeId outer_exec = id_of(nk::METHOD, "svc::svc::Outer::Exec");
  NodeId use = id_of(nk::FUNCTION, "svc::svc::Use");
  NodeId test_use = id_of(nk::FUNCTION, "svc::svc_test::TestUse");
  NodeId file = id_of(nk::MODULE, "svc::svc");
  using CR = CallQualifier::ComplexReceiver;
  struct Case {
    NodeId from;
    CallQualifier q;
    const char* want;
  };
  const Case cases[] = {
      {run, CallQualifier::Attribute{"d", "Query"}, "store::store::DB::Query [receiver_local]"},
      {run, CR{"r.db", "Query"}, "store::store::DB::Query [receiver_field_chain]"},
      {run, CR{"self.db.Conn", "Exec"}, "store::store::Conn::Exec [receiver_field_chain]"},
      {run, CR{"store.New()", "Query"}, "store::store::DB::Query [receiver_return]"},
      {run, CR{"store.New().Conn", "Exec"}, "store::store::Conn::Exec [receiver_field_chain]"},
      {run, CR{"store.Default", "Query"}, "store::store::DB::Query [receiver_package_var]"},
      {run, CR{"store.Shared", "Query"}, "store::store::DB::Query [receiver_package_var]"},
      {run, CR{"store.Mixed", "Query"}, "-"},   // two files disagree on the type
      {run, CR{"store.lookup()", "Query"}, "-"},  // not exported
      {run, CR{"store", "Query"}, "-"},           // a package is not a value
      {run, CR{"o.conn", "Exec"}, "store::store::Conn::Exec [receiver_field_chain]"},  // through Inner
      {run, CR{"o", "Exec"}, "svc::svc::Outer::Exec [receiver_local]"},  // own method over the promoted one
      {run, CR{"w", "InnerOnly"}, "svc::svc::Inner::InnerOnly [receiver_local]"},
      {run, CR{"d.a.b.c.d.e.f", "Query"}, "-"},
      {run, CR{"v2", "Get"}, "svc::svc::G::Get [receiver_package_var]"},  // four type texts deep
      {run, CR{"v1", "Get"}, "-"},                                        // a fifth is refused
      {file, CR{"self.db", "Query"}, "-"},  // self means nothing at package level
      {outer_exec, CallQualifier::SelfMethod{"InnerOnly"}, "svc::svc::Inner::InnerOnly [promoted_self]"},
      {use, CR{"h.f", "Exec"}, "-"},  // Fake lives in a test file
      {test_use, CR{"h.f", "Exec"}, "svc::svc_test::Fake::Exec [receiver_field_chain]"},
  };
  for (const auto& c : cases) EXPECT_EQ(hook_answer(m, c.from, c.q), c.want) << debug_text(c.q);

  // Prepared, within one binding, a caller's scope is kept over its sites in
  // a row and taken anew for the next caller, of this file or another: the
  // answers stay those above, in either order of the callers.
  GoModel prepared = go_model(chain_repo());
  calls::GlobalNames names(prepared.graph);
  prepared.packages.prepare(prepared.graph, names);
  prepared.packages.begin_binding();
  for (const auto& c : cases) EXPECT_EQ(hook_answer(prepared, c.from, c.q), c.want) << "prepared " << debug_text(c.q);
  for (auto c = std::rbegin(cases); c != std::rend(cases); ++c)
    EXPECT_EQ(hook_answer(prepared, c->from, c->q), c->want) << "prepared, reversed " << debug_text(c->q);
}

TEST(GoReceiverChains, TypeReexportedByAlias) {
  // status declares Status as an alias of the type of the package it
  // imports (type Status = status.Status), which makes no node: a value of
  // status.Status has that package's methods. Only the packages the alias's
  // package imports are looked in, never a namesake elsewhere.
  const GoFiles files = {
      {"internal/status/status.go",
       pkg_line("internal/status/status.go", "type Status struct{}\nfunc (s *Status) Code() int { return 0 }\n")},
      {"status/status.go", pkg_line("status/status.go", R"(
import "example.com/app/internal/status"
type Status = status.Status
)")},
      {"other/other.go",
       pkg_line("other/other.go", "type Status struct{}\nfunc (s *Status) Code() int { return 0 }\n"
                                  "type Conn struct{}\nfunc (c *Conn) Close() {}\n")},
      {"wrap/wrap.go", pkg_line("wrap/wrap.go", "import \"net\"\ntype Conn = net.Conn\n")},
      {"transport/t.go", pkg_line("transport/t.go", R"(
import (
	"example.com/app/status"
	"example.com/app/wrap"
)
type Stream struct{}
func (s *Stream) Status() *status.Status { return nil }
func Write(st *status.Status, c wrap.Conn, s *Stream) {}
)")},
  };
  GoModel m = go_model(files);
  NodeId write = id_of(nk::FUNCTION, "transport::t::Write");
  using CR = CallQualifier::ComplexReceiver;
  struct Case {
    CallQualifier q;
    const char* want;
  };
  const Case cases[] = {
      {CallQualifier::Attribute{"st", "Code"}, "internal::status::status::Status::Code [receiver_local]"},
      {CR{"s.Status()", "Code"}, "internal::status::status::Status::Code [receiver_return]"},
      {CallQualifier::Attribute{"c", "Close"}, "-"},  // an alias of an outside type
  };
  for (const auto& c : cases) EXPECT_EQ(hook_answer(m, write, c.q), c.want) << debug_text(c.q);
}

TEST(GoReceiverChains, Counters) {
  // Unprepared, and prepared within one binding, where a type text asked
  // about again is answered from what was kept: the counters count it all
  // the same.
  for (const bool prepared : {false, true}) {
    GoModel m = go_model(chain_repo());
    calls::GlobalNames names(m.graph);
    if (prepared) {
      m.packages.prepare(m.graph, names);
      m.packages.begin_binding();
    }
    NodeId run = id_of(nk::METHOD, "svc::svc::Server::Run");
    using CR = CallQualifier::ComplexReceiver;
    const auto& p = m.packages;
    const uint64_t times = prepared ? 2 : 1;
    for (uint64_t i = 0; i < times; ++i) EXPECT_EQ(hook_answer(m, run, CR{"d", "Missing"}), "-");
    EXPECT_EQ(p.typed_unbound, times);  // the type was found, the method was not
    for (uint64_t i = 0; i < times; ++i)
      EXPECT_EQ(hook_answer(m, run, CR{"o.conn", "Exec"}), "store::store::Conn::Exec [receiver_field_chain]");
    EXPECT_EQ(hook_answer(m, run, CR{"r.db", "Query"}), "store::store::DB::Query [receiver_field_chain]");
    EXPECT_EQ(hook_answer(m, run, CR{"w", "InnerOnly"}), "svc::svc::Inner::InnerOnly [receiver_local]");
    EXPECT_EQ(p.field_hops, times);
    EXPECT_EQ(p.calls, 1u);  // the promoted InnerOnly
    EXPECT_EQ(p.receivers[static_cast<size_t>(build::ReceiverSource::FieldChain)], times + 1);
    EXPECT_EQ(p.receivers[static_cast<size_t>(build::ReceiverSource::Local)], 1u);
  }
}

TEST(GoReceiverChains, UnderBoundMethod) {
  tarv_code_domain::CodeNav nav;
  NodeId file{1}, type{2}, method{3}, closure{4}, other{5};
  nav.parents = {{method, type}, {type, file}, {closure, method}, {other, file}};
  absl::flat_hash_set<NodeId> bound{method};
  EXPECT_TRUE(build::under_bound_method(nav, bound, closure));
  EXPECT_TRUE(build::under_bound_method(nav, bound, method));
  EXPECT_FALSE(build::under_bound_method(nav, bound, other));
  EXPECT_FALSE(build::under_bound_method(nav, {}, closure));
  nav.parents[file] = closure;  // a broken cycle ends
  EXPECT_TRUE(build::under_bound_method(nav, bound, other));
  nav.parents = {{NodeId{8}, NodeId{9}}, {NodeId{9}, NodeId{8}}};
  EXPECT_FALSE(build::under_bound_method(nav, bound, NodeId{8}));
}

}  // namespace go_receivers_test
}  // namespace tarv_graph::testing
