// The answers of find, pack and blast radius on a generated call graph large
// enough that their indexes and the ranking split their work over the pool,
// pinned by a digest of the JSON: a faster index build or ranking step must
// leave every byte as it was. On a mismatch the test prints the new digest;
// update it only for a change that is meant to alter answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "activation/src/algo/splitmix.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/pool.h"
#include "engine/src/answers/blast.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/pack.h"
#include "engine/src/answers/warm.h"
#include "engine/src/pipeline/steps/driver.h"
#include "testing/src/stderr_capture.h"

namespace answers_digest_test {

namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

// Three repositories of packages of 10 files; each file a MODULE and 9
// FUNCTIONs with a POSITION cell, every function calling two others (one
// call in ten into a shared library package), a few HTTP cross edges, and
// a `main` per package as the entry points.
MergedGraph generated(uint32_t n) {
  constexpr uint32_t kRepos = 3, kPerFile = 10, kPerPackage = 100;
  MergedGraph g;
  g.repos.resize(kRepos);
  for (uint32_t r = 0; r < kRepos; ++r) g.repos[r].repo = tarv_core::RepoId{r + 1};
  tarv_activation::algo::SplitMix64 rng{11};
  const uint32_t packages = n / kPerPackage, library = packages / 20 + 1;
  auto id_of = [](uint32_t i) { return NodeId(tarv_activation::algo::mix64(i + 1)); };
  auto repo_of = [&](uint32_t i) { return (i / kPerPackage) % kRepos; };
  for (uint32_t i = 0; i < packages * kPerPackage; ++i) {
    auto& r = g.repos[repo_of(i)];
    const bool module = i % kPerFile == 0;
    std::string name = module ? fmt::format("m{}", i / kPerFile)
                       : i % kPerPackage == 1 ? std::string("main")
                                              : fmt::format("{}Order{}", i % 3 ? "handle" : "Handle", i % 700);
    std::string qname = fmt::format("p{}::m{}::{}", i / kPerPackage, i / kPerFile, name);
    std::vector<tarv_core::Cell> cells = {
        {tarv_code_domain::cell_type::POSITION,
         // Spelt, as a build keeps positions.
         tarv_code_domain::cells::position_payload(fmt::format(R"({{"file":"p{}/m{}.go","start_line":{},"end_line":{}}})",
                                                                i / kPerPackage, i / kPerFile, i % kPerFile + 1,
                                                                i % kPerFile + 1))}};
    r.nodes.push_back({id_of(i), r.repo, tarv_core::Confidence::Strong, std::move(cells)});
    r.nav.record(id_of(i), name, qname, module ? nk::MODULE : nk::FUNCTION, std::nullopt);
    if (module) continue;
    r.edges.push_back({id_of(i - i % kPerFile), id_of(i), ec::DEFINES, {}, {}});
    for (int c = 0; c < 2; ++c) {
      uint32_t package = i / kPerPackage;
      if (rng.below(10) == 0) package = static_cast<uint32_t>(rng.below(library));
      uint32_t j = package * kPerPackage + static_cast<uint32_t>(rng.below(kPerPackage));
      if (j % kPerFile == 0) ++j;
      r.edges.push_back({id_of(i), id_of(j), ec::CALLS, {}, {}});
    }
    if (rng.below(100) == 0) {
      uint32_t j = static_cast<uint32_t>(rng.below(packages * kPerPackage));
      if (repo_of(j) != repo_of(i) && j % kPerFile != 0) g.cross_edges.push_back({id_of(i), id_of(j), ec::HTTP_CALLS, {}, {}});
    }
  }
  return g;
}

uint64_t fnv1a(uint64_t h, const std::string& s) {
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return (h ^ 0xff) * 0x100000001b3ull;
}

uint64_t digest(const MergedGraph& g) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto live = tarv_engine::answers::entrypoint_reachable_shared(g);
  h = fnv1a(h, std::to_string(live->size()));
  tarv_engine::find::FindOptions fo;
  fo.top_k = 50;
  for (const char* q : {"handleOrder17", "HandleOrder3", "order1", "p4::m41", "main", "dleord", "nothing"})
    h = fnv1a(h, tarv_engine::find::find_json(g, *live, q, fo));
  for (auto walk : {tarv_graph::blast::Reach::Both, tarv_graph::blast::Reach::Forward,
                    tarv_graph::blast::Reach::Backward}) {
    tarv_engine::answers::BlastOptions bo;
    bo.depth = 4;
    bo.direction = walk;
    for (const char* seed : {"p3::m31::HandleOrder312", "p0::m2::handleOrder25"})
      h = fnv1a(h, tarv_engine::answers::blast_json(tarv_engine::answers::blast_radius(g, {seed}, bo)));
  }
  h = fnv1a(h, tarv_engine::pack::pack_json(tarv_engine::pack::pack(g, "handleOrder17", {})));
  return h;
}

TEST(AnswersDigestTest, GeneratedGraphAnswersStayByteIdentical) {
  tarv_testing::StderrCapture quiet;
  constexpr uint64_t kExpected = 0x958f72c040d2ac46;
  const MergedGraph lazy = generated(60000);
  const uint64_t lazy_digest = digest(lazy);
  EXPECT_EQ(lazy_digest, kExpected) << fmt::format("digest {:#x}", lazy_digest);
  // The same with the indexes building on the pool while the questions run.
  const MergedGraph warmed = generated(60000);
  tarv_engine::answers::IndexWarming warming(warmed);
  EXPECT_EQ(digest(warmed), lazy_digest);
  // And with every index built before the first question.
  const MergedGraph built = generated(60000);
  tarv_engine::answers::build_indexes(built);
  EXPECT_EQ(digest(built), lazy_digest);
}

// The same graph held by one repository graph, alone and with an empty
// second one: the indexes take shortcuts for a single repository graph
// (its node positions are the name rows, its qname table places every
// node), and the answers must not tell the two apart.
TEST(AnswersDigestTest, OneRepositoryGraphAnswersAsSeveralDo) {
  tarv_testing::StderrCapture quiet;
  const MergedGraph three = generated(20000);
  MergedGraph one;
  one.repos.resize(1);
  one.repos[0].repo = tarv_core::RepoId{1};
  for (const auto& r : three.repos) {
    for (const auto& n : r.nodes) {
      one.repos[0].nodes.push_back(n);
      one.repos[0].nav.record(n.id, r.nav.node_names.at(n.id), r.nav.node_qnames.at(n.id), r.nav.node_kinds.at(n.id),
                              std::nullopt);
    }
    one.repos[0].edges.insert(one.repos[0].edges.end(), r.edges.begin(), r.edges.end());
  }
  one.cross_edges = three.cross_edges;
  MergedGraph two = one;
  two.repos.emplace_back().repo = tarv_core::RepoId{2};
  EXPECT_EQ(digest(one), digest(two));
}

// The blast radius of many seeds at every depth up to 4, each direction, as
// one digest per direction and depth: the ranking prints its scores to the
// bit, so a step that sums in another order moves a digest. Rows per cell
// of the table, in the order of `kReaches` then depth 1..4.
constexpr std::array<tarv_graph::blast::Reach, 3> kReaches = {
    tarv_graph::blast::Reach::Both, tarv_graph::blast::Reach::Forward, tarv_graph::blast::Reach::Backward};
using BlastDigests = std::array<uint64_t, 12>;

BlastDigests blast_digests(const MergedGraph& g, const std::vector<std::string>& seeds) {
  BlastDigests out{};
  for (size_t r = 0; r < kReaches.size(); ++r)
    for (uint64_t depth = 1; depth <= 4; ++depth) {
      tarv_engine::answers::BlastOptions bo;
      bo.depth = depth;
      bo.direction = kReaches[r];
      uint64_t h = 0xcbf29ce484222325ull;
      for (const auto& seed : seeds)
        h = fnv1a(h, tarv_engine::answers::blast_json(tarv_engine::answers::blast_radius(g, {seed}, bo)));
      out[r * 4 + depth - 1] = h;
    }
  return out;
}

// Every `step`-th qname of the graph's functions, in qname order, at most `most`.
std::vector<std::string> function_qnames(const MergedGraph& g, size_t step, size_t most) {
  std::vector<std::string> all;
  for (const auto& r : g.repos)
    for (const auto& [id, kind] : r.nav.node_kinds)
      if (kind == nk::FUNCTION || kind == nk::METHOD) all.push_back(std::string(r.nav.node_qnames.at(id)));
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<std::string> picked;
  for (size_t i = 0; i < all.size() && picked.size() < most; i += step) picked.push_back(all[i]);
  return picked;
}

void expect_digests(const BlastDigests& got, const BlastDigests& expected) {
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], expected[i]) << fmt::format("{} depth {}: digest {:#x}", tarv_graph::blast::reach_name(kReaches[i / 4]),
                                                  i % 4 + 1, got[i]);
}

// Large enough that the ranking's steps and its reached sets split over the
// pool, small enough for 200 seeds in each of the twelve cells.
TEST(AnswersDigestTest, BlastRadiusOfManySeedsStaysByteIdentical) {
  tarv_testing::StderrCapture quiet;
  const MergedGraph g = generated(20000);
  const auto seeds = function_qnames(g, 89, 200);
  ASSERT_EQ(seeds.size(), 200u);
  expect_digests(blast_digests(g, seeds), {
      0x5df0783790981987, 0x21ac281d1c2a0844, 0x8bd51c177cf5c26d, 0x250c07ab3fdb5240,
      0x1cec1a32bcac0b8b, 0x2bece70aab431d5e, 0x610d4ede710fbb92, 0xff819e363c6ac26e,
      0x951709d0802398f5, 0x360bf1629817f0e7, 0x6d164e5b98dca17a, 0xe844453c1a0fd386,
  });
}

// Radii asked at once from the pool's threads, each ranking on the pool in
// turn (a thread waiting for its blocks may pick up another radius), come
// out as they do one at a time.
TEST(AnswersDigestTest, BlastRadiiAskedAtOnceAnswerAsAlone) {
  tarv_testing::StderrCapture quiet;
  const MergedGraph g = generated(20000);
  const auto seeds = function_qnames(g, 401, 24);
  tarv_engine::answers::BlastOptions bo;
  auto answer = [&](const std::string& seed) {
    return tarv_engine::answers::blast_json(tarv_engine::answers::blast_radius(g, {seed}, bo));
  };
  std::vector<std::string> alone;
  for (const auto& s : seeds) alone.push_back(answer(s));
  EXPECT_EQ(tarv_core::pool::par_map_ordered(seeds, answer), alone);
}

// The same on a real build (gin as Debian installs it): many edge
// categories, so more distinct weights than the generated graph has.
TEST(AnswersDigestTest, BlastRadiusOnRealCodeStaysByteIdentical) {
  const std::filesystem::path root = "/usr/share/gocode/src/github.com/gin-gonic/gin";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "golang-github-gin-gonic-gin-dev is not installed";
  tarv_testing::StderrCapture quiet;
  // No file may be cut short by a busy machine.
  ::setenv("TARV_PARSE_BUDGET_MS", "0", 1);
  auto r = tarv_engine::build::generate_one_inner(root.string(), root.string(), nullptr, {});
  ::unsetenv("TARV_PARSE_BUDGET_MS");
  auto* built = (r.ok() ? &r.value() : nullptr);
  ASSERT_NE(built, nullptr);
  const auto seeds = function_qnames(built->graph, 3, 200);
  ASSERT_GE(seeds.size(), 100u);
  expect_digests(blast_digests(built->graph, seeds), {
      0x7278cc127e6a4993, 0xfd90497ff95cf02d, 0xe6d06d9314e3f3b4, 0x7e4fc39172316b80,
      0xd2d8f4ce32cd6b12, 0x90cef8343e184650, 0x4fd20e3ce26a89ee, 0x59270a603a54fe5d,
      0xf0ed704602d432da, 0xccdb15501acfb9aa, 0x44e5e2198b9d50e9, 0xf04b4e8c9344f241,
  });
}

}  // namespace answers_digest_test
