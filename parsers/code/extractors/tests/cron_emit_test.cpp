// Job emission: one node per qname (the first job decides its cell), one
// SCHEDULES edge each, handler references without repeats, the summary lines.
#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/json_reader.h"
#include "parsers/code/extractors/src/cron/cron.h"

namespace tarv_code_extractors::cron {
namespace cron_emit_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::CallQualifier;
using tarv_core::NodeId;
using tarv_core::RepoId;

const NodeId kModule(42);
const RepoId kRepo(7);

CronNodes emit(const std::vector<CronJob>& jobs, std::string* err = nullptr) {
  ::testing::internal::CaptureStderr();
  CronNodes out = emit_jobs(jobs, "src/jobs.py", kModule, kRepo);
  std::string captured = ::testing::internal::GetCapturedStderr();
  if (err) *err = captured;
  return out;
}

TEST(CronEmit, OneNodePerQnameFirstJobWins) {
  const CallQualifier sync = CallQualifier::Bare{"sync"};
  std::string err;
  CronNodes out = emit({CronJob{std::nullopt, "0 * * * *", "sync", "celery_beat"},
                        CronJob{HandlerRef{sync, 3}, "0 * * * *", "sync", "quartz"},
                        CronJob{HandlerRef{sync, 9}, "0 * * * *", "sync", "quartz"},
                        CronJob{HandlerRef{CallQualifier::Attribute{"Jobs", "sync"}, 4}, "0 * * * *", "sync", "quartz"},
                        CronJob{std::nullopt, "*/5 * * * *", "anon", "quartz"}},
                       &err);
  const NodeId id = NodeId::from_parts("code", kRepo, nk::CRON_JOB, "cron:0 * * * *:sync");
  ASSERT_EQ(out.nodes.size(), 2u);
  EXPECT_EQ(out.nodes[0].id, id);
  EXPECT_EQ(out.nodes[0].confidence, tarv_core::Confidence::Medium);
  ASSERT_EQ(out.nodes[0].cells.size(), 2u);
  EXPECT_EQ(out.nodes[0].cells[0].cell_type, tarv_code_domain::cell_type::CODE);
  EXPECT_TRUE(out.nodes[0].cells[0].payload.is_json());
  EXPECT_EQ(out.nodes[0].cells[0].payload.str(), R"({"schedule":"0 * * * *","target":"sync","source":"celery_beat"})");
  // Its place in the file; the first job has no line to give.
  EXPECT_EQ(out.nodes[0].cells[1].cell_type, tarv_code_domain::cell_type::POSITION);
  EXPECT_EQ(out.nodes[0].cells[1].payload.str(), R"({"file":"src/jobs.py"})");
  EXPECT_EQ(out.nav.node_names.at(id), "0 * * * *");
  EXPECT_EQ(out.nav.node_qnames.at(id), "cron:0 * * * *:sync");
  EXPECT_EQ(out.nav.node_kinds.at(id), nk::CRON_JOB);
  EXPECT_EQ(out.nav.parents.at(id), kModule);

  ASSERT_EQ(out.edges.size(), 2u);
  EXPECT_EQ(out.edges[0].from, kModule);
  EXPECT_EQ(out.edges[0].to, id);
  EXPECT_EQ(out.edges[0].category, ec::SCHEDULES);
  EXPECT_EQ(out.edges[0].confidence, tarv_core::Confidence::Medium);
  EXPECT_TRUE(out.edges[0].cells.empty());

  // The repeated Bare(sync) on another line adds nothing; the Attribute is a
  // second reference of the same node.
  ASSERT_EQ(out.unresolved.size(), 2u);
  EXPECT_EQ(out.unresolved[0], (tarv_code_domain::UnresolvedRef{id, kModule, sync, ec::HANDLED_BY, 3}));
  EXPECT_EQ(out.unresolved[1].line, 4u);
  // Only the newly emitted quartz node counts as a quartz job.
  EXPECT_EQ(err,
            "[cron] code jobs=1 quartz=1 hangfire=0 go=0 apscheduler=0 spring=0 nestjs=0 handler_refs=2 "
            "path=src/jobs.py\n");
}

TEST(CronEmit, ReferencesAreKeptApartPerNode) {
  // One qualifier on two nodes is two references; a repeat on either node,
  // after the other's, is still recognised as a repeat.
  const CallQualifier run = CallQualifier::Bare{"run"};
  CronNodes out = emit({CronJob{HandlerRef{run, 1}, "0 * * * *", "run", "quartz"},
                        CronJob{HandlerRef{run, 2}, "5 * * * *", "run", "quartz"},
                        CronJob{HandlerRef{run, 3}, "0 * * * *", "run", "quartz"},
                        CronJob{HandlerRef{run, 4}, "5 * * * *", "run", "quartz"}});
  ASSERT_EQ(out.unresolved.size(), 2u);
  EXPECT_EQ(out.unresolved[0].from, out.nodes[0].id);
  EXPECT_EQ(out.unresolved[0].line, 1u);
  EXPECT_EQ(out.unresolved[1].from, out.nodes[1].id);
  EXPECT_EQ(out.unresolved[1].line, 2u);
}

TEST(CronEmit, EachFileRecordsItsPlace) {
  const CronJob job{HandlerRef{CallQualifier::Bare{"HardWorker"}, 5}, "0 0 * * *", "HardWorker", "sidekiq_cron"};
  ::testing::internal::CaptureStderr();
  CronNodes a = emit_jobs({job}, "config/a.rb", kModule, kRepo);
  CronNodes b = emit_jobs({job}, "config/b.rb", NodeId(43), kRepo);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(a.nodes.size(), 1u);
  ASSERT_EQ(b.nodes.size(), 1u);
  // One node for both files (the qname is the job's identity), each file's
  // record naming its own place.
  EXPECT_EQ(a.nodes[0].id, b.nodes[0].id);
  EXPECT_EQ(a.nodes[0].cell(tarv_code_domain::cell_type::POSITION)->payload.str(),
            R"({"file":"config/a.rb","start_line":5,"end_line":5})");
  EXPECT_EQ(b.nodes[0].cell(tarv_code_domain::cell_type::POSITION)->payload.str(),
            R"({"file":"config/b.rb","start_line":5,"end_line":5})");
}

TEST(CronEmit, SummaryLinesCountTheirGroups) {
  std::string err;
  emit({CronJob{std::nullopt, "0 3 * * *", "nightly", "github_actions"}}, &err);
  EXPECT_EQ(err, "");
  emit({CronJob{std::nullopt, "0 * * * *", "a", "kesmor"}, CronJob{std::nullopt, "0 * * * *", "b", "gocron"},
        CronJob{HandlerRef{CallQualifier::Bare{"W"}, 1}, "0 0 * * *", "W", "oban"},
        CronJob{std::nullopt, "0 1 * * *", "x", "laravel"}, CronJob{std::nullopt, "0 2 * * *", "y", "whenever"},
        CronJob{std::nullopt, "0 3 * * *", "z", "sidekiq_cron"}},
       &err);
  EXPECT_EQ(err,
            "[cron] code jobs=2 quartz=0 hangfire=0 go=2 apscheduler=0 spring=0 nestjs=0 handler_refs=0 "
            "path=src/jobs.py\n"
            "[cron] script jobs=4 whenever=1 sidekiq=1 laravel=1 oban=1 handler_refs=1 path=src/jobs.py\n");
}

TEST(CronEmit, CellIsValidJsonForAnyText) {
  // Quotes and backslashes stay raw in the qname and are escaped in the
  // cell; a control character is escaped too, so the cell stays JSON.
  CronNodes out = emit({CronJob{std::nullopt, "0 *\t* * *", "say \"hi\\\"", "celery_beat"}});
  ASSERT_EQ(out.nodes.size(), 1u);
  EXPECT_EQ(out.nav.node_qnames.at(out.nodes[0].id), "cron:0 *\t* * *:say \"hi\\\"");
  const std::string& cell = out.nodes[0].cells[0].payload.str();
  EXPECT_EQ(cell, R"({"schedule":"0 *\t* * *","target":"say \"hi\\\"","source":"celery_beat"})");
  EXPECT_TRUE(tarv_core::json::parse(cell));
}

}  // namespace cron_emit_test
}  // namespace tarv_code_extractors::cron
