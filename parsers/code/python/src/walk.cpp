// The walk over the whole tree: an explicit stack of (node, scope) frames in
// source order, so no input nesting can overflow the thread's stack. Classes
// and functions declared at module or class level open a scope; a definition
// nested in a function body is no declaration of its own and its code counts
// for the enclosing function.
#include <algorithm>
#include <deque>
#include <vector>

#include "parsers/code/python/src/steps.h"

namespace tarv_parser_python {

namespace {

struct Frame {
  Node node;
  size_t scope;
};

class Walker {
 public:
  explicit Walker(FileCtx& ctx) : ctx_(ctx) {
    Scope module;
    module.kind = Scope::Kind::Module;
    module.id = ctx.module_id;
    module.qname = std::string(ctx.file_qname);
    scopes_.push_back(std::move(module));
  }

  void run() {
    push_children(ctx_.root, 0);
    while (!stack_.empty()) {
      Frame fr = stack_.back();
      stack_.pop_back();
      visit(fr.node, fr.scope);
    }
  }

 private:
  void push_children(Node n, size_t scope) {
    size_t mark = stack_.size();
    tarv_ts::Cursor c(n);
    if (c.goto_first_child()) {
      do {
        Node k = c.node();
        if (k.is_named()) stack_.push_back({k, scope});
      } while (c.goto_next_sibling());
    }
    std::reverse(stack_.begin() + static_cast<std::ptrdiff_t>(mark), stack_.end());
  }

  void visit(Node n, size_t scope) {
    std::string_view k = n.kind();
    if (k == "comment" || k == "future_import_statement") return;
    if (k == "decorated_definition") {
      Node def = n.field("definition");
      Kids decorators;
      for (Node d : named_children(n))
        if (d.kind() == "decorator") decorators.push_back(d);
      if (!def.is_null()) definition(def, n, decorators, scope);
      return;
    }
    if (k == "class_definition" || k == "function_definition") {
      definition(n, Node(), {}, scope);
      return;
    }
    if (k == "import_statement" || k == "import_from_statement") {
      record_import(ctx_, n);
      return;
    }
    Scope& s = scopes_[scope];
    if (k == "call") {
      record_call(ctx_, n, s);
      client_call(ctx_, n, s);
      django_route(ctx_, n);
    } else if (k == "assignment") {
      record_assignment(ctx_, n, s);
    } else if (k == "with_item") {
      record_with_item(ctx_, n, s);
    }
    push_children(n, scope);
  }

  void definition(Node def, Node outer, std::span<const Node> decorators, size_t scope) {
    // A reference into a deque stays valid while scopes are appended.
    const Scope& parent = scopes_[scope];
    bool declares = parent.kind != Scope::Kind::Function;
    std::optional<Scope> own;
    bool fn = def.kind() == "function_definition";
    if (declares) own = fn ? declare_function(ctx_, def, outer, decorators, parent) : declare_class(ctx_, def, outer, parent);
    if (fn)
      routes_from_decorators(ctx_, decorators, own ? std::optional(own->id) : std::nullopt,
                             text_of(def.field("name"), ctx_.source));
    size_t body_scope = scope;
    if (own) {
      scopes_.push_back(std::move(*own));
      body_scope = scopes_.size() - 1;
    }
    Node body = def.field("body");
    if (!body.is_null()) push_children(body, body_scope);
  }

  FileCtx& ctx_;
  std::deque<Scope> scopes_;
  std::vector<Frame> stack_;
};

}  // namespace

void walk_file(FileCtx& ctx) { Walker(ctx).run(); }

}  // namespace tarv_parser_python
