#pragma once
// Cycles in an adjacency: the strongly connected components that hold a
// cycle, and one shortest concrete loop through a chosen node, so an answer
// can show a real cycle edge by edge rather than a bare set of nodes.
#include <span>
#include <vector>

#include "activation/src/algo/adjacency.h"

namespace tarv_activation::algo::cycles {

using Component = std::vector<tarv_core::NodeId>;  // ascending ids

// One edge of a witness cycle.
struct Hop {
  tarv_core::NodeId from;
  tarv_core::EdgeCategoryId category = 0;
  tarv_core::NodeId to;

  friend bool operator==(const Hop&, const Hop&) = default;
};

// Components with a cycle (two or more members, or one with a self-loop),
// ordered by their smallest member. Iterative: deep graphs cannot exhaust the
// thread's stack.
std::vector<Component> strongly_connected(const Adjacency& adj);

// A shortest cycle through `start` using only members of `component`, from
// `start` back to it; empty when there is none.
std::vector<Hop> witness_cycle(const Adjacency& adj, std::span<const tarv_core::NodeId> component,
                               tarv_core::NodeId start);

}  // namespace tarv_activation::algo::cycles
