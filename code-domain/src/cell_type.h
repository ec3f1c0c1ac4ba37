#pragma once
// The 25 cell types. Listed and looked up by name; there is no name operation.
// The numbering is stored in every artefact (node ids hash it): never renumber.
#include <array>
#include <optional>
#include <string_view>

#include "code-domain/src/name_table.h"
#include "core/src/ids.h"

namespace tarv_code_domain::cell_type {

inline constexpr tarv_core::CellTypeId CODE{1};
inline constexpr tarv_core::CellTypeId DOC{2};
inline constexpr tarv_core::CellTypeId POSITION{3};
inline constexpr tarv_core::CellTypeId INTENT{4};
inline constexpr tarv_core::CellTypeId ROUTE_METHOD{5};
inline constexpr tarv_core::CellTypeId ENDPOINT_HIT{6};
inline constexpr tarv_core::CellTypeId TEST{7};
inline constexpr tarv_core::CellTypeId ATTN{8};
inline constexpr tarv_core::CellTypeId FAIL{9};
inline constexpr tarv_core::CellTypeId CONSTRAINT{10};
inline constexpr tarv_core::CellTypeId DECISION{11};
inline constexpr tarv_core::CellTypeId ENV{12};
inline constexpr tarv_core::CellTypeId CONV{13};
inline constexpr tarv_core::CellTypeId VECTOR{14};
inline constexpr tarv_core::CellTypeId ORIGIN{15};
inline constexpr tarv_core::CellTypeId IMPORTS{16};
inline constexpr tarv_core::CellTypeId MESSAGE_TYPE{17};
inline constexpr tarv_core::CellTypeId RPC_PACKAGE{18};
inline constexpr tarv_core::CellTypeId DOC_TAGS{19};
inline constexpr tarv_core::CellTypeId ROLE{20};
inline constexpr tarv_core::CellTypeId EVIDENCE{21};
inline constexpr tarv_core::CellTypeId SCHEMA_FIELDS{22};
inline constexpr tarv_core::CellTypeId COVERAGE{23};
inline constexpr tarv_core::CellTypeId ENTRYPOINT{24};
inline constexpr tarv_core::CellTypeId ACCESS_MODE{25};

inline constexpr std::array<NameEntry, 25> kTable{{
    {1, "CODE"},
    {2, "DOC"},
    {3, "POSITION"},
    {4, "INTENT"},
    {5, "ROUTE_METHOD"},
    {6, "ENDPOINT_HIT"},
    {7, "TEST"},
    {8, "ATTN"},
    {9, "FAIL"},
    {10, "CONSTRAINT"},
    {11, "DECISION"},
    {12, "ENV"},
    {13, "CONV"},
    {14, "VECTOR"},
    {15, "ORIGIN"},
    {16, "IMPORTS"},
    {17, "MESSAGE_TYPE"},
    {18, "RPC_PACKAGE"},
    {19, "DOC_TAGS"},
    {20, "ROLE"},
    {21, "EVIDENCE"},
    {22, "SCHEMA_FIELDS"},
    {23, "COVERAGE"},
    {24, "ENTRYPOINT"},
    {25, "ACCESS_MODE"},
}};

// Id of an exact (case-sensitive) name, or nothing.
inline std::optional<tarv_core::CellTypeId> cell_type_id(std::string_view n) { return table_id<tarv_core::CellTypeId>(kTable, n); }

}  // namespace tarv_code_domain::cell_type
