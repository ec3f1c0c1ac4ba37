#pragma once
// Entry cells: CONSTRAINT, DECISION and CONV cells hold an array of entries,
// at most one per (source, id) key, kept sorted by key in canonical JSON.
// Outside tools add entries through the side files (source "api"); the build
// adds its own from the overlay file ("overlay") and from architecture
// decision records ("adr"). Callers validate before they merge.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "code-domain/src/external_inputs.h"
#include "core/src/cell.h"
#include "core/src/ids.h"

namespace tarv_code_domain::external_inputs {

inline constexpr size_t kMaxEntryIdChars = 128;
inline constexpr size_t kMaxConvTextChars = 4096;

// Nothing when `entry` follows the rules of cell type `cell`, else the first
// rule it breaks.
std::optional<std::string> validate_entry(tarv_core::CellTypeId cell, const JsonValue& entry);

// The key of an entry: its "source" and "id" strings as written, empty when
// absent or not strings.
std::pair<std::string, std::string> entry_key(const JsonValue& entry);

// The entry array payload: sorted by key (stable), canonical, compact.
tarv_core::CellPayload entries_payload(std::vector<JsonValue> entries);

// Adds `entry` (canonical, a string "status" lower-cased) in place of any
// entry with its key. Fails when the existing payload is not a JSON array.
Checked<tarv_core::CellPayload> merge_entry(const std::optional<tarv_core::CellPayload>& existing,
                                            const JsonValue& entry);

// The payload `merge_entry` gives when the entries are merged one after
// another, in order, with the existing payload read and sorted only once.
Checked<tarv_core::CellPayload> merge_entries(const std::optional<tarv_core::CellPayload>& existing,
                                              std::span<const JsonValue* const> entries);

// The payload without the entries of key (source, id); nothing when none is
// left. A payload that is not a JSON array comes back unchanged.
std::optional<tarv_core::CellPayload> remove_entry(const tarv_core::CellPayload& payload, std::string_view source,
                                                   std::string_view id);

// A field read as text: nothing when absent or null, the message
// "`key` must be a string" for any other non-string.
struct StringField {
  std::optional<std::string> value;
  std::optional<std::string> error;
};
StringField string_field(const JsonValue& object, std::string_view key);

// A non-empty array of non-blank strings, each trimmed; nothing otherwise.
std::optional<std::vector<std::string>> string_list(const JsonValue& object, std::string_view key);

// The typed form of a CONSTRAINT entry.
struct ConstraintKind {
  struct ForbidEdge {
    std::string from, to;
    bool operator==(const ForbidEdge&) const = default;
  };
  struct NoCycle {
    std::optional<std::string> scope;
    bool operator==(const NoCycle&) const = default;
  };
  struct Invariant {
    std::string text;
    bool operator==(const Invariant&) const = default;
  };
  struct Component {
    std::string name;
    std::vector<std::string> paths;
    bool operator==(const Component&) const = default;
  };
  struct Layer {
    std::string name;
    uint32_t rank = 0;
    std::vector<std::string> components;
    bool strict = false;
    bool operator==(const Layer&) const = default;
  };
  struct Allow {
    std::string from, to;
    bool operator==(const Allow&) const = default;
  };

  std::variant<ForbidEdge, NoCycle, Invariant, Component, Layer, Allow> v;

  // "forbid_edge", "no_cycle", "invariant", "component", "layer", "allow".
  std::string_view name() const;
  bool operator==(const ConstraintKind&) const = default;
};

struct ConstraintRule {
  std::string id;      // trimmed
  std::string source;  // trimmed; not limited to the three sources here
  std::optional<std::string> decl;
  std::vector<std::string> categories;  // as written, unchecked
  ConstraintKind kind;
  bool operator==(const ConstraintRule&) const = default;
};

// The lenient reading used for evaluation: nothing when the entry does not
// make a rule.
std::optional<ConstraintRule> constraint_rule(const JsonValue& entry);

// The rules of a CONSTRAINT cell's payload, in payload order.
std::vector<ConstraintRule> parse_constraints(const tarv_core::CellPayload& payload);

}  // namespace tarv_code_domain::external_inputs
