#include "store/src/timeline.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "store/src/container.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_store::timeline {
namespace timeline_test {

using tarv_core::NodeId;

// Masks every "ghp_" token (the prefix and the word characters after it).
std::pair<std::string, size_t> fake_redact(std::string_view text) {
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i, 4) == "ghp_") {
      size_t j = i + 4;
      while (j < text.size() && std::isalnum(static_cast<unsigned char>(text[j]))) ++j;
      out += "***";
      ++n;
      i = j;
    } else {
      out.push_back(text[i++]);
    }
  }
  return {out, n};
}
const Redactor kRedact = fake_redact;

TimelineStore sample() {
  TimelineStore t;
  t.repo = tarv_core::RepoId(5);
  t.revs = {{std::string(40, 'a'), 100, "first"}, {std::string(64, '0'), -5, "second"}};
  t.strings = {"pkg.main", "main.go"};
  t.nodes = {{NodeId(1), tarv_core::NodeKindId(3), 0, 2, 7, 0, 1, {{1, NodeId(9)}}},
             {NodeId(2), tarv_core::NodeKindId(1), 0, 0, 0, 1, kOpenSpan, {}}};
  t.edges = {{NodeId(1), NodeId(2), tarv_core::EdgeCategoryId(4), 0, kOpenSpan}};
  return t;
}

TEST(Timeline, Checks) {
  struct Case {
    std::string name;
    std::function<void(TimelineStore&)> edit;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {"valid", [](TimelineStore&) {}, ""},
      {"empty", [](TimelineStore& t) { t = TimelineStore{}; }, ""},
      {"upper-case sha", [](TimelineStore& t) { t.revs[0].sha[3] = 'A'; },
       "rev 0: sha \"aaaAaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" is not 40 or 64 lowercase hex chars"},
      {"39-char sha", [](TimelineStore& t) { t.revs[1].sha = std::string(39, 'b'); },
       "rev 1: sha \"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\" is not 40 or 64 lowercase hex chars"},
      {"two lines", [](TimelineStore& t) { t.revs[0].subject = "a\rb"; }, "rev 0: subject is more than one line"},
      {"long subject", [](TimelineStore& t) { t.revs[0].subject = std::string(121, 'x'); },
       "rev 0: subject is over 120 chars"},
      {"secret subject", [](TimelineStore& t) { t.revs[0].subject = "ghp_abc"; },
       "rev 0: subject holds a secret (store timeline_subject(..))"},
      {"qname index", [](TimelineStore& t) { t.nodes[0].qname = 2; },
       "node 0 (1): qname index 2 is outside the 2 strings"},
      {"file at the limit", [](TimelineStore& t) { t.nodes[0].file = 2; }, ""},
      {"file past it", [](TimelineStore& t) { t.nodes[0].file = 3; }, "node 0 (1): file index 2 is outside the 2 strings"},
      {"from_rev", [](TimelineStore& t) { t.nodes[1].from_rev = 2; }, "node 1 (2): from_rev 2 is outside the 2 revs"},
      {"empty span", [](TimelineStore& t) { t.nodes[0].until_rev = 0; },
       "node 0 (1): until_rev 0 does not close [0, ..) in 2 revs"},
      {"prior id", [](TimelineStore& t) { t.nodes[0].prior_ids = {{2, NodeId(3)}}; },
       "node 0 (1): prior id changed at rev 2, outside the 2 revs"},
      {"edge span", [](TimelineStore& t) { t.edges[0].until_rev = 2; },
       "edge 0 (1 -> 2): until_rev 2 does not close [0, ..) in 2 revs"},
  };
  for (const Case& k : cases) {
    TimelineStore t = sample();
    k.edit(t);
    EXPECT_EQ(t.check(kRedact).value_or(""), k.error) << k.name;
  }
}

TEST(Timeline, Subjects) {
  EXPECT_EQ(timeline_subject("fix: a\nlonger body", kRedact), "fix: a");
  EXPECT_EQ(timeline_subject("fix: b\r\nbody", kRedact), "fix: b");
  EXPECT_EQ(timeline_subject(std::string(200, 'y'), kRedact), std::string(120, 'y'));
  EXPECT_EQ(timeline_subject("token ghp_abc here", kRedact), "token *** here");
  // The cut leaves part of a token the redactor still recognises: it is dropped.
  const std::string cut = std::string(114, 'z') + " ghp_" + std::string(20, 'q');
  EXPECT_EQ(timeline_subject(cut, kRedact), std::string(114, 'z') + " ***");
  const std::string raw_cut = std::string(116, 'z') + "ghp_qqqq";
  const std::string s = timeline_subject(raw_cut, kRedact);
  EXPECT_EQ(fake_redact(s).second, 0u);
  EXPECT_LE(s.size(), 120u);
}

TEST(Timeline, WritesOnceAndReadsBack) {
  tarv_testing::TempTree t;
  const std::filesystem::path dir = t.path("repo/.tarv/graph");
  auto none = read_timeline(dir, kRedact);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());

  const TimelineStore tl = sample();
  {
    tarv_testing::StderrCapture err;
    ASSERT_FALSE(write_timeline(dir, tl, kRedact));
    EXPECT_EQ(err.take(), "[gmap] timeline " + (dir / "timeline.gmap").string() + ": revs=2 nodes=2 edges=1 written\n");
  }
  {
    tarv_testing::StderrCapture err;
    ASSERT_FALSE(write_timeline(dir, tl, kRedact));
    EXPECT_NE(err.take().find("edges=1 unchanged"), std::string::npos);
  }
  auto back = read_timeline(dir, kRedact);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(back.value(), tl);

  TimelineStore bad = sample();
  bad.revs[0].subject = "ghp_x";
  auto refused = write_timeline(t.path("other"), bad, kRedact);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->display(), "invalid cell write: timeline: rev 0: subject holds a secret (store timeline_subject(..))");
  EXPECT_FALSE(std::filesystem::exists(t.path("other/timeline.gmap")));

  std::filesystem::remove(dir / "timeline.gmap");
  std::filesystem::create_directory(dir / "timeline.gmap");
  auto unreadable = read_timeline(dir, kRedact);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().kind, error::StoreErrorKind::Io);

  // A timeline moved out of the tree and linked back in is not read through the link.
  std::filesystem::remove(dir / "timeline.gmap");
  ASSERT_FALSE(write_timeline(t.path("outside"), tl, kRedact));
  std::filesystem::create_symlink(t.path("outside/timeline.gmap"), dir / "timeline.gmap");
  auto linked = read_timeline(dir, kRedact);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().kind, error::StoreErrorKind::Io);
}

TEST(Timeline, DecodeRefusals) {
  const TimelineStore tl = sample();
  std::string err;
  const std::string section = archive_timeline(tl, err);
  auto file_with = [&](std::vector<container::EncodedSection> sections, tarv_core::RepoId repo) {
    container::Container c;
    c.header = container::Header::for_code();
    c.repo = repo;
    return container::encode_file(c, sections).value();
  };
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  TimelineStore broken = sample();
  broken.nodes[0].qname = 7;
  const std::string broken_section = archive_timeline(broken, err);
  const Case cases[] = {
      {"other section name", file_with({{"other", section}}, tl.repo), "timeline.gmap: no 'timeline' section"},
      {"an extra section", file_with({{"timeline", section}, {"x", ""}}, tl.repo), ""},
      {"other repo", file_with({{"timeline", section}}, tarv_core::RepoId(6)),
       "timeline.gmap: the section's repo 5 is not the core's 6"},
      {"broken invariant", file_with({{"timeline", broken_section}}, tl.repo),
       "timeline.gmap: node 0 (1): qname index 7 is outside the 2 strings"},
      {"damaged section", file_with({{"timeline", section.substr(0, section.size() - 16)}}, tl.repo),
       "timeline.gmap: section 'timeline' does not validate"},
  };
  for (const Case& k : cases) {
    auto r = decode_timeline(k.bytes, kRedact);
    if (k.message.empty()) {
      EXPECT_TRUE(r.ok()) << k.name;
      continue;
    }
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_EQ(r.error().message, k.message) << k.name;
  }
  auto old = decode_timeline("GMAP", kRedact);
  ASSERT_FALSE(old.ok());
  EXPECT_EQ(old.error().kind, error::StoreErrorKind::OldFormat);
}

}  // namespace timeline_test
}  // namespace tarv_store::timeline
