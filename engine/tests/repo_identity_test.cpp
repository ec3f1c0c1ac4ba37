#include "engine/src/pipeline/steps/repo_identity.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/src/temp_tree.h"

namespace tarv_engine::repo_identity {
namespace repo_identity_test {

using tarv_testing::TempTree;

TEST(IdentityTest, NormaliseRemoteUrl) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://github.com/org/repo.git", "github.com/org/repo"},
      {"https://user:secret@GitHub.com/org/repo.git/", "github.com/org/repo"},
      {"https://token@github.com:443/org/repo", "github.com/org/repo"},
      {"https://user:se/cr?et@github.com/org/repo.git", "github.com/org/repo"},
      {"git@github.com:org/repo.git", "github.com/org/repo"},
      {"ssh://git@GITHUB.com:22/org/repo.git", "github.com/org/repo"},
      {"git://example.org/Path/Repo", "example.org/Path/Repo"},
      {"  https://example.org/a/b  ", "example.org/a/b"},
      {"https://[::1]:8080/r.git", "[::1]/r"},
      {"/srv/git/repo.git", "/srv/git/repo"},
      {"file:///srv/git/repo.git/", "/srv/git/repo"},
      {"../other.git", "../other"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_remote_url(c.url), c.want) << c.url;
}

TEST(IdentityTest, RemoteUrlPrefersOriginThenTheFirstName) {
  EXPECT_EQ(remote_url("[core]\n\tbare = false\n"), std::nullopt);
  EXPECT_EQ(remote_url("[remote \"upstream\"]\n\turl = https://u/x\n[remote \"origin\"]\n\turl = \"https://o/x\" ; c\n"),
            "https://o/x");
  EXPECT_EQ(remote_url("[remote \"zeta\"]\nurl = z\n[REMOTE \"alpha\"]\nURL = a\nurl = a2\n"), "a");
}

TEST(IdentityTest, CanonicalIdentity) {
  TempTree t;
  // A checkout with a remote: the normalised URL, the same for any clone.
  t.write("withremote/.git/config", "[remote \"origin\"]\n\turl = git@github.com:org/repo.git\n");
  EXPECT_EQ(canonical_identity(t.path("withremote")), "github.com/org/repo");
  // A linked worktree: `.git` is a file and the config lives in the common dir.
  t.write("main/.git/config", "[remote \"origin\"]\n\turl = https://host/team/app\n");
  t.write("main/.git/worktrees/wt/commondir", "../..\n");
  t.write("wt/.git", "gitdir: ../main/.git/worktrees/wt\n");
  t.write("main/.git/worktrees/wt/gitdir", t.path("wt/.git").string() + "\n");
  EXPECT_EQ(canonical_identity(t.path("wt")), "host/team/app");
  // A `.git` file naming another checkout's git directory: the name alone.
  t.write("thief/.git", "gitdir: " + t.path("main/.git").string() + "\n");
  EXPECT_EQ(canonical_identity(t.path("thief")), "thief");
  // No remote: the git directory.
  t.write("local/.git/config", "[core]\n");
  EXPECT_EQ(canonical_identity(t.path("local")),
            std::filesystem::canonical(t.path("local/.git")).string());
  // No git: the directory's name.
  t.mkdir("plain-dir");
  EXPECT_EQ(canonical_identity(t.path("plain-dir")), "plain-dir");
  EXPECT_EQ(canonical_identity(t.path("plain-dir/")), "plain-dir");
}

TEST(IdentityTest, DirectoriesOfOneNameStayApart) {
  TempTree t;
  for (const char* d : {"w1/api", "w2/api", "x/w1/api", "solo", "git/api"}) t.mkdir(d);
  t.write("git/api/.git/config", "[remote \"origin\"]\n\turl = https://host/api\n");
  std::vector<std::filesystem::path> roots{t.path("w1/api"), t.path("w2/api"), t.path("w1/api/"), t.path("solo"),
                                           t.path("git/api")};
  EXPECT_EQ(canonical_identities(roots),
            (std::vector<std::string>{"w1/api", "w2/api", "w1/api", "solo", "host/api"}));
  // Two names are not enough: a third tells them apart.
  roots = {t.path("w1/api"), t.path("x/w1/api")};
  const std::string base = std::filesystem::canonical(t.path("")).filename().string();
  EXPECT_EQ(canonical_identities(roots), (std::vector<std::string>{base + "/w1/api", "x/w1/api"}));
  // Two checkouts of one remote, and a linked worktree beside its main one:
  // each checkout its own repository, whatever the order they come in.
  t.write("c2/api/.git/config", "[remote \"origin\"]\n\turl = git@host:api.git\n");
  t.write("git/api/.git/worktrees/wt/commondir", "../..\n");
  t.write("wt/api/.git", "gitdir: ../../git/api/.git/worktrees/wt\n");
  t.write("git/api/.git/worktrees/wt/gitdir", t.path("wt/api/.git").string() + "\n");
  roots = {t.path("git/api"), t.path("c2/api"), t.path("wt/api"), t.path("solo")};
  const std::vector<std::string> apart{"host/api#git/api", "host/api#c2/api", "host/api#wt/api", "solo"};
  EXPECT_EQ(canonical_identities(roots), apart);
  std::reverse(roots.begin(), roots.end());
  EXPECT_EQ(canonical_identities(roots), std::vector<std::string>(apart.rbegin(), apart.rend()));
  // Alone, a directory keeps its name.
  EXPECT_EQ(canonical_identities(std::vector<std::filesystem::path>{t.path("w1/api")}),
            std::vector<std::string>{"api"});
}

}  // namespace repo_identity_test
}  // namespace tarv_engine::repo_identity
