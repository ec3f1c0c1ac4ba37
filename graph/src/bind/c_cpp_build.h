#pragma once
// The C and C++ repository build: the parses of the "c_cpp" group in, one
// bound repository graph out. Out-of-line members are placed before the
// symbol table; unbound calls go to the include scope, then to the
// namespace scope.
#include <vector>

#include "code-domain/src/file_parse.h"
#include "graph/src/hooks.h"
#include "graph/src/types.h"

namespace tarv_graph::build {

// `includes` turns (including module qname, include target as written) into
// the qname of the module it names.
types::RepoGraph build_c_cpp(std::vector<tarv_code_domain::FileParse> parses, tarv_core::RepoId repo,
                             const PathResolver& includes);

}  // namespace tarv_graph::build
