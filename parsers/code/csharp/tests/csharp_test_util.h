#pragma once
// Parses a C# snippet through the parser entry, with the shared parse
// fixture.
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/csharp/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_csharp::testing {

using tarv_core::NodeId;
using tarv_parser_testing::cell_text;
using tarv_parser_testing::id_of;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;

using Parsed = tarv_parser_testing::Parsed;

inline constexpr std::string_view kPath = "src/Api/Orders.cs";
inline constexpr std::string_view kQname = "src::Api::Orders";

inline Parsed parse_cs(const std::string& src, std::string_view qname = kQname, std::string_view path = kPath) {
  return tarv_parser_testing::parse_with(parse_file, src, path, qname);
}

}  // namespace tarv_parser_csharp::testing
