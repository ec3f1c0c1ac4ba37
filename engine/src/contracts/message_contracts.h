#pragma once
// Message contracts: for every queue topic, the message type its producer
// declares, the one its consumer expects, and whether they agree. The field
// diff pairs topics through these rows, so the side record and the row
// order are shared.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/cell.h"
#include "core/src/json_writer.h"
#include "engine/src/answers/locator.h"

namespace tarv_engine::answers {

// One declared message type, as one MESSAGE_TYPE cell of a queue node says.
struct ParsedType {
  std::string type;
  std::optional<std::string> raw;
  std::optional<std::string> form;
  std::optional<std::string> window;  // "near": read beside the call site
};

// The parsed types of the cells, in order; cells that do not parse are left out.
std::vector<ParsedType> parsed_types(std::span<const tarv_core::Cell* const> cells);

// One queue node of the graph, gathered over every repository graph.
struct QueueNodeAcc {
  std::optional<NodeId> parent;
  // The nodes that CONTAIN it, in edge order: one module per file whose
  // sites the node gathers.
  std::vector<NodeId> containers;
  std::vector<const tarv_core::Cell*> cells;  // MESSAGE_TYPE cells, in order met
  std::string qname;
  std::string topic;
  tarv_core::RepoId repo;
  bool producer = false;
};

struct MessageContractSide {
  NodeId node_id;
  uint64_t repo_id = 0;
  std::string qname;
  std::string topic;
  std::optional<std::string> module;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  std::optional<std::string> message_type;
  std::optional<std::string> message_type_raw;
  std::optional<std::string> form;
  std::optional<std::string> window;
  std::vector<std::string> types_seen;
  bool conflicting = false;
};

struct MessageContractRow {
  std::string topic;
  bool topic_is_tag = false;
  bool pattern = false;
  std::optional<MessageContractSide> producer;
  std::optional<MessageContractSide> consumer;
  std::string status;
  std::string confidence;
  std::optional<std::string> note;
};

bool is_primitive_payload(std::string_view type);

std::map<NodeId, QueueNodeAcc> gather_queue_nodes(const MergedGraph& graph);
MessageContractSide contract_side(const Locator& locator, NodeId id, const QueueNodeAcc& acc);
// The QUEUE_FLOWS pairs from a gathered producer to a gathered consumer,
// neither on a framework tag, in edge order (repeats kept).
std::vector<std::pair<NodeId, NodeId>> producer_consumer_pairs(const MergedGraph& graph,
                                                               const std::map<NodeId, QueueNodeAcc>& nodes);
void sort_message_rows(std::vector<MessageContractRow>& rows);

// The whole answer, sorted; prints the "[contracts] topics=" line when it
// has a row.
std::vector<MessageContractRow> message_contracts(const MergedGraph& graph);

void write_message_side(tarv_core::json::Writer& w, const MessageContractSide& side);
void write_message_row(tarv_core::json::Writer& w, const MessageContractRow& row);
std::string message_rows_json(const std::vector<MessageContractRow>& rows);

}  // namespace tarv_engine::answers
