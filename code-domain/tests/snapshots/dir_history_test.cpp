// The shared snapshot rules and the history snapshot: hashing, the JSON-lines
// reading, the writer's layout, and a reader that refuses every torn,
// edited or redirected snapshot with one line.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "code-domain/src/snapshots/history.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace snapshots_dir_history_test {

namespace snap = tarv_code_domain::snapshots;

namespace {

std::string hash_of(std::vector<std::string_view> parts) { return snap::data_hash(parts); }

TEST(DataHash, CoversOnlyTheConcatenatedBytes) {
  EXPECT_EQ(hash_of({}), "ef46db3751d8e999");
  EXPECT_EQ(hash_of({"", ""}), "ef46db3751d8e999");
  EXPECT_EQ(hash_of({"ab", "c"}), hash_of({"a", "bc"}));
  EXPECT_EQ(snap::source_hash("abc"), hash_of({"abc"}));
  for (const char* s : {"", "x", "hello world", "0"}) EXPECT_EQ(snap::source_hash(s).size(), 16u) << s;
}

TEST(ParseJsonl, LinesAndErrors) {
  struct Row {
    std::string bytes;
    std::string error_prefix;  // empty: reads
    size_t rows;
  } rows[] = {
      {"", "", 0},
      {"{\"p\":\"a\",\"runs\":[]}", "", 1},  // no final newline
      {"{\"p\":\"a\",\"runs\":[]}\n", "", 1},
      {"\n  \n{\"p\":\"a\",\"runs\":[[1,2,3]]}\n\t\n", "", 1},
      {"[\"a\",[]]\n", "", 1},  // the positional form
      {"\n\n{\"p\":\"a\",\"runs\":[],\"x\":1}\n", "blame.jsonl:3: unknown field `x`", 0},
      {"{\"p\":\"a\",\"p\":\"b\",\"runs\":[]}\n", "blame.jsonl:1: duplicate field `p`", 0},
      {"{\"p\":\"a\"}\n", "blame.jsonl:1: missing field `runs`", 0},
      {"{\"p\":\"a\",\"runs\":[]} x\n", "blame.jsonl:1: trailing characters", 0},
      {"{\"p\":\"a\",\"runs\":[[1,2]]}\n", "blame.jsonl:1: invalid length 2", 0},
      {"{\"p\":\"a\",\"runs\":[[1,2,3,4]]}\n", "blame.jsonl:1: invalid length 4", 0},
  };
  for (const Row& r : rows) {
    auto got = snap::parse_jsonl<snap::BlameFile>("blame.jsonl", r.bytes, snap::read_blame_file);
    if (r.error_prefix.empty()) {
      ASSERT_TRUE(got) << r.bytes << ": " << got.error().message;
      EXPECT_EQ(got->size(), r.rows) << r.bytes;
    } else {
      ASSERT_FALSE(got) << r.bytes;
      EXPECT_EQ(got.error().message.rfind(r.error_prefix, 0), 0u) << got.error().message;
    }
  }
}

snap::HistoryCommit commit(std::string c, int64_t t, std::vector<snap::HistoryFile> files) {
  return {std::move(c), t, std::move(files)};
}

class HistorySnapshotTest : public ::testing::Test {
 public:
  tarv_testing::TempTree tree;
  std::string read(std::string_view rel) {
    std::ifstream in(tree.path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::optional<snap::HistorySnapshot> read_back(std::string* err = nullptr) {
    tarv_testing::StderrCapture cap;
    auto s = snap::read_history(tree.root());
    if (err) *err = cap.take();
    return s;
  }
  snap::HistoryMeta write(std::vector<snap::BlameFile> blame) {
    std::vector<snap::HistoryCommit> commits = {
        commit("b", 20, {{"x.py", 3, 1, std::nullopt}, {"img.png", std::nullopt, std::nullopt, std::nullopt}}),
        commit("a", 10, {}),
        commit("c", 5, {{"new.py", 0, 0, "old.py"}}),
    };
    auto m = snap::write_history(tree.root(), snap::HistoryMeta::make("h", 2000, std::nullopt, ""), commits,
                                 std::move(blame));
    EXPECT_TRUE(m) << m.error().message;
    return *m;
  }
};

TEST_F(HistorySnapshotTest, WritesRowsAndMetaAndReadsThemBack) {
  write({{"z.py", {{1, 2, 7}}}, {"a.py", {{1, 1, 3}, {2, 4, 5}}}});
  EXPECT_EQ(read(".tarv/history-snapshot/commits.jsonl"),
            "{\"c\":\"b\",\"t\":20,\"files\":[{\"p\":\"x.py\",\"a\":3,\"d\":1},{\"p\":\"img.png\",\"a\":null,\"d\":null}]}\n"
            "{\"c\":\"a\",\"t\":10,\"files\":[]}\n"
            "{\"c\":\"c\",\"t\":5,\"files\":[{\"p\":\"new.py\",\"a\":0,\"d\":0,\"from\":\"old.py\"}]}\n");
  EXPECT_EQ(read(".tarv/history-snapshot/blame.jsonl"),
            "{\"p\":\"a.py\",\"runs\":[[1,1,3],[2,4,5]]}\n{\"p\":\"z.py\",\"runs\":[[1,2,7]]}\n");
  const std::string meta = read(".tarv/history-snapshot/meta.json");
  EXPECT_EQ(meta.substr(0, 52), "{\n  \"version\": 1,\n  \"generator\": \"tarv history sync\"");
  EXPECT_NE(meta.find("\n  \"since\": null,\n"), std::string::npos);
  EXPECT_EQ(meta.back(), '\n');
  std::string err;
  auto s = read_back(&err);
  ASSERT_TRUE(s) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(s->commits.size(), 3u);
  EXPECT_EQ(s->commits[0].files[1].a, std::nullopt);
  EXPECT_EQ(s->commits[2].files[0].from, "old.py");
  EXPECT_EQ(s->blame[0].p, "a.py");
  EXPECT_EQ(s->meta.blame_files, 2u);
}

TEST_F(HistorySnapshotTest, EmptyBlameMayBeDeletedButNotAFullOne) {
  write({});
  std::filesystem::remove(tree.path(".tarv/history-snapshot/blame.jsonl"));
  EXPECT_TRUE(read_back());
  write({{"a.py", {{1, 1, 3}}}});
  std::filesystem::remove(tree.path(".tarv/history-snapshot/blame.jsonl"));
  std::string err;
  EXPECT_FALSE(read_back(&err));
  EXPECT_NE(err.find("reason=data_hash "), std::string::npos) << err;
}

TEST_F(HistorySnapshotTest, DamagedSnapshotsReadAsNoneWithOneReason) {
  EXPECT_FALSE(read_back());  // no directory: silent
  struct Damage {
    std::string name;
    std::function<void(HistorySnapshotTest&)> apply;
    std::string reason;
  } damages[] = {
      {"meta removed", [](HistorySnapshotTest& t) { std::filesystem::remove(t.tree.path(".tarv/history-snapshot/meta.json")); },
       "reason=meta.json absent"},
      {"one byte more", [](HistorySnapshotTest& t) { t.tree.write(".tarv/history-snapshot/commits.jsonl", t.read(".tarv/history-snapshot/commits.jsonl") + " "); },
       "reason=data_hash "},
      {"version 2",
       [](HistorySnapshotTest& t) {
         std::string m = t.read(".tarv/history-snapshot/meta.json");
         m.replace(m.find("\"version\": 1"), 12, "\"version\": 2");
         t.tree.write(".tarv/history-snapshot/meta.json", m);
       },
       "reason=meta.json: version 2 (reader wants 1)"},
      {"extra key",
       [](HistorySnapshotTest& t) {
         std::string m = t.read(".tarv/history-snapshot/meta.json");
         m.replace(m.find("{"), 1, "{\"extra\": 1,");
         t.tree.write(".tarv/history-snapshot/meta.json", m);
       },
       "reason=meta.json: unknown field `extra`"},
      {"count",
       [](HistorySnapshotTest& t) {
         std::string m = t.read(".tarv/history-snapshot/meta.json");
         m.replace(m.find("\"commits\": 3"), 12, "\"commits\": 4");
         t.tree.write(".tarv/history-snapshot/meta.json", m);
       },
       "reason=row counts commits=3 blame_files=0 != meta commits=4 blame_files=0"},
  };
  for (const Damage& d : damages) {
    write({});
    d.apply(*this);
    std::string err;
    EXPECT_FALSE(read_back(&err)) << d.name;
    EXPECT_EQ(err.rfind("[history] snapshot incomplete dir=", 0), 0u) << d.name << ": " << err;
    EXPECT_NE(err.find(d.reason), std::string::npos) << d.name << ": " << err;
  }
}

TEST_F(HistorySnapshotTest, SinceAbsentAndNullReadTheSame) {
  write({});
  std::string m = read(".tarv/history-snapshot/meta.json");
  m.erase(m.find("  \"since\": null,\n"), 17);
  tree.write(".tarv/history-snapshot/meta.json", m);
  auto s = read_back();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->meta.since, std::nullopt);
}

TEST_F(HistorySnapshotTest, LinkedSnapshotDirectoriesAreRefused) {
  tarv_testing::TempTree elsewhere;
  elsewhere.mkdir("snap");
  elsewhere.write("snap/meta.json", "keep");
  tree.symlink(elsewhere.path("snap").string(), ".tarv/history-snapshot");
  auto m = snap::write_history(tree.root(), snap::HistoryMeta::make("h", 1, std::nullopt, ""), {}, {});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message.rfind("create ", 0), 0u) << m.error().message;
  EXPECT_TRUE(std::filesystem::exists(elsewhere.path("snap/meta.json")));
  std::string err;
  EXPECT_FALSE(read_back(&err));
  EXPECT_NE(err.find("snapshot incomplete"), std::string::npos) << err;

  tarv_testing::TempTree other;
  other.symlink(elsewhere.root().string(), ".tarv");
  EXPECT_FALSE(snap::write_history(other.root(), snap::HistoryMeta::make("h", 1, std::nullopt, ""), {}, {}));
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path("history-snapshot")));
}

}  // namespace

}  // namespace snapshots_dir_history_test
