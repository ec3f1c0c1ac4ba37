#pragma once
// Scala import clauses as the binder reads them. The Scala parser keeps a
// clause's whole text as one import path (`a.b.{C, D => E}`); the dotted
// binder names one module or declaration per path, so a clause that selects
// several names, renames or hides some, or lists several paths is read as
// the one path per name that it stands for.
#include <vector>

#include "code-domain/src/file_parse.h"
#include "graph/src/types.h"

namespace tarv_graph::bind {

// Rewrites, in place and in order, every import of a Scala file whose path
// holds a selector list or several comma-separated paths: `a.b.{C, D => E,
// F => _, _}` becomes the paths a.b.C, a.b.D (local name E) and a.b._, the
// hidden F dropped; `a.B, c.D` becomes a.B and c.D; `a.B as C` is a.B
// under the local name C. Each keeps its statement's importer and line. Any
// other import is left as it is.
void expand_scala_selectors(const types::RepoGraph& graph, std::vector<tarv_code_domain::ImportStmt>& imports);

}  // namespace tarv_graph::bind
