#pragma once
// Parses an Elixir snippet through the parser entry, with the shared parse
// fixture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/elixir/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_elixir::testing {

using tarv_core::NodeId;
using tarv_parser_testing::cell_text;
using tarv_parser_testing::id_of;
using tarv_parser_testing::Parsed;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;

inline constexpr std::string_view kFile = "lib::my_app::accounts";
inline constexpr std::string_view kPath = "lib/my_app/accounts.ex";

inline Parsed parse_ex(std::string_view src, std::string_view qname = kFile, std::string_view path = kPath) {
  return tarv_parser_testing::parse_with(parse_file, src, path, qname);
}

inline std::string q(std::string_view rest) { return std::string(kFile) + "::" + std::string(rest); }

}  // namespace tarv_parser_elixir::testing
