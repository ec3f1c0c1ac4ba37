#pragma once
// Which storage and mail services a source file talks to, told by the names
// of well-known client libraries in its code (not in its comments, nor in
// what it logs or describes). Each service is one node of kind DATABASE, CACHE, BLOB_STORE,
// SEARCH_INDEX or EMAIL_SERVICE, qname "data_source:<service>", tied to the
// file's module by an ACCESSES_DATA edge; the same service in two files of a
// repository is one node.
#include <span>
#include <string_view>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_code_extractors::data_sources {

struct DataSourceNodes {
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  tarv_code_domain::CodeNav nav;
};

// The needles of the library table, in table order (for a pre-filter).
std::span<const std::string_view> library_needles();

DataSourceNodes extract_data_source_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                          tarv_core::RepoId repo);

}  // namespace tarv_code_extractors::data_sources
