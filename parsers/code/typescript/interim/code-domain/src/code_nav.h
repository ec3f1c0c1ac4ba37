#pragma once
// Interim stand-in until the shared navigation record lands.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/ids.h"
#include "core/src/node_id.h"

namespace tarv_code_domain {

using tarv_core::NodeId;

struct Mount {
  struct Literal { std::string prefix; friend bool operator==(const Literal&, const Literal&) = default; };
  struct Param { std::string fn_qname; uint32_t index = 0; std::string suffix; friend bool operator==(const Param&, const Param&) = default; };
  struct Field { std::string owner; std::string field; std::string suffix; friend bool operator==(const Field&, const Field&) = default; };
  std::variant<Literal, Param, Field> v;
  friend bool operator==(const Mount&, const Mount&) = default;
};

struct NavFact {
  struct DeclaresFn { std::string ns, name; friend bool operator==(const DeclaresFn&, const DeclaresFn&) = default; };
  struct UsingNamespace { std::string within, ns; friend bool operator==(const UsingNamespace&, const UsingNamespace&) = default; };
  struct UsingName { std::string within, ns, name; friend bool operator==(const UsingName&, const UsingName&) = default; };
  struct MountArg { uint32_t line = 0; std::string callee; uint32_t arg = 0; Mount mount; friend bool operator==(const MountArg&, const MountArg&) = default; };
  struct FieldMount { std::string owner, field; Mount mount; friend bool operator==(const FieldMount&, const FieldMount&) = default; };
  struct InternalFn { std::string name; friend bool operator==(const InternalFn&, const InternalFn&) = default; };
  struct ClientHost { std::string via, host; uint32_t line = 0; friend bool operator==(const ClientHost&, const ClientHost&) = default; };
  struct ClientBase { std::string via, expr; uint32_t line = 0; friend bool operator==(const ClientBase&, const ClientBase&) = default; };
  struct ValueLiteral { std::string name, value; friend bool operator==(const ValueLiteral&, const ValueLiteral&) = default; };
  struct ClassMethod { friend bool operator==(const ClassMethod&, const ClassMethod&) = default; };
  struct RefName { std::string name; friend bool operator==(const RefName&, const RefName&) = default; };
  struct TypeAlias { std::string name, shape; friend bool operator==(const TypeAlias&, const TypeAlias&) = default; };
  std::variant<DeclaresFn, UsingNamespace, UsingName, MountArg, FieldMount, InternalFn, ClientHost, ClientBase,
               ValueLiteral, ClassMethod, RefName, TypeAlias>
      v;
  friend bool operator==(const NavFact&, const NavFact&) = default;
};

struct CodeNav {
  absl::flat_hash_map<NodeId, std::string> node_names;
  absl::flat_hash_map<NodeId, std::string> node_qnames;
  absl::flat_hash_map<NodeId, tarv_core::NodeKindId> node_kinds;
  absl::flat_hash_map<NodeId, NodeId> parents;
  absl::flat_hash_map<NodeId, std::vector<NodeId>> children;
  absl::flat_hash_map<NodeId, absl::flat_hash_map<std::string, std::string>> field_types;
  absl::flat_hash_map<NodeId, absl::flat_hash_map<std::string, std::string>> local_types;
  absl::flat_hash_map<NodeId, std::vector<NavFact>> facts;
  absl::flat_hash_map<NodeId, std::string> return_types;
  absl::flat_hash_map<NodeId, std::string> method_sigs;

  void record(NodeId id, std::string_view name, std::string_view qname, tarv_core::NodeKindId kind,
              std::optional<NodeId> parent) {
    node_names[id] = std::string(name);
    node_qnames[id] = std::string(qname);
    node_kinds[id] = kind;
    if (parent) {
      parents[id] = *parent;
      children[*parent].push_back(id);
    }
  }
  void record_fact(NodeId id, NavFact fact) {
    auto& l = facts[id];
    for (const auto& f : l)
      if (f == fact) return;
    l.push_back(std::move(fact));
  }
  void record_field_type(NodeId owner, std::string_view field, std::string_view type_name) {
    if (field.empty() || type_name.empty()) return;
    field_types[owner][std::string(field)] = std::string(type_name);
  }
};

}  // namespace tarv_code_domain
