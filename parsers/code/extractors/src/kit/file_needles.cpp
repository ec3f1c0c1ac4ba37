#include "parsers/code/extractors/src/kit/file_needles.h"

namespace tarv_code_extractors::prefilter {

using tarv_core::needles::NeedleSet;

RpcGates gates_of(bool context, bool server_hint, bool connect, bool twirp_shape, bool twirp) {
  return RpcGates{context, context || server_hint, connect || (twirp && twirp_shape)};
}

bool FileNeedles::has(Family f) const {
  return NeedleSet::any(hits_, (*groups_)[static_cast<size_t>(f)]);
}

bool FileNeedles::has_at(Family f, size_t i) const {
  const auto g = (*groups_)[static_cast<size_t>(f)];
  return g.begin + i < g.end && hits_.test(g.begin + i);
}

RpcGates FileNeedles::rpc_gates(bool twirp) const {
  return gates_of(has(Family::GrpcContext), has(Family::GrpcServerHint), has(Family::Connect), has(Family::Twirp),
                  twirp);
}

}  // namespace tarv_code_extractors::prefilter
