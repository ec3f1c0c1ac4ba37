// The refusals of the contract comparison against a revision, which come
// before any git command or build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/contracts/contract_breaks.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::contract_breaks {
namespace contracts_front_test {

TEST(ContractBreaksFront, RefusalsInOrder) {
  tarv_testing::TempTree tree;
  const std::string dir = tree.root().string();
  struct Case {
    std::string repo;
    std::vector<std::string> clients;
    std::string mode;
    std::string message;
  } cases[] = {
      // The mode is checked before the path is looked at.
      {"/no/such/dir", {}, "Backward", "unknown avro mode `Backward`: expected one of backward, forward, full"},
      {"/no/such/dir", {dir}, "both", "unknown avro mode `both`: expected one of backward, forward, full"},
      {"/no/such/dir", {}, "full", "not a directory: /no/such/dir"},
      {"/no/such/dir", {dir}, "full", "not a directory: /no/such/dir"},
      {dir, {dir, "/no/such/client"}, "forward", "not a directory: /no/such/client"},
  };
  for (const Case& c : cases) {
    auto out = contract_breaks_vs_rev_with(c.repo, "HEAD", c.clients, {c.mode, false});
    ASSERT_FALSE(out.ok()) << c.message;
    EXPECT_EQ(out.error().message, c.message);
  }
}

}  // namespace contracts_front_test
}  // namespace tarv_engine::contract_breaks
