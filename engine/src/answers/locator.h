#pragma once
// Located rows: how every answer names a graph node (id, names, kind, the
// file that holds it and its 1-based line), and the Locator that builds them.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/cell.h"
#include "core/src/json_writer.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"
#include "graph/src/view.h"

namespace tarv_engine::answers {

using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

struct Located {
  NodeId id;
  std::string name;
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<int64_t> line;
};

// The row of ranked answers; note that `qname` is written before `name`.
struct LocatedNode {
  NodeId id;
  std::string qname;
  std::string name;
  std::string kind;
  double score = 0.0;
  bool live = false;
  std::optional<std::string> file;
  std::optional<int64_t> line;

  static LocatedNode of(Located l, double score, bool live);
};

void write_located(tarv_core::json::Writer& w, const Located& row);
void write_located_node(tarv_core::json::Writer& w, const LocatedNode& row);

// A file and a 0-based row, each possibly unknown.
struct Placement {
  std::optional<std::string> file;
  std::optional<int64_t> row;
};

// The first POSITION cell (text or JSON payload) that parses decides.
Placement position_of(std::span<const tarv_core::Cell> cells);

// Prints the handled_by fallback line once per process.
void log_http_locate_once(std::string_view qname);

// The row of the MODULE record last before `row` in repository graph `gi`'s
// node list. A parse's records follow its MODULE record there, so this is
// the module that a record carrying no file of its own was declared in
// (text-scanned routes hold only their verb); its file is theirs, and a
// module without a file places nothing. Never reaches into another graph.
std::optional<uint32_t> declaring_module_row(const MergedGraph& graph, uint32_t gi, uint32_t row);

// Lower-cases character by character through the full mapping, without
// context rules.
std::string lower_chars(std::string_view s);
// The same, appended to `out`.
void append_lower_chars(std::string& out, std::string_view s);

// One row per distinct node id (first occurrence in graph order) with the
// texts name search compares, lower-cased forms included. The texts are
// views: into the graph's own strings, and for a lower-cased form that
// differs from its text, into the index's `lowered` store.
struct NameRow {
  NodeId id;
  std::optional<tarv_core::NodeKindId> kind;
  std::string_view name;
  std::string_view qname;
  std::string_view name_lower;
  std::string_view qname_lower;
  uint32_t graph = 0;
};

// Where each node stands: per repository graph, id -> position in its node
// list, and id -> the first repository graph whose qname table holds it;
// and the name rows. Built once per graph (the graph is read-only while
// answers run) and shared by every answer.
//
// A graph of one repository graph (the common case) keeps no `graph_of`:
// that graph's qname table answers it, and the index costs one map less.
struct LocatorIndex {
  std::vector<absl::flat_hash_map<NodeId, uint32_t>> rows_by_graph;
  absl::flat_hash_map<NodeId, uint32_t> graph_of;  // empty when `single`
  bool single = false;
  std::vector<NameRow> names;
  // The lower-cased texts that differ from their text, one store per block
  // of rows; never grown once the rows point into it.
  std::vector<std::string> lowered;
  // For an index read from a stored file: the file, which the rows' texts
  // point into.
  std::shared_ptr<const void> backing;
};

// Files as numbers into one list, for answers that locate every node. The
// file of a spelt POSITION cell is read once per template: its holes are
// numbers outside any string, so whether it reads and the file it names lie
// in the template. For one thread at a time, while the graph is unchanged.
class FileNumbers {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The number of `file`, given on first sight.
  uint32_t number(std::string_view file);
  // The numbers of `files`, in their order: another numbering's names
  // numbered in this one.
  std::vector<uint32_t> numbers_of(const std::vector<std::string>& files);
  const std::vector<std::string>& names() const { return names_; }
  // The names, numbered as given; the numbering is emptied.
  std::vector<std::string> take_names();
  // The number of `position_of(cells).file`; none when it has no file.
  std::optional<uint32_t> position_file(std::span<const tarv_core::Cell> cells);

 private:
  absl::flat_hash_map<std::string, uint32_t> numbers_;
  std::vector<std::string> names_;
  // What the cells spelt on one template read as: whether they read, and
  // their file's number.
  struct Read {
    bool reads = false;
    uint32_t file = kNone;
  };
  Read read(const tarv_core::Cell& cell);
  absl::flat_hash_map<const std::string*, Read> templates_;
};

class Locator {
 public:
  // The indexes depend only on the graph, so they are built once per graph
  // and shared by every answer's Locator.
  explicit Locator(const MergedGraph& graph);

  Located locate(NodeId id) const;
  std::optional<std::string> file_of(NodeId id) const;
  // The number in `files` of `file_of(id)`.
  std::optional<uint32_t> file_number(NodeId id, FileNumbers& files) const;
  // The repository graph index that locates `id`, if any.
  std::optional<uint32_t> graph_index(NodeId id) const;

  static Placement place(const MergedGraph& graph,
                         const std::vector<absl::flat_hash_map<NodeId, uint32_t>>& rows_by_graph, uint32_t gi,
                         const tarv_graph::view::GraphView& view, NodeId id, std::string_view qname);

  const MergedGraph& graph() const { return graph_; }
  const LocatorIndex& index() const { return *index_; }
  std::shared_ptr<const LocatorIndex> shared_index() const { return index_; }

 private:
  const MergedGraph& graph_;
  // Asked only within one repository graph, which keeps nothing: a Locator
  // may be shared by threads.
  tarv_graph::view::GraphView view_;
  std::shared_ptr<const LocatorIndex> index_;
};

}  // namespace tarv_engine::answers
