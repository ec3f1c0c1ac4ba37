#pragma once
// The Swift repository build: the Swift parses in, one bound repository
// graph out, with calls bound through the module types of each directory.
#include <vector>

#include "code-domain/src/file_parse.h"
#include "graph/src/hooks.h"
#include "graph/src/types.h"

namespace tarv_graph::build {

// `resolver` is the relative-path import resolver.
types::RepoGraph build_swift(std::vector<tarv_code_domain::FileParse> parses, tarv_core::RepoId repo,
                             const PathResolver& resolver);

}  // namespace tarv_graph::build
