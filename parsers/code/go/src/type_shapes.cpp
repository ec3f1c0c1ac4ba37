#include "parsers/code/go/src/type_shapes.h"

#include <algorithm>

#include "core/src/nesting.h"
#include "parsers/code/go/src/go_text.h"

namespace tarv_parser_go {
namespace {

enum class Op : uint8_t { Render, RenderElem, Lit, Compact, ListBegin, ItemBegin, ItemEnd, ListEndInterface };

struct Task {
  Op op;
  Node node;
  std::string_view lit;
};

// Number of shapes `type_list` gives for a parameter list.
size_t type_list_count(Node params) {
  size_t n = 0;
  for (Node d : named_kids(params)) {
    if (d.kind() == "parameter_declaration" && !d.field(F().type).is_null()) {
      n += std::max<size_t>(1, field_children(d, F().name).size());
    } else if (d.kind() == "variadic_parameter_declaration" && !d.field(F().type).is_null()) {
      n += 1;
    }
  }
  return n;
}

class ShapeWriter {
 public:
  ShapeWriter(std::string_view src, std::string& out) : src_(src), out_(out) {}

  void run(Task first) {
    stack_.push_back(first);
    while (!stack_.empty()) {
      Task t = stack_.back();
      stack_.pop_back();
      step(t);
    }
  }

 private:
  void lit(std::string_view s) { seq_.push_back({Op::Lit, Node(), s}); }
  void render(Node n) { seq_.push_back({Op::Render, n, {}}); }
  void render_elem(Node n) { seq_.push_back({Op::RenderElem, n, {}}); }
  void compact(Node n) { seq_.push_back({Op::Compact, n, {}}); }
  void op(Op o) { seq_.push_back({o, Node(), {}}); }

  // Schedules the tasks of `seq_` so they run in the order they were added.
  void flush() {
    for (auto it = seq_.rbegin(); it != seq_.rend(); ++it) stack_.push_back(*it);
    seq_.clear();
  }

  void type_list_tasks(Node params) {
    bool first = true;
    for (Node d : named_kids(params)) {
      Node ty = d.field(F().type);
      if (ty.is_null()) continue;
      if (d.kind() == "parameter_declaration") {
        size_t k = std::max<size_t>(1, field_children(d, F().name).size());
        for (size_t i = 0; i < k; ++i) {
          if (!first) lit(",");
          first = false;
          render(ty);
        }
      } else if (d.kind() == "variadic_parameter_declaration") {
        if (!first) lit(",");
        first = false;
        lit("...");
        render(ty);
      }
    }
  }

  void func_tail_tasks(Node params, Node result) {
    lit("(");
    if (!params.is_null()) type_list_tasks(params);
    lit(")");
    if (result.is_null()) return;
    if (result.kind() == "parameter_list") {
      size_t n = type_list_count(result);
      if (n == 0) return;
      if (n == 1) {
        type_list_tasks(result);
      } else {
        lit("(");
        type_list_tasks(result);
        lit(")");
      }
    } else {
      render(result);
    }
  }

  void step(const Task& t) {
    switch (t.op) {
      case Op::Lit: out_.append(t.lit); return;
      case Op::Compact: push_compact(t.node, src_, out_); return;
      case Op::ListBegin: lists_.emplace_back(); return;
      case Op::ItemBegin: item_starts_.push_back(out_.size()); return;
      case Op::ItemEnd: {
        size_t st = item_starts_.back();
        item_starts_.pop_back();
        lists_.back().push_back(out_.substr(st));
        out_.resize(st);
        return;
      }
      case Op::ListEndInterface: {
        auto& items = lists_.back();
        if (items.empty()) {
          out_.append("any");
        } else {
          std::stable_sort(items.begin(), items.end());
          out_.append("interface{");
          for (size_t i = 0; i < items.size(); ++i) {
            if (i) out_.push_back(';');
            out_.append(items[i]);
          }
          out_.push_back('}');
        }
        lists_.pop_back();
        return;
      }
      case Op::RenderElem:
        if (t.node.kind() == "type_elem") {
          bool first = true;
          for (Node k : named_kids(t.node)) {
            if (k.kind() == "comment") continue;
            if (!first) lit("|");
            first = false;
            render(k);
          }
          flush();
          return;
        }
        render(t.node);
        flush();
        return;
      case Op::Render:
        render_node(t.node);
        flush();
        return;
    }
  }

  void render_node(Node n) {
    if (n.is_null()) return;
    std::string_view k = n.kind();
    const GoFields& f = F();
    if (k == "map_type") {
      Node key = n.field(f.key), val = n.field(f.value);
      if (key.is_null() || val.is_null()) return compact(n);
      lit("map[");
      render(key);
      lit("]");
      render(val);
    } else if (k == "slice_type") {
      Node el = n.field(f.element);
      if (el.is_null()) return compact(n);
      lit("[]");
      render(el);
    } else if (k == "array_type") {
      Node el = n.field(f.element);
      if (el.is_null()) return compact(n);
      lit("[");
      Node len = n.field(f.length);
      if (!len.is_null()) {
        if (len.kind() == "selector_expression") {
          Node fld = len.field(f.field);
          compact(fld.is_null() ? len : fld);
        } else {
          compact(len);
        }
      }
      lit("]");
      render(el);
    } else if (k == "implicit_length_array_type") {
      Node el = n.field(f.element);
      if (el.is_null()) return compact(n);
      lit("[...]");
      render(el);
    } else if (k == "pointer_type" || k == "negated_type" || k == "parenthesized_type") {
      Node c = first_named_non_comment(n);
      if (c.is_null()) return compact(n);
      if (k == "pointer_type") lit("*");
      else if (k == "negated_type") lit("~");
      render(c);
    } else if (k == "qualified_type") {
      Node nm = n.field(f.name);
      if (nm.is_null()) return compact(n);
      lit(text_of(nm, src_));
    } else if (k == "generic_type") {
      Node ty = n.field(f.type);
      if (ty.is_null()) return compact(n);
      render(ty);
      lit("[");
      Node args = n.field(f.type_arguments);
      bool first = true;
      for (Node a : named_kids(args)) {
        if (a.kind() == "comment") continue;
        if (!first) lit(",");
        first = false;
        render_elem(a);
      }
      lit("]");
    } else if (k == "channel_type") {
      Node v = n.field(f.value);
      if (v.is_null()) return compact(n);
      lit(channel_direction(n));
      lit("(");
      render(v);
      lit(")");
    } else if (k == "function_type") {
      lit("func");
      func_tail_tasks(n.field(f.parameters), n.field(f.result));
    } else if (k == "struct_type") {
      lit("struct{");
      bool first = true;
      for (Node list : named_kids(n)) {
        for (Node fd : named_kids(list)) {
          Node ty = fd.field(f.type);
          if (ty.is_null()) continue;
          if (!first) lit(";");
          first = false;
          Kids names = field_children(fd, f.name);
          if (!names.empty()) {
            for (size_t i = 0; i < names.size(); ++i) {
              if (i) lit(",");
              lit(text_of(names[i], src_));
            }
            lit("(");
            render(ty);
            lit(")");
          } else {
            render(ty);
          }
        }
      }
      lit("}");
    } else if (k == "interface_type") {
      // Each interface gathers its elements' texts to sort them, so an
      // element holding a nested interface copies the nested one's text
      // again: past the shared nesting bound an interface is written as its
      // compact text, or a chain of nested interfaces would cost the square
      // of its length.
      if (lists_.size() >= tarv_core::nesting::kMaxDepth) return compact(n);
      op(Op::ListBegin);
      for (Node e : named_kids(n)) {
        std::string_view ek = e.kind();
        if (ek == "type_elem") {
          op(Op::ItemBegin);
          render_elem(e);
          op(Op::ItemEnd);
        } else if (ek == "method_elem") {
          op(Op::ItemBegin);
          lit(text_of(e.field(f.name), src_));
          func_tail_tasks(e.field(f.parameters), e.field(f.result));
          op(Op::ItemEnd);
        }
      }
      op(Op::ListEndInterface);
    } else {
      compact(n);
    }
  }

  std::string_view src_;
  std::string& out_;
  std::vector<Task> stack_;
  std::vector<Task> seq_;
  std::vector<size_t> item_starts_;
  // The element texts of the interfaces being written, outermost first.
  std::vector<std::vector<std::string>> lists_;
};

}  // namespace

void push_compact(Node n, std::string_view src, std::string& out) {
  append_without_ws(out, text_of(n, src));
}

void push_type_shape(Node n, std::string_view src, std::string& out) {
  // Most types are a name, a qualified name or pointers to one: those are
  // written here, without the writer's task stacks.
  for (;;) {
    if (n.is_null()) return;
    const std::string_view k = n.kind();
    if (k == "type_identifier") return push_compact(n, src, out);
    if (k == "qualified_type") {
      Node nm = n.field(F().name);
      if (nm.is_null()) return push_compact(n, src, out);
      out.append(text_of(nm, src));
      return;
    }
    if (k != "pointer_type") break;
    Node c = first_named_non_comment(n);
    if (c.is_null()) return push_compact(n, src, out);
    out.push_back('*');
    n = c;
  }
  ShapeWriter(src, out).run({Op::Render, n, {}});
}

std::string type_elem_shape(Node n, std::string_view src) {
  std::string out;
  ShapeWriter(src, out).run({Op::RenderElem, n, {}});
  return out;
}

size_t append_type_list(Node params, std::string_view src, std::string& out) {
  size_t count = 0;
  for (Node d : named_kids(params)) {
    Node ty = d.field(F().type);
    if (ty.is_null()) continue;
    const std::string_view k = d.kind();
    if (k == "parameter_declaration") {
      if (count++) out.push_back(',');
      const size_t at = out.size();
      push_type_shape(ty, src, out);
      // One shape per name: `a, b int` gives "int,int".
      const size_t names = field_children(d, F().name).size();
      const size_t len = out.size() - at;
      if (names > 1) out.reserve(out.size() + (names - 1) * (len + 1));
      for (size_t i = 1; i < names; ++i, ++count) {
        out.push_back(',');
        out.append(out, at, len);
      }
    } else if (k == "variadic_parameter_declaration") {
      if (count++) out.push_back(',');
      out.append("...");
      push_type_shape(ty, src, out);
    }
  }
  return count;
}

size_t append_result_list(Node result, std::string_view src, std::string& out) {
  if (result.is_null()) return 0;
  if (result.kind() == "parameter_list") return append_type_list(result, src, out);
  push_type_shape(result, src, out);
  return 1;
}

std::string_view channel_direction(Node n) {
  int arrow = -1, chan = -1, i = 0;
  for (Node k : all_children(n)) {
    if (!k.is_named()) {
      if (arrow < 0 && k.kind() == "<-") arrow = i;
      if (chan < 0 && k.kind() == "chan") chan = i;
    }
    ++i;
  }
  if (arrow < 0 || chan < 0) return "chan";
  return arrow < chan ? "<-chan" : "chan<-";
}

}  // namespace tarv_parser_go
