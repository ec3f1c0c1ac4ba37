#pragma once
// The working state of one queue scan, shared by the site scan and the
// declared-queue and placeholder steps that follow it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/src/confidence.h"
#include "core/src/node_id.h"
#include "parsers/code/extractors/src/kit/code_guard.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/queues/message_type.h"
#include "parsers/code/extractors/src/queues/queues.h"

namespace tarv_code_extractors::queues {

// One topic record: a distinct (topic, framework) of the file.
struct Pending {
  std::string topic;
  std::string qname;
  std::vector<uint32_t> lines;  // distinct, first seen, at most 16
  std::vector<size_t> offsets;  // the site of each entry of `lines`
  std::vector<uint32_t> all_lines;
  tarv_core::NodeId id;
  size_t order = 0;
  bool direct = true;
  size_t row = 0;
  tarv_core::Confidence confidence = tarv_core::Confidence::Medium;
  QueueFramework framework = QueueFramework::Kafka;
};

struct QueueSite {
  std::optional<size_t> resolved;
  std::optional<size_t> bound;
  std::optional<HandlerSlot> slot;
  std::string_view needle;
  queue_topic::TopicRule rule;
  QueueFramework framework = QueueFramework::Kafka;
  size_t start = 0;
  size_t end = 0;
  size_t row = 0;
  bool no_identity = false;
  bool has_expr = false;
};

struct UnresolvedRow {
  std::optional<HandlerSlot> slot;
  std::vector<size_t> sites;
  std::string_view needle;
  queue_topic::TopicRule rule;
  QueueFramework framework = QueueFramework::Kafka;
  size_t row = 0;
  size_t records_then = 0;
};

// Names bound by Python `from x import ...` lines, and the imported name
// behind each `a as b` alias.
struct PyImports {
  absl::flat_hash_set<std::string> names;
  absl::flat_hash_map<std::string, std::string> aliases;
};

struct Emitter {
  std::string_view text;
  std::string_view path;
  tarv_core::NodeId module;
  tarv_core::RepoId repo;
  const QueueMode& mode;
  const ConstResolver* resolver;
  FoldCounters& counters;
  bool debug;

  std::optional<std::string> lowered_text;
  code_guard::LazyGuard guard;
  anchor::LineCounter lines;
  FileTypes file_types;
  std::optional<PyImports> imported;
  std::vector<std::pair<size_t, size_t>> claimed;
  std::vector<QueueSite> sites;
  std::vector<UnresolvedRow> unresolved;
  CallbackList callbacks;
  std::vector<Pending> records;
  absl::flat_hash_map<std::string, size_t> index;

  Emitter(std::string_view text_, std::string_view path_, tarv_core::NodeId module_, tarv_core::RepoId repo_,
          const QueueMode& mode_, const ConstResolver* resolver_, FoldCounters& counters_);

  const std::string& lowered();
  static std::string key_of(std::string_view topic, QueueFramework f);
  std::optional<size_t> find(std::string_view topic, QueueFramework f) const;
  // Adds one site occurrence; true when it created the record.
  bool record_site(std::string_view topic, QueueFramework f, tarv_core::Confidence confidence, uint32_t line,
                   size_t offset);
  void fired_on(std::string_view needle, const queue_topic::TopicRule& rule, QueueFramework f,
                std::string_view topic) const;
  void push_handlers(const QueueSite& site, size_t record, size_t row);
};

// Consumer mode only: binds sites without a topic to the one queue the file
// declares.
void bind_declared_queues(Emitter& e);
// Placeholders for unresolved rows, unless something else explains them.
void place_unresolved(Emitter& e);

enum class Explained : uint8_t { Overlap, Named, Declare };
struct Explanation {
  Explained kind;
  std::optional<size_t> record;
};
std::optional<Explanation> explain_hit(const std::vector<QueueSite>& sites, size_t i,
                                       const std::vector<size_t>& named);

}  // namespace tarv_code_extractors::queues
