// Function bodies: the call sites the graph build binds later, and an
// EVENT_FLOWS edge for every `emit`.
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/solidity/src/steps.h"

namespace tarv_parser_solidity {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;

// Pre-order over a body, later siblings first, not entering nested
// function definitions.
template <typename Visit>
void walk_body(Node body, Visit&& visit) {
  std::vector<Node> stack{body};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    visit(n);
    for (Node c : named_children(n))
      if (c.kind() != "function_definition") stack.push_back(c);
  }
}

CallQualifier callee_qualifier(Node callee, std::string_view src) {
  if (callee.kind() == "member_expression") {
    Node object = unwrap(callee.field("object"));
    Node prop = callee.field("property");
    std::string property = prop.is_null() ? std::string() : std::string(text_of(prop, src));
    std::string_view obj = object.is_null() ? std::string_view() : text_of(object, src);
    if (obj == "this" || obj == "super") return CallQualifier::SelfMethod{std::move(property)};
    return CallQualifier::Attribute{std::string(obj), std::move(property)};
  }
  if (callee.kind() == "identifier") return CallQualifier::SelfMethod{std::string(text_of(callee, src))};
  return CallQualifier::ComplexReceiver{std::string(text_of(callee, src)), ""};
}

}  // namespace

Node unwrap(Node n) {
  if (!n.is_null() && n.kind() == "expression" && n.named_child_count() == 1) return n.named_child(0);
  return n;
}

void collect_calls(Node body, NodeId from, FileCtx& f) {
  walk_body(body, [&](Node n) {
    if (n.kind() != "call_expression") return;
    Node callee = unwrap(n.field("function"));
    if (callee.is_null()) return;
    f.st.calls.push_back(tarv_code_domain::CallSite{from, callee_qualifier(callee, f.src), n.start_row()});
  });
}

void collect_emits(Node body, NodeId from, std::string_view contract_qname, FileCtx& f) {
  walk_body(body, [&](Node n) {
    if (n.kind() != "emit_statement") return;
    Node name = unwrap(n.field("name"));
    if (name.is_null()) return;
    std::string_view event = text_of(name, f.src);
    if (event.empty()) return;
    NodeId to = f.id(nk::EVENT_EMITTER, std::string(contract_qname) + "::" + std::string(event));
    f.st.edges.push_back(tarv_core::Edge{from, to, ec::EVENT_FLOWS, tarv_core::Confidence::Strong, {}});
  });
}

}  // namespace tarv_parser_solidity
