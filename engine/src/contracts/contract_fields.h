#pragma once
// Contract field diffs: for every contract pairing the graph holds, how the
// fields the producing side declares compare with the fields the consuming
// side declares, judged by the format's own rules. Four pairings are found:
// two copies of one schema ("schema_copy"), the message types a queue
// topic's producer and consumer name ("topic"), an AsyncAPI publish and
// subscribe of one channel ("channel"), an OpenAPI operation and a Pact
// interaction of one method and path ("route").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/src/contracts/holders.h"
#include "engine/src/contracts/message_contracts.h"
#include "engine/src/contracts/records.h"

namespace tarv_engine::contract_fields {

struct FieldDiffRow {
  std::string pairing;
  std::string key;
  FieldSide producer;
  FieldSide consumer;
  std::string status;
  std::string tier = "derived";
  std::optional<std::string> note;
  std::vector<FieldChange> changes;
};

// A judged pair: its change list, or the note word saying why it was not judged.
using Outcome = std::variant<Diff, std::string>;

Outcome judge_message(const SchemaResult& producer, const SchemaResult& consumer);
// The error note of a pair one of whose schemas did not read.
std::string schema_error_note(const SchemaResult& producer, const SchemaResult& consumer);
// (section, field, rule, breaking) per change, sorted, then the truncation mark.
std::vector<std::tuple<std::string, std::string, std::string, bool>> signature(const Diff& diff);

// The SHARES_SCHEMA pairs between two distinct message-type holders, one per
// unordered pair, from the smaller id.
std::vector<std::pair<NodeId, NodeId>> schema_copies(const MergedGraph& graph, const Holders& holders);

// The qname without "message:" and its format word; the short name is its
// last segment.
std::string_view message_key(std::string_view qname);

enum class Resolution { Resolved, Unresolved, Ambiguous };
struct TypeResolution {
  Resolution kind = Resolution::Unresolved;
  NodeId holder;
};

struct HttpOp {
  std::string method;
  std::string path;
  std::vector<std::string> keys;
  NodeId id;
};

// Whether a consumer key matches a provider key, and how many provider
// placeholders it needed.
std::optional<uint64_t> match_score(std::string_view consumer_key, std::string_view provider_key);

void sort_field_rows(std::vector<FieldDiffRow>& rows);

// The whole answer, sorted; prints the "[contract-fields] pairs=" line when
// it has a row.
std::vector<FieldDiffRow> contract_fields(const MergedGraph& graph);

void write_field_row(tarv_core::json::Writer& w, const FieldDiffRow& row);
std::string field_rows_json(const std::vector<FieldDiffRow>& rows);

}  // namespace tarv_engine::contract_fields
