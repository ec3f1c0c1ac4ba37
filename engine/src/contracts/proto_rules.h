#pragma once
// Protobuf field rules: fields are matched by number first and by name
// second, because the number is what travels on the wire; a reserved number
// reused by another field is the one break that no rename can hide.
#include <cstdint>
#include <span>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "engine/src/contracts/holders.h"
#include "engine/src/contracts/records.h"

namespace tarv_engine::contract_fields {

// The first field listed wins both maps.
struct ProtoIndex {
  absl::flat_hash_map<uint64_t, const Field*> by_number;
  absl::flat_hash_map<std::string, const Field*> by_name;
};

ProtoIndex proto_index(const FieldList& fields);
// Appends the type, label and name differences of two fields in one slot.
void proto_same_slot(Diff& diff, const Field& producer, const Field& consumer);
// Whether one of the reserved entries ("5", "9 to 11", "40 to max") holds
// the number.
bool reserves(std::span<const std::string> entries, uint64_t number);
Diff proto_rules(const Schema& producer, const Schema& consumer);

}  // namespace tarv_engine::contract_fields
