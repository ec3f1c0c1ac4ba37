// ES module import and re-export statements as import records. Specifiers
// stay exactly as written; `import x = require(...)` and require calls give no
// record. A re-export names what it hands on: `export * from` the whole
// module, `export * as ns from` the module as ns, `export { a as b } from`
// each name under the name it is exported as.
#include <string>

#include "parsers/code/typescript/src/shared_helpers.h"
#include "parsers/code/typescript/src/top_level.h"

namespace tarv_parser_typescript {

using tarv_code_domain::ImportStmt;
using tarv_code_domain::ImportTarget;

void collect_import(Node statement, std::string_view source, std::string_view module_qname, Acc& acc) {
  Node src_node = statement.field("source");
  if (src_node.is_null()) return;
  std::string specifier = strip_string_quotes(text_of(src_node, source));
  uint32_t line = row_of(statement);
  auto push = [&](ImportTarget target) {
    acc.imports.push_back(ImportStmt{std::string(module_qname), std::move(target), line});
  };
  Node clause;
  for (Node c : named_children(statement)) {
    if (c.kind() == "import_clause") {
      clause = c;
      break;
    }
  }
  if (clause.is_null()) {
    push(ImportTarget{ImportTarget::Module{specifier, std::nullopt}});
    return;
  }
  for (Node c : named_children(clause)) {
    std::string_view k = c.kind();
    if (k == "namespace_import") {
      if (c.named_child_count() == 0) continue;
      Node id = named_children(c).front();
      if (id.kind() == "identifier")
        push(ImportTarget{ImportTarget::Module{specifier, std::string(text_of(id, source))}});
    } else if (k == "identifier") {
      push(ImportTarget{ImportTarget::Symbol{specifier, "default", std::string(text_of(c, source)), 0}});
    } else if (k == "named_imports") {
      for (Node s : named_children(c)) {
        if (s.kind() != "import_specifier") continue;
        Node name = s.field("name");
        if (name.is_null()) continue;
        std::optional<std::string> alias;
        if (Node a = s.field("alias"); !a.is_null()) alias = std::string(text_of(a, source));
        push(ImportTarget{ImportTarget::Symbol{specifier, std::string(text_of(name, source)), std::move(alias), 0}});
      }
    }
  }
}

void collect_reexport(Node statement, std::string_view source, std::string_view module_qname, Acc& acc) {
  Node src_node = statement.field("source");
  if (src_node.is_null()) return;
  std::string specifier = strip_string_quotes(text_of(src_node, source));
  uint32_t line = row_of(statement);
  auto push = [&](ImportTarget target) {
    acc.reexports.push_back(ImportStmt{std::string(module_qname), std::move(target), line});
  };
  // A name as an export may spell it: an identifier, or a string.
  auto name_text = [&](Node n) {
    return n.kind() == "string" ? strip_string_quotes(text_of(n, source)) : std::string(text_of(n, source));
  };
  for (Node c : named_children(statement)) {
    std::string_view k = c.kind();
    if (k == "namespace_export") {  // export * as ns from './m'
      if (c.named_child_count() == 0) return;
      push(ImportTarget{ImportTarget::Module{specifier, name_text(named_children(c).front())}});
      return;
    }
    if (k == "export_clause") {  // export { a, b as c, default as D } from './m'
      for (Node e : named_children(c)) {
        if (e.kind() != "export_specifier") continue;
        Node name = e.field("name");
        if (name.is_null()) continue;
        std::optional<std::string> alias;
        if (Node a = e.field("alias"); !a.is_null()) alias = name_text(a);
        push(ImportTarget{ImportTarget::Symbol{specifier, name_text(name), std::move(alias), 0}});
      }
      return;
    }
  }
  push(ImportTarget{ImportTarget::Module{specifier, std::nullopt}});  // export * from './m'
}

}  // namespace tarv_parser_typescript
