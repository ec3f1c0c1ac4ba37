// Call sites of one body, bound against its scope, and the outgoing HTTP
// calls on Dio and other client receivers.
#include <utility>

#include "code-domain/src/naming/endpoint.h"
#include "parsers/code/dart/src/steps.h"

namespace tarv_parser_dart {
namespace {

namespace ep = tarv_code_domain::endpoint;
using SK = SelectorPart::Kind;
using tarv_code_domain::CallSite;

constexpr std::string_view kPlaceholderDir = "${\xE2\x80\xA6}/";

struct Candidate {
  Node receiver;
  Node method;
  Node literal;  // the path literal, or the argument selector that holds it
  bool search = false;
};

std::string_view first_identifier_text(Node n, std::string_view src) {
  Node found = n.kind() == "identifier" ? n : first_descendant_of_kind(n, "identifier");
  return text_of(found, src);
}

std::optional<Candidate> plain_shape(const Kids& kids, std::string_view src) {
  if (kids.size() < 3 || kids[0].kind() != "identifier" || kids[1].kind() != "selector") return std::nullopt;
  size_t i = 2;
  while (i < kids.size() && kids[i].kind() == "selector" && selector_part(kids[i], src).kind == SK::TypeArgs) ++i;
  if (i == kids.size()) return std::nullopt;
  if (kids[i].kind() != "selector" || selector_part(kids[i], src).kind != SK::Args) return std::nullopt;
  // The literal is searched for once the receiver and verb pass: searching
  // every call's arguments would cost the depth of nested calls each time.
  return Candidate{kids[0], kids[1], kids[i], true};
}

// A generic call with one argument, `f<T>(x)` or `a.f<T>(x)`, that the grammar
// reads as `(a.f < T) > (x)`: the callee's head and selectors, and the
// parenthesised argument. Dart has no chained comparison, so a comparison
// whose left side is itself a comparison is always such a call.
struct MisparsedCall {
  Kids callee;  // the head, then its selectors
  Node args;    // the "record_literal" or "parenthesized_expression"
};

std::optional<MisparsedCall> misparsed_generic_call(const Kids& named, std::string_view src) {
  Kids kids;
  for (Node k : named)
    if (!is_comment(k)) kids.push_back(k);
  if (kids.size() < 3 || kids[0].kind() != "relational_expression" || kids[1].kind() != "relational_operator" ||
      text_of(kids[1], src) != ">")
    return std::nullopt;
  if (kids[2].kind() != "record_literal" && kids[2].kind() != "parenthesized_expression") return std::nullopt;
  Kids inner = comment_free_children(kids[0]);
  size_t op = inner.size();
  for (size_t i = 0; i < inner.size(); ++i)
    if (inner[i].kind() == "relational_operator") {
      op = i;
      break;
    }
  if (op == inner.size() || text_of(inner[op], src) != "<" || op + 1 >= inner.size()) return std::nullopt;
  Kids head(inner.begin(), inner.begin() + static_cast<std::ptrdiff_t>(op));
  while (head.size() == 1 && (head[0].kind() == "unary_expression" || head[0].kind() == "await_expression"))
    head = comment_free_children(head[0]);
  return MisparsedCall{std::move(head), kids[2]};
}

// `recv.verb<T>('/path')` read by the grammar as `(recv.verb < T) > ('/path')`.
std::optional<Candidate> dart_generic_misparse(const Kids& named, std::string_view src) {
  auto call = misparsed_generic_call(named, src);
  if (!call) return std::nullopt;
  Kids args = comment_free_children(call->args);
  if (args.empty() || args[0].kind() != "string_literal") return std::nullopt;
  const Kids& head = call->callee;
  if (head.size() != 2 || head[0].kind() != "identifier" || head[1].kind() != "selector" ||
      selector_part(head[1], src).kind != SK::Member)
    return std::nullopt;
  return Candidate{head[0], head[1], args[0]};
}

bool is_join(Node n, std::string_view src) {
  if (n.is_null() || n.kind() != "additive_expression") return false;
  for (Node k : comment_free_children(n))
    if (k.kind() == "additive_operator") return text_of(k, src) == "+";
  return false;
}

// The path text of a literal and the string joins around it ('/users/' + id):
// each literal as `dart_string_path` reads it, every other operand a
// placeholder, so the path is not cut at the literal's end. The grammar
// spreads an operand such as `id.toString()` over several children of the
// join; the children between two operators are one operand. The grammar
// nests a join to the right, so the literal of `a + b + ... + '/x'` lies as
// deep as the join is long: the joins around it are read from `above`, its
// ancestors as the search found them, since each parent asked of the runtime
// would walk down from the root again.
std::string joined_path(Node literal, const std::vector<Node>& above, std::string_view src) {
  Node join = literal;
  for (size_t k = above.size(); k > 0 && is_join(above[k - 1], src); --k) join = above[k - 1];
  if (join == literal) return dart_string_path(literal, src);
  std::string out;
  std::vector<Kids> pending{Kids{join}};  // operands, last first
  while (!pending.empty()) {
    Kids operand = std::move(pending.back());
    pending.pop_back();
    Node only = operand.size() == 1 ? operand[0] : Node();
    if (is_join(only, src)) {
      std::vector<Kids> parts(1);
      for (Node k : comment_free_children(only)) {
        if (k.kind() == "additive_operator")
          parts.emplace_back();
        else
          parts.back().push_back(k);
      }
      for (auto part = parts.rbegin(); part != parts.rend(); ++part)
        if (!part->empty()) pending.push_back(std::move(*part));
    } else if (is(only, "string_literal")) {
      out += dart_string_path(only, src);
    } else {
      out += "${\xE2\x80\xA6}";
    }
  }
  return out;
}

void detect_endpoint(Node n, const Kids& named, NodeId from, FileCtx& f) {
  if (named.size() < 3) return;  // both shapes need three children
  auto cand = n.kind() == "relational_expression" ? dart_generic_misparse(named, f.src) : plain_shape(named, f.src);
  if (!cand) return;
  std::string_view recv = text_of(cand->receiver, f.src);
  bool client = ep::is_http_client_receiver(recv);
  bool dio = !client && has(f.st.dio_receivers, recv);
  if (!client && !dio) return;
  std::string method(first_identifier_text(cand->method, f.src));
  for (char& c : method)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (method != "get" && method != "put" && method != "post" && method != "head" && method != "patch" &&
      method != "delete" && method != "options")
    return;
  // A literal taken as it stands is an argument of its own: no join holds it.
  std::vector<Node> above;
  Node literal = cand->search ? first_descendant_of_kind(cand->literal, "string_literal", above) : cand->literal;
  if (literal.is_null()) return;
  std::string raw = joined_path(literal, above, f.src);
  ep::ClientPath norm = ep::normalise_client_path(raw);
  const std::string& path = norm.path;
  bool ok = (!path.empty() && path.front() == '/') || (path.size() >= 7 && path.starts_with(kPlaceholderDir));
  if (!ok) return;
  ep::ClientEndpoint e;
  for (char& c : method) c = static_cast<char>(c - 'a' + 'A');
  e.method = std::move(method);
  e.path = path;
  e.file = std::string(f.path);
  e.line = uint64_t{n.start().row} + 1;
  e.col = uint64_t{n.start().column} + 1;
  e.confidence = tarv_core::Confidence::Strong;
  ep::ClientEndpointOpts opts;
  if (norm.changed) opts.raw = raw;
  opts.host = ep::client_url_split(raw).host;
  ep::push_client_endpoint_with(f.repo, e, opts, from, f.st.nodes, f.st.edges, f.st.nav, f.st.seen_endpoint_ids, "dart");
  if (dio) ++f.st.n.endpoints;
}

void bind_and_emit(CallQualifier q, uint32_t line, NodeId from, const DartCallScope& scope, FileCtx& f) {
  if (auto* b = std::get_if<CallQualifier::Bare>(&q.v)) {
    if (has(scope.locals, b->name)) {
      ++f.st.n.local_skip;
      return;
    }
    if (has(scope.members, b->name)) {
      q = CallQualifier::SelfMethod{std::move(b->name)};
      ++f.st.n.self;
    } else {
      ++f.st.n.bare;
    }
  } else if (auto* a = std::get_if<CallQualifier::Attribute>(&q.v)) {
    if (has(scope.locals, a->base)) {
      // A parameter or local: its own class, or none when unknown, so that
      // the call is not bound through a field of the same name.
      std::string_view type;
      if (scope.local_types)
        if (auto it = scope.local_types->find(a->base); it != scope.local_types->end()) type = it->second;
      f.st.nav.record_local_type(from, a->base, type);
    } else if (has(f.st.type_names, a->base) && !has(scope.members, a->base)) {
      f.st.nav.record_local_type(from, a->base, a->base);
      ++f.st.n.recorded;
    }
  }
  f.st.calls.push_back(CallSite{from, std::move(q), line});
}

// The calls of one head and the selectors `kids[begin, end)` after it; with
// `called`, only the call of the whole chain, made once more after its last
// selector (the calls inside it are the plain walk's).
void chain_calls(const Kids& kids, size_t head_at, size_t end, bool called, NodeId from,
                 const DartCallScope& scope, FileCtx& f) {
  Node head = kids[head_at];
  bool is_this = head.kind() == "this";
  std::string_view head_text = text_of(head, f.src);
  size_t begin = head_at + 1;
  bool pending = false;  // a member name waits for its argument list
  std::string_view pending_name;
  size_t pending_at = 0;
  bool first = true;
  std::vector<std::pair<CallQualifier, uint32_t>> out;
  for (size_t s = begin; s < end + (called ? 1 : 0); ++s) {
    SelectorPart p = s < end ? selector_part(kids[s], f.src) : SelectorPart{SK::Args, {}};
    switch (p.kind) {
      case SK::Member:
        pending = true;
        pending_name = p.name;
        pending_at = s - begin;
        first = false;
        break;
      case SK::TypeArgs:
        break;
      case SK::Other:
        pending = false;
        first = false;
        break;
      case SK::Args:
        if (called && s < end) {
          // A call inside the chain: the plain walk records it.
        } else if (pending) {
          std::string_view name = pending_name;
          size_t k = pending_at;
          Node anchor = kids[begin + k];
          if (k > 0) {
            std::string recv(head_text);
            for (size_t j = begin; j < begin + k && recv.size() <= tarv_code_domain::kMaxReceiverBytes; ++j)
              recv += text_of(kids[j], f.src);
            out.emplace_back(CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(recv), std::string(name)},
                             anchor.start_row());
          } else if (is_this) {
            out.emplace_back(CallQualifier::SelfMethod{std::string(name)}, anchor.start_row());
          } else {
            out.emplace_back(CallQualifier::Attribute{std::string(head_text), std::string(name)},
                             anchor.start_row());
          }
        } else if (first && !is_this) {
          out.emplace_back(CallQualifier::Bare{std::string(head_text)}, head.start_row());
        }
        pending = false;
        first = false;
        break;
    }
  }
  for (auto& [q, line] : out) bind_and_emit(std::move(q), line, from, scope, f);
}

bool is_chain_head(Node n) { return n.kind() == "identifier" || n.kind() == "this"; }

void push_selector_chain_calls(const Kids& kids, NodeId from, const DartCallScope& scope, FileCtx& f) {
  for (size_t i = 0; i < kids.size();) {
    if (!is_chain_head(kids[i])) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < kids.size() && kids[end].kind() == "selector") ++end;
    chain_calls(kids, i, end, false, from, scope, f);
    i = end;
  }
}

// The call of a misparsed generic call, when its callee is a head and its
// selectors only.
void push_misparsed_call(const Kids& named, NodeId from, const DartCallScope& scope, FileCtx& f) {
  auto call = misparsed_generic_call(named, f.src);
  if (!call || call->callee.empty() || !is_chain_head(call->callee[0])) return;
  const Kids& callee = call->callee;
  for (size_t i = 1; i < callee.size(); ++i)
    if (callee[i].kind() != "selector") return;
  chain_calls(callee, 0, callee.size(), true, from, scope, f);
}

}  // namespace

void collect_calls_in(Node start, NodeId from, const DartCallScope& scope, FileCtx& f) {
  std::vector<Node> stack{start};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    Kids all = all_children(n);
    if (all.empty()) continue;
    Kids named;
    for (Node k : all)
      if (k.is_named()) named.push_back(k);
    detect_endpoint(n, named, from, f);
    push_selector_chain_calls(all, from, scope, f);
    if (n.kind() == "relational_expression") push_misparsed_call(named, from, scope, f);
    for (Node k : named) {
      std::string_view kind = k.kind();
      if (kind == "function_expression" || kind == "class_definition") continue;
      stack.push_back(k);
    }
  }
}

}  // namespace tarv_parser_dart
