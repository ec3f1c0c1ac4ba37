#pragma once
// Small readers over the Python syntax tree: grammar ids resolved once,
// arguments, string literals, dotted names and annotation types.
#include <optional>
#include <string>
#include <string_view>

#include "parsers/ts/src/syntax.h"

namespace tarv_parser_python {

using tarv_ts::Kids;
using tarv_ts::named_children;
using tarv_ts::Node;
using tarv_ts::text_of;

// Field ids of the Python grammar, resolved once: looking a field up by name
// compares it against every field name of the grammar.
struct FieldIds {
  TSFieldId attribute = 0;
  TSFieldId object = 0;
  TSFieldId function = 0;
  TSFieldId name = 0;
  TSFieldId arguments = 0;
  TSFieldId value = 0;
  TSFieldId right = 0;
  TSFieldId left = 0;
  TSFieldId body = 0;
  TSFieldId type = 0;
  TSFieldId alias = 0;
  TSFieldId superclasses = 0;
  TSFieldId return_type = 0;
  TSFieldId parameters = 0;
  TSFieldId operator_ = 0;
  TSFieldId module_name = 0;
  TSFieldId definition = 0;
  TSFieldId expression = 0;
};
const FieldIds& fields();

// Symbols of the node kinds the walk dispatches on, resolved once.
struct KindIds {
  TSSymbol comment = 0, decorated_definition = 0, decorator = 0, class_definition = 0, function_definition = 0,
           import_statement = 0, import_from_statement = 0, future_import_statement = 0, call = 0, assignment = 0,
           with_item = 0, for_statement = 0, named_expression = 0, block = 0, if_statement = 0, else_clause = 0,
           try_statement = 0, finally_clause = 0;
};
const KindIds& kinds();

// The value of keyword argument `name` in an argument list, or null.
Node keyword_value(Node args, std::string_view name, std::string_view src);
// The `i`-th positional argument (keyword arguments and comments skipped),
// or null.
Node positional_arg(Node args, size_t i);

// A string literal read statically. `text` holds the literal's characters
// (escapes as written) with every interpolation replaced by "${…}";
// `interpolated` tells whether there was one, and `template_text` is the same
// text with each interpolation written as "${" its expression "}". Byte
// strings and anything that is not a string literal give nothing.
struct StringValue {
  std::string text;
  bool interpolated = false;
  std::string template_text;
};
std::optional<StringValue> string_value(Node n, std::string_view src);

// The plain text of a string literal without interpolation, or nothing.
std::optional<std::string> plain_string(Node n, std::string_view src);

// The placeholder written for an expression inside a URL or path template.
inline constexpr std::string_view kPlaceholder = "${\u2026}";

// `a.b.c` as written, for an identifier or a chain of attributes over
// identifiers; nothing for any other expression.
std::optional<std::string> dotted_text(Node n, std::string_view src);

// The class a written annotation names, as written: quotes, Optional[...]
// and "| None" removed, a generic cut before its "[" (`models.User` of
// `Optional["models.User"]`). Any text for any other annotation.
std::string_view annotated_name(std::string_view annotation);

// The class name a written annotation or constructor names: quotes,
// Optional[...] and "| None" removed, a generic cut before its "[", a dotted
// name cut to its last part. Empty when the text names no single class.
std::string type_name_of(std::string_view annotation);

// Whether a name is a method's own object or class (`self`, `cls`).
inline bool is_self_name(std::string_view name) { return name == "self" || name == "cls"; }

}  // namespace tarv_parser_python
