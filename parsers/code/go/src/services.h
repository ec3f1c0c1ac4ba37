#pragma once
// The graph-model services the Go parser uses: POSITION and DOC cell texts,
// route and endpoint naming, the outgoing-endpoint emitter, the GORM table
// cell and the injection counter. Kept behind one header so the walkers do
// not depend on where each service lives.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/code_nav.h"
#include "core/src/cell.h"
#include "core/src/confidence.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_go::svc {

using tarv_code_domain::Mount;
using tarv_core::NodeId;
using tarv_core::RepoId;

std::string position_json(tarv_ts::Node n, std::string_view path);
std::optional<std::string> leading_doc(tarv_ts::Node n, std::string_view src);

std::string abs_path(std::string_view path);
std::string join_path(std::string_view prefix, std::string_view path);
std::string route_qname(std::string_view verb, std::string_view path);
std::string mount_route_qname(std::string_view verb, const Mount& mount, std::string_view path);

struct UrlParts {
  std::optional<std::string> host;
  std::optional<std::string> path;
};
UrlParts client_url_split(std::string_view url);

struct ClientEndpoint {
  std::string method;
  std::string path;
  std::string file;
  uint64_t line = 0;  // 1-based
  uint64_t col = 0;   // 1-based
  tarv_core::Confidence confidence = tarv_core::Confidence::Strong;
};
NodeId push_client_endpoint_with(RepoId repo, const ClientEndpoint& ep, std::optional<std::string> host,
                                 NodeId caller, std::vector<tarv_core::Node>& nodes,
                                 std::vector<tarv_core::Edge>& edges, tarv_code_domain::CodeNav& nav,
                                 absl::flat_hash_set<NodeId>& emitted);

tarv_core::Cell table_cell(std::string_view table, std::string_view orm);
// One "go-provider" injection reference.
void count_go_provider();

// A JSON string literal: quotes, backslashes and control characters escaped.
void append_json_string(std::string& out, std::string_view s);

}  // namespace tarv_parser_go::svc
