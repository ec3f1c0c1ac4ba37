#include "graph/src/cells.h"

#include <gtest/gtest.h>

#include "core/src/json_reader.h"
#include "graph/tests/merged_fixture.h"

namespace tarv_graph::testing {
namespace cells_test {

namespace xi = tarv_code_domain::external_inputs;
using cells::CellTarget;
using cells::QnameIndex;

std::string show(const CellTarget& t) {
  if (auto* b = std::get_if<cells::Bound>(&t)) return fmt::format("bound {}", b->id.value);
  if (auto* r = std::get_if<cells::Rekeyed>(&t))
    return fmt::format("rekeyed {} {}", r->id.value, identity::tier_word(r->tier));
  if (auto* a = std::get_if<cells::Ambiguous>(&t)) return fmt::format("ambiguous {}", a->id.value);
  if (auto* r = std::get_if<cells::Rejected>(&t)) return "rejected: " + r->message;
  return "orphaned";
}

xi::JsonValue json(std::string_view text) { return tarv_core::json::parse(text).value(); }

xi::CellWrite entry_write(std::string qname, tarv_core::CellTypeId cell, std::string_view entry) {
  return xi::CellWrite{std::move(qname), std::nullopt, std::nullopt, xi::CellWrite::Entry{json(entry)}, cell};
}
xi::CellWrite vector_write(std::string qname, std::string bytes) {
  return xi::CellWrite{std::move(qname), std::nullopt, std::nullopt, xi::CellWrite::Vector{std::move(bytes), {}, {}},
                       ct::VECTOR};
}

constexpr std::string_view kDecision = R"({"source":"api","id":"d1","title":"Keep it"})";

// Two repositories: `app::Svc` exists in both (one id, two copies); a class
// and a function share the qname `shared`.
struct World {
  MergedGraph g;
  NodeId svc{500}, cls{10}, fn{20}, other_repo_fn{30};
  World() {
    RepoBuilder a(1), b(2);
    NodeId ma = a.add(nk::MODULE, "app", "app", std::nullopt, {pos("src/app.py")});
    a.add_id(svc, nk::CLASS, "app::Svc", "Svc", ma, {pos("src/app.py")});
    a.add_id(cls, nk::CLASS, "shared", "shared", ma);
    a.add_id(fn, nk::FUNCTION, "shared", "shared", ma);
    NodeId mb = b.add(nk::MODULE, "lib", "lib", std::nullopt, {pos("lib/util.py")});
    b.add_id(svc, nk::CLASS, "app::Svc", "Svc", mb, {pos("src/app.py")});
    b.add_id(other_repo_fn, nk::FUNCTION, "lib::helper", "helper", mb);
    g = merge({a.take(), b.take()});
  }
};

TEST(CellAddress, Resolve) {
  World w;
  QnameIndex index = QnameIndex::build(w.g, false, RepoId{});
  std::string fn_hint = identity::identity_of(w.g, w.fn)->hint();
  std::string helper_hint = identity::identity_of(w.g, w.other_repo_fn)->hint();
  struct Case {
    std::string qname;
    std::optional<std::string> kind, hint;
    std::string want;
  };
  std::vector<Case> cases{
      {"app::Svc", std::nullopt, helper_hint, "bound 500"},  // one bearer: the hint is not looked at
      {"shared", "CLASS", std::nullopt, "bound 10"},
      {"shared", "FUNCTION", std::nullopt, "bound 20"},
      {"shared", std::nullopt, std::nullopt, "ambiguous 10"},
      {"shared", std::nullopt, fn_hint, "bound 20"},
      {"shared", "function", std::nullopt, "rejected: unknown node kind \"function\""},
      {"shared", "a\"b\n", std::nullopt, "rejected: unknown node kind \"a\\\"b\\n\""},
      {"gone", std::nullopt, std::nullopt, "orphaned"},
      {"old::helper", std::nullopt, helper_hint, "rekeyed 30 same-name"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(index.resolve(c.qname, c.kind, c.hint)), c.want) << c.qname;
  // A hint that finds a node of a repository the index leaves out.
  QnameIndex only_a = QnameIndex::build(w.g, true, RepoId{1});
  EXPECT_EQ(show(only_a.resolve("old::helper", std::nullopt, helper_hint)), "orphaned");
}

// Services built together often hold files and functions of the same names.
// A cell of one service follows its renamed node by the hint, whatever nodes
// the other services hold: its own repository alone decides.
TEST(CellAddress, AHintRebindsWithinTheIndexedRepository) {
  const std::string text_a = "def total(items):\n    return sum(i.price * i.qty for i in items) * 1.2\n";
  const std::string text_b = "def total(rows):\n    return len([r for r in rows if r.value and r.other])\n";
  RepoBuilder a(1), b(2);
  NodeId ma = a.add(nk::MODULE, "app::calc2", "calc2", std::nullopt, {pos("app/calc2.py"), code(text_a)});
  NodeId moved = a.add(nk::FUNCTION, "app::calc2::total", "total", ma, {code(text_a)});
  NodeId mb = b.add(nk::MODULE, "app::calc", "calc", std::nullopt, {pos("app/calc.py")});
  NodeId namesake = b.add(nk::FUNCTION, "app::calc::total", "total", mb, {code(text_b)});
  MergedGraph g = merge({a.take(), b.take()});
  // Written when the function lay in app/calc.py, under the qname that
  // the other service's function bears now.
  const std::string hint = identity::Identity{nk::FUNCTION, "calc.py", identity::content_hash(g.repos[0].nodes[1].cells),
                                              "total"}.hint();
  QnameIndex only_a = QnameIndex::build(g, true, RepoId{1});
  EXPECT_EQ(show(only_a.resolve("app::calc::total", std::nullopt, hint)),
            fmt::format("rekeyed {} identical", moved.value));
  EXPECT_EQ(show(only_a.resolve("app::calc::total", "FUNCTION", hint)),
            fmt::format("rekeyed {} identical", moved.value));
  // The other repository's own index still binds its own node.
  QnameIndex only_b = QnameIndex::build(g, true, RepoId{2});
  EXPECT_EQ(show(only_b.resolve("app::calc::total", std::nullopt, hint)), fmt::format("bound {}", namesake.value));
}

// The index narrowed to one qname answers a hintless lookup of that qname as
// the whole index does, over every repository filter, and places every copy.
TEST(CellAddress, NarrowIndexAnswersAsTheWholeOne) {
  World w;
  for (auto [only, repo] : {std::pair{false, RepoId{}}, std::pair{true, RepoId{1}}, std::pair{true, RepoId{2}}}) {
    QnameIndex whole = QnameIndex::build(w.g, only, repo, false);
    for (std::string q : {"app::Svc", "shared", "lib::helper", "gone"}) {
      QnameIndex narrow = QnameIndex::build_for(w.g, only, repo, q);
      for (std::optional<std::string> kind : {std::optional<std::string>(), std::optional<std::string>("CLASS"),
                                              std::optional<std::string>("FUNCTION")})
        EXPECT_EQ(show(narrow.resolve(q, kind, std::nullopt)), show(whole.resolve(q, kind, std::nullopt)))
            << q << " repo " << repo.value << " kind " << kind.value_or("-");
    }
  }
  QnameIndex svc = QnameIndex::build_for(w.g, false, RepoId{}, "app::Svc");
  ASSERT_TRUE(svc.positions.contains(w.svc));
  EXPECT_EQ(svc.positions.at(w.svc).size(), 2u);
  EXPECT_EQ(svc.positions.size(), 1u);
}

TEST(CellWrite, RejectsWritesBeforeResolving) {
  World w;
  QnameIndex index = QnameIndex::build(w.g, false, RepoId{});
  auto doc = entry_write("app::Svc", ct::DOC, kDecision);
  auto big = entry_write("app::Svc", tarv_core::CellTypeId{26}, kDecision);
  auto vec_entry = entry_write("app::Svc", ct::VECTOR, kDecision);
  auto constraint_vec = vector_write("app::Svc", "abcd");
  constraint_vec.cell = ct::CONSTRAINT;
  auto empty_vec = vector_write("app::Svc", "");
  auto bad_entry = entry_write("app::Svc", ct::DECISION, R"({"source":"api","id":"d1"})");
  struct Case {
    xi::CellWrite write;
    std::string want;
  };
  std::vector<Case> cases{
      {doc, "rejected: cell type DOC is not externally writable"},
      {big, "rejected: cell type 26 is not externally writable"},
      {vec_entry, "rejected: cell type VECTOR does not take this payload (VECTOR takes a vector, the others an entry)"},
      {constraint_vec,
       "rejected: cell type CONSTRAINT does not take this payload (VECTOR takes a vector, the others an entry)"},
      {empty_vec, "rejected: vector is 0 bytes; must be 1..=65536"},
      {bad_entry, "rejected: a DECISION needs `title` or `text`"},
  };
  MergedGraph before = w.g;
  for (const Case& c : cases) {
    auto r = cells::apply_cell_write(w.g, index, c.write);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(show(r.value()), c.want);
  }
  EXPECT_EQ(w.g, before);
}

TEST(CellWrite, WritesEveryCopyMergingEntriesAndReplacingVectors) {
  World w;
  QnameIndex index = QnameIndex::build(w.g, false, RepoId{});
  for (int i = 0; i < 2; ++i) {
    auto r = cells::apply_cell_write(w.g, index, entry_write("app::Svc", ct::DECISION, kDecision));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(show(r.value()), "bound 500");
  }
  ASSERT_TRUE(cells::apply_cell_write(w.g, index, vector_write("app::Svc", "abcd")).ok());
  ASSERT_TRUE(cells::apply_cell_write(w.g, index, vector_write("app::Svc", "efgh")).ok());
  for (size_t gi : {0u, 1u}) {
    const auto& node = w.g.repos[gi].nodes[1];
    ASSERT_EQ(node.id, w.svc);
    ASSERT_EQ(node.cells.size(), 3u);  // position, decision, vector
    EXPECT_EQ(node.cells[1].cell_type, ct::DECISION);
    auto arr = tarv_core::json::parse(node.cells[1].payload.view());
    ASSERT_TRUE(arr.ok());
    EXPECT_EQ(arr->items.size(), 1u);
    EXPECT_EQ(node.cells[2], (Cell{ct::VECTOR, CellPayload::bytes("efgh")}));
  }
  // An ambiguous address writes nothing.
  auto amb = cells::apply_cell_write(w.g, index, entry_write("shared", ct::DECISION, kDecision));
  EXPECT_EQ(show(amb.value()), "ambiguous 10");
  EXPECT_TRUE(w.g.repos[0].nodes[2].cells.empty());
}

TEST(CellWrite, AllCopiesOrNone) {
  // The second copy's DECISION cell is not an entry array: the first copy
  // must not be written either.
  World w;
  w.g.repos[1].nodes[1].cells.push_back({ct::DECISION, CellPayload::json(R"({"not":"an array"})")});
  QnameIndex index = QnameIndex::build(w.g, false, RepoId{});
  MergedGraph before = w.g;
  auto r = cells::apply_cell_write(w.g, index, entry_write("app::Svc", ct::DECISION, kDecision));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(show(r.value()), "rejected: the existing cell is not an entry array");
  EXPECT_EQ(w.g, before);

  // A stale index: the second copy moved.
  World s;
  QnameIndex stale = QnameIndex::build(s.g, false, RepoId{});
  std::swap(s.g.repos[1].nodes[0], s.g.repos[1].nodes[1]);
  MergedGraph moved = s.g;
  auto e = cells::apply_cell_write(s.g, stale, entry_write("app::Svc", ct::DECISION, kDecision));
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message, "stale QnameIndex: node 500 is not at graph 1 node 1");
  EXPECT_EQ(s.g, moved);
}

TEST(CellWrite, BatchMatchesOneByOne) {
  // Rows in any order, several per node and key, on several nodes and cell
  // types, with refusals between them: the batch leaves the graph and the
  // outcomes exactly as writing each row in turn does.
  World w;
  // `lib::helper` already holds a DECISION that is not an entry array.
  w.g.repos[1].nodes[2].cells.push_back({ct::DECISION, CellPayload::json(R"({"not":"an array"})")});
  // `app::Svc` already holds entries, one of a key the rows replace.
  w.g.repos[0].nodes[1].cells.push_back(
      {ct::CONSTRAINT,
       CellPayload::json(R"([{"id":"c1","kind":"invariant","source":"api","text":"old"},)"
                         R"({"id":"c9","kind":"invariant","source":"overlay","text":"kept"}])")});
  std::vector<xi::CellWrite> writes{
      entry_write("app::Svc", ct::DECISION, R"({"source":"api","id":"d2","title":"B","status":"Accepted"})"),
      entry_write("shared", ct::CONV, R"({"source":"api","id":"n1","text":"x"})"),  // ambiguous
      entry_write("shared", ct::CONV, R"({"source":"api","id":"n1","text":"class"})").with_kind("CLASS"),
      vector_write("app::Svc", "abcd"),
      entry_write("app::Svc", ct::CONSTRAINT, R"({"source":"api","id":"c1","kind":"invariant","text":"new"})"),
      entry_write("lib::helper", ct::DECISION, kDecision),  // refused: the existing cell
      entry_write("app::Svc", ct::DECISION, kDecision),
      entry_write("app::Svc", ct::DOC, kDecision),  // refused before resolving
      entry_write("gone", ct::DECISION, kDecision),
      entry_write("app::Svc", ct::DECISION, R"({"source":"api","id":"d2","text":"again","status":"PROPOSED"})"),
      entry_write("lib::helper", ct::CONV, R"({"source":"api","id":"n1","text":"helper"})"),
      vector_write("app::Svc", "efgh"),
      entry_write("shared", ct::CONV, R"({"source":"adr","id":"n0","text":"first"})").with_kind("CLASS"),
      entry_write("lib::helper", ct::DECISION, kDecision),
      entry_write("app::Svc", ct::CONSTRAINT, R"({"source":"api","id":"c0","kind":"no_cycle"})"),
  };
  MergedGraph one_by_one = w.g, batched = w.g;
  QnameIndex index = QnameIndex::build(w.g, false, RepoId{});
  std::vector<std::string> want, got;
  for (const auto& write : writes) want.push_back(show(cells::apply_cell_write(one_by_one, index, write).value()));
  for (const auto& r : cells::apply_cell_writes(batched, index, writes)) got.push_back(show(r.value()));
  EXPECT_EQ(got, want);
  EXPECT_EQ(batched, one_by_one);
  EXPECT_NE(batched, w.g);
  EXPECT_EQ(want[5], "rejected: the existing cell is not an entry array");

  // A stale index fails every write of the moved node alike.
  World s;
  QnameIndex stale = QnameIndex::build(s.g, false, RepoId{});
  std::swap(s.g.repos[1].nodes[0], s.g.repos[1].nodes[1]);
  MergedGraph moved = s.g;
  auto r = cells::apply_cell_writes(s.g, stale, std::vector{entry_write("app::Svc", ct::DECISION, kDecision),
                                                            entry_write("shared", ct::DECISION, kDecision),
                                                            vector_write("app::Svc", "abcd")});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_FALSE(r[0].ok());
  EXPECT_EQ(show(r[1].value()), "ambiguous 10");
  EXPECT_EQ(r[2].error().message, "stale QnameIndex: node 500 is not at graph 1 node 1");
  EXPECT_EQ(s.g, moved);
}

}  // namespace cells_test
}  // namespace tarv_graph::testing
