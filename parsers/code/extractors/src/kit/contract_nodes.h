#pragma once
// What every reader of API contracts shares, the contract files' readers and
// the OpenAPI annotation extractor alike: the result of one file, the
// operation node (`push_op`) with its qname, the HTTP method words and the
// base path of a server URL.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "core/src/edge.h"
#include "core/src/ids.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_code_extractors::contracts {

// What a contract file holds. `feature_yaml` comes only from feature files;
// `none` marks a file that is no contract.
enum class ContractKind : uint8_t { openapi = 0, asyncapi = 1, pact = 2, feature_yaml = 3, none = 255 };

// The result of extracting one contract file.
struct ContractNodes {
  std::vector<tarv_core::Node> nodes;  // emission order
  std::vector<tarv_core::Edge> edges;
  std::optional<std::string> feature;  // the spec feature directory the file lies in
  tarv_code_domain::CodeNav nav;
  uint64_t ops_with_fields = 0;  // operations given a field list
  uint64_t fields = 0;           // fields listed over all of them
  uint64_t refs_resolved = 0;    // schema references followed
  uint64_t refs_external = 0;    // schema references left unresolved
  ContractKind kind = ContractKind::none;
};

// The HTTP methods an operation may have, in lower case.
inline constexpr std::array<std::string_view, 8> kRouteVerbs{"get",   "put",    "post",   "head",
                                                             "patch", "trace", "delete", "options"};
// Whether `word` is one of them written exactly so.
bool is_route_verb(std::string_view word);

// Appends one DOC_SECTION operation node (CODE, POSITION, ORIGIN) to `acc` and
// records it under `parent`. `second` follows the name in the CODE text.
void push_op(ContractNodes& acc, std::string_view qname, std::string_view name,
             const std::optional<std::string>& second, std::string_view file, uint32_t line, std::string origin,
             tarv_core::NodeId parent, tarv_core::RepoId repo);

// ,"operation_id":"<id>" or nothing.
std::string operation_id_field(const std::optional<std::string>& id);

// "contract::<dir::stem>::<key>".
std::string contract_qname(std::string_view file, std::string_view key);

// Appends ,"<key>":"<value>" to a JSON object's text.
void add_member(std::string& out, std::string_view key, std::string_view value);
// The text inside one pair of matching single or double quotes, else the text.
std::string_view strip_quotes(std::string_view t);

// The base path of a server URL: "/v1" of "https://api.example.com/v1/".
std::string fold_server_base(std::string_view url);

}  // namespace tarv_code_extractors::contracts
