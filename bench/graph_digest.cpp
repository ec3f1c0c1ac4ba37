// Prints a digest of the graph `generate` builds for a directory, one line
// per repository graph and one for the cross edges, so that two engine
// builds can be compared on a large tree: the same lines mean the same
// graph. Node and edge lists are digested in their order; the binders'
// tables, which are hash maps, in the sorted order the store writes.
//
//   graph_digest <dir> [threads] [incremental]
//
// With "incremental" the build reads and refreshes the tree's incremental
// state (parse cache, build snapshot), as `generate(dir, incremental=True)`.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "core/src/pool.h"
#include "engine/src/pipeline/steps/driver.h"
#include "store/src/code_section.h"
#include "store/src/container.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <dir> [threads]\n", argv[0]);
    return 2;
  }
  // The build's parallel steps use the process-wide pool, sized on first
  // use from TARV_THREADS: a thread count given here goes there.
  if (argc > 2 && std::strtoul(argv[2], nullptr, 10) != 0) ::setenv("TARV_THREADS", argv[2], 1);
  const bool incremental = argc > 3 && std::string(argv[3]) == "incremental";
  auto outcome = tarv_core::pool::global().run([&] { return tarv_engine::build::generate_one_opts(argv[1], incremental, {}); });
  if (!outcome) {
    std::fprintf(stderr, "build failed: %s\n", outcome.error().message.c_str());
    return 1;
  }
  const auto& r = outcome.value();
  namespace cs = tarv_store::code_section;
  for (size_t i = 0; i < r.graph.repos.size(); ++i) {
    const auto& g = r.graph.repos[i];
    auto enc = cs::encode_repo_graph_counted(g, nullptr);
    if (!enc) {
      std::fprintf(stderr, "graph %zu: %s\n", i, enc.error().message.c_str());
      return 1;
    }
    std::printf("graph %zu nodes=%zu edges=%zu calls=%zu refs=%zu digest=%s\n", i, g.nodes.size(), g.edges.size(),
                g.unresolved_calls.size(), g.unresolved_refs.size(),
                tarv_store::container::hex_xxhash64(enc->bytes).c_str());
  }
  auto cross = cs::encode_cross_edges(r.graph.cross_edges);
  if (!cross) return 1;
  std::printf("cross edges=%zu digest=%s\n", r.graph.cross_edges.size(),
              tarv_store::container::hex_xxhash64(cross->bytes).c_str());
  std::printf("parse_errors=%zu\n", r.parse_errors.size());
  return 0;
}
