#include "engine/src/pipeline/steps/cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <cstring>

#include <fstream>
#include <sstream>
#include <tuple>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/grafts/rpc_needles.h"
#include "engine/src/pipeline/steps/walk.h"
#include "testing/src/temp_tree.h"
#include "core/src/build_stamp.h"

namespace tarv_engine::cache {
namespace cache_test {

using tarv_code_domain::FileParse;
using tarv_testing::TempTree;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

FileParse sample_parse(std::string_view qname, size_t code_bytes = 8) {
  namespace nk = tarv_code_domain::node_kind;
  namespace ct = tarv_code_domain::cell_type;
  FileParse fp;
  tarv_core::RepoId repo(9);
  auto m = tarv_core::NodeId::from_parts("code", repo, nk::MODULE, qname);
  auto f = tarv_core::NodeId::from_parts("code", repo, nk::FUNCTION, std::string(qname) + "::f");
  fp.nodes.push_back({m, repo, tarv_core::Confidence::Strong, {{ct::CODE, tarv_core::CellPayload::text(std::string(code_bytes, 'c'))}}});
  fp.nodes.push_back({f, repo, tarv_core::Confidence::Medium, {}});
  fp.edges.push_back({m, f, tarv_code_domain::edge_category::DEFINES, tarv_core::Confidence::Strong, {}});
  fp.calls.push_back({f, tarv_code_domain::CallQualifier::Bare{"g"}, 3});
  fp.nav.record(m, std::string(qname), std::string(qname), nk::MODULE, std::nullopt);
  fp.nav.record(f, "f", std::string(qname) + "::f", nk::FUNCTION, m);
  fp.nav.record_field_type(f, "x", "int");
  return fp;
}

ParseCache sample_cache() {
  ParseCache c;
  c.check_context({"repo=1", "=example.com/m"}, "test");
  c.apply_build({}, {{"b.go", CacheEntry{2, "go", "b", sample_parse("b"), "counts", std::string("K\0v", 3)}},
                     {"a.ts", CacheEntry{1, "typescript", "a", sample_parse("a"), {}, {}}}});
  return c;
}

TEST(ParseCacheTest, RoundTripAndCanonicalBytes) {
  ParseCache c = sample_cache();
  std::string bytes = c.encode();
  std::string error;
  auto back = ParseCache::decode(bytes, error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->context(), c.context());
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ(back->entries().begin()->first, "a.ts");  // path order
  EXPECT_EQ(back->entries().at("b.go").parse, sample_parse("b"));
  EXPECT_EQ(back->entries().at("a.ts").lang, "typescript");
  EXPECT_EQ(back->entries().at("b.go").side, "counts");
  EXPECT_EQ(back->entries().at("b.go").consts, std::string("K\0v", 3));
  EXPECT_EQ(back->entries().at("a.ts").consts, "");
  std::string consts;
  ASSERT_TRUE(back->lookup("b.go", 2, "go", "b", nullptr, &consts));
  EXPECT_EQ(consts, std::string("K\0v", 3));
  EXPECT_EQ(back->encode(), bytes);
  // The same entries given in another order give the same bytes.
  ParseCache other;
  other.check_context({"repo=1", "=example.com/m"}, "test");
  other.apply_build({}, {{"a.ts", CacheEntry{1, "typescript", "a", sample_parse("a"), {}, {}}},
                         {"b.go", CacheEntry{2, "go", "b", sample_parse("b"), "counts", std::string("K\0v", 3)}}});
  EXPECT_EQ(other.encode(), bytes);
}

// Each path is stored as the start it shares with the one before and the
// rest, cut at a character (the two-byte letters below share their first
// byte); an entry section whose shared start is not a start of the path
// before is damage.
TEST(ParseCacheTest, PathsShareTheirStarts) {
  ParseCache c;
  const std::vector<std::string> paths = {"a/\xc3\xa9.go", "a/\xc3\xa9z.go", "a/\xc3\xaa.go", "b.go"};
  std::vector<std::pair<std::string, CacheEntry>> fresh;
  for (const std::string& p : paths) fresh.push_back({p, CacheEntry{3, "go", p, sample_parse(p), {}, {}}});
  c.apply_build({}, fresh);
  std::string error;
  auto back = ParseCache::decode(c.encode(), error);
  ASSERT_TRUE(back) << error;
  ASSERT_EQ(back->size(), paths.size());
  for (const std::string& p : paths) EXPECT_EQ(back->entries().at(p).parse, sample_parse(p)) << p;

  // A section of two entries behind a valid header, the second's path
  // sharing `shared` bytes of the first's "ab\xc3\xa9" and its module qname
  // `module_shared` of the first's "m\xc3\xa9", each with an empty record
  // (sixteen zero bytes, as one LZ4 run of literals) and `consts` bytes of
  // constants said to follow it there.
  auto two = [](uint8_t shared, uint8_t module_shared = 1, uint8_t consts = 0) {
    std::string body(1, '\0');  // no dictionary
    for (const auto& [keep, rest, module_keep] :
         {std::tuple<uint8_t, std::string, uint8_t>{0, "ab\xc3\xa9", 0}, {shared, "\xc3\xaa", module_shared}}) {
      body += static_cast<char>(keep);
      body += static_cast<char>(rest.size());
      body += rest;
      body.append(8, '\0');  // content hash
      body.append(1, '\0');  // language
      body += static_cast<char>(module_keep);
      body += module_keep ? std::string("\x01x") : std::string("\x03m\xc3\xa9");
      body.append(1, '\0');  // side
      body += static_cast<char>(consts);
      body += "\x10\x12\xf0\x01";  // record and block size, the block's token
      body.append(16, '\0');
    }
    std::string file = ParseCache{}.encode();
    file.resize(file.size() - 17);  // its count, checksum and empty dictionary
    const uint64_t count = 2, hash = XXH64(body.data(), body.size(), 0);
    file.append(reinterpret_cast<const char*>(&count), 8);
    file.append(reinterpret_cast<const char*>(&hash), 8);
    return file + body;
  };
  for (uint8_t shared : {5, 3}) {
    EXPECT_FALSE(ParseCache::decode(two(shared), error)) << int(shared);
    EXPECT_EQ(error, "damaged entry: path") << int(shared);
  }
  for (uint8_t module_shared : {2, 4}) {
    EXPECT_FALSE(ParseCache::decode(two(2, module_shared), error)) << int(module_shared);
    EXPECT_EQ(error, "damaged entry: module qname") << int(module_shared);
  }
  auto back2 = ParseCache::decode(two(2, 3), error);
  ASSERT_TRUE(back2) << error;
  EXPECT_EQ(back2->entries().at("ab\xc3\xaa").module_qname, "m\xc3\xa9x");
  EXPECT_TRUE(ParseCache::decode(two(2), error)) << error;
  // Constants past the block's bytes, or eating into its record.
  EXPECT_FALSE(ParseCache::decode(two(2, 1, 17), error));
  EXPECT_EQ(error, "damaged entry: constants size");
  EXPECT_FALSE(ParseCache::decode(two(2, 1, 1), error));
}

// Entries whose path and module qname each repeat the whole of the entry's
// before and add a byte take a few dozen bytes apiece, yet n of them would
// grow to n² bytes of texts: a file may repeat only so much for its size.
TEST(ParseCacheTest, TextsRepeatNoMoreThanTheFileCouldHold) {
  auto put = [](std::string& out, uint64_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(v | 0x80));
    out.push_back(static_cast<char>(v));
  };
  auto growing = [&](size_t n) {
    std::string body(1, '\0');  // no dictionary
    for (size_t i = 0; i < n; ++i) {
      put(body, i);
      body += "\x01" "a";  // the path's rest
      body.append(8, '\0');  // content hash
      body.append(1, '\0');  // language
      put(body, i);
      body += "\x01" "a";  // the module qname's rest
      body.append(2, '\0');  // side, constants
      body += "\x10\x12\xf0\x01";  // an empty record, as in the test above
      body.append(16, '\0');
    }
    std::string file = ParseCache{}.encode();
    file.resize(file.size() - 17);  // its count, checksum and empty dictionary
    const uint64_t count = n, hash = XXH64(body.data(), body.size(), 0);
    file.append(reinterpret_cast<const char*>(&count), 8);
    file.append(reinterpret_cast<const char*>(&hash), 8);
    return file + body;
  };
  std::string error;
  auto few = ParseCache::decode(growing(1000), error);
  ASSERT_TRUE(few) << error;
  EXPECT_EQ(few->entries().rbegin()->first, std::string(1000, 'a'));
  EXPECT_EQ(few->entries().rbegin()->second.module_qname, std::string(1000, 'a'));
  // Three times the entries repeat nine times the bytes: past the bound.
  EXPECT_FALSE(ParseCache::decode(growing(3000), error));
  EXPECT_EQ(error, "damaged entry: texts repeat more than the file could hold");
}

TEST(ParseCacheTest, LargeBodySpansSeveralBlocks) {
  ParseCache c;
  c.apply_build({}, {{"big.go", CacheEntry{5, "go", "big", sample_parse("big", 20u << 20), {}, {}}},
                     {"small.go", CacheEntry{6, "go", "small", sample_parse("small"), {}, {}}}});
  std::string bytes = c.encode();
  EXPECT_LT(bytes.size(), 1u << 20);  // compressible text
  std::string error;
  auto back = ParseCache::decode(bytes, error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->entries().at("big.go").parse, sample_parse("big", 20u << 20));
}

// Records of many files that share texts are compressed against the
// dictionary the file holds: each takes far fewer bytes than the text all of
// them repeat, and every one reads back.
TEST(ParseCacheTest, RecordsSharingTextsPackAgainstTheDictionary) {
  std::string shared;
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 1500; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    shared.push_back(static_cast<char>('a' + x % 26));
  }
  auto parse_of = [&](size_t i) {
    FileParse fp = sample_parse("m" + std::to_string(i));
    fp.nodes[0].cells[0].payload = tarv_core::CellPayload::text(shared + std::to_string(i));
    return fp;
  };
  ParseCache c;
  std::vector<std::pair<std::string, CacheEntry>> fresh;
  constexpr size_t kFiles = 400;
  for (size_t i = 0; i < kFiles; ++i)
    fresh.push_back({"p/f" + std::to_string(i) + ".go", CacheEntry{i, "go", "m", parse_of(i), {}, {}}});
  c.apply_build({}, fresh);
  const std::string bytes = c.encode();
  EXPECT_LT(bytes.size(), kFiles * shared.size() / 4);
  std::string error;
  auto back = ParseCache::decode(bytes, error);
  ASSERT_TRUE(back) << error;
  ASSERT_EQ(back->size(), kFiles);
  for (size_t i = 0; i < kFiles; ++i)
    EXPECT_EQ(back->lookup("p/f" + std::to_string(i) + ".go", i, "go", "m"), parse_of(i)) << i;
  EXPECT_EQ(back->encode(), bytes);
  // Of a few files the dictionary would take more than it saves: none.
  ParseCache few;
  fresh.resize(3);
  few.apply_build({}, fresh);
  EXPECT_GT(few.encode().size(), 3 * shared.size());
  auto few_back = ParseCache::decode(few.encode(), error);
  ASSERT_TRUE(few_back) << error;
  EXPECT_EQ(few_back->entries(), few.entries());
}

TEST(ParseCacheTest, DamagedOrForeignBytesAreRefused) {
  std::string good = sample_cache().encode();
  std::string stamp(tarv_core::build_stamp());
  std::string foreign = good;
  size_t at = foreign.find(stamp);
  ASSERT_NE(at, std::string::npos);
  foreign[at + stamp.size() - 1] ^= 1;
  std::string version = good;
  version[8] = 2;
  std::string flipped = good;
  flipped[flipped.size() - 5] ^= 0x40;
  struct Case {
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"", "not a parse cache file"},
      {"GIF89a..", "not a parse cache file"},
      {good.substr(0, 20), "end of input"},
      {good.substr(0, good.size() - 1), "checksum"},
      {flipped, "checksum"},
      {version, "format version 2"},
      {foreign, "written by another engine build"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseCache::decode(c.bytes, error)) << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(ParseCacheTest, NoDamageCrashesTheReader) {
  std::string good = sample_cache().encode();
  std::string error;
  for (size_t len = 0; len < good.size(); ++len) EXPECT_FALSE(ParseCache::decode(good.substr(0, len), error)) << len;
  // Every byte of the header, and a stride through the rest, flipped.
  for (size_t i = 0; i < good.size(); i += (i < 160 ? 1 : 7)) {
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ mask);
      auto r = ParseCache::decode(bad, error);
      if (r) {
        EXPECT_LE(r->size(), 2u);
      }
    }
  }
}

// A save over an old cache leaves the new file alone in its place, also
// when a stopped save left the old file under its aside name.
TEST(ParseCacheTest, SaveOverAnOldCacheLeavesOneFile) {
  TempTree t;
  const std::string repo = t.str();
  t.write(".tarv/graph/parse_cache.bin.old", "left by a stopped save");
  ASSERT_EQ(sample_cache().save_changed(repo), std::nullopt);  // no old cache yet
  ParseCache c = sample_cache();
  c.check_context({"another context"}, "repo");
  ASSERT_EQ(c.save_changed(repo), std::nullopt);
  EXPECT_EQ(slurp(t.path(std::string(kCacheRel))), c.encode());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(t.path(".tarv/graph")))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".gitignore", "parse_cache.bin"}));
  EXPECT_EQ(ParseCache::load(repo).context(), c.context());
}

TEST(ParseCacheTest, LoadNeverFailsAndSaveWritesOnlyChanges) {
  TempTree t;
  std::string repo = t.str();
  auto file = t.path(std::string(kCacheRel));

  testing::internal::CaptureStderr();
  ParseCache missing = ParseCache::load(repo);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(missing.size(), 0u);
  EXPECT_TRUE(err.starts_with("[incremental] ")) << err;
  // An empty cache that was never written is written once.
  EXPECT_EQ(missing.save_changed(repo), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(slurp(t.path(".tarv/graph/.gitignore")), "*\n");

  ParseCache c = sample_cache();
  ASSERT_EQ(c.save_changed(repo), std::nullopt);
  std::string written = slurp(file);
  EXPECT_EQ(written, c.encode());
  std::filesystem::remove(file);
  EXPECT_EQ(c.save_changed(repo), std::nullopt);  // unchanged: not written again
  EXPECT_FALSE(std::filesystem::exists(file));

  t.write(std::string(kCacheRel), written);
  ParseCache loaded = ParseCache::load(repo);
  EXPECT_EQ(loaded.size(), 2u);
  EXPECT_FALSE(loaded.changed());

  for (std::string bad : {written.substr(0, written.size() / 2), std::string("garbage"), std::string()}) {
    t.write(std::string(kCacheRel), bad);
    testing::internal::CaptureStderr();
    ParseCache empty = ParseCache::load(repo);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(err.starts_with("[incremental] ")) << err;
  }
}

// A staged save writes beside the cache file and touches it only on commit:
// dropped, it leaves the old file and no temporary file behind.
TEST(ParseCacheTest, StagedSaveReplacesTheFileOnlyOnCommit) {
  TempTree t;
  const std::string repo = t.str();
  const auto file = t.path(std::string(kCacheRel));
  t.write(std::string(kCacheRel), "old");
  ParseCache c = sample_cache();
  auto files_in_dir = [&] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) n += e.is_regular_file();
    return n;
  };
  {
    StagedSave dropped = c.stage_save(repo);
    EXPECT_EQ(files_in_dir(), 2u);  // the old file and the temporary one
  }
  EXPECT_EQ(slurp(file), "old");
  EXPECT_EQ(files_in_dir(), 1u);

  StagedSave staged = c.stage_save(repo);
  EXPECT_EQ(slurp(file), "old");
  ASSERT_EQ(staged.commit(), std::nullopt);
  EXPECT_EQ(slurp(file), c.encode());
  EXPECT_EQ(slurp(t.path(".tarv/graph/.gitignore")), "*\n");
  EXPECT_EQ(staged.commit(), std::nullopt);  // once only
  EXPECT_EQ(slurp(file), c.encode());

  // An unchanged cache stages nothing; a repository that is not a directory
  // fails at commit, leaving nothing written.
  ParseCache loaded = ParseCache::load(repo);
  ASSERT_FALSE(loaded.changed());
  EXPECT_EQ(loaded.stage_save(repo).commit(), std::nullopt);
  EXPECT_TRUE(c.stage_save(t.str() + "/missing").commit().has_value());
  EXPECT_FALSE(std::filesystem::exists(t.path("missing")));
}

TEST(ParseCacheTest, LoadedRecordsDecodeOnUseAndAreWrittenBackAsRead) {
  TempTree t;
  ASSERT_EQ(sample_cache().save_changed(t.str()), std::nullopt);
  ParseCache loaded = ParseCache::load(t.str());
  EXPECT_EQ(loaded.lookup("b.go", 2, "go", "b"), sample_parse("b"));
  EXPECT_EQ(loaded.lookup("b.go", 3, "go", "b"), std::nullopt);
  EXPECT_EQ(loaded.lookup("b.go", 2, "go", "other"), std::nullopt);
  EXPECT_EQ(loaded.lookup("c.go", 2, "go", "b"), std::nullopt);
  EXPECT_EQ(loaded.lookup("b.go", 2, "typescript", "b"), std::nullopt);
  // Without a language word: the hit names the stored word and side text.
  auto hit = loaded.lookup_any("b.go", 2, "b");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->lang, "go");
  EXPECT_EQ(hit->side, "counts");
  EXPECT_EQ(hit->parse, sample_parse("b"));
  EXPECT_FALSE(loaded.lookup_any("b.go", 3, "b"));
  EXPECT_FALSE(loaded.lookup_any("b.go", 2, "other"));

  // One entry reused as read, one replaced: the entries of a cache built
  // from the parses themselves, the replaced one read before the save too.
  // The reused record is written back as read, with the dictionary it was
  // read with, which a cache written anew makes from its own records.
  loaded.apply_build({"a.ts"}, {{"b.go", CacheEntry{3, "go", "b", sample_parse("b2"), {}, {}}}});
  EXPECT_EQ(loaded.lookup("b.go", 3, "go", "b"), sample_parse("b2"));
  ParseCache fresh;
  fresh.check_context({"repo=1", "=example.com/m"}, "test");
  fresh.apply_build({}, {{"a.ts", CacheEntry{1, "typescript", "a", sample_parse("a"), {}, {}}},
                         {"b.go", CacheEntry{3, "go", "b", sample_parse("b2"), {}, {}}}});
  std::string why;
  auto again = ParseCache::decode(loaded.encode(), why);
  ASSERT_TRUE(again) << why;
  EXPECT_EQ(again->entries(), fresh.entries());
  EXPECT_EQ(ParseCache::decode(again->encode(), why)->entries(), fresh.entries());

  // A record that no longer decodes behind a valid checksum: a miss for
  // the build (the file is parsed again), a refusal for the checked reader.
  std::string bytes = sample_cache().encode();
  // The first entry: shared start and path, hash, language, module (its
  // shared start too), side and constants (each a one-byte length and its
  // bytes), then its record size, whose lowest bit is flipped. The entry
  // section starts where an empty cache's one-byte section does.
  ParseCache head;
  head.check_context(sample_cache().context(), "test");
  const size_t section = head.encode().size() - 1;
  const size_t record_size = bytes.find("a.ts") - 2 + 2 + 4 + 8 + (1 + 10) + (1 + 1 + 1) + 1 + 1;
  bytes[record_size] = static_cast<char>(bytes[record_size] ^ 1);
  const uint64_t sum = XXH64(bytes.data() + section, bytes.size() - section, 0);
  std::memcpy(bytes.data() + section - 8, &sum, 8);
  std::string error;
  EXPECT_FALSE(ParseCache::decode(bytes, error));
  EXPECT_NE(error.find("damaged compressed block"), std::string::npos) << error;
  t.write(std::string(kCacheRel), bytes);
  ParseCache damaged = ParseCache::load(t.str());
  EXPECT_EQ(damaged.lookup("a.ts", 1, "typescript", "a"), std::nullopt);
  EXPECT_EQ(damaged.lookup("b.go", 2, "go", "b"), sample_parse("b"));
}

// A record packed with its file's text keeps the CODE texts that are slices
// of it as their places there, not their bytes: given that text again they
// come back as slices of it (also for a record too large for the worker's
// kept buffer), while a CODE text that was no slice stays a copy. Without
// the text, or with one too short for a place, the record is a miss; the
// checked reader, which has no files, reads places as empty texts.
TEST(ParseCacheTest, CodeSlicesComeBackAsSlicesOfTheFile) {
  namespace ct = tarv_code_domain::cell_type;
  using tarv_core::CellPayload;
  using tarv_core::PayloadKind;
  auto text = [](std::string s) { return tarv_core::make_shared_text(std::move(s)); };
  const size_t big = size_t{6} << 20;
  const tarv_core::SharedText whole = text(std::string(big, 'c'));
  FileParse m = sample_parse("m", big);
  m.nodes[0].cells[0].payload = CellPayload::slice(PayloadKind::Text, whole, 0, big);
  const tarv_core::SharedText small = text("xxcccccccc");
  FileParse b = sample_parse("b");
  b.nodes[0].cells[0].payload = CellPayload::slice(PayloadKind::Text, small, 2, 8);
  b.nodes[1].cells.push_back({ct::CODE, CellPayload::text("cccc")});
  ParseCache c;
  c.apply_build({}, {{"m.go", PackedEntry::pack(1, "go", "m", m, {}, whole.get())},
                     {"b.go", PackedEntry::pack(2, "go", "b", b, {}, small.get())}});
  EXPECT_LT(c.encode().size(), size_t{4096});

  const tarv_core::SharedText whole_again = text(std::string(big, 'c'));
  auto back_m = c.lookup("m.go", 1, "go", "m", &whole_again);
  ASSERT_TRUE(back_m);
  EXPECT_EQ(*back_m, m);
  EXPECT_EQ(back_m->nodes[0].cells[0].payload.shared_text(), whole_again.get());
  const struct {
    tarv_core::SharedText file;
    bool hit;
  } cases[] = {{text("xxcccccccc"), true}, {text("xxccccccc"), false}, {text(""), false}, {nullptr, false}};
  for (const auto& k : cases) {
    auto back = c.lookup("b.go", 2, "go", "b", &k.file);
    ASSERT_EQ(back.has_value(), k.hit) << (k.file ? *k.file : "null");
    if (!back) continue;
    EXPECT_EQ(*back, b);
    EXPECT_EQ(back->nodes[0].cells[0].payload.shared_text(), k.file.get());
    EXPECT_FALSE(back->nodes[1].cells[0].payload.is_slice());
  }
  EXPECT_FALSE(c.lookup("b.go", 2, "go", "b"));
  EXPECT_FALSE(c.lookup_any("b.go", 2, "b"));

  std::string error;
  auto decoded = ParseCache::decode(c.encode(), error);
  ASSERT_TRUE(decoded) << error;
  EXPECT_EQ(decoded->entries().at("b.go").parse.nodes[0].cells[0].payload.view(), "");
  EXPECT_EQ(decoded->lookup("b.go", 2, "go", "b", &small), b);
}

TEST(ParseCacheTest, ContextChangeDropsEveryEntry) {
  ParseCache c = sample_cache();
  EXPECT_FALSE(c.check_context({"repo=1", "=example.com/m"}, "test"));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(c.check_context({"repo=1", "=example.com/other"}, "test"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.size(), 0u);
  EXPECT_TRUE(c.changed());
}

TEST(ParseCacheTest, WritesNeverLeaveTheRepository) {
  TempTree outside;
  TempTree t;
  t.symlink(outside.str(), ".tarv");
  ParseCache c = sample_cache();
  auto err = c.save_changed(t.str());
  ASSERT_TRUE(err);
  EXPECT_TRUE(std::filesystem::is_empty(outside.root()));

  TempTree notdir;
  notdir.write("file", "x");
  EXPECT_TRUE(c.save_changed(notdir.path("file").string()));
}

TEST(ParseCacheTest, ReadsNeverFollowALinkOutOfTheRepository) {
  // A shared directory holds a valid cache; each repository reaches it
  // through a link at one step of `.tarv/graph/parse_cache.bin`.
  TempTree shared;
  ASSERT_EQ(sample_cache().save_changed(shared.str()), std::nullopt);
  ASSERT_EQ(ParseCache::load(shared.str()).size(), 2u);
  struct Case {
    const char* link;
    std::string target;
  } cases[] = {
      {".tarv", shared.path(".tarv").string()},
      {".tarv/graph", shared.path(".tarv/graph").string()},
      {".tarv/graph/parse_cache.bin", shared.path(std::string(kCacheRel)).string()},
  };
  for (const auto& c : cases) {
    TempTree t;
    t.symlink(c.target, c.link);
    testing::internal::CaptureStderr();
    ParseCache loaded = ParseCache::load(t.str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded.size(), 0u) << c.link;
    EXPECT_NE(err.find("parse cache unreadable (not a regular file); starting empty"), std::string::npos) << err;
  }
  // The repository path itself may be a link.
  TempTree t;
  t.symlink(shared.str(), "repo");
  EXPECT_EQ(ParseCache::load(t.path("repo").string()).size(), 2u);
}

TEST(ParseCacheTest, KeyIsTheWalksChecksum) {
  // The router keys entries by the checksum the walk took; anyone hashing a
  // text for a lookup must get the same key.
  for (std::string_view text : {std::string_view(), std::string_view("package a\n"), std::string_view("\0x", 2)})
    EXPECT_EQ(content_hash(text), walk::text_sum(text).lo);
}

TEST(ParseCacheTest, Purge) {
  TempTree t;
  t.write(std::string(kCacheRel), "x");
  t.write(std::string(build::rpc_needles::kNeedleMemoRel), "x");
  EXPECT_EQ(ParseCache::purge(t.str()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(t.path(std::string(kCacheRel))));
  EXPECT_FALSE(std::filesystem::exists(t.path(std::string(build::rpc_needles::kNeedleMemoRel))));
  EXPECT_EQ(ParseCache::purge(t.str()), std::nullopt);
  EXPECT_EQ(ParseCache::purge(t.path("no/such/repo").string()), std::nullopt);
  t.write("plainfile", "x");
  EXPECT_EQ(ParseCache::purge(t.path("plainfile").string()), std::optional<std::string>("Not a directory"));
}

}  // namespace cache_test
}  // namespace tarv_engine::cache
