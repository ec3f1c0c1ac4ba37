#pragma once
// The code domain's fixed knowledge for the generic algorithms: which nodes
// are entry points, which edges carry a flow, which node kinds are side-effect
// sinks, how much each category weighs in community detection, and the edge
// weights of personalised PageRank with their named presets. Compile-time
// tables, read-only from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "activation/src/activation_config.h"
#include "activation/src/algo/hubs.h"
#include "code-domain/src/name_table.h"
#include "core/src/ids.h"

namespace tarv_activation::profile {

struct EntryNames {
  std::span<const tarv_core::NodeKindId> kinds;
  std::span<const std::string_view> names;     // exact
  std::span<const std::string_view> prefixes;  // byte prefix, case-sensitive
};

struct EntryRule {
  std::span<const tarv_core::NodeKindId> kinds;
  std::span<const tarv_core::NodeKindId> roles;
  std::span<const EntryNames> named;

  // `roles` are the node's roles, gathered by the caller (empty when none).
  bool is_entry(std::optional<tarv_core::NodeKindId> kind, std::string_view name,
                std::span<const tarv_core::NodeKindId> roles) const;
  // Whether `is_entry` reads the name of a node of `kind`: otherwise any
  // name gives the same answer.
  bool reads_name(std::optional<tarv_core::NodeKindId> kind) const;
};

struct EffectSink {
  std::string_view name;
  std::span<const tarv_core::NodeKindId> kinds;
  std::span<const tarv_core::EdgeCategoryId> categories;
};

using CategoryWeightF = std::pair<tarv_core::EdgeCategoryId, double>;
using CategoryWeightU = std::pair<tarv_core::EdgeCategoryId, uint32_t>;

struct ActivationProfile {
  std::string_view name;
  std::span<const CategoryWeightF> weights;
};

struct DomainTables {
  std::string_view name;
  std::span<const tarv_code_domain::NameEntry> node_kinds;
  std::span<const tarv_code_domain::NameEntry> edge_categories;
  std::span<const tarv_code_domain::NameEntry> cell_types;
  EntryRule entry;
  std::span<const tarv_core::EdgeCategoryId> carry;
  std::span<const EffectSink> effect_sinks;
  std::span<const CategoryWeightF> activation_base;
  std::span<const ActivationProfile> activation_profiles;
  std::span<const CategoryWeightU> community_weights;

  // The first sink, in table order, matching both; with its position.
  std::optional<std::pair<const EffectSink*, size_t>> effect_sink(tarv_core::NodeKindId kind,
                                                                   tarv_core::EdgeCategoryId category) const;
  // 0 when the category is not counted.
  uint32_t community_weight(tarv_core::EdgeCategoryId category) const;
  // Base weights, then the named preset over them; "default" and unknown
  // names give the base weights.
  ActivationConfig activation_config(std::optional<std::string_view> preset) const;
  bool carries(tarv_core::EdgeCategoryId category) const;
  // The community weights as the weighted graph builder takes them.
  std::vector<std::pair<tarv_core::EdgeCategoryId, uint32_t>> community_weight_list() const;
};

// The code domain's tables, named "code".
const DomainTables& code_tables();

// The 26 categories of `DomainTables::carry`, from which many walks build
// their adjacency.
extern const std::span<const tarv_core::EdgeCategoryId> kCarryCategories;
// The 16 categories a flow walks: a different, smaller list.
extern const std::span<const tarv_core::EdgeCategoryId> kFlowCarryCategories;

// One node's degree rows as (category name, incoming, outgoing), row order.
std::vector<std::tuple<std::string_view, uint32_t, uint32_t>> degree_triples(const algo::hubs::DegreeTable& table,
                                                                             uint32_t node);

}  // namespace tarv_activation::profile
