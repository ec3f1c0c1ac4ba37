#include "engine/src/profile.h"

#include <array>

#include "code-domain/src/node_kind.h"

namespace tarv_engine::profile {

namespace {
namespace nk = tarv_code_domain::node_kind;
constexpr tarv_core::NodeKindId kIds[] = {nk::ROUTE,          nk::GRPC_SERVICE,     nk::GRPC_SERVER, nk::RPC_PROCEDURE,
                                          nk::QUEUE_CONSUMER, nk::GRAPHQL_RESOLVER, nk::WS_HANDLER,  nk::EVENT_HANDLER,
                                          nk::CLI_COMMAND,    nk::CRON_JOB,         nk::COMPONENT};
constexpr auto kEntryKinds = [] {
  std::array<EntryKind, std::size(kIds)> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = {kIds[i], nk::name(kIds[i])};
  return out;
}();
}  // namespace

std::span<const EntryKind> entry_kinds() { return kEntryKinds; }

}  // namespace tarv_engine::profile
