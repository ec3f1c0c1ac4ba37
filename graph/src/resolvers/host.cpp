#include "graph/src/resolvers/host.h"

#include <algorithm>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/endpoint_hit.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"

namespace tarv_graph::resolvers::host {

namespace ct = tarv_code_domain::cell_type;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;

namespace {

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Drops user information and a numeric (or empty) port.
std::string_view strip_user_and_port(std::string_view host) {
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos && all_digits(host.substr(colon + 1)))
    host = host.substr(0, colon);
  return host;
}

std::optional<std::string_view> project_dir(std::string_view qname) {
  if (!qname.starts_with("project:")) return std::nullopt;
  std::string_view dir = qname.substr(8);
  if (dir.empty() || dir == ".") return std::nullopt;
  return dir;
}

std::string_view last_segment(std::string_view s) {
  size_t slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

}  // namespace

std::string normalise_alias(std::string_view text) {
  std::string s(tarv_core::unicode::trim(text));
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  if (std::string_view(s).ends_with(".svc") || std::string_view(s).ends_with(".local")) s.resize(s.find('.'));
  static constexpr std::pair<std::string_view, size_t> kSuffixes[] = {
      {"-service", 8}, {"-svc", 4}, {"-api", 4}, {"-server", 7}};
  for (bool again = true; again;) {
    again = false;
    for (const auto& [suffix, min] : kSuffixes) {
      if (s.size() > min && std::string_view(s).ends_with(suffix)) {
        s.resize(s.size() - suffix.size());
        again = true;
        break;
      }
    }
  }
  return s;
}

std::string host_alias(std::string_view host) { return normalise_alias(strip_user_and_port(host)); }

std::string_view owner_spelling(std::string_view text, std::string& storage) {
  bool plain = text.find('%') == std::string_view::npos && !tarv_core::unicode::contains_white_space(text);
  if (plain) return text;
  storage.clear();
  for (size_t i = 0; i < text.size();) {
    tarv_core::unicode::Decoded d = tarv_core::unicode::decode(text, i);
    bool escape = text[i] == '%' || (d.ok && tarv_core::unicode::is_white_space(d.cp));
    for (size_t k = 0; k < d.len; ++k) {
      if (escape)
        storage += fmt::format("%{:02X}", static_cast<unsigned char>(text[i + k]));
      else
        storage += text[i + k];
    }
    i += d.len;
  }
  return storage;
}

std::string owner_spelling(std::string_view text) {
  std::string storage;
  return std::string(owner_spelling(text, storage));
}

std::optional<uint32_t> Owners::intern(std::string_view owner) {
  if (auto it = ids_.find(types::key(owner)); it != ids_.end()) return it->second;
  if (names_.size() > UINT32_MAX) return std::nullopt;  // every 32-bit id is taken
  uint32_t id = static_cast<uint32_t>(names_.size());
  names_.emplace_back(owner);
  ids_.emplace(std::string(owner), id);
  return id;
}

std::optional<uint32_t> Owners::id_of(std::string_view dir) const {
  std::string storage;
  auto it = ids_.find(types::key(owner_spelling(dir, storage)));
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> module_dir(std::string_view qname) {
  size_t last = qname.rfind("::");
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view head = qname.substr(0, last);
  std::string out;
  for (size_t i = 0; i < head.size();) {
    if (head.compare(i, 2, "::") == 0) {
      out += '/';
      i += 2;
    } else {
      out += head[i++];
    }
  }
  return out;
}

std::optional<std::string_view> owner_of_file(std::span<const std::string_view> dirs, std::string_view path) {
  std::optional<std::string_view> best;
  for (std::string_view d : dirs) {
    bool holds = path == d || (path.size() > d.size() && path.starts_with(d) && path[d.size()] == '/');
    if (!holds) continue;
    if (!best || d.size() > best->size() || (d.size() == best->size() && d > *best)) best = d;
  }
  return best;
}

ProjectFiles ProjectFiles::of(const view::GraphsView& view, const NodesByKind* kinds) {
  ProjectFiles out;
  for_each_of_kind(view, kinds, nk::PROJECT, [&](size_t r, const view::NodeRef& n) {
    const std::optional<std::string_view> qname = n.qname_if();
    if (!qname) return;
    auto dir = project_dir(*qname);
    if (!dir) return;
    const RepoId repo = view.repo_of(r);
    if (out.held[repo].emplace(*dir).second) out.dirs[repo].emplace_back(*dir);
  });
  return out;
}

std::optional<std::string_view> ProjectFiles::owner_of(RepoId repo, std::string_view path) const {
  auto it = held.find(repo);
  if (it == held.end() || it->second.empty()) return std::nullopt;
  // A directory that holds the path is the path itself or the part before
  // one of its '/': one candidate for each length, the longest first.
  for (size_t end = path.size();; --end) {
    if (end == path.size() || path[end] == '/')
      if (auto d = it->second.find(types::key(path.substr(0, end))); d != it->second.end()) return *d;
    if (end == 0) return std::nullopt;
  }
}

ServiceAliasIndex build_service_alias_index(const view::GraphsView& view, const Owners& owners,
                                            const NodesByKind* given) {
  ServiceAliasIndex out;
  absl::flat_hash_set<std::string> project_aliases;
  // Keyed by repository, not by repository graph: one repository's build may
  // come as several graphs, and a resource's module need not share its graph
  // with the PROJECT nodes.
  absl::flat_hash_map<RepoId, std::vector<std::string_view>> dirs;
  std::optional<NodesByKind> own;
  const NodesByKind& kinds = given_or_own(view, given, own);

  for_each_of_kind(view, &kinds, nk::PROJECT, [&](size_t r, const view::NodeRef& n) {
    const std::optional<std::string_view> qname = n.qname_if();
    if (!qname) return;
    auto dir = project_dir(*qname);
    if (!dir) return;
    dirs[view.repo_of(r)].push_back(*dir);
    std::optional<uint32_t> owner = owners.id_of(*dir);
    std::vector<std::string_view> texts;
    if (const std::optional<std::string_view> name = n.name_if()) texts.push_back(*name);
    texts.push_back(*dir);
    for (std::string_view text : texts) {
      std::string alias = normalise_alias(last_segment(text));
      if (alias.empty()) continue;
      auto& scopes = out.aliases[alias];
      if (owner) scopes.insert(ServiceScope{view.repo_of(r), owner});
      project_aliases.insert(std::move(alias));
    }
  });

  // The aliases the projects already scope to a project of a repository. A
  // resource of that name defined outside every project (a root compose file
  // listing the services) says nothing new, and its repository-wide scope
  // would make the alias match every candidate of the repository.
  absl::flat_hash_set<std::pair<std::string, RepoId>> project_scoped;
  for (const auto& [alias, scopes] : out.aliases)
    for (const ServiceScope& s : scopes)
      if (s.owner) project_scoped.emplace(alias, s.repo);

  for (size_t r = 0; r < view.graph_count(); ++r) {
    // Only the resources' modules are read below.
    const std::span<const uint32_t> resources = kinds.positions(r, nk::INFRA_RESOURCE);
    if (resources.empty()) continue;
    const RepoId repo = view.repo_of(r);
    std::span<const std::string_view> repo_dirs;
    if (auto d = dirs.find(repo); d != dirs.end()) repo_dirs = d->second;
    absl::flat_hash_map<NodeId, std::vector<NodeId>> modules_of;
    for (const tarv_core::Edge& e : view.edges_of(r)) {
      if (e.category != ec::DEFINES || view.kind_in(r, e.from) != nk::MODULE ||
          view.kind_in(r, e.to) != nk::INFRA_RESOURCE)
        continue;
      modules_of[e.to].push_back(e.from);
    }
    for (uint32_t at : resources) {
      const view::NodeRef n = view.node_at(r, at);
      const std::optional<std::string_view> qname = n.qname_if();
      if (!qname || !qname->starts_with("infra:")) continue;
      std::string_view rest = qname->substr(6);
      size_t colon = rest.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view rkind = rest.substr(0, colon);
      std::string_view rname = rest.substr(colon + 1);
      if (rkind != "service" && rkind != "deployment" && rkind != "statefulset" && rkind != "image") continue;
      if (rkind == "image" && rname == "image") continue;
      std::string alias = normalise_alias(rname);
      if (alias.empty()) continue;

      std::vector<std::optional<uint32_t>> values;
      if (auto it = modules_of.find(n.id()); it != modules_of.end()) {
        for (NodeId m : it->second) {
          std::optional<uint32_t> v;
          if (const std::optional<std::string_view> mq = view.qname_in(r, m))
            if (auto md = module_dir(*mq))
              if (auto pd = owner_of_file(repo_dirs, *md)) v = owners.id_of(*pd);
          values.push_back(v);
        }
      } else {
        values.push_back(std::nullopt);
      }
      bool any_owner = false;
      for (const auto& v : values) any_owner = any_owner || v.has_value();
      if (any_owner) project_aliases.insert(alias);
      const bool scoped_by_project = project_scoped.contains(std::pair(alias, repo));
      auto& scopes = out.aliases[alias];
      for (const auto& v : values)
        if (v || !scoped_by_project) scopes.insert(ServiceScope{repo, v});
    }
  }
  out.project_aliases = project_aliases.size();
  return out;
}

namespace {

template <typename Get>
std::optional<std::vector<std::string>> hit_hosts_of(size_t n, Get get) {
  std::vector<std::string> hosts;
  // The hosts already listed: a client merged from many call sites may
  // name thousands, and a scan of the list per host would be quadratic.
  absl::flat_hash_set<std::string_view> listed;
  bool seen = false;
  for (size_t k = 0; k < n; ++k) {
    const tarv_core::Cell& c = get(k);
    if (c.cell_type != ct::ENDPOINT_HIT) continue;
    seen = true;
    std::vector<std::string_view> found;
    if (!tarv_code_domain::cells::hit_hosts(c, found)) return std::nullopt;
    for (std::string_view h : found)
      if (listed.insert(h).second) hosts.emplace_back(h);
  }
  if (!seen || hosts.empty()) return std::nullopt;
  return hosts;
}

}  // namespace

std::optional<std::vector<std::string>> hit_hosts(std::span<const tarv_core::Cell> cells) {
  return hit_hosts_of(cells.size(), [&](size_t k) -> const tarv_core::Cell& { return cells[k]; });
}

std::optional<std::vector<std::string>> hit_hosts(std::span<const tarv_core::Cell* const> cells) {
  return hit_hosts_of(cells.size(), [&](size_t k) -> const tarv_core::Cell& { return *cells[k]; });
}

std::optional<absl::flat_hash_set<ServiceScope>> host_hits(const AliasMap& index, std::span<const std::string> hosts) {
  absl::flat_hash_set<ServiceScope> hits;
  for (const std::string& h : hosts) {
    auto it = index.find(host_alias(h));
    if (it == index.end()) return std::nullopt;
    hits.insert(it->second.begin(), it->second.end());
  }
  return hits;
}

SideNarrowing::SideNarrowing(const view::GraphsView& view, tarv_core::NodeKindId client_kind,
                             tarv_core::NodeKindId target_kind, const NodesByKind* kinds)
    : view_(view), kinds_(kinds) {
  // The clients' cells and the targets' scopes fill separate tables, so the
  // two kinds are read one after the other.
  for_each_of_kind(view, kinds, client_kind, [&](size_t, const view::NodeRef& n) {
    auto& cells = client_cells_[n.id()];
    for (const tarv_core::Cell& c : n.cells()) cells.push_back(&c);
  });
  for_each_of_kind(view, kinds, target_kind, [&](size_t r, const view::NodeRef& n) {
    if (scopes_.contains(n.id())) return;
    std::optional<uint32_t> owner;
    if (const std::optional<std::string_view> q = n.qname_if())
      if (auto o = tarv_code_domain::endpoint::split_owner(*q).owner) owner = owners_.intern(*o);
    scopes_.emplace(n.id(), ServiceScope{view.repo_of(r), owner});
  });
}

bool SideNarrowing::narrow(NodeId client, std::vector<ServiceTarget>& targets) {
  if (targets.size() < 2 || client_cells_.empty()) return false;
  auto cells = client_cells_.find(client);
  if (cells == client_cells_.end()) return false;
  auto hosts = hit_hosts(std::span<const tarv_core::Cell* const>(cells->second));
  if (!hosts) return false;
  std::vector<Scoped> scoped;
  scoped.reserve(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    auto s = scopes_.find(targets[i].id);
    if (s == scopes_.end()) return false;
    scoped.push_back({i, s->second.repo, s->second.owner});
  }
  if (!index_) index_ = build_service_alias_index(view_, owners_, kinds_).aliases;
  if (narrow_by_host(*index_, hosts, scoped) == NarrowOutcome::Unchanged) return false;
  std::vector<ServiceTarget> kept;
  kept.reserve(scoped.size());
  for (const Scoped& s : scoped) kept.push_back(targets[s.index]);
  targets = std::move(kept);
  return true;
}

}  // namespace tarv_graph::resolvers::host
