// The marker swap: which items of a record are replaced, where the new ones
// go, and what is repaired.
#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/extractors/src/kit/marker_swap.h"

namespace tarv_code_extractors::marker_swap {
namespace marker_swap_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::Edge;
using tarv_core::NodeId;

const NodeId kModule(1), kFn(2), kKept(10), kGone(11), kFresh(12), kOther(20);

tarv_core::Node node(NodeId id) { return {id, tarv_core::RepoId(1), tarv_core::Confidence::Medium, {}}; }
Edge edge(NodeId a, NodeId b, tarv_core::EdgeCategoryId c) { return {a, b, c, tarv_core::Confidence::Medium, {}}; }

// A module with a function (lines 0-3) and two queue producers: kKept and
// kGone, each used by the function; kGone also has a reference and an edge
// to another node.
tarv_code_domain::FileParse record() {
  tarv_code_domain::FileParse fp;
  fp.nodes = {node(kModule), node(kFn), node(kKept), node(kGone), node(kOther)};
  fp.nodes[1].cells.push_back(
      {ct::POSITION, tarv_core::CellPayload::json(R"({"file":"a.py","start_line":0,"end_line":3})")});
  for (NodeId id : {kKept, kGone}) fp.nodes[id == kKept ? 2 : 3].cells.push_back({ct::IMPORTS, tarv_core::CellPayload::json("[]")});
  fp.nav.record(kModule, "a", "a", nk::MODULE, std::nullopt);
  fp.nav.record(kFn, "f", "a::f", nk::FUNCTION, kModule);
  fp.nav.record(kKept, "k", "queue_producer:k", nk::QUEUE_PRODUCER, kModule);
  fp.nav.record(kGone, "g", "queue_producer:g", nk::QUEUE_PRODUCER, kModule);
  fp.edges = {edge(kModule, kFn, ec::CONTAINS), edge(kModule, kKept, ec::CONTAINS), edge(kFn, kKept, ec::USES),
              edge(kModule, kGone, ec::CONTAINS), edge(kFn, kGone, ec::USES), edge(kGone, kOther, ec::CALLS),
              edge(kKept, kOther, ec::CALLS)};
  fp.unresolved.push_back({kGone, kModule, tarv_code_domain::CallQualifier::Bare{"x"}, ec::HANDLED_BY, 0});
  fp.unresolved.push_back({kKept, kModule, tarv_code_domain::CallQualifier::Bare{"y"}, ec::HANDLED_BY, 0});
  return fp;
}

NewSites fresh_sites() {
  NewSites s;
  s.nodes = {node(kKept), node(kFresh)};
  s.edges = {edge(kModule, kKept, ec::CONTAINS), edge(kModule, kFresh, ec::CONTAINS)};
  tarv_code_domain::CodeNav nav;
  nav.record(kKept, "k", "queue_producer:k", nk::QUEUE_PRODUCER, kModule);
  nav.record(kFresh, "n", "queue_producer:n", nk::QUEUE_PRODUCER, kModule);
  s.navs.push_back(std::move(nav));
  s.anchors = {{kKept, 1}, {kFresh, 2}};
  return s;
}

std::string edges_text(const tarv_code_domain::FileParse& fp) {
  std::string out;
  for (const auto& e : fp.edges) {
    out += std::to_string(e.from.value) + ">" + std::to_string(e.to.value) + ":" + std::to_string(e.category.value);
    if (auto ev = tarv_code_domain::evidence::Evidence::read(e.cells)) out += "[" + ev->rule.value_or("") + "]";
    out += " ";
  }
  return out;
}

TEST(MarkerSwapTest, ReplacesInPlaceAndRepairs) {
  auto fp = record();
  swap(fp, kModule, "python", {kKept, kGone}, fresh_sites(), "a.py", {});
  std::vector<uint64_t> ids;
  for (const auto& n : fp.nodes) ids.push_back(n.id.value);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 10, 12, 20}));
  // The gone marker lost its edges and reference; the kept one kept its
  // other edge and reference; containment went where it stood, owner edges
  // where the first old one stood, with the swap's evidence.
  EXPECT_EQ(edges_text(fp), "1>2:2 1>10:2 1>12:2 2>10:5[const_fold] 2>12:5[const_fold] 10>20:4 ");
  ASSERT_EQ(fp.unresolved.size(), 1u);
  EXPECT_EQ(fp.unresolved[0].from, kKept);
  EXPECT_EQ(fp.nav.children.at(kModule), (std::vector<NodeId>{kFn, kKept, kFresh}));
  EXPECT_FALSE(fp.nav.node_qnames.contains(kGone));
  // Markers carried IMPORTS: each new node gets the file's cell.
  for (const auto& n : fp.nodes) {
    if (n.id == kKept || n.id == kFresh) {
      EXPECT_NE(n.cell(ct::IMPORTS), nullptr);
    }
  }
  EXPECT_NE(fp.nodes[2].cell(ct::POSITION), nullptr);
}

TEST(MarkerSwapTest, EmptyMarkerSetAppends) {
  auto fp = record();
  const size_t nodes = fp.nodes.size(), edges = fp.edges.size();
  NewSites s = fresh_sites();
  s.nodes.erase(s.nodes.begin());
  s.edges.erase(s.edges.begin());
  s.anchors.erase(s.anchors.begin());
  swap(fp, kModule, "python", {}, std::move(s), "a.py", {});
  ASSERT_EQ(fp.nodes.size(), nodes + 1);
  EXPECT_EQ(fp.nodes.back().id, kFresh);
  EXPECT_EQ(fp.nodes.back().cell(ct::IMPORTS), nullptr);
  ASSERT_EQ(fp.edges.size(), edges + 2);
  EXPECT_EQ(fp.edges[edges].to, kFresh);
  EXPECT_EQ(fp.nav.children.at(kModule).back(), kFresh);
}

}  // namespace marker_swap_test
}  // namespace tarv_code_extractors::marker_swap
