#pragma once
// What one parse call was given, in the shape every language parser reads:
// the text and its names, the tree's root, the MODULE node the entry records
// first and the file's doc index. Steps take it by const reference, so no
// step changes another's inputs; a parser that needs more (the Go module
// table, a header flag) derives its own `FileCtx` from this one. Lives for
// one call; nothing here owns the text or the tree.
#include <cstddef>
#include <string_view>

#include "core/src/ids.h"
#include "core/src/nesting.h"
#include "core/src/node_id.h"
#include "doc/src/doc_index.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_kit {

struct FileCtx {
  std::string_view src;
  std::string_view path;
  std::string_view file_qname;
  tarv_core::RepoId repo;
  tarv_ts::Node root;                  // the file's syntax tree root
  tarv_core::NodeId module_id;         // the file's MODULE node
  tarv_doc::DocIndex* docs = nullptr;  // leading doc comments, linear per file
  // Whether this file's walk has met a declaration nested past the bound.
  mutable tarv_core::nesting::Bound nesting = {};

  // The id of a code node of this file's repository.
  tarv_core::NodeId id(tarv_core::NodeKindId kind, std::string_view qname) const {
    return tarv_core::NodeId::from_parts("code", repo, kind, qname);
  }
  // True when a declaration `depth` levels deep (1 for the outermost) is
  // recorded; past the shared bound it is not, and the first refusal names
  // the file on standard error.
  bool admits_depth(size_t depth) const { return nesting.admits(depth, path); }
};

}  // namespace tarv_parser_kit
