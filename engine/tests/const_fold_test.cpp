// Queue and event constant folding: which records are re-extracted, how
// names resolve, what replaces the parser's nodes, and containment.
#include <gtest/gtest.h>

#include <stdexcept>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "core/src/json_writer.h"
#include "engine/src/pipeline/grafts/const_fold.h"
#include "engine/tests/graft_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::build::grafts {
namespace const_fold_test {

using tarv_code_domain::FileParse;
using tarv_core::NodeId;
using testing_grafts::Repo;
namespace nk = tarv_code_domain::node_kind;

// Reads "<call>(x)" sites: a quoted x is a literal, anything else goes
// through the resolver. Replacement swaps the record's nodes of `kind`.
class ToyRefolder : public SiteRefolder {
 public:
  ToyRefolder(std::string call, tarv_core::NodeKindId kind, std::string prefix)
      : call_(std::move(call)), kind_(kind), prefix_(std::move(prefix)) {}
  std::string failing;

  SiteFold extract(std::string_view text, std::string_view path, NodeId module, tarv_core::RepoId repo,
                   const ConstResolver& resolve) const override {
    if (path == failing) throw std::runtime_error("boom");
    SiteFold f;
    for (size_t at = text.find(call_ + "("); at != std::string_view::npos; at = text.find(call_ + "(", at + 1)) {
      const size_t s = at + call_.size() + 1;
      std::string_view expr = text.substr(s, text.find(')', s) - s);
      std::string name;
      if (expr.starts_with('"')) {
        name = std::string(expr.substr(1, expr.size() - 2));
      } else if (auto v = resolve(expr)) {
        name = *v;
        ++f.folded;
      } else {
        name = "unresolved:toy";
        ++f.unresolved;
      }
      const NodeId id(std::hash<std::string>{}(prefix_ + name));
      f.nodes.push_back({id, repo, tarv_core::Confidence::Strong, {}});
      f.edges.push_back({module, id, tarv_code_domain::edge_category::CONTAINS, tarv_core::Confidence::Strong, {}});
    }
    if (!f.edges.empty())  // an edge that already carries evidence keeps it
      tarv_code_domain::evidence::attach(f.edges.back().cells, tarv_code_domain::evidence::Evidence("parser:ts"));
    return f;
  }

  void replace(FileParse& record, NodeId module, std::string_view, SiteFold fold) const override {
    std::erase_if(record.nodes, [&](const tarv_core::Node& n) {
      auto k = record.nav.node_kinds.find(n.id);
      return k != record.nav.node_kinds.end() && k->second == kind_;
    });
    for (auto& n : fold.nodes) {
      record.nav.record(n.id, "site", prefix_ + std::to_string(n.id.value), kind_, module);
      record.nodes.push_back(std::move(n));
    }
    for (auto& e : fold.edges) record.edges.push_back(std::move(e));
  }

 private:
  std::string call_;
  tarv_core::NodeKindId kind_;
  std::string prefix_;
};

std::vector<std::string> qnames(const FileParse& fp) {
  std::vector<std::string> out;
  for (const auto& n : fp.nodes) out.push_back(std::string(fp.nav.node_qnames.at(n.id)));
  return out;
}

TEST(ConstFold, RefoldsOnlyTheFilesWhoseModuleCarriesSites) {
  Repo r({{"svc/a.ts", "const topic = \"orders\";\npublish(topic)\npublish(SHARED_TOPIC)\npublish(\"lit\")\n"},
          {"svc/b.ts", "publish(mystery)\n"},
          {"svc/c.ts", "publish(SHARED_TOPIC)\n"},
          {"svc/d.ts", "publish(SHARED_TOPIC)\nemit(SHARED_TOPIC)\n"},
          {"svc/e.ts", "publish(SHARED_TOPIC)\n"}});
  lang_build::Groups g;
  auto& ts = g["typescript"];
  for (auto path : {"svc/a.ts", "svc/b.ts", "svc/c.ts", "svc/d.ts", "svc/e.ts"}) {
    ts.push_back(r.record(path));
    testing_grafts::add_node(ts.back(), NodeId(ts.size()), nk::QUEUE_PRODUCER, "queue_producer:old", r.module(path),
                             path);
  }
  // c.ts: its producer hangs under a function, so it is not indexed.
  ts[2].nav.parents[NodeId(3)] = NodeId(77);
  // d.ts: also an emitter whose event run is independent of the queue run.
  testing_grafts::add_node(ts[3], NodeId(40), nk::EVENT_EMITTER, "event_emit:old", r.module("svc/d.ts"), "svc/d.ts");
  // e.ts: the site's position names another file.
  ts[4].nodes[1].cells[0].payload.assign(R"({"file":"svc/other.ts","line":1})");
  const auto before = ts;

  ConstTable repo_consts;
  repo_consts.bind("SHARED_TOPIC", "shared");
  repo_consts.bind("topic", "repo-wide");  // the file's own value wins
  ToyRefolder queues("publish", nk::QUEUE_PRODUCER, "queue_producer:");
  queues.failing = "svc/d.ts";
  ToyRefolder events("emit", nk::EVENT_EMITTER, "event_emit:");
  std::vector<std::string> errors;
  tarv_testing::StderrCapture err;
  apply_event_const_names(r.files, g, r.plan, r.repo, repo_consts, errors, "r", Refolders{&queues, &events});
  EXPECT_EQ(err.take(),
            "[queue-const] folded 2 topic sites in 1 files (unresolved=1) repo=r\n"
            "[event-const] folded 1 event sites in 1 files (unresolved=0) repo=r\n");
  EXPECT_EQ(errors, std::vector<std::string>{"svc/d.ts: PANIC (queue const fold)"});

  const auto want_node = [](std::string_view name) {
    return "queue_producer:" + std::to_string(std::hash<std::string>{}("queue_producer:" + std::string(name)));
  };
  EXPECT_EQ(qnames(ts[0]), (std::vector<std::string>{"svc/a.ts", want_node("orders"), want_node("shared"),
                                                     want_node("lit")}));
  using tarv_code_domain::evidence::Evidence;
  EXPECT_EQ(Evidence::of(ts[0].nodes[1].cells)->to_json(),
            R"({"emitter":"extractor:queues","rule":"const_fold","basis":"none"})");
  EXPECT_EQ(Evidence::of(ts[0].edges[0])->rule, "const_fold");
  EXPECT_EQ(Evidence::of(ts[0].edges[2])->emitter, "parser:ts");
  EXPECT_EQ(ts[1], before[1]) << "nothing folded: the parser's record stays";
  EXPECT_EQ(ts[2], before[2]);
  EXPECT_EQ(ts[4], before[4]);
  // d.ts failed in the queue run only; its event fold adds no evidence.
  EXPECT_EQ(ts[3].nav.node_qnames.at(ts[3].nodes[1].id), "queue_producer:old");
  ASSERT_EQ(ts[3].nodes.size(), 3u);
  EXPECT_FALSE(Evidence::of(ts[3].nodes[2].cells));
  EXPECT_EQ(Evidence::of(ts[3].edges[0])->emitter, "parser:ts");
}

TEST(ConstFold, PathsWithControlCharactersAndEventSites) {
  // The queue run finds a record whose position escapes a tab in its path,
  // as the position writer does.
  {
    const std::string path = "svc/t\tb.ts";
    Repo r(testing_grafts::Texts{{path, "publish(SHARED)\n"}});
    lang_build::Groups g;
    g["typescript"].push_back(r.record(path));
    testing_grafts::add_node(g["typescript"][0], NodeId(1), nk::QUEUE_PRODUCER, "queue_producer:old",
                             r.module(path));
    std::string pos = "{\"file\":";
    tarv_core::json::append_string(pos, path);
    pos += ",\"start_line\":0,\"end_line\":0}";
    g["typescript"][0].nodes[1].cells.push_back(
        {tarv_code_domain::cell_type::POSITION, tarv_core::CellPayload::json(pos)});
    ConstTable consts;
    consts.bind("SHARED", "shared");
    ToyRefolder queues("publish", nk::QUEUE_PRODUCER, "queue_producer:");
    std::vector<std::string> errors;
    tarv_testing::StderrCapture err;
    apply_event_const_names(r.files, g, r.plan, r.repo, consts, errors, "r", Refolders{&queues, nullptr});
    EXPECT_EQ(err.take(), "[queue-const] folded 1 topic sites in 1 files (unresolved=0) repo=r\n");
  }
  for (auto [kind, qname, want] : std::vector<std::tuple<tarv_core::NodeKindId, std::string_view, bool>>{
           {nk::EVENT_HANDLER, "event_handle:x", true},
           {nk::EVENT_EMITTER, "event_emit:x", true},
           {nk::EVENT_EMITTER, "event_handle:x", false},
           {nk::QUEUE_PRODUCER, "event_emit:x", false}})
    EXPECT_EQ(is_event_site(kind, qname), want) << qname;
  // Without sites neither run prints, and without refolders nothing runs.
  Repo r(testing_grafts::Texts{{"a.go", "x"}});
  lang_build::Groups g;
  g["go"].push_back(r.record("a.go"));
  ToyRefolder queues("publish", nk::QUEUE_PRODUCER, "queue_producer:");
  std::vector<std::string> errors;
  tarv_testing::StderrCapture err;
  apply_event_const_names(r.files, g, r.plan, r.repo, ConstTable{}, errors, "r", Refolders{&queues, nullptr});
  EXPECT_EQ(err.take(), "");
}

}  // namespace const_fold_test
}  // namespace tarv_engine::build::grafts
