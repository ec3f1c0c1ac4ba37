// Call sites of one body and the HTTP requests it builds from URL(...).
#include "code-domain/src/naming/endpoint.h"
#include "core/src/unicode.h"
#include "parsers/code/swift/src/steps.h"

namespace tarv_parser_swift {
namespace {

namespace ep = tarv_code_domain::endpoint;
using tarv_code_domain::CallSite;

constexpr std::string_view kPlaceholder = "${\xE2\x80\xA6}";

// Field ids looked up once: the walks ask for these fields at every step
// down a call chain.
struct Fields {
  TSFieldId rhs, if_nil, end, target, operation;
};
const Fields& fields() {
  static const Fields f{tarv_ts::field_id(tarv_ts::Grammar::Swift, "rhs"),
                        tarv_ts::field_id(tarv_ts::Grammar::Swift, "if_nil"),
                        tarv_ts::field_id(tarv_ts::Grammar::Swift, "end"),
                        tarv_ts::field_id(tarv_ts::Grammar::Swift, "target"),
                        tarv_ts::field_id(tarv_ts::Grammar::Swift, "operation")};
  return f;
}

// The field `infix_rhs` takes of a node of this kind, 0 for none.
TSFieldId rhs_field(std::string_view kind) {
  if (kind == "additive_expression" || kind == "multiplicative_expression" || kind == "comparison_expression" ||
      kind == "equality_expression" || kind == "conjunction_expression" || kind == "disjunction_expression" ||
      kind == "bitwise_operation" || kind == "infix_expression")
    return fields().rhs;
  if (kind == "nil_coalescing_expression") return fields().if_nil;
  if (kind == "range_expression") return fields().end;
  return 0;
}

// The operand of a prefix `!`, `-`, `+` or `~`: the grammar binds these
// tighter than a call or member access after them, so `!ok()` reads as a
// call of `!ok`. Null for any other node (an implicit member `.make` among
// them).
Node unary_operand(Node n) {
  Node out;
  while (n.kind() == "prefix_expression") {
    std::string_view op = n.field(fields().operation).kind();
    if (op != "bang" && op != "-" && op != "+" && op != "~") break;
    Node target = n.field(fields().target);
    if (target.is_null()) break;
    out = n = target;
  }
  return out;
}

// Walks a body with an explicit stack, last child first; `skip_nested`
// leaves local functions and types out.
template <typename Visit>
void walk(Node body, bool skip_nested, Visit&& visit) {
  std::vector<Node> stack{body};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    if (!visit(n)) return;
    for (Node k : named_children(n)) {
      if (skip_nested && (k.kind() == "class_declaration" || k.kind() == "function_declaration")) continue;
      stack.push_back(k);
    }
  }
}

// The grammar reads a subscript, items[0] or cache[key], as a call whose
// arguments stand in brackets: it reads an element and calls nothing.
bool is_subscript(Node call) {
  Node args = first_named(first_named_child_of_kind(call, "call_suffix"));
  return is(args, "value_arguments") && args.child_count() > 0 && args.child(0).kind() == "[";
}

ChainKey chain_key(Node n) { return {n.raw().id, n.start_byte()}; }

// The first node at or below `n`, stepping from a call to its callee and
// from a member access to its target, that an infix or prefix operator
// splits, and how many steps down it lies; a null node when the chain ends
// first. Every call of a chain asks this of the chain below it, so the
// answers are kept per node and each node is stepped over once.
ChainSplit chain_split(Node n, FileCtx& f) {
  auto& known = f.st.chain_splits;
  std::vector<Node>& path = f.st.chain_path;
  path.clear();
  ChainSplit found;
  for (Node cur = n; !cur.is_null();) {
    if (auto it = known.find(chain_key(cur)); it != known.end()) {
      found = it->second;
      break;
    }
    if (!infix_rhs(cur).is_null() || !unary_operand(cur).is_null()) {
      found = {cur, 0};
      known.emplace(chain_key(cur), found);
      break;
    }
    path.push_back(cur);
    if (cur.kind() == "call_expression")
      cur = first_named(cur);
    else if (cur.kind() == "navigation_expression")
      cur = cur.field(fields().target);
    else
      break;
  }
  for (size_t i = path.size(); i-- > 0;) {
    if (!found.at.is_null()) ++found.depth;
    known.emplace(chain_key(path[i]), found);
  }
  return found;
}

struct Site {
  CallQualifier q;
  bool repaired = false;
};

Site qualify(Node call, std::string_view src, FileCtx& f) {
  const SliceText& text = f.text;
  Node callee = first_named(call);
  Site s;
  if (Node r = infix_rhs(callee); !r.is_null()) {
    callee = r;
    s.repaired = true;
  }
  if (Node u = unary_operand(callee); !u.is_null()) callee = u;
  std::string_view kind = callee.kind();
  if (kind == "navigation_expression") {
    std::string_view member = name_text(callee.field("suffix").field("suffix"), src);
    Node target = first_named(callee);
    if (target.is_null() || member.empty()) {
      s.q = CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(text.of(callee)), ""};
      return s;
    }
    Node recv = target;
    std::string_view recv_text;
    if (Node r = infix_rhs(target); !r.is_null()) {
      recv = r;
      if (Node u = unary_operand(r); !u.is_null()) recv = u;
      recv_text = text.of(recv);
      s.repaired = true;
    } else if (Node u = unary_operand(target); !u.is_null()) {
      recv = u;
      recv_text = text.of(u);
    } else {
      recv_text = text.of(target);
      // A split further in than this leaves a receiver longer than a site
      // keeps: each step down adds at least two bytes.
      ChainSplit split = chain_split(target, f);
      if (!split.at.is_null() && split.depth < tarv_code_domain::kMaxReceiverBytes / 2) {
        if (Node r2 = infix_rhs(split.at); !r2.is_null()) {
          recv_text = text.slice(r2.start_byte(), target.end_byte());
          s.repaired = true;
        } else if (Node u = unary_operand(split.at); !u.is_null()) {
          recv_text = text.slice(u.start_byte(), target.end_byte());
        }
      }
    }
    std::string_view rk = recv.kind();
    std::string name(member);
    if ((rk == "simple_identifier" && text_of(recv, src) == "Self") || rk == "self_expression") {
      s.q = CallQualifier::SelfMethod{std::move(name)};
      ++f.st.self;
    } else if (rk == "super_expression") {
      s.q = CallQualifier::SuperMethod{std::move(name)};
      ++f.st.super;
    } else if (rk == "simple_identifier") {
      s.q = CallQualifier::Attribute{std::string(name_text(recv, src)), std::move(name)};
    } else {
      s.q = CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(recv_text), std::move(name)};
    }
    return s;
  }
  if (kind == "simple_identifier") {
    s.q = CallQualifier::Bare{std::string(name_text(callee, src))};
    return s;
  }
  s.q = CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(text.of(callee)), ""};
  return s;
}

// The label of a call's first argument (`fileURLWithPath` of
// `URL(fileURLWithPath: p)`); empty when it has none.
std::string_view first_argument_label(Node call, std::string_view src) {
  Node args = first_named_child_of_kind(first_named_child_of_kind(call, "call_suffix"), "value_arguments");
  Node arg = first_named_child_of_kind(args, "value_argument");
  if (arg.is_null()) return {};
  return text_of(first_named_child_of_kind(arg.field("name"), "simple_identifier"), src);
}

// A URL made from a path on disk, not one a request goes to.
bool is_file_url(Node call, std::string_view src) {
  std::string_view label = first_argument_label(call, src);
  return label == "fileURLWithPath" || label == "filePath" || label == "fileURLWithFileSystemRepresentation";
}

// A URL text that names a scheme other than a web one ("file://",
// "tel://", another app's "myapp://"): it is not a request to a server.
bool names_other_scheme(std::string_view text) {
  text = tarv_core::unicode::trim(text);
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string scheme;
  for (char c : text.substr(0, sep)) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (scheme.empty() || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
    scheme += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss";
}

bool is_join(Node n) { return !n.is_null() && n.kind() == "additive_expression" && n.field("op").kind() == "+"; }

// The first single-line literal below a URL call and the outermost string
// join it stands in ("https://h/users/" + id + "/orders"), the literal
// itself when it stands in none. The ancestors come from the walk: a node's
// parent is looked up from the root down, so climbing a long join by parents
// would cost its length for each step.
struct UrlLiteral {
  Node lit;
  Node join;
};

UrlLiteral url_literal(Node call) {
  UrlLiteral out;
  std::vector<Node> ancestors;
  tarv_ts::walk_preorder(call, [&](Node k, uint32_t depth) {
    if (!out.lit.is_null() || !k.is_named()) return false;
    ancestors.resize(depth);
    if (k.kind() == "line_string_literal") {
      out.lit = out.join = k;
      for (size_t i = ancestors.size(); i-- > 0 && is_join(ancestors[i]);) out.join = ancestors[i];
      return false;
    }
    ancestors.push_back(k);
    return true;
  });
  return out;
}

// The URL text of a literal and the string join around it: each literal as
// `swift_string_path` reads it, every other operand a placeholder. The flag
// tells whether a placeholder was written.
std::pair<std::string, bool> url_text(const UrlLiteral& at, std::string_view src) {
  if (at.join == at.lit) return swift_string_path(at.lit, src);
  std::pair<std::string, bool> out;
  std::vector<Node> pending{at.join};
  while (!pending.empty()) {
    Node n = pending.back();
    pending.pop_back();
    if (n.is_null()) continue;
    if (is_join(n)) {
      pending.push_back(n.field("rhs"));
      pending.push_back(n.field("lhs"));
    } else if (n.kind() == "line_string_literal") {
      auto [text, interpolated] = swift_string_path(n, src);
      out.first += text;
      out.second = out.second || interpolated;
    } else {
      out.first += kPlaceholder;
      out.second = true;
    }
  }
  return out;
}

bool is_request_method(std::string_view m) {
  for (std::string_view v : {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE", "OPTIONS"})
    if (m == v) return true;
  return false;
}

}  // namespace

Node infix_rhs(Node n) {
  if (n.is_null()) return Node();
  Node out;
  for (Node cur = n;;) {
    TSFieldId field = rhs_field(cur.kind());
    if (field == 0) break;
    Node next = cur.field(field);
    if (next.is_null()) break;
    out = cur = next;
  }
  return out;
}

std::pair<std::string, bool> swift_string_path(Node literal, std::string_view src) {
  std::pair<std::string, bool> out;
  for (Node k : named_children(literal)) {
    if (k.kind() == "line_str_text") {
      out.first += text_of(k, src);
    } else if (k.kind() == "interpolated_expression") {
      out.first += kPlaceholder;
      out.second = true;
    }
  }
  return out;
}

Node first_descendant_of_kind(Node n) {
  Node found;
  tarv_ts::walk_preorder(n, [&](Node k) {
    if (!found.is_null() || !k.is_named()) return false;
    if (k.kind() == "line_string_literal") {
      found = k;
      return false;
    }
    return true;
  });
  return found;
}

void collect_calls_in(Node body, NodeId from, FileCtx& f) {
  walk(body, true, [&](Node n) {
    if (n.kind() != "call_expression" || n.named_child_count() == 0 || is_subscript(n)) return true;
    Site s = qualify(n, f.src, f);
    if (s.repaired) ++f.st.infix_calls;
    f.st.calls.push_back(CallSite{from, std::move(s.q), n.start_row()});
    return true;
  });
}

void collect_client_endpoints_in(Node body, NodeId from, FileCtx& f) {
  std::string method = "GET";
  bool explicit_method = false;
  walk(body, false, [&](Node n) {
    if (n.kind() != "assignment") return true;
    std::string_view target = tarv_core::unicode::trim_end(text_of(n.field("target"), f.src));
    Node result = n.field("result");
    if (!target.ends_with(".httpMethod") || !is(result, "line_string_literal")) return true;
    std::string m(tarv_core::unicode::trim(swift_string_path(result, f.src).first));
    for (char& c : m)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!is_request_method(m)) return true;
    method = std::move(m);
    explicit_method = true;
    return false;
  });
  // The last URL call whose literal was searched for, and what was found: a
  // URL call inside it that holds that literal finds the same one first, and
  // one inside a call that holds none holds none either, so URL calls nested
  // in one another are searched once.
  Node searched;
  UrlLiteral found;
  auto inside = [](Node inner, Node outer) {
    return inner.start_byte() >= outer.start_byte() && inner.end_byte() <= outer.end_byte();
  };
  walk(body, true, [&](Node n) {
    if (n.kind() != "call_expression") return true;
    Node callee = first_named(n);
    if (!is(callee, "simple_identifier") || text_of(callee, f.src) != "URL" || is_file_url(n, f.src)) return true;
    if (searched.is_null() || !inside(n, searched) || (!found.lit.is_null() && !inside(found.lit, n))) {
      searched = n;
      found = url_literal(n);
    }
    const UrlLiteral& lit = found;
    if (lit.lit.is_null()) return true;
    auto [text, interpolated] = url_text(lit, f.src);
    if (names_other_scheme(text)) return true;
    ep::UrlParts parts = ep::client_url_split(text);
    // A URL built on a base not known here ("\(baseURL)/users") calls the
    // path after it.
    if (!parts.path && interpolated) parts.path = ep::path_after_unknown_base(text);
    if (!parts.path) return true;
    ep::ClientEndpoint e;
    e.method = method;
    e.path = *parts.path;
    e.file = std::string(f.path);
    e.line = uint64_t{n.start().row} + 1;
    e.col = uint64_t{n.start().column} + 1;
    e.confidence = interpolated || explicit_method ? tarv_core::Confidence::Medium : tarv_core::Confidence::Strong;
    ep::ClientEndpointOpts opts;
    opts.host = parts.host;
    ep::push_client_endpoint_with(f.repo, e, opts, from, f.st.nodes, f.st.edges, f.st.nav, f.st.seen_endpoint_ids, "swift");
    return true;
  });
}

}  // namespace tarv_parser_swift
