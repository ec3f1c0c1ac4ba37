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
#include "engine/src/pipeline/steps/lang_build.h"
#include "engine/src/pipeline/steps/route.h"
#include "engine/src/pipeline/steps/walk.h"
#include "parsers/code/extractors/src/kit/anchor.h"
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

// What the searches of each file's text came to in the last build of the
// same repository under the same context: its pre-filter verdicts, and
// whether the search for stubs of known services found nothing. A file whose
// path and text checksum match is not scanned or searched for stubs again;
// what was found is always searched again, so only "nothing" is kept.
//
// File layout of `.tarv/graph/rpc_needles.bin` (integers little-endian):
// magic "TARVRNv\n", u32 format version, u32 zero, u64 context, u64 entry
// count, u64 XXH64 (seed 0) of the entries; each entry u64 path hash
// (XXH3-64 of the path), u64 and u64 the text's XXH3-128 (low, high half),
// u8 verdict bits (1 server, 2 proto, 4 context, 8 no stubs found), in
// ascending order of the three numbers. A file that does not read as this
// is an empty memo.
class NeedleMemo {
 public:
  struct Verdict {
    RpcGates gates;
    bool no_client = false;  // the stub search ran and found nothing
    friend bool operator==(const Verdict&, const Verdict&) = default;
  };
  struct Key {
    uint64_t path = 0, lo = 0, hi = 0;
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  NeedleMemo() = default;
  // The memo of `repo_path` for `files` (their checksums in `sums`, in the
  // same order) under `context` (see `memo_context`).
  static NeedleMemo load(std::string_view repo_path, Files files, std::span<const walk::TextSum> sums,
                         uint64_t context);
  // The kept verdict of file `i`; none when the file is new or changed.
  std::optional<Verdict> at(size_t i) const;
  // This build's verdict of file `i`.
  void set(size_t i, Verdict v);
  // Writes this build's verdicts when they differ from those loaded; the
  // error text of a failed write.
  std::optional<std::string> save() const;

  std::string encode() const;
  // The entries of `bytes` when they are a memo of `context`.
  static std::optional<std::vector<std::pair<Key, uint8_t>>> decode(std::string_view bytes, uint64_t context);

 private:
  std::string root_;
  uint64_t context_ = 0;
  std::vector<Key> keys_;                      // by file
  std::vector<std::optional<Verdict>> kept_;   // by file, as loaded
  std::vector<std::optional<Verdict>> now_;    // by file, as this build found
  size_t unmatched_ = 0;                       // loaded entries of no file walked now
};

inline constexpr std::string_view kNeedleMemoRel = ".tarv/graph/rpc_needles.bin";

// What a kept verdict depends on beside the file: the engine build, the
// repository, its known services and whether it uses Twirp.
uint64_t memo_context(tarv_core::RepoId repo, const RpcContext& context, bool twirp);

RecordIndex record_index(const Groups& parses);

// The pre-filter verdicts of every file, in file order, worked out on the
// pool. They read the texts alone, so they may be worked out while the
// records are still being grafted.
// With `memo`, a file with a kept verdict takes its gates from it.
std::vector<RpcGates> scan_gates(Files files, bool twirp, const RpcExtractors& x, const NeedleMemo* memo = nullptr);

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
// do not cover `files` they are worked out here. With `memo`, a file whose
// kept verdict says its stub search found nothing is not searched for stubs,
// and every file's verdict of this build is set in it.
RpcNeedleStats apply_rpc_needles(Groups& parses, Files files, tarv_core::RepoId repo, const route::ModuleQnames& plan,
                                 const RpcContext& context, std::vector<std::string>& errors,
                                 const RpcExtractors& x, std::span<const RpcGates> gates = {},
                                 NeedleMemo* memo = nullptr);

// The extractors of a build without the gRPC and tRPC extractors.
const RpcExtractors& no_rpc_extractors();
// The gRPC, Connect and Twirp extractors, gated by one needle scan per file.
const RpcExtractors& code_rpc_extractors();

}  // namespace tarv_engine::build::rpc_needles
