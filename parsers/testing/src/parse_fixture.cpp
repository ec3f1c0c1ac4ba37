#include "parsers/testing/src/parse_fixture.h"

#include <sstream>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"

namespace tarv_parser_testing {

NodeId id_of(tarv_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", kRepo, kind, qname);
}

std::string qualifier_text(const CallQualifier& q) { return tarv_code_domain::debug_text(q); }

std::string cell_text(const tarv_core::Node& n, tarv_core::CellTypeId type) {
  const tarv_core::Cell* c = n.cell(type);
  return c ? c->payload.str() : "<none>";
}

std::string cell_text(const tarv_core::Node* n, tarv_core::CellTypeId type) {
  return n ? cell_text(*n, type) : "<no node>";
}

std::string Parsed::qname(NodeId id) const {
  auto it = fp.nav.node_qnames.find(id);
  return it == fp.nav.node_qnames.end() ? "?" : std::string(it.text());
}

tarv_core::NodeKindId Parsed::kind(NodeId id) const {
  auto it = fp.nav.node_kinds.find(id);
  return it == fp.nav.node_kinds.end() ? tarv_core::NodeKindId{} : it->second;
}

std::vector<std::string> Parsed::nodes() const {
  std::vector<std::string> out;
  for (const auto& n : fp.nodes)
    out.push_back(std::string(tarv_code_domain::node_kind::name(kind(n.id))) + " " + qname(n.id));
  return out;
}

const tarv_core::Node* Parsed::node(tarv_core::NodeKindId kind, std::string_view qname) const {
  NodeId want = id_of(kind, qname);
  for (const auto& n : fp.nodes)
    if (n.id == want) return &n;
  return nullptr;
}

size_t Parsed::count(tarv_core::NodeKindId kind, std::string_view qname) const {
  NodeId want = id_of(kind, qname);
  size_t n = 0;
  for (const auto& x : fp.nodes) n += x.id == want;
  return n;
}

std::vector<std::string> Parsed::edges(std::optional<tarv_core::EdgeCategoryId> only) const {
  std::vector<std::string> out;
  for (const auto& e : fp.edges)
    if (!only || e.category == *only)
      out.push_back(std::string(tarv_code_domain::edge_category::name(e.category)) + " " + qname(e.from) + " -> " +
                    qname(e.to));
  return out;
}

bool Parsed::has_edge(NodeId from, NodeId to, tarv_core::EdgeCategoryId category) const {
  for (const auto& e : fp.edges)
    if (e.from == from && e.to == to && e.category == category) return true;
  return false;
}

std::vector<std::string> Parsed::calls_from(NodeId from) const {
  std::vector<std::string> out;
  for (const auto& c : fp.calls)
    if (c.from == from) out.push_back(qualifier_text(c.qualifier));
  return out;
}

std::vector<std::string> Parsed::refs_from(NodeId from, tarv_core::EdgeCategoryId category) const {
  std::vector<std::string> out;
  for (const auto& r : fp.unresolved)
    if (r.from == from && r.category == category) out.push_back(qualifier_text(r.qualifier));
  return out;
}

std::string Parsed::local_type(NodeId scope, const std::string& name) const {
  auto it = fp.nav.local_types.find(scope);
  if (it == fp.nav.local_types.end()) return "<no scope>";
  auto jt = it->second.find(name);
  return jt == it->second.end() ? "<absent>" : std::string(jt->second);
}

std::vector<tarv_code_domain::NavFact> Parsed::facts(NodeId id) const {
  auto it = fp.nav.facts.find(id);
  return it == fp.nav.facts.end() ? std::vector<tarv_code_domain::NavFact>{} : it->second;
}

std::vector<std::string> Parsed::lines(std::string_view tag) const {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);)
    if (l.starts_with(tag)) out.push_back(l);
  return out;
}

}  // namespace tarv_parser_testing
