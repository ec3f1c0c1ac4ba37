#include "code-domain/src/code_nav.h"

#include <algorithm>

#include <absl/strings/string_view.h>

namespace tarv_code_domain {

namespace {

// The inner maps look texts up without building a key string first.
inline absl::string_view key(std::string_view s) { return absl::string_view(s.data(), s.size()); }

}  // namespace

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
  field_types[owner][key(field)].assign(type_name);
}

void CodeNav::record_local_type(NodeId scope, std::string_view variable, std::string_view type_name) {
  if (variable.empty()) return;
  TextMap& locals = local_types[scope];
  auto [it, inserted] = locals.try_emplace(key(variable), type_name);
  // Disagreeing records leave the empty type, which then never matches again.
  if (!inserted && it->second != type_name) it->second.clear();
}

void CodeNav::record_method_sig(NodeId id, std::string_view signature) {
  if (!signature.empty()) method_sigs[id].assign(signature);
}

void CodeNav::record_return_type(NodeId id, std::string_view type_name) {
  if (!type_name.empty()) return_types[id].assign(type_name);
}

bool CodeNav::empty() const {
  return node_names.empty() && node_qnames.empty() && node_kinds.empty() && parents.empty() && children.empty() &&
         field_types.empty() && local_types.empty() && facts.empty() && return_types.empty() && method_sigs.empty();
}

}  // namespace tarv_code_domain
