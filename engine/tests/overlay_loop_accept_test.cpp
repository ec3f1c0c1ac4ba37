// Accepting a candidate into a repository's overlay file: the bytes written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "engine/src/overlay_loop/accept.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::overlay_loop::accept {
namespace overlay_loop_accept_test {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The written file keeps one line-end convention, whichever the candidate
// was written with; the diff never shows a line end, so a stray CR would
// slip in unseen.
TEST(OverlayLoopAccept, WrittenLinesFollowTheFilesLineEnds) {
  const std::string file = "# kept by hand\nversion = 1\n\n[constants]\nHOST = \"billing\"\n";
  const std::string cand = "[constants]\nPORT = \"8080\"\n\n# gap: gap:0000000000000001\n[[edge]]\nfrom = \"a\"\n"
                           "to = \"b\"\ncategory = \"CALLS\"\n";
  const std::string added = "PORT = \"8080\"\n\n# gap: gap:0000000000000001\n[[edge]]\nfrom = \"a\"\nto = \"b\"\n"
                            "category = \"CALLS\"\n";
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file yet
    std::string candidate;
    std::string after;
  };
  const Case cases[] = {
      {"lf file, lf candidate", file, cand, file + added},
      {"lf file, crlf candidate", file, crlf(cand), file + added},
      {"crlf file, lf candidate", crlf(file), cand, crlf(file + added)},
      {"crlf file, crlf candidate", crlf(file), crlf(cand), crlf(file + added)},
      {"no file, crlf candidate", std::nullopt, crlf("[[edge]]\nfrom = \"a\"\nto = \"b\"\ncategory = \"CALLS\"\n"),
       "version = 1\n\n[[edge]]\nfrom = \"a\"\nto = \"b\"\ncategory = \"CALLS\"\n"},
      // A file that already mixes both is left as it is, lines and all.
      {"mixed file", "version = 1\r\n[constants]\nA = \"1\"\r\n", crlf("[constants]\nB = \"2\"\n"),
       "version = 1\r\n[constants]\nA = \"1\"\r\nB = \"2\"\r\n"},
  };
  for (const Case& c : cases) {
    tarv_testing::TempTree tree;
    if (c.before) tree.write(".tarv/overlay.toml", *c.before);
    auto summary = accept(tree.str(), c.candidate, AcceptOptions{});
    ASSERT_TRUE(summary.ok()) << c.name << ": " << summary.error().message;
    EXPECT_TRUE(summary->written) << c.name;
    EXPECT_EQ(read_all(tree.path(".tarv/overlay.toml")), c.after) << c.name;
  }
}

// A file the loader already has things to say about takes a candidate as
// long as the result says nothing new: each of its messages, many equal
// ones among them, is matched once, by text.
TEST(OverlayLoopAccept, AFileOfManyEqualLoaderMessagesStillTakesACandidate) {
  std::string file = "version = 1\n";
  for (size_t i = 0; i < 20000; ++i) file += "[[wrapper]]\ncall = \"pkg.F" + std::to_string(i) + "\"\nkind = \"http\"\n\n";
  tarv_testing::TempTree tree;
  tree.write(".tarv/overlay.toml", file);
  AcceptOptions options;
  options.dry_run = true;
  auto summary = accept(tree.str(), std::string_view("[constants]\nA = \"1\"\n"), options);
  ASSERT_TRUE(summary.ok()) << summary.error().message;
  EXPECT_EQ(summary->added.at("constants"), 1u);
  EXPECT_FALSE(summary->written);
}

// `only` names stanzas by handle: each is merged once however often it is
// named, and a handle the candidate lacks is refused with every handle it has.
TEST(OverlayLoopAccept, OnlyMergesEachNamedStanzaOnce) {
  const std::string cand = "[constants]\nA = \"1\"\nB = \"2\"\n[entrypoints]\nqnames = [\"m::x\", \"m::y\"]\n";
  tarv_testing::TempTree tree;
  tree.write(".tarv/overlay.toml", "version = 1\n");
  AcceptOptions options;
  options.dry_run = true;
  options.only = {"entrypoints#2", "constants.B", "entrypoints#2"};
  auto summary = accept(tree.str(), cand, options);
  ASSERT_TRUE(summary.ok()) << summary.error().message;
  EXPECT_EQ(summary->added, (std::map<std::string_view, uint64_t>{{"constants", 1}, {"entrypoints", 1}}));
  EXPECT_NE(summary->diff.find("+B = \"2\"\n"), std::string::npos);
  EXPECT_NE(summary->diff.find("\"m::y\""), std::string::npos);
  EXPECT_EQ(summary->diff.find("\"m::x\""), std::string::npos);
  options.only = {"constants.B", "wrapper#1"};
  auto refused = accept(tree.str(), cand, options);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "overlay accept: stanza wrapper#1 is not in the candidate (it has: constants.A, constants.B, "
            "entrypoints#1, entrypoints#2)");
}

// The replaced file keeps its permissions: a file its owner keeps private
// is not left readable by everyone, whatever the umask.
TEST(OverlayLoopAccept, TheWrittenFileKeepsItsPermissions) {
  for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
    tarv_testing::TempTree tree;
    tree.write(".tarv/overlay.toml", "version = 1\n");
    const std::string file = tree.path(".tarv/overlay.toml").string();
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    auto summary = accept(tree.str(), std::string_view("[constants]\nA = \"1\"\n"), AcceptOptions{});
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    ASSERT_TRUE(summary->written);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode) << std::oct << mode;
  }
}

}  // namespace overlay_loop_accept_test
}  // namespace tarv_engine::overlay_loop::accept
