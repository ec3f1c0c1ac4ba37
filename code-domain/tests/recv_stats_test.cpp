#include "code-domain/src/recv_stats.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarv_code_domain::recv_stats {
namespace recv_stats_test {

TEST(RecvStatsTest, CountsArePerThread) {
  reset();
  record();
  record();
  uint64_t other = 99;
  std::thread([&] {
    record();
    other = take();
  }).join();
  EXPECT_EQ(other, 1u);
  EXPECT_EQ(take(), 2u);
  EXPECT_EQ(take(), 0u);
}

TEST(RecvStatsTest, MarkerSumsPerLanguageWithTheFixedRowsFirst) {
  EXPECT_EQ(marker({{"go", 0}}, {}, "api"), std::nullopt);
  auto line = marker({{"go", 2}, {"elixir", 1}, {"go", 1}, {"zig", 0}}, {{"java", 3}}, "api");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "[recv] receiver-typed calls bound: csharp=0 java=0 typescript=0 python=0 ruby=0 go=3 dart=0 rust=0 "
            "elixir=1 (fields: csharp=0 java=3 typescript=0 python=0 ruby=0 go=0 dart=0 rust=0) repo=api");
}

}  // namespace recv_stats_test
}  // namespace tarv_code_domain::recv_stats
