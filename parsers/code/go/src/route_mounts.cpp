#include "parsers/code/go/src/route_mounts.h"

#include "code-domain/src/naming/endpoint.h"
#include "parsers/code/go/src/signatures.h"

namespace tarv_parser_go {

namespace {

Mount empty_literal() { return Mount::Literal{std::string()}; }

}  // namespace

GroupPath GroupPath::then(std::string segment) const {
  GroupPath p = *this;
  p.segments.push_back(std::move(segment));
  return p;
}

Mount mount_then(const Mount& m, std::string_view segment) {
  Mount r = m;
  if (auto* l = std::get_if<Mount::Literal>(&r.v)) l->prefix = tarv_code_domain::endpoint::join_path(l->prefix, segment);
  else if (auto* p = std::get_if<Mount::Param>(&r.v)) p->suffix = tarv_code_domain::endpoint::join_path(p->suffix, segment);
  else if (auto* f = std::get_if<Mount::Field>(&r.v)) f->suffix = tarv_code_domain::endpoint::join_path(f->suffix, segment);
  return r;
}

bool within_group_bound(const Mount& m) {
  if (const auto* l = std::get_if<Mount::Literal>(&m.v)) return l->prefix.size() <= kMaxGroupPath;
  if (const auto* p = std::get_if<Mount::Param>(&m.v)) return p->suffix.size() <= kMaxGroupPath;
  return std::get<Mount::Field>(m.v).suffix.size() <= kMaxGroupPath;
}

namespace {

// Whether a chain may take one more segment within the bounds.
bool admits_segment(const GroupPath& p, std::string_view segment) {
  if (p.segments.size() >= kMaxGroupSegments) return false;
  size_t bytes = segment.size();
  for (const auto& s : p.segments) bytes += s.size();
  return bytes <= kMaxGroupPath;
}

}  // namespace

const VarTypes& LazyVarTypes::get() {
  if (!types_) types_ = scope_types(decl_, body_nodes_, src_);
  return *types_;
}

std::optional<FieldKey> field_key(Node n, std::string_view src, LazyVarTypes& var_types) {
  if (!is(n, "selector_expression")) return std::nullopt;
  Node op = n.field(F().operand), fl = n.field(F().field);
  if (!is(op, "identifier") || fl.is_null()) return std::nullopt;
  const VarTypes& types = var_types.get();
  auto it = types.find(std::string(text_of(op, src)));
  if (it == types.end()) return std::nullopt;
  return FieldKey{it->second, std::string(text_of(fl, src))};
}

std::optional<GroupPath> group_call_path(Node n, std::string_view src, LazyVarTypes& var_types,
                                         const GroupVars& group_vars) {
  auto group = group_call(n, src);
  if (!group) return std::nullopt;
  const std::string_view* prefix = &group->path;
  Node op = group->router;
  if (op.is_null()) return std::nullopt;
  GroupPath start;
  if (op.kind() == "identifier") {
    auto it = group_vars.find(std::string(text_of(op, src)));
    if (it != group_vars.end()) start = it->second;
  } else {
    start.base_field = field_key(op, src, var_types);
  }
  if (start.past_bound) return start;
  if (!admits_segment(start, *prefix)) {
    GroupPath past;
    past.past_bound = true;
    return past;
  }
  return start.then(std::string(*prefix));
}

std::optional<GroupPath> group_value(Node n, std::string_view src, LazyVarTypes& var_types,
                                     const GroupVars& group_vars) {
  if (is(n, "identifier")) {
    auto it = group_vars.find(std::string(text_of(n, src)));
    if (it == group_vars.end()) return std::nullopt;
    return it->second;
  }
  if (!may_make_router(n, src)) return std::nullopt;
  if (is_router_ctor(n, src)) return GroupPath{};
  return group_call_path(n, src, var_types, group_vars);
}

void scan_field_groups(BodyNodes body_nodes, std::string_view src, LazyVarTypes& var_types, GroupVars& group_vars,
                       FieldGroups& field_groups, const ByteIndex* index) {
  const GoFields& F_ = F();
  const GoKinds& K_ = K();
  // A group value is a variable holding a group or a call: with no such
  // variable, a statement without a '(' and without a syntax error (which
  // may stand for a missing one) holds none.
  ByteFinder parens(src, '(', index);
  for (Node n : body_nodes) {
    const TSSymbol k = n.symbol();
    if (k == K_.func_literal) continue;
    if ((k == K_.composite_literal || k == K_.assignment_statement || k == K_.short_var_declaration) &&
        (k == K_.short_var_declaration || group_vars.empty()) && !parens.occurs_in(n.start_byte(), n.end_byte()) &&
        !n.has_error())
      continue;
    if (k == K_.composite_literal) {
      if (auto type = struct_type_name(n.field(F_.type), src)) {
        for (Node el : named_kids(n.field(F_.body))) {
          if (el.kind() != "keyed_element") continue;
          Node key = first_named(el.field(F_.key));
          Node val = first_named(el.field(F_.value));
          if (!is(key, "identifier") || val.is_null()) continue;
          if (auto p = group_value(val, src, var_types, group_vars))
            field_groups[{*type, std::string(text_of(key, src))}].push_back(std::move(*p));
        }
      }
    } else if (k == K_.assignment_statement) {
      Node op = n.field(F_.operator_);
      if (!op.is_null() && op.kind() == "=") {
        Kids lefts = named_kids(n.field(F_.left)), rights = named_kids(n.field(F_.right));
        if (!lefts.empty() && lefts.size() == rights.size()) {
          // The value first: most assignments hold no group, and need no
          // variable types for their target.
          for (size_t i = 0; i < lefts.size(); ++i) {
            if (!is(lefts[i], "selector_expression")) continue;
            auto p = group_value(rights[i], src, var_types, group_vars);
            if (!p) continue;
            if (auto key = field_key(lefts[i], src, var_types)) field_groups[*key].push_back(std::move(*p));
          }
        }
      }
    } else if (k == K_.short_var_declaration && may_make_router(n, src)) {
      Kids lefts = named_kids(n.field(F_.left)), rights = named_kids(n.field(F_.right));
      if (lefts.size() == 1 && rights.size() == 1 && lefts[0].kind() == "identifier") {
        if (auto p = group_call_path(rights[0], src, var_types, group_vars))
          group_vars[std::string(text_of(lefts[0], src))] = std::move(*p);
      }
    }
  }
}

std::optional<Mount> resolve_field_prefix(const FieldKey& root, const FieldGroups& field_groups, PrefixMemo& memo,
                                          std::set<FieldKey>& visiting) {
  // A field's base may be another field; resolve that chain with an explicit
  // stack of frames instead of recursion.
  struct Frame {
    FieldKey key;
    const std::vector<GroupPath>* paths = nullptr;
    size_t i = 0;
    std::optional<Mount> candidate;
    bool failed = false;
    bool awaiting = false;
  };
  std::vector<Frame> stack;
  std::optional<Mount> ret;
  auto begin = [&](const FieldKey& k) -> bool {
    if (auto m = memo.find(k); m != memo.end()) {
      ret = m->second;
      return false;
    }
    auto g = field_groups.find(k);
    if (g == field_groups.end()) {
      ret = empty_literal();
      return false;
    }
    if (visiting.count(k)) {
      ret = std::nullopt;
      return false;
    }
    visiting.insert(k);
    Frame fr;
    fr.key = k;
    fr.paths = &g->second;
    stack.push_back(std::move(fr));
    return true;
  };
  if (!begin(root)) return ret;
  while (!stack.empty()) {
    size_t top = stack.size() - 1;
    bool descended = false;
    while (!stack[top].failed && stack[top].i < stack[top].paths->size()) {
      const GroupPath& p = (*stack[top].paths)[stack[top].i];
      if (p.past_bound) {
        stack[top].failed = true;
        break;
      }
      std::optional<Mount> base;
      if (p.base_mount) {
        base = p.base_mount;
      } else if (p.base_field) {
        if (stack[top].awaiting) {
          stack[top].awaiting = false;
          base = ret;
        } else if (begin(*p.base_field)) {
          stack[top].awaiting = true;
          descended = true;
          break;
        } else {
          base = ret;
        }
        if (!base) {
          stack[top].failed = true;
          break;
        }
      } else {
        base = empty_literal();
      }
      Mount m = *base;
      for (const auto& s : p.segments) m = mount_then(m, s);
      Frame& fr = stack[top];
      if (!within_group_bound(m)) {
        // A chain of fields past the bound has no prefix, as its fields
        // nearer the root would otherwise each hold a longer copy.
        fr.failed = true;
        break;
      }
      if (!fr.candidate) fr.candidate = std::move(m);
      else if (!(*fr.candidate == m)) fr.failed = true;
      fr.i += 1;
    }
    if (descended) continue;
    Frame fr = std::move(stack[top]);
    stack.pop_back();
    visiting.erase(fr.key);
    ret = fr.failed ? std::nullopt : fr.candidate;
    memo[fr.key] = ret;
  }
  return ret;
}

std::map<std::string, Mount> seed_param_mounts(Node decl, std::string_view fn_qname, std::string_view src) {
  std::map<std::string, Mount> out;
  Node params = decl.field(F().parameters);
  if (params.is_null()) return out;
  // A router parameter's type is named in the list's text.
  if (!may_name_router_types(params.text(src))) return out;
  uint32_t p = 0;
  for (Node d : named_kids(params)) {
    std::optional<RouterType> t;
    if (d.kind() == "parameter_declaration") {
      Node ty = d.field(F().type);
      if (!ty.is_null()) t = router_type(ty, src);
    } else if (d.kind() != "variadic_parameter_declaration") {
      continue;
    }
    Kids names = field_children(d, F().name);
    if (names.empty()) {
      p += 1;
      continue;
    }
    for (Node n : names) {
      std::optional<Mount> m;
      if (t == RouterType::Root) m = empty_literal();
      else if (t == RouterType::Group) m = Mount::Param{std::string(fn_qname), p, std::string()};
      std::string_view name = text_of(n, src);
      if (m && name != "_") out.insert_or_assign(std::string(name), std::move(*m));
      p += 1;
    }
  }
  return out;
}

RouteScope::RouteScope(const RouteFn& fn, const FieldPrefixes& prefixes,
                       const std::map<std::string, std::string>& aliases, std::string_view src, bool router_params,
                       const ByteIndex* index)
    : function(fn), field_prefixes_(prefixes), import_aliases_(aliases), src_(src), parens_(src, '(', index) {
  if (router_params) vars = seed_param_mounts(fn.decl, fn.qname, src);
  auto it = prefixes.fn_var_types.find(fn.body.start_byte());
  if (it != prefixes.fn_var_types.end()) scanned_var_types_ = &it->second;
}

const VarTypes& RouteScope::var_types() {
  if (scanned_var_types_) return *scanned_var_types_;
  if (!lazy_var_types_) lazy_var_types_ = scope_types(function.decl, function.nodes, src_);
  return *lazy_var_types_;
}

std::optional<std::pair<std::optional<std::string>, std::string>> RouteScope::field_key(Node n) {
  if (!is(n, "selector_expression")) return std::nullopt;
  Node op = n.field(F().operand), fl = n.field(F().field);
  if (!is(op, "identifier") || fl.is_null()) return std::nullopt;
  const VarTypes& vt = var_types();
  std::optional<std::string> type;
  if (auto it = vt.find(std::string(text_of(op, src_))); it != vt.end()) type = it->second;
  return std::make_pair(std::move(type), std::string(text_of(fl, src_)));
}

std::optional<Mount> RouteScope::receiver_mount(Node n) {
  if (is(n, "identifier")) {
    std::string name(text_of(n, src_));
    if (auto it = vars.find(name); it != vars.end()) return it->second;
    if (past_bound.contains(name)) return std::nullopt;
    return empty_literal();
  }
  auto key = field_key(n);
  if (!key) return std::nullopt;
  if (!key->first) return empty_literal();
  return typed_field_mount(*key->first, key->second);
}

std::optional<Mount> RouteScope::value_mount(Node n, bool allow_fields) {
  for (;;) {
    if (n.is_null()) return std::nullopt;
    std::string_view k = n.kind();
    if (k == "identifier") {
      auto it = vars.find(std::string(text_of(n, src_)));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    }
    if (k == "call_expression") {
      if (!may_make_router(n, src_)) return std::nullopt;
      if (is_router_ctor(n, src_)) return empty_literal();
      return group_mount(n);
    }
    if (k == "selector_expression") {
      if (!allow_fields) return std::nullopt;
      Node fl = n.field(F().field);
      if (fl.is_null()) return std::nullopt;
      const std::string_view name = text_of(fl, src_);
      if (!field_prefixes_.field_names.contains(absl::string_view(name.data(), name.size()))) return std::nullopt;
      auto key = field_key(n);
      if (!key || !key->first) return std::nullopt;
      if (!field_prefixes_.is_router(*key->first, key->second)) return std::nullopt;
      return typed_field_mount(*key->first, key->second);
    }
    if (k == "parenthesized_expression") {
      n = first_named(n);
      continue;
    }
    return std::nullopt;
  }
}

std::optional<Mount> RouteScope::group_mount(Node n, bool* past) {
  auto group = group_call(n, src_);
  if (!group) return std::nullopt;
  const std::string_view* lit = &group->path;
  Node op = group->router;
  std::optional<Mount> base;
  if (is(op, "identifier") && !past_bound.empty() && past_bound.contains(std::string(text_of(op, src_)))) {
    if (past) *past = true;
    return std::nullopt;
  }
  if (!op.is_null()) base = receiver_mount(op);
  if (!base) base = empty_literal();
  Mount m = mount_then(*base, *lit);
  if (!within_group_bound(m)) {
    if (past) *past = true;
    return std::nullopt;
  }
  return m;
}

Mount RouteScope::typed_field_mount(const std::string& type, const std::string& field) {
  FieldKey key{type, field};
  if (auto it = field_prefixes_.prefixes.find(key); it != field_prefixes_.prefixes.end()) return it->second;
  if (auto it = field_prefixes_.router_fields.find(key);
      it != field_prefixes_.router_fields.end() && it->second == RouterType::Root)
    return empty_literal();
  if (auto o = owner(type)) return Mount::Field{*o, field, std::string()};
  return empty_literal();
}

std::optional<std::string> RouteScope::owner(std::string_view type) const {
  size_t dot = type.find('.');
  if (dot != std::string_view::npos) {
    auto it = import_aliases_.find(std::string(type.substr(0, dot)));
    if (it == import_aliases_.end()) return std::nullopt;
    std::string rest(type.substr(dot + 1));
    if (it->second.empty()) return rest;
    return it->second + "::" + rest;
  }
  std::string_view mq = function.module_qname;
  size_t sep = mq.rfind("::");
  if (sep == std::string_view::npos) return std::string(type);
  return std::string(mq.substr(0, sep)) + "::" + std::string(type);
}

bool record_mount_fact(Acc& ctx, NodeId owner, NavFact fact) {
  const bool arg = std::holds_alternative<NavFact::MountArg>(fact.v);
  const bool field = std::holds_alternative<NavFact::FieldMount>(fact.v);
  // The fact index finds an equal fact with one probe, where reading the
  // owner's list would cost a pass per fact: a body passing a router on at
  // every line would take the square of its length.
  const bool fresh = ctx.nav.fact_index.add(owner, ctx.nav.facts[owner], std::move(fact));
  if (fresh && arg) ctx.mounts_args += 1;
  else if (fresh && field) ctx.mounts_assigns += 1;
  return fresh;
}

void record_field_mounts(Node n, RouteScope& scope, Acc& ctx) {
  const GoFields& F_ = F();
  std::string_view src = scope.src();
  // A value holds a router only when it is a variable holding one or a call
  // (a constructor or a group): with no such variable, a statement without
  // a parenthesis records nothing.
  if (scope.vars.empty() && !scope.holds_paren(n)) return;
  struct Triple {
    std::string type, field;
    Mount mount;
  };
  std::vector<Triple> triples;
  std::string_view k = n.kind();
  if (k == "composite_literal") {
    auto type = struct_type_name(n.field(F_.type), src);
    if (!type) return;
    for (Node el : named_kids(n.field(F_.body))) {
      if (el.kind() != "keyed_element") continue;
      Node key = first_named(el.field(F_.key));
      if (!is(key, "identifier")) continue;
      auto m = scope.value_mount(first_named(el.field(F_.value)), false);
      if (m) triples.push_back({*type, std::string(text_of(key, src)), std::move(*m)});
    }
  } else if (k == "assignment_statement") {
    Node op = n.field(F_.operator_);
    if (op.is_null() || op.kind() != "=") return;
    Kids lefts = named_kids(n.field(F_.left)), rights = named_kids(n.field(F_.right));
    if (lefts.size() != rights.size()) return;
    for (size_t i = 0; i < lefts.size(); ++i) {
      auto m = scope.value_mount(rights[i], false);
      if (!m) continue;
      auto key = scope.field_key(lefts[i]);
      if (!key || !key->first) continue;
      triples.push_back({*key->first, key->second, std::move(*m)});
    }
  }
  for (auto& t : triples) {
    auto o = scope.owner(t.type);
    if (!o) continue;
    bool fresh = record_mount_fact(ctx, scope.function.id, NavFact::FieldMount{*o, t.field, std::move(t.mount)});
    if (fresh && t.type.find('.') != std::string::npos) ctx.mount_owners_foreign += 1;
  }
}

void scan_field_prefixes(Node root, const FileCtx& f, FieldPrefixes& out) {
  FieldGroups field_groups;
  for (Node decl : named_kids(root)) {
    std::string_view k = decl.kind();
    if (k != "function_declaration" && k != "method_declaration") continue;
    Node body = decl.field(F().body);
    if (body.is_null()) continue;
    // Listed in place at the end of the file's listings; nothing below adds
    // to them before the next body.
    const size_t at = out.listed.size();
    append_body_nodes(body, f.src, out.listed, f.bytes);
    const BodyNodes nodes = BodyNodes(out.listed).subspan(at);
    LazyVarTypes vt(decl, nodes, f.src);
    // Only a parameter of a router type seeds a group variable, and its
    // type is named in the parameter list's text.
    const Node params = decl.field(F().parameters);
    const bool seeds = f.router_types && !params.is_null() && may_name_router_types(params.text(f.src));
    std::optional<std::string> qname;
    Node nm = seeds ? decl.field(F().name) : Node();
    if (!nm.is_null()) {
      std::string_view name = text_of(nm, f.src);
      if (k == "function_declaration") {
        qname = std::string(f.file_qname) + "::" + std::string(name);
      } else {
        Node recv = decl.field(F().receiver);
        if (!recv.is_null()) {
          Receiver r = parse_receiver(recv, f.src);
          if (r.type_name) qname = std::string(f.file_qname) + "::" + *r.type_name + "::" + std::string(name);
        }
      }
    }
    GroupVars group_vars;
    if (qname && f.router_types) {
      for (auto& [param, m] : seed_param_mounts(decl, *qname, f.src)) {
        if (!std::holds_alternative<Mount::Param>(m.v)) continue;
        GroupPath gp;
        gp.base_mount = m;
        group_vars[param] = std::move(gp);
      }
    }
    scan_field_groups(nodes, f.src, vt, group_vars, field_groups, f.bytes);
    // Types the scan did not need are worked out by the route walk if it does.
    if (auto types = vt.take()) out.fn_var_types[body.start_byte()] = std::move(*types);
    out.listed_at[body.start_byte()] = {at, nodes.size()};
  }
  PrefixMemo memo;
  for (const auto& [key, paths] : field_groups) {
    std::set<FieldKey> visiting;
    if (auto m = resolve_field_prefix(key, field_groups, memo, visiting)) out.prefixes[key] = std::move(*m);
    out.group_fields.insert(key);
  }
}

}  // namespace tarv_parser_go
