#pragma once
// The statements at the top of a file: functions, interfaces, imports, enums,
// exported constants and classes, and the calls of top-level expressions.
#include <string_view>

#include "parsers/code/typescript/src/acc.h"
#include "parsers/code/typescript/src/file_ctx.h"
#include "parsers/code/typescript/src/steps.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

using tarv_ts::Node;

// One `import` statement as import records.
void collect_import(Node statement, std::string_view source, std::string_view module_qname, Acc& acc);

// One `export ... from` statement: the file depends on the module it
// re-exports, so it is recorded as an import of what it hands on (the whole
// module, the module under a namespace name, or each name under the name it
// is exported as). The records wait in `Acc::reexports`: a re-export binds
// no local name in the file, so the steps inside the file never see them.
void collect_reexport(Node statement, std::string_view source, std::string_view module_qname, Acc& acc);

// An enum and its members; a second declaration of one name joins the first.
void visit_enum(Node node, Place place, const FileCtx& file, Acc& acc);

// A value a `const`, `let` or `var` binds that makes the name a function:
// an arrow function, or a function or generator expression.
bool is_function_value(std::string_view kind);

// The function a declarator's value holds, through any parentheses written
// around it (`const f = (() => 1)`); null when the value is no function.
Node function_value(Node value);

// Exported `const`s that are documented or hold more than a short literal.
void visit_exported_const(Node declaration, Place place, const FileCtx& file, Acc& acc);

}  // namespace tarv_parser_typescript
