// The driver's order and gates, the YAML scans (CI workflows, Kubernetes
// CronJobs) and the scanners of code: Spring, Quartz, Nest, node-cron, npm
// cron, Celery beat and APScheduler.
#include <gtest/gtest.h>

#include "parsers/code/extractors/src/cron/cron.h"
#include "parsers/code/extractors/src/cron/scanners.h"
#include "parsers/code/extractors/tests/cron_render.h"

namespace tarv_code_extractors::cron {
namespace cron_driver_test {

using testing::render;
using Lines = std::vector<std::string>;

// The qnames of a file's job nodes, with what the driver printed.
struct Driven {
  Lines qnames;
  std::string err;
};

Driven drive(std::string_view text, std::string_view path) {
  ::testing::internal::CaptureStderr();
  CronNodes out = extract_cron_nodes(text, path, tarv_core::NodeId(1), tarv_core::RepoId(1));
  Driven d{{}, ::testing::internal::GetCapturedStderr()};
  for (const auto& n : out.nodes) d.qnames.push_back(std::string(out.nav.node_qnames.at(n.id)));
  return d;
}

Lines scan_guarded(Jobs (*scan)(std::string_view, code_guard::LazyGuard&), std::string_view text,
                   std::string_view path = "a.js") {
  code_guard::LazyGuard guard(path, text);
  return render(scan(text, guard));
}

TEST(CronDriver, GatesByExtensionAndText) {
  const std::string quartz = "import org.quartz.*;\nTrigger t = newTrigger().withSchedule(cronSchedule(\"0 0 * * * ?\"));\n";
  EXPECT_EQ(drive(quartz, "src/Jobs.java").qnames, Lines{"cron:0 0 * * * ?:anon"});
  EXPECT_TRUE(drive(quartz, "src/Jobs.JAVA").qnames.empty());
  EXPECT_TRUE(drive("cronSchedule(\"0 0 * * * ?\")", "src/Jobs.java").qnames.empty());
  EXPECT_TRUE(drive(quartz, "src/app.old/task").qnames.empty());

  const std::string aps = "sched.add_job(run, 'interval', minutes=5)\n";
  EXPECT_TRUE(drive(aps, "scheduler.py").qnames.empty());
  EXPECT_EQ(drive("# apscheduler\n" + aps, "scheduler.py").qnames, Lines{"cron:@every 5m:run"});

  // The Go package is recognised by its published path too.
  const std::string go = "import \"github.com/robfig/cron/v3\"\nc.AddFunc(\"@hourly\", tick)\n";
  const Driven g = drive(go, "main.go");
  EXPECT_EQ(g.qnames, Lines{"cron:0 * * * *:tick"});
  EXPECT_NE(g.err.find("[cron] code jobs=1 quartz=0 hangfire=0 go=1 "), std::string::npos) << g.err;
}

TEST(CronDriver, EveryFileScannersAndTheCodeGuard) {
  // A YAML mapping line reads as a Celery beat entry.
  EXPECT_EQ(drive("\"schedule\": 30\n", "conf/app.yaml").qnames, Lines{"cron:30:anon"});
  const std::string text = "# cron.schedule('* * * * *', tick)\nx = \"@Scheduled(cron = '0 0 * * * *')\"\n";
  const Driven py = drive(text, "jobs.py");
  EXPECT_TRUE(py.qnames.empty());
  EXPECT_EQ(py.err, "[code-guard] cron lang=python dropped=2 path=jobs.py\n");
  const Driven js = drive(text, "jobs.js");
  EXPECT_EQ(js.qnames, (Lines{"cron:* * * * *:tick", "cron:0 0 * * * *:anon"}));
  EXPECT_EQ(js.err.find("[code-guard]"), std::string::npos) << js.err;
}

TEST(CronDriver, WorkflowSchedules) {
  const std::string wf =
      "on:\n  schedule:\n    - cron: '0 3 * * *'\n    - cron: \"*/15 * * * *\" # often\n"
      "    - cron: '@daily'\n  cron: 0 4 * * *  # every night\r\n";
  EXPECT_EQ(render(extract_workflow_schedules(wf, ".github/workflows/nightly.yaml")),
            (Lines{"0 3 * * *|nightly|github_actions", "*/15 * * * *|nightly|github_actions",
                   "0 4 * * *|nightly|github_actions"}));
  EXPECT_TRUE(is_workflow_path(".github\\workflows\\build.yml"));
  EXPECT_FALSE(is_workflow_path(".github/workflows/build.json"));
  EXPECT_FALSE(is_workflow_path("ci/build.yml"));
  EXPECT_EQ(drive(wf, "repo/.github/workflows/nightly.yaml").qnames[0], "cron:0 3 * * *:nightly");
}

TEST(CronDriver, KubernetesCronJobs) {
  struct Case {
    std::string name, text;
    Lines want;
  } cases[] = {
      {"command",
       "kind: CronJob\nspec:\n  schedule: \"*/10 * * * *\"\n  jobTemplate:\n    spec:\n      containers:\n"
       "      - image: team/reporter:2\n        command: [\"/opt/bin/sync-users\", \"--all\"]\n",
       {"*/10 * * * *|sync-users|k8s_cronjob"}},
      {"image", "kind: 'CronJob'\nspec:\n  schedule: '0 1 * * *'\n  containers:\n  - image: team/reporter:2\n",
       {"0 1 * * *|reporter|k8s_cronjob"}},
      {"block command", "kind: CronJob\nschedule: '0 1 * * *'\nimage: nginx\ncommand:\n  - /bin/run\n",
       {"0 1 * * *|nginx|k8s_cronjob"}},
      {"neither, last schedule wins", "kind: CronJob\nschedule: '0 1 * * *'\nschedule: bad\nschedule: 0 2 * * *\n",
       {"0 2 * * *|anon|k8s_cronjob"}},
      {"lower-case kind", "kind: cronjob\nschedule: '0 1 * * *'\n", {}},
      {"first kind only", "kind: Deployment\nkind: CronJob\nschedule: '0 1 * * *'\n", {}},
      // A command line as the first element: its assignments never become
      // part of the job's name.
      {"leading assignments", "kind: CronJob\nschedule: '0 1 * * *'\ncommand: [\"API_TOKEN=s3cr3t LEVEL=2 /opt/run\"]\n",
       {"0 1 * * *|run|k8s_cronjob"}},
      {"only assignments", "kind: CronJob\nschedule: '0 1 * * *'\nimage: a/cleaner\ncommand: [\"DB_PASSWORD=hunter2\"]\n",
       {"0 1 * * *|cleaner|k8s_cronjob"}},
      {"later assignments",
       "kind: CronJob\nschedule: '0 1 * * *'\ncommand: [\"sh -c 'PASSWORD=hunter2 LEVEL=2 run --api-token=x1'\"]\n",
       {"0 1 * * *|sh -c 'PASSWORD=<redacted> LEVEL=2 run --api-token=<redacted>|k8s_cronjob"}},
      {"url credentials", "kind: CronJob\nschedule: '0 1 * * *'\ncommand: [\"curl -fsS https://ping:s3cr3t@hc.example.io\"]\n",
       {"0 1 * * *|***@hc.example.io|k8s_cronjob"}},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    const K8sScan scan = extract_k8s_cronjobs(c.text);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(render(scan.jobs), c.want) << c.name;
  }

  const std::string two = "kind: Deployment\nimage: a\n---\nkind: CronJob\nschedule: '0 1 * * *'\n";
  EXPECT_EQ(drive(two, "k8s/all.yaml").err, "[cron] k8s docs=2 jobs=1\n");
  EXPECT_EQ(drive("# a CronJob lives elsewhere\nkind: Service\n", "k8s/svc.yaml").err, "");
}

TEST(CronDriver, SpringScheduled) {
  const std::string java =
      "@Component\npublic class Jobs {\n"
      "  @Scheduled(cron = \"0 0 * * * *\", zone = \"UTC\")\n  public void hourly() {}\n"
      "  @Scheduled(fixedDelay = 1000)\n  public void often() {}\n"
      "  @Scheduled(cron = \"${job.cron}\")\n  public void configured() {}\n"
      "  @Scheduled(cron = \"0 30 2 * * *\")\n  @Transactional\n  public void purge(int days) {}\n"
      "}\n";
  EXPECT_EQ(scan_guarded(extract_spring_scheduled, java, "Jobs.java"),
            (Lines{"0 0 * * * *|hourly|scheduled_annot|Attr(Jobs.hourly)@2",
                   "0 30 2 * * *|purge|scheduled_annot|Attr(Jobs.purge)@8"}));
  EXPECT_EQ(scan_guarded(extract_spring_scheduled, "@Scheduled(cron = \"0 0 * * * *\")\nprivate int x = 1;"),
            Lines{"0 0 * * * *|anon|scheduled_annot"});
  EXPECT_EQ(scan_guarded(extract_spring_scheduled, "@Scheduled(cron = \"0 0 * * * *\")\nfun tick() {}"),
            Lines{"0 0 * * * *|tick|scheduled_annot"});

  // Annotations that are stacked, left open, or that share one string: each
  // match reads its own arguments to their `)` (or the end of the text), and
  // every annotation of a stack names the method under the stack.
  const struct {
    std::string text;
    Lines want;
  } shapes[] = {
      {"@Scheduled(cron = \"0 0 * * * *\")\n@Scheduled(cron = \"0 1 * * * *\")\n@Other(x) void both() {}",
       {"0 0 * * * *|both|scheduled_annot", "0 1 * * * *|both|scheduled_annot"}},
      // The first annotation holds the second, so both read its cron.
      {"@Scheduled(x @Scheduled(cron = \"0 2 * * * *\")\nvoid inner() {}",
       {"0 2 * * * *|anon|scheduled_annot", "0 2 * * * *|inner|scheduled_annot"}},
      {"@Scheduled(cron = \"0 3 * * * *\", @Scheduled(cron = \"0 4 * * * *\"\nvoid open() {}",
       {"0 3 * * * *|anon|scheduled_annot", "0 4 * * * *|anon|scheduled_annot"}},
      {"@Scheduled(cron = @Scheduled(cron = 'x\nvoid m() {}", {}},
      // The first string runs past the first `)`, so that annotation's cron
      // is not a cron text.
      {"@Scheduled(cron = \"0 5 * * * *) @Scheduled(cron = \"0 6 * * * *\")\nvoid late() {}",
       {"0 6 * * * *|late|scheduled_annot"}},
  };
  for (const auto& c : shapes) EXPECT_EQ(scan_guarded(extract_spring_scheduled, c.text), c.want) << c.text;
}

TEST(CronDriver, MethodAndClassNames) {
  EXPECT_EQ(method_name_after_annotation(" public void runReport() {"), "runReport");
  EXPECT_EQ(method_name_after_annotation("\n@Transactional\n  public void purge(int days)"), "purge");
  EXPECT_EQ(method_name_after_annotation("@Retry(max = 3) async handleCron () {"), "handleCron");
  EXPECT_FALSE(method_name_after_annotation("private readonly x = 1;"));
  EXPECT_FALSE(method_name_after_annotation("(x) => x"));

  EXPECT_EQ(enclosing_class_name("open class ReportJobs {\n"), "ReportJobs");
  EXPECT_EQ(enclosing_class_name("@Injectable()\nexport class TasksService {\n"), "TasksService");
  EXPECT_EQ(enclosing_class_name("@Component\npublic class Jobs {\n  x = Foo.class ;\n  s = \"a class b\";\n"), "Jobs");
  EXPECT_EQ(enclosing_class_name("class Outer {\n  static class Inner {}\n"), "Inner");
  EXPECT_FALSE(enclosing_class_name("x = new class Foo {}"));
  EXPECT_FALSE(enclosing_class_name("class 1Bad {"));
}

// A minified file is one long line: the class is found on it, a head with
// a comment opener hides the decorators after it.
TEST(CronDriver, OneLongLine) {
  const std::string java =
      "@Component public class Jobs { @Scheduled(cron = \"0 0 * * * *\") public void a() {} "
      "static class Inner { @Scheduled(cron = \"0 1 * * * *\") void b() {} } }";
  EXPECT_EQ(scan_guarded(extract_spring_scheduled, java, "Jobs.java"),
            (Lines{"0 0 * * * *|a|scheduled_annot|Attr(Jobs.a)@0", "0 1 * * * *|b|scheduled_annot|Attr(Jobs.b)@0"}));
  EXPECT_EQ(scan_guarded(extract_spring_scheduled,
                         "package p; public class Jobs { @Scheduled(cron = \"0 0 * * * *\") public void a() {} }",
                         "Jobs.java"),
            Lines{"0 0 * * * *|a|scheduled_annot"});
  const std::string ts =
      "@Injectable() export class T { @Cron('0 * * * * *') a() {} @Interval(5000) b() {} "
      "/* x */ @Cron('0 2 * * * *') c() {} }\n"
      "@Cron('0 3 * * * *') d() {} // @Cron('0 4 * * * *') e() {}\n"
      "  @Cron('0 5 * * * *') f() {} @Cron('0 6 * * * *') g() {}\n"
      "x = 1 //\n@Cron('0 7 * * * *') h() {}";
  EXPECT_EQ(render(extract_nest(ts)),
            (Lines{"0 * * * * *|a|nestjs|Attr(T.a)@0", "@every 5000ms|b|nestjs|Attr(T.b)@0",
                   "0 3 * * * *|d|nestjs|Attr(T.d)@1", "0 5 * * * *|f|nestjs|Attr(T.f)@2",
                   "0 6 * * * *|g|nestjs|Attr(T.g)@2", "0 7 * * * *|h|nestjs|Attr(T.h)@4"}));
  const std::string py =
      "from apscheduler.schedulers.blocking import BlockingScheduler\n"
      "x = 1; @sched.scheduled_job('interval', hours=1)\n"
      "@sched.scheduled_job('interval', hours=2) @sched.scheduled_job('interval', hours=3)\ndef run(): pass\n";
  EXPECT_EQ(render(extract_apscheduler(py)), (Lines{"@every 2h|run|apscheduler|Bare(run)@2", "@every 3h|run|apscheduler|Bare(run)@2"}));
}

TEST(CronDriver, Quartz) {
  const std::string two =
      "JobDetail a = newJob(ReportJob.class).build();\nJobDetail b = JobBuilder.newJob(jobs.CleanupJob.class).build();\n"
      "Trigger t = newTrigger()\n  .withIdentity(\"t1\", \"g\").withSchedule(cronSchedule(\"0 0/5 * * * ?\"));\n"
      "Trigger u = newTrigger().withSchedule(xcronSchedule(\"0 0 * * * ?\"));\n"
      "CronExpression e = new CronExpression(\"@daily\");\n";
  EXPECT_EQ(render(extract_quartz(two)), (Lines{"0 0/5 * * * ?|t1|quartz", "0 0 * * *|anon|quartz"}));
  const std::string one = "JobDetail a = newJob(ReportJob.class).build();\nTrigger t = cronSchedule(\"0 0 12 * * ?\");\n";
  EXPECT_EQ(render(extract_quartz(one)), Lines{"0 0 12 * * ?|ReportJob|quartz|Bare(ReportJob)@1"});

  // The trigger identity is read from the statement around each schedule:
  // after the last `;`, `{` or `}` before it, up to the first `;` after it.
  const struct {
    std::string text;
    Lines want;
  } statements[] = {
      {"t = newTrigger().withIdentity(\"a\") { cronSchedule(\"0 * * * *\"));", {"0 * * * *|anon|quartz"}},
      {"{ x.withIdentity(\"a\").withSchedule(cronSchedule(\"0 * * * *\")) cronSchedule(\"1 * * * *\")",
       {"0 * * * *|a|quartz", "1 * * * *|a|quartz"}},
      {"a(cronSchedule(\"0 * * * *\")); x.withIdentity(\"b\");\nc(cronSchedule(\"1 * * * *\")).withIdentity(\"c\")",
       {"0 * * * *|anon|quartz", "1 * * * *|c|quartz"}},
  };
  for (const auto& c : statements) EXPECT_EQ(render(extract_quartz(c.text)), c.want) << c.text;
}

TEST(CronDriver, Nest) {
  const std::string ts =
      "import { Cron, CronExpression, Interval } from '@nestjs/schedule';\n"
      "@Injectable()\nexport class TasksService {\n"
      "  @Cron(CronExpression.EVERY_HOUR)\n  handleHour() {}\n"
      "  @Cron('0 */5 * * * *', { name: 'x' })\n  async handleFive() {}\n"
      "  @Cron('@hourly') handleMacro() {}\n"
      "  @Interval('poll', 5000)\n  poll() {}\n"
      "  @Interval(60_000)\n  minute() {}\n"
      "  @Interval(POLL_MS)\n  never() {}\n"
      "  // @Cron('* * * * *')\n  commented() {}\n"
      "  x = 1; @Cron('* * * * *') late() {}\n"
      "}\n";
  EXPECT_EQ(render(extract_nest(ts)),
            (Lines{"CronExpression.EVERY_HOUR|handleHour|nestjs|Attr(TasksService.handleHour)@3",
                   "0 */5 * * * *|handleFive|nestjs|Attr(TasksService.handleFive)@5",
                   "0 * * * *|handleMacro|nestjs|Attr(TasksService.handleMacro)@7",
                   "@every 5000ms|poll|nestjs|Attr(TasksService.poll)@8",
                   "@every 60000ms|minute|nestjs|Attr(TasksService.minute)@10"}));
  EXPECT_TRUE(drive(ts, "tasks.service.jsx").qnames.empty());
  EXPECT_EQ(drive(ts, "tasks.service.ts").qnames.size(), 5u);
  // Every decorator of a stack names the method under it.
  EXPECT_EQ(render(extract_nest("class T {\n  @Cron('0 * * * *')\n  @Interval(5)\n  @Cron('1 * * * *')\n  run() {}\n}")),
            (Lines{"0 * * * *|run|nestjs|Attr(T.run)@1", "@every 5ms|run|nestjs|Attr(T.run)@2",
                   "1 * * * *|run|nestjs|Attr(T.run)@3"}));
}

TEST(CronDriver, NodeAndNpmCron) {
  const std::string js =
      "cron.schedule(\"*/15 * * * *\", () => refresh());\n"
      "cron.schedule('0 * * * *', sendDigest);\n"
      "cron.schedule('61 * * * *', async () => run());\n"
      "cron.schedule(expr, run);\n"
      "cron.schedule('every hour', go);\n"
      "new CronJob({ cronTime: '0 0 * * *', onTick: nightly, start: true });\n"
      "new CronJob({ cronTime: '0 1 * * *', other: 1," + std::string(300, ' ') + "onTick: late });\n";
  EXPECT_EQ(scan_guarded(extract_node_cron, js),
            (Lines{"*/15 * * * *|anon|node_cron", "0 * * * *|sendDigest|node_cron", "61 * * * *|async|node_cron"}));
  EXPECT_EQ(scan_guarded(extract_npm_cron, js), (Lines{"0 0 * * *|nightly|node_cron", "0 1 * * *|anon|node_cron"}));
  // A schedule held in a variable takes the next string within reach.
  EXPECT_EQ(scan_guarded(extract_node_cron, "cron.schedule(expr, run); x('0 5 * * *', y)"),
            Lines{"0 5 * * *|y|node_cron"});
  EXPECT_TRUE(scan_guarded(extract_node_cron, "cron.schedule(expr, run);" + std::string(5000, ' ') + "'0 5 * * *'")
                  .empty());
}

TEST(CronDriver, CeleryBeat) {
  const std::string py =
      "beat_schedule = {\n"
      "    \"ping\": {\"task\": \"app.tasks.ping\", \"schedule\": 30.0,},\n"
      "    'cleanup': {'task': 'app.tasks.cleanup', 'schedule': crontab(minute=0, hour='*/3'), 'args': ()},\n"
      "    # 'schedule': 10.0,\n"
      "    'first': {'schedule': 60.0, 'task': 'later'},\n"
      "    \"sweep\": {\"task\": \"app.tasks.sweep\", \"schedule\": 300.0},\n"
      "}\n";
  code_guard::LazyGuard guard("celeryconfig.py", py);
  EXPECT_EQ(render(extract_celery_beat(py, guard)),
            (Lines{"crontab(minute=0, hour='*/3')|app.tasks.cleanup|celery_beat",
                   "60.0|app.tasks.cleanup|celery_beat",  // the task of the entry before
                   "30.0|app.tasks.ping|celery_beat",
                   // the nearest task key, whichever quotes it is written with
                   "300.0|app.tasks.sweep|celery_beat"}));
  EXPECT_EQ(guard.dropped(), 1u);

  // A value is taken when it is shorter than 256 bytes once trimmed,
  // however much white space surrounds it.
  std::string ideographic_spaces;
  for (int i = 0; i < 200; ++i) ideographic_spaces += "\u3000";
  const struct {
    std::string value;
    bool taken;
  } lengths[] = {
      {std::string(255, '1'), true},
      {std::string(256, '1'), false},
      {"5" + std::string(600, ' '), true},
      {ideographic_spaces + "7" + ideographic_spaces, true},
      {"(" + std::string(600, '\n') + "x)", false},
      {"(" + std::string(253, ' ') + ")", true},
      {"(" + std::string(5000, ' '), false},
  };
  for (const auto& l : lengths) {
    const std::string text = "{'schedule': " + l.value + ",\n";
    code_guard::LazyGuard any("beat.js", text);
    EXPECT_EQ(extract_celery_beat(text, any).size(), l.taken ? 1u : 0u) << l.value.size();
  }
}

TEST(CronDriver, Apscheduler) {
  const std::string py =
      "from apscheduler.schedulers.blocking import BlockingScheduler\n"
      "@sched.scheduled_job('cron', hour=3)\n@retry\nasync def rebuild():\n    pass\n"
      "sched.scheduled_job('interval', minutes=5)\n"
      "@sched.scheduled_job(trigger='interval', hours=2)\ndef every_two():\n    pass\n"
      "scheduler.add_job(func='jobs:purge', trigger='cron', hour=2)\n"
      "scheduler.add_job(tasks.purge, 'cron', hour=2)\n"
      "scheduler.add_job(lambda: 1, CronTrigger.from_crontab('0 3 * * *'))\n"
      "scheduler.add_job(sync, IntervalTrigger(hours=2))\n"
      "scheduler.add_job(sync, 'once')\n"
      "scheduler.add_schedule(report, CronTrigger(day_of_week='mon-fri', hour=17, minute=30))\n";
  EXPECT_EQ(render(extract_apscheduler(py)),
            (Lines{"0 3 * * *|rebuild|apscheduler|Bare(rebuild)@1",
                   "@every 2h|every_two|apscheduler|Bare(every_two)@6",
                   "0 2 * * *|purge|apscheduler|Bare(purge)@9",
                   "0 2 * * *|purge|apscheduler|Attr(tasks.purge)@10",
                   "0 3 * * *|anon|apscheduler",
                   "@every 2h|sync|apscheduler|Bare(sync)@12",
                   "30 17 * * mon-fri|report|apscheduler|Bare(report)@14"}));
}

// A decorated method is its class's and a decorated function nested in
// another is local, so neither names a bare function that could be any
// namesake in the repository; the job's name stays the function's.
TEST(CronDriver, ApschedulerDecoratorScopes) {
  const std::string py =
      "from apscheduler.schedulers.blocking import BlockingScheduler\n"
      "def main():\n"
      "    @sched.scheduled_job('interval', seconds=3)\n"
      "    def tick():\n"
      "        pass\n"
      "class Jobs:\n"
      "    \"\"\"Runs nightly.\n"
      "def not_a_header():\n"
      "    \"\"\"\n"
      "    @sched.scheduled_job('cron', hour=2)\n"
      "    def nightly(self):\n"
      "        pass\n"
      "if True:\n"
      "    @sched.scheduled_job('cron', hour=4)\n"
      "    def top():\n"
      "        pass\n";
  EXPECT_EQ(render(extract_apscheduler(py)),
            (Lines{"@every 3s|tick|apscheduler", "0 2 * * *|nightly|apscheduler|Attr(Jobs.nightly)@9",
                   "0 4 * * *|top|apscheduler|Bare(top)@13"}));
}

TEST(CronDriver, ApschedulerTriggers) {
  using K = std::vector<Keyword>;
  struct Case {
    std::optional<std::string_view> trigger;
    K keywords;
    const char* want;
  } cases[] = {
      {"'cron'", {{"hour", "3"}}, "0 3 * * *"},
      {"'cron'", {{"minute", "'*/15'"}}, "*/15 * * * *"},
      {"'cron'", {{"day_of_week", "'mon-fri'"}, {"hour", "17"}, {"minute", "30"}}, "30 17 * * mon-fri"},
      {"'cron'", {{"month", "6"}}, "0 0 1 6 *"},
      {"'cron'", {{"second", "30"}}, "30 * * * * *"},
      {"'cron'", {}, "* * * * * *"},
      {"'cron'", {{"day_of_week", "0"}}, "0 0 * * mon"},
      {"'cron'", {{"day_of_week", "'0-4'"}}, "0 0 * * mon-fri"},
      {"'cron'", {{"day_of_week", "'*/2'"}}, "0 0 * * */2"},
      {"'cron'", {{"day_of_week", "7"}}, "-"},
      {"'cron'", {{"year", "2030"}}, "-"},
      {"'cron'", {{"week", "1"}}, "-"},
      {"'cron'", {{"hour", "h"}}, "-"},
      {"'cron'", {{"hour", "3"}, {"other", "30"}}, "0 3 * * *"},
      // A field holding blanks would shift every field after it.
      {"'cron'", {{"day", "'last fri'"}, {"hour", "9"}}, "-"},
      {"'cron'", {{"day_of_week", "'mon, wed'"}}, "-"},
      {"CronTrigger(day='3rd fri')", {}, "-"},
      {"'interval'", {{"minutes", "5"}}, "@every 5m"},
      {"'interval'", {{"minutes", "30"}, {"hours", "2"}}, "@every 2h30m"},
      {"'interval'", {{"seconds", "0.5"}}, "-"},
      {"'interval'", {}, "-"},
      {"CronTrigger.from_crontab('0 3 * * *')", {}, "0 3 * * *"},
      {"CronTrigger.from_crontab(expr)", {}, "-"},
      {"CronTrigger(hour=3) | other", {}, "-"},
      {"CronTrigger('*', hour=3)", {}, "-"},
      {"triggers.CronTrigger(hour=3)", {}, "0 3 * * *"},
      {"IntervalTrigger(hours=2)", {}, "@every 2h"},
      {"'once'", {}, "-"},
      {"OtherTrigger(x=1)", {}, "-"},
      {std::nullopt, {{"hour", "3"}}, "-"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(aps_schedule(c.trigger, c.keywords).value_or("-"), c.want) << c.trigger.value_or("<none>");

  const SplitArgs split = split_kwargs({"hour=3", "hour = '3'", "x == 1", "a<=b", "f(a=1)", "**options"});
  EXPECT_EQ(split.keywords.size(), 2u);
  EXPECT_EQ(split.keywords[1], (Keyword{"hour", "'3'"}));
  EXPECT_EQ(split.positional.size(), 4u);
}

}  // namespace cron_driver_test
}  // namespace tarv_code_extractors::cron
