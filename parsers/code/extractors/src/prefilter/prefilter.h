#pragma once
// One pass over a file's text decides which text extractors can find
// anything in it. Each extractor family gates its work on a few fixed
// needles; all needles of all families go into one automaton, so a file is
// read once here and each family asks only whether one of its own needles
// occurred. A family's answer is exactly its extractor's own text gate, so
// skipping an extractor here never changes what the build finds.
//
// A new family adds its needle list to the table in prefilter.cpp and one
// row to `Family`.
#include <cstdint>
#include <string_view>

#include "core/src/needles.h"

namespace tarv_code_extractors::prefilter {

enum class Family : uint8_t {
  GrpcContext,       // the file talks gRPC (grpc::file_has_grpc_context)
  GrpcServerHint,    // generated server base names (with GrpcContext: grpc::may_hold_grpc_server)
  Connect,           // a Connect library is imported
  Twirp,             // Twirp constructor shapes (meaningful in a Twirp repository)
  GrpcClientSuffix,  // stub constructors of "...Service" and "...Svc" services
  TrpcRouter,        // a tRPC router may be declared
  TrpcCall,          // a tRPC client call may be made
  TrpcLink,          // a tRPC client link may name its server
  GraphqlResolver,    // a GraphQL root type or resolved field may be declared
  GraphqlOperation,   // a GraphQL operation may be sent
  GraphqlClientHost,  // a GraphQL client may be configured with its endpoint
  DataSource,        // a storage or mail client library is named
  DataCollection,    // a document-store collection may be opened
  DataDeclared,      // a model, table name or migration call may declare a table
  ConfigRead,        // an environment or .NET configuration read may be made
  Secret,            // a secret-manager call may be made
  Flag,              // a feature-flag SDK call may be made
  CliDecl,           // a CLI framework may declare commands
  CliInvocation,     // a process may be spawned
  QueueConsumer,     // consumer needle rows, one needle per row in table order
  QueueProducer,     // producer needle rows, likewise
  WsHandler,         // WebSocket server needles
  WsClient,          // WebSocket client needles
  EventEmitter,      // typed emitter needles, then the emitter verbs
  EventHandler,      // typed handler needles, then the handler verbs
  Cron,              // a scheduled job may be declared (cron::kCronNeedles)
  kCount
};

// What the RPC needle step may search a file for.
struct RpcGates {
  bool context = false;  // the file talks gRPC: known-service stubs are searched
  bool server = false;   // servers are searched
  bool proto = false;    // Connect and Twirp procedures and calls are searched
  friend bool operator==(const RpcGates&, const RpcGates&) = default;
};

class FileNeedles {
 public:
  explicit FileNeedles(tarv_core::needles::NeedleHits hits) : hits_(hits) {}
  bool has(Family f) const;
  // Whether the family's needle number `i` (in the order the family lists
  // them) occurs.
  bool has_at(Family f, size_t i) const;

  // The three gates of the RPC needle step; `twirp`: the repository uses
  // Twirp.
  RpcGates rpc_gates(bool twirp) const;
  bool grpc_context() const { return rpc_gates(false).context; }
  bool grpc_server() const { return rpc_gates(false).server; }
  bool proto_rpc(bool twirp) const { return rpc_gates(twirp).proto; }

 private:
  tarv_core::needles::NeedleHits hits_;
};

// Which families' needles occur in `text`.
FileNeedles scan(std::string_view text);

// `scan(text).rpc_gates(twirp)`, read by an automaton of the RPC families'
// needles alone: small enough to stay in the cache when a file is read for
// nothing else.
RpcGates scan_rpc_gates(std::string_view text, bool twirp);

}  // namespace tarv_code_extractors::prefilter
