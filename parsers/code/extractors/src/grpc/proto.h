#pragma once
// What the gRPC side of the graph needs from a .proto file: its package, the
// three language-package options and its services with their rpc methods.
// A line reader, not a protobuf grammar: it reads `package`, `option`,
// `service` and `rpc` lines, counts braces to find where a service ends and
// skips everything else (messages belong to the schema extractors). An rpc
// signature or a package option's value wrapped onto the following lines is
// read on there. Only line comments are cut, so rpc lines inside a block
// comment still count.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarv_code_extractors::grpc {

struct ProtoRpc {
  std::string name;
  std::string request;   // possibly qualified; empty when not found
  std::string response;  // empty when not found
  uint32_t line = 0;     // 0-based
  bool client_streaming = false;
  bool server_streaming = false;
};

struct GrpcService {
  std::string name;
  std::vector<std::string> method_names;  // one per entry of `methods`
  std::vector<ProtoRpc> methods;
  uint32_t start_line = 0;  // 0-based line of `service`
  uint32_t end_line = 0;    // 0-based line where the service closes
};

struct ProtoFile {
  std::vector<GrpcService> services;
  std::optional<std::string> package;           // the first non-empty one
  std::optional<std::string> go_package;        // the last non-empty one
  std::optional<std::string> java_package;      // the last non-empty one
  std::optional<std::string> csharp_namespace;  // the last non-empty one
  uint32_t line_count = 0;
};

// Never fails: malformed text gives fewer or emptier records.
ProtoFile parse_proto(std::string_view text);

// ("stream T" -> (true, "T")); anything else -> (false, trimmed text).
std::pair<bool, std::string_view> split_stream(std::string_view type);

}  // namespace tarv_code_extractors::grpc
