#include "engine/src/structure/arch.h"

#include <gtest/gtest.h>

namespace tarv_engine::arch {
namespace arch_test {

using tarv_core::RepoId;

TEST(RepoLabelsTest, ShortestDistinctTails) {
  EXPECT_EQ(repo_label_map({{RepoId(1), "/nonexistent/w/api"}}).at(RepoId(1)), "api");
  EXPECT_EQ(repo_label_map({{RepoId(1), "/"}}).at(RepoId(1)), "repo");
  auto two = repo_label_map({{RepoId(1), "/nx/w/billing/api"}, {RepoId(2), "/nx/w/shop/api"}});
  EXPECT_EQ(two.at(RepoId(1)), "billing/api");
  EXPECT_EQ(two.at(RepoId(2)), "shop/api");
  auto three = repo_label_map({{RepoId(1), "/nx/w/a/x/api"}, {RepoId(2), "/nx/w/b/x/api"}});
  EXPECT_EQ(three.at(RepoId(1)), "a/x/api");
  EXPECT_EQ(three.at(RepoId(2)), "b/x/api");
  // Same path twice: the second is told apart by its id.
  auto same = repo_label_map({{RepoId(1), "/nx/r"}, {RepoId(1234), "/nx/r"}});
  EXPECT_EQ(same.at(RepoId(1)), "nx/r");
  EXPECT_EQ(same.at(RepoId(1234)), "nx/r#234");
  // A repeated id keeps its first path.
  auto rep = repo_label_map({{RepoId(1), "/nx/first"}, {RepoId(1), "/nx/second"}});
  EXPECT_EQ(rep.size(), 1u);
  EXPECT_EQ(rep.at(RepoId(1)), "first");
  EXPECT_EQ(path_components("foo/../bar"), (std::vector<std::string>{"foo", "bar"}));
}

}  // namespace arch_test
}  // namespace tarv_engine::arch
