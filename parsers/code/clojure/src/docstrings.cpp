// Docstrings of definitions and namespaces: a string after the name, a :doc
// entry in an attribute map, or :doc metadata on the name.
#include <string>

#include "code-domain/src/cell_type.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "doc/src/comments.h"
#include "parsers/code/clojure/src/steps.h"

namespace tarv_parser_clojure {

namespace ct = tarv_code_domain::cell_type;
namespace uc = tarv_core::unicode;

namespace {

// Java-style escapes as a reader would see them; control escapes become a
// space since the text ends up on one line anyway.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\' || i + 1 >= s.size()) {
      out += c;
      continue;
    }
    char e = s[i + 1];
    if (e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      out += ' ';
      ++i;
    } else if (e == 'u') {
      uint32_t cp = 0;
      bool hex = i + 5 < s.size();
      for (size_t k = 0; hex && k < 4; ++k) {
        int v = tarv_core::ascii::hex_digit(s[i + 2 + k]);
        if (v < 0) hex = false;
        else cp = cp * 16 + static_cast<uint32_t>(v);
      }
      if (hex && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        uc::append_utf8(out, static_cast<char32_t>(cp));
        i += 5;
      } else {
        out += "\\u";
        ++i;
      }
    } else {
      out += e;
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string_view> map_doc(Syn map, std::string_view source) {
  tarv_ts::Kids vs = values(map);
  for (size_t i = 0; i + 1 < vs.size(); i += 2) {
    if (vs[i].kind() != "kwd_lit" || tarv_ts::text_of(vs[i], source) != ":doc") continue;
    if (std::optional<std::string_view> text = str_content(vs[i + 1], source)) return text;
  }
  return std::nullopt;
}

std::optional<std::string> form_docstring(Syn form, std::string_view source, DocMode mode) {
  tarv_ts::Kids vs = values(form);
  if (vs.size() < 2 || vs[1].kind() != "sym_lit") return std::nullopt;
  std::optional<std::string_view> candidate;
  for (Syn m : tarv_ts::named_children(vs[1])) {
    if (m.kind() != "meta_lit" && m.kind() != "old_meta_lit") continue;
    Syn v = m.field("value");
    if (v.is_null() || v.kind() != "map_lit") continue;
    if ((candidate = map_doc(v, source))) break;
  }
  bool loose = mode == DocMode::Protocol || mode == DocMode::Ns;
  size_t attr_at = 2;
  if (vs.size() > 2 && vs[2].kind() == "str_lit" && (loose || vs.size() >= 4)) {
    candidate = str_content(vs[2], source);
    attr_at = 3;
  }
  if ((mode == DocMode::Defn || mode == DocMode::Ns) && attr_at < vs.size() && vs[attr_at].kind() == "map_lit" &&
      (mode == DocMode::Ns || attr_at + 1 < vs.size())) {
    if (std::optional<std::string_view> text = map_doc(vs[attr_at], source)) candidate = text;
  }
  if (!candidate) return std::nullopt;
  std::string doc = tarv_doc::one_line_doc(unescape(*candidate));
  if (doc.empty()) return std::nullopt;
  return doc;
}

void attach_ns_docstring(Syn ns_form, const FileCtx& f, ClojureParseState& st) {
  std::optional<std::string> doc = form_docstring(ns_form, f.src, DocMode::Ns);
  if (!doc || st.nodes.empty() || st.nodes.front().id != f.module_id) return;
  auto& cells = st.nodes.front().cells;
  for (const auto& c : cells)
    if (c.cell_type == ct::DOC) return;
  cells.push_back({ct::DOC, tarv_core::CellPayload::text(std::move(*doc))});
  ++st.ns_docs;
}

}  // namespace tarv_parser_clojure
