#pragma once
// The Go build's last two steps, the implicit interfaces and the methods
// that implement interface methods, read only declarations: the types and
// interfaces, their members and the methods' signatures, the promoted
// methods, the embeds, the packages and what their files import, and the
// IMPLEMENTS edges already made. An edit that leaves all of that as it was
// (a function body, a new function) gives exactly the edges of the last
// run, so an incremental build keeps the two steps' output and appends it
// again instead of matching every interface anew.
//
// The key digests everything the steps read, in a fixed order, so a key
// that matches pins their answer. The edges are kept as positions into the
// key's declaration table, ordered by id: the steps append their edges
// sorted by id, so the positions climb and are kept as small steps.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/src/bind/go_iface.h"
#include "graph/src/bind/go_packages.h"
#include "graph/src/types.h"

namespace tarv_graph::build {

struct GoKeptKey {
  uint64_t lo = 0, hi = 0;
  friend bool operator==(const GoKeptKey&, const GoKeptKey&) = default;
};

// Where a build keeps the steps' output between runs. Either may be called
// from a worker; a failed write only costs the next run its shortcut.
struct GoKeptStore {
  // The payload kept under `key`, or none.
  std::function<std::optional<std::string>(const GoKeptKey&)> read;
  std::function<void(const GoKeptKey&, std::string_view payload)> write;
  // Whether any output is kept at all, before a key is known.
  std::function<bool()> held;
};

// What the two steps read, digested, and the tables the digest pins.
struct GoImplementsInputs {
  GoKeptKey key;
  // The types, interfaces and methods, ascending by id, once each.
  std::vector<NodeId> decls;
};

// The edges' part of the key, taken before the steps append any.
GoKeptKey go_implements_edge_digest(const RepoGraph& graph);

// Digests the steps' inputs as they stand right before the implicit step,
// `edges` from `go_implements_edge_digest`. It reads no edge, so it may run
// beside the steps themselves.
GoImplementsInputs go_implements_inputs(const RepoGraph& graph, const GoPackages& packages,
                                        std::span<const std::string> module_dirs, const GoKeptKey& edges);

// What the two steps made: `edges` is what they appended, the implicit
// step's `implicit_edges` first, each as its ends and its shape (which of
// the steps' four evidence cells it carries, and its confidence).
struct GoImplementsOutput {
  struct Kept {
    NodeId from, to;
    uint8_t shape = 0;
  };
  std::optional<ImplicitReport> implicit;
  size_t method_pairs = 0;
  size_t implicit_edges = 0;
  std::vector<Kept> edges;
};

// Appends edges [begin, end) of `out` to the graph as the steps made them.
void append_go_implements(RepoGraph& graph, const GoImplementsOutput& out, size_t begin, size_t end);

// The output in its kept form; none when an edge does not fit the form
// (then it is not kept).
std::optional<std::string> encode_go_implements(const GoImplementsInputs& inputs,
                                                const std::optional<ImplicitReport>& implicit, size_t method_pairs,
                                                size_t implicit_edges, std::span<const tarv_core::Edge> edges);

// The output kept in `payload` for `inputs`; none for bytes that do not
// read back whole (short, corrupt, another version).
std::optional<GoImplementsOutput> decode_go_implements(std::string_view payload, const GoImplementsInputs& inputs);

}  // namespace tarv_graph::build
