#pragma once
// The 36 edge categories.
// The numbering is stored in every artefact (node ids hash it): never renumber.
#include <array>
#include <optional>
#include <string_view>

#include "code-domain/src/name_table.h"
#include "core/src/ids.h"

namespace tarv_code_domain::edge_category {

inline constexpr tarv_core::EdgeCategoryId DEFINES{1};
inline constexpr tarv_core::EdgeCategoryId CONTAINS{2};
inline constexpr tarv_core::EdgeCategoryId IMPORTS{3};
inline constexpr tarv_core::EdgeCategoryId CALLS{4};
inline constexpr tarv_core::EdgeCategoryId USES{5};
inline constexpr tarv_core::EdgeCategoryId DOCUMENTS{6};
inline constexpr tarv_core::EdgeCategoryId TESTS{7};
inline constexpr tarv_core::EdgeCategoryId INJECTS{8};
inline constexpr tarv_core::EdgeCategoryId HANDLED_BY{9};
inline constexpr tarv_core::EdgeCategoryId HTTP_CALLS{10};
inline constexpr tarv_core::EdgeCategoryId GRPC_CALLS{11};
inline constexpr tarv_core::EdgeCategoryId QUEUE_FLOWS{12};
inline constexpr tarv_core::EdgeCategoryId GRAPHQL_CALLS{13};
inline constexpr tarv_core::EdgeCategoryId WS_CONNECTS{14};
inline constexpr tarv_core::EdgeCategoryId EVENT_FLOWS{15};
inline constexpr tarv_core::EdgeCategoryId SHARES_SCHEMA{16};
inline constexpr tarv_core::EdgeCategoryId CLI_INVOKES{17};
inline constexpr tarv_core::EdgeCategoryId ACCESSES_DATA{18};
inline constexpr tarv_core::EdgeCategoryId HAS_ATTRIBUTE{19};
inline constexpr tarv_core::EdgeCategoryId INHERITS_FROM{20};
inline constexpr tarv_core::EdgeCategoryId RETURNS_TYPE{21};
inline constexpr tarv_core::EdgeCategoryId SHARES_DATA_ENTITY{22};
inline constexpr tarv_core::EdgeCategoryId SCHEDULES{23};
inline constexpr tarv_core::EdgeCategoryId SHARES_CRON_SCHEDULE{24};
inline constexpr tarv_core::EdgeCategoryId READS_CONFIG{25};
inline constexpr tarv_core::EdgeCategoryId DEFINES_CONFIG{26};
inline constexpr tarv_core::EdgeCategoryId SHARES_CONFIG{27};
inline constexpr tarv_core::EdgeCategoryId INFRA_REFERENCES{28};
inline constexpr tarv_core::EdgeCategoryId SHARES_INFRA_REF{29};
inline constexpr tarv_core::EdgeCategoryId DEPENDS_ON{30};
inline constexpr tarv_core::EdgeCategoryId SHARES_DEPENDENCY{31};
inline constexpr tarv_core::EdgeCategoryId IMPLEMENTS{32};
inline constexpr tarv_core::EdgeCategoryId SHARES_DATA_SOURCE{33};
inline constexpr tarv_core::EdgeCategoryId RPC_CALLS{34};
inline constexpr tarv_core::EdgeCategoryId NAVIGATES_TO{35};
inline constexpr tarv_core::EdgeCategoryId CO_CHANGES{36};

inline constexpr std::array<NameEntry, 36> kTable{{
    {1, "DEFINES"},
    {2, "CONTAINS"},
    {3, "IMPORTS"},
    {4, "CALLS"},
    {5, "USES"},
    {6, "DOCUMENTS"},
    {7, "TESTS"},
    {8, "INJECTS"},
    {9, "HANDLED_BY"},
    {10, "HTTP_CALLS"},
    {11, "GRPC_CALLS"},
    {12, "QUEUE_FLOWS"},
    {13, "GRAPHQL_CALLS"},
    {14, "WS_CONNECTS"},
    {15, "EVENT_FLOWS"},
    {16, "SHARES_SCHEMA"},
    {17, "CLI_INVOKES"},
    {18, "ACCESSES_DATA"},
    {19, "HAS_ATTRIBUTE"},
    {20, "INHERITS_FROM"},
    {21, "RETURNS_TYPE"},
    {22, "SHARES_DATA_ENTITY"},
    {23, "SCHEDULES"},
    {24, "SHARES_CRON_SCHEDULE"},
    {25, "READS_CONFIG"},
    {26, "DEFINES_CONFIG"},
    {27, "SHARES_CONFIG"},
    {28, "INFRA_REFERENCES"},
    {29, "SHARES_INFRA_REF"},
    {30, "DEPENDS_ON"},
    {31, "SHARES_DEPENDENCY"},
    {32, "IMPLEMENTS"},
    {33, "SHARES_DATA_SOURCE"},
    {34, "RPC_CALLS"},
    {35, "NAVIGATES_TO"},
    {36, "CO_CHANGES"},
}};

// Upper-case name of `id`; "UNKNOWN" for 0 and ids beyond the table.
constexpr std::string_view name(tarv_core::EdgeCategoryId id) { return table_name(kTable, id.value); }

// Id of an exact (case-sensitive) name, or nothing.
inline std::optional<tarv_core::EdgeCategoryId> category_id(std::string_view n) { return table_id<tarv_core::EdgeCategoryId>(kTable, n); }

}  // namespace tarv_code_domain::edge_category
