#include "activation/src/profile.h"

#include <algorithm>
#include <array>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"

namespace tarv_activation::profile {

namespace {

namespace k = tarv_code_domain::node_kind;
namespace c = tarv_code_domain::edge_category;
using tarv_core::EdgeCategoryId;
using tarv_core::NodeKindId;

constexpr std::array<NodeKindId, 11> kEntryKinds{k::ROUTE,      k::GRPC_SERVICE,     k::GRPC_SERVER,
                                                 k::RPC_PROCEDURE, k::QUEUE_CONSUMER, k::GRAPHQL_RESOLVER,
                                                 k::WS_HANDLER, k::EVENT_HANDLER,    k::CLI_COMMAND,
                                                 k::CRON_JOB,   k::COMPONENT};
constexpr std::array<NodeKindId, 1> kEntryRoles{k::COMPONENT};
constexpr std::array<NodeKindId, 2> kNamedKinds{k::FUNCTION, k::METHOD};
constexpr std::array<std::string_view, 1> kNamedNames{"main"};
constexpr std::array<std::string_view, 2> kNamedPrefixes{"test", "Test"};
const std::array<EntryNames, 1> kNamed{EntryNames{kNamedKinds, kNamedNames, kNamedPrefixes}};

constexpr std::array<EdgeCategoryId, 26> kCarry{
    c::CALLS,          c::USES,           c::HTTP_CALLS,    c::GRPC_CALLS,         c::RPC_CALLS,
    c::GRAPHQL_CALLS,  c::QUEUE_FLOWS,    c::WS_CONNECTS,   c::EVENT_FLOWS,        c::CLI_INVOKES,
    c::NAVIGATES_TO,   c::HANDLED_BY,     c::INJECTS,       c::ACCESSES_DATA,      c::TESTS,
    c::DOCUMENTS,      c::IMPLEMENTS,     c::INHERITS_FROM, c::RETURNS_TYPE,       c::SHARES_SCHEMA,
    c::SHARES_DATA_ENTITY, c::INFRA_REFERENCES, c::DEPENDS_ON, c::SCHEDULES,      c::READS_CONFIG,
    c::DEFINES_CONFIG};

constexpr std::array<EdgeCategoryId, 16> kFlowCarry{
    c::CALLS,       c::HTTP_CALLS,  c::HANDLED_BY,  c::QUEUE_FLOWS, c::GRPC_CALLS,    c::RPC_CALLS,
    c::GRAPHQL_CALLS, c::WS_CONNECTS, c::EVENT_FLOWS, c::CLI_INVOKES, c::IMPLEMENTS, c::INHERITS_FROM,
    c::INJECTS,     c::ACCESSES_DATA, c::READS_CONFIG, c::DOCUMENTS};

constexpr std::array<NodeKindId, 5> kDbKinds{k::DATA_ENTITY, k::DATABASE, k::CACHE, k::BLOB_STORE, k::SEARCH_INDEX};
constexpr std::array<NodeKindId, 1> kEmailKinds{k::EMAIL_SERVICE};
constexpr std::array<NodeKindId, 1> kQueueKinds{k::QUEUE_PRODUCER};
constexpr std::array<NodeKindId, 1> kHttpKinds{k::ENDPOINT};
constexpr std::array<NodeKindId, 1> kEventKinds{k::EVENT_EMITTER};
constexpr std::array<NodeKindId, 2> kRpcKinds{k::GRPC_CLIENT, k::RPC_CALL};
constexpr std::array<NodeKindId, 1> kWsKinds{k::WS_CLIENT};
constexpr std::array<NodeKindId, 1> kGraphqlKinds{k::GRAPHQL_OPERATION};
constexpr std::array<EdgeCategoryId, 1> kAccesses{c::ACCESSES_DATA};
constexpr std::array<EdgeCategoryId, 1> kUses{c::USES};
constexpr std::array<EdgeCategoryId, 2> kCallsUses{c::CALLS, c::USES};
constexpr std::array<EdgeCategoryId, 2> kUsesCalls{c::USES, c::CALLS};
const std::array<EffectSink, 8> kSinks{{
    {"db", kDbKinds, kAccesses},
    {"email", kEmailKinds, kAccesses},
    {"queue_produce", kQueueKinds, kUses},
    {"http_call", kHttpKinds, kCallsUses},
    {"event_emit", kEventKinds, kUses},
    {"rpc_call", kRpcKinds, kUsesCalls},
    {"ws_send", kWsKinds, kUses},
    {"graphql_op", kGraphqlKinds, kUses},
}};

constexpr std::array<CategoryWeightF, 20> kActivationBase{{
    {c::CALLS, 5},       {c::HTTP_CALLS, 5},  {c::GRPC_CALLS, 5},   {c::RPC_CALLS, 5},   {c::GRAPHQL_CALLS, 5},
    {c::QUEUE_FLOWS, 4}, {c::WS_CONNECTS, 4}, {c::EVENT_FLOWS, 4},  {c::CLI_INVOKES, 3}, {c::NAVIGATES_TO, 3},
    {c::HANDLED_BY, 4},  {c::IMPORTS, 3},     {c::USES, 3},         {c::SHARES_SCHEMA, 2}, {c::TESTS, 2},
    {c::INJECTS, 2},     {c::DEFINES, 1},     {c::CONTAINS, 1},     {c::DOCUMENTS, 0.5}, {c::CO_CHANGES, 0},
}};
constexpr std::array<CategoryWeightF, 6> kRepair{{
    {c::CALLS, 8}, {c::USES, 6}, {c::ACCESSES_DATA, 6}, {c::READS_CONFIG, 5}, {c::IMPORTS, 5}, {c::TESTS, 4}}};
constexpr std::array<CategoryWeightF, 5> kReview{{
    {c::CALLS, 6}, {c::TESTS, 6}, {c::IMPLEMENTS, 5}, {c::INHERITS_FROM, 5}, {c::RETURNS_TYPE, 4}}};
constexpr std::array<CategoryWeightF, 5> kOnboard{{
    {c::CONTAINS, 5}, {c::IMPORTS, 5}, {c::HANDLED_BY, 6}, {c::DEFINES, 3}, {c::DOCUMENTS, 3}}};
constexpr std::array<CategoryWeightF, 4> kCentrality{{
    {c::DEFINES, 0}, {c::CONTAINS, 0}, {c::DOCUMENTS, 0}, {c::TESTS, 0}}};
const std::array<ActivationProfile, 4> kProfiles{{
    {"repair", kRepair}, {"review", kReview}, {"onboard", kOnboard}, {"centrality", kCentrality}}};

constexpr std::array<CategoryWeightU, 24> kCommunityWeights{{
    {c::DEFINES, 1},      {c::IMPORTS, 1},       {c::CALLS, 4},         {c::USES, 2},
    {c::INJECTS, 3},      {c::HANDLED_BY, 4},    {c::HTTP_CALLS, 3},    {c::GRPC_CALLS, 3},
    {c::QUEUE_FLOWS, 3},  {c::GRAPHQL_CALLS, 3}, {c::WS_CONNECTS, 3},   {c::EVENT_FLOWS, 3},
    {c::CLI_INVOKES, 2},  {c::ACCESSES_DATA, 2}, {c::HAS_ATTRIBUTE, 1}, {c::INHERITS_FROM, 2},
    {c::RETURNS_TYPE, 1}, {c::SCHEDULES, 2},     {c::READS_CONFIG, 1},  {c::DEFINES_CONFIG, 1},
    {c::INFRA_REFERENCES, 1}, {c::IMPLEMENTS, 2}, {c::RPC_CALLS, 3},    {c::NAVIGATES_TO, 2},
}};

template <typename T>
bool has(std::span<const T> list, T v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

const DomainTables kCode{
    "code",
    tarv_code_domain::node_kind::kTable,
    tarv_code_domain::edge_category::kTable,
    tarv_code_domain::cell_type::kTable,
    EntryRule{kEntryKinds, kEntryRoles, kNamed},
    kCarry,
    kSinks,
    kActivationBase,
    kProfiles,
    kCommunityWeights,
};

}  // namespace

const std::span<const tarv_core::EdgeCategoryId> kCarryCategories{kCarry};
const std::span<const tarv_core::EdgeCategoryId> kFlowCarryCategories{kFlowCarry};

const DomainTables& code_tables() { return kCode; }

bool EntryRule::is_entry(std::optional<NodeKindId> kind, std::string_view name,
                         std::span<const NodeKindId> node_roles) const {
  for (NodeKindId r : node_roles)
    if (has(roles, r)) return true;
  if (!kind) return false;
  if (has(kinds, *kind)) return true;
  for (const EntryNames& row : named) {
    if (!has(row.kinds, *kind)) continue;
    for (std::string_view n : row.names)
      if (name == n) return true;
    for (std::string_view p : row.prefixes)
      if (name.starts_with(p)) return true;
  }
  return false;
}

bool EntryRule::reads_name(std::optional<NodeKindId> kind) const {
  if (!kind) return false;
  for (const EntryNames& row : named)
    if (has(row.kinds, *kind)) return true;
  return false;
}

std::optional<std::pair<const EffectSink*, size_t>> DomainTables::effect_sink(NodeKindId kind,
                                                                              EdgeCategoryId category) const {
  for (size_t i = 0; i < effect_sinks.size(); ++i) {
    const EffectSink& s = effect_sinks[i];
    if (has(s.kinds, kind) && has(s.categories, category)) return std::make_pair(&s, i);
  }
  return std::nullopt;
}

uint32_t DomainTables::community_weight(EdgeCategoryId category) const {
  for (const auto& [cat, w] : community_weights)
    if (cat == category) return w;
  return 0;
}

std::vector<std::pair<EdgeCategoryId, uint32_t>> DomainTables::community_weight_list() const {
  return {community_weights.begin(), community_weights.end()};
}

ActivationConfig DomainTables::activation_config(std::optional<std::string_view> preset) const {
  ActivationConfig cfg;
  for (const auto& [cat, w] : activation_base) cfg.weights[cat] = w;
  if (preset) {
    for (const ActivationProfile& p : activation_profiles) {
      if (p.name != *preset) continue;
      for (const auto& [cat, w] : p.weights) cfg.weights[cat] = w;
      break;
    }
  }
  return cfg;
}

bool DomainTables::carries(EdgeCategoryId category) const { return has(carry, category); }

std::vector<std::tuple<std::string_view, uint32_t, uint32_t>> degree_triples(const algo::hubs::DegreeTable& table,
                                                                             uint32_t node) {
  std::vector<std::tuple<std::string_view, uint32_t, uint32_t>> out;
  for (const auto& row : table.of(node))
    out.emplace_back(tarv_code_domain::edge_category::name(row.category), row.in, row.out);
  return out;
}

}  // namespace tarv_activation::profile
