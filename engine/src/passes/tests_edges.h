#pragma once
// Passes over test code: TESTS edges from test modules and functions to what
// they test, TEST cells summarising those edges, and weak confidence for
// code under test, fixture, example and mock segments.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/src/merged.h"
#include "graph/src/view.h"

namespace tarv_engine::passes {

using tarv_graph::merged::MergedGraph;

// qname segments (compared ASCII-lower-cased) that mark test-like code.
inline constexpr std::array<std::string_view, 13> kTestSegmentNames = {
    "e2e",      "test",     "spec",     "tests",    "specs",     "mocks",    "fixture",
    "example",  "fixtures", "examples", "testdata", "__tests__", "__mocks__"};

// The TESTS edges the tests pass appends, in the order it appends them, and
// the lines it prints; read from the graph alone.
struct TestsEdges {
  std::vector<tarv_core::Edge> edges;
  std::vector<std::string> lines;
};
TestsEdges find_tests_edges(const MergedGraph& graph);
// Prints the lines and appends the edges as cross edges.
void append_tests_edges(MergedGraph& graph, TestsEdges found);
// The two together.
void emit_tests_edges(MergedGraph& graph);

// The TESTS edges between two different nodes, in edge-scan order.
std::vector<const tarv_core::Edge*> tests_edges_in(const tarv_graph::view::GraphView& view);

struct TestCellStats {
  uint64_t nodes = 0;
  uint64_t tests = 0;
  uint64_t edges = 0;
  uint64_t fn = 0;
  uint64_t module = 0;
  uint64_t dangling = 0;
  void report() const;
};

// The TEST cell of every tested record, read from the graph alone: its
// place (repository graph, row) and payload, in node order.
struct TestCells {
  struct Made {
    std::pair<size_t, size_t> pos;
    std::string json;
  };
  TestCellStats stats;
  std::vector<Made> payloads;
};
TestCells find_test_cells(const MergedGraph& graph);
// Writes the cells; the counts.
TestCellStats write_test_cells(MergedGraph& graph, TestCells found);
// The two together.
TestCellStats fill_test_cells(MergedGraph& graph);

// The records under test-like qname segments that are not weak yet, as rows
// of their repository graph's node list, run by run in list order.
struct TestPathNodes {
  struct RunRows {
    size_t graph = 0;
    std::vector<uint32_t> rows;
  };
  std::vector<RunRows> runs;
  bool any = false;
};
TestPathNodes find_test_path_nodes(const MergedGraph& graph);
// Makes those records weak.
void weaken_test_path_nodes(MergedGraph& graph, const TestPathNodes& found);
// The two together.
void downgrade_test_paths(MergedGraph& graph);

}  // namespace tarv_engine::passes
