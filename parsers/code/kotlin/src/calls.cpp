// Call sites, local and field types and supertypes; HTTP client calls found
// in function bodies.
#include <fmt/format.h>

#include <string>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/jvm.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/kotlin/src/steps.h"
#include "parsers/code/kotlin/src/syntax_util.h"

namespace tarv_parser_kotlin::calls {

namespace ec = tarv_code_domain::edge_category;
namespace jvm = tarv_code_domain::jvm;
namespace endpoint = tarv_code_domain::endpoint;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::CallSite;

std::string_view simple_type_name(Syn user_type, std::string_view source) {
  Syn last;
  for (Syn ch : named_children(user_type))
    if (ch.kind() == "identifier") last = ch;
  return last ? trim_ws(text_of(last, source)) : std::string_view();
}

std::optional<std::string_view> field_type_name(Syn node, std::string_view source) {
  Syn t = named_child_of_kind(node, {"user_type", "nullable_type"});
  if (t && t.kind() == "nullable_type") t = named_child_of_kind(t, {"user_type"});
  if (!t || named_child_of_kind(t, {"type_arguments"})) return std::nullopt;
  std::string_view name = simple_type_name(t, source);
  if (name.empty() || jvm::is_non_injectable_type(name) || jvm::is_kotlin_value_type(name)) return std::nullopt;
  // A type named with its package path (`com.acme.Repo`) keeps the path:
  // its last name alone could mean a namesake of another package.
  std::string_view path = trim_ws(text_of(t, source));
  if (path.size() > name.size() && path.front() >= 'a' && path.front() <= 'z' &&
      path.find_first_of(" \t\r\n/") == std::string_view::npos)
    return path;
  return name;
}

std::vector<Syn> params_of(Syn fn) {
  std::vector<Syn> out;
  for (Syn p : named_children(named_child_of_kind(fn, {"function_value_parameters"})))
    if (p.kind() == "parameter") out.push_back(p);
  return out;
}

std::vector<Syn> ctor_property_params(Syn cls) {
  std::vector<Syn> out;
  Syn params = named_child_of_kind(named_child_of_kind(cls, {"primary_constructor"}), {"class_parameters"});
  for (Syn p : named_children(params))
    if (p.kind() == "class_parameter" && (has_token(p, "val") || has_token(p, "var"))) out.push_back(p);
  return out;
}

bool is_extension(Syn fn) {
  Syn name = fn.field("name");
  for (Syn ch : named_children(fn)) {
    if (name && ch == name) break;
    std::string_view k = ch.kind();
    if (k == "user_type" || k == "nullable_type" || k == "function_type" || k == "parenthesized_type") return true;
  }
  return false;
}

std::optional<std::string_view> extension_receiver(Syn fn, std::string_view source) {
  Syn name = fn.field("name");
  for (Syn ch : named_children(fn)) {
    if (name && ch == name) break;
    Syn t = ch;
    if (t.kind() == "nullable_type") t = named_child_of_kind(t, {"user_type"});
    if (t && t.kind() == "user_type") {
      std::string_view n = simple_type_name(t, source);
      if (!n.empty()) return n;
      return std::nullopt;
    }
    std::string_view k = ch.kind();
    if (k == "nullable_type" || k == "function_type" || k == "parenthesized_type") return std::nullopt;
  }
  return std::nullopt;
}

std::optional<NavParts> nav_parts(Syn navigation, std::string_view source) {
  uint32_t c = navigation.named_child_count();
  if (c == 0) return std::nullopt;
  Syn first = navigation.named_child(0), last = navigation.named_child(c - 1);
  if (last.kind() != "identifier" || last == first) return std::nullopt;
  return NavParts{first, text_of(last, source)};
}

void record_property_type(Syn property, NodeId cls_id, const FileCtx& ctx, FileAcc& acc) {
  Syn var = named_child_of_kind(property, {"variable_declaration"});
  Syn ident = named_child_of_kind(var, {"identifier"});
  if (!ident) return;
  if (auto t = field_type_name(var, ctx.src)) acc.nav.record_field_type(cls_id, text_of(ident, ctx.src), *t);
}

void record_ctor_field_types(Syn cls, NodeId cls_id, const FileCtx& ctx, FileAcc& acc) {
  for (Syn p : ctor_property_params(cls)) {
    Syn ident = named_child_of_kind(p, {"identifier"});
    if (!ident) continue;
    if (auto t = field_type_name(p, ctx.src)) acc.nav.record_field_type(cls_id, text_of(ident, ctx.src), *t);
  }
}

namespace {

// Names found under a class body, through syntax errors and companions.
template <typename Visit>
void walk_body_members(Syn body, Visit&& visit) {
  std::vector<Syn> stack{body};
  while (!stack.empty()) {
    Syn n = stack.back();
    stack.pop_back();
    for (Syn ch : named_children(n)) {
      if (ch.kind() == "ERROR") stack.push_back(ch);
      else if (ch.kind() == "companion_object") {
        if (Syn b = named_child_of_kind(ch, {"class_body"})) stack.push_back(b);
      } else {
        visit(ch);
      }
    }
  }
}

}  // namespace

NameSet member_fn_names(Syn body, std::string_view source) {
  NameSet out;
  walk_body_members(body, [&](Syn ch) {
    if (ch.kind() == "function_declaration")
      if (Syn name = ch.field("name")) out.insert(std::string(text_of(name, source)));
  });
  return out;
}

NameSet member_prop_names(Syn cls, Syn body, std::string_view source) {
  NameSet out;
  for (Syn p : ctor_property_params(cls))
    if (Syn id = named_child_of_kind(p, {"identifier"})) out.insert(std::string(text_of(id, source)));
  walk_body_members(body, [&](Syn ch) {
    if (ch.kind() != "property_declaration") return;
    if (Syn id = named_child_of_kind(named_child_of_kind(ch, {"variable_declaration"}), {"identifier"}))
      out.insert(std::string(text_of(id, source)));
  });
  return out;
}

void heritage(Syn cls, NodeId cls_id, bool is_interface, const FileCtx& ctx, FileAcc& acc) {
  Syn specs = named_child_of_kind(cls, {"delegation_specifiers"});
  if (!specs) return;
  std::vector<Syn> list;
  for (Syn s : named_children(specs))
    if (s.kind() == "delegation_specifier") list.push_back(s);
  size_t plain = 0;
  for (Syn s : list) plain += named_child_of_kind(s, {"user_type"}) ? 1 : 0;
  tarv_core::EdgeCategoryId plain_cat = ec::IMPLEMENTS;
  if (is_interface) {
    plain_cat = ec::INHERITS_FROM;
  } else if (plain == 1 && !named_child_of_kind(cls, {"primary_constructor"})) {
    // A class that calls super(...) with arguments from a secondary
    // constructor names its superclass without parentheses.
    Syn body = named_child_of_kind(cls, {"class_body"});
    for (Syn m : named_children(body)) {
      if (m.kind() != "secondary_constructor") continue;
      Syn call = named_child_of_kind(m, {"constructor_delegation_call"});
      Syn args = named_child_of_kind(call, {"value_arguments"});
      if (call && has_token(call, "super") && args && args.named_child_count() > 0) {
        plain_cat = ec::INHERITS_FROM;
        break;
      }
    }
  }
  for (Syn s : list) {
    if (s.named_child_count() == 0) continue;
    Syn first = s.named_child(0);
    Syn type;
    tarv_core::EdgeCategoryId cat;
    if (first.kind() == "user_type") {
      type = first;
      cat = plain_cat;
    } else if (first.kind() == "constructor_invocation") {
      type = named_child_of_kind(first, {"user_type"});
      cat = ec::INHERITS_FROM;
    } else if (first.kind() == "explicit_delegation") {
      type = named_child_of_kind(first, {"user_type"});
      cat = ec::IMPLEMENTS;
    } else {
      continue;
    }
    std::string_view name = type ? simple_type_name(type, ctx.src) : std::string_view();
    if (name.empty()) continue;
    acc.unresolved.push_back(tarv_code_domain::UnresolvedRef{cls_id, ctx.module_id, CallQualifier::Bare{std::string(name)},
                                                             cat, row_of(first)});
  }
}

namespace {

struct WalkCtx {
  const OwnerSets& owner;
  NameSet locals;
  NodeId fn_id;
  bool is_extension = false;
};

bool is_own_this(Syn this_expr, const WalkCtx& w, std::string_view source) {
  if (Syn label = named_child_of_kind(this_expr, {"identifier"}))
    return w.owner.owner && text_of(label, source) == *w.owner.owner;
  return !w.is_extension;
}

// Pre-order, document order; local classes and objects are not entered.
template <typename Visit>
void walk_fn_body(Syn body, Visit&& visit) {
  walk_named(body, [&](Syn n, Syn parent, uint32_t) {
    std::string_view k = n.kind();
    if (k == "class_declaration" || k == "object_declaration") return false;
    visit(n, parent);
    return true;
  });
}

void record_declared(Syn node, NodeId fn_id, std::string_view source, FileAcc& acc) {
  Syn ident = named_child_of_kind(node, {"identifier"});
  if (!ident) return;
  acc.nav.record_local_type(fn_id, text_of(ident, source), field_type_name(node, source).value_or(""));
}

bool starts_upper(std::string_view s) {
  if (s.empty()) return false;
  auto d = tarv_core::unicode::decode(s, 0);
  return d.ok && tarv_core::unicode::general_category(d.cp) == "Lu";
}

std::string local_type_from_initializer(Syn init, std::string_view name, const WalkCtx& w, std::string_view source) {
  const NameSet* props = w.owner.prop_names;
  auto is_prop = [&](std::string_view y) { return props && props->contains(std::string(y)); };
  std::string_view k = init.kind();
  if (k == "identifier") {
    std::string_view y = text_of(init, source);
    if (y != name && w.locals.contains(std::string(y))) return "";
    return is_prop(y) ? fmt::format("self.{}", y) : "";
  }
  if (k == "navigation_expression" && init.named_child_count() == 2) {
    Syn a = init.named_child(0), b = init.named_child(1);
    if (a.kind() == "this_expression" && is_own_this(a, w, source) && b.kind() == "identifier") {
      std::string_view y = text_of(b, source);
      return is_prop(y) ? fmt::format("self.{}", y) : "";
    }
    return "";
  }
  if (k == "call_expression") {
    Syn callee = init.named_child_count() > 0 ? init.named_child(0) : Syn();
    if (!callee || callee.kind() != "identifier" || named_child_of_kind(init, {"type_arguments"})) return "";
    std::string_view c = text_of(callee, source);
    if (c.empty() || !starts_upper(c) || w.locals.contains(std::string(c)) || jvm::is_non_injectable_type(c) ||
        jvm::is_kotlin_value_type(c))
      return "";
    return std::string(c);
  }
  return "";
}

// The class of `Outer.Companion`, a receiver naming a class's unnamed
// companion object, whose members are the class's own: Outer, else none.
Syn companion_owner(Syn receiver, std::string_view src) {
  if (receiver.kind() != "navigation_expression") return Syn();
  auto np = nav_parts(receiver, src);
  if (!np || np->member != "Companion") return Syn();
  const std::string_view rk = np->receiver.kind();
  if (rk != "identifier" && rk != "navigation_expression") return Syn();
  std::string_view owner = text_of(np->receiver, src);
  if (size_t dot = owner.rfind('.'); dot != std::string_view::npos) owner.remove_prefix(dot + 1);
  return !owner.empty() && starts_upper(owner) ? np->receiver : Syn();
}

// The grammar binds a prefix operator tighter than a call: `!ready()` reads
// as a call of `!ready`, and `!repo.has(x)` as a call on `!repo`. The
// operand under the operators is what is called or called on. A postfix
// `!!` starts where its operand does and stays.
Syn past_prefix_ops(Syn n) {
  while (n && n.kind() == "unary_expression" && n.named_child_count() == 1) {
    Syn operand = n.named_child(0);
    if (operand.start_byte() == n.start_byte()) break;
    n = operand;
  }
  return n;
}

// The text of a call's receiver without the prefix operators the grammar
// put at the start of its chain: `a.b` of `!a.b.c()`. Each step down the
// chain adds at least two bytes, so an operator further in than a site
// keeps of a receiver is not looked for: every call of a long chain would
// walk it again. The text comes from `utf8`, which answers for a receiver
// without reading the chain inside it again.
std::string_view receiver_source(Syn receiver, const tarv_parser_kit::Utf8Ranges& utf8) {
  std::string_view text = utf8.text_of(receiver);
  if (text.empty() || (text.front() != '!' && text.front() != '-' && text.front() != '+')) return text;
  Syn cur = receiver;
  for (size_t steps = 0; (cur.kind() == "navigation_expression" || cur.kind() == "call_expression") &&
                         cur.named_child_count() > 0 && steps < tarv_code_domain::kMaxReceiverBytes / 2;
       ++steps)
    cur = cur.named_child(0);
  Syn operand = past_prefix_ops(cur);
  if (operand == cur) return text;
  const uint32_t cut = operand.start_byte() - receiver.start_byte();
  return cut <= text.size() ? text.substr(cut) : text;
}

}  // namespace

void collect(Syn fn, NodeId fn_id, const OwnerSets& owner, const FileCtx& ctx, FileAcc& acc) {
  Syn body = named_child_of_kind(fn, {"function_body"});
  if (!body) return;
  std::string_view src = ctx.src;
  WalkCtx w{owner, {}, fn_id, is_extension(fn)};
  auto params = params_of(fn);

  // One walk over the body lists, in document order, what the three passes
  // read: the declarations (pass 1 and 2) and the calls (pass 3). A Ktor
  // routing call records no call site, nor does the call that names its
  // path; only its arguments and its block are walked.
  struct Decl {
    Syn node, parent;
  };
  std::vector<Decl> decls;
  std::vector<std::pair<Syn, Syn>> calls;  // each with its parent
  for (Syn p : params)
    if (Syn id = named_child_of_kind(p, {"identifier"})) w.locals.insert(std::string(text_of(id, src)));
  Syn skip;  // the path call of the Ktor routing call visited last
  walk_fn_body(body, [&](Syn n, Syn parent) {
    std::string_view k = n.kind();
    if (k == "variable_declaration") {
      if (Syn id = named_child_of_kind(n, {"identifier"})) w.locals.insert(std::string(text_of(id, src)));
      decls.push_back({n, parent});
    } else if (k == "function_declaration") {
      if (Syn name = n.field("name")) w.locals.insert(std::string(text_of(name, src)));
    } else if (k == "catch_block" || k == "function_value_parameters") {
      decls.push_back({n, parent});
    } else if (k == "call_expression") {
      if (skip && n == skip) return;
      auto kc = routes::ktor_call(n, src);
      if (kc.shape == routes::KtorCall::Shape::PathCall) skip = n.named_child(0);
      if (kc.shape == routes::KtorCall::Shape::None) calls.emplace_back(n, parent);
    } else if (k == "binary_expression" && misread_generic_call(n, src)) {
      // restTemplate.getForObject<User>("/users/1") read as two comparisons:
      // offered to the client detection only.
      calls.emplace_back(n, parent);
    }
  });

  // Parameter types, then pass 2: local types.
  for (Syn p : params) record_declared(p, fn_id, src, acc);
  for (const auto& [n, parent] : decls) {
    std::string_view k = n.kind();
    if (k == "variable_declaration") {
      Syn ident = named_child_of_kind(n, {"identifier"});
      if (!ident) continue;
      std::string_view name = text_of(ident, src);
      bool typed = false;
      for (Syn ch : named_children(n)) typed = typed || ch.kind().ends_with("_type");
      std::string type;
      if (typed) {
        type = field_type_name(n, src).value_or("");
      } else if (parent && parent.kind() == "property_declaration") {
        if (Syn init = initializer(parent)) type = local_type_from_initializer(init, name, w, src);
      }
      acc.nav.record_local_type(fn_id, name, type);
    } else if (k == "catch_block") {
      record_declared(n, fn_id, src, acc);
    } else {
      for (Syn p : named_children(n))
        if (p.kind() == "parameter") record_declared(p, fn_id, src, acc);
    }
  }

  // Pass 3: call sites and client calls.
  for (const auto& [n, parent] : calls) {
    Syn callee = past_prefix_ops(n.named_child_count() > 0 ? n.named_child(0) : Syn());
    std::optional<CallQualifier> q;
    if (callee && callee.kind() == "identifier") {
      std::string name(text_of(callee, src));
      if (!w.locals.contains(name)) {
        if (owner.fn_names && owner.fn_names->contains(name)) q = CallQualifier::SelfMethod{std::move(name)};
        else q = CallQualifier::Bare{std::move(name)};
      }
    } else if (callee && callee.kind() == "navigation_expression") {
      if (auto np = nav_parts(callee, src)) {
        std::string member(np->member);
        np->receiver = past_prefix_ops(np->receiver);
        // Outer.Companion.m() calls Outer's companion member, as Outer.m() does.
        if (Syn owner = companion_owner(np->receiver, src)) np->receiver = owner;
        std::string_view rk = np->receiver.kind();
        const std::string_view receiver = receiver_source(np->receiver, ctx.utf8);
        // super<T>.m() names the supertype whose member it calls, and
        // super@Outer.m() in an inner class calls on the superclass of the
        // outer class it names: the receiver is kept as written for binding
        // to read T or Outer from it. A label naming the caller's own class
        // is a plain super.
        bool named_super = false;
        if (rk == "super_expression")
          for (Syn ch : named_children(np->receiver))
            named_super = named_super || ch.kind() != "identifier" ||
                          !(w.owner.owner && text_of(ch, src) == *w.owner.owner);
        if (named_super)
          q = CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(receiver), std::move(member)};
        else if (rk == "super_expression") q = CallQualifier::SuperMethod{std::move(member)};
        else if (rk == "this_expression" && is_own_this(np->receiver, w, src))
          q = CallQualifier::SelfMethod{std::move(member)};
        else if (rk == "identifier")
          q = CallQualifier::Attribute{std::string(receiver), std::move(member)};
        else
          q = CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(receiver), std::move(member)};
      }
    }
    if (q) acc.calls.push_back(CallSite{fn_id, std::move(*q), row_of(n)});
    detect_client(n, parent, fn_id, ctx, acc);
  }
}

// ---- HTTP client calls ---------------------------------------------------------

namespace {

// The verb the calls left of a `uri` call name (webClient.get().uri(u)): the
// nearest call named by a verb, or method(HttpMethod.X). Every call walked
// through keeps the answer, so the `uri` calls of one long chain walk it once.
std::optional<std::string_view> uri_verb(Syn receiver, std::string_view src, FileAcc& acc) {
  std::vector<uintptr_t> walked;
  std::optional<std::string_view> verb;
  for (Syn cur = receiver; cur && cur.kind() == "call_expression";) {
    if (auto it = acc.uri_verbs.find(syn_id(cur)); it != acc.uri_verbs.end()) {
      verb = it->second;
      break;
    }
    walked.push_back(syn_id(cur));
    Syn callee = cur.named_child_count() > 0 ? cur.named_child(0) : Syn();
    std::string_view name;
    Syn next;
    if (callee && callee.kind() == "identifier") {
      name = text_of(callee, src);
    } else if (callee && callee.kind() == "navigation_expression") {
      auto inner = nav_parts(callee, src);
      if (!inner) break;
      name = inner->member;
      next = inner->receiver;
    } else {
      break;
    }
    if ((verb = endpoint::jaxrs_verb(tarv_core::ascii::upper(name)))) break;
    if (name == "method")
      if (Syn va = named_child_of_kind(cur, {"value_arguments"}))
        if ((verb = http_method_arg_verb(va, src))) break;
    cur = next;
  }
  for (uintptr_t id : walked) acc.uri_verbs.emplace(id, verb);
  return verb;
}

// Stage 1: RestTemplate, WebClient, RestClient.
std::optional<std::string_view> spring_verb(const NavParts& np, Syn args, std::string_view src, FileAcc& acc) {
  std::string_view m = np.member;
  if (m == "uri") return uri_verb(np.receiver, src, acc);
  if (m == "put" || m == "delete") {
    if (!is_rest_template_receiver(np.receiver, src)) return std::nullopt;
    return endpoint::rest_template_verb(m);
  }
  if (m == "execute" || m == "exchange") return args ? http_method_arg_verb(args, src) : std::nullopt;
  return endpoint::rest_template_verb(m);
}

}  // namespace

bool is_rest_template_receiver(Syn receiver, std::string_view source) {
  std::string_view t = text_of(receiver, source);
  size_t dot = t.rfind('.');
  if (dot != std::string_view::npos) t = t.substr(dot + 1);
  std::string lower = tarv_core::ascii::lower(t);
  return lower.find("rest") != std::string::npos || lower.find("template") != std::string::npos;
}

std::optional<std::string_view> http_method_arg_verb(Syn args, std::string_view source) {
  for (Syn a : named_children(args))
    if (a.kind() == "value_argument")
      if (auto v = endpoint::http_method_ref_verb(text_of(a, source))) return v;
  return std::nullopt;
}

std::optional<std::optional<std::string_view>> ktor_block_method(Syn annotated_lambda, std::string_view source) {
  Syn lit = named_child_of_kind(annotated_lambda, {"lambda_literal"});
  Syn last;
  for (Syn a : named_children(lit)) {
    if (a.kind() != "assignment") continue;
    std::string_view left = text_of(a.field("left"), source);
    if (text_of(a.field("operator"), source) == "=" && (left == "method" || left == "this.method")) last = a;
  }
  if (!last) return std::nullopt;
  return endpoint::http_method_ref_verb(text_of(last.field("right"), source));
}

namespace {

// The endpoint a call makes with `expr` as its URL; false when the URL names no path.
bool emit_url_expr(Syn call, std::string_view verb, Syn expr, NodeId fn_id, const FileCtx& ctx, FileAcc& acc) {
  auto url = android::client_url(expr, ctx.src);
  if (!url) return false;
  auto parts = endpoint::client_url_split(url->url);
  // A URL built on a base not known here (`"$base/owners"`) calls the path
  // after it.
  if (!parts.path && !url->exact) parts.path = endpoint::path_after_unknown_base(url->url);
  if (!parts.path) return false;
  android::emit_client_endpoint(call, verb, *parts.path, std::move(parts.host), url->exact, fn_id, ctx, acc);
  return true;
}

}  // namespace

bool emit_url_endpoint(Syn call, std::string_view verb, Syn args, NodeId fn_id, const FileCtx& ctx, FileAcc& acc) {
  if (!args) return false;
  Syn first = named_child_of_kind(args, {"value_argument"});
  if (!first || has_token(first, "=")) return false;
  if (first.named_child_count() == 0) return false;
  return emit_url_expr(call, verb, first.named_child(0), fn_id, ctx, acc);
}

std::optional<MisreadCall> misread_generic_call(Syn n, std::string_view source) {
  auto is_op = [&](Syn b, std::string_view op) {
    return b && b.kind() == "binary_expression" && text_of(b.field("operator"), source) == op;
  };
  if (!is_op(n, ">")) return std::nullopt;
  Syn lt = n.field("left"), arg = n.field("right");
  if (!is_op(lt, "<") || !arg || arg.kind() != "parenthesized_expression" || arg.named_child_count() != 1)
    return std::nullopt;
  Syn nav = lt.field("left"), type = lt.field("right");
  if (!nav || nav.kind() != "navigation_expression" || !type || type.kind() != "identifier") return std::nullopt;
  return MisreadCall{nav, arg.named_child(0)};
}

void detect_client(Syn call, Syn parent, NodeId fn_id, const FileCtx& ctx, FileAcc& acc) {
  std::string_view src = ctx.src;
  // A misread generic call has no argument list: its one argument is the URL.
  const std::optional<MisreadCall> misread = misread_generic_call(call, src);
  Syn callee = misread ? misread->navigation : call.named_child_count() > 0 ? call.named_child(0) : Syn();
  if (!callee || callee.kind() != "navigation_expression") return;
  auto np = nav_parts(callee, src);
  if (!np) return;
  Syn args = misread ? Syn() : named_child_of_kind(call, {"value_arguments"});
  auto emit = [&](std::string_view verb) {
    return misread ? emit_url_expr(call, verb, misread->argument, fn_id, ctx, acc)
                   : emit_url_endpoint(call, verb, args, fn_id, ctx, acc);
  };
  if (auto v = spring_verb(*np, args, src, acc))
    if (emit(*v)) {
      ++acc.n.spring_clients;
      return;
    }

  std::string m(np->member);
  if (m.starts_with("prepare")) {
    if (m.size() == 7) return;
    char c = m[7];
    if (c < 'A' || c > 'Z') return;
    m = std::string(1, static_cast<char>(c - 'A' + 'a')) + m.substr(8);
  }
  std::optional<std::string_view> verb;
  if (m == "request") {
    if (!android::imports_ktor_client(acc)) return;
    Syn block = named_child_of_kind(call, {"annotated_lambda"});
    if (!block) {
      if (parent && parent.kind() == "call_expression" && parent.named_child_count() > 0 &&
          parent.named_child(0) == call)
        block = named_child_of_kind(parent, {"annotated_lambda"});
    }
    auto assigned = block ? ktor_block_method(block, src) : std::nullopt;
    if (!assigned) verb = "GET";
    else if (*assigned) verb = **assigned;
    else return;
  } else {
    if (tarv_core::ascii::has_upper(m)) return;
    verb = endpoint::jaxrs_verb(tarv_core::ascii::upper(m));
    if (!verb || !android::imports_ktor_client(acc)) return;
  }
  if (emit(*verb)) ++acc.n.ktor_client_endpoints;
}

// ---- Summary lines ----------------------------------------------------------------

std::string marker(std::span<const tarv_code_domain::FileParse> parses, std::string_view repo) {
  uint64_t calls_n = 0, self = 0, inherits = 0, implements = 0, field_types = 0;
  for (const auto& p : parses) {
    calls_n += p.calls.size();
    for (const auto& c : p.calls) self += std::holds_alternative<CallQualifier::SelfMethod>(c.qualifier.v);
    for (const auto& r : p.unresolved) {
      inherits += r.category == ec::INHERITS_FROM;
      implements += r.category == ec::IMPLEMENTS;
    }
    for (const auto& [owner, fields] : p.nav.field_types) field_types += fields.size();
  }
  return fmt::format("[kotlin] refs: calls={} self={} inherits={} implements={} field_types={} repo={}", calls_n, self,
                     inherits, implements, field_types, repo);
}

void type_outer_property_receivers(FileAcc& acc) {
  auto& nav = acc.nav;
  auto parent_of = [&](NodeId id) -> std::optional<NodeId> {
    auto p = nav.parents.find(id);
    if (p == nav.parents.end()) return std::nullopt;
    return p->second;
  };
  auto is_inner = [&](NodeId cls) {
    auto f = nav.facts.find(cls);
    if (f == nav.facts.end()) return false;
    for (const auto& fact : f->second)
      if (std::holds_alternative<tarv_code_domain::NavFact::InnerClass>(fact.v)) return true;
    return false;
  };
  auto declares = [&](NodeId cls, std::string_view name) {
    auto props = acc.class_props.find(cls);
    return props != acc.class_props.end() && props->second->contains(absl::string_view(name.data(), name.size()));
  };
  // A class that extends another may inherit a property of the name.
  absl::flat_hash_set<NodeId> heirs;
  for (const auto& r : acc.unresolved)
    if (r.category == ec::INHERITS_FROM) heirs.insert(r.from);
  // An inner class's objects hold one of the class around it: a plain name
  // neither the function nor the class declares is that class's property,
  // or, while the classes left behind are inner and extend no class, one
  // further out.
  for (const CallSite& site : acc.calls) {
    const auto* a = std::get_if<CallQualifier::Attribute>(&site.qualifier.v);
    if (!a) continue;
    std::optional<NodeId> cls = parent_of(site.from);
    if (!cls || !is_inner(*cls) || declares(*cls, a->base)) continue;
    if (auto locals = nav.local_types.find(site.from);
        locals != nav.local_types.end() && locals->second.find_text(a->base))
      continue;
    for (NodeId cur = *cls; is_inner(cur) && !heirs.contains(cur);) {
      std::optional<NodeId> outer = parent_of(cur);
      if (!outer || !acc.class_props.contains(*outer)) break;
      if (declares(*outer, a->base)) {
        if (auto fields = nav.field_types.find(*outer); fields != nav.field_types.end())
          if (auto ft = fields->second.find(a->base); ft != fields->second.end() && !ft->second.empty())
            nav.record_local_type(site.from, a->base, ft->second);
        break;
      }
      cur = *outer;
    }
  }
}

std::string local_types_marker(std::span<const tarv_code_domain::FileParse> parses, std::string_view repo) {
  uint64_t scopes = 0, typed = 0, unknown = 0;
  for (const auto& p : parses) {
    scopes += p.nav.local_types.size();
    for (const auto& [scope, vars] : p.nav.local_types)
      for (const auto& [name, type] : vars) (type.empty() ? unknown : typed) += 1;
  }
  return fmt::format("[kotlin] local types: scopes={} typed={} unknown={} repo={}", scopes, typed, unknown, repo);
}

}  // namespace tarv_parser_kotlin::calls
