#include "parsers/code/solidity/src/parse.h"

#include <algorithm>

#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "parsers/code/solidity/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_solidity {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace uc = tarv_core::unicode;

// Every interface the file declares, wherever it stands, so heritage can
// tell an interface ancestor by name. A declaration's text holds its
// `interface` keyword, so only subtrees whose bytes hold that word are
// entered; most of a file is never walked.
void collect_interface_names(Node root, FileCtx& f) {
  static const TSSymbol kInterface =
      ts_language_symbol_for_name(tarv_ts::language(tarv_ts::Grammar::Solidity), "interface_declaration", 21, true);
  std::vector<uint32_t> at;
  for (size_t p = f.src.find("interface"); p != std::string_view::npos; p = f.src.find("interface", p + 1))
    at.push_back(static_cast<uint32_t>(p));
  if (at.empty()) return;
  tarv_ts::walk_preorder(root, [&](Node n) {
    if (!n.is_named()) return false;
    auto it = std::lower_bound(at.begin(), at.end(), n.start_byte());
    if (it == at.end() || *it >= n.end_byte()) return false;
    if (n.symbol() == kInterface)
      if (Node name = n.field("name"); !name.is_null()) f.st.interface_names.emplace(text_of(name, f.src));
    return true;
  });
}

std::string_view trim_quotes(std::string_view t, char q) {
  while (!t.empty() && t.front() == q) t.remove_prefix(1);
  while (!t.empty() && t.back() == q) t.remove_suffix(1);
  return t;
}

}  // namespace

std::string import_path(Node directive, std::string_view src) {
  // `import {A} from "./A.sol";` and `import "./A.sol" as A;` both name the
  // file in their quoted source; the directive's text is the fallback when
  // the grammar found none.
  // A URL import may carry credentials; they are never recorded.
  namespace ep = tarv_code_domain::endpoint;
  if (Node source = directive.field("source"); !source.is_null()) {
    std::string_view t = uc::trim(text_of(source, src));
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) t = t.substr(1, t.size() - 2);
    return ep::mask_url_credentials(t);
  }
  std::string_view t = uc::trim(text_of(directive, src));
  while (t.starts_with("import ")) t.remove_prefix(7);
  while (t.ends_with(';')) t.remove_suffix(1);
  return ep::mask_url_credentials(trim_quotes(uc::trim(t), '"'));
}

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Solidity, source);
  if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);
  Node root = std::get<tarv_ts::Tree>(tree).root();

  tarv_doc::DocIndex docs(source);
  FileCtx f{{source, path, file_qname, repo, root, {}, &docs}, {}, tarv_parser_kit::Utf8Ranges(source)};
  collect_interface_names(root, f);
  f.module_id = tarv_parser_kit::record_module(f.st, root, source, path, file_qname, repo);

  Place top{root, Node()};
  for (Node c : named_children(root)) {
    std::string_view k = c.kind();
    if (k == "comment") continue;
    if (k == "import_directive") {
      f.st.imports.push_back(tarv_code_domain::ImportStmt{
          std::string(file_qname), tarv_code_domain::ImportTarget::Module{import_path(c, source), std::nullopt},
          c.start_row()});
    } else if (k == "enum_declaration") {
      visit_enum(c, top, file_qname, f.module_id, f);
    } else if (k == "struct_declaration") {
      visit_struct_decl(c, top, file_qname, f.module_id, f);
    } else if (k == "library_declaration") {
      visit_contract(c, top, f.module_id, nk::PACKAGE, f);
    } else if (k == "contract_declaration") {
      visit_contract(c, top, f.module_id, nk::CLASS, f);
    } else if (k == "interface_declaration") {
      visit_contract(c, top, f.module_id, nk::INTERFACE, f);
    }
    top.previous = c;
  }

  const NatspecCounters& n = f.st.natspec;
  if (n.tags > 0)
    tarv_core::diag::linef("[natspec] tags={} (param={} return={} notice={} dev={} other={}) nodes={} path={}", n.tags,
                           n.param, n.ret, n.notice, n.dev, n.other, n.nodes, path);

  return tarv_parser_kit::take_records(f.st);
}

}  // namespace tarv_parser_solidity
