#pragma once
// Parses C and C++ snippets through the entry for the tests, with the qname
// debug switch on so the "[qname]" lines can be read.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/c_cpp/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace c_cpp_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_parser_c_cpp::Dialect;
using tarv_parser_testing::Parsed;

// The switch is read once per process; set it before any parse runs.
inline const bool kDebugOn = (setenv("TARV_QNAME_DEBUG", "yes", 1), true);

// `path` decides the dialect and `qname` is the module qname the build
// would give it (directory segments, then the file name).
inline Parsed parse(std::string_view src, std::string_view path = "src/a.cpp", std::string_view qname = "src::a.cpp") {
  return tarv_parser_testing::parse_with(tarv_parser_c_cpp::parse_routed, src, path, qname);
}

// The module's facts, one line each: "DeclaresFn ns name",
// "UsingNamespace within ns", "UsingName within ns name", "InternalFn name".
inline std::vector<std::string> facts(const Parsed& p, std::string_view module_qname) {
  std::vector<std::string> out;
  using tarv_code_domain::NavFact;
  for (const NavFact& f : p.facts(p.id(nk::MODULE, module_qname))) {
    if (auto* d = std::get_if<NavFact::DeclaresFn>(&f.v)) out.push_back("DeclaresFn " + d->ns + " " + d->name);
    else if (auto* u = std::get_if<NavFact::UsingNamespace>(&f.v))
      out.push_back("UsingNamespace " + u->within + " " + u->ns);
    else if (auto* n = std::get_if<NavFact::UsingName>(&f.v))
      out.push_back("UsingName " + n->within + " " + n->ns + " " + n->name);
    else if (auto* l = std::get_if<NavFact::InternalFn>(&f.v)) out.push_back("InternalFn " + l->name);
  }
  return out;
}

}  // namespace c_cpp_test
