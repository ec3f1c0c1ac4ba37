#include "parsers/kit/src/parse_entry.h"

#include <optional>
#include <utility>

#include "code-domain/src/node_kind.h"
#include "doc/src/entity_cells.h"

namespace tarv_parser_kit {

using tarv_code_domain::ParseError;

std::variant<tarv_ts::Tree, ParseError> parse_tree(tarv_ts::Grammar grammar, std::string_view source) {
  tarv_ts::Parser parser;
  if (!parser.set_language(grammar)) return ParseError::language_init("incompatible language version");
  std::optional<tarv_ts::Tree> tree = parser.parse(source);
  if (!tree) return ParseError::no_tree();
  return std::move(*tree);
}

std::string_view last_segment(std::string_view qname) {
  size_t sep = qname.rfind("::");
  return sep == std::string_view::npos ? qname : qname.substr(sep + 2);
}

tarv_core::NodeId record_module(tarv_code_domain::FileParse& records, std::string_view file_qname,
                                tarv_core::RepoId repo, std::vector<tarv_core::Cell> cells, std::string_view name) {
  namespace nk = tarv_code_domain::node_kind;
  tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, nk::MODULE, file_qname);
  records.nodes.push_back(tarv_core::Node{id, repo, tarv_core::Confidence::Strong, std::move(cells)});
  records.nav.record(id, name, file_qname, nk::MODULE, std::nullopt);
  return id;
}

tarv_core::NodeId record_module(tarv_code_domain::FileParse& records, tarv_ts::Node root, std::string_view source,
                                std::string_view path, std::string_view file_qname, tarv_core::RepoId repo) {
  return record_module(records, file_qname, repo, tarv_doc::entity_cells(root, root, source, path, std::nullopt),
                       last_segment(file_qname));
}

}  // namespace tarv_parser_kit
