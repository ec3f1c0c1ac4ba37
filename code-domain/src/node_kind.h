#pragma once
// The 49 node kinds.
// The numbering is stored in every artefact (node ids hash it): never renumber.
#include <array>
#include <optional>
#include <string_view>

#include "code-domain/src/name_table.h"
#include "core/src/ids.h"

namespace tarv_code_domain::node_kind {

inline constexpr tarv_core::NodeKindId MODULE{1};
inline constexpr tarv_core::NodeKindId CLASS{2};
inline constexpr tarv_core::NodeKindId FUNCTION{3};
inline constexpr tarv_core::NodeKindId METHOD{4};
inline constexpr tarv_core::NodeKindId ROUTE{5};
inline constexpr tarv_core::NodeKindId PACKAGE{6};
inline constexpr tarv_core::NodeKindId INTERFACE{7};
inline constexpr tarv_core::NodeKindId STRUCT{8};
inline constexpr tarv_core::NodeKindId ENDPOINT{9};
inline constexpr tarv_core::NodeKindId ENUM{10};
inline constexpr tarv_core::NodeKindId GRPC_SERVICE{11};
inline constexpr tarv_core::NodeKindId GRPC_CLIENT{12};
inline constexpr tarv_core::NodeKindId QUEUE_CONSUMER{13};
inline constexpr tarv_core::NodeKindId QUEUE_PRODUCER{14};
inline constexpr tarv_core::NodeKindId GRAPHQL_RESOLVER{15};
inline constexpr tarv_core::NodeKindId GRAPHQL_OPERATION{16};
inline constexpr tarv_core::NodeKindId WS_HANDLER{17};
inline constexpr tarv_core::NodeKindId WS_CLIENT{18};
inline constexpr tarv_core::NodeKindId EVENT_HANDLER{19};
inline constexpr tarv_core::NodeKindId EVENT_EMITTER{20};
inline constexpr tarv_core::NodeKindId CLI_COMMAND{21};
inline constexpr tarv_core::NodeKindId CLI_INVOCATION{22};
inline constexpr tarv_core::NodeKindId DATABASE{23};
inline constexpr tarv_core::NodeKindId CACHE{24};
inline constexpr tarv_core::NodeKindId BLOB_STORE{25};
inline constexpr tarv_core::NodeKindId SEARCH_INDEX{26};
inline constexpr tarv_core::NodeKindId EMAIL_SERVICE{27};
inline constexpr tarv_core::NodeKindId COMPONENT{28};
inline constexpr tarv_core::NodeKindId HOOK{29};
inline constexpr tarv_core::NodeKindId SERVICE{30};
inline constexpr tarv_core::NodeKindId DIRECTIVE{31};
inline constexpr tarv_core::NodeKindId PIPE{32};
inline constexpr tarv_core::NodeKindId GUARD{33};
inline constexpr tarv_core::NodeKindId COMPOSABLE{34};
inline constexpr tarv_core::NodeKindId ATTRIBUTE{35};
inline constexpr tarv_core::NodeKindId DATA_ENTITY{36};
inline constexpr tarv_core::NodeKindId CRON_JOB{37};
inline constexpr tarv_core::NodeKindId CONFIG_KEY{38};
inline constexpr tarv_core::NodeKindId INFRA_RESOURCE{39};
inline constexpr tarv_core::NodeKindId PACKAGE_DEP{40};
inline constexpr tarv_core::NodeKindId REGION{41};
inline constexpr tarv_core::NodeKindId DOC_SECTION{42};
inline constexpr tarv_core::NodeKindId STATE_VAR{43};
inline constexpr tarv_core::NodeKindId DOC_SPACE{44};
inline constexpr tarv_core::NodeKindId PROJECT{45};
inline constexpr tarv_core::NodeKindId MESSAGE_TYPE{46};
inline constexpr tarv_core::NodeKindId GRPC_SERVER{47};
inline constexpr tarv_core::NodeKindId RPC_PROCEDURE{48};
inline constexpr tarv_core::NodeKindId RPC_CALL{49};

inline constexpr std::array<NameEntry, 49> kTable{{
    {1, "MODULE"},
    {2, "CLASS"},
    {3, "FUNCTION"},
    {4, "METHOD"},
    {5, "ROUTE"},
    {6, "PACKAGE"},
    {7, "INTERFACE"},
    {8, "STRUCT"},
    {9, "ENDPOINT"},
    {10, "ENUM"},
    {11, "GRPC_SERVICE"},
    {12, "GRPC_CLIENT"},
    {13, "QUEUE_CONSUMER"},
    {14, "QUEUE_PRODUCER"},
    {15, "GRAPHQL_RESOLVER"},
    {16, "GRAPHQL_OPERATION"},
    {17, "WS_HANDLER"},
    {18, "WS_CLIENT"},
    {19, "EVENT_HANDLER"},
    {20, "EVENT_EMITTER"},
    {21, "CLI_COMMAND"},
    {22, "CLI_INVOCATION"},
    {23, "DATABASE"},
    {24, "CACHE"},
    {25, "BLOB_STORE"},
    {26, "SEARCH_INDEX"},
    {27, "EMAIL_SERVICE"},
    {28, "COMPONENT"},
    {29, "HOOK"},
    {30, "SERVICE"},
    {31, "DIRECTIVE"},
    {32, "PIPE"},
    {33, "GUARD"},
    {34, "COMPOSABLE"},
    {35, "ATTRIBUTE"},
    {36, "DATA_ENTITY"},
    {37, "CRON_JOB"},
    {38, "CONFIG_KEY"},
    {39, "INFRA_RESOURCE"},
    {40, "PACKAGE_DEP"},
    {41, "REGION"},
    {42, "DOC_SECTION"},
    {43, "STATE_VAR"},
    {44, "DOC_SPACE"},
    {45, "PROJECT"},
    {46, "MESSAGE_TYPE"},
    {47, "GRPC_SERVER"},
    {48, "RPC_PROCEDURE"},
    {49, "RPC_CALL"},
}};

// Upper-case name of `id`; "UNKNOWN" for 0 and ids beyond the table.
constexpr std::string_view name(tarv_core::NodeKindId id) { return table_name(kTable, id.value); }

// Id of an exact (case-sensitive) name, or nothing.
inline std::optional<tarv_core::NodeKindId> kind_id(std::string_view n) { return table_id<tarv_core::NodeKindId>(kTable, n); }

}  // namespace tarv_code_domain::node_kind
