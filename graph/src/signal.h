#pragma once
// Signal resolution: raw text from outside (a stack trace, a unified diff,
// test ids, a list of paths) turned into the graph nodes it points at, in the
// order the text names them. It works on names and positions only: file and
// line pairs are matched against the nodes' POSITION cells, test ids against
// qnames.
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/node_id.h"
#include "graph/src/merged.h"

namespace tarv_graph::signal {

using tarv_core::NodeId;

// One node of the position index. Rows count from 0. The file is the
// index's own copy, shared by the nodes of one file.
struct Located {
  std::string_view file;
  NodeId node;
  uint32_t start_line = 0;
  uint32_t end_line = 0;
};

// Every node's POSITION under its file's base name, kept by the graph.
struct FileIndex;

// One resolution run over one graph: the two indexes, built on first need,
// and the counters the diagnostics report.
class Resolver {
 public:
  explicit Resolver(const merged::MergedGraph& graph) : graph_(graph) {}

  // Nodes named by `text` read as `kind` ("stacktrace", "diff", "test" or
  // "auto"), in order of first mention, without repeats.
  std::vector<NodeId> resolve(std::string_view text, std::string_view kind);
  // The innermost node covering a 1-based line of a file.
  std::optional<NodeId> resolve_frame(std::string_view path, uint32_t line);
  // The position entries of a file base name.
  std::span<const Located> bucket(std::string_view base);

  uint64_t path_suffix = 0;        // chosen because the path matched
  uint64_t basename_fallback = 0;  // chosen on the base name alone
  uint64_t exact_qname = 0;        // test tokens with an exact qname match

 private:
  std::vector<NodeId> stacktrace(std::string_view text);
  std::vector<NodeId> diff(std::string_view text);
  std::vector<NodeId> tests(std::string_view text);

  const merged::MergedGraph& graph_;
  // Kept by the graph: every node's POSITION and qname read once per graph,
  // not per question.
  std::shared_ptr<const FileIndex> by_basename_;
  std::shared_ptr<const absl::flat_hash_map<std::string_view, std::vector<std::pair<NodeId, std::string_view>>>>
      by_last_segment_;
};

// Builds the position index file and line signals read, now rather than on
// the first signal.
void build_file_index(const merged::MergedGraph& graph);

// One signal with a fresh resolver; prints the counters that moved.
std::vector<NodeId> resolve_signal(const merged::MergedGraph& graph, std::string_view text, std::string_view kind);
// (text, kind) pairs with one shared resolver; one list per pair.
std::vector<std::vector<NodeId>> resolve_signals(const merged::MergedGraph& graph,
                                                 std::span<const std::pair<std::string, std::string>> items);

// The path of a "+++ " or "--- " header from the text after those four
// characters: cut at its first tab, trimmed, a name git (or GNU diff) wrote
// in C quotes for its unusual bytes unquoted, and one leading `prefix` ("a/"
// or "b/") removed.
std::string diff_header_path(std::string_view rest, std::string_view prefix);

// A stack-trace token cut at the colon that ends its path: the first one
// after a file URL's scheme (file:///srv/a.js:3:9, as Node's ES modules and
// Deno print their frames), after a served file's host or a bundler's name
// (http://localhost:5173/src/a.js?t=1:3:9, webpack-internal:///./src/a.js:3),
// after a Dart package URI's package (package:shop/src/a.dart:3:9)
// and after a Windows drive (C:\src\a.js:3), which belong to the path. The
// path is as written, a URL's %XX escapes included, without a URL's query;
// none without such a colon.
struct TokenPath {
  std::string_view path;
  std::string_view rest;  // after the colon
  bool url = false;       // the token was a URL
};
std::optional<TokenPath> token_path(std::string_view token);
// The frame of a line in the two shapes that are no path:line token: PHP's
// path(line) (#0 /app/src/Foo.php(12): Foo->bar(), a directory in the
// path) and .NET's path:line N (at A.B() in /src/Foo.cs:line 42). Read
// only where no path:line token names a frame on the line.
std::optional<std::pair<std::string_view, uint32_t>> named_line_frame(std::string_view line);

// The digits right after the first `"key":`; none when absent, empty or
// beyond 32 bits. No blank is skipped.
std::optional<uint32_t> json_num_field(std::string_view text, std::string_view key);
// Whether one path ends the other at a "/" boundary (or they are equal).
bool path_tail_matches(std::string_view file, std::string_view query);

// How well a stored file answers a query path: the trailing segments the two
// share, and whether those are the whole stored path. A file that ends the
// query with more of its directories, or is the query's own tail, names it
// better than a same-named file that merely ends the same way
// (contrib/gis/db/backends/utils.py against db/backends/utils.py).
struct PathFit {
  uint32_t shared = 0;
  bool whole = false;
  auto operator<=>(const PathFit&) const = default;
};
PathFit path_fit(std::string_view file, std::string_view query);
// Trimmed, backslashes as "/", leading "./" removed repeatedly.
std::string normalize_query_path(std::string_view path);
// The text after the last "/" or "\".
std::string_view basename(std::string_view path);

}  // namespace tarv_graph::signal
