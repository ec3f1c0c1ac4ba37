#pragma once
// Feature flows: the entry points of a graph grouped into one record per
// feature (or per entry point), each entry with what it sets in motion, who
// reaches it, the weakest confidence on the way, the services involved and
// the data the feature touches; and the writer that keeps a directory of
// those records as files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/ids.h"
#include "engine/src/flows/keying.h"
#include "graph/src/merged.h"

namespace tarv_engine::feature_flows {

using tarv_graph::merged::MergedGraph;
using trace::Labels;

// ---- keys -----------------------------------------------------------------

// a-z, 0-9, "_" and "." kept after lower-casing; any other run one "-"; cut
// to 64 bytes, then "-" and "." trimmed from both ends. May be empty.
std::string slug_key(std::string_view text);
// `prefix` + "-" + the slug of `text`, slugged again; the prefix's slug alone
// when the text slugs to nothing.
std::string prefixed(std::string_view prefix, std::string_view text);
// The route part of a qname without one leading kind word ("page:", "route:",
// "ws:", "event_handle:", "cli:").
std::string_view strip_kind_prefix(std::string_view text);
// The feature an entry point serves: the first meaningful path segment of a
// route, or its mechanism word plus the slug of its channel. Never empty,
// file-name safe, at most 64 bytes.
std::string feature_key(tarv_core::NodeKindId kind, std::string_view qname, std::string_view name);

// ---- records --------------------------------------------------------------

// One record per feature key, or one per entry point.
class FlowGrouping {
 public:
  enum Value : uint8_t { Feature, Entry };
  constexpr FlowGrouping(Value v = Feature) : v_(v) {}  // NOLINT(google-explicit-constructor)

  // Trimmed, ASCII letters folded: exactly "feature" or "entry".
  static std::optional<FlowGrouping> from_name(std::string_view text);
  // "feature" or "entry".
  std::string_view word() const { return v_ == Feature ? "feature" : "entry"; }
  friend bool operator==(FlowGrouping, FlowGrouping) = default;

 private:
  Value v_;
};

struct FlowOptions {
  std::optional<std::string> feature;
  std::optional<std::string> scope;
  uint64_t depth = 6;
  uint64_t caller_depth = 3;
  FlowGrouping grouping = FlowGrouping::Feature;

  FlowOptions with_feature(std::string_view text) && {
    feature = std::string(text);
    return std::move(*this);
  }
  FlowOptions with_scope(std::string_view text) && {
    scope = std::string(text);
    return std::move(*this);
  }
};

struct FlowStep {
  std::string qname;
  std::string kind;
  std::optional<std::string> service;
  std::optional<std::string> via;
  std::string confidence;
  bool cross_service = false;
  uint64_t depth = 0;
  std::optional<std::string> file;
  std::optional<int64_t> line;
};

struct FlowEntry {
  FlowStep entry;
  std::string weakest;
  std::vector<FlowStep> callers;
  std::vector<FlowStep> steps;
};

struct FlowSink {
  std::string qname;
  std::string kind;
  std::string via;
  std::string tier;
  std::string from;
};

struct FeatureFlow {
  std::string feature;
  std::vector<std::string> services;
  std::vector<FlowEntry> entries;
  std::vector<FlowSink> data_sources;
};

std::vector<FeatureFlow> feature_flows(const MergedGraph& graph, const Labels& labels, const FlowOptions& options);
std::string feature_flows_json(const std::vector<FeatureFlow>& flows);
// The compact JSON of one step or sink, as the answer and the files write it.
std::string step_json(const FlowStep& step);
std::string sink_json(const FlowSink& sink);

// ---- files ----------------------------------------------------------------

struct WriteCounts {
  uint64_t written = 0;
  uint64_t unchanged = 0;
  uint64_t removed = 0;
};

// A refusal of the arguments (nothing written) or a file-system failure.
struct WriteError {
  enum class Kind { InvalidInput, Io };
  Kind kind = Kind::Io;
  std::string message;
};

using WriteResult = std::variant<WriteCounts, WriteError>;

// `<root>/.tarv/graph/flows`.
std::filesystem::path default_flows_dir(const std::filesystem::path& repo_root);

// One YAML file per flow and an index.json in `out_dir`; files whose bytes do
// not change are not touched, and only files the previous index listed are
// ever removed. A directory inside a root but outside its .tarv/ is refused.
WriteResult write_feature_flows(const std::vector<std::filesystem::path>& repo_roots,
                                const std::filesystem::path& out_dir, const std::vector<FeatureFlow>& flows,
                                FlowGrouping grouping);

std::string render_flow_yaml(const FeatureFlow& flow, FlowGrouping grouping);

// The path made absolute, its longest existing leading part resolved, the
// rest appended lexically ("." skipped, ".." dropping a component).
std::optional<std::filesystem::path> lenient_canonical(const std::filesystem::path& path, std::string& error);

}  // namespace tarv_engine::feature_flows
