#pragma once
// Leading doc comments of a file's declarations in linear time per file.
//
// A syntax node cannot name its parent or siblings cheaply: the runtime finds
// a parent by descending from the root and steps to a sibling by rescanning
// the parent's children, so a file with thousands of documented declarations
// side by side would pay a scan per declaration. The parser already knows
// where each declaration stands, so it names the parent and grandparent; the
// index lists each parent's children once and finds a node among them by
// binary search on its start byte. The parent rule reads the parent's first
// named child from the same listing rather than walking a cursor over it.
// The comment walk, the parent rule, the cleaning and the cap are those of
// `leading_doc`.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "parsers/ts/src/syntax.h"

namespace tarv_doc {

class DocIndex {
 public:
  // `source` is the text the tree was parsed from; it must outlive the index.
  explicit DocIndex(std::string_view source) : source_(source) {}
  DocIndex(const DocIndex&) = delete;
  DocIndex& operator=(const DocIndex&) = delete;

  // The doc of `node`, whose parent is `parent` and grandparent
  // `grandparent` (null nodes above the root): its own leading comments, or,
  // when it has none and it opens its parent, the parent's. A `parent` that
  // is not the node's parent gives no doc.
  std::optional<std::string> leading_doc(tarv_ts::Node node, tarv_ts::Node parent, tarv_ts::Node grandparent);

  // The cleaned doc lines of `node`, reading only the comments whose raw
  // text passes `keep`; the same parent rule.
  std::optional<std::vector<std::string>> leading_doc_lines_where(tarv_ts::Node node, tarv_ts::Node parent,
                                                                  tarv_ts::Node grandparent,
                                                                  const std::function<bool(std::string_view)>& keep);

 private:
  std::optional<std::vector<std::string>> lines(tarv_ts::Node node, tarv_ts::Node parent,
                                                const std::function<bool(std::string_view)>* keep);
  std::optional<std::vector<std::string>> lines_with_parent_rule(
      tarv_ts::Node node, tarv_ts::Node parent, tarv_ts::Node grandparent,
      const std::function<bool(std::string_view)>* keep);
  // Whether `node` opens `parent`, as `opens_parent` answers it.
  bool opens(tarv_ts::Node node, tarv_ts::Node parent);
  const std::vector<tarv_ts::Node>& children_of(tarv_ts::Node parent);

  std::string_view source_;
  // Parent node id -> its children in source order, listed on first use.
  absl::flat_hash_map<const void*, std::vector<tarv_ts::Node>> children_;
};

}  // namespace tarv_doc
