#include "engine/src/history/git_rev.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/src/git_repo.h"

namespace tarv_engine::blob_id {
namespace blob_id_test {

using tarv_testing::GitRepo;

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Lengths around the block and padding edges, and a multi-chunk file; the
// processor's SHA instructions (where it has them) and the portable code alike.
TEST(BlobId, MatchesGitForBothFormatsAndAllPaddingEdges) {
  for (auto [name, format] : {std::pair{"sha1", Format::Sha1}, std::pair{"sha256", Format::Sha256}}) {
    GitRepo repo(name);
    for (size_t len : {0u, 1u, 46u, 47u, 48u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 200000u}) {
      std::string bytes;
      for (size_t i = 0; i < len; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) % 256));
      repo.write("f.bin", bytes);
      const std::string want = trimmed(repo.git({"hash-object", "--no-filters", "f.bin"}));
      EXPECT_EQ(of_bytes(format, bytes), want) << name << " " << len;
      EXPECT_EQ(of_bytes_portable(format, bytes), want) << name << " " << len;
      WorkEntry e = read_entry(repo.path("f.bin"), format);
      EXPECT_EQ(e.kind, WorkEntry::Kind::File);
      EXPECT_EQ(e.oid, want) << name << " " << len;
    }
    EXPECT_EQ(format_of(trimmed(repo.git({"hash-object", "--no-filters", "f.bin"}))), format);
  }
}

TEST(BlobId, LinksAreHashedAsTheirTextAndOtherKindsAreNamed) {
  GitRepo repo;
  repo.symlink("/etc/passwd", "link");
  WorkEntry link = read_entry(repo.path("link"), Format::Sha1);
  EXPECT_EQ(link.kind, WorkEntry::Kind::Symlink);
  EXPECT_EQ(link.oid, of_bytes(Format::Sha1, "/etc/passwd"));
  ASSERT_EQ(::mkfifo(repo.path("pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_entry(repo.path("pipe"), Format::Sha1).kind, WorkEntry::Kind::Other);
  EXPECT_EQ(read_entry(repo.path("missing"), Format::Sha1).kind, WorkEntry::Kind::Missing);
  EXPECT_EQ(read_entry(repo.root(), Format::Sha1).kind, WorkEntry::Kind::Directory);
  repo.write("run.sh", "x");
  ::chmod(repo.path("run.sh").c_str(), 0755);
  EXPECT_TRUE(read_entry(repo.path("run.sh"), Format::Sha1).executable);
}

}  // namespace blob_id_test
}  // namespace tarv_engine::blob_id
