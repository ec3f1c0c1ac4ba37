#pragma once
// The first scope the C and C++ build asks about a bare call left unbound:
// the names of the namespaces and file the caller's definition stands in,
// innermost first (for an out-of-line member, where it is defined, not the
// class it belongs to); then the top-level names of the files the calling
// file includes directly.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/evidence.h"
#include "code-domain/src/file_parse.h"
#include "graph/src/bind/c_cpp_members.h"
#include "graph/src/types.h"

namespace tarv_graph::build {

class CppCallScope {
 public:
  // Reads the IMPORTS edges; takes the member map of the out-of-line pass.
  static CppCallScope build(const RepoGraph& graph, MemberMap members);

  // `hidden` tells whether a namesake in the caller's own namespaces hides
  // the included files' top-level names; it is asked only for a single hit.
  std::optional<std::pair<NodeId, tarv_code_domain::evidence::Evidence>> resolve(
      const RepoGraph& graph, const tarv_code_domain::CallSite& site, const std::function<bool()>& hidden = {});

  // "[c-includes] bare calls bound through a direct #include: ..."; none
  // when nothing was counted.
  std::optional<std::string> marker() const;
  void report() const;

  MemberMap members;
  absl::flat_hash_map<NodeId, std::vector<NodeId>> includes;
  uint64_t bound = 0, ambiguous = 0;
};

}  // namespace tarv_graph::build
