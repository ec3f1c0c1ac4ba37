#pragma once
// RPC needles: once every file of a repository is parsed, the build knows
// which protobuf services the repository declares and can search every
// source file for stubs, server implementations and Connect or Twirp
// procedures of exactly those services. What is found is grafted into the
// file's own parse record, as if its parser had found it.
//
// The searches themselves belong to the gRPC and tRPC extractors; they are
// reached through `RpcExtractors`, whose default finds nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "code-domain/src/file_parse.h"
#include "engine/src/build/lang_build.h"
#include "engine/src/build/route.h"
#include "parsers/code/extractors/src/anchor/anchor.h"
#include "parsers/code/extractors/src/grpc/grpc.h"
#include "parsers/code/extractors/src/prefilter/prefilter.h"

namespace tarv_engine::build::rpc_needles {

using lang_build::Groups;
using Files = std::span<const std::pair<std::string_view, std::string_view>>;

using tarv_code_extractors::grpc::proto_service_refs;
using tarv_code_extractors::grpc::ProtoServiceRef;

// The proto services known in one repository, sorted, without duplicates.
struct RpcContext {
  std::vector<ProtoServiceRef> services;

  // Adds the services of every "proto" file among `files`.
  void add_files(Files files);
  bool empty() const { return services.empty(); }
};

using tarv_code_extractors::grpc::GrpcNodes;
using tarv_code_extractors::grpc::ProtoRpcNodes;
// What one file's search needs of the parse record it grafts into.
using NeedleRecord = tarv_code_extractors::grpc::FileRecord;

// Which searches a file's text admits.
using tarv_code_extractors::prefilter::RpcGates;

// The gRPC, Connect and Twirp extractors the needles call. The pre-filters
// decide, from the text alone, whether a file is searched at all. Called
// from pool workers: implementations must be safe to share.
class RpcExtractors {
 public:
  virtual ~RpcExtractors() = default;
  virtual bool file_has_grpc_context(std::string_view text) const;
  virtual bool may_hold_grpc_server(std::string_view text) const;
  virtual bool may_hold_proto_rpc(std::string_view text, bool twirp) const;
  // The three pre-filters over one text; by default each is asked in turn.
  virtual RpcGates gates(std::string_view text, bool twirp) const;
  virtual GrpcNodes extract_known_grpc_client_nodes(std::string_view text, std::string_view path,
                                                    tarv_core::NodeId module, tarv_core::RepoId repo,
                                                    std::span<const ProtoServiceRef> known) const;
  virtual GrpcNodes extract_grpc_server_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                              tarv_core::RepoId repo, std::span<const ProtoServiceRef> known,
                                              const NeedleRecord& record) const;
  virtual ProtoRpcNodes extract_proto_rpc_nodes(std::string_view text, std::string_view path, std::string_view lang,
                                                tarv_core::NodeId module, tarv_core::RepoId repo,
                                                std::span<const ProtoServiceRef> known, const NeedleRecord& record,
                                                bool twirp) const;
};

// Nine counters: the six proto counters summed over all files, the files
// searched with an outcome, and the nodes grafted from client and server
// results.
struct RpcNeedleStats {
  uint64_t connect_procedures = 0, connect_calls = 0, twirp_procedures = 0, twirp_calls = 0, ambiguous = 0,
           unowned = 0, files = 0, client_nodes = 0, server_nodes = 0;
  friend bool operator==(const RpcNeedleStats&, const RpcNeedleStats&) = default;
};

// Position of each record in its group, by (language word, first node id).
using RecordIndex = absl::flat_hash_map<std::pair<std::string, tarv_core::NodeId>, size_t>;

// One extraction's result, a failure message, or nothing (not run).
template <typename T>
using Outcome = std::variant<std::monostate, T, std::string>;

// What the search of one file produced.
struct NeedleOut {
  Outcome<GrpcNodes> client;
  Outcome<GrpcNodes> server;
  Outcome<ProtoRpcNodes> proto;
  std::string lang;
  size_t index = 0;
  tarv_core::NodeId module_id;
};

// Whether the repository uses Twirp: a go.mod that requires it, or a
// generated ".twirp.go" file.
bool twirp_flag(Files files);

RecordIndex record_index(const Groups& parses);

// The pre-filter verdicts of every file, in file order, worked out on the
// pool. They read the texts alone, so they may be worked out while the
// records are still being grafted.
std::vector<RpcGates> scan_gates(Files files, bool twirp, const RpcExtractors& x);

// Searches one file whose pre-filters gave `gates`; nothing when neither the
// server nor the proto filter holds or the file has no language, is
// protobuf, or has no parse record.
std::optional<NeedleOut> needle_one(std::pair<std::string_view, std::string_view> file, const RpcGates& gates,
                                    std::span<const ProtoServiceRef> known, bool twirp, tarv_core::RepoId repo,
                                    const route::ModuleQnames& plan, const RecordIndex& index, const Groups& parses,
                                    const RpcExtractors& x);

// Grafts client or server markers into their file's record: the nodes, their
// owner edges (with anchor evidence when they have none) and an IMPORTS cell
// on each new node. Returns the number of nodes grafted.
uint64_t graft_rpc_markers(tarv_code_domain::FileParse& record, GrpcNodes result, std::string_view path,
                           tarv_core::NodeId module, std::string_view lang);

// Searches every file on the worker pool and grafts the results in file
// order. Failures of single extractions are appended to `errors`. `gates`
// are the files' pre-filter verdicts as `scan_gates` gives them; when they
// do not cover `files` they are worked out here.
RpcNeedleStats apply_rpc_needles(Groups& parses, Files files, tarv_core::RepoId repo, const route::ModuleQnames& plan,
                                 const RpcContext& context, std::vector<std::string>& errors,
                                 const RpcExtractors& x, std::span<const RpcGates> gates = {});

// The extractors of a build without the gRPC and tRPC extractors.
const RpcExtractors& no_rpc_extractors();
// The gRPC, Connect and Twirp extractors, gated by one needle scan per file.
const RpcExtractors& code_rpc_extractors();

}  // namespace tarv_engine::build::rpc_needles
