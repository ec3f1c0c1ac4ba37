#pragma once
// Field rules for JSON-shaped contracts (JSON Schema, OpenAPI bodies, message
// payloads): the comparison of one section of a producer with the same
// section of a consumer, and the small operations on type texts ("string |
// null", "string(date-time)", "array<integer>") that the revision comparison
// and the Avro rules share.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/contracts/holders.h"
#include "engine/src/contracts/records.h"

namespace tarv_engine::contract_fields {

// The top-level alternatives of a type text: split at '|' outside '(' ')'
// and '<' '>'; pieces are not trimmed; an empty text is one empty piece.
std::vector<std::string_view> split_top(std::string_view text);

// One alternative: a base word and the format in trailing parentheses.
struct TypePart {
  std::string_view base;
  std::optional<std::string_view> format;
  static TypePart of(std::string_view piece);
};

// The verdict of comparing a type text with the one that replaces it.
enum class TypeChange {
  None,     // equal, or the new text is "any"
  Widened,  // every old alternative is accepted by a new one
  Changed,  // some old alternative is not
  Untyped,  // the old text is "any"
};

TypeChange json_type_change(std::string_view from, std::string_view to);
// The small signed form some callers compare: -1 none, 0 widened, 1 changed,
// 2 untyped.
int type_change_code(TypeChange c);

// A reference to another schema: holds '#' or '/', or ends with ".yaml",
// ".yml" or ".json".
bool is_ref(const std::optional<std::string>& type);
bool is_ref_text(std::string_view type);

// The proper prefixes of a flat field path, shortest first: the text before
// every '.' or '[' that is not the first character.
std::vector<std::string_view> parents_of(std::string_view name);

struct SectionRules {
  std::optional<std::string_view> missing_required;
  std::optional<std::pair<std::string_view, bool>> producer_only;
  std::pair<std::string_view, bool> consumer_only;
  bool compare_types = false;
};

extern const SectionRules MESSAGE_RULES;
extern const SectionRules REQUEST_RULES;
extern const SectionRules RESPONSE_RULES;

struct SectionSide {
  const FieldList& fields;
  bool truncated = false;
};

// Appends the differences of one section: the consumer's fields first, then
// the producer's that the consumer lacks.
void json_section(Diff& diff, std::string_view section, const SectionSide& producer, const SectionSide& consumer,
                  const SectionRules& rules);

}  // namespace tarv_engine::contract_fields
