// Scheduler scripts and the gated readers of code: Laravel chains, whenever
// blocks, Sidekiq-Cron YAML and Ruby calls, Oban crontabs, Hangfire and the
// Go cron packages.
#include <gtest/gtest.h>

#include "parsers/code/extractors/src/cron/scanners.h"
#include "parsers/code/extractors/tests/cron_render.h"

namespace tarv_code_extractors::cron {
namespace cron_scripts_test {

using testing::render;
using Lines = std::vector<std::string>;

// The one job of a Laravel statement, or "-".
std::string laravel(const std::string& stmt) {
  Jobs jobs = extract_laravel_schedule(stmt);
  if (jobs.empty()) return "-";
  EXPECT_EQ(jobs.size(), 1u) << stmt;
  return render(jobs[0]);
}

TEST(CronScripts, LaravelChains) {
  struct Case {
    std::string stmt, want;
  } cases[] = {
      {"$schedule->command('inspire')->hourly();", "0 * * * *|inspire|laravel"},
      {"Schedule::command('emails:send --force')->weekdays()->at('8:00');", "0 8 * * 1-5|emails:send|laravel"},
      {"$schedule->command('report')->weekly()->mondays()->at('13:00');", "0 13 * * 1|report|laravel"},
      {"$schedule->job(new Heartbeat)->everyFiveMinutes();", "*/5 * * * *|Heartbeat|laravel|Bare(Heartbeat)@0"},
      {"$schedule->call([ReportService::class, 'send'])->dailyAt('17:30');",
       "30 17 * * *|send|laravel|Attr(ReportService.send)@0"},
      {"$schedule->call(function () { run(); })->daily();", "0 0 * * *|anon|laravel"},
      {"$schedule->call(function () { " + std::string(5000, ' ') + "})->daily();", "-"},
      {"$schedule->command(SendEmails::class)->daily();", "0 0 * * *|SendEmails|laravel|Bare(SendEmails)@0"},
      {"$schedule->exec('  ')->daily();", "0 0 * * *|anon|laravel"},
      // Leading environment assignments are not the handler, and their
      // values (credentials, often) are never kept.
      {"$schedule->exec('API_TOKEN=s3cr3t /usr/bin/sync --all')->daily();", "0 0 * * *|/usr/bin/sync|laravel"},
      {"$schedule->exec('A=1 B=\"x y\" run')->daily();", "0 0 * * *|run|laravel"},
      {"$schedule->exec('TOKEN=abc')->daily();", "0 0 * * *|anon|laravel"},
      {"$schedule->exec('=x run')->daily();", "0 0 * * *|=x|laravel"},
      {"$schedule->exec(Foo::class)->daily();", "0 0 * * *|anon|laravel"},
      {"$schedule->command('x')->twiceDaily();", "0 1,13 * * *|x|laravel"},
      {"$schedule->command('x')->twiceDaily(1, 24);", "-"},
      {"$schedule->command('x')->twiceDailyAt(1, 13, 15);", "15 1,13 * * *|x|laravel"},
      {"$schedule->command('x')->hourlyAt([15, 45]);", "15,45 * * * *|x|laravel"},
      {"$schedule->command('x')->hourlyAt(60);", "-"},
      {"$schedule->command('x')->hourlyAt('15');", "-"},
      {"$schedule->command('x')->hourlyAt(07);", "7 * * * *|x|laravel"},
      {"$schedule->command('x')->monthlyOn(4, '15:00');", "0 15 4 * *|x|laravel"},
      {"$schedule->command('x')->monthlyOn(32);", "-"},
      {"$schedule->command('x')->twiceMonthly(1, 16, '13:00');", "0 13 1,16 * *|x|laravel"},
      {"$schedule->command('x')->quarterlyOn(4, '8:30');", "30 8 4 1-12/3 *|x|laravel"},
      {"$schedule->command('x')->yearlyOn(6, 1, '17:00');", "0 17 1 6 *|x|laravel"},
      {"$schedule->command('x')->quarterly();", "0 0 1 1-12/3 *|x|laravel"},
      {"$schedule->command('x')->days([Schedule::MONDAY, Schedule::FRIDAY])->at('9:00');", "0 9 * * 1,5|x|laravel"},
      {"$schedule->command('x')->days(7);", "-"},
      {"$schedule->command('x')->days('mon');", "-"},
      {"$schedule->command('x')->days('1-5');", "* * * * 1-5|x|laravel"},
      {"$schedule->command('x')->weeklyOn(1, '8:00');", "0 8 * * 1|x|laravel"},
      {"$schedule->command('x')->everyTwoHours(15);", "15 */2 * * *|x|laravel"},
      {"$schedule->command('x')->everyOddHour();", "0 1-23/2 * * *|x|laravel"},
      {"$schedule->command('x')->weekends();", "* * * * 6,0|x|laravel"},
      {"$schedule->command('x')->dailyAt('1pm');", "-"},
      {"$schedule->command('x')->at();", "-"},
      {"$schedule->command('x')->cron('*/10 * * * *')->at('10:00');", "0 10 * * *|x|laravel"},
      {"$schedule->command('x')->cron('@reboot')->at('10:00');", "-"},
      {"$schedule->command('x')->withoutOverlapping()->onOneServer();", "-"},
      {"$schedule->command('x')->everyFiveSeconds()->daily();", "-"},
      {"$schedule->command('x')->daily()->timezone('UTC')?->between('8:00', '17:00');", "0 0 * * *|x|laravel"},
      {"$schedule->command('x')->daily()->description;", "-"},
      {"MySchedule::command('x')->daily();", "-"},
      {"\\Illuminate\\Support\\Facades\\Schedule::command('x')->daily();", "0 0 * * *|x|laravel"},
      {"$schedule->command ('x')->daily();", "-"},
      {"$schedule->command('x')" + [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "->onOneServer()";
         return s;
       }() + "->daily();",
       "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(laravel(c.stmt), c.want) << c.stmt.substr(0, 80);
}

TEST(CronScripts, LaravelFileOrderAndComments) {
  const std::string php =
      "<?php\n"
      "Schedule::job(new \\App\\Jobs\\Heartbeat($x))->everyMinute();\n"
      "// $schedule->command('old')->daily();\n"
      "/* $schedule->command('older')->daily(); */\n"
      "$schedule->command('inspire')->hourly(); # the quote\n";
  EXPECT_EQ(render(extract_script_schedulers(php, "app/Console/Kernel.php", "php")),
            (Lines{"0 * * * *|inspire|laravel", "* * * * *|Heartbeat|laravel|Bare(Heartbeat)@1"}));

  EXPECT_EQ(php_class_ref("Heartbeat"), std::nullopt);
  EXPECT_EQ(php_class_ref("'Heartbeat'"), std::nullopt);
  EXPECT_EQ(php_class_ref("new 1Job"), std::nullopt);
  EXPECT_EQ(php_class_ref("\\App\\Jobs\\Heartbeat::class"), "Heartbeat");
}

TEST(CronScripts, WheneverBlocks) {
  const std::string rb =
      "every 1.day, at: '4:30 am' do\n  runner \"Reports::Daily.generate\"\nend\n"
      "every 3.hours do\n  rake \"db:backup\"\nend\n"
      "every 1.hour, at: 30 do\n  command \"cd /srv && ./backup.sh\"\nend\n"
      "every 24.hours do\n  rake \"never\"\nend\n"
      "every :monday, at: '9:15 pm' do\n  runner \"Foo.bar!(force: true)\"\nend\n"
      "every 1.day,\n  at: '1am' do |job|\n  custom \"x\"\nend\n"
      "every(2.days, at: 'noon') do\n  rake \"a\"\n  runner \"B.c\"\nend\n"
      "# every 5.minutes do\n"
      "every 1.day do runner \"X.y\" end\n"
      "every 2.hours do\n  command \"PGPASSWORD=hunter2 pg_dump app > /tmp/a.sql\"\nend\n";
  ::testing::internal::CaptureStderr();
  const Jobs jobs = extract_script_schedulers(rb, "config/schedule.rb", "rb");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(render(jobs), (Lines{"30 4 * * *|Reports::Daily.generate|whenever|Attr(Daily.generate)@1",
                                 "0 */3 * * *|db:backup|whenever", "30 * * * *|cd|whenever",
                                 "15 21 * * 1|Foo.bar!|whenever|Attr(Foo.bar!)@13", "0 1 * * *|anon|whenever",
                                 "0 12 */2 * *|a|whenever", "0 */2 * * *|pg_dump|whenever"}));
  // The same blocks outside config/schedule.rb need a job word to be read.
  EXPECT_TRUE(extract_script_schedulers("every 1.day do\n  script \"x\"\nend\n", "lib/tasks/jobs.rb", "rb").empty());
  EXPECT_EQ(extract_script_schedulers("every 1.day do\n  script \"x\"\nend\n", "config\\schedule.rb", "rb").size(), 1u);
}

TEST(CronScripts, WheneverFrequencies) {
  struct Case {
    const char* freq;
    std::optional<std::string_view> at;
    const char* want;
  } cases[] = {
      {"1.hour", "30", "30 * * * *"},      {"1.hour", "60", "-"},           {"2.hours", "15", "15 */2 * * *"},
      {"2.hours", "'0:15'", "-"},          {"32.days", std::nullopt, "-"},  {":weekend", std::nullopt, "0 0 * * 0,6"},
      {":daily", std::nullopt, "0 0 * * *"}, {":daily", "'2am'", "-"},      {":reboot", std::nullopt, "@reboot"},
      {"5.minutes", std::nullopt, "*/5 * * * *"}, {"1.minute", std::nullopt, "* * * * *"},
      {"5.minutes", "'1am'", "-"},         {"1.week", "'1am'", "0 1 * * 0"}, {"2.weeks", std::nullopt, "-"},
      {"2.months", std::nullopt, "-"},     {"1.fortnight", std::nullopt, "-"}, {"1.5.hours", std::nullopt, "-"},
      {"0.days", std::nullopt, "-"},       {"'0 4 * * *'", "'9am'", "0 4 * * *"}, {"':days'", std::nullopt, "-"},
      {":days", std::nullopt, "-"},        {"1.day", "['4:30 am', '6:00 pm']", "-"},
      {"1.month", "'midnight'", "0 0 1 * *"}, {"1.year", std::nullopt, "0 0 1 1 *"},
  };
  for (const auto& c : cases) EXPECT_EQ(whenever_every(c.freq, c.at).value_or("-"), c.want) << c.freq;
}

TEST(CronScripts, SidekiqYaml) {
  struct Case {
    std::string name, yaml;
    Lines want;
  } cases[] = {
      {"map", "hard_worker:\n  cron: \"*/5 * * * *\"\n  class: \"HardWorker\"\n",
       {"*/5 * * * *|HardWorker|sidekiq_cron"}},
      {"config", ":schedule:\n  hello:\n    cron: '0 * * * * *'\n    class: HelloWorld\n",
       {"0 * * * * *|HelloWorld|sidekiq_cron"}},
      {"list", "- name: a\n  every: '1h'\n  class: A\n- every: ['30m', {x: 1}]\n  class: B\n- every: 1 hour\n  class: C\n",
       {"@every 1h|A|sidekiq_cron", "@every 30m|B|sidekiq_cron"}},
      {"args", "job:\n  cron: '0 0 * * *'\n  class: A\n  args:\n    deep:\n      class: X\n      cron: '1 1 * * *'\n",
       {"0 0 * * *|A|sidekiq_cron"}},
      {"other parent", "production:\n  job:\n    cron: '0 0 * * *'\n    class: A\n", {}},
      {"class deeper", "job:\n  cron: '0 0 * * *'\n    class: A\n", {}},
      {"valued header", "my_job: # nightly\n  cron: '0 0 * * *'\n  class: A\n", {}},
      {"commented", "# old_job:\n#   cron: '0 0 * * *'\n#   class: A\n", {}},
      {"bad cron wins over every", "j:\n  cron: nope\n  every: 1h\n  class: A\n", {}},
      {"zones", "a:\n  cron: '0 9 * * * America/New_York'\n  class: A\n"
                "b:\n  cron: '0 9 * * * Europe/Paris'\n  class: B\n"
                "c:\n  cron: '@daily Asia/Ho_Chi_Minh'\n  class: C\n"
                "d:\n  cron: '0 9 * * America/New_York'\n  class: D\n"
                "e:\n  cron: '0 9 * * * * * Etc/GMT_x'\n  class: E\n"
                "f:\n  cron: 'every_day'\n  class: F\n",
       {"0 9 * * * America/New_York|A|sidekiq_cron", "0 9 * * * Europe/Paris|B|sidekiq_cron",
        "0 0 * * * Asia/Ho_Chi_Minh|C|sidekiq_cron", "0 9 * * * * * Etc/GMT_x|E|sidekiq_cron"}},
  };
  for (const auto& c : cases) EXPECT_EQ(render(extract_script_schedulers(c.yaml, "config/schedule.yml", "yml")), c.want) << c.name;
}

TEST(CronScripts, SidekiqRuby) {
  const std::string rb =
      "Sidekiq::Cron::Job.create(cron: '*/5 * * * *', class: 'Reports::Daily')\n"
      "Sidekiq::Cron::Job.create(cron: '0 1 * * *', class: 'hard_worker')\n"
      "Sidekiq::Cron::Job.create!(name: 'n', cron: '0 2 * * *', class: HardWorker.name)\n"
      "Sidekiq::Cron::Job.create(cron: '0 3 * * *', class: worker_class)\n"
      "Sidekiq::Cron::Job.create cron: '0 4 * * *', class: 'A'\n"
      "Sidekiq::Cron::Job.create(every: '1h', class: 'A')\n"
      "Sidekiq::Cron::Job.new({'cron' => '0 5 * * *', 'class' => 'B'})\n"
      "Sidekiq::Cron::Job.load_from_hash({'a' => {'class' => 'A', 'cron' => '1 * * * *'}, "
      "'b' => {'class' => 'B', 'cron' => '2 * * * *'}})\n"
      "Sidekiq::Cron::Job.load_from_hash(schedule)\n"
      "Sidekiq::Cron::Job.load_from_array([{'class' => 'C', 'cron' => '3 * * * *'}])\n"
      "# Sidekiq::Cron::Job.create(cron: '0 6 * * *', class: 'Old')\n";
  EXPECT_EQ(render(extract_script_schedulers(rb, "config/initializers/sidekiq.rb", "rb")),
            (Lines{"*/5 * * * *|Reports::Daily|sidekiq_cron|Bare(Daily)@0", "0 1 * * *|hard_worker|sidekiq_cron",
                   "0 2 * * *|HardWorker|sidekiq_cron|Bare(HardWorker)@2", "0 5 * * *|B|sidekiq_cron|Bare(B)@6",
                   "1 * * * *|A|sidekiq_cron|Bare(A)@7", "2 * * * *|B|sidekiq_cron|Bare(B)@7",
                   "3 * * * *|C|sidekiq_cron|Bare(C)@9"}));
  // whenever blocks come before the Sidekiq-Cron calls of the same file.
  const std::string both = "Sidekiq::Cron::Job.create(cron: '0 0 * * *', class: 'A')\nevery 1.day do\n  rake \"x\"\nend\n";
  EXPECT_EQ(render(extract_script_schedulers(both, "config/schedule.rb", "rb")),
            (Lines{"0 0 * * *|x|whenever", "0 0 * * *|A|sidekiq_cron|Bare(A)@0"}));
}

TEST(CronScripts, ObanCrontab) {
  const std::string ex =
      "config :app, Oban,\n  plugins: [{Oban.Plugins.Cron,\n    crontab: [\n"
      "      {\"* * * * *\", MyApp.MinuteWorker},\n"
      "      {\"0 * * * *\", MyApp.HourlyWorker, args: %{a: 1}},\n"
      "      # {\"* * * * *\", Old.Worker},\n"
      "      {\"@daily\", MyApp.DailyWorker},\n"
      "      {\"0 0 * *\", Worker}, {~s(0 * * * *), Worker}, {\"0 * * * *\", \"Worker\"}, {\"@reboot\", __MODULE__},\n"
      "    ]}]\n"
      "my_crontab: [{\"* * * * *\", Never}]\n";
  EXPECT_EQ(render(extract_script_schedulers(ex, "config/config.exs", "exs")),
            (Lines{"* * * * *|MyApp.MinuteWorker|oban|Bare(MinuteWorker)@3",
                   "0 * * * *|MyApp.HourlyWorker|oban|Bare(HourlyWorker)@4",
                   "0 0 * * *|MyApp.DailyWorker|oban|Bare(DailyWorker)@6"}));
  EXPECT_TRUE(extract_script_schedulers("crontab: [{\"* * * * *\", W}]", "config/config.exs", "exs").empty());
}

TEST(CronScripts, Hangfire) {
  const std::string cs =
      "using Hangfire;\n"
      "RecurringJob.AddOrUpdate(\"daily-report\", () => reports.SendDaily(), Cron.Daily(6));\n"
      "RecurringJob.AddOrUpdate<IEmailDigest>(\"digest\", x => x.Send(), \"0 */2 * * *\");\n"
      "RecurringJob.AddOrUpdate(\"digest2\", x => x.Send(), \"0 */3 * * *\");\n"
      "manager.AddOrUpdate(\"x\", () => Run(), Cron.Hourly);\n"
      "_recurringJobs.AddOrUpdate(\"id\", () => new Worker().Run(), Hangfire.Cron.Minutely());\n"
      "RecurringJob.AddOrUpdate(() => Run(), \"not a cron\");\n"
      "RecurringJob.AddOrUpdate(\"w\", async (IJob j, int n) => await j.RunAsync(n), Cron.Weekly(DayOfWeek.Friday, 18));\n"
      "// RecurringJob.AddOrUpdate(() => Mailer.SendAll(), Cron.Daily(6) + \"\");\n"
      "other.AddOrUpdate(\"y\", () => Run(), Cron.Daily);\n";
  EXPECT_EQ(render(extract_hangfire(cs)),
            (Lines{"0 6 * * *|SendDaily|hangfire|Attr(reports.SendDaily)@1",
                   "0 */2 * * *|Send|hangfire|Attr(IEmailDigest.Send)@2", "0 */3 * * *|Send|hangfire",
                   "* * * * *|id|hangfire", "0 18 * * 5|RunAsync|hangfire"}));
  EXPECT_EQ(render(extract_hangfire("IRecurringJobManager manager;\n" + cs.substr(cs.find("manager.AddOrUpdate")))),
            (Lines{"0 * * * *|Run|hangfire", "* * * * *|id|hangfire", "0 18 * * 5|RunAsync|hangfire"}));
  // A receiver is declared when the declaration text followed by it occurs
  // anywhere, so a longer declared name also declares its prefixes.
  const struct {
    const char* declarations;
    bool read;
  } declared[] = {{"IRecurringJobManager manager;", true},  {"IRecurringJobManager managers;", true},
                  {"IRecurringJobManager mgr; IRecurringJobManager manager_;", true},
                  {"IRecurringJobManager mgr;", false},       {"IRecurringJobManager  manager;", false},
                  {"IRecurringJobManager man;", false}};
  for (const auto& d : declared)
    EXPECT_EQ(extract_hangfire(std::string(d.declarations) + "\nmanager.AddOrUpdate(\"x\", () => Run(), Cron.Hourly);")
                  .size(),
              d.read ? 1u : 0u)
        << d.declarations;

  struct Case {
    const char* method;
    std::vector<std::string_view> args;
    const char* want;
  } crons[] = {
      {"Weekly", {"DayOfWeek.Friday", "18"}, "0 18 * * 5"}, {"Weekly", {}, "0 0 * * 1"},
      {"Monthly", {"15"}, "0 0 15 * *"},                    {"Yearly", {"6", "1", "12"}, "0 12 1 6 *"},
      {"Daily", {"hour: 3", "minute: 15"}, "15 3 * * *"},  {"Daily", {"25"}, "0 25 * * *"},
      {"Daily", {"1", "2", "3"}, "-"},                      {"Fortnightly", {}, "-"},
      {"Daily", {"days: 3"}, "-"},                          {"Weekly", {"X.DayOfWeek.Monday"}, "-"},
      {"Hourly", {"+5"}, "5 * * * *"},
  };
  for (const auto& c : crons) EXPECT_EQ(hangfire_cron(c.method, c.args).value_or("-"), c.want) << c.method;
}

TEST(CronScripts, GoCron) {
  const std::string go =
      "c.AddFunc(\"*/5 * * * *\", cleanup)\n"
      "c.AddFunc(\"@every 1m\", s.sync)\n"
      "c.AddFunc(\"@hourly\", tick)\n"
      "c.AddFunc(\"0 3 * * *\", func() { purge() })\n"
      "c.AddFunc(spec, run)\n"
      "c.AddFunc(\"0 * * * *\")\n"
      "c.AddJob(\"0 * * * *\", &ReportJob{db: db})\n"
      "c.AddJob(\"0 1 * * *\", job)\n"
      "c.AddJob(\"0 2 * * *\", jobs.Nightly)\n"
      "c.AddJob(\"0 4 * * *\", cron.FuncJob(runBackup))\n";
  EXPECT_EQ(render(extract_go_cron(go, true, false)),
            (Lines{"*/5 * * * *|cleanup|kesmor|Bare(cleanup)@0", "@every 1m|sync|kesmor|Attr(s.sync)@1",
                   "0 * * * *|tick|kesmor|Bare(tick)@2", "0 3 * * *|anon|kesmor",
                   "0 * * * *|ReportJob|kesmor|Attr(ReportJob.Run)@6", "0 1 * * *|job|kesmor",
                   "0 2 * * *|anon|kesmor", "0 4 * * *|runBackup|kesmor|Bare(runBackup)@9"}));
  EXPECT_TRUE(extract_go_cron(go, false, false).empty());

  const std::string gocron =
      "s.Cron(\"*/1 * * * *\").Do(task)\n"
      "s.Cron(\"0 9 * * *\").Tag(\"mail\").SingletonMode().Do(mailer.Send)\n"
      "s.Cron(\"0 8 * * *\").A().B().C().D().E().F().G().H().Do(late)\n"
      "s.Cron(\"0 7 * * *\").\n  Do(task)\n"
      "s.CronWithSeconds(\"0 7 * * *\")\n  .Do(task)\n"
      "s.NewJob(gocron.CronJob(\"*/5 * * * *\", false), gocron.NewTask(doWork, 42))\n"
      "s.NewJob(gocron.CronJob(\"*/6 * * * *\", false), taskDef)\n"
      "s.Every(1).Day().At(\"10:30\").Do(task)\n";
  EXPECT_EQ(render(extract_go_cron(gocron, false, true)),
            (Lines{"*/1 * * * *|task|gocron|Bare(task)@0", "0 9 * * *|Send|gocron|Attr(mailer.Send)@1",
                   "0 8 * * *|anon|gocron", "0 7 * * *|anon|gocron", "0 7 * * *|task|gocron|Bare(task)@5",
                   "*/5 * * * *|doWork|gocron|Bare(doWork)@7", "*/6 * * * *|anon|gocron"}));
}

// A spec may begin with the time zone it runs in; the job keeps the zone in
// front of its schedule.
TEST(CronScripts, GoCronZonePrefix) {
  const struct {
    const char* spec;
    const char* want;
  } cases[] = {
      {"CRON_TZ=Asia/Tokyo 30 04 * * *", "CRON_TZ=Asia/Tokyo 30 04 * * *|tick|kesmor|Bare(tick)@0"},
      {"TZ=America/New_York @daily", "TZ=America/New_York 0 0 * * *|tick|kesmor|Bare(tick)@0"},
      {"CRON_TZ=Etc/GMT+3   0 6 * * ?", "CRON_TZ=Etc/GMT+3 0 6 * * ?|tick|kesmor|Bare(tick)@0"},
      {"CRON_TZ=UTC 0 0 * *", nullptr},
      {"CRON_TZ= 0 6 * * *", nullptr},
      {"CRON_TZ=UTC", nullptr},
      {"X_TZ=UTC 0 6 * * *", nullptr},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("c.AddFunc(\"") + c.spec + "\", tick)\n";
    const Lines want = c.want ? Lines{c.want} : Lines{};
    EXPECT_EQ(render(extract_go_cron(text, true, false)), want) << c.spec;
  }
  EXPECT_EQ(render(extract_go_cron("s.Cron(\"CRON_TZ=UTC */5 * * * *\").Do(task)\n", false, true)),
            (Lines{"CRON_TZ=UTC */5 * * * *|task|gocron|Bare(task)@0"}));
}

}  // namespace cron_scripts_test
}  // namespace tarv_code_extractors::cron
