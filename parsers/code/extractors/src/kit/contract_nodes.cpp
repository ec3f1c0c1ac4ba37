#include "parsers/code/extractors/src/kit/contract_nodes.h"

#include <algorithm>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/naming/naming.h"
#include "code-domain/src/node_kind.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "core/src/url_mask.h"

namespace tarv_code_extractors::contracts {

namespace ct = tarv_code_domain::cell_type;
namespace json = tarv_core::json;

void add_member(std::string& out, std::string_view key, std::string_view value) {
  out.push_back(',');
  json::append_string(out, key);
  out.push_back(':');
  json::append_string(out, value);
}

std::string_view strip_quotes(std::string_view t) {
  if (t.size() >= 2 && (t[0] == '"' || t[0] == '\'') && t.back() == t[0]) return t.substr(1, t.size() - 2);
  return t;
}

bool is_route_verb(std::string_view word) {
  return std::find(kRouteVerbs.begin(), kRouteVerbs.end(), word) != kRouteVerbs.end();
}

std::string fold_server_base(std::string_view url) {
  std::string_view t = strip_quotes(tarv_core::unicode::trim(url));
  if (t.empty() || t.find('{') != std::string_view::npos) return {};
  if (const size_t scheme = t.find("://"); scheme != std::string_view::npos) {
    const size_t slash = tarv_core::url_path_start(t, scheme + 3);
    if (slash == std::string_view::npos) return {};
    t = t.substr(slash);
  }
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

std::string operation_id_field(const std::optional<std::string>& id) {
  if (!id) return {};
  std::string out;
  add_member(out, "operation_id", *id);
  return out;
}

std::string contract_qname(std::string_view file, std::string_view key) {
  std::string q = "contract::";
  q += tarv_code_domain::dir_stem_qname(file);
  q += "::";
  q += key;
  return q;
}

void push_op(ContractNodes& acc, std::string_view qname, std::string_view name,
             const std::optional<std::string>& second, std::string_view file, uint32_t line, std::string origin,
             tarv_core::NodeId parent, tarv_core::RepoId repo) {
  namespace nk = tarv_code_domain::node_kind;
  const tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, nk::DOC_SECTION, qname);
  std::string code(name);
  if (second) {
    code += " \xE2\x80\x94 ";
    code += *second;
  }
  tarv_core::Node node{id, repo, tarv_core::Confidence::Strong, {}};
  node.cells.push_back({ct::CODE, tarv_core::CellPayload::text(std::move(code))});
  node.cells.push_back(tarv_code_domain::cells::to_cell(
      tarv_code_domain::cells::Position{std::string(file), int64_t{line}, int64_t{line}}));
  node.cells.push_back({ct::ORIGIN, tarv_core::CellPayload::json(std::move(origin))});
  acc.nodes.push_back(std::move(node));
  acc.nav.record(id, name, qname, nk::DOC_SECTION, parent);
}

}  // namespace tarv_code_extractors::contracts
