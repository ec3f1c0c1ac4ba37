#pragma once
// Captures what the code under test writes to standard error, for tests that
// assert on diagnostic lines. Captures nest badly, so one is live at a time:
// construct it right before the call and take the text right after.
#include <gtest/gtest.h>

#include <string>

namespace tarv_testing {

class StderrCapture {
 public:
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  ~StderrCapture() {
    if (!taken_) (void)::testing::internal::GetCapturedStderr();
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written since construction; ends the capture.
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

}  // namespace tarv_testing
