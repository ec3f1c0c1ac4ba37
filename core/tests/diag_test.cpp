#include "core/src/diag.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace diag_test {

using tarv_core::diag::debug_switch;
using tarv_core::diag::line;
using tarv_core::diag::SwitchRule;

TEST(Diag, DebugSwitchRules) {
  struct Row {
    const char* area;
    const char* value;  // nullptr: unset
    bool exactly_one, not_zero;
  };
  const Row rows[] = {
      {"DIAGT_UNSET", nullptr, false, false}, {"DIAGT_ONE", "1", true, true},
      {"DIAGT_TRUE", "true", false, true},    {"DIAGT_ZERO", "0", false, false},
      {"DIAGT_EMPTY", "", false, false},      {"DIAGT_SPACE1", " 1", false, true},
      {"DIAGT_BADUTF8", "\xff", false, false},
  };
  for (const auto& r : rows) {
    std::string var = std::string("TARV_") + r.area + "_DEBUG";
    if (r.value) setenv(var.c_str(), r.value, 1);
    EXPECT_EQ(debug_switch(r.area), r.exactly_one) << r.area;
    EXPECT_EQ(debug_switch(r.area, SwitchRule::NotZero), r.not_zero) << r.area;
    // Read once: a later change is not seen.
    setenv(var.c_str(), r.exactly_one ? "0" : "1", 1);
    EXPECT_EQ(debug_switch(r.area), r.exactly_one) << r.area;
    unsetenv(var.c_str());
  }
}

// A diagnostic stays one line whatever its text holds: control bytes are
// written as escapes, tabs and UTF-8 as they are.
TEST(Diag, LineEscapesControlBytes) {
  testing::internal::CaptureStderr();
  line("[history] blame skipped path=a\nb.py reason=x");
  line(std::string_view("t\ta\r\x01\x7f\0\xc3\xa9", 9));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[history] blame skipped path=a\\nb.py reason=x\n"
            "t\ta\\r\\x01\\x7f\\x00\xc3\xa9\n");
}

}  // namespace diag_test
