// Function bodies: the call sites the graph build binds later, and an
// EVENT_FLOWS edge for every `emit`.
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/solidity/src/steps.h"

namespace tarv_parser_solidity {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;

TSSymbol symbol(std::string_view kind) {
  return ts_language_symbol_for_name(tarv_ts::language(tarv_ts::Grammar::Solidity), kind.data(),
                                     static_cast<uint32_t>(kind.size()), true);
}

// Node kinds the body walk tests on every node, compared as symbols.
struct BodySymbols {
  TSSymbol call = symbol("call_expression");
  TSSymbol emit = symbol("emit_statement");
  TSSymbol function = symbol("function_definition");
};
const BodySymbols& body_symbols() {
  static const BodySymbols s;
  return s;
}

// The texts come from `utf8`: a callee `a.f().g()` holds every receiver
// before it, so checking each one's text again would cost the square of the
// chain's length.
CallQualifier callee_qualifier(Node callee, const tarv_parser_kit::Utf8Ranges& utf8, bool in_library) {
  // `pool.deposit{value: amount}(to)`: the braces set the call's value or
  // gas, the function called is the one before them.
  if (callee.kind() == "struct_expression")
    if (Node called = unwrap(callee.field("type")); !called.is_null()) callee = called;
  if (callee.kind() == "member_expression") {
    Node object = unwrap(callee.field("object"));
    Node prop = callee.field("property");
    std::string property = prop.is_null() ? std::string() : std::string(utf8.text_of(prop));
    std::string_view obj = object.is_null() ? std::string_view() : utf8.text_of(object);
    // super.f() runs a base contract's f, never the caller's own: a self
    // call here would bind an override to itself.
    if (obj == "this") return CallQualifier::SelfMethod{std::move(property)};
    if (obj == "super") return CallQualifier::SuperMethod{std::move(property)};
    return CallQualifier::Attribute{tarv_code_domain::receiver_text(obj), std::move(property)};
  }
  if (callee.kind() == "identifier") {
    // A library has no instance to call itself on: its bare calls name one
    // of its own functions, found by name in the library.
    std::string name(utf8.text_of(callee));
    if (in_library) return CallQualifier::Bare{std::move(name)};
    return CallQualifier::SelfMethod{std::move(name)};
  }
  return CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(utf8.text_of(callee)), ""};
}

}  // namespace

Node unwrap(Node n) {
  if (!n.is_null() && n.kind() == "expression" && n.named_child_count() == 1) return n.named_child(0);
  return n;
}

void collect_calls_and_emits(Node body, NodeId from, std::string_view contract_qname, bool in_library, FileCtx& f) {
  // One pre-order walk, later siblings first, not entering nested function
  // definitions; call sites and EVENT_FLOWS edges go to separate lists, each
  // in walk order.
  const BodySymbols& sym = body_symbols();
  std::vector<Node> stack{body};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    TSSymbol k = n.symbol();
    if (k == sym.call) {
      Node callee = unwrap(n.field("function"));
      if (!callee.is_null())
        f.st.calls.push_back(
            tarv_code_domain::CallSite{from, callee_qualifier(callee, f.utf8, in_library), n.start_row()});
    } else if (k == sym.emit) {
      Node name = unwrap(n.field("name"));
      std::string_view event = name.is_null() ? std::string_view() : text_of(name, f.src);
      if (!event.empty()) {
        NodeId to = f.id(nk::EVENT_EMITTER, std::string(contract_qname) + "::" + std::string(event));
        f.st.edges.push_back(tarv_core::Edge{from, to, ec::EVENT_FLOWS, tarv_core::Confidence::Strong, {}});
      }
    }
    for (Node c : named_children(n))
      if (c.symbol() != sym.function) stack.push_back(c);
  }
}

}  // namespace tarv_parser_solidity
