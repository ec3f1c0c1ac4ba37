// Call sites, local-variable type facts and the function literals of a body.
// Literals are queued and walked after the body, on behalf of the same caller.
#include <deque>

#include "core/src/unicode.h"
#include "parsers/code/go/src/type_refs.h"
#include "parsers/code/go/src/steps.h"

namespace tarv_parser_go {

namespace {

bool declares(Node n) { return has_token(n, ":="); }

void local_facts(Node node, TSSymbol k, const FileCtx& f, NodeId caller, OptName recv, Acc& ctx) {
  const GoFields& F_ = F();
  const GoKinds& K_ = K();
  if (k == K_.var_spec) {
    Kids names = field_children(node, F_.name);
    Node ty = node.field(F_.type);
    if (!ty.is_null()) {
      std::string t = go_type_ref(ty, f.src).value_or(std::string());
      if (is_type_param(ctx.type_params, t)) t.clear();
      for (Node n : names) {
        std::string_view nm = text_of(n, f.src);
        if (nm != "_") ctx.nav.record_local_type(caller, nm, t);
      }
    } else {
      pair_values(names, named_kids(node.field(F_.value)), f.src, caller, recv, ctx);
    }
  } else if (k == K_.short_var_declaration) {
    pair_values(named_kids(node.field(F_.left)), named_kids(node.field(F_.right)), f.src, caller, recv, ctx);
  } else if (k == K_.range_clause || k == K_.receive_statement) {
    if (!declares(node)) return;
    for (Node l : named_kids(node.field(F_.left))) {
      if (l.symbol() != K_.identifier) continue;
      std::string_view nm = text_of(l, f.src);
      if (nm != "_") ctx.nav.record_local_type(caller, nm, "");
    }
  } else if (k == K_.type_switch_statement) {
    for (Node l : named_kids(node.field(F_.alias))) {
      if (l.symbol() != K_.identifier) continue;
      std::string_view nm = text_of(l, f.src);
      if (nm != "_") ctx.nav.record_local_type(caller, nm, "");
    }
  }
}

// A composite literal called on, (&T{...}).M(), whose text is too long to
// keep whole: its text with the elements left out, (&T{}), which still names
// the literal's type where the whole text, cut short, would not.
std::optional<std::string> literal_receiver(Node op, const FileCtx& f) {
  Node n = op;
  while (is(n, "parenthesized_expression") || is(n, "unary_expression")) n = first_named_non_comment(n);
  if (n.is_null() || n.symbol() != K().composite_literal) return std::nullopt;
  Node body = n.field(F().body);
  if (body.is_null() || n.field(F().type).is_null()) return std::nullopt;
  const std::string_view src = f.src;
  if (op.end_byte() > src.size() || body.start_byte() < op.start_byte() || body.end_byte() > op.end_byte())
    return std::nullopt;
  std::string out(src.substr(op.start_byte(), body.start_byte() - op.start_byte()));
  out += "{}";
  out.append(src.substr(body.end_byte(), op.end_byte() - body.end_byte()));
  if (out.size() > tarv_code_domain::kMaxReceiverBytes || !tarv_core::unicode::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<CallQualifier> classify_call(const CallFunction& fn, const FileCtx& f, OptName recv) {
  if (fn.node.is_null()) return std::nullopt;
  if (fn.node.symbol() == K().identifier) return CallQualifier::Bare{std::string(text_of(fn.node, f.src))};
  if (!fn.selector) return std::nullopt;
  Node op = fn.operand, fl = fn.field;
  if (op.is_null() || fl.is_null()) return std::nullopt;
  std::string name(text_of(fl, f.src));
  if (op.symbol() == K().identifier) {
    std::string_view base = text_of(op, f.src);
    if (recv && base == *recv) return CallQualifier::SelfMethod{std::move(name)};
    return CallQualifier::Attribute{std::string(base), std::move(name)};
  }
  // A chain too long to rebuild keeps its text: each such receiver holds the
  // one before it, so its text is checked through the file's ranges.
  std::optional<std::string> chain = chain_text(op, f.src, recv);
  if (chain) return CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(*chain), std::move(name)};
  std::string_view text = f.utf8 ? f.utf8->text_of(op) : text_of(op, f.src);
  if (text.size() > tarv_code_domain::kMaxReceiverBytes) {
    if (auto literal = literal_receiver(op, f)) return CallQualifier::ComplexReceiver{*literal, std::move(name)};
  }
  return CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(text), std::move(name)};
}

// A generic function called with one type argument and one value
// (`Filter[int](xs)`, `pkg.Ptr[string](s)`) reads as a conversion to an
// instantiated type: the call of that function.
std::optional<CallQualifier> classify_generic_conversion(Node conv, const FileCtx& f, OptName recv) {
  Node ty = conv.field(F().type);
  if (!is(ty, "generic_type") || !is_type_argument(ty.field(F().type_arguments), f.src)) return std::nullopt;
  Node base = ty.field(F().type);
  if (is(base, "type_identifier")) return CallQualifier::Bare{std::string(text_of(base, f.src))};
  if (!is(base, "qualified_type")) return std::nullopt;
  Node p = base.field(F().package), n = base.field(F().name);
  if (p.is_null() || n.is_null()) return std::nullopt;
  std::string_view pkg = text_of(p, f.src);
  if (recv && pkg == *recv) return std::nullopt;  // a field of the receiver, indexed
  return CallQualifier::Attribute{std::string(pkg), std::string(text_of(n, f.src))};
}

// The per-node step: facts, call site, detectors. True to descend.
// The function parts of each call go to `parts` when one is given.
bool step(Node node, const FileCtx& f, NodeId caller, OptName recv, Acc& ctx, std::vector<Node>& literals,
          std::vector<CallFunction>* parts = nullptr) {
  const GoKinds& K_ = K();
  const TSSymbol k = node.symbol();
  local_facts(node, k, f, caller, recv, ctx);
  if (k == K_.call_expression) {
    const CallFunction fn = call_function(node, f.src);
    if (parts) parts->push_back(fn);
    if (auto q = classify_call(fn, f, recv)) ctx.calls.push_back({caller, std::move(*q), row_of(node)});
    detect_http_client(node, fn, f, caller, ctx);
    if (ctx.gorm.imports_gorm) try_detect_gorm_access(node, f, caller, ctx);
    if (ctx.module_id && !ctx.di_imports.empty()) detect_di_providers(node, f, caller, ctx);
  } else if (k == K_.type_conversion_expression) {
    if (auto q = classify_generic_conversion(node, f, recv)) ctx.calls.push_back({caller, std::move(*q), row_of(node)});
  }
  if (k == K_.func_literal) {
    literals.push_back(node);
    return false;
  }
  return true;
}

// Pre-order over `start` (included when `include_start`), named nodes only.
// It passes over what the body listing passes over, and over literal values
// with no '(' inside: the steps look for no keyed element. The nodes still to
// step stand on a stack, the next on top, each node's named children pushed
// in one listing: a cursor would stop at every token between them too.
void walk(Node start, bool include_start, const FileCtx& f, NodeId caller, OptName recv, Acc& ctx,
          std::vector<Node>& literals) {
  if (start.is_null() || !start.is_named()) return;
  BodyEntry entry(f.src, f.bytes);
  std::vector<Node> pending;
  pending.reserve(64);
  if (include_start)
    pending.push_back(start);
  else
    append_named_children_reversed(start, pending);
  while (!pending.empty()) {
    const Node n = pending.back();
    pending.pop_back();
    if (!step(n, f, caller, recv, ctx, literals)) continue;
    if (entry.enters(n, n.symbol(), false)) append_named_children_reversed(n, pending);
  }
}

}  // namespace

void collect_calls_in(Node body, const FileCtx& f, NodeId caller, OptName receiver_name, Acc& ctx,
                      std::vector<Node>& literals) {
  walk(body, false, f, caller, receiver_name, ctx, literals);
}

void collect_calls_over(BodyNodes nodes, const FileCtx& f, NodeId caller, OptName receiver_name, Acc& ctx,
                        std::vector<Node>& literals, std::vector<CallFunction>& parts) {
  // The listing enters no function literal: every node but the body itself
  // is stepped.
  parts.clear();
  for (size_t i = 1; i < nodes.size(); ++i) step(nodes[i], f, caller, receiver_name, ctx, literals, &parts);
}

void collect_calls_at(Node node, const FileCtx& f, NodeId caller, OptName receiver_name, Acc& ctx,
                      std::vector<Node>& literals) {
  walk(node, true, f, caller, receiver_name, ctx, literals);
}

std::pair<uint64_t, uint64_t> collect_closure_calls(std::vector<Node> literals, const FileCtx& f, NodeId caller,
                                                    OptName receiver_name, Acc& ctx) {
  if (literals.empty()) return {0, 0};
  std::deque<Node> queue(literals.begin(), literals.end());
  uint64_t bodies = 0;
  size_t before = ctx.calls.size();
  std::vector<Node> nested;
  while (!queue.empty()) {
    Node lit = queue.front();
    queue.pop_front();
    if (ctx.literal_handlers.contains(lit.start_byte())) {
      ctx.route_literal_skipped += 1;
      continue;
    }
    record_params(lit.field(F().parameters), f.src, caller, ctx);
    bodies += 1;
    Node body = lit.field(F().body);
    if (body.is_null()) continue;
    nested.clear();
    collect_calls_in(body, f, caller, receiver_name, ctx, nested);
    queue.insert(queue.end(), nested.begin(), nested.end());
  }
  return {bodies, ctx.calls.size() - before};
}

void record_params(Node params, std::string_view src, NodeId scope, Acc& ctx) {
  const GoKinds& K_ = K();
  for (Node d : named_kids(params)) {
    std::string t;
    const TSSymbol k = d.symbol();
    if (k == K_.parameter_declaration) {
      Node ty = d.field(F().type);
      if (!ty.is_null()) {
        t = go_type_ref(ty, src).value_or(std::string());
        if (is_type_param(ctx.type_params, t)) t.clear();
      }
    } else if (k != K_.variadic_parameter_declaration) {
      continue;
    }
    for (Node n : field_children(d, F().name)) {
      std::string_view nm = text_of(n, src);
      if (nm != "_") ctx.nav.record_local_type(scope, nm, t);
    }
  }
}

void record_named_results(Node result, std::string_view src, NodeId scope, Acc& ctx) {
  if (!result.is_null() && result.kind() == "parameter_list") record_params(result, src, scope, ctx);
}

void pair_values(const Kids& lefts, const Kids& rights, std::string_view src, NodeId scope, OptName receiver_name,
                 Acc& ctx) {
  const TSSymbol identifier = K().identifier;
  for (size_t i = 0; i < lefts.size(); ++i) {
    if (lefts[i].symbol() != identifier) continue;
    std::string t;
    if (rights.size() == lefts.size() || (i == 0 && rights.size() == 1))
      t = go_value_type(rights[i], src, receiver_name, ctx.type_params);
    std::string_view nm = text_of(lefts[i], src);
    if (nm != "_") ctx.nav.record_local_type(scope, nm, t);
  }
}

}  // namespace tarv_parser_go
