#pragma once
// The answer of the per-file pre-filter, which every family reads: the
// families, the RPC gates, and which of a family's needles occurred in a
// file. The pre-filter fills it from one pass over the text; a family may
// also fill it from a needle set of its own groups.
#include <array>
#include <cstddef>
#include <cstdint>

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

// The needle group of each family within one needle set, in `Family` order.
using FamilyGroups = std::array<tarv_core::needles::NeedleGroup, static_cast<size_t>(Family::kCount)>;

// The RPC gates from which of the RPC families' needles occur; the one
// place their rules live.
RpcGates gates_of(bool context, bool server_hint, bool connect, bool twirp_shape, bool twirp);

// Which families' needles occur in one file: the hits of a needle set and
// where each family's group lies in it. Borrows `groups`.
class FileNeedles {
 public:
  FileNeedles(tarv_core::needles::NeedleHits hits, const FamilyGroups& groups) : hits_(hits), groups_(&groups) {}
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
  const FamilyGroups* groups_;
};

}  // namespace tarv_code_extractors::prefilter
