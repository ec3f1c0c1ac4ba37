#pragma once
// ENDPOINT_HIT: one client call site of an HTTP, WebSocket, gRPC or GraphQL
// endpoint. Producers write a flat object whose members depend on the site:
// {"method","path","file","line","col","confidence"[,"raw"][,"host"]...} for
// HTTP clients, {"via"[,"host"]} for channel clients, {"via","hosts":[...]}
// for a host graft. The endpoint fold reads a hit whole, may rewrite its
// path and add members ("folded_from", "host", "hosts", "prefix",
// "prefix_from", "overlay", "external":true) and writes it back, so the
// struct keeps every member in document order. The member readers below look
// at one member in place, as the resolvers do once per endpoint.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/cells/read.h"
#include "core/src/json_reader.h"

namespace tarv_code_domain::cells {

// A whole hit: a JSON object's members in document order, duplicates kept.
struct EndpointHit {
  std::vector<tarv_core::json::Member> members;

  // The value of the first member named `key`.
  const tarv_core::json::Value* find(std::string_view key) const;
  // The first member's value when it is a string.
  const std::string* string(std::string_view key) const;
  // Replaces the first member's value in place, or appends a member.
  void set(std::string_view key, tarv_core::json::Value value);
};

// Compact JSON, members in order, standard escapes.
std::string to_payload(const EndpointHit& hit);
tarv_core::Cell to_cell(const EndpointHit& hit);

// An ENDPOINT_HIT cell whose JSON payload is one object; none for a text or
// bytes payload, any other JSON value, or a cell of another type.
template <>
std::optional<EndpointHit> read<EndpointHit>(const tarv_core::Cell& cell);

// Whether a JSON hit says "external": true.
bool hit_is_external(const tarv_core::Cell& cell);
// A string member of a JSON hit as stored (escapes left in); none when
// absent or not a string.
std::optional<std::string_view> hit_string(const tarv_core::Cell& cell, std::string_view key);
// The hosts a JSON hit names: its "hosts" list, else its "host"; false when
// it names none or the list holds anything but strings. Views as stored.
bool hit_hosts(const tarv_core::Cell& cell, std::vector<std::string_view>& out);

}  // namespace tarv_code_domain::cells
