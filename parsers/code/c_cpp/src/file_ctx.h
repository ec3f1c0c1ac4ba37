#pragma once
// The per-file context of one C or C++ parse: what the call was given, the
// scopes of the declaration walk, and the accumulator the rules append to.
// Everything lives for one call; the entry moves the records into the
// FileParse at the end.
#include <absl/container/flat_hash_map.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "parsers/kit/src/file_ctx.h"
#include "parsers/kit/src/utf8_ranges.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_c_cpp {

using tarv_core::NodeId;
using tarv_core::NodeKindId;
using tarv_core::RepoId;
using tarv_ts::Node;

// What the call was given, read by every rule.
struct FileCtx : tarv_parser_kit::FileCtx {
  // The file qname up to its last "::" (empty without one): where a
  // header's top-level types live, so a source file of the same directory
  // meets them on one qname.
  std::string dir_prefix;
  bool header = false;  // extension h, hh, hpp, hxx, inl, ipp or tpp
  tarv_parser_kit::Utf8Ranges utf8;
};

// Where declarations are being made: the qname prefix, the C++ namespace
// path (kept apart from the qname, which starts with the file qname), and
// the node that defines what is declared here.
struct WalkScope {
  std::string qname;
  std::string ns;
  NodeId container;
  bool in_anon_ns = false;
  bool in_extern_c = false;
  size_t depth = 0;  // named namespaces around the scope and itself
};

// The type whose body is being walked.
struct ClassCtx {
  std::string qname;
  std::string key;  // its type_table key
  NodeId id;
  size_t depth = 0;  // namespaces and types around it and itself
};

// The twelve per-file counters of the qname debug line, in print order.
enum Counter : uint8_t {
  kHeaderNamespace,
  kHeaderDirectory,
  kFileLocal,
  kBoundInFile,
  kProvisional,
  kNested,
  kTemplates,
  kUnions,
  kAnonNs,
  kExternC,
  kPrototypes,
  kUsings,
  kCounterCount,
};

struct Acc : tarv_code_domain::FileParse {
  NodeId module_id;

  // Names of the template parameters in scope while a template declaration
  // is walked.
  std::vector<std::string> template_params;
  // Position of each node in `nodes`.
  absl::flat_hash_map<NodeId, size_t> node_index;
  // A type's namespace-relative key -> (id, qname); the first entry stays.
  absl::flat_hash_map<std::string, std::pair<NodeId, std::string>> type_table;
  std::array<uint64_t, kCounterCount> counters{};

  // Appends a node, or appends its cells to the node of the same id already
  // listed (a declaration met twice, in both arms of an #ifdef). True when
  // the node is new; the caller then adds its edge and navigation record.
  bool push_node(tarv_core::Node node);
  // Records a fact on the module; true when the module's fact list grew.
  bool fact(tarv_code_domain::NavFact fact);
  void count(Counter c, uint64_t by = 1) { counters[c] += by; }
};

}  // namespace tarv_parser_c_cpp
