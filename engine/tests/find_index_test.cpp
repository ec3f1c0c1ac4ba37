// Name search answers from an index built once per graph; it must list the
// same nodes in the same tiers as testing every node in turn. The graph
// holds the cases where the two could part: names equal but for case (word
// starts differ), characters that lower to two, qnames that do not contain
// the name, missing names, qnames and kinds, an id listed by two graphs, and
// queries too short for the index.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "code-domain/src/node_kind.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/find_index.h"
#include "engine/src/answers/warm.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::find {
namespace find_index_test {

namespace nk = tarv_code_domain::node_kind;
using tarv_core::NodeKindId;

struct Named {
  uint64_t id;
  const char* name;   // nullptr: no entry
  const char* qname;  // nullptr: no entry
  std::optional<NodeKindId> kind;
};

const Named kNodes[] = {
    {1, "getUserName", "svc::users::getUserName", nk::FUNCTION},
    {2, "getusername", "svc::legacy::getusername", nk::FUNCTION},
    {3, "GET_USER", "svc::GET_USER", nk::ENUM},
    {4, "état", "m::état", nk::STATE_VAR},
    {5, "İstanbul", "geo::İstanbul", nk::CLASS},
    {6, "v2Client", "net::v2Client", nk::CLASS},
    {7, "GET /orders", "svc::orders", nk::ROUTE},
    {8, "C", "a::b::C", nk::CLASS},
    {9, "users", "svc::users", nk::MODULE},
    {10, nullptr, "svc::orders::list", nk::FUNCTION},
    {11, "handler", nullptr, std::nullopt},
    {12, "orderTotal", "svc::orders::orderTotal", std::nullopt},
};

// Graph 0 holds the table; graph 1 lists id 1 again under another name
// (the first record wins) and adds one node of its own.
tarv_graph::merged::MergedGraph table_graph() {
  tarv_graph::merged::MergedGraph g;
  g.repos.resize(2);
  for (const auto& n : kNodes) {
    auto& r = g.repos[0];
    tarv_core::NodeId id(n.id);
    r.nodes.push_back({id, tarv_core::RepoId(1), tarv_core::Confidence::Strong, {}});
    if (n.name) r.nav.node_names[id] = n.name;
    if (n.qname) r.nav.node_qnames[id] = n.qname;
    if (n.kind) r.nav.node_kinds[id] = *n.kind;
  }
  auto& r = g.repos[1];
  for (auto [id, name, qname] : {std::tuple{1, "shadow", "other::shadow"}, std::tuple{20, "getUser", "web::getUser"}}) {
    tarv_core::NodeId n(id);
    r.nodes.push_back({n, tarv_core::RepoId(2), tarv_core::Confidence::Strong, {}});
    r.nav.node_names[n] = name;
    r.nav.node_qnames[n] = qname;
    r.nav.node_kinds[n] = nk::FUNCTION;
  }
  r.edges.push_back({tarv_core::NodeId(20), tarv_core::NodeId(1), tarv_core::EdgeCategoryId(4), {}, {}});
  return g;
}

// Every node in graph order, first record of an id only, tested one by one.
std::vector<std::string> scanned(const tarv_graph::merged::MergedGraph& g, const std::string& query,
                                 const FindOptions& options) {
  Query q = Query::of(query);
  std::vector<std::string> out;
  if (q.raw.empty()) return out;
  std::set<uint64_t> seen;
  for (const auto& r : g.repos)
    for (const auto& node : r.nodes) {
      if (!seen.insert(node.id.value).second) continue;
      auto kind = r.nav.node_kinds.find(node.id);
      if (options.kinds && (kind == r.nav.node_kinds.end() ||
                            std::find(options.kinds->begin(), options.kinds->end(), kind->second) ==
                                options.kinds->end()))
        continue;
      auto name = r.nav.node_names.find(node.id);
      auto qname = r.nav.node_qnames.find(node.id);
      auto tier = tier_of(q, name == r.nav.node_names.end() ? "" : name.text(),
                          qname == r.nav.node_qnames.end() ? "" : qname.text());
      if (tier) out.push_back(std::to_string(node.id.value) + ":" + std::string(tier_name(*tier)));
    }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> searched(const tarv_graph::merged::MergedGraph& g, const std::string& query,
                                  const FindOptions& options) {
  std::vector<std::string> out;
  for (const auto& row : search(g, query, options).rows) out.push_back(std::to_string(row.id.value) + ":" + row.match);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FindIndexTest, SameRowsAndTiersAsAScan) {
  auto g = table_graph();
  const char* queries[] = {"name",      "Name",         "user",        "USER",     "getUserName", "GETUSERNAME",
                           "usr",       "gun",          "état",        "ÉTAT",     "istanbul",    "İstanbul",
                           "stan",      "client",       "orders",      "svc::orders", "svc.orders", "a.b.C",
                           "a/b/c",     "b::c",         "order",       "list",     "handler",     "shadow",
                           "x",         "er",           "zzz",         "  user  ", "::",          "ordertotal"};
  FindOptions functions;
  functions.kinds = std::vector<NodeKindId>{nk::FUNCTION};
  FindOptions none_kept;
  none_kept.kinds = std::vector<NodeKindId>{};
  FindOptions any;
  tarv_testing::StderrCapture quiet;
  // Before the trigrams are built a search tests every row; after, it reads
  // the trigrams. Both find what the reference scan finds.
  for (bool grams : {false, true}) {
    if (grams) tarv_engine::find::build_find_grams(g);
    for (const char* q : queries)
      for (const FindOptions* o : {&any, &functions, &none_kept})
        EXPECT_EQ(searched(g, q, *o), scanned(g, q, *o)) << "query '" << q << "' grams " << grams;
  }
  // The cut keeps the head of the full ranking.
  FindOptions all, two;
  two.top_k = 2;
  for (const char* q : {"user", "orders", "er"}) {
    auto full = search(g, q, all).rows, head = search(g, q, two).rows;
    ASSERT_GE(full.size(), 2u) << q;
    ASSERT_EQ(head.size(), 2u) << q;
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(head[i].id, full[i].id) << q;
  }
}

// Enough rows that the trigrams are gathered over many slices and windows
// of rows, with the names' grams in every range of buckets: the rows each
// bucket lists stay those a scan finds.
TEST(FindIndexTest, TrigramsOfManyRowsFindWhatAScanFinds) {
  tarv_graph::merged::MergedGraph g;
  g.repos.resize(1);
  auto& r = g.repos[0];
  const char* words[] = {"order", "user", "client", "stage", "total", "route", "cache", "index"};
  for (uint64_t i = 1; i <= 20000; ++i) {
    tarv_core::NodeId id(i);
    r.nodes.push_back({id, tarv_core::RepoId(1), tarv_core::Confidence::Strong, {}});
    const std::string name = std::string(words[i % 8]) + words[(i / 8) % 8] + std::to_string(i % 997);
    r.nav.node_names[id] = name;
    r.nav.node_qnames[id] = "pkg" + std::to_string(i % 31) + "::" + name;
    r.nav.node_kinds[id] = nk::FUNCTION;
  }
  FindOptions any;
  tarv_testing::StderrCapture quiet;
  tarv_engine::find::build_find_grams(g);
  for (const char* q : {"orderuser", "cache12", "pkg7::route", "tal99", "dexsta", "user"})
    EXPECT_EQ(searched(g, q, any), scanned(g, q, any)) << "query '" << q << "'";
}

// Queries that repeat their trigrams, up to one far longer than any qname,
// against qnames holding those runs at every length: the rows and tiers stay
// the scan's, each repeated bucket read once.
TEST(FindIndexTest, QueriesRepeatingTheirTrigramsFindWhatAScanFinds) {
  tarv_graph::merged::MergedGraph g;
  g.repos.resize(1);
  auto& r = g.repos[0];
  for (uint64_t i = 1; i <= 600; ++i) {
    tarv_core::NodeId id(i);
    r.nodes.push_back({id, tarv_core::RepoId(1), tarv_core::Confidence::Strong, {}});
    const std::string name = std::string(i % 40, i % 2 ? 'x' : 'a') + (i % 3 ? "ab" : "") + "ab";
    r.nav.node_names[id] = name;
    r.nav.node_qnames[id] = "m" + std::to_string(i % 7) + "::" + name;
    r.nav.node_kinds[id] = nk::FUNCTION;
  }
  FindOptions any;
  tarv_testing::StderrCapture quiet;
  tarv_engine::find::build_find_grams(g);
  for (const std::string& q : {std::string("xxxx"), std::string(30, 'x'), std::string(39, 'a') + "abab",
                               std::string("abababab"), std::string(20000, 'x'), std::string(20000, 'a') + "ab"})
    EXPECT_EQ(searched(g, q, any), scanned(g, q, any)) << "query of " << q.size() << " bytes";
}

// The trigram table lists, for every bucket, each row holding it once and
// the rows ascending, as one pass over the rows gives it: rows that repeat a
// trigram many times, qnames too short for one, and a qname long enough to
// outgrow a row's first table of buckets met, over rows enough to be cut.
TEST(FindIndexTest, TrigramTableListsEachRowOncePerBucketInOrder) {
  tarv_graph::merged::MergedGraph g;
  g.repos.resize(1);
  auto& r = g.repos[0];
  std::string longest;
  for (int i = 0; i < 700; ++i) longest += static_cast<char>('a' + (i * 7) % 26);
  for (uint64_t i = 1; i <= 5000; ++i) {
    tarv_core::NodeId id(i);
    r.nodes.push_back({id, tarv_core::RepoId(1), tarv_core::Confidence::Strong, {}});
    std::string qname = i % 5 == 0   ? "ab"
                        : i % 5 == 1 ? "aaaaaaaaaa::aaaa" + std::to_string(i)
                                     : "p" + std::to_string(i % 13) + "::n" + std::to_string(i);
    if (i == 2500) qname = longest + longest;
    r.nav.node_names[id] = "n" + std::to_string(i);
    r.nav.node_qnames[id] = qname;
    r.nav.node_kinds[id] = nk::FUNCTION;
  }
  tarv_testing::StderrCapture quiet;
  build_find_grams(g);
  auto grams = g.derived().ready<GramIndex>(std::string(kGramKey), g.shape());
  ASSERT_TRUE(grams);
  const auto& rows = answers::shared_locator_index(g)->names;
  std::vector<std::vector<uint32_t>> want(size_t{1} << kGramBits);
  for (uint32_t row = 0; row < rows.size(); ++row) {
    std::set<uint32_t> met;
    const std::string_view q = rows[row].qname_lower;
    for (size_t i = 0; i + 3 <= q.size(); ++i) met.insert(gram(q, i));
    for (uint32_t b : met) want[b].push_back(row);
  }
  ASSERT_EQ(grams->run_offsets.size(), want.size() + 1);
  size_t differ = 0;
  for (size_t b = 0; b < want.size(); ++b) {
    std::vector<uint32_t> got;
    for (const GramRun& run : grams->bucket(static_cast<uint32_t>(b))) {
      // An empty or overlapping run expands to the same rows: each is checked.
      differ += run.first >= run.end || (!got.empty() && run.first <= got.back());
      for (uint32_t row = run.first; row < run.end; ++row) got.push_back(row);
    }
    differ += got != want[b];
  }
  EXPECT_EQ(differ, 0u);
}

TEST(FindIndexTest, SeesNodesAddedAfterItWasBuilt) {
  auto g = table_graph();
  tarv_testing::StderrCapture quiet;
  EXPECT_TRUE(search(g, "freshName", FindOptions{}).rows.empty());
  tarv_core::NodeId id(30);
  g.repos[1].nodes.push_back({id, tarv_core::RepoId(2), tarv_core::Confidence::Strong, {}});
  g.repos[1].nav.node_names[id] = "freshName";
  g.repos[1].nav.node_qnames[id] = "web::freshName";
  auto rows = search(g, "freshName", FindOptions{}).rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].match, "exact_name");
}

// Names and qnames are lowered a word of ASCII bytes at a time: every byte,
// at every place in a word and beside the capitals' neighbours, lowers as
// it does alone, and a text beyond ASCII lowers its ASCII head the same.
TEST(FindIndexTest, LoweringAWordAtATimeLowersEachByteAlone) {
  for (int b = 1; b < 0x80; ++b)
    for (size_t at = 0; at < 17; ++at) {
      std::string text(17, 'Q');
      text[at] = static_cast<char>(b);
      std::string lowered(17, 'q');
      lowered[at] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ASSERT_EQ(answers::lower_chars(text), lowered) << "byte " << b << " at " << at;
    }
  const struct {
    const char* text;
    const char* lowered;
  } cases[] = {
      {"@AZ[`az{", "@az[`az{"},
      {"PkgPath.TypeName.ÉTAT", "pkgpath.typename.état"},
      {"ABCDEFGHÉ", "abcdefghé"},
      {"ÉABCDEFGHIJKLMNOP", "éabcdefghijklmnop"},
      {"Github.COM/İ/X", "github.com/i̇/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(answers::lower_chars(c.text), c.lowered) << c.text;
}

}  // namespace find_index_test
}  // namespace tarv_engine::find
