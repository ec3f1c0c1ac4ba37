#pragma once
// Queue producers and consumers found by scanning one source file's text.
// Every distinct (topic, framework) of the file becomes one QUEUE_PRODUCER
// or QUEUE_CONSUMER node, "queue_producer:<topic>" / "queue_consumer:<topic>",
// with a POSITION cell, a CODE cell naming the framework, its family (the
// word the queue resolver pairs on) and the sites, and a MESSAGE_TYPE cell
// when one shows. Sites whose topic is not read collapse into one
// placeholder per framework, "unresolved:<framework>", so the graph still
// shows that the file talks to that broker.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/edge.h"
#include "core/src/ids.h"
#include "core/src/node.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/kit/queue_frameworks.h"
#include "parsers/code/extractors/src/queues/handlers.h"

namespace tarv_code_extractors::queues {

struct QueueNodes {
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;  // CONTAINS from the module, one per node
  std::vector<anchor::Anchor> anchors;
  std::vector<ConsumerCallback> callbacks;  // consumer mode only
  tarv_code_domain::CodeNav nav;
};

// From a constant's name or path as written to its value.
using ConstResolver = std::function<std::optional<std::string>(std::string_view)>;

struct FoldCounters {
  uint64_t folded = 0;
  uint64_t unresolved = 0;
};

// Whether needle row `row` of the mode's table occurs in the file; the
// per-file pre-filter answers it from one pass over the text. Without one,
// each needle is searched for.
using RowPresence = std::function<bool(size_t row)>;

struct QueueMode {
  std::span<const QueueNeedle> needles;
  std::span<const QueueNeedle> declarations;
  tarv_core::NodeKindId kind;
  std::string_view id_prefix;
  std::string_view side;  // "consumer" / "producer"
  std::string_view tag;   // "queue_consumer" / "queue_producer"
};
const QueueMode& consumer_mode();
const QueueMode& producer_mode();

QueueNodes extract_queue_consumer_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                        tarv_core::RepoId repo, const RowPresence& present = {});
QueueNodes extract_queue_producer_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                        tarv_core::RepoId repo, const RowPresence& present = {});

QueueNodes emit_queue_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                            tarv_core::RepoId repo, const QueueMode& mode, const ConstResolver* resolver,
                            FoldCounters& counters, const RowPresence& present = {});

// Whether a topic is a placeholder ("unresolved:..."), not a real name.
bool is_framework_tag(std::string_view name);

// ---- Constant-folded re-extraction ----------------------------------------

struct ConstFold {
  QueueNodes consumers;
  QueueNodes producers;
  std::string path;
  uint64_t folded = 0;
  uint64_t unresolved = 0;
};

ConstFold extract_queue_nodes_with_consts(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                          tarv_core::RepoId repo, const ConstResolver* resolver);
// Swaps the record's queue nodes for the fold's and binds the new
// consumers' handlers.
void replace_queue_nodes(tarv_code_domain::FileParse& record, tarv_core::NodeId module, std::string_view language,
                         ConstFold fold);

}  // namespace tarv_code_extractors::queues
