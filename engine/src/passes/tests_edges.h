#pragma once
// Passes over test code: TESTS edges from test modules and functions to what
// they test, TEST cells summarising those edges, and weak confidence for
// code under test, fixture, example and mock segments.
#include <array>
#include <cstdint>
#include <string_view>

#include "graph/src/merged.h"

namespace tarv_engine::passes {

using tarv_graph::merged::MergedGraph;

// qname segments (compared ASCII-lower-cased) that mark test-like code.
inline constexpr std::array<std::string_view, 13> kTestSegmentNames = {
    "e2e",      "test",     "spec",     "tests",    "specs",     "mocks",    "fixture",
    "example",  "fixtures", "examples", "testdata", "__tests__", "__mocks__"};

void emit_tests_edges(MergedGraph& graph);

struct TestCellStats {
  uint64_t nodes = 0;
  uint64_t tests = 0;
  uint64_t edges = 0;
  uint64_t fn = 0;
  uint64_t module = 0;
  uint64_t dangling = 0;
  void report() const;
};

TestCellStats fill_test_cells(MergedGraph& graph);

void downgrade_test_paths(MergedGraph& graph);

}  // namespace tarv_engine::passes
