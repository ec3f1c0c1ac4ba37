// The walk over the whole tree: the shared cursor walk in source order with
// an explicit stack of regions, so no input nesting can overflow the thread's
// stack and no node costs more than a few cursor moves. Classes and functions declared
// at module or class level open a scope; a definition nested in a function
// body is no declaration of its own and its code counts for the enclosing
// function, except a route handler, declared under that function. Of a
// definition only the body is walked: decorators, parameters
// (with their defaults), bases and annotations are read by the declaration
// steps, never as code.
#include <algorithm>
#include <deque>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "parsers/code/python/src/steps.h"

namespace tarv_parser_python {

namespace {

class Walker {
 public:
  explicit Walker(FileCtx& ctx) : ctx_(ctx), k_(kinds()), body_(fields().body) {
    Scope module;
    module.kind = Scope::Kind::Module;
    module.id = ctx.module_id;
    module.qname = std::string(ctx.file_qname);
    scopes_.push_back(std::move(module));
    scope_levels_.push_back(0);
    regions_.push_back({0, 0, false});
  }

  void run() {
    path_.assign(1, ctx_.root);
    tarv_ts::walk_preorder(ctx_.root, [&](Node n, uint32_t depth, const tarv_ts::Cursor& at) {
      if (depth == 0) return true;  // the module: its scope is open already
      while (regions_.back().depth >= depth) regions_.pop_back();
      if (path_.size() <= depth) path_.resize(depth + 1);
      path_[depth] = n;
      if (!n.is_named()) return false;
      const Region& r = regions_.back();
      if (r.header && depth == r.depth + 1 && at.field_id() != body_) return false;
      if (!scaffolding(n.symbol())) ctx_.code_mark = std::max(ctx_.code_mark, n.start_byte());
      return visit(n, depth, r.scope);
    });
    record_returned_locals();
    see_enclosing_names();
    mark_shadowing_locals();
  }

 private:
  // The nodes below a definition at `depth`: its children other than the
  // body are skipped when `header`; everything below takes `scope`.
  struct Region {
    uint32_t depth;
    size_t scope;
    bool header;
  };

  // What holds code without being any: definitions with their decorators,
  // the blocks around statements, `try:`, `else:` and `finally:`. An `if`
  // counts by its condition, an `elif` and an `except` by themselves.
  bool scaffolding(TSSymbol s) const {
    return s == k_.comment || s == k_.block || s == k_.decorated_definition || s == k_.decorator ||
           s == k_.class_definition || s == k_.function_definition || s == k_.if_statement || s == k_.else_clause ||
           s == k_.try_statement || s == k_.finally_clause;
  }

  // A name only ever assigned what one function returns, and typed no
  // other way, records the call as its type ("make()"): the repository
  // build reads the function's return annotation for it. What a method of
  // the caller's own class returns (`self.make()`) is written in this file:
  // the class its annotation names is the type, and nothing without one.
  void record_returned_locals() {
    std::vector<std::string_view> names;
    for (const Scope& s : scopes_) {
      if (s.returned.empty()) continue;
      names.clear();
      auto recorded = ctx_.nav.local_types.find(s.id);
      for (const auto& [name, callee] : s.returned) {
        if (callee.empty() || s.locals.contains(name)) continue;
        if (recorded != ctx_.nav.local_types.end() && recorded->second.find_text(name)) continue;
        names.push_back(name);
      }
      std::sort(names.begin(), names.end());
      for (std::string_view name : names) {
        const std::string& callee = s.returned.find(std::string(name))->second;
        const size_t dot = callee.find('.');
        if (dot == std::string::npos || !is_self_name(std::string_view(callee).substr(0, dot))) {
          ctx_.nav.record_local_type(s.id, name, callee + "()");
        } else if (s.class_id) {
          auto it = ctx_.method_returns.find(std::pair(*s.class_id, callee.substr(dot + 1)));
          if (it != ctx_.method_returns.end()) ctx_.nav.record_local_type(s.id, name, it->second);
        }
      }
    }
  }

  // A function that binds, without a type, a name its module types,
  // imports or defines at the top level holds a value of its own under it:
  // the name is recorded as its local with no type, so that neither the
  // module's instance types a call on it nor its function or class is the
  // callee of a plain call of it (`f = lambda: 0; f()`, a parameter `f`).
  void mark_shadowing_locals() {
    const Scope& module = scopes_.front();
    absl::flat_hash_set<std::string_view> top(top_defs_.begin(), top_defs_.end());
    for (const auto& [name, type] : module.locals) top.insert(name);
    for (const auto& [name, callee] : module.returned)
      if (!callee.empty()) top.insert(name);
    for (const auto& st : ctx_.imports) {
      if (st.from_module != ctx_.file_qname) continue;
      if (const auto* m = std::get_if<tarv_code_domain::ImportTarget::Module>(&st.target.v))
        top.insert(m->alias ? std::string_view(*m->alias) : std::string_view(m->path).substr(0, m->path.find('.')));
      else if (const auto* s = std::get_if<tarv_code_domain::ImportTarget::Symbol>(&st.target.v))
        top.insert(s->alias ? std::string_view(*s->alias) : std::string_view(s->name));
    }
    if (top.empty()) return;
    std::vector<std::string_view> own;
    for (const Scope& s : scopes_) {
      if (s.kind != Scope::Kind::Function) continue;
      own.clear();
      auto recorded = ctx_.nav.local_types.find(s.id);
      for (const auto& name : s.bound) {
        if (!top.contains(name) || s.locals.contains(name)) continue;
        if (recorded != ctx_.nav.local_types.end() && recorded->second.find_text(name)) continue;
        own.push_back(name);
      }
      std::sort(own.begin(), own.end());
      for (std::string_view name : own) ctx_.nav.record_local_type(s.id, name, "");
    }
  }

  // A view declared in a function (`create_app`) reads the function's
  // names, whatever they hold by the time it runs, unless it binds them
  // itself: a name a call in the view is made on (`svc.place()`, with `svc
  // = OrderService(repo)` in the function) takes the function's type for it.
  void see_enclosing_names() {
    if (views_.empty()) return;
    absl::flat_hash_map<NodeId, std::pair<size_t, size_t>> views;  // view id -> its scope, the function's
    for (const auto& [view, outer] : views_) views.try_emplace(scopes_[view].id, view, outer);
    for (const tarv_code_domain::CallSite& c : ctx_.calls) {
      auto v = views.find(c.from);
      if (v == views.end()) continue;
      const auto* a = std::get_if<tarv_code_domain::CallQualifier::Attribute>(&c.qualifier.v);
      if (!a || scopes_[v->second.first].bound.contains(a->base)) continue;
      auto& types = ctx_.nav.local_types;
      if (auto own = types.find(c.from); own != types.end() && own->second.find_text(a->base)) continue;
      auto outer = types.find(scopes_[v->second.second].id);
      if (outer == types.end()) continue;
      auto type = outer->second.find_text(a->base);
      if (!type || type->empty()) continue;
      std::string copied(*type);  // recording may move the function's table
      ctx_.nav.record_local_type(c.from, a->base, std::move(copied));
    }
  }

  bool visit(Node n, uint32_t depth, size_t scope) {
    TSSymbol s = n.symbol();
    if (s == k_.comment || s == k_.future_import_statement || s == k_.decorator) return false;
    if (s == k_.decorated_definition) {
      decorated_ = n;
      decorated_depth_ = depth;
      decorators_.clear();
      for (Node d : named_children(n))
        if (d.symbol() == k_.decorator) decorators_.push_back(d);
      return true;
    }
    if (s == k_.class_definition || s == k_.function_definition) {
      bool under_decorator = !decorated_.is_null() && decorated_depth_ + 1 == depth;
      DefSite site;
      uint32_t at = depth;  // where the whole definition stands
      if (under_decorator) {
        site.outer = decorated_;
        site.decorators = decorators_;
        at = decorated_depth_;
      }
      site.parent = path_[at - 1];
      if (at >= 2) site.grandparent = path_[at - 2];
      definition(n, site, scope, depth);
      decorated_ = Node();
      return true;
    }
    if (s == k_.import_statement || s == k_.import_from_statement) {
      record_import(ctx_, n, scopes_[scope]);
      return false;
    }
    Scope& sc = scopes_[scope];
    if (s == k_.call) {
      record_call(ctx_, n, sc);
      client_call(ctx_, n, sc);
      django_route(ctx_, n, sc);
      url_rule_route(ctx_, n, sc);
    } else if (s == k_.assignment) {
      record_assignment(ctx_, n, sc);
    } else if (s == k_.with_item) {
      record_with_item(ctx_, n, sc);
    } else if (s == k_.for_statement || s == k_.named_expression) {
      record_binding(n, ctx_.src, sc);
    }
    return true;
  }

  void definition(Node def, const DefSite& site, size_t scope, uint32_t depth) {
    // A reference into a deque stays valid while scopes are appended.
    Scope& parent = scopes_[scope];
    bool fn = def.symbol() == k_.function_definition;
    bind_names(parent, def.field(fields().name), ctx_.src);
    if (parent.kind == Scope::Kind::Module)
      if (Node name = def.field(fields().name); !name.is_null()) top_defs_.push_back(text_of(name, ctx_.src));
    // A view nested in an application factory (`create_app`) is still the
    // route's handler: it is declared under the function that holds it.
    bool declares = parent.kind != Scope::Kind::Function || (fn && has_route_decorator(ctx_, site.decorators));
    // Past the shared nesting bound a definition declares nothing; its code
    // counts for the enclosing scope.
    declares = declares && ctx_.admits_depth(scope_levels_[scope] + 1);
    std::optional<Scope> own;
    if (declares) own = fn ? declare_function(ctx_, def, site, parent) : declare_class(ctx_, def, site, parent);
    if (fn)
      routes_from_decorators(ctx_, site.decorators, own ? std::optional(own->id) : std::nullopt,
                             text_of(def.field(fields().name), ctx_.src));
    size_t body_scope = scope;
    if (own) {
      const bool view = parent.kind == Scope::Kind::Function;
      scopes_.push_back(std::move(*own));
      scope_levels_.push_back(scope_levels_[scope] + 1);
      body_scope = scopes_.size() - 1;
      if (view) views_.emplace_back(body_scope, scope);
    }
    regions_.push_back({depth, body_scope, true});
  }

  FileCtx& ctx_;
  const KindIds& k_;
  TSFieldId body_;
  std::deque<Scope> scopes_;
  std::vector<std::string_view> top_defs_;  // the names the module's own defs and classes bind
  std::vector<size_t> scope_levels_;  // per scope: the declarations around it and itself
  std::vector<std::pair<size_t, size_t>> views_;  // views declared in a function: their scope, the function's
  std::vector<Region> regions_;
  std::vector<Node> path_;  // the node last visited at each depth: the ancestors of the current node
  // The decorated_definition being walked, for the definition right below it.
  Node decorated_;
  uint32_t decorated_depth_ = 0;
  Kids decorators_;
};

}  // namespace

void walk_file(FileCtx& ctx) { Walker(ctx).run(); }

}  // namespace tarv_parser_python
