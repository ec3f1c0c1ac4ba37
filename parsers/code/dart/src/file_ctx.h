#pragma once
// The per-file state of one Dart parse. The passes append to it strictly one
// after another; its five lists and the navigation index become the
// FileParse, while the side sets and counters only serve the passes and the
// summary lines.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "parsers/code/dart/src/syntax.h"
#include "parsers/kit/src/file_ctx.h"

namespace tarv_parser_dart {

using tarv_code_domain::CallQualifier;
using tarv_code_domain::CodeNav;
using tarv_code_domain::NavFact;
using tarv_core::NodeId;
using tarv_core::RepoId;

using NameSet = absl::flat_hash_set<std::string>;
// Local name -> the class it is declared with or created from; empty when
// unknown or when two declarations disagree.
using LocalTypes = absl::flat_hash_map<std::string, std::string>;

// Lookup without building a string.
inline bool has(const NameSet& set, std::string_view name) {
  return set.contains(absl::string_view(name.data(), name.size()));
}

struct DartParseState : tarv_code_domain::FileParse {
  absl::flat_hash_set<NodeId> seen_endpoint_ids;
  absl::flat_hash_set<NodeId> seen_node_ids;
  NameSet type_names;
  NameSet dio_receivers;

  // Summary counters, named after their labels in the diagnostic lines.
  struct Counters {
    uint64_t self = 0, bare = 0, local_skip = 0;
    uint64_t bodies = 0, top_accessors = 0, bodyless = 0, initialisers = 0;
    uint64_t mixins = 0, extensions = 0, extension_types = 0, unnamed_ext_containers = 0, enum_members = 0,
             accessors = 0, ctors = 0, operators = 0, abstract = 0, enum_constants = 0;
    uint64_t recorded = 0;
    uint64_t endpoints = 0;
    uint64_t route_skips = 0;
  } n;
};

// What the parse call was given, plus the state every pass appends to.
struct FileCtx : tarv_parser_kit::FileCtx {
  DartParseState st;

  // The members of each body, grouped once: the member walk, the name sets,
  // the field types and the literal pass all read them.
  absl::flat_hash_map<const void*, std::vector<ClassMember>> members_cache;

  const std::vector<ClassMember>& members_of(Node body) {
    auto [it, fresh] = members_cache.try_emplace(body.raw().id);
    if (fresh) it->second = class_members(body);
    return it->second;
  }
};

// The scope a body's calls are bound in.
struct DartCallScope {
  const NameSet& members;
  const NameSet& locals;
  const LocalTypes* local_types = nullptr;  // of some of `locals`
};

}  // namespace tarv_parser_dart
