#pragma once
// ENDPOINT_HIT: one client call site of an HTTP, WebSocket, gRPC or GraphQL
// endpoint. Producers write a flat object whose members depend on the site:
// {"method","path","file","line","col","confidence"[,"raw"][,"host"]...} for
// HTTP clients, {"via"[,"host"]} for channel clients, {"via","hosts":[...]}
// for a host graft; the endpoint fold may add "external":true. The readers
// below look at one member in place, as the resolvers do once per endpoint.
#include <optional>
#include <string_view>
#include <vector>

#include "core/src/cell.h"

namespace tarv_code_domain::cells {

// Whether a JSON hit says "external": true.
bool hit_is_external(const tarv_core::Cell& cell);
// A string member of a JSON hit as stored (escapes left in); none when
// absent or not a string.
std::optional<std::string_view> hit_string(const tarv_core::Cell& cell, std::string_view key);
// The hosts a JSON hit names: its "hosts" list, else its "host"; false when
// it names none or the list holds anything but strings. Views as stored.
bool hit_hosts(const tarv_core::Cell& cell, std::vector<std::string_view>& out);

}  // namespace tarv_code_domain::cells
