#pragma once
// Which service a client talks to, from the host its call sites name.
//
// A host ('billing', 'billing-service.default.svc.cluster.local',
// 'orders-api:8080') is reduced to an alias; the service alias index maps
// aliases to the places that serve under that name: whole repositories, or
// projects of a monorepo (owner ids of the run's `Owners` table). Host
// side-narrowing then drops the candidate servers of a client that live
// elsewhere. It never adds a candidate, never narrows to nothing, and leaves
// the list alone whenever the evidence is incomplete.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/src/cell.h"
#include "core/src/ids.h"
#include "core/src/node_id.h"
#include "graph/src/resolvers/resolver.h"
#include "graph/src/types.h"
#include "graph/src/view.h"

namespace tarv_graph::resolvers::host {

// Lower case, "_" as "-", a cluster-DNS name cut to its first label, and
// service suffixes ("-service", "-svc", "-api", "-server") removed.
std::string normalise_alias(std::string_view text);
// The alias of a host value: user information and a numeric port dropped.
std::string host_alias(std::string_view host);
// The owner text of a project directory or label: white space and "%"
// written as %XX per byte. Unchanged (no copy) when nothing needs escaping.
std::string_view owner_spelling(std::string_view text, std::string& storage);
std::string owner_spelling(std::string_view text);

// Owner texts interned to dense ids, for one resolver run: the same table
// tags candidates and builds the alias index, so an id means one owner.
class Owners {
 public:
  std::optional<uint32_t> intern(std::string_view owner);
  // The id of `owner_spelling(dir)`, when that text was interned.
  std::optional<uint32_t> id_of(std::string_view dir) const;
  const std::vector<std::string>& names() const { return names_; }
  size_t size() const { return names_.size(); }

 private:
  std::vector<std::string> names_;
  absl::flat_hash_map<std::string, uint32_t> ids_;
};

// A repository, or one project (owner id) inside it.
struct ServiceScope {
  RepoId repo;
  std::optional<uint32_t> owner;
  friend bool operator==(const ServiceScope&, const ServiceScope&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const ServiceScope& s) {
    return H::combine(std::move(h), s.repo, s.owner);
  }
};

using AliasMap = absl::flat_hash_map<std::string, absl::flat_hash_set<ServiceScope>>;

struct ServiceAliasIndex {
  AliasMap aliases;  // an alias may map to an empty set
  size_t project_aliases = 0;
};

// The directory of a module qname ('a::b::c' -> 'a/b'), none without "::".
std::optional<std::string> module_dir(std::string_view qname);
// The deepest directory of `dirs` that holds `path`, or none.
std::optional<std::string_view> owner_of_file(std::span<const std::string_view> dirs, std::string_view path);

// The project directories of every repository (PROJECT nodes "project:<dir>",
// "" and "." excluded), each once, in node order.
struct ProjectFiles {
  absl::flat_hash_map<RepoId, std::vector<std::string>> dirs;
  // The same directories as a set, so that a file's owner is found among
  // its own parent directories rather than among every project.
  absl::flat_hash_map<RepoId, absl::flat_hash_set<std::string>> held;
  // `kinds`, when given, is the nodes-by-kind index of `view`.
  static ProjectFiles of(const view::GraphsView& view, const NodesByKind* kinds = nullptr);
  // The deepest project directory that holds `path`, as `owner_of_file` of
  // the repository's directories answers.
  std::optional<std::string_view> owner_of(RepoId repo, std::string_view path) const;
};

// Aliases from project labels and directories, and from service-like
// infrastructure resources. `owners` is only read; `kinds`, when given, is
// the nodes-by-kind index of `view`.
ServiceAliasIndex build_service_alias_index(const view::GraphsView& view, const Owners& owners,
                                            const NodesByKind* kinds = nullptr);

// ---- Narrowing ------------------------------------------------------------

// The hosts a client's ENDPOINT_HIT cells name, each once in first-seen
// order; none when there is no such cell, when any call site names no host,
// or when nothing is left.
std::optional<std::vector<std::string>> hit_hosts(std::span<const tarv_core::Cell> cells);
std::optional<std::vector<std::string>> hit_hosts(std::span<const tarv_core::Cell* const> cells);

enum class NarrowOutcome : uint8_t { Unchanged = 0, ByRepo = 1, ByProject = 2 };

// How `narrow_by_host` sees a candidate type: specialise with
// `static RepoId repo(const C&)` and `static std::optional<uint32_t> owner(const C&)`.
template <typename C>
struct ScopedCandidate;

// A candidate by position in a resolver's target list.
struct Scoped {
  size_t index = 0;
  RepoId repo;
  std::optional<uint32_t> owner;
};
template <>
struct ScopedCandidate<Scoped> {
  static RepoId repo(const Scoped& s) { return s.repo; }
  static std::optional<uint32_t> owner(const Scoped& s) { return s.owner; }
};

// The union of the scopes of every host's alias; none when a host's alias is
// unknown.
std::optional<absl::flat_hash_set<ServiceScope>> host_hits(const AliasMap& index, std::span<const std::string> hosts);

// Whether a candidate lives where `hits` names: its whole repository, or its
// project inside it.
inline bool in_scopes(const absl::flat_hash_set<ServiceScope>& hits, RepoId repo, std::optional<uint32_t> owner) {
  return hits.contains(ServiceScope{repo, std::nullopt}) || (owner && hits.contains(ServiceScope{repo, owner}));
}

// Keeps the candidates a host names. Unchanged when there are fewer than two
// candidates, no hosts, a host the index does not know, or when none or all
// of the candidates match; otherwise the list keeps its matching candidates
// in order.
template <typename C>
NarrowOutcome narrow_by_host(const AliasMap& index, const std::optional<std::vector<std::string>>& hosts,
                             std::vector<C>& candidates) {
  using S = ScopedCandidate<C>;
  if (candidates.size() < 2 || !hosts) return NarrowOutcome::Unchanged;
  auto hits = host_hits(index, *hosts);
  if (!hits) return NarrowOutcome::Unchanged;
  std::vector<char> keep(candidates.size(), 0);
  size_t matched = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const bool m = in_scopes(*hits, S::repo(candidates[i]), S::owner(candidates[i]));
    keep[i] = m ? 1 : 0;
    matched += m ? 1 : 0;
  }
  if (matched == 0 || matched == candidates.size()) return NarrowOutcome::Unchanged;
  absl::flat_hash_set<RepoId> kept_repos;
  for (size_t i = 0; i < candidates.size(); ++i)
    if (keep[i]) kept_repos.insert(S::repo(candidates[i]));
  NarrowOutcome outcome = NarrowOutcome::ByRepo;
  for (size_t i = 0; i < candidates.size(); ++i)
    if (!keep[i] && kept_repos.contains(S::repo(candidates[i]))) outcome = NarrowOutcome::ByProject;
  size_t w = 0;
  for (size_t i = 0; i < candidates.size(); ++i)
    if (keep[i]) {
      if (w != i) candidates[w] = std::move(candidates[i]);
      ++w;
    }
  candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(w), candidates.end());
  return outcome;
}

// Narrowing for resolvers whose candidates are plain `ServiceTarget` lists:
// the clients' cells and the targets' scopes are read once at creation, the
// alias index is built by the first narrowing that needs it.
class SideNarrowing {
 public:
  // `kinds`, when given, is the nodes-by-kind index of `view` and outlives
  // the narrowing.
  SideNarrowing(const view::GraphsView& view, tarv_core::NodeKindId client_kind,
                tarv_core::NodeKindId target_kind, const NodesByKind* kinds = nullptr);
  // True when `targets` was narrowed.
  bool narrow(NodeId client, std::vector<ServiceTarget>& targets);

  const Owners& owners() const { return owners_; }

 private:
  Owners owners_;
  view::GraphsView view_;
  const NodesByKind* kinds_ = nullptr;
  absl::flat_hash_map<NodeId, ServiceScope> scopes_;
  absl::flat_hash_map<NodeId, std::vector<const tarv_core::Cell*>> client_cells_;
  std::optional<AliasMap> index_;
};

}  // namespace tarv_graph::resolvers::host
