// The lcov reader: records, malformed DA lines, relative paths and merging.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "snapshots/src/lcov.h"
#include "testing/src/temp_tree.h"

namespace lcov_test {

namespace lcov = tarv_snapshots::lcov;

namespace {

std::string render(const std::vector<lcov::LcovFileRecord>& recs) {
  std::string out;
  for (const auto& r : recs) {
    out += r.sf + "|" + (r.rel ? *r.rel : "-") + "|";
    for (const auto& [l, h] : r.lines) out += std::to_string(l) + ":" + std::to_string(h) + " ";
    out += "\n";
  }
  return out;
}

TEST(Lcov, CBuildTracefile) {
  tarv_testing::TempTree repo;
  repo.write("src/calc.c", "int add(int a, int b) { return a + b; }\n");
  std::ifstream in(std::string(TARV_SOURCE_DIR) + "/snapshots/tests/fixtures/c_build.info", std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  text.replace(text.find("REPO"), 4, repo.str());
  EXPECT_EQ(render(lcov::parse_lcov(text, repo.root())),
            repo.str() + "/src/calc.c|src/calc.c|3:4 4:4 8:0 \n/usr/include/stdio.h|-|10:1 \n");
}

TEST(Lcov, DaRecordsAndPaths) {
  tarv_testing::TempTree repo;
  const std::string text =
      "DA:1,1\n"  // before any SF
      "SF:" + repo.str() + "/src/a.py\nDA:3,1\nDA:4,0\nDA:3,2\nDA:0,5\nDA:-1,5\nDA:5,-1\nDA:6,x\nDA:7\n"
      "DA:+8,1\nDA:9,99999999999999999999999\nDA:10,2,abcdef\r\nend_of_record\n"
      "SF:./lib/b.py\nDA:1,1\nend_of_record\nSF:lib/b.py\nDA:1,2\nend_of_record\n"
      "SF:../up.py\nend_of_record\nSF:lib\\win.py\nend_of_record\nSF:/elsewhere/not/here.py\nend_of_record\n"
      "TN:x\nLF:3\nLH:2";
  EXPECT_EQ(render(lcov::parse_lcov(text, repo.root())),
            "../up.py|-|\n"
            "./lib/b.py|lib/b.py|1:1 \n"
            "/elsewhere/not/here.py|-|\n" +
                repo.str() + "/src/a.py|src/a.py|3:3 4:0 8:1 9:4294967295 10:2 \n"
                "lib/b.py|lib/b.py|1:2 \n"
                "lib\\win.py|lib/win.py|\n");
  EXPECT_TRUE(lcov::parse_lcov("TN:\nLF:1\nLH:0\n", repo.root()).empty());
  // A byte-order mark before the first record, CRLF line ends.
  EXPECT_EQ(render(lcov::parse_lcov("\xEF\xBB\xBFSF:src/a.py\r\nDA:1,2\r\nend_of_record\r\n", repo.root())),
            "src/a.py|src/a.py|1:2 \n");
}

TEST(Lcov, LinkedRepositoryPathMatchesAfterCanonicalisation) {
  tarv_testing::TempTree t;
  t.write("real/src/a.py", "x\n");
  t.symlink(t.path("real").string(), "link");
  const auto roots = lcov::repo_roots(t.path("real"));
  EXPECT_EQ(lcov::rel_path(t.path("link/src/a.py").string(), roots), "src/a.py");
  EXPECT_EQ(lcov::rel_path("C:\\ci\\x.py", roots), std::nullopt);
  // A NUL byte ends the text the system resolves; the path named is not that file.
  EXPECT_EQ(lcov::rel_path(t.path("link/src/a.py").string() + std::string(1, '\0') + "x", roots), std::nullopt);
}

TEST(Lcov, MergeSumsAndTakesTheFirstRel) {
  std::vector<lcov::LcovFileRecord> a = {{"/b/x.py", std::nullopt, {{1, 4}, {2, 4294967295u}}}};
  std::vector<lcov::LcovFileRecord> b = {{"/b/x.py", "x.py", {{1, 5}, {2, 1}, {3, 0}}}, {"/a.py", std::nullopt, {}}};
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(render(lcov::merge(a)), "/a.py|-|\n/b/x.py|x.py|1:9 2:4294967295 3:0 \n");
}

}  // namespace

}  // namespace lcov_test
