#pragma once
// Generated merged graphs for the benchmarks that measure work over a whole
// graph (answers, merged-graph queries, the pass table, the resolvers). Each
// build is made once per size and kept for the process, so every iteration
// and every benchmark of one size reads the same graph.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "activation/src/algo/splitmix.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/merged.h"

namespace tarv_bench {

// The build of size `n` made by `Make(n)` on the first call, the same object
// after: one cache per maker function.
template <auto Make>
auto& cached(uint32_t n) {
  using T = decltype(Make(n));
  static std::map<uint32_t, std::unique_ptr<T>> cache;
  auto& slot = cache[n];
  if (!slot) slot = std::make_unique<T>(Make(n));
  return *slot;
}

// A merged graph of `repos` empty repositories, numbered from 1.
inline tarv_graph::merged::MergedGraph empty_merged(uint32_t repos) {
  tarv_graph::merged::MergedGraph g;
  g.repos.resize(repos);
  for (uint32_t r = 0; r < repos; ++r) g.repos[r].repo = tarv_core::RepoId{r + 1};
  return g;
}

// Appends a strong node with `cells` and its navigation record.
inline void add_node(tarv_graph::types::RepoGraph& repo, tarv_core::NodeId id, tarv_core::NodeKindId kind,
                     std::string_view name, std::string_view qname, std::optional<tarv_core::NodeId> parent = {},
                     std::vector<tarv_core::Cell> cells = {}) {
  repo.nodes.push_back(tarv_core::Node{id, repo.repo, tarv_core::Confidence::Strong, std::move(cells)});
  repo.nav.record(id, name, qname, kind, parent);
}

// The same, the id made from the kind and qname as the parsers make it.
inline tarv_core::NodeId add_node(tarv_graph::types::RepoGraph& repo, tarv_core::NodeKindId kind,
                                  std::string_view name, std::string_view qname,
                                  std::optional<tarv_core::NodeId> parent = {},
                                  std::vector<tarv_core::Cell> cells = {}) {
  tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo.repo, kind, qname);
  add_node(repo, id, kind, name, qname, parent, std::move(cells));
  return id;
}

// A call graph shaped like a large code base: 10 repositories; files of one
// MODULE and 9 FUNCTIONs (DEFINES edges); packages of 20 files whose
// functions call two functions of their own package; one call in ten goes to
// a shared library package (the first 5% of packages); one HTTP cross edge
// per 100 functions to another repository. About 2.6 edges per node.
struct CallGraph {
  tarv_graph::merged::MergedGraph graph;
  std::vector<tarv_core::NodeId> functions;  // every function, in build order
  std::vector<std::string> qnames;           // about one function in 50
  std::vector<std::string> names;            // 64 short function names
};

struct CallGraphShape {
  std::string_view function_prefix = "fn";  // function names: <prefix><i mod 5000>
  bool positions = false;                   // a POSITION cell on every node
};

inline CallGraph make_call_graph(uint32_t n, CallGraphShape shape) {
  namespace algo = tarv_activation::algo;
  namespace ec = tarv_code_domain::edge_category;
  namespace nk = tarv_code_domain::node_kind;
  using tarv_core::NodeId;
  constexpr uint32_t kRepos = 10, kPerFile = 10, kFilesPerPackage = 20;
  CallGraph b;
  algo::SplitMix64 rng{2024};
  tarv_graph::merged::MergedGraph& g = b.graph;
  g = empty_merged(kRepos);
  const uint32_t per_package = kPerFile * kFilesPerPackage;
  const uint32_t packages = n / per_package;
  const uint32_t library = std::max<uint32_t>(1, packages / 20);
  auto id_of = [](uint32_t i) { return NodeId(algo::mix64(i + 1)); };
  auto repo_of = [&](uint32_t i) { return (i / per_package) % kRepos; };
  for (uint32_t i = 0; i < packages * per_package; ++i) {
    auto& r = g.repos[repo_of(i)];
    NodeId id = id_of(i);
    bool module = i % kPerFile == 0;
    std::string name =
        module ? fmt::format("m{}", i / kPerFile) : fmt::format("{}{}", shape.function_prefix, i % 5000);
    std::string qname = fmt::format("p{}::m{}::{}", i / per_package, i / kPerFile, name);
    std::vector<tarv_core::Cell> cells;
    if (shape.positions)
      cells.push_back({tarv_code_domain::cell_type::POSITION,
                       tarv_core::CellPayload::json(
                           fmt::format(R"({{"file":"p{}/m{}.go","start_line":{},"end_line":{}}})", i / per_package,
                                       i / kPerFile, i % kPerFile, i % kPerFile))});
    r.nodes.push_back({id, r.repo, {}, std::move(cells)});
    r.nav.record(id, name, qname, module ? nk::MODULE : nk::FUNCTION, std::nullopt);
    if (module) continue;
    b.functions.push_back(id);
    if (rng.below(50) == 0) b.qnames.push_back(qname);
    r.edges.push_back({id_of(i - i % kPerFile), id, ec::DEFINES, {}, {}});
    uint32_t package = i / per_package;
    for (int c = 0; c < 2; ++c) {
      uint32_t target_package = package;
      if (rng.below(10) == 0) target_package = static_cast<uint32_t>(rng.below(library));
      uint32_t j = target_package * per_package + static_cast<uint32_t>(rng.below(per_package));
      if (j % kPerFile == 0) ++j;
      r.edges.push_back({id, id_of(j), ec::CALLS, {}, {}});
    }
    if (rng.below(100) == 0) {
      uint32_t j = static_cast<uint32_t>(rng.below(packages * per_package));
      if (repo_of(j) != repo_of(i) && j % kPerFile != 0)
        g.cross_edges.push_back({id, id_of(j), ec::HTTP_CALLS, {}, {}});
    }
  }
  for (uint32_t k = 0; k < 64; ++k) b.names.push_back(fmt::format("{}{}", shape.function_prefix, 1 + rng.below(4998)));
  return b;
}

}  // namespace tarv_bench
