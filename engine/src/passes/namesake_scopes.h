#pragma once
// The modules of one name, ordered by their scopes, so that a test module
// finds the namesakes that share most of its scope without weighing every
// one of them: a name such as util.py can stand in thousands of places, and
// so can its test.
//
// Sorted segment by segment, the namesakes that share a run of leading
// scope segments with a test stand together, and those sharing the most
// stand beside the place the test's own scope sorts to. A search and a walk
// over the best ones cost what the answer holds; the order costs one sort of
// the namesakes, which a name of a few places is not worth.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/node_id.h"

namespace tarv_engine::passes {

// How many leading segments of their scopes (every "::" segment but the
// last) two qnames share.
size_t shared_scope(std::string_view a, std::string_view b);

// A module of the name, as a test weighs it. A namesake of `group` 0 is a
// candidate of every test; one of another group only of the tests of that
// group (a bare module of one repository graph).
struct Namesake {
  std::string_view name;
  uint64_t group = 0;
  tarv_core::NodeId node;
};

class NamesakeScopes {
 public:
  // Names of fewer places are weighed one by one.
  static constexpr size_t kMinOrdered = 16;

  // `namesakes` in list order; the texts must outlive the order.
  explicit NamesakeScopes(std::vector<Namesake> namesakes);

  // The list positions of the candidates of a test named `name`, of group
  // `group`, that share the most scope with it, in list order; a namesake
  // that is the test's own node is none. Empty when there is no candidate.
  std::vector<size_t> best(std::string_view name, uint64_t group, tarv_core::NodeId self) const;

  // The same candidates as runs of the scope order, found by search alone:
  // tests of one place share them, so the runs name the answer without
  // listing it. `self_inside` tells that the test's own node stands in a run
  // (it is left out of the list).
  struct Block {
    struct Run {
      size_t begin = 0, end = 0;
      bool operator==(const Run&) const = default;
    };
    Run runs[2];
    size_t count = 0;
    bool self_inside = false;
  };
  Block best_block(std::string_view name, uint64_t group, tarv_core::NodeId self) const;
  // The list positions of a block's candidates, in list order.
  std::vector<size_t> members(const Block& block, tarv_core::NodeId self) const;
  // How many namesakes are candidates of a test of `group`, its own node
  // among them.
  size_t candidates(uint64_t group) const;

 private:
  std::vector<Namesake> namesakes_;
  std::vector<size_t> order_;  // positions, by group, then scope, then position
  std::vector<std::pair<tarv_core::NodeId, size_t>> by_node_;  // (node, place in `order_`), sorted
};

}  // namespace tarv_engine::passes
