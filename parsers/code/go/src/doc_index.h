#pragma once
// Leading doc comments of declarations in linear time per file. The shared
// doc helper finds a node's siblings and parent from the node alone, which
// costs a scan of the parent's children per call; a file with thousands of
// top-level declarations would pay that once per declaration. Here the
// caller names the parent and grandparent, and each parent's children are
// listed once. The comment walk and the parent rule are the shared helper's,
// and so are the cleaning and capping of the text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "parsers/code/go/src/go_syntax.h"

namespace tarv_parser_go {

class DocIndex {
 public:
  explicit DocIndex(std::string_view src) : src_(src) {}

  // The doc of `node`, whose parent is `parent` and grandparent
  // `grandparent` (a null node above the root).
  std::optional<std::string> leading_doc(Node node, Node parent, Node grandparent);

 private:
  struct Children {
    std::vector<Node> nodes;
    absl::flat_hash_map<const void*, uint32_t> index;  // node id -> position
  };
  const Children& children_of(Node parent);
  // The comments right before `node` among its parent's children, cleaned.
  std::optional<std::string> collect(Node node, Node parent);

  std::string_view src_;
  absl::flat_hash_map<const void*, std::unique_ptr<Children>> cache_;
};

}  // namespace tarv_parser_go
