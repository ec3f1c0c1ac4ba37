#pragma once
// One build of a temporary tree through the driver, with what it wrote to
// standard error.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "engine/src/pipeline/steps/driver.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::build::testing_build {

struct Built {
  GenerateResult result;
  std::string err;
};

inline Built build(const tarv_testing::TempTree& t, bool incremental) {
  ::testing::internal::CaptureStderr();
  BuildOutcome r = generate_one_opts(t.str(), incremental, {});
  Built run{{}, ::testing::internal::GetCapturedStderr()};
  EXPECT_TRUE(r.ok()) << r.error().message;
  if (auto* g = (r.ok() ? &r.value() : nullptr)) run.result = std::move(*g);
  return run;
}

}  // namespace tarv_engine::build::testing_build
