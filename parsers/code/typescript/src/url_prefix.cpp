// URL-prefix builders: a function of the file that takes a parameter and
// whose code, or the code it calls up to two levels down, mentions exactly
// one URL-prefix member. The repository-level folding of client paths reads
// the facts recorded here.
#include <algorithm>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/edge_category.h"
#include "parsers/code/typescript/src/call_walk.h"
#include "parsers/code/typescript/src/resolve.h"

namespace tarv_parser_typescript {

namespace {

// The distinct prefix keys met, in the order met, each with the first name
// met for it. Two are enough: a builder whose code reaches two keys is
// ambiguous whatever else it reaches, so a list stops growing at two.
struct KeyList {
  std::vector<std::pair<std::string, std::string_view>> keys;

  bool full() const { return keys.size() >= 2; }
  void add(std::string_view key, std::string_view name) {
    if (full()) return;
    for (const auto& k : keys)
      if (k.first == key) return;
    keys.emplace_back(std::string(key), name);
  }
  void merge(const KeyList& other) {
    for (const auto& [key, name] : other.keys) add(key, name);
  }
};

}  // namespace

UrlPrefixScan url_prefix_facts(const absl::flat_hash_map<NodeId, size_t>& param_counts,
                               const std::vector<UrlPrefixRef>& url_prefix_refs,
                               const std::vector<tarv_core::Edge>& edges) {
  absl::flat_hash_map<NodeId, std::vector<NodeId>> builder_calls;
  absl::flat_hash_set<std::pair<NodeId, NodeId>> listed;
  for (const tarv_core::Edge& e : edges) {
    if (e.category != tarv_code_domain::edge_category::CALLS) continue;
    if (!param_counts.contains(e.from) || !param_counts.contains(e.to)) continue;
    if (listed.insert({e.from, e.to}).second) builder_calls[e.from].push_back(e.to);
  }
  absl::flat_hash_map<NodeId, std::vector<std::pair<size_t, std::string_view>>> prefix_mentions;
  for (const UrlPrefixRef& r : url_prefix_refs) prefix_mentions[r.from].emplace_back(r.start_byte, r.name);

  // Each callable's own mentions, and those of the callables it calls, read
  // once: a callable that many builders reach is not read again for each.
  absl::flat_hash_map<NodeId, KeyList> own;
  for (auto& [id, list] : prefix_mentions) {
    std::sort(list.begin(), list.end());
    KeyList& keys = own[id];
    for (const auto& [start, name] : list) keys.add(prefix_name_key(name), name);
  }
  const KeyList none;
  auto own_keys = [&](NodeId id) -> const KeyList& {
    auto it = own.find(id);
    return it == own.end() ? none : it->second;
  };
  absl::flat_hash_map<NodeId, KeyList> callee_keys;
  auto callees_keys = [&](NodeId id) -> const KeyList& {
    auto [it, fresh] = callee_keys.try_emplace(id);
    if (fresh) {
      if (auto calls = builder_calls.find(id); calls != builder_calls.end())
        for (NodeId callee : calls->second) {
          if (it->second.full()) break;
          it->second.merge(own_keys(callee));
        }
    }
    return it->second;
  };

  std::vector<NodeId> candidates;
  for (const auto& [id, count] : param_counts)
    if (count != 0) candidates.push_back(id);
  std::sort(candidates.begin(), candidates.end(), [](NodeId a, NodeId b) { return a.value < b.value; });

  UrlPrefixScan scan;
  const std::vector<NodeId> no_calls;
  for (NodeId builder : candidates) {
    // The builder's own code, then that of its callees, then that of theirs,
    // three levels in all. A callable met again adds only keys already met,
    // so the third level needs no record of what was seen.
    KeyList keys = own_keys(builder);
    auto calls = builder_calls.find(builder);
    const std::vector<NodeId>& second = calls == builder_calls.end() ? no_calls : calls->second;
    for (NodeId id : second)
      if (id != builder) keys.merge(own_keys(id));
    for (NodeId id : second) {
      if (keys.full()) break;
      if (id != builder) keys.merge(callees_keys(id));
    }
    if (keys.keys.size() == 1) {
      scan.builders.emplace_back(builder, std::string(keys.keys.front().second));
    } else if (keys.keys.size() > 1) {
      scan.ambiguous += 1;
    }
  }
  return scan;
}

}  // namespace tarv_parser_typescript
