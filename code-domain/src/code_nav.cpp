#include "code-domain/src/code_nav.h"

#include <algorithm>

namespace tarv_code_domain {

void CodeNav::record(NodeId id, std::string_view name, std::string_view qname, NodeKindId kind,
                     std::optional<NodeId> parent) {
  node_names[id].assign(name);
  node_qnames[id].assign(qname);
  node_kinds[id] = kind;
  if (parent) {
    parents[id] = *parent;
    children[*parent].push_back(id);
  }
}

void CodeNav::record_fact(NodeId id, NavFact fact) {
  std::vector<NavFact>& list = facts[id];
  if (std::find(list.begin(), list.end(), fact) != list.end()) return;
  list.push_back(std::move(fact));
}

void CodeNav::record_field_type(NodeId owner, std::string_view field, std::string_view type_name) {
  if (field.empty() || type_name.empty()) return;
  field_types[owner].insert_or_assign(field, type_name);
}

void CodeNav::record_local_type(NodeId scope, std::string_view variable, std::string_view type_name) {
  if (variable.empty()) return;
  TextMap& locals = local_types[scope];
  auto [it, inserted] = locals.try_emplace(variable, type_name);
  // Disagreeing records leave the empty type, which then never matches again.
  if (!inserted && it->second != type_name) locals.assign(it, {});
}

void CodeNav::record_method_sig(NodeId id, std::string_view signature) {
  if (!signature.empty()) method_sigs[id].assign(signature);
}

void CodeNav::record_return_type(NodeId id, std::string_view type_name) {
  if (!type_name.empty()) return_types[id].assign(type_name);
}

void CodeNav::pack_texts() {
  node_names.pack();
  node_qnames.pack();
  for (auto& [_, fields] : field_types) fields.pack();
  for (auto& [_, locals] : local_types) locals.pack();
}

bool CodeNav::empty() const {
  return node_names.empty() && node_qnames.empty() && node_kinds.empty() && parents.empty() && children.empty() &&
         field_types.empty() && local_types.empty() && facts.empty() && return_types.empty() && method_sigs.empty();
}

}  // namespace tarv_code_domain
