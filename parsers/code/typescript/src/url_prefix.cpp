// URL-prefix builders: a function of the file that takes a parameter and
// whose code, or the code it calls up to two levels down, mentions exactly
// one URL-prefix member. The repository-level folding of client paths reads
// the facts recorded here.
#include <algorithm>
#include <map>

#include "code-domain/src/edge_category.h"
#include "parsers/code/typescript/src/call_walk.h"
#include "parsers/code/typescript/src/resolve.h"

namespace tarv_parser_typescript {

UrlPrefixScan url_prefix_facts(const absl::flat_hash_map<NodeId, size_t>& param_counts,
                               const std::vector<UrlPrefixRef>& url_prefix_refs,
                               const std::vector<tarv_core::Edge>& edges) {
  absl::flat_hash_map<NodeId, std::vector<NodeId>> builder_calls;
  for (const tarv_core::Edge& e : edges) {
    if (e.category != tarv_code_domain::edge_category::CALLS) continue;
    if (!param_counts.contains(e.from) || !param_counts.contains(e.to)) continue;
    auto& list = builder_calls[e.from];
    if (std::find(list.begin(), list.end(), e.to) == list.end()) list.push_back(e.to);
  }
  absl::flat_hash_map<NodeId, std::vector<std::pair<size_t, std::string_view>>> prefix_mentions;
  for (const UrlPrefixRef& r : url_prefix_refs) prefix_mentions[r.from].emplace_back(r.start_byte, r.name);
  for (auto& [id, list] : prefix_mentions) std::sort(list.begin(), list.end());

  std::vector<NodeId> candidates;
  for (const auto& [id, count] : param_counts)
    if (count != 0) candidates.push_back(id);
  std::sort(candidates.begin(), candidates.end(), [](NodeId a, NodeId b) { return a.value < b.value; });

  UrlPrefixScan scan;
  for (NodeId builder : candidates) {
    absl::flat_hash_set<NodeId> seen{builder};
    std::vector<NodeId> level{builder};
    std::vector<std::pair<std::string, std::string_view>> keys;  // (key, first name met)
    for (int depth = 0; depth < 3; ++depth) {
      for (NodeId id : level) {
        auto it = prefix_mentions.find(id);
        if (it == prefix_mentions.end()) continue;
        for (const auto& [start, name] : it->second) {
          std::string key = prefix_name_key(name);
          bool known = std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; });
          if (!known) keys.emplace_back(std::move(key), name);
        }
      }
      if (depth == 2) break;
      std::vector<NodeId> next;
      for (NodeId id : level) {
        auto it = builder_calls.find(id);
        if (it == builder_calls.end()) continue;
        for (NodeId callee : it->second)
          if (seen.insert(callee).second) next.push_back(callee);
      }
      level = std::move(next);
    }
    if (keys.size() == 1) {
      scan.builders.emplace_back(builder, std::string(keys.front().second));
    } else if (keys.size() > 1) {
      scan.ambiguous += 1;
    }
  }
  return scan;
}

}  // namespace tarv_parser_typescript
