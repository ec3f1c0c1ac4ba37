#include "parsers/code/scala/src/parse.h"

#include <string>

#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "parsers/code/scala/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_scala {

namespace nk = tarv_code_domain::node_kind;
namespace diag = tarv_core::diag;
namespace uc = tarv_core::unicode;

bool qname_debug() {
  static const bool on = diag::debug_switch("QNAME", diag::SwitchRule::NotZero);
  return on;
}

void import_record(Syn node, std::string_view prefix, const FileCtx& f, ScalaParseState& st) {
  std::string_view text = tarv_ts::text_of(node, f.src);
  while (!prefix.empty() && text.starts_with(prefix)) text.remove_prefix(prefix.size());
  text = uc::trim(text);
  st.imports.push_back(tarv_code_domain::ImportStmt{
      std::string(f.file_qname), tarv_code_domain::ImportTarget::Module{std::string(text), std::nullopt},
      tarv_ts::row_of(node)});
}

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Scala, source);
  if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);
  Syn root = std::get<tarv_ts::Tree>(tree).root();

  tarv_doc::DocIndex docs(source);
  FileCtx f{{source, path, file_qname, repo, root, {}, &docs}, tarv_parser_kit::Utf8Ranges(source)};
  ScalaParseState st;
  f.module_id = tarv_parser_kit::record_module(st, root, source, path, file_qname, repo);
  size_t sep = file_qname.rfind("::");
  // Top-level types live in the directory's package: the file stem is dropped.
  std::string_view scope = sep == std::string_view::npos ? std::string_view() : file_qname.substr(0, sep);

  uint64_t types = 0;
  for (Syn child : tarv_ts::named_children(root)) {
    std::string_view k = child.kind();
    if (k == "package_clause") {
      import_record(child, "package ", f, st);
    } else if (k == "import_declaration") {
      import_record(child, "import ", f, st);
    } else if (k == "class_definition" || k == "object_definition" || k == "package_object") {
      // A package object holds the package's own definitions, as an object.
      types += visit_type_def(child, root, f, scope, f.module_id, nk::CLASS, st);
    } else if (k == "trait_definition") {
      types += visit_type_def(child, root, f, scope, f.module_id, nk::INTERFACE, st);
    } else if (k == "function_definition") {
      visit_top_function(child, root, f, st);
    }
  }
  if (types != 0 && qname_debug())
    diag::linef("[qname] scala: {} top-level types scoped to {} (file stem dropped) file={}", types, scope, path);

  scan_routes(f, st);
  if (st.clients != 0) diag::linef("[scala-http-client] {} endpoints in {}", st.clients, path);

  return tarv_parser_kit::take_records(st);
}

}  // namespace tarv_parser_scala
