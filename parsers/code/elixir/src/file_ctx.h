#pragma once
// The per-file state of the Elixir parser. `FileCtx` is what the call was
// given; `ElixirParseState` collects every record the steps produce and is
// dissolved into the FileParse at the end. Nothing here outlives one call.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "parsers/kit/src/file_ctx.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_elixir {

using tarv_core::NodeId;
using tarv_core::NodeKindId;
using Syn = tarv_ts::Node;  // a syntax node; `tarv_core::Node` is a graph node

using tarv_parser_kit::FileCtx;

struct ElixirParseState : tarv_code_domain::FileParse {
  absl::flat_hash_set<NodeId> endpoint_ids;
  uint64_t endpoint_count = 0;
  uint64_t docs_attached = 0, moduledocs = 0, hidden_docs = 0;
};

// What documentation a declaration gets.
struct DocChoice {
  enum class Kind : uint8_t {
    Text,        // an explicit doc text
    Hidden,      // @doc false / @moduledoc false
    Absent,      // nothing said: the comment above the declaration, if any
    Documented,  // an earlier clause of the same function carried the doc
  };
  Kind kind = Kind::Absent;
  std::string text;

  static DocChoice absent() { return {}; }
};

// Where a declaration sits: its parent's qname and id, and the syntax nodes
// around it for the doc lookup.
struct Place {
  std::string qname;
  NodeId id;
  Syn parent;       // the node's syntactic parent
  Syn grandparent;  // null at the top of the file
  // The enclosing module's Elixir name, its nesting dot-joined
  // (`MyApp.Accounts.User`): what `__MODULE__` stands for. Empty at the top
  // of the file.
  std::string module_name;
};

}  // namespace tarv_parser_elixir
