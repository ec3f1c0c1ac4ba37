#pragma once
// The per-file state of the Java parser. `FileCtx` is what the call was
// given; `Acc` collects every record the steps produce and is dissolved into
// the FileParse at the end. Nothing here outlives one `parse_file` call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "parsers/kit/src/file_ctx.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_java {

using tarv_core::NodeId;
using Syn = tarv_ts::Node;  // a syntax node; `tarv_core::Node` is a graph node

using tarv_parser_kit::FileCtx;

// One use of a member through a qualifier (Color.RED) or of a bare constant
// name inside an enum, bound at the end of the file.
struct MemberRef {
  std::string member;
  std::optional<std::string> qualifier;
  std::optional<std::string> enum_qname;
  NodeId from;
  uint32_t line = 0;
};

// Micronaut's clients are known only so that their mappings declare no
// routes: their calls are not read.
enum class ClientFlavour : uint8_t { Feign = 0, HttpExchange = 1, MicroProfile = 2, Retrofit = 3, Micronaut = 4 };

// A declarative HTTP client interface: its methods declare calls, not routes.
struct ClientIface {
  std::string path_prefix;
  std::optional<std::string> host;
  ClientFlavour flavour = ClientFlavour::Feign;
};

enum class Lombok : uint8_t { None, AllArgs, RequiredArgs };

// What a type declaration hands to the visits of its members.
struct MemberCtx {
  std::string owner_qname;
  std::string route_prefix;
  NodeId owner_id;
  NodeId module_id;
  std::optional<ClientIface> client_iface;
  std::optional<std::string> enum_qname;
  bool is_bean = false;
  Lombok lombok = Lombok::None;
};

// The constants an enum method may name without a qualifier, minus the
// names the method itself declares. The constants are the accumulator's own
// entry for the enum, read in place: a copy per method would cost the enum's
// constants times its methods.
struct EnumRefScope {
  std::string enum_qname;
  const absl::flat_hash_map<std::string, NodeId>* constant_ids = nullptr;  // null when the enum has none
  absl::flat_hash_set<std::string> locals;
};

struct Counters {
  uint64_t jdk_clients = 0, okhttp_clients = 0, apache_clients = 0;
  uint64_t declarative_ifaces = 0;
  uint64_t feign_endpoints = 0, exchange_endpoints = 0, microprofile_endpoints = 0, retrofit_endpoints = 0;
  uint64_t routes_suppressed = 0;
  uint64_t enums = 0, constants = 0, enum_methods = 0, const_bodies = 0;
  uint64_t entities = 0, table_cells = 0;
};

struct ImportFlags {
  bool imports_jdk_http = false;
  bool imports_okhttp = false;
  bool imports_apache_http = false;
  bool imports_retrofit = false;
  bool imports_feign = false;
  bool imports_micronaut_client = false;
};

// A parameter or local variable of a method, held until the file's field
// types are known. It is recorded as a local without a type, so that
// receiver typing does not take it for the field it shadows; one that holds
// the very type of that field is left out, as the field answers alike.
struct DeclaredLocal {
  NodeId method;
  std::string name;
  std::optional<std::string> type;  // the type text a field so declared records
  bool copies_field = false;        // initialised from `this.<name>`
};

// What the receivers of a request builder set, from one receiver down to the
// builder: the verb (or a `method(...)` whose verb is unknown, which names
// no request) and the URL argument of the nearest call that sets each.
struct BuilderFold {
  enum class Verb : uint8_t { Unset, Set, Invalid } verb_state = Verb::Unset;
  std::string_view verb;   // when Set
  Syn url;                 // null when no call sets it
  bool reaches_builder = true;  // false when a call without receiver ends the chain
};

struct Acc : tarv_code_domain::FileParse {
  std::vector<MemberRef> member_refs;
  std::vector<DeclaredLocal> declared_locals;
  // The names of the fields each type declares, typed or not: a nested
  // class's own field hides one of a class around it.
  absl::flat_hash_map<NodeId, absl::flat_hash_set<std::string>> field_names;
  absl::flat_hash_set<NodeId> endpoint_ids;
  absl::flat_hash_set<std::pair<NodeId, std::string>> inject_seen;
  absl::flat_hash_map<std::string, absl::flat_hash_map<std::string, NodeId>> enum_constants;
  absl::flat_hash_map<std::string, std::vector<std::string>> enum_names;
  absl::flat_hash_set<std::tuple<NodeId, std::optional<std::string>, std::string>> member_ref_seen;
  Counters n;
  ImportFlags flags;
  // The parent and grandparent of each declaration the walk met, by node id:
  // its doc comment is then found among its siblings listed once per parent
  // (a node's parent costs a descent from the root, its siblings a scan).
  absl::flat_hash_map<const void*, std::pair<Syn, Syn>> doc_places;
  // The request-builder chain each method invocation met stands on, by its
  // byte span: the calls of a long chain share one walk down it.
  absl::flat_hash_map<std::pair<uint32_t, uint32_t>, uint8_t> builder_chains;
  // What the receivers of a request builder's `build` call set, by the byte
  // span of the receiver the walk down the chain starts at: each `build` of
  // a long chain reads the part below the one before it from here.
  absl::flat_hash_map<std::pair<uint32_t, uint32_t>, BuilderFold> builder_folds;
  // The verb the calls left of a `uri` call name, by the byte span of each
  // receiver walked: the `uri` calls of one chain share one walk down it.
  absl::flat_hash_map<std::pair<uint32_t, uint32_t>, std::optional<std::string_view>> uri_verbs;
};

}  // namespace tarv_parser_java
