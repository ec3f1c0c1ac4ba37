// Scheduled jobs through a whole build: workflow and Kubernetes YAML routed
// from the walk, schedulers found in Java, Python, PHP and Go code, each job
// bound to its handler, and a schedule two repositories share paired.
#include <gtest/gtest.h>

#include <set>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/steps/driver.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine {
namespace cron_build_test {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
using tarv_core::NodeId;

constexpr std::string_view kWorkflow =
    "name: nightly\non:\n  schedule:\n    - cron: '0 3 * * *'\njobs:\n  build:\n    runs-on: ubuntu-latest\n";

constexpr std::string_view kCronJob =
    "apiVersion: v1\nkind: Service\nmetadata:\n  name: api\n---\n"
    "apiVersion: batch/v1\nkind: CronJob\nmetadata:\n  name: sync\nspec:\n  schedule: \"*/10 * * * *\"\n"
    "  jobTemplate:\n    spec:\n      template:\n        spec:\n          containers:\n"
    "          - name: sync\n            image: team/sync:1.2\n"
    "            command: [\"/opt/bin/sync-users\", \"--all\"]\n";

constexpr std::string_view kJava =
    "package shop;\n\n"
    "import org.springframework.scheduling.annotation.Scheduled;\n\n"
    "public class Jobs {\n"
    "  @Scheduled(cron = \"0 0 * * * *\")\n"
    "  public void hourly() {}\n"
    "}\n";

constexpr std::string_view kCelery =
    "from celery.schedules import crontab\n\n"
    "beat_schedule = {\n"
    "    'cleanup': {'task': 'app.tasks.cleanup', 'schedule': crontab(minute=0, hour='*/3')},\n"
    "}\n";

constexpr std::string_view kLaravel =
    "<?php\n"
    "namespace App\\Console;\n\n"
    "class ReportService {\n"
    "    public function send() {}\n"
    "}\n\n"
    "class Kernel {\n"
    "    protected function schedule($schedule) {\n"
    "        $schedule->command('inspire')->hourly();\n"
    "        $schedule->call([ReportService::class, 'send'])->dailyAt('17:30');\n"
    "    }\n"
    "}\n";

constexpr std::string_view kGo =
    "package main\n\n"
    "import \"github.com/robfig/cron/v3\"\n\n"
    "func cleanup() {}\n\n"
    "func main() {\n"
    "\tc := cron.New()\n"
    "\tc.AddFunc(\"*/5 * * * *\", cleanup)\n"
    "\tc.Start()\n"
    "}\n";

struct Job {
  const tarv_graph::types::RepoGraph* repo = nullptr;
  NodeId id;
};

std::vector<Job> jobs_named(const tarv_graph::merged::MergedGraph& g, std::string_view qname) {
  std::vector<Job> out;
  for (const auto& repo : g.repos)
    for (const auto& [id, q] : repo.nav.node_qnames)
      if (q == qname && repo.nav.node_kinds.at(id) == nk::CRON_JOB) out.push_back({&repo, id});
  return out;
}

std::string cell_of(const Job& j) {
  for (const auto& n : j.repo->nodes)
    if (n.id == j.id && n.cell(ct::CODE)) return n.cell(ct::CODE)->payload.str();
  return "";
}

// The qnames of what `from` has edges of `cat` to.
std::set<std::string> targets(const tarv_graph::merged::MergedGraph& g, NodeId from, tarv_core::EdgeCategoryId cat) {
  std::set<std::string> out;
  for (const auto& e : g.all_edges()) {
    if (e.from != from || e.category != cat) continue;
    for (const auto& repo : g.repos)
      if (auto q = repo.nav.node_qnames.find(e.to); q != repo.nav.node_qnames.end()) out.emplace(q.text());
  }
  return out;
}

std::set<std::string> sources(const tarv_graph::merged::MergedGraph& g, NodeId to, tarv_core::EdgeCategoryId cat) {
  std::set<std::string> out;
  for (const auto& e : g.all_edges()) {
    if (e.to != to || e.category != cat) continue;
    for (const auto& repo : g.repos)
      if (auto q = repo.nav.node_qnames.find(e.from); q != repo.nav.node_qnames.end()) out.emplace(q.text());
  }
  return out;
}

TEST(CronBuildTest, JobsFromYamlAndCodeWithTheirHandlers) {
  tarv_testing::TempTree t;
  t.write(".github/workflows/nightly.yml", kWorkflow);
  t.write("deploy/k8s.yaml", kCronJob);
  t.write("deploy/values.yaml", "replicas: 2\n");
  t.write("src/main/java/shop/Jobs.java", kJava);
  t.write("worker/celeryconfig.py", kCelery);
  t.write("app/Console/Kernel.php", kLaravel);
  t.write("cmd/main.go", kGo);
  t.write("go.mod", "module example.com/shop\n\ngo 1.21\n");

  testing::internal::CaptureStderr();
  build::BuildOutcome r = build::generate_one_inner(t.str(), t.str(), nullptr, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& result = r.value();
  EXPECT_TRUE(result.parse_errors.empty());
  const auto& g = result.graph;

  struct Want {
    std::string qname, cell, handler;  // handler: the qname suffix of the HANDLED_BY target, or empty
  } wants[] = {
      {"cron:0 3 * * *:nightly", R"({"schedule":"0 3 * * *","target":"nightly","source":"github_actions"})", ""},
      {"cron:*/10 * * * *:sync-users",
       R"({"schedule":"*/10 * * * *","target":"sync-users","source":"k8s_cronjob"})", ""},
      {"cron:0 0 * * * *:hourly", R"({"schedule":"0 0 * * * *","target":"hourly","source":"scheduled_annot"})",
       "hourly"},
      {"cron:crontab(minute=0, hour='*/3'):app.tasks.cleanup",
       R"x({"schedule":"crontab(minute=0, hour='*/3')","target":"app.tasks.cleanup","source":"celery_beat"})x", ""},
      {"cron:0 * * * *:inspire", R"({"schedule":"0 * * * *","target":"inspire","source":"laravel"})", ""},
      {"cron:30 17 * * *:send", R"({"schedule":"30 17 * * *","target":"send","source":"laravel"})", "send"},
      {"cron:*/5 * * * *:cleanup", R"({"schedule":"*/5 * * * *","target":"cleanup","source":"kesmor"})", "cleanup"},
  };
  for (const Want& w : wants) {
    const auto found = jobs_named(g, w.qname);
    ASSERT_EQ(found.size(), 1u) << w.qname << "\n" << err;
    const Job& job = found[0];
    EXPECT_EQ(cell_of(job), w.cell);
    // Each job is scheduled by the module of the file that declares it.
    EXPECT_EQ(sources(g, job.id, ec::SCHEDULES).size(), 1u) << w.qname;
    const auto handled = targets(g, job.id, ec::HANDLED_BY);
    if (w.handler.empty()) {
      EXPECT_TRUE(handled.empty()) << w.qname;
    } else {
      ASSERT_EQ(handled.size(), 1u) << w.qname << "\n" << err;
      EXPECT_TRUE(handled.begin()->ends_with(w.handler)) << *handled.begin();
    }
  }
  // The SCHEDULES edges carry the extractor's evidence.
  for (const auto& e : g.all_edges())
    if (e.category == ec::SCHEDULES) {
      const auto ev = tarv_code_domain::evidence::Evidence::read(e.cells);
      ASSERT_TRUE(ev);
      EXPECT_EQ(ev->emitter, "extractor:cron");
    }
  EXPECT_NE(err.find("[cron] k8s docs=2 jobs=1"), std::string::npos) << err;
  EXPECT_NE(err.find("[cron] script jobs=2 whenever=0 sidekiq=0 laravel=2 oban=0 handler_refs=1 "
                     "path=app/Console/Kernel.php"),
            std::string::npos)
      << err;
}

TEST(CronBuildTest, ASharedScheduleLinksTwoRepositories) {
  tarv_testing::TempTree base;
  base.write("a/.github/workflows/nightly.yml", kWorkflow);
  base.write("a/main.go", "package main\n\nfunc main() {}\n");
  base.write("b/.github/workflows/nightly.yaml", kWorkflow);
  base.write("b/app.py", "def main():\n    pass\n");
  const std::string a = (base.root() / "a").string(), b = (base.root() / "b").string();
  testing::internal::CaptureStderr();
  build::BuildOutcome r = build::generate_many_opts({a, b}, false, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& g = r.value().graph;
  const auto found = jobs_named(g, "cron:0 3 * * *:nightly");
  ASSERT_EQ(found.size(), 2u) << err;
  ASSERT_NE(found[0].repo->repo, found[1].repo->repo);
  bool shared = false;
  for (const auto& e : g.all_edges())
    if (e.category == ec::SHARES_CRON_SCHEDULE &&
        ((e.from == found[0].id && e.to == found[1].id) || (e.from == found[1].id && e.to == found[0].id)))
      shared = true;
  EXPECT_TRUE(shared) << err;
}

}  // namespace cron_build_test
}  // namespace tarv_engine
