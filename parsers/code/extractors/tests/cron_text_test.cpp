// The shared readers of the schedule scanners: schedule normalisation,
// argument lists, literals, comment blanking, pairs and paths, clock times.
#include <gtest/gtest.h>

#include <string>

#include "parsers/code/extractors/src/cron/text.h"

namespace tarv_code_extractors::cron {
namespace cron_text_test {

constexpr const char* kNone = "<none>";

template <typename T>
std::string show(const std::optional<T>& v) {
  return v ? std::string(*v) : kNone;
}

std::string show_list(const std::optional<std::vector<std::string_view>>& v) {
  if (!v) return kNone;
  std::string out = "[";
  for (size_t i = 0; i < v->size(); ++i) out += (i ? "|" : "") + std::string((*v)[i]);
  return out + "]";
}

TEST(CronText, NormaliseSchedule) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  @daily  ", "0 0 * * *"},
      {"@midnight", "0 0 * * *"},
      {"@hourly", "0 * * * *"},
      {"@weekly", "0 0 * * 0"},
      {"@monthly", "0 0 1 * *"},
      {"@annually", "0 0 1 1 *"},
      {"@reboot", "@reboot"},
      {"@Daily", kNone},
      {"@every", kNone},
      {"@every ", kNone},
      {"@every 90s", "@every 90s"},
      {"@every 1.5h", "@every 1.5h"},
      {"@every   1h30m ", "@every 1h30m"},
      {"@every 1h 30m", kNone},
      {"0 0 * * *", "0 0 * * *"},
      {"\t0 0 * * *\n", "0 0 * * *"},
      {"0 0 * *", kNone},
      {"0 0 * * * * * *", kNone},
      {"0 0 12 ? * MON-FRI", "0 0 12 ? * MON-FRI"},
      {"*/5 * * * * *", "*/5 * * * * *"},
      {"0 0 * * * # nightly", "0 0 * * * # nightly"},
      {"${CRON}", kNone},
      {"run the job every day", "run the job every day"},
      {"0 0 * * mon_fri", kNone},
      {"0\xC2\xA0" "0 * * *", "0\xC2\xA0" "0 * * *"},  // a no-break space separates fields
      {"0 0 * * \xC3\xA9", kNone},
      {"1 2 3 4 5 6 7", "1 2 3 4 5 6 7"},
      {"0 0 * * *\xFF", kNone},
      {"1 2 3 4 5 6 7 \xFF", kNone},
      {"\xE3\x80\x80" "0 0 * * *\xE3\x80\x80", "0 0 * * *"},  // ideographic spaces trimmed
      {"", kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(show(normalise_schedule(c.in)), c.want) << c.in;
}

TEST(CronText, BracketItems) {
  struct Case {
    std::string in;
    char close;
    const char* want;
  } cases[] = {
      {"a, f(b, c), 'x,y')", ')', "[a|f(b, c)|'x,y']"},
      {"a,,b)", ')', "[a||b]"},
      {"a,)", ')', "[a]"},
      {")", ')', "[]"},
      {"(a, [b, c]))", ')', "[(a, [b, c])]"},
      {"'a\\'b', c)", ')', "['a\\'b'|c]"},
      {"a, 'open)", ')', kNone},
      {"a]", ')', kNone},
      {"a, {b: 1}}", '}', "[a|{b: 1}]"},
      {"x" + std::string(5000, ' ') + ")", ')', kNone},
      {std::string(4000, ' ') + "a)", ')', "[a]"},
  };
  for (const auto& c : cases) {
    auto r = bracket_items(c.in, 0, c.close);
    EXPECT_EQ(show_list(r ? std::optional(r->items) : std::nullopt), c.want) << c.in.substr(0, 40);
  }
  auto r = bracket_items("f(a, b) + 1", 2, ')');
  ASSERT_TRUE(r);
  EXPECT_EQ(r->end, 7u);
}

TEST(CronText, NamesAndQuotes) {
  EXPECT_EQ(show_list(ident_path(" a.b ")), "[a|b]");
  EXPECT_EQ(show_list(ident_path("app.tasks.cleanup")), "[app|tasks|cleanup]");
  for (const char* bad : {"", "a..b", "a.", "x.1y", "a-b"}) EXPECT_FALSE(ident_path(bad)) << bad;

  EXPECT_EQ(show(first_list_element("[ \"python\" , \"job.py\"]")), "python");
  EXPECT_EQ(show(first_list_element("[\"a,b\", \"c\"]")), "a");
  EXPECT_EQ(show(first_list_element("python")), kNone);
  EXPECT_EQ(show(first_list_element("[\n  \"a\",")), kNone);

  EXPECT_EQ(show(first_quoted(R"(x = "a\"b" + 'c')")), R"(a\"b)");
  EXPECT_EQ(show(first_quoted("x = 'open")), kNone);
  EXPECT_EQ(show(first_quoted("``")), "");

  struct Case {
    const char* in;
    const char* want;
  } handlers[] = {
      {"sendReport)", "sendReport"}, {"jobs.cleanup, opts", "jobs.cleanup"}, {"async () => {}", "async"},
      {"function () {}", "function"}, {"  (x) => x", "anon"},               {"{ run() }", "anon"},
      {"-x", kNone},                  {"", kNone},
  };
  for (const auto& c : handlers) EXPECT_EQ(show(handler_identifier(c.in)), c.want) << c.in;

  EXPECT_EQ(show(first_yaml_string(" \"*/5 * * * *\" # every five")), "*/5 * * * *");
  EXPECT_EQ(show(first_yaml_string("HardWorker # main")), "HardWorker");
  EXPECT_EQ(show(first_yaml_string("''")), "");
  EXPECT_EQ(show(first_yaml_string("# none")), kNone);
  EXPECT_EQ(show(first_yaml_string("'open")), kNone);
}

TEST(CronText, ScriptLiteralsPairsAndPaths) {
  EXPECT_EQ(show(string_literal("'cron'")), "cron");
  EXPECT_EQ(show(string_literal("''")), "");
  EXPECT_EQ(show(string_literal(R"("a\"b")")), R"(a\"b)");
  for (const char* bad : {"'a' + b", "r'x'", "'", " 'a'"}) EXPECT_FALSE(string_literal(bad)) << bad;

  EXPECT_EQ(show_list(split_top_level("'a,b', c")), "['a,b'|c]");
  EXPECT_EQ(show_list(split_top_level("a, b,")), "[a|b]");
  EXPECT_EQ(show_list(split_top_level("a,,b")), "[a||b]");
  EXPECT_EQ(show_list(split_top_level("")), "[]");
  EXPECT_EQ(show_list(split_top_level("f(a, b), c")), "[f(a, b)|c]");
  EXPECT_FALSE(split_top_level("a)"));
  EXPECT_FALSE(split_top_level("(a"));

  struct Pair {
    const char* in;
    const char* want;
  } pairs[] = {
      {"at: '4:30 am'", "at='4:30 am'"},
      {":at => '4:30 am'", "at='4:30 am'"},
      {"'class' => 'HardWorker'", "class='HardWorker'"},
      {R"("cron": "* * * * *")", R"(cron="* * * * *")"},
      {"at:", "at="},
      {"at : x", kNone},
      {"1a: x", kNone},
      {"Foo::Bar", kNone},
      {":at: x", kNone},
  };
  for (const auto& c : pairs) {
    auto p = ruby_pair(c.in);
    EXPECT_EQ(p ? std::string(p->first) + "=" + std::string(p->second) : kNone, c.want) << c.in;
  }

  EXPECT_EQ(show_list(ruby_hash_items("{ 'class' => 'A', 'cron' => '* * * * *' }")),
            "['class' => 'A'|'cron' => '* * * * *']");
  EXPECT_FALSE(ruby_hash_items("{a: 1}.merge(b)"));
  EXPECT_EQ(show_list(ruby_or_php_list(" [15, [1, 2]] ")), "[15|[1, 2]]");
  EXPECT_FALSE(ruby_or_php_list("[1] + x"));

  EXPECT_EQ(show_list(ruby_const_path("::Reports::DailyJob")), "[Reports|DailyJob]");
  EXPECT_EQ(show_list(ruby_const_path("A1::B_2")), "[A1|B_2]");
  for (const char* bad : {"hard_worker", "Foo.new", "Foo::", "", "Foo::bar"}) EXPECT_FALSE(ruby_const_path(bad)) << bad;
}

TEST(CronText, BlankComments) {
  struct Case {
    const char* in;
    bool c_style;
    const char* want;
  } cases[] = {
      {"a = 1 # x 'y\nb", false, "a = 1       \nb"},
      {"x = \"#{y}\" # z", false, "x = \"#{y}\"    "},
      {"#[Attr]\n// x\n/* a\nb */c", true, "#[Attr]\n    \n    \n    c"},
      {"a /* open\nb", true, "a        \n "},
      {"a // b /* c", false, "a // b /* c"},
      {"s = 'open # x\n# y", false, "s = 'open # x\n# y"},
      {"'''a # b''' # c", false, "'''a # b'''    "},
      {"$a = \"x\"; /*/ still */ b", true, "$a = \"x\";              b"},
  };
  for (const auto& c : cases) EXPECT_EQ(blank_comments(c.in, c.c_style), c.want) << c.in;
  // A comment holding multi-byte characters keeps the text's length.
  EXPECT_EQ(blank_comments("a # \xC3\xA9\nb", false), "a     \nb");
}

TEST(CronText, ClockTime) {
  struct Case {
    const char* in;
    bool words;
    const char* want;
  } cases[] = {
      {"13:00", false, "13:0"}, {"9:5", false, "9:5"},     {"7", false, "7:0"},      {"1pm", false, kNone},
      {"noon", false, kNone},   {"13:00:00", false, kNone}, {"24:00", false, kNone},  {"9:60", false, kNone},
      {"12am", true, "0:0"},    {"12:30 PM", true, "12:30"}, {"1:30 pm", true, "13:30"}, {"13pm", true, kNone},
      {"noon", true, "12:0"},   {" Midnight ", true, "0:0"}, {"4:30 am", true, "4:30"}, {"123:00", true, kNone},
  };
  for (const auto& c : cases) {
    auto t = clock_time(c.in, c.words);
    EXPECT_EQ(t ? std::to_string(t->first) + ":" + std::to_string(t->second) : kNone, c.want) << c.in;
  }
}

}  // namespace cron_text_test
}  // namespace tarv_code_extractors::cron
