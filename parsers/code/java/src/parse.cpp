#include "parsers/code/java/src/parse.h"

#include <string>

#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "parsers/code/java/src/steps.h"
#include "parsers/code/java/src/syntax_util.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_java {

namespace nk = tarv_code_domain::node_kind;
using tarv_code_domain::ImportStmt;
using tarv_code_domain::ImportTarget;

bool qname_debug() {
  static const bool on = tarv_core::diag::debug_switch("QNAME", tarv_core::diag::SwitchRule::NotZero);
  return on;
}

namespace {

std::string dots_to_colons(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '.') out += "::";
    else out += c;
  }
  return out;
}

std::string_view strip_prefix_repeated(std::string_view s, std::string_view p) {
  while (s.starts_with(p)) s.remove_prefix(p.size());
  return s;
}

}  // namespace

void collect_import(Syn node, const FileCtx& f, Acc& acc) {
  std::string_view x = trim(text(node, f.src));
  x = strip_prefix_repeated(x, "import ");
  x = strip_prefix_repeated(x, "static ");
  while (x.ends_with(';')) x.remove_suffix(1);
  x = trim(x);

  auto& fl = acc.flags;
  if (x.starts_with("java.net.http.")) fl.imports_jdk_http = true;
  if (x.starts_with("okhttp3.")) fl.imports_okhttp = true;
  if (x.starts_with("org.apache.http.") || x.starts_with("org.apache.hc.")) fl.imports_apache_http = true;
  if (x.starts_with("retrofit2.http.")) fl.imports_retrofit = true;
  if (x.starts_with("feign.")) fl.imports_feign = true;
  if (x.starts_with("io.micronaut.http.client.")) fl.imports_micronaut_client = true;

  uint32_t line = row_of(node);
  if (x.ends_with(".*")) {
    while (x.ends_with(".*")) x.remove_suffix(2);
    acc.imports.push_back(
        ImportStmt{std::string(f.file_qname), ImportTarget::Module{dots_to_colons(x), std::nullopt}, line});
    return;
  }
  size_t dot = x.rfind('.');
  if (dot == std::string_view::npos) return;
  acc.imports.push_back(ImportStmt{
      std::string(f.file_qname),
      ImportTarget::Symbol{dots_to_colons(x.substr(0, dot)), std::string(x.substr(dot + 1)), std::nullopt, 0}, line});
}

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Java, source);
  if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);
  Syn root = std::get<tarv_ts::Tree>(tree).root();

  Acc acc;
  tarv_doc::DocIndex docs(source);
  FileCtx f{source, path, file_qname, repo, root, tarv_parser_kit::record_module(acc, root, source, path, file_qname, repo), &docs};
  size_t sep = file_qname.rfind("::");
  std::string_view prefix = sep == std::string_view::npos ? std::string_view() : file_qname.substr(0, sep);

  uint64_t top_level = 0;
  for (Syn child : named_children(root)) {
    std::string_view k = child.kind();
    if (k == "class_declaration" || k == "record_declaration" || k == "interface_declaration" ||
        k == "enum_declaration") {
      acc.doc_places.insert_or_assign(child.raw().id, std::pair<Syn, Syn>(root, Syn()));
      if (visit_type_decl(child, f, prefix, f.module_id, acc)) ++top_level;
    } else if (k == "import_declaration") {
      collect_import(child, f, acc);
    }
  }
  namespace diag = tarv_core::diag;
  if (top_level > 0 && qname_debug())
    diag::linef("[qname] java: {} top-level types scoped to {} (file stem dropped) file={}", top_level, prefix, path);

  record_declared_locals(acc);
  MemberRefCounts refs = resolve_member_refs(f, acc);
  const Counters& n = acc.n;
  if (n.enums != 0 || refs.member_uses + refs.member_refs != 0)
    diag::linef("[java-enums] enums={} constants={} methods={} const_bodies={} member_uses={} member_refs={} file={}",
                n.enums, n.constants, n.enum_methods, n.const_bodies, refs.member_uses, refs.member_refs, path);
  if (n.entities != 0) diag::linef("[orm-jpa] entities={} table_cells={} file={}", n.entities, n.table_cells, path);

  scan_text_routes(f, acc);

  if (n.jdk_clients + n.okhttp_clients + n.apache_clients != 0)
    diag::linef("[java-http] clients jdk={} okhttp={} apache={} path={}", n.jdk_clients, n.okhttp_clients,
                n.apache_clients, path);
  if (n.declarative_ifaces != 0)
    diag::linef("[java-http] declarative feign={} exchange={} microprofile={} retrofit={} routes_suppressed={} path={}",
                n.feign_endpoints, n.exchange_endpoints, n.microprofile_endpoints, n.retrofit_endpoints,
                n.routes_suppressed, path);

  return tarv_parser_kit::take_records(acc);
}

}  // namespace tarv_parser_java
