// The C and C++ parser: one source or header file to its FileParse.
//
// What a file records
// - One MODULE node (the file qname as given), PACKAGE nodes for named
//   namespaces (a nested `a::b` definition is one namespace), CLASS, STRUCT
//   (struct and union) and ENUM nodes for types with a body and a name,
//   FUNCTION nodes for free functions and METHOD nodes for member functions,
//   in class bodies or out of line. Namespaces hang off their container by
//   CONTAINS, everything else by DEFINES.
// - Includes as module imports ("x/y.h", or "<sys/types.h>" with its angle
//   brackets); prototypes, file-local functions and using declarations as
//   navigation facts on the module; call sites and local types per function
//   body; field types per class.
// - `#if 0` blocks are dead (their `#else` lives); every other conditional
//   is walked in all its branches, so a declaration in both arms of an
//   #ifdef is one node carrying both occurrences' cells.
//
// A `.h` header may be C or C++: it is read as C++ and, when that tree has
// errors, also as C; the tree with fewer error bytes wins, C++ on a tie.
#include "parsers/code/c_cpp/src/parse.h"

#include <algorithm>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "doc/src/entity_cells.h"
#include "doc/src/position.h"
#include "parsers/code/c_cpp/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_c_cpp {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ascii = tarv_core::ascii;
namespace diag = tarv_core::diag;
using tarv_code_domain::ParseError;

bool qname_debug() {
  static const bool on = diag::debug_switch("QNAME", diag::SwitchRule::NotZero);
  return on;
}

// The file name of a path (after its last "/").
std::string_view file_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension of the file name; a name starting with its only dot has none.
std::string_view extension(std::string_view path) {
  std::string_view name = file_name(path);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string_view stem(std::string_view path) {
  std::string_view name = file_name(path);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Bytes inside ERROR nodes plus the MISSING nodes, over the parts of the
// tree that report an error.
uint64_t error_weight(Node root) {
  uint64_t weight = 0;
  tarv_ts::walk_preorder(root, [&](Node n) {
    if (n.is_error()) {
      weight += n.end_byte() > n.start_byte() ? n.end_byte() - n.start_byte() : 0;
      return false;
    }
    if (n.is_missing()) ++weight;
    return n.has_error();
  });
  return weight;
}

void print_counters(const Acc& acc, std::string_view path) {
  const auto& c = acc.counters;
  bool any = false;
  for (uint64_t v : c) any = any || v != 0;
  if (!any) return;
  diag::linef(
      "[qname] c_cpp: {} header types scoped ({} namespace, {} directory), {} file-local types kept, {} out-of-line "
      "members ({} bound in-file, {} provisional) nested={} templates={} unions={} anon_ns={} extern_c={} "
      "prototypes={} usings={} file={}",
      c[kHeaderNamespace] + c[kHeaderDirectory], c[kHeaderNamespace], c[kHeaderDirectory], c[kFileLocal],
      c[kBoundInFile] + c[kProvisional], c[kBoundInFile], c[kProvisional], c[kNested], c[kTemplates], c[kUnions],
      c[kAnonNs], c[kExternC], c[kPrototypes], c[kUsings], path);
}

// The file's cells. The tree starts at its first token, and a macro
// blanked before it would fall out of the file's code: the code and
// position then start where the file's text does.
std::vector<tarv_core::Cell> module_cells(Node root, std::string_view source, std::string_view path, bool masked) {
  std::vector<tarv_core::Cell> cells = tarv_doc::entity_cells(root, root, source, path, std::nullopt);
  size_t lead = 0;
  while (lead < source.size() && ascii::is_c_space(source[lead])) ++lead;
  const size_t end = root.end_byte();
  if (!masked || lead >= root.start_byte() || end > source.size()) return cells;
  std::string_view code = source.substr(lead, end - lead);
  if (!tarv_core::unicode::is_valid_utf8(code)) code = {};
  const auto row = static_cast<uint32_t>(std::count(source.begin(), source.begin() + lead, '\n'));
  for (auto& c : cells) {
    if (c.cell_type == ct::CODE) c.payload = tarv_core::CellPayload::text(code);
    if (c.cell_type == ct::POSITION) c.payload = tarv_core::CellPayload::json(tarv_doc::position_json_rows(path, row, root.end_row()));
  }
  return cells;
}

}  // namespace

Dialect Dialect::from_path(std::string_view path) {
  std::string_view ext = extension(path);
  if (ext == "c") return Dialect::C;
  for (std::string_view cpp : {"cc", "hh", "cpp", "cxx", "hpp", "hxx", "inl", "ipp", "tpp"})
    if (ext == cpp) return Dialect::Cpp;
  return Dialect::Undecided;
}

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname, Dialect dialect,
                       tarv_core::RepoId repo) {
  // The tree comes from the masked copy when there is one; every text is
  // read from `source`, at the same offsets.
  std::optional<std::string> masked = mask_macros(source);
  std::string_view parsed = masked ? std::string_view(*masked) : source;
  auto first = tarv_parser_kit::parse_tree(dialect == Dialect::C ? tarv_ts::Grammar::C : tarv_ts::Grammar::Cpp, parsed);
  if (auto* err = std::get_if<ParseError>(&first)) return std::move(*err);
  tarv_ts::Tree tree = std::move(std::get<tarv_ts::Tree>(first));
  if (dialect == Dialect::Undecided) {
    uint64_t cpp_weight = 0;
    std::optional<uint64_t> c_weight;
    if (tree.root().has_error()) {
      cpp_weight = error_weight(tree.root());
      auto second = tarv_parser_kit::parse_tree(tarv_ts::Grammar::C, parsed);
      if (auto* err = std::get_if<ParseError>(&second)) return std::move(*err);
      auto& c_tree = std::get<tarv_ts::Tree>(second);
      c_weight = error_weight(c_tree.root());
      if (*c_weight < cpp_weight) tree = std::move(c_tree);
    }
    if (qname_debug())
      diag::linef("[qname] c_cpp: header parsed as {} (cpp_error_bytes={}, c_error_bytes={}) file={}",
                  c_weight && *c_weight < cpp_weight ? "c" : "cpp", cpp_weight,
                  c_weight ? std::to_string(*c_weight) : std::string("-"), path);
  }

  Node root = tree.root();
  tarv_doc::DocIndex docs(source);
  FileCtx f{{source, path, file_qname, repo, root, {}, &docs}, {}, false, tarv_parser_kit::Utf8Ranges(source)};
  std::string_view ext = extension(path);
  for (std::string_view h : {"h", "hh", "hpp", "hxx", "inl", "ipp", "tpp"}) f.header = f.header || ext == h;
  size_t sep = file_qname.rfind("::");
  if (sep != std::string_view::npos) f.dir_prefix = file_qname.substr(0, sep);

  Acc acc;
  // The module is named by the file's stem ("util" for util.h), not the qname.
  std::string name = tarv_core::unicode::to_valid_utf8(stem(path));
  if (name.empty()) name = tarv_parser_kit::last_segment(file_qname);
  acc.module_id = tarv_parser_kit::record_module(acc, file_qname, repo, module_cells(root, source, path, masked.has_value()),
                                                 name);
  acc.node_index.emplace(acc.module_id, 0);

  Walk walk(f, acc);
  walk.run(root, WalkScope{std::string(file_qname), "", acc.module_id, false, false});

  if (qname_debug()) print_counters(acc, path);

  return tarv_parser_kit::take_records(acc);
}

ParseResult parse_routed(std::string_view source, std::string_view path, std::string_view file_qname,
                         tarv_core::RepoId repo) {
  return parse_file(source, path, file_qname, Dialect::from_path(path), repo);
}

}  // namespace tarv_parser_c_cpp
