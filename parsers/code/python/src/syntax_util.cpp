#include "parsers/code/python/src/syntax_util.h"

#include <vector>

#include "core/src/unicode.h"

namespace tarv_parser_python {

namespace {

TSFieldId field_id(std::string_view name) {
  return ts_language_field_id_for_name(tarv_ts::language(tarv_ts::Grammar::Python), name.data(),
                                       static_cast<uint32_t>(name.size()));
}

TSSymbol kind_id(std::string_view name) {
  return ts_language_symbol_for_name(tarv_ts::language(tarv_ts::Grammar::Python), name.data(),
                                     static_cast<uint32_t>(name.size()), true);
}

}  // namespace

const FieldIds& fields() {
  static const FieldIds ids = [] {
    FieldIds f;
    f.attribute = field_id("attribute");
    f.object = field_id("object");
    f.function = field_id("function");
    f.name = field_id("name");
    f.arguments = field_id("arguments");
    f.value = field_id("value");
    f.right = field_id("right");
    f.left = field_id("left");
    f.body = field_id("body");
    f.type = field_id("type");
    f.alias = field_id("alias");
    f.superclasses = field_id("superclasses");
    f.return_type = field_id("return_type");
    f.parameters = field_id("parameters");
    f.operator_ = field_id("operator");
    f.module_name = field_id("module_name");
    f.definition = field_id("definition");
    f.expression = field_id("expression");
    return f;
  }();
  return ids;
}

const KindIds& kinds() {
  static const KindIds ids = [] {
    KindIds k;
    k.comment = kind_id("comment");
    k.decorated_definition = kind_id("decorated_definition");
    k.decorator = kind_id("decorator");
    k.class_definition = kind_id("class_definition");
    k.function_definition = kind_id("function_definition");
    k.import_statement = kind_id("import_statement");
    k.import_from_statement = kind_id("import_from_statement");
    k.future_import_statement = kind_id("future_import_statement");
    k.call = kind_id("call");
    k.assignment = kind_id("assignment");
    k.with_item = kind_id("with_item");
    k.for_statement = kind_id("for_statement");
    k.named_expression = kind_id("named_expression");
    k.block = kind_id("block");
    k.if_statement = kind_id("if_statement");
    k.else_clause = kind_id("else_clause");
    k.try_statement = kind_id("try_statement");
    k.finally_clause = kind_id("finally_clause");
    return k;
  }();
  return ids;
}

Node keyword_value(Node args, std::string_view name, std::string_view src) {
  if (args.is_null()) return Node();
  for (Node a : named_children(args)) {
    if (a.kind() != "keyword_argument") continue;
    if (text_of(a.field(fields().name), src) == name) return a.field(fields().value);
  }
  return Node();
}

Node positional_arg(Node args, size_t i) {
  if (args.is_null()) return Node();
  size_t seen = 0;
  for (Node a : named_children(args)) {
    std::string_view k = a.kind();
    if (k == "keyword_argument" || k == "comment" || k == "dictionary_splat" || k == "list_splat") continue;
    if (seen++ == i) return a;
  }
  return Node();
}

namespace {

// Appends the literal pieces of one `string` node.
bool append_string(Node s, std::string_view src, StringValue& out) {
  tarv_ts::Cursor c(s);
  if (!c.goto_first_child()) return true;
  do {
    Node k = c.node();
    std::string_view kind = k.kind();
    if (kind == "string_content") {
      out.text += text_of(k, src);
      out.template_text += text_of(k, src);
    } else if (kind == "interpolation") {
      out.text += kPlaceholder;
      out.interpolated = true;
      // `{base!r:>10}` keeps its expression only.
      Node e = k.field(fields().expression);
      out.template_text += "${";
      out.template_text += e.is_null() ? std::string_view() : text_of(e, src);
      out.template_text += "}";
    } else if (kind == "string_start") {
      // A byte string is no text.
      std::string_view start = text_of(k, src);
      for (char ch : start)
        if (ch == 'b' || ch == 'B') return false;
    }
  } while (c.goto_next_sibling());
  return true;
}

}  // namespace

std::optional<StringValue> string_value(Node n, std::string_view src) {
  if (n.is_null()) return std::nullopt;
  StringValue out;
  if (n.kind() == "string") {
    if (!append_string(n, src, out)) return std::nullopt;
    return out;
  }
  if (n.kind() == "concatenated_string") {
    for (Node part : named_children(n)) {
      if (part.kind() != "string") continue;
      if (!append_string(part, src, out)) return std::nullopt;
    }
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> plain_string(Node n, std::string_view src) {
  auto v = string_value(n, src);
  if (!v || v->interpolated) return std::nullopt;
  return std::move(v->text);
}

std::optional<std::string> dotted_text(Node n, std::string_view src) {
  // The chain is read from its end back to its first name, without recursion.
  std::vector<std::string_view> parts;
  Node cur = n;
  while (!cur.is_null() && cur.kind() == "attribute") {
    Node attr = cur.field(fields().attribute);
    if (attr.is_null()) return std::nullopt;
    parts.push_back(text_of(attr, src));
    cur = cur.field(fields().object);
  }
  if (cur.is_null() || cur.kind() != "identifier") return std::nullopt;
  std::string out(text_of(cur, src));
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    out += '.';
    out += *it;
  }
  return out;
}

namespace {

bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Splits `t` at top-level occurrences of `sep` (outside brackets).
std::vector<std::string_view> split_top(std::string_view t, char sep) {
  std::vector<std::string_view> out;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '[' || c == '(')
      ++depth;
    else if ((c == ']' || c == ')') && depth > 0)
      --depth;
    else if (c == sep && depth == 0) {
      out.push_back(t.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(t.substr(start));
  return out;
}

// The one part of a union that is not None, or empty.
std::string_view without_none(const std::vector<std::string_view>& parts) {
  std::string_view kept;
  size_t n = 0;
  for (std::string_view p : parts) {
    p = tarv_core::unicode::trim(p);
    if (p == "None" || p.empty()) continue;
    kept = p;
    ++n;
  }
  return n == 1 ? kept : std::string_view();
}

}  // namespace

std::string_view annotated_name(std::string_view annotation) {
  std::string_view t = tarv_core::unicode::trim(annotation);
  // Each round peels one wrapper; the text only shrinks, so this ends.
  for (int round = 0; round < 8 && !t.empty(); ++round) {
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) {
      t = tarv_core::unicode::trim(t.substr(1, t.size() - 2));
      continue;
    }
    auto bars = split_top(t, '|');
    if (bars.size() > 1) {
      t = without_none(bars);
      continue;
    }
    size_t open = t.find('[');
    if (open != std::string_view::npos && t.back() == ']') {
      std::string_view head = tarv_core::unicode::trim(t.substr(0, open));
      std::string_view inner = t.substr(open + 1, t.size() - open - 2);
      if (head == "Optional" || head == "typing.Optional" || head == "t.Optional") {
        t = tarv_core::unicode::trim(inner);
        continue;
      }
      if (head == "Union" || head == "typing.Union") {
        t = without_none(split_top(inner, ','));
        continue;
      }
      if (head == "Annotated" || head == "typing.Annotated") {
        t = tarv_core::unicode::trim(split_top(inner, ',').front());
        continue;
      }
      t = head;
      continue;
    }
    break;
  }
  return t;
}

std::string type_name_of(std::string_view annotation) {
  std::string_view t = annotated_name(annotation);
  if (size_t dot = t.rfind('.'); dot != std::string_view::npos) t = t.substr(dot + 1);
  if (t.empty() || t == "None") return {};
  for (char c : t)
    if (!is_ident_char(c)) return {};
  if (t.front() >= '0' && t.front() <= '9') return {};
  return std::string(t);
}

}  // namespace tarv_parser_python
