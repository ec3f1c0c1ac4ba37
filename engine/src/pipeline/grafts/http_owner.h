#pragma once
// Owners of cross-service nodes in a monorepo: every route, endpoint, queue,
// WebSocket, GraphQL, gRPC, RPC and event node of a repository's parses gets
// the project root that holds its file appended to its qname
// ("GET /health @svc/a") and the id of that qname, so two services that
// declare the same name stay two nodes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "code-domain/src/file_parse.h"
#include "code-domain/src/repo/project_roots.h"
#include "core/src/node_id.h"

namespace tarv_engine::http_owner {

// The project-root directories that own nodes, sorted.
struct OwnerIndex {
  std::vector<std::string> dirs;  // sorted, each once

  static OwnerIndex from_roots(std::span<const tarv_code_domain::project_roots::ProjectRoot> roots);
  // The deepest owning directory of a repository-relative file path.
  std::optional<std::string_view> owner_of(std::string_view path) const;
};

enum class MoveKind : uint8_t { Route, Page, Endpoint, Queue, WebSocket, GraphQl, Grpc, Rpc, Event };
enum class Family : uint8_t { Http, Channel, RpcEvent };

Family family_of(MoveKind k);

struct Move {
  std::string new_qname;
  std::string owner;  // as the index holds it, not encoded
  tarv_core::NodeId old_id;
  tarv_core::NodeId new_id;
  MoveKind kind;
};

struct Census {
  absl::flat_hash_set<tarv_core::NodeId> http_seen, http_unplaced, channel_unplaced, rpc_event_unplaced, declared;
};

struct OwnerStats {
  uint64_t routes = 0, endpoints = 0, pages = 0, http_owners = 0, http_unplaced = 0, http_foreign = 0, http_seen = 0;
  uint64_t queue = 0, ws = 0, graphql = 0, grpc = 0, channel_owners = 0, channel_unplaced = 0, channel_foreign = 0;
  uint64_t rpc = 0, event = 0, declared = 0, rpc_event_owners = 0, rpc_event_unplaced = 0, rpc_event_foreign = 0;

  // Prints the "[http-owner]" and "[channel-owner]" lines that have
  // something to say.
  void report(std::string_view repo) const;
};

// The file recorded on a parse's module node.
std::optional<std::string> module_file(const tarv_code_domain::FileParse& parse);

// The owner token of a directory: white space and '%' written as '%' and two
// upper-case hexadecimal digits per byte.
std::string owner_token(std::string_view owner);

// The re-keys one parse needs; nodes seen are noted in `census`.
std::vector<Move> plan_parse(const tarv_code_domain::FileParse& parse, const OwnerIndex& owners,
                             tarv_core::RepoId repo, Census& census);

// Plans and applies the owners of every parse of a repository. A reference
// in another file follows a moved node when its old id has one new id; the
// others are counted as foreign and dropped, so nothing is left dangling.
OwnerStats qualify_repo(std::span<tarv_code_domain::FileParse*> parses, const OwnerIndex& owners,
                        tarv_core::RepoId repo);

}  // namespace tarv_engine::http_owner
