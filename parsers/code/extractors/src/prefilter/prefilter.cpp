#include "parsers/code/extractors/src/prefilter/prefilter.h"

#include <array>
#include <span>
#include <vector>

#include "parsers/code/extractors/src/graphql/graphql.h"
#include "parsers/code/extractors/src/data_entities/data_entities.h"
#include "parsers/code/extractors/src/data_sources/data_sources.h"
#include "parsers/code/extractors/src/cli/cli.h"
#include "parsers/code/extractors/src/config/config.h"
#include "parsers/code/extractors/src/cron/cron.h"
#include "parsers/code/extractors/src/grpc/scan.h"
#include "parsers/code/extractors/src/secrets_flags/secrets_flags.h"
#include "parsers/code/extractors/src/eventbus/eventbus.h"
#include "parsers/code/extractors/src/kit/queue_frameworks.h"
#include "parsers/code/extractors/src/trpc/trpc.h"
#include "parsers/code/extractors/src/websocket/websocket.h"

namespace tarv_code_extractors::prefilter {

namespace {

using tarv_core::needles::NeedleGroup;
using tarv_core::needles::NeedleSet;

struct Table {
  NeedleSet set;
  FamilyGroups groups{};

  Table() {
    auto add = [&](Family f, std::span<const std::string_view> needles) {
      groups[static_cast<size_t>(f)] = set.add_group(needles);
    };
    add(Family::GrpcContext, grpc::kGrpcContextNeedles);
    add(Family::GrpcServerHint, grpc::kGrpcServerHintNeedles);
    add(Family::Connect, grpc::kConnectNeedles);
    add(Family::Twirp, grpc::kTwirpNeedles);
    add(Family::GrpcClientSuffix, grpc::kClientSuffixNeedles);
    add(Family::TrpcRouter, trpc::kRouterMarkers);
    add(Family::TrpcCall, trpc::kCallMarkers);
    add(Family::TrpcLink, trpc::kLinkCalls);
    add(Family::GraphqlResolver, graphql::kResolverNeedles);
    add(Family::GraphqlOperation, graphql::kOperationNeedles);
    add(Family::GraphqlClientHost, graphql::kClientHostNeedles);
    add(Family::DataSource, data_sources::library_needles());
    add(Family::DataCollection, data_entities::kCollectionNeedles);
    add(Family::DataDeclared, data_entities::kDeclarationNeedles);
    add(Family::ConfigRead, config::read_needles());
    add(Family::Secret, secrets_flags::secret_needles());
    add(Family::Flag, secrets_flags::flag_needles());
    add(Family::CliDecl, cli::decl_needles());
    add(Family::CliInvocation, cli::invocation_needles());
    auto add_list = [&](Family f, const std::vector<std::string_view>& needles) { add(f, needles); };
    auto queue_needles = [](std::span<const queues::QueueNeedle> rows) {
      std::vector<std::string_view> out;
      for (const auto& r : rows) out.push_back(r.needle);
      return out;
    };
    auto ws_needles = [](const websocket::WsSpec& spec) {
      std::vector<std::string_view> out;
      for (const auto& r : spec.needles) out.push_back(r.needle);
      return out;
    };
    auto event_needles = [](std::span<const std::string_view> typed, const eventbus::EventMode& mode) {
      std::vector<std::string_view> out(typed.begin(), typed.end());
      for (const auto& v : mode.verbs) out.push_back(v.needle);
      return out;
    };
    add_list(Family::QueueConsumer, queue_needles(queues::consumer_table()));
    add_list(Family::QueueProducer, queue_needles(queues::producer_table()));
    add_list(Family::WsHandler, ws_needles(websocket::handler_spec()));
    add_list(Family::WsClient, ws_needles(websocket::client_spec()));
    add_list(Family::EventEmitter, event_needles(eventbus::typed_emitter_needles(), eventbus::emitter_mode()));
    add_list(Family::EventHandler, event_needles(eventbus::typed_handler_needles(), eventbus::handler_mode()));
    add(Family::Cron, cron::kCronNeedles);
    set.compile();
  }
};

const Table& table() {
  static const Table t;
  return t;
}

// The RPC families alone.
struct RpcTable {
  NeedleSet set;
  NeedleGroup context, server_hint, connect, twirp;

  RpcTable() {
    context = set.add_group(grpc::kGrpcContextNeedles);
    server_hint = set.add_group(grpc::kGrpcServerHintNeedles);
    connect = set.add_group(grpc::kConnectNeedles);
    twirp = set.add_group(grpc::kTwirpNeedles);
    set.compile();
  }
};

const RpcTable& rpc_table() {
  static const RpcTable t;
  return t;
}

}  // namespace

FileNeedles scan(std::string_view text) { return FileNeedles(table().set.scan(text), table().groups); }

RpcGates scan_rpc_gates(std::string_view text, bool twirp) {
  const RpcTable& t = rpc_table();
  const tarv_core::needles::NeedleHits hits = t.set.scan(text);
  return gates_of(NeedleSet::any(hits, t.context), NeedleSet::any(hits, t.server_hint), NeedleSet::any(hits, t.connect),
                  NeedleSet::any(hits, t.twirp), twirp);
}

}  // namespace tarv_code_extractors::prefilter
