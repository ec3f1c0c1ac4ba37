#pragma once
// The qname shapes of cross-service nodes, as the
// extractors write them and the resolvers read them back. A qname of these
// kinds is a fixed prefix, the key text and, in a monorepo, an owner suffix
// (`endpoint::split_owner`).
#include <string_view>

namespace tarv_code_domain::naming {

inline constexpr std::string_view kQueueProducerPrefix = "queue_producer:";
inline constexpr std::string_view kQueueConsumerPrefix = "queue_consumer:";
// A queue topic that could not be read: the prefix and the framework word.
inline constexpr std::string_view kUnresolvedTopicPrefix = "unresolved:";
inline constexpr std::string_view kEventEmitPrefix = "event_emit:";
inline constexpr std::string_view kEventHandlePrefix = "event_handle:";
inline constexpr std::string_view kRpcProcedurePrefix = "rpc:";
inline constexpr std::string_view kRpcCallPrefix = "rpc_call:";
inline constexpr std::string_view kGraphqlResolverPrefix = "graphql_resolver:";
inline constexpr std::string_view kGraphqlOperationPrefix = "graphql_op:";
inline constexpr std::string_view kGrpcServicePrefix = "grpc:";
inline constexpr std::string_view kGrpcClientPrefix = "grpc_client:";
inline constexpr std::string_view kGrpcServerPrefix = "grpc_server:";
inline constexpr std::string_view kWsHandlerPrefix = "ws:";
inline constexpr std::string_view kWsClientPrefix = "ws_client:";
inline constexpr std::string_view kCliCommandPrefix = "cli:";
inline constexpr std::string_view kCliInvocationPrefix = "cli_invoke:";
inline constexpr std::string_view kDataEntityPrefix = "data_entity:";
inline constexpr std::string_view kPackageDepPrefix = "package:";
inline constexpr std::string_view kInfraPrefix = "infra:";
inline constexpr std::string_view kProjectPrefix = "project:";

}  // namespace tarv_code_domain::naming
