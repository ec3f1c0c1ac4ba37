#pragma once
// Parses a PHP snippet through the parser entry, with the shared parse
// fixture. The debug switches are read once per process, so this binary
// turns them on before any parse: the tests look at the debug lines by tag.
#include <cstdlib>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/php/src/parse.h"
#include "parsers/code/php/src/steps.h"
#include "parsers/testing/src/parse_fixture.h"
#include "parsers/testing/src/snippet.h"

namespace tarv_parser_php::testing {

using tarv_core::NodeId;
using tarv_parser_testing::cell_text;
using tarv_parser_testing::id_of;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;

using Parsed = tarv_parser_testing::Parsed;
using Lines = std::vector<std::string>;

inline const bool kDebugSwitchesOn = [] {
  setenv("TARV_PHP_DEBUG", "yes", 1);
  setenv("TARV_QNAME_DEBUG", "true", 1);
  return true;
}();

inline Parsed parse_php(const std::string& src, std::string_view qname = "app::Http::Api",
                        std::string_view path = "app/Http/Api.php") {
  return tarv_parser_testing::parse_with(parse_file, src, path, qname);
}

}  // namespace tarv_parser_php::testing
