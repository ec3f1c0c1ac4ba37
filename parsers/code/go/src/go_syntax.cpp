#include "parsers/code/go/src/go_syntax.h"

#include "parsers/code/go/src/go_text.h"

namespace tarv_parser_go {
namespace {

TSFieldId fid(const char* name) { return tarv_ts::field_id(tarv_ts::Grammar::Go, name); }

// One cursor per thread, reset for each child listing; every listing finishes
// before it returns, so nesting never shares a cursor position.
struct ThreadCursor {
  TSTreeCursor c;
  bool live = false;
  ~ThreadCursor() {
    if (live) ts_tree_cursor_delete(&c);
  }
  TSTreeCursor* at(Node n) {
    if (!live) {
      c = ts_tree_cursor_new(n.raw());
      live = true;
    } else {
      ts_tree_cursor_reset(&c, n.raw());
    }
    return &c;
  }
};

thread_local ThreadCursor tl_cursor;

template <typename Keep>
Kids collect(Node n, Keep keep) {
  Kids out;
  if (n.is_null()) return out;
  TSTreeCursor* c = tl_cursor.at(n);
  if (!ts_tree_cursor_goto_first_child(c)) return out;
  do {
    Node k(ts_tree_cursor_current_node(c));
    if (keep(k, ts_tree_cursor_current_field_id(c))) out.push_back(k);
  } while (ts_tree_cursor_goto_next_sibling(c));
  return out;
}

}  // namespace

const GoFields& F() {
  static const GoFields f{fid("alias"),    fid("arguments"),  fid("body"),       fid("element"),
                          fid("field"),    fid("function"),   fid("key"),        fid("left"),
                          fid("length"),   fid("name"),       fid("operand"),    fid("operator"),
                          fid("package"),  fid("parameters"), fid("path"),       fid("receiver"),
                          fid("result"),   fid("right"),      fid("tag"),        fid("type"),
                          fid("type_arguments"), fid("type_parameters"), fid("value")};
  return f;
}

Kids named_children(Node n) {
  return collect(n, [](Node k, TSFieldId) { return k.is_named(); });
}

Kids all_children(Node n) {
  return collect(n, [](Node, TSFieldId) { return true; });
}

Kids field_children(Node n, TSFieldId field) {
  return collect(n, [field](Node k, TSFieldId f) { return f == field && k.is_named(); });
}

Node first_named_of_kind(Node n, std::string_view kind) {
  if (n.is_null()) return Node();
  uint32_t count = n.named_child_count();
  if (count == 0) return Node();
  for (Node k = n.named_child(0); !k.is_null(); k = k.next_named_sibling()) {
    if (k.kind() == kind) return k;
  }
  return Node();
}

Node first_named(Node n) {
  if (n.is_null() || n.named_child_count() == 0) return Node();
  return n.named_child(0);
}

std::string_view text_of(Node n, std::string_view src) {
  if (n.is_null()) return {};
  std::string_view t = n.text(src);
  return valid_utf8(t) ? t : std::string_view();
}

Node unwrap_pointer(Node n) {
  while (is(n, "pointer_type") && n.named_child_count() > 0) n = n.named_child(0);
  return n;
}

Node first_type_child(Node n) {
  if (n.is_null() || n.named_child_count() == 0) return Node();
  for (Node k = n.named_child(0); !k.is_null(); k = k.next_named_sibling()) {
    if (k.kind() != "comment") return k;
  }
  return Node();
}

std::optional<std::string_view> string_literal_text(Node n, std::string_view src) {
  if (n.is_null()) return std::nullopt;
  std::string_view k = n.kind();
  char q;
  if (k == "interpreted_string_literal") q = '"';
  else if (k == "raw_string_literal") q = '`';
  else return std::nullopt;
  std::string_view t = text_of(n, src);
  if (t.size() < 2 || t.front() != q || t.back() != q) return std::nullopt;
  return t.substr(1, t.size() - 2);
}

bool has_token(Node n, std::string_view token) {
  for (Node k : all_children(n)) {
    if (k.kind() == token) return true;
  }
  return false;
}

}  // namespace tarv_parser_go
