#pragma once
// The pieces of the client-stub scan that are worth testing on their own:
// reading a dial target, finding the dial call nearest before a stub, and
// the function around a stub.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/code/extractors/src/kit/code_guard.h"
#include "parsers/code/extractors/src/grpc/grpc.h"

namespace tarv_code_extractors::grpc {

enum class DialOutcome { None, NoAuthority, Authority };

// What the last dial call of a text says about the host it dials.
struct Dial {
  DialOutcome outcome = DialOutcome::None;
  std::string authority;  // with DialOutcome::Authority
};

Dial nearest_dial(std::string_view text);
// "dns:///host:443" -> "host:443"; none for targets that name no host.
std::optional<std::string> dial_authority(std::string_view target);
// Top-level arguments of an argument list, untrimmed; always at least one.
std::vector<std::string_view> split_args(std::string_view text);
// The first byte of the line that opens the function around offset `p`.
size_t enclosing_scope_start(std::string_view text, size_t p);

// (key, sites) of the seven suffix patterns, keys in first-seen order.
std::vector<std::pair<std::string, std::vector<size_t>>> suffix_pattern_hits(std::string_view text,
                                                                             code_guard::LazyGuard& guard);

// Appends the client node of `key` with one hit cell and anchor per site;
// returns how many sites had a host.
uint64_t push_client_node(GrpcNodes& out, std::string_view text, std::span<const size_t> sites, std::string_view key,
                          tarv_core::NodeId module, tarv_core::RepoId repo,
                          const std::optional<tarv_core::Cell>& evidence);

}  // namespace tarv_code_extractors::grpc
