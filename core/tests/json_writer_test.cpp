#include "core/src/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace json_writer_test {

using namespace tarv_core::json;

TEST(JsonWriter, EscapeVariants) {
  using CE = ControlEscape;
  struct Row {
    std::string_view in;
    CE controls;
    std::string_view want;
  };
  const std::string_view all_controls("\b\t\n\f\r\x01\x1f", 7);
  const Row rows[] = {
      {"plain", CE::Short, "\"plain\""},
      {"a\"b\\c", CE::Short, R"("a\"b\\c")"},
      {all_controls, CE::Short, R"("\b\t\n\f\r\u0001\u001f")"},
      {all_controls, CE::NewlineOnly, R"("\u0008\u0009\n\u000c\u000d\u0001\u001f")"},
      {all_controls, CE::Unicode, R"("\u0008\u0009\u000a\u000c\u000d\u0001\u001f")"},
      {std::string_view("nul\0x", 5), CE::Short, R"("nul\u0000x")"},
      // U+007F, non-ASCII text and U+2028 are written as they are.
      {"\x7f \xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80", CE::Short, "\"\x7f \xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80\""},
      // Bytes that are not UTF-8 become U+FFFD, one per bad run.
      {"a\xff" "b", CE::Short, "\"a\xef\xbf\xbd" "b\""},
      {"\xe2\x82", CE::Short, "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", CE::Short, "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
      {"\xc0\xaf", CE::Short, "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong '/'
  };
  for (const auto& r : rows) EXPECT_EQ(quote(r.in, r.controls), r.want) << r.in;
}

TEST(JsonWriter, Numbers) {
  struct Row {
    double v;
    std::string_view want;
  };
  const Row rows[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {123456789.0, "123456789.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.25e20, "1.25e20"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& r : rows) {
    std::string out;
    append_f64(out, r.v);
    EXPECT_EQ(out, r.want) << r.want;
  }
  std::string ints;
  append_u64(ints, UINT64_MAX);
  ints.push_back(' ');
  append_i64(ints, INT64_MIN);
  EXPECT_EQ(ints, "18446744073709551615 -9223372036854775808");
}

TEST(JsonWriter, CompactStructure) {
  Writer w;
  w.begin_object()
      .member("method", "GET")
      .member_u64("line", 12)
      .key("tags").begin_array().string("a").i64(-1).boolean(true).null().end_array()
      .key("empty").begin_object().end_object()
      .key("nested").begin_array().begin_array().end_array().begin_object().end_object().end_array()
      .key("pre").raw("[1,2]")
      .key("k\"ey").f64(0.5)
      .end_object();
  EXPECT_EQ(w.text(),
            R"({"method":"GET","line":12,"tags":["a",-1,true,null],"empty":{},)"
            R"("nested":[[],{}],"pre":[1,2],"k\"ey":0.5})");

  // The escape option applies to keys and values alike.
  Writer u(ControlEscape::Unicode);
  u.begin_array().string("a\nb").end_array();
  EXPECT_EQ(u.take(), R"(["a\u000ab"])");
  u.begin_array().end_array();
  EXPECT_EQ(u.text(), "[]");
}

TEST(JsonWriter, OptionalValuesOrNull) {
  Writer w;
  w.begin_object()
      .member_or_null("s", std::optional<std::string>("a\"b"))
      .member_or_null("none", std::optional<std::string>())
      .member_or_null("neg", std::optional<int64_t>(-3))
      .member_or_null("u32", std::optional<uint32_t>(4000000000u))
      .member_or_null("nu", std::optional<uint32_t>())
      .key("v").value_or_null(std::optional<std::string_view>("x"))
      .end_object();
  EXPECT_EQ(w.text(), R"({"s":"a\"b","none":null,"neg":-3,"u32":4000000000,"nu":null,"v":"x"})");
}

}  // namespace json_writer_test
