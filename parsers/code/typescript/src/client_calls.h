#pragma once
// Outgoing HTTP requests written as fetch(url, init) or receiver.verb(url, ...)
// become endpoint candidates. Any receiver is accepted here; the receiver
// gate and the final assembly filter them later.
#include <optional>
#include <string>
#include <string_view>

#include "parsers/code/typescript/src/acc.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

using tarv_ts::Node;

// How the request is addressed: a bare fetch, this.name.verb(...) or name.verb(...).
struct ClientReceiver {
  enum class Kind : uint8_t { None, Field, Local } kind = Kind::None;
  std::string name;
};

void try_detect_endpoint(Node call, std::string_view source, NodeId from, std::optional<NodeId> class_id, Acc& acc);

// The verb written as the `method` of a fetch options object, upper-cased.
std::optional<std::string> fetch_method_from_opts(std::optional<Node> second, std::string_view source);

void push_endpoint(Node call, NodeId from, std::optional<NodeId> class_id, std::string verb, PathArg path,
                   ClientReceiver receiver, Acc& acc);

}  // namespace tarv_parser_typescript
