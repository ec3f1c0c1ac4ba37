#pragma once
// Parses a Clojure snippet through the parser entry, with the shared parse
// fixture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/clojure/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_clojure::testing {

using tarv_core::NodeId;
using tarv_parser_testing::cell_text;
using tarv_parser_testing::id_of;
using tarv_parser_testing::Parsed;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;

inline constexpr std::string_view kFile = "src::a::b::core";

inline Parsed parse_clj(std::string_view src, std::string_view qname = kFile,
                        std::string_view path = "src/a/b/core.clj") {
  return tarv_parser_testing::parse_with(parse_file, src, path, qname);
}

inline std::string q(std::string_view name) { return std::string(kFile) + "::" + std::string(name); }

inline std::vector<std::string> import_paths(const Parsed& r) {
  std::vector<std::string> out;
  for (const auto& i : r.fp.imports) out.push_back(std::get<tarv_code_domain::ImportTarget::Module>(i.target.v).path);
  return out;
}

}  // namespace tarv_parser_clojure::testing
