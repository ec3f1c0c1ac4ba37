#include "code-domain/src/code_nav.h"

#include <algorithm>

#include <absl/hash/hash.h>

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

namespace {

size_t fields_hash(const Mount::Literal& m) { return absl::HashOf(m.prefix); }
size_t fields_hash(const Mount::Param& m) { return absl::HashOf(m.fn_qname, m.index, m.suffix); }
size_t fields_hash(const Mount::Field& m) { return absl::HashOf(m.owner, m.field, m.suffix); }

size_t fields_hash(const NavFact::DeclaresFn& f) { return absl::HashOf(f.ns, f.name); }
size_t fields_hash(const NavFact::UsingNamespace& f) { return absl::HashOf(f.within, f.ns); }
size_t fields_hash(const NavFact::UsingName& f) { return absl::HashOf(f.within, f.ns, f.name); }
size_t fields_hash(const NavFact::MountArg& f) {
  return absl::HashOf(f.line, f.callee, f.arg, hash_value(f.mount));
}
size_t fields_hash(const NavFact::FieldMount& f) { return absl::HashOf(f.owner, f.field, hash_value(f.mount)); }
size_t fields_hash(const NavFact::InternalFn& f) { return absl::HashOf(f.name); }
size_t fields_hash(const NavFact::ClientHost& f) { return absl::HashOf(f.via, f.host, f.line); }
size_t fields_hash(const NavFact::ClientBase& f) { return absl::HashOf(f.via, f.expr, f.line); }
size_t fields_hash(const NavFact::ValueLiteral& f) { return absl::HashOf(f.name, f.value); }
size_t fields_hash(const NavFact::ClassMethod&) { return 0; }
size_t fields_hash(const NavFact::RefName& f) { return absl::HashOf(f.name); }
size_t fields_hash(const NavFact::TypeAlias& f) { return absl::HashOf(f.name, f.shape); }
size_t fields_hash(const NavFact::ExtensionOf& f) { return absl::HashOf(f.name); }
size_t fields_hash(const NavFact::InnerClass&) { return 0; }
size_t fields_hash(const NavFact::CompanionMember&) { return 0; }

}  // namespace

size_t hash_value(const Mount& m) {
  return absl::HashOf(m.index(), std::visit([](const auto& x) { return fields_hash(x); }, m.v));
}

size_t hash_value(const NavFact& f) {
  return absl::HashOf(f.index(), std::visit([](const auto& x) { return fields_hash(x); }, f.v));
}

bool FactIndex::add(NodeId id, std::vector<NavFact>& list, NavFact fact) {
  if (list.size() < kShortFacts) {
    // A list indexed once that is short again is read as it is from now on.
    if (!indexed_.empty()) forget(id);
    if (std::find(list.begin(), list.end(), fact) != list.end()) return false;
    list.push_back(std::move(fact));
    return true;
  }
  follow(id, list);
  const size_t hash = absl::HashOf(id, hash_value(fact));
  if (entries_.contains(Probe{hash, id, &list, &fact})) return false;
  entries_.insert(Entry{hash, id, static_cast<uint32_t>(list.size())});
  list.push_back(std::move(fact));
  ++indexed_[id];
  return true;
}

void FactIndex::follow(NodeId id, const std::vector<NavFact>& list) {
  if (auto it = indexed_.find(id); it != indexed_.end() && it->second > list.size()) {
    // The list lost facts since: its entries may name places that now hold
    // others.
    forget(id);
  }
  uint32_t& held = indexed_[id];
  for (; held < list.size(); ++held) {
    // An entry per distinct fact: the first place of a repeated one is the
    // one a probe needs.
    const size_t hash = absl::HashOf(id, hash_value(list[held]));
    if (!entries_.contains(Probe{hash, id, &list, &list[held]})) entries_.insert(Entry{hash, id, held});
  }
}

void FactIndex::forget(NodeId id) {
  if (indexed_.erase(id) > 0) absl::erase_if(entries_, [&](const Entry& e) { return e.id == id; });
}

void FactIndex::clear() {
  entries_ = {};
  indexed_ = {};
}

void CodeNav::record_fact(NodeId id, NavFact fact) { fact_index.add(id, facts[id], std::move(fact)); }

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
  fact_index.clear();
  site_hosts.clear();
}

bool CodeNav::empty() const {
  return node_names.empty() && node_qnames.empty() && node_kinds.empty() && parents.empty() && children.empty() &&
         field_types.empty() && local_types.empty() && facts.empty() && return_types.empty() && method_sigs.empty();
}

}  // namespace tarv_code_domain
