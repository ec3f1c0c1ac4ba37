// The cells of a declaration, with its NatSpec documentation read into tags
// whose parameter and return names are checked against the declaration.
#include <algorithm>

#include "code-domain/src/cell_type.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "doc/src/comments.h"
#include "doc/src/doc_tags.h"
#include "doc/src/entity_cells.h"
#include "parsers/code/solidity/src/steps.h"

namespace tarv_parser_solidity {
namespace {

namespace ct = tarv_code_domain::cell_type;

std::vector<std::string_view> names_of(Node n, std::initializer_list<std::string_view> kinds, std::string_view src) {
  std::vector<std::string_view> out;
  if (n.is_null()) return out;
  for (Node c : named_children(n))
    if (std::find(kinds.begin(), kinds.end(), c.kind()) != kinds.end())
      if (Node name = c.field("name"); !name.is_null()) out.push_back(text_of(name, src));
  return out;
}

void check_binding(tarv_doc::DocTag& t, const std::vector<std::string_view>& names) {
  if (t.name && std::find(names.begin(), names.end(), *t.name) != names.end()) return;
  t.unbind_name();
}

}  // namespace

std::string natspec_json(const std::vector<NatspecTagOut>& tags) {
  tarv_core::json::Writer w;
  w.begin_object().member("style", "natspec").key("tags").begin_array();
  for (const NatspecTagOut& t : tags) {
    w.begin_object().member("tag", t.tag);
    if (t.name) w.member("name", *t.name);
    w.member("text", t.text).end_object();
  }
  w.end_array().end_object();
  return w.take();
}

bool is_own_comment(const Place& place, std::string_view comment, std::string_view src) {
  if (place.previous.is_null()) return true;
  if (comment.data() < src.data() || comment.data() > src.data() + src.size()) return true;
  return static_cast<size_t>(comment.data() - src.data()) >= place.previous.end_byte();
}

bool is_natspec_comment(std::string_view text) {
  std::string_view t = tarv_core::unicode::trim_start(text);
  if (t.starts_with("///")) return true;
  return t.starts_with("/**") && !t.starts_with("/**/");
}

std::vector<tarv_core::Cell> entity_cells(Node decl, Place place, FileCtx& f, Node redacted_value) {
  // One read of the leading comments serves both cells when every comment
  // it looked at is NatSpec (the usual case): the NatSpec lines are then the
  // doc lines. Otherwise the NatSpec comments are read on their own.
  bool all_natspec = true;
  auto lines = f.docs->leading_doc_lines_where(decl, place.parent, place.grandparent, [&](std::string_view text) {
    if (!is_own_comment(place, text, f.src)) return false;
    if (!is_natspec_comment(text)) all_natspec = false;
    return true;
  });
  std::optional<std::string> doc;
  if (lines) doc = tarv_doc::doc_text(*lines);
  auto cells = tarv_doc::entity_cells(decl, decl, f.src, f.path, std::move(doc), redacted_value);
  if (!all_natspec)
    lines = f.docs->leading_doc_lines_where(decl, place.parent, place.grandparent, [&](std::string_view text) {
      return is_own_comment(place, text, f.src) && is_natspec_comment(text);
    });
  if (!lines) return cells;
  auto tags = tarv_doc::split_doc_tags(*lines, "notice");
  if (tags.empty()) return cells;

  auto params = names_of(decl, {"event_parameter", "error_parameter", "parameter"}, f.src);
  auto returns = names_of(decl.field("return_type"), {"parameter"}, f.src);
  NatspecCounters& n = f.st.natspec;
  ++n.nodes;
  n.tags += tags.size();
  std::vector<NatspecTagOut> out;
  out.reserve(tags.size());
  for (auto& t : tags) {
    if (t.tag == "param") {
      check_binding(t, params);
      ++n.param;
    } else if (t.tag == "return") {
      check_binding(t, returns);
      ++n.ret;
    } else if (t.tag == "notice") {
      ++n.notice;
    } else if (t.tag == "dev") {
      ++n.dev;
    } else {
      ++n.other;
    }
    out.push_back(NatspecTagOut{std::move(t.tag), std::move(t.name), std::move(t.text)});
  }
  cells.push_back({ct::DOC_TAGS, tarv_core::CellPayload::json(natspec_json(out))});
  return cells;
}

}  // namespace tarv_parser_solidity
