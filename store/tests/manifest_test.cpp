#include <gtest/gtest.h>

#include "store/src/layout.h"
#include "testing/src/temp_tree.h"

namespace tarv_store::layout {
namespace manifest_test {

Manifest full() {
  Manifest m;
  m.engine_version = "0.5.1";
  m.build_stamp = "0.5.1+p0123456789abcdef";
  m.shards = {{"repo-18446744073709551615", "repo-18446744073709551615.gmap", "00000000000000ff", "code"},
              {"vec", "vec.gmap", "0000000000000001", "Code"}};
  m.cross = ShardEntry{"cross_stack", "cross_stack.gmap", "0000000000000002", "code"};
  m.repos = {{tarv_core::RepoId(UINT64_MAX), "app \"x\"\t", std::string(".."), std::nullopt}};
  m.parse_errors = {"a.go: bad\n"};
  m.external_inputs = {{".tarv/overlay.toml", "00000000000000aa"}};
  m.pass_undo = {{tarv_core::NodeId((uint64_t{1} << 53) + 1), "weak"}};
  m.external_inputs_by_repo = {{tarv_core::RepoId(10), {{"b", "1"}}}, {tarv_core::RepoId(9), {{"a", "2"}}}};
  m.members = {{"m", "gmap", "s"}};
  return m;
}

TEST(Manifest, PrettyFormRoundTripsExactly) {
  const Manifest m = full();
  const std::string text = serialise_manifest(m);
  EXPECT_EQ(text, serialise_manifest(m));
  EXPECT_EQ(text.back(), '}');
  EXPECT_LT(text.find("\"9\": {"), text.find("\"10\": {"));
  EXPECT_NE(text.find("\"graph_type\": \"Code\""), std::string::npos);
  EXPECT_EQ(text.find("\"graph_type\": \"code\""), std::string::npos);
  auto back = parse_manifest(text);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(back.value(), m);

  Manifest bare;
  bare.engine_version = "0.5.1";
  bare.build_stamp = "s";
  EXPECT_EQ(serialise_manifest(bare),
            "{\n  \"schema_version\": 2,\n  \"engine_version\": \"0.5.1\",\n  \"build_stamp\": \"s\",\n  \"shards\": []\n}");
}

TEST(Manifest, StrictReading) {
  struct Case {
    std::string doc;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"schema_version": 3, "shards": 7})", "unsupported manifest schema version 3 (this build supports 2)"},
      {R"({"shards": []})", "manifest json: missing field `schema_version` at line 1 column 14"},
      {R"({"schema_version": 2})", "manifest json: missing field `shards` at line 1 column 21"},
      {R"({"schema_version": 2, "shards": [], "shards": []})",
       "manifest json: duplicate field `shards` at line 1 column 44"},
      {R"({"schema_version": "2", "shards": []})", "manifest json: invalid type: string \"2\", expected u32 at line 1 column 22"},
      {R"({"schema_version": 2.0, "shards": []})", "manifest json: invalid type: floating point `2.0`, expected u32 at line 1 column 22"},
      {"{\"schema_version\": 2, \"shards\": []} \n\t", ""},
      {R"({"schema_version": 2, "shards": []} x)", "manifest json: trailing characters at line 1 column 37"},
      {R"({"schema_version": 2, "shards": [], "note": {"any": [1]}, "cross": null})", ""},
      {R"({"schema_version": 2, "shards": [{"name": "a", "path": "a.gmap"}]})",
       "manifest json: missing field `content_hash` at line 1 column 64"},
  };
  for (const Case& k : cases) {
    auto r = parse_manifest(k.doc);
    if (k.error.empty()) {
      EXPECT_TRUE(r.ok()) << k.doc << " -> " << r.error().display();
      continue;
    }
    ASSERT_FALSE(r.ok()) << k.doc;
    EXPECT_EQ(r.error().display(), k.error) << k.doc;
  }
  auto read = parse_manifest(R"({"schema_version": 2, "shards": [{"name": "a", "path": "a.gmap", "content_hash": "h"}], "cross": null, "note": 1})");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->shards[0].graph_type, "code");
  EXPECT_FALSE(read->cross);
  // Unknown keys are not carried into the next write.
  EXPECT_EQ(serialise_manifest(*read).find("note"), std::string::npos);
}

TEST(Manifest, LenientReading) {
  EXPECT_TRUE(parse_manifest_lenient(R"({"schema_version": 3, "repos": [{"id": 1, "label": "a"}]})"));
  EXPECT_TRUE(parse_manifest_lenient(R"({"schema_version": 2})"));
  EXPECT_FALSE(parse_manifest_lenient(R"({"shards": []})"));
  EXPECT_FALSE(parse_manifest_lenient(R"({"schema_version": 2, "repos": [{"id": 1}]})"));
  EXPECT_FALSE(parse_manifest_lenient("not json"));
  tarv_testing::TempTree t;
  EXPECT_FALSE(read_manifest_lenient(t.root()));
  auto strict = read_manifest(t.root());
  ASSERT_FALSE(strict.ok());
  EXPECT_TRUE(strict.error().is_not_found());
}

TEST(Manifest, OneLoadParsesAgainOnlyWhenTheBytesChange) {
  tarv_testing::TempTree t;
  const std::string first = serialise_manifest(full());
  Manifest other = full();
  other.build_stamp = "other";
  const std::string second = serialise_manifest(other);
  ManifestMemo memo;
  t.write(std::string(kManifestFile), first);
  auto a = read_manifest(t.root(), memo);
  ASSERT_TRUE(a.ok()) << a.error().display();
  EXPECT_EQ(a.value(), full());
  EXPECT_EQ(memo.bytes, first);
  // Replaced between two steps of a load: the later step reads the new one.
  t.write(std::string(kManifestFile), second);
  auto b = read_manifest(t.root(), memo);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->build_stamp, "other");
  // The lenient reading through the memo is the plain one, for a manifest
  // that reads strictly and for one that does not.
  for (const std::string& doc : {second, std::string(R"({"schema_version": 3, "repos": [{"id": 1, "label": "a"}]})"),
                                 std::string(R"({"schema_version": 2, "repos": [{"id": 1}]})")}) {
    t.write(std::string(kManifestFile), doc);
    auto plain = parse_manifest_lenient(doc);
    auto through = read_manifest_lenient(t.root(), memo);
    ASSERT_EQ(plain.has_value(), through.has_value()) << doc;
    if (!plain) continue;
    EXPECT_EQ(plain->schema_version, through->schema_version) << doc;
    EXPECT_EQ(plain->build_stamp, through->build_stamp) << doc;
    EXPECT_EQ(plain->repos, through->repos) << doc;
  }
  // A failed reading is kept too, and a fixed file is read again.
  t.write(std::string(kManifestFile), "{");
  EXPECT_FALSE(read_manifest(t.root(), memo).ok());
  t.write(std::string(kManifestFile), first);
  EXPECT_TRUE(read_manifest(t.root(), memo).ok());
}

TEST(Manifest, PassUndoRows) {
  using tarv_core::Confidence;
  using tarv_core::NodeId;
  PassUndoLog log = {{NodeId(9), Confidence::Medium}, {NodeId(5), Confidence::Weak}, {NodeId(5), Confidence::Strong}};
  EXPECT_EQ(pass_undo_entries(log),
            (std::vector<PassUndo>{{NodeId(5), "weak"}, {NodeId(5), "strong"}, {NodeId(9), "medium"}}));
  auto back = pass_undo_from_entries({{NodeId(5), "weak"}, {NodeId(5), "medium"}});
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), (PassUndoLog{{NodeId(5), Confidence::Weak}}));
  auto bad = pass_undo_from_entries({{NodeId(5), "Strong"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "manifest json: pass_undo: node 5 has unknown confidence \"Strong\"");
}

}  // namespace manifest_test
}  // namespace tarv_store::layout
