// @moduledoc and @doc attributes, and the DOC cells they give.
#include <string>
#include <vector>

#include "doc/src/comments.h"
#include "doc/src/entity_cells.h"
#include "parsers/code/elixir/src/steps.h"

namespace tarv_parser_elixir {

std::optional<Syn> attribute_call(Syn node) {
  if (node.kind() != "unary_operator") return std::nullopt;
  Syn op = node.field("operator");
  Syn operand = node.field("operand");
  if (op.is_null() || op.kind() != "@" || operand.is_null() || operand.kind() != "call") return std::nullopt;
  return operand;
}

std::optional<DocAttrValue> doc_attr_text(Syn node, std::string_view source) {
  std::optional<Syn> call = attribute_call(node);
  if (!call) return std::nullopt;
  Syn target = call->field("target");
  if (target.is_null() || target.kind() != "identifier") return std::nullopt;
  std::string_view name = tarv_ts::text_of(target, source);
  DocAttr attr;
  if (name == "doc") attr = DocAttr::Doc;
  else if (name == "moduledoc") attr = DocAttr::Moduledoc;
  else return std::nullopt;
  Syn args = find_args(*call);
  if (args.is_null() || args.named_child_count() == 0) return std::nullopt;
  Syn value = args.named_child(0);
  std::string_view k = value.kind();
  if (k == "string" || k == "sigil")
    return DocAttrValue{attr, DocChoice{DocChoice::Kind::Text, clean_doc(quoted_text(value, source))}};
  if (k == "boolean" && tarv_ts::text_of(value, source) == "false")
    return DocAttrValue{attr, DocChoice{DocChoice::Kind::Hidden, {}}};
  return std::nullopt;
}

std::string quoted_text(Syn node, std::string_view source) {
  std::string out;
  for (Syn c : tarv_ts::named_children(node)) {
    std::string_view k = c.kind();
    std::string_view t = tarv_ts::text_of(c, source);
    if (k == "quoted_content" || k == "interpolation") {
      out.append(t);
    } else if (k == "escape_sequence") {
      if (t == "\\n" || t == "\\t" || t == "\\r") out += ' ';
      else if (t.size() == 2 && t[0] == '\\') out += t[1];
      else out.append(t);
    }
  }
  return out;
}

std::string clean_doc(std::string_view text) { return tarv_doc::one_line_doc(text); }

DocChoice moduledoc_choice(Syn do_block, std::string_view source) {
  DocChoice choice;
  for (Syn c : tarv_ts::named_children(do_block))
    if (std::optional<DocAttrValue> a = doc_attr_text(c, source); a && a->attr == DocAttr::Moduledoc)
      choice = std::move(a->choice);
  return choice;
}

std::vector<tarv_core::Cell> entity_cells_with_doc(Syn node, const Place& at, const DocChoice& doc,
                                                   const FileCtx& f) {
  std::optional<std::string> text;
  switch (doc.kind) {
    case DocChoice::Kind::Text:
      if (!doc.text.empty()) text = doc.text;
      break;
    case DocChoice::Kind::Absent:
      text = f.docs->leading_doc(node, at.parent, at.grandparent);
      break;
    case DocChoice::Kind::Hidden:
    case DocChoice::Kind::Documented:
      break;
  }
  return tarv_doc::entity_cells(node, node, f.src, f.path, std::move(text));
}

void count_moduledoc(const DocChoice& doc, ElixirParseState& st) {
  if (doc.kind == DocChoice::Kind::Text && !doc.text.empty()) ++st.moduledocs;
  if (doc.kind == DocChoice::Kind::Hidden) ++st.hidden_docs;
}

}  // namespace tarv_parser_elixir
