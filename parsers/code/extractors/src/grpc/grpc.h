#pragma once
// The gRPC extractors: services and methods of .proto files, and, in source
// files of any language, the servers that implement those services, the
// client stubs that call them (with the host they dial) and the Connect and
// Twirp procedures and calls. The cross-service resolvers pair what these
// emit: clients and servers with services through their names and
// RPC_PACKAGE cells, calls with procedures through equal procedure paths.
//
// Everything here reads text with fixed needles; nothing walks a syntax
// tree. Each function is pure over its arguments and safe to call for many
// files at once.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "parsers/code/extractors/src/kit/anchor.h"

namespace tarv_code_extractors::grpc {

// ---- .proto files -----------------------------------------------------------

// The nodes of one .proto file: each GRPC_SERVICE followed by its METHODs,
// one DEFINES edge per method, and the file's own POSITION cell.
struct GrpcServiceExtract {
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  std::vector<tarv_core::Cell> file_cells;
  std::optional<std::string> package;
  tarv_code_domain::CodeNav nav;
  uint64_t services = 0;
  uint64_t methods = 0;
};

GrpcServiceExtract extract_grpc_service_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                              tarv_core::RepoId repo);

// One service a .proto file declares, with its file's package and language
// options and its rpc names. Ordered field by field (an absent option before
// a present one, a shorter method list that prefixes another first), so a
// repository's list can be sorted and cleared of duplicates.
struct ProtoServiceRef {
  std::string service;
  std::optional<std::string> package;
  std::optional<std::string> go_package;
  std::optional<std::string> java_package;
  std::optional<std::string> csharp_namespace;
  std::vector<std::string> methods;
  friend auto operator<=>(const ProtoServiceRef&, const ProtoServiceRef&) = default;
  friend bool operator==(const ProtoServiceRef&, const ProtoServiceRef&) = default;
};

// The services of one .proto text in file order (not sorted).
std::vector<ProtoServiceRef> proto_service_refs(std::string_view text);

// ---- Servers and client stubs -----------------------------------------------

// GRPC_SERVER or GRPC_CLIENT nodes of one file, with the lines that tie them
// to the code around them.
struct GrpcNodes {
  std::vector<tarv_core::Node> nodes;
  std::vector<anchor::Anchor> anchors;
  tarv_code_domain::CodeNav nav;
};

// What the server and procedure scans read of the file's own parse.
struct FileRecord {
  std::span<const tarv_core::Node> nodes;
  const tarv_code_domain::CodeNav& nav;
};

// Servers of the repository's known services implemented or registered here.
GrpcNodes extract_grpc_server_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                    tarv_core::RepoId repo, std::span<const ProtoServiceRef> known,
                                    const FileRecord& record);

// Stubs of services whose names end in "Service" or "Svc", known or not.
GrpcNodes extract_grpc_client_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                    tarv_core::RepoId repo);
// Stubs of the repository's known services that the suffix patterns miss.
GrpcNodes extract_known_grpc_client_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                          tarv_core::RepoId repo, std::span<const ProtoServiceRef> known);

// ---- Connect and Twirp ------------------------------------------------------

struct ProtoRpcNodes {
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  tarv_code_domain::CodeNav nav;
  uint64_t connect_procedures = 0, connect_calls = 0, twirp_procedures = 0, twirp_calls = 0, ambiguous = 0,
           unowned = 0;
};

ProtoRpcNodes extract_proto_rpc_nodes(std::string_view text, std::string_view path, std::string_view language,
                                      tarv_core::NodeId module, tarv_core::RepoId repo,
                                      std::span<const ProtoServiceRef> services, const FileRecord& record,
                                      bool twirp);

// Every "_" removed and ASCII capitals lowered: say_hello, SayHello and
// sayHello fold alike.
std::string fold_rpc_name(std::string_view name);

// The type a struct literal at `pos` builds ("&pkg.T{" -> "T").
std::optional<std::string_view> struct_literal_type(std::string_view text, size_t pos);

}  // namespace tarv_code_extractors::grpc
