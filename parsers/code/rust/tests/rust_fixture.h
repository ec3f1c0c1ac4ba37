#pragma once
// Parses Rust snippets through the entry for the tests, with the Rust debug
// switch on so the "[rust-macro-calls]" line can be read.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/rust/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace rust_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_parser_testing::Parsed;

// The switch is read once per process; set it before any parse runs.
inline const bool kDebugOn = (setenv("TARV_RUST_DEBUG", "yes", 1), true);

inline Parsed parse(std::string_view src, std::string_view qname = "src::lib") {
  return tarv_parser_testing::parse_with(tarv_parser_rust::parse_file, src, "src/lib.rs", qname);
}

// "from_module: Module path [as alias] @line" or
// "from_module: Symbol module / name [as alias] @line", in list order.
inline std::vector<std::string> imports(const Parsed& p) {
  std::vector<std::string> out;
  using tarv_code_domain::ImportTarget;
  for (const auto& i : p.fp.imports) {
    std::string s = i.from_module + ": ";
    std::optional<std::string> alias;
    if (auto* m = std::get_if<ImportTarget::Module>(&i.target.v)) {
      s += "Module " + m->path;
      alias = m->alias;
    } else {
      const auto& y = std::get<ImportTarget::Symbol>(i.target.v);
      s += "Symbol " + y.module + " / " + y.name;
      alias = y.alias;
    }
    if (alias) s += " as " + *alias;
    out.push_back(s + " @" + std::to_string(i.line));
  }
  return out;
}

}  // namespace rust_test
