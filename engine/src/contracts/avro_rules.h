#pragma once
// Avro field rules: Avro schema resolution between a writer's record and a
// reader's, over the type texts the field documents carry ("int",
// "null|string", "array<long>", "long(timestamp-millis)", "com.shop.Order").
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/contracts/holders.h"
#include "engine/src/contracts/records.h"

namespace tarv_engine::contract_fields {

struct AvroTy {
  enum class Kind { Union, Array, Map, Named };
  Kind kind = Kind::Named;
  std::vector<AvroTy> members;  // Union members; the one inner type of Array and Map
  std::string name;             // Named
  std::optional<std::string> logical;

  // Never fails. Nesting deeper than `kMaxDepth` levels reads as a bare name,
  // so no input drives the parse (or the resolution) arbitrarily deep.
  static AvroTy parse(std::string_view text);
  static constexpr int kMaxDepth = 64;

  friend bool operator==(const AvroTy&, const AvroTy&) = default;
};

enum class AvroCompat { Identical = 0, Resolves = 1, Promotion = 2, Incompatible = 3 };

AvroCompat avro_resolve(const AvroTy& writer, const AvroTy& reader);

// The text after the last '.' or ':'; the whole text without either.
std::string_view last_segment(std::string_view name);

// Writer first (the producer), reader second, over the sections "fields".
Diff avro_rules(const Schema& writer, const Schema& reader);

}  // namespace tarv_engine::contract_fields
