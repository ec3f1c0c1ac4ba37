#include "engine/src/answers/warm.h"

#include <functional>
#include <system_error>
#include <vector>

#include "activation/src/blast_radius.h"
#include "activation/src/profile.h"
#include "core/src/pool.h"
#include "graph/src/edge_index.h"

namespace tarv_engine::answers {

namespace {

using Task = std::function<void()>;

// Every index the answers read, one task each, run side by side on the pool.
// The name search's come first, so they start first. Indexes that read
// another (the name search's reads the locator's, the blast ranking the
// adjacency) meet at its slot in the graph's cache: whichever task comes
// second helps build it, and a question asked meanwhile does the same for
// the indexes it reads and nothing else. A build that fails is left to the
// question that needs the index, which builds it again and reports it.
std::vector<Task> tasks(const tarv_graph::merged::MergedGraph& graph) {
  return {
      [&] { build_live_set(graph); },
      [&] { find::build_find_index(graph); },
      [&] { tarv_activation::blast::build_indexes(graph, tarv_activation::profile::code_tables()); },
      [&] { tarv_graph::edge_index::build_edges_by_source(graph); },
      [&] { implementors::build_heritage_index(graph); },
      [&] { (void)graph.names_exact(""); },
      [&] { (void)graph.qnames_exact(""); },
      [&] {
        // Two candidates make it build the degrees it ranks them by.
        const tarv_core::NodeId pair[2] = {tarv_core::NodeId{1}, tarv_core::NodeId{2}};
        (void)graph.pick_primary(pair);
      },
  };
}

}  // namespace

void build_indexes(const tarv_graph::merged::MergedGraph& graph) {
  if (graph.repos.empty()) return;
  tarv_core::pool::par_map_caught(tasks(graph), [](const Task& task) {
    task();
    return 0;
  });
}

IndexWarming::IndexWarming(const tarv_graph::merged::MergedGraph& graph) {
  try {
    thread_ = std::thread([&graph] {
      // Whatever fails here, the questions still get their answer: they
      // build what is missing themselves.
      (void)tarv_core::pool::catch_failure([&] {
        build_indexes(graph);
        return 0;
      });
    });
  } catch (const std::system_error&) {
    // No thread: every index is built on first use instead.
  }
}

IndexWarming::~IndexWarming() { wait(); }

void IndexWarming::wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace tarv_engine::answers
