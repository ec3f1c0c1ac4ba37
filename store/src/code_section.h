#pragma once
// One repository graph as one shard: nodes, edges and kinds in the container
// core, the binders' tables in the "code" section, and the shard's string
// table in "strings". Every stored list is sorted by its key, so a graph's
// bytes depend on its content alone and an unchanged shard is recognised by
// its hash.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "graph/src/types.h"
#include "store/src/code_spans.h"
#include "store/src/container.h"
#include "store/src/error.h"
#include "store/src/strings.h"

namespace tarv_store::code_section {

using tarv_core::NodeId;
using tarv_graph::types::RepoGraph;

inline constexpr std::string_view kCodeSection = "code";

// The section ends in its root: an (offset, count) pair for each of its lists.
inline constexpr size_t kCodeRootLists = 12;
inline constexpr size_t kCodeRootSize = kCodeRootLists * 8;

using NamedIds = std::vector<std::pair<std::string, NodeId>>;

namespace detail {

// Lists shorter than this are sorted whole.
inline constexpr size_t kBucketedFrom = 1024;

// (id, value(entry)) for every entry of a map keyed by node id, in id order.
// Node ids are hashes, spread evenly over their range: the pairs are placed
// straight into buckets of their leading bits, two to four to a bucket, and
// each bucket is then sorted on its own, which costs a fraction of a sort
// of the whole list. A map's keys are distinct, so this is the order any
// sort by id gives.
template <typename Map, typename Value>
auto in_id_order(const Map& m, Value&& value) {
  using V = std::decay_t<std::invoke_result_t<Value&, const typename Map::value_type&>>;
  using Pair = std::pair<NodeId, V>;
  const size_t n = m.size();
  std::vector<Pair> out(n);
  auto by_id = [](const Pair& a, const Pair& b) { return a.first < b.first; };
  if (n < kBucketedFrom || n > UINT32_MAX) {
    size_t i = 0;
    for (const auto& e : m) out[i++] = Pair{e.first, value(e)};
    std::sort(out.begin(), out.end(), by_id);
    return out;
  }
  const int bits = std::min(20, static_cast<int>(std::bit_width(n)) - 2);
  const int shift = 64 - bits;
  // `end[b + 1]` counts bucket b, then is where it starts, then where it
  // ends once its pairs are placed.
  std::vector<uint32_t> end((size_t{1} << bits) + 1, 0);
  for (const auto& e : m) ++end[(e.first.value >> shift) + 1];
  for (size_t b = 1; b < end.size(); ++b) end[b] += end[b - 1];
  for (const auto& e : m) out[end[e.first.value >> shift]++] = Pair{e.first, value(e)};
  size_t begin = 0;
  for (size_t b = 0; b + 1 < end.size(); ++b) {
    const size_t stop = end[b];
    if (stop - begin > 16) {
      std::sort(out.begin() + begin, out.begin() + stop, by_id);
    } else {
      for (size_t i = begin + 1; i < stop; ++i)
        for (size_t j = i; j > begin && out[j].first < out[j - 1].first; --j) std::swap(out[j], out[j - 1]);
    }
    begin = stop;
  }
  return out;
}

}  // namespace detail

struct CodeNavStore {
  std::vector<std::pair<NodeId, std::string>> names;
  std::vector<std::pair<NodeId, std::string>> qnames;
  std::vector<std::pair<NodeId, NodeId>> parents;
  std::vector<std::pair<NodeId, std::vector<NodeId>>> children;

  static CodeNavStore from_owned(const tarv_code_domain::CodeNav& nav);
  tarv_code_domain::CodeNav to_owned(const std::vector<std::pair<NodeId, tarv_core::NodeKindId>>& kinds) const;
  friend bool operator==(const CodeNavStore&, const CodeNavStore&) = default;
};

struct SymbolTableStore {
  NamedIds modules;
  std::vector<std::pair<NodeId, NamedIds>> module_members;
  std::vector<std::pair<NodeId, NamedIds>> type_methods;
  std::vector<std::pair<NodeId, NamedIds>> interface_methods;
  std::vector<std::pair<NodeId, NamedIds>> member_table_4;

  static SymbolTableStore from_owned(const tarv_graph::types::SymbolTable& table);
  tarv_graph::types::SymbolTable to_owned_table() const;
  friend bool operator==(const SymbolTableStore&, const SymbolTableStore&) = default;
};

struct CodeSection {
  CodeNavStore nav;
  SymbolTableStore symbols;
  std::vector<tarv_code_domain::CallSite> call_sites;
  std::vector<tarv_code_domain::UnresolvedRef> unresolved_refs;
  std::vector<NodeId> properties;

  static CodeSection from_repo_graph(const RepoGraph& graph);
  bool is_empty() const;
  friend bool operator==(const CodeSection&, const CodeSection&) = default;
};

// The "code" section's archived bytes, their check, and the owned copy of
// validated bytes.
error::StoreResult<std::string> archive_code_section(const CodeSection& section);
std::optional<std::string> validate_code_section(std::string_view bytes);
CodeSection read_code_section(std::string_view validated);

struct EncodedCodeShard {
  std::string bytes;
  uint64_t evidence_interned = 0;
  uint64_t evidence_kept = 0;
  uint64_t spanned = 0;
  uint64_t inline_ = 0;
  int64_t saved_bytes = 0;
  bool wrote_code_section = false;
  bool wrote_strings_section = false;
};

struct InternOutcome {
  std::optional<container::EncodedSection> strings;
  uint64_t evidence_interned = 0;
  uint64_t evidence_kept = 0;
  uint64_t spanned = 0;
  uint64_t inline_ = 0;
  int64_t saved_bytes = 0;
};

error::StoreResult<InternOutcome> intern_for_write(container::Container& container, const CodeSource* source);
error::StoreResult<EncodedCodeShard> encode_repo_graph_counted(const RepoGraph& graph, const CodeSource* source);
error::StoreResult<EncodedCodeShard> encode_cross_edges(const std::vector<tarv_core::Edge>& edges);
// The same bytes handed to `sink` in file order as they are made, never the
// whole file at once; the returned shard's `bytes` stay empty.
error::StoreResult<EncodedCodeShard> encode_repo_graph_to(const RepoGraph& graph, const CodeSource* source,
                                                          const container::ByteSink& sink);
error::StoreResult<EncodedCodeShard> encode_cross_edges_to(const std::vector<tarv_core::Edge>& edges,
                                                           const container::ByteSink& sink);
error::StoreResult<std::pair<RepoGraph, CodeLoadCounts>> decode_repo_graph_counted(
    const container::MmapContainer& file, const CodeSource* source);

}  // namespace tarv_store::code_section
