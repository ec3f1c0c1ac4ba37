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
  Cron,              // a scheduled job may be declared (cron::kCronNeedles)
  kCount
};

class FileNeedles {
 public:
  explicit FileNeedles(tarv_core::needles::NeedleHits hits) : hits_(hits) {}
  bool has(Family f) const;

  // The three gates of the RPC needle step.
  bool grpc_context() const { return has(Family::GrpcContext); }
  bool grpc_server() const { return grpc_context() || has(Family::GrpcServerHint); }
  bool proto_rpc(bool twirp) const { return has(Family::Connect) || (twirp && has(Family::Twirp)); }

 private:
  tarv_core::needles::NeedleHits hits_;
};

// Which families' needles occur in `text`.
FileNeedles scan(std::string_view text);

}  // namespace tarv_code_extractors::prefilter
