// The Rust parser: one `.rs` file to its FileParse.
//
// What a file records
// - One MODULE node (the file qname as given); PACKAGE nodes for inline
//   modules (`mod m { .. }`; a `mod m;` declaration names another file and
//   records nothing); STRUCT, ENUM and INTERFACE (trait) nodes with
//   ATTRIBUTE nodes for enum variants; FUNCTION nodes, METHOD nodes for the
//   functions of impl blocks (`<scope>::<Type>::<m>`, whatever file declares
//   the type); STATE_VAR nodes for consts and statics, except undocumented
//   ones holding a plain literal.
// - `use` trees as imports, one per leaf; struct field types; per body the
//   local types, call sites, variant references (`Shape::Circle`) and the
//   calls written inside macro invocations.
// - Routes (attribute, builder and anchored router forms) and outgoing HTTP
//   calls (reqwest-style verb methods) as ROUTE and ENDPOINT nodes.
//
// Summary lines: "[rust-http-client]" and "[rust-routes]" when their counts
// are not zero; "[rust-macro-calls]" under TARV_RUST_DEBUG.
#include "parsers/code/rust/src/parse.h"

#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "parsers/code/rust/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_rust {

namespace {
namespace nk = tarv_code_domain::node_kind;
namespace diag = tarv_core::diag;
}  // namespace

bool rust_debug_enabled() {
  static const bool on = diag::debug_switch("RUST", diag::SwitchRule::NotZero);
  return on;
}

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Rust, source);
  if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);
  Node root = std::get<tarv_ts::Tree>(tree).root();

  tarv_doc::DocIndex docs(source);
  ParseAcc acc;
  acc.module_id = tarv_parser_kit::record_module(acc, root, source, path, file_qname, repo);
  FileCtx f{{source, path, file_qname, repo, root, acc.module_id, &docs}, tarv_parser_kit::Utf8Ranges(source)};

  visit_items(root, ItemScope{std::string(file_qname), acc.module_id}, f, acc);
  scan_routes(f, acc);

  if (acc.client_endpoints > 0) diag::linef("[rust-http-client] {} endpoints in {}", acc.client_endpoints, path);
  if (acc.snapped_windows > 0)
    diag::linef("[rust-routes] verb windows snapped to a char boundary: {} in {}", acc.snapped_windows, path);
  if (acc.macro_call_sites > 0 && rust_debug_enabled())
    diag::linef("[rust-macro-calls] {}: {} call site(s) in {} macro invocation(s)", path, acc.macro_call_sites,
                acc.macro_invocations);

  return tarv_parser_kit::take_records(acc);
}

}  // namespace tarv_parser_rust
