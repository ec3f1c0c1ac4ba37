#include "parsers/code/swift/src/parse.h"

#include <algorithm>
#include <optional>
#include <string>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/nesting.h"
#include "core/src/unicode.h"
#include "parsers/code/swift/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_swift {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace diag = tarv_core::diag;
namespace uc = tarv_core::unicode;

// A type the file declares, for the extensions that name it.
struct Declared {
  std::string name;
  NodeKindId kind;
  bool file_private;
};

// The types an extension may name, the first of each name kept; an index,
// so a file of many extensions is not scanned once per extension.
class DeclaredTypes {
 public:
  void add(Declared d) { first_.try_emplace(d.name, std::move(d)); }
  std::optional<Declared> find(std::string_view name) const {
    auto it = first_.find(std::string(name));
    if (it == first_.end()) return std::nullopt;
    return it->second;
  }

 private:
  absl::flat_hash_map<std::string, Declared> first_;
};

// A byte that may go on an identifier (any byte of a non-ASCII letter).
bool ident_byte(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The grammar takes "#if", "#elseif", "#else" and "#endif" only where a
// statement may stand: in a type body one breaks the type, whose members
// then spill out as top-level functions. This is the source with those
// lines blanked up to any comment on them, every byte where it was, so the
// tree's offsets still read the source as written; nothing when the source
// has no such line.
std::optional<std::string> without_directives(std::string_view src) {
  std::optional<std::string> out;
  for (size_t i = 0; i < src.size();) {
    size_t eol = std::min(src.find('\n', i), src.size());
    size_t j = i;
    while (j < eol && (src[j] == ' ' || src[j] == '\t')) ++j;
    if (j < eol && src[j] == '#') {
      std::string_view rest = src.substr(j + 1, eol - j - 1);
      for (std::string_view kw : {"if", "elseif", "else", "endif"}) {
        if (!rest.starts_with(kw) || (rest.size() > kw.size() && ident_byte(rest[kw.size()]))) continue;
        if (!out) out.emplace(src);
        size_t end = j;
        while (end < eol && src[end] != '\r' && src.substr(end, 2) != "//" && src.substr(end, 2) != "/*") ++end;
        for (size_t k = j; k < end; ++k) (*out)[k] = ' ';
        break;
      }
    }
    i = eol + 1;
  }
  return out;
}

// The types nested in a top-level type or extension, `outer`, named by
// their path from it (Outer::Inner) for the extensions that name them so;
// each keeps the scope of `outer`.
void declare_nested(Node top, const Declared& outer, std::string_view src, DeclaredTypes& declared) {
  struct Open {
    Node decl;
    std::string path;
    size_t depth;
  };
  std::vector<Open> open{{top, outer.name, 1}};
  while (!open.empty()) {
    Open o = std::move(open.back());
    open.pop_back();
    if (o.depth >= tarv_core::nesting::kMaxDepth) continue;
    Node body;
    for (Node b : named_children(o.decl))
      if (b.kind().ends_with("_body")) {
        body = b;
        break;
      }
    if (body.is_null()) continue;
    for (Node c : named_children(body)) {
      Node name = c.kind() == "class_declaration" ? c.field("name") : Node();
      if (name.is_null()) continue;
      std::string path = o.path + "::" + std::string(name_text(name, src));
      declared.add({path, swift_type_kind(c), outer.file_private});
      open.push_back({c, std::move(path), o.depth + 1});
    }
  }
}

void import_rule(Node decl, FileCtx& f) {
  std::string_view name;
  if (Node id = first_named_child_of_kind(decl, "identifier"); !id.is_null()) {
    name = uc::trim(text_of(id, f.src));
  } else {
    name = uc::trim(text_of(decl, f.src));
    while (name.starts_with("import ")) name.remove_prefix(7);
    name = uc::trim(name);
  }
  f.st.imports.push_back(tarv_code_domain::ImportStmt{
      std::string(f.file_qname), tarv_code_domain::ImportTarget::Module{std::string(name), std::nullopt},
      decl.start_row()});
}

void function_rule(Node decl, FileCtx& f) {
  Node name_node = decl.field("name");
  if (name_node.is_null()) return;
  std::string_view name = name_text(name_node, f.src);
  std::string qname = std::string(f.file_qname) + "::" + std::string(name);
  NodeId id = f.id(nk::FUNCTION, qname);
  f.st.first_node.try_emplace(id, f.st.nodes.size());
  f.st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, entity_cells(decl, f.root, Node(), f)});
  f.st.edges.push_back(tarv_core::Edge{f.module_id, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
  f.st.nav.record(id, name, qname, nk::FUNCTION, f.module_id);
  if (Node body = decl.field("body"); !body.is_null()) {
    collect_calls_in(body, id, f);
    collect_client_endpoints_in(body, id, f);
  }
}

}  // namespace

bool swift_debug() {
  static const bool on = diag::debug_switch("SWIFT", diag::SwitchRule::NotZero);
  return on;
}

bool qname_debug() {
  static const bool on = diag::debug_switch("QNAME", diag::SwitchRule::NotZero);
  return on;
}

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Swift, source);
  if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);
  // A tree broken where conditional compilation stands is parsed again
  // without those lines, and kept only when that tree is sound.
  if (std::get<tarv_ts::Tree>(tree).root().has_error())
    if (std::optional<std::string> plain = without_directives(source)) {
      auto again = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Swift, *plain);
      if (auto* t = std::get_if<tarv_ts::Tree>(&again); t && !t->root().has_error()) tree = std::move(again);
    }
  Node root = std::get<tarv_ts::Tree>(tree).root();

  tarv_doc::DocIndex docs(source);
  FileCtx f{{source, path, file_qname, repo, root, {}, &docs}, {}, SliceText(source)};
  size_t sep = file_qname.rfind("::");
  f.module_id = tarv_parser_kit::record_module(f.st, root, source, path, file_qname, repo);
  std::string_view prefix = sep == std::string_view::npos ? std::string_view() : file_qname.substr(0, sep);

  Kids top = named_children(root);
  DeclaredTypes declared;
  for (Node c : top) {
    std::string_view k = c.kind();
    if ((k != "class_declaration" && k != "protocol_declaration") || is_extension(c)) continue;
    Node name = c.field("name");
    if (name.is_null()) continue;
    Declared d{std::string(name_text(name, source)), swift_type_kind(c), is_file_private(c, source)};
    declared.add(d);
    declare_nested(c, d, source, declared);
  }
  // Types nested in extensions; an extension of a type declared elsewhere
  // stands for that type (a class in the module prefix) as the scope of
  // what it nests. These come after every declared type, so an extension
  // still finds a declared type first.
  for (Node c : top) {
    std::string_view k = c.kind();
    if ((k != "class_declaration" && k != "protocol_declaration") || !is_extension(c)) continue;
    std::string extended = extended_name(c, source);
    if (extended.empty()) continue;
    std::optional<Declared> found = declared.find(extended);
    if (!found && extended.find("::") != std::string::npos) continue;  // a path to nothing declared here
    if (!found) {
      found = Declared{extended, nk::CLASS, false};
      declared.add(*found);
    }
    declare_nested(c, *found, source, declared);
  }

  uint64_t types = 0, extensions = 0, file_private = 0;
  for (Node c : top) {
    std::string_view k = c.kind();
    if (k == "class_declaration" || k == "protocol_declaration") {
      bool ext = is_extension(c);
      NodeKindId kind = nk::CLASS;
      bool priv = false;
      NodeId parent = f.module_id;
      if (ext) {
        std::string extended = extended_name(c, source);
        std::optional<Declared> found = declared.find(extended);
        if (found) {
          kind = found->kind;
          priv = found->file_private;
        }
        // A nested type is defined by the type around it, whichever of the
        // two the file writes first.
        if (size_t sep = extended.rfind("::"); found && sep != std::string::npos)
          if (std::optional<Declared> outer = declared.find(std::string_view(extended).substr(0, sep)))
            parent = f.id(outer->kind, join(priv ? file_qname : prefix, outer->name));
      } else {
        kind = swift_type_kind(c);
        priv = is_file_private(c, source);
      }
      if (visit_type(c, priv ? file_qname : prefix, parent, kind, f)) {
        ++types;
        extensions += ext;
        file_private += priv;
      }
    } else if (k == "function_declaration") {
      function_rule(c, f);
    } else if (k == "import_declaration") {
      import_rule(c, f);
    }
  }

  place_front_cells(f);

  const SwiftParseState& s = f.st;
  if (qname_debug() && types > 0)
    diag::linef("[qname] swift: {} top-level types scoped to {} ({} extensions, {} file-private kept) file={}", types,
                prefix, extensions, file_private, path);
  if (swift_debug() && s.self + s.super > 0)
    diag::linef("[swift-calls] self={} super={} file={}", s.self, s.super, path);
  if (swift_debug() && s.init + s.deinit + s.subscript + s.computed + s.fields + s.infix_calls > 0)
    diag::linef("[swift] members init={} deinit={} subscript={} computed={} fields={} infix_calls={} file={}", s.init,
                s.deinit, s.subscript, s.computed, s.fields, s.infix_calls, path);

  scan_routes(f);

  return tarv_parser_kit::take_records(f.st);
}

}  // namespace tarv_parser_swift
