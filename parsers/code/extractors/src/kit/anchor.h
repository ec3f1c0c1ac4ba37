#pragma once
// Ties nodes that text scanners found at a line (queue consumers, resolvers,
// WebSocket and event handlers, RPC sites ...) to the innermost function or
// method whose lines hold the site, and moves module-level data and
// configuration reads to the function that performs them. Scanners know a
// line but not the symbol around it; the parsed file knows every symbol's
// lines, so the two meet here. All line numbers are 0-based rows.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/evidence.h"
#include "code-domain/src/file_parse.h"
#include "core/src/cell.h"
#include "core/src/edge.h"
#include "core/src/ids.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_code_extractors::anchor {

using tarv_core::NodeId;

// One site of an extracted node.
struct Anchor {
  NodeId node;
  uint32_t line = 0;
  friend bool operator==(const Anchor&, const Anchor&) = default;
};

// One symbol's line range, end inclusive.
struct SpanEntry {
  uint32_t start = 0;
  uint32_t end = 0;
  NodeId symbol;
  friend bool operator==(const SpanEntry&, const SpanEntry&) = default;
};

// Ordered by start descending, then end ascending, then symbol: the first
// entry holding a line is the innermost symbol around it.
using SpanIndex = std::vector<SpanEntry>;

using NodeKinds = absl::flat_hash_map<NodeId, tarv_core::NodeKindId>;

SpanIndex build_span_index(std::span<const tarv_core::Node> nodes, const NodeKinds& kinds,
                           std::span<const tarv_core::NodeKindId> kind_list);
// The span index over METHOD and FUNCTION nodes.
SpanIndex build_owner_index(std::span<const tarv_core::Node> nodes, const NodeKinds& kinds);
std::optional<NodeId> owner_of_line(const SpanIndex& index, uint32_t line);

// `owner_of_line` for many lines of one index. A file with thousands of
// functions and a site below all of them would make the walk past every
// earlier function once per site; the lookup keeps the largest end line of
// each run of entries, so the first entry that holds a line is found by
// descending a tree rather than by walking the list.
class OwnerLookup {
 public:
  explicit OwnerLookup(const SpanIndex& index);
  std::optional<NodeId> owner_of_line(uint32_t line) const;

 private:
  const SpanIndex& index_;
  size_t leaves_ = 1;
  std::vector<uint32_t> max_end_;  // a binary tree over the entries' end lines, leaves from `leaves_`
};

// The edge that ties a node of an anchorable kind to its owner: USES from
// the owner for client-side kinds, HANDLED_BY to the owner for handlers.
// Nothing for any other kind.
std::optional<tarv_core::Edge> owner_edge(tarv_core::NodeKindId kind, NodeId node, NodeId owner);
bool is_anchorable(tarv_core::NodeKindId kind);

// {"file":<path>,"start_line":<line>,"end_line":<line>}.
tarv_core::Cell position_cell(std::string_view path, uint32_t line);
// (start, end) of the first POSITION cell that reads as a span with end not
// before start.
std::optional<std::pair<uint32_t, uint32_t>> position_span(std::span<const tarv_core::Cell> cells);
// Line feeds before `offset` (clamped to the text), saturating at 2^32 - 1.
uint32_t line_of(std::string_view text, size_t offset);

// `line_of` for many offsets of one text: the count moves from the offset
// asked last, forward or back, so sites asked in text order cost one pass
// over the text rather than one pass from its start apiece.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}
  uint32_t line_of(size_t offset);

 private:
  std::string_view text_;
  size_t at_ = 0;
  uint64_t feeds_ = 0;  // line feeds before `at_`
};

// Where the lines of a text start, for a scan that asks about many offsets
// of it in any order: a minified file is one long line, and counting from
// the start or walking back to the line's start for each offset would make
// the scan quadratic.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  // The line feeds before `pos` (clamped to the text), as `line_of` counts them.
  uint32_t line_of(size_t pos) const;
  // The first byte of the line that holds `pos` (clamped to the text).
  size_t line_start(size_t pos) const;
  // 0, then one past every line feed.
  const std::vector<size_t>& starts() const { return starts_; }

 private:
  size_t line_index(size_t pos) const;
  size_t size_;
  std::vector<size_t> starts_;
};

// The lines of many sites of one text, from a `LineIndex` built when the
// first site asks: a scan that finds no site builds none.
class SiteLines {
 public:
  explicit SiteLines(std::string_view text) : text_(text) {}
  // The 0-based line of `pos`, as `line_of` counts it.
  uint32_t operator()(size_t pos) {
    if (!index_) index_.emplace(text_);
    return index_->line_of(pos);
  }

 private:
  std::string_view text_;
  std::optional<LineIndex> index_;
};

// Ties each anchored node to its owner (or to the module when no function
// holds any of its sites) and gives it a position cell at its first site
// when it has none. Never adds an edge the parse already holds. With
// `owner_evidence`, each owner edge added carries that record at the site of
// the anchor that made it: nodes such as a gRPC server or a GraphQL resolver
// are shared by every file that declares them, so their own place names the
// wrong file for all but one of their owners.
void attach(tarv_code_domain::FileParse& parse, std::string_view path, NodeId module,
            std::vector<Anchor>& anchors, const tarv_code_domain::evidence::Evidence* owner_evidence = nullptr);

struct AnchorStats {
  uint64_t to_methods = 0;
  uint64_t to_module = 0;
  uint64_t unanchored = 0;
  uint64_t queue_to_methods = 0;
  uint64_t queue_to_module = 0;

  AnchorStats& operator+=(const AnchorStats& o);
  friend bool operator==(const AnchorStats&, const AnchorStats&) = default;
};

AnchorStats census(const tarv_code_domain::FileParse& parse);
std::optional<std::string> report_line(const AnchorStats& stats, std::string_view repo_label);
void report(const AnchorStats& stats, std::string_view repo_label);

// ---- Rehoming of module-level reads ---------------------------------------

// One place where an extractor found an access.
struct Site {
  std::optional<std::string> mode;  // "read" / "write" for data access
  NodeId node;
  uint32_t line = 0;
};

// Moves the extractor's module-level edges of `category` to the functions
// that hold their sites, merging access modes; a module edge stays while
// any site lies outside every function, or when the node is in `keep`.
void rehome_to_owner(tarv_code_domain::FileParse& parse, std::string_view path, NodeId module,
                     tarv_core::EdgeCategoryId category, std::span<const Site> sites, std::span<const NodeId> keep,
                     std::string_view emitter);

// "read", "write" or "read_write" from the edge's first ACCESS_MODE cell.
std::optional<std::string_view> mode_of(const tarv_core::Edge& edge);

struct AccessStats {
  uint64_t data_fn = 0;
  uint64_t data_module = 0;
  uint64_t read = 0;
  uint64_t write = 0;
  uint64_t read_write = 0;
  uint64_t unknown = 0;
  uint64_t config_fn = 0;
  uint64_t config_module = 0;
  uint64_t flag_fn = 0;
  uint64_t flag_module = 0;

  AccessStats& operator+=(const AccessStats& o);
  friend bool operator==(const AccessStats&, const AccessStats&) = default;
};

AccessStats access_census(const tarv_code_domain::FileParse& parse);
std::optional<std::string> access_line(const AccessStats& s, std::string_view repo_label);
std::optional<std::string> config_read_line(const AccessStats& s, std::string_view repo_label);
std::optional<std::string> flag_read_line(const AccessStats& s, std::string_view repo_label);
void report_access(const AccessStats& s, std::string_view repo_label);
void report_config_read(const AccessStats& s, std::string_view repo_label);
void report_flag_read(const AccessStats& s, std::string_view repo_label);

}  // namespace tarv_code_extractors::anchor
