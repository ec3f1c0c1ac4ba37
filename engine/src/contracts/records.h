#pragma once
// The records two contract answers report in: the side of a comparison
// (`FieldSide`), one declared difference (`FieldChange`) and the change list
// of one judged pair (`Diff`). The field diff of a graph and the comparison
// against a revision write them the same way, so a caller reads both alike.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json_writer.h"

namespace tarv_engine::contract_fields {

struct FieldSide {
  uint64_t repo_id = 0;
  std::string qname;
  std::string format;
  std::optional<std::string> file;
  std::optional<int64_t> line;

  friend bool operator==(const FieldSide&, const FieldSide&) = default;
};

struct FieldChange {
  std::string section;
  std::string field;
  std::string change;
  std::optional<std::string> producer;
  std::optional<std::string> consumer;
  std::string rule;
  bool breaking = false;

  friend bool operator==(const FieldChange&, const FieldChange&) = default;
};

struct Diff {
  std::vector<FieldChange> changes;
  bool truncated = false;

  void push(std::string_view section, std::string_view field, std::string_view change,
            std::optional<std::string> producer, std::optional<std::string> consumer, std::string_view rule,
            bool breaking);
  bool any_breaking() const;
  bool any_change(std::string_view change) const;
  bool any_rule(std::string_view rule) const;
};

void write_side(tarv_core::json::Writer& w, const FieldSide& side);
// An absent side is JSON null.
void write_side(tarv_core::json::Writer& w, const std::optional<FieldSide>& side);
void write_change(tarv_core::json::Writer& w, const FieldChange& change);
void write_changes(tarv_core::json::Writer& w, const std::vector<FieldChange>& changes);

}  // namespace tarv_engine::contract_fields
