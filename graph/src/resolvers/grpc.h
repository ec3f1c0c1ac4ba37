#pragma once
// Pairs gRPC client stubs with the services they call (GRPC_CALLS) and
// services with their server implementations (HANDLED_BY), across every
// repository of a build. A service name may be spelled qualified or bare and
// may be declared in several proto packages; the choice of declarations is
// made by the three pure steps below, then by the host the client dials.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "graph/src/resolvers/host.h"
#include "graph/src/resolvers/resolver.h"

namespace tarv_graph::resolvers {

class GrpcStackResolver : public CrossGraphResolver {
 public:
  void collect(const merged::MergedGraph& graph, ResolverOutput& out) const override;
};

namespace grpc {

// One indexed service declaration (a GRPC_SERVICE node).
struct GrpcTarget {
  std::optional<std::string> package;
  std::optional<std::string> go_package;
  std::optional<std::string> java_package;
  std::optional<std::string> csharp_namespace;
  std::optional<uint32_t> owner;
  NodeId node;
  RepoId repo;
  bool owner_split = false;  // its positions fall in more than one project
  Confidence confidence = Confidence::Strong;
};

using ServiceIndex = absl::flat_hash_map<std::string, std::vector<GrpcTarget>>;

// One index key to try, with the package the caller expects of a bare name.
struct Candidate {
  std::string key;
  std::optional<std::string> package_hint;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The full name, each shorter dotted prefix, then the last piece alone with
// the rest as its package hint.
std::vector<Candidate> grpc_candidate_keys(std::string_view name);

struct ServerHit {
  const std::vector<GrpcTarget>* targets;
  std::optional<std::string> package_hint;
};
// The first candidate whose key holds a non-empty list.
std::optional<ServerHit> pair_servers(std::vector<Candidate> candidates, const ServiceIndex& index);

// The runs of ASCII letters, digits and "_" of a text.
std::vector<std::string_view> path_tokens(std::string_view text);

struct Unsplit {};
struct Narrowed {
  std::vector<const GrpcTarget*> targets;
};
struct Ambiguous {};
using PackagePick = std::variant<Unsplit, Narrowed, Ambiguous>;

// Narrows targets spread over several proto packages to one package: by the
// caller's expected package, or by the import statements of its file (one
// list per RPC_PACKAGE cell of the caller).
PackagePick pick_targets(const std::vector<GrpcTarget>& targets, const std::optional<std::string>& package_hint,
                         const std::vector<std::vector<std::string>>& evidence);

}  // namespace grpc

template <>
struct host::ScopedCandidate<grpc::GrpcTarget> {
  static RepoId repo(const grpc::GrpcTarget& t) { return t.repo; }
  static std::optional<uint32_t> owner(const grpc::GrpcTarget& t) { return t.owner; }
};

}  // namespace tarv_graph::resolvers
