#include "graph/src/resolvers/http.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/endpoint_hit.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/cells/site.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "core/src/diag.h"
#include "graph/src/resolvers/http_path.h"

namespace tarv_graph::resolvers::http {

namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::endpoint::split_owner;

namespace {

constexpr std::string_view kTiers[] = {"exact", "endpoint_prefix", "any", "route_prefix", "base_fold", "suffix"};

// The tails of a path, each of them spelt out, cost the square of its
// length: a path deeper than any a service serves (nested route groups a
// file can stack by the thousand) is matched whole, never by a tail.
constexpr size_t kMaxTailSegments = 64;

// Labels that name no particular service.
constexpr std::string_view kGenericLabels[] = {"api",    "www",     "app",     "web",     "cdn",
                                               "static", "server",  "gateway", "backend", "service"};

std::string join_from(const std::vector<std::string_view>& segs, size_t from) {
  std::string out;
  for (size_t i = from; i < segs.size(); ++i) {
    out += '/';
    out += segs[i];
  }
  return out.empty() ? "/" : out;
}

bool all_placeholders(const std::vector<std::string_view>& segs, size_t from) {
  for (size_t i = from; i < segs.size(); ++i)
    if (segs[i] != "{}") return false;
  return true;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A call site: the file and the 1-based line.
using CallSite = std::pair<std::string, int64_t>;

// The call sites an endpoint's records name, sorted.
std::vector<CallSite> call_sites(const std::vector<const tarv_core::Cell*>& cells) {
  std::vector<CallSite> out;
  for (const tarv_core::Cell* c : cells)
    if (c->cell_type == ct::ENDPOINT_HIT)
      if (auto site = tarv_code_domain::cells::record_site(*c); site && site->line)
        out.emplace_back(std::move(site->file), *site->line);
  std::sort(out.begin(), out.end());
  return out;
}

// Whether the route was found only where the endpoint's own calls stand, in
// the endpoint's repository: the route scan then read the request itself as
// a registration (store.get('/items') on a receiver not named as a client),
// and pairing the two would show a call serving itself.
bool found_only_at_calls(const view::GraphView& view, const RouteTarget& route, tarv_core::RepoId repo,
                         const std::vector<CallSite>& calls) {
  if (calls.empty() || route.repo != repo) return false;
  const std::optional<view::NodeRef> node = view.node(route.node);
  if (!node) return false;
  bool found = false;
  for (const tarv_core::Cell& c : node->cells()) {
    if (c.cell_type != ct::POSITION) continue;
    const tarv_code_domain::cells::CompactPosition at = tarv_code_domain::cells::compact_position(c);
    if (!at.file || !at.start_line) return false;
    const CallSite site{*at.file, int64_t{*at.start_line} + 1};
    if (!std::binary_search(calls.begin(), calls.end(), site)) return false;
    found = true;
  }
  return found;
}

// (method, tail) -> full route paths, sorted by bytes: a route
// '/gateway/orders/{}' is found by '/orders/{}' when the client's leading
// segment was unknown. A tail of a path spelt as its segments joined is the
// end of that path, so the texts are views into the keys of the route
// index, which stays as it is while the tails are read; the tails of a path
// spelt otherwise are kept as copies of their own.
struct TailIndex {
  using Key = std::pair<std::string_view, std::string_view>;
  absl::flat_hash_map<Key, std::vector<std::string_view>> by_tail;
  std::deque<std::string> owned;
};

TailIndex mount_tails(const RouteMap& by_path) {
  TailIndex tails;
  for (const auto& [key, targets] : by_path) {
    const std::string_view path = key.second;
    const auto segs = path_segments(path);
    if (segs.size() > kMaxTailSegments) continue;
    const bool joined = segs.size() > 1 && path == join_from(segs, 0);
    for (size_t k = 1; k < segs.size(); ++k) {
      if (segs[k - 1].find('{') != std::string_view::npos) break;
      if (all_placeholders(segs, k)) break;
      // Segment k begins just after its '/' in the path.
      const std::string_view tail = joined ? path.substr(static_cast<size_t>(segs[k].data() - path.data()) - 1)
                                           : std::string_view(tails.owned.emplace_back(join_from(segs, k)));
      tails.by_tail[TailIndex::Key{key.first, tail}].push_back(path);
    }
  }
  for (auto& [_, paths] : tails.by_tail) {
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  }
  return tails;
}

// '["a", "b"]' with double quotes, backslashes and control characters escaped.
std::string quoted_list(std::vector<std::string> items, size_t n) {
  std::sort(items.begin(), items.end());
  std::string out = "[";
  for (size_t i = 0; i < n && i < items.size(); ++i) {
    if (i != 0) out += ", ";
    out += '"';
    for (char c : items[i]) {
      unsigned char u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c == '\r') {
        out += "\\r";
      } else if (u < 0x20 || u == 0x7f) {
        out += fmt::format("\\u{{{:x}}}", u);
      } else {
        out += c;
      }
    }
    out += '"';
  }
  return out + "]";
}

Confidence edge_confidence(MatchTier tier, Confidence endpoint, Confidence route) {
  Confidence c = weaker(endpoint, route);
  switch (tier) {
    case MatchTier::exact:
    case MatchTier::endpoint_prefix:
    case MatchTier::any: return c;
    case MatchTier::route_prefix:
    case MatchTier::base_fold: return c == Confidence::Strong ? Confidence::Medium : c;
    case MatchTier::suffix: return Confidence::Weak;
  }
  return Confidence::Weak;
}

void count_tier(HttpMatchStats& s, MatchTier tier) {
  switch (tier) {
    case MatchTier::exact: ++s.exact; break;
    case MatchTier::endpoint_prefix: ++s.eprefix; break;
    case MatchTier::any: ++s.any; break;
    case MatchTier::route_prefix: ++s.rprefix; break;
    case MatchTier::base_fold: ++s.base; break;
    case MatchTier::suffix: ++s.suffix; break;
  }
}

}  // namespace

std::optional<std::vector<std::string>> third_party_hosts(const host::AliasMap& aliases,
                                                          std::span<const tarv_core::Cell* const> cells) {
  bool any_hit = false;
  for (const tarv_core::Cell* c : cells) {
    if (c->cell_type != ct::ENDPOINT_HIT) continue;
    any_hit = true;
    if (!tarv_code_domain::cells::hit_is_external(*c)) return std::nullopt;
  }
  if (!any_hit) return std::nullopt;
  std::vector<std::string> hosts = host::hit_hosts(cells).value_or(std::vector<std::string>{});
  for (const std::string& h : hosts) {
    std::string reduced = host::host_alias(h);
    if (!aliases.empty() && aliases.contains(reduced)) return std::nullopt;
    // The labels before the last: 'orders.internal.test' is tested as
    // 'orders' and as 'internal'.
    std::string text = h;
    if (size_t at = text.rfind('@'); at != std::string::npos) text.erase(0, at + 1);
    if (size_t colon = text.rfind(':'); colon != std::string::npos &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(colon) + 1, text.end(),
                    [](char ch) { return ch >= '0' && ch <= '9'; }))
      text.resize(colon);
    for (char& ch : text)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    std::vector<std::string_view> labels;
    size_t start = 0;
    for (;;) {
      size_t dot = text.find('.', start);
      labels.push_back(std::string_view(text).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    if (labels.size() < 2) continue;
    for (size_t i = 0; i + 1 < labels.size(); ++i) {
      std::string_view label = labels[i];
      if (label.empty() || std::find(std::begin(kGenericLabels), std::end(kGenericLabels), label) != std::end(kGenericLabels))
        continue;
      if (aliases.contains(host::normalise_alias(label))) return std::nullopt;
    }
  }
  return hosts;
}

absl::flat_hash_set<NodeId> HttpStackResolver::third_party_endpoints(const view::GraphsView& view,
                                                                    const NodesByKind* kinds) {
  host::Owners owners;
  const host::AliasMap aliases = host::build_service_alias_index(view, owners, kinds).aliases;
  absl::flat_hash_set<NodeId> out;
  for (const EndpointNode& e : collect_endpoints(view, kinds)) {
    auto parsed = parse_endpoint_qname(e.qname);
    if (parsed && parsed->second == "<unresolved>") continue;
    if (third_party_hosts(aliases, e.cells)) out.insert(e.id);
  }
  return out;
}

void HttpStackResolver::resolve_with_mounts(const merged::MergedGraph& graph, const RouteMounts& mounts,
                                            ResolverOutput& out) {
  const std::vector<std::string> prefixes = api_prefixes();
  HttpMatchStats stats;
  RuleTally tally("http", kTiers);
  uint64_t fold_paired = 0, fold_ambiguous = 0;
  std::set<std::string> outside_hosts;

  const view::GraphView view(graph);
  const auto kinds = nodes_by_kind(graph);
  RouteIndex index = build_route_index(view, prefixes, &mounts, stats, kinds.get());
  const TailIndex tails = mount_tails(index.by_path);
  if (stats.nav_excluded != 0) out.linef("[http] nav-routes excluded from route index: {}", stats.nav_excluded);
  const host::ServiceAliasIndex alias_index = host::build_service_alias_index(view, index.owners, kinds.get());
  const host::AliasMap& aliases = alias_index.aliases;

  // The scopes the current endpoint's hosts name, when the index knows
  // every one of them.
  std::optional<absl::flat_hash_set<host::ServiceScope>> named_scopes;
  auto in_named = [&](const RouteTarget& t) { return host::in_scopes(*named_scopes, t.repo, t.owner); };
  auto named = [&]() -> std::optional<NamedService> {
    if (!named_scopes) return std::nullopt;
    return NamedService(in_named);
  };
  auto lookup = [&](std::string_view method, const std::string& path) {
    return lookup_direct(index.by_path, index.stripped, method, path, prefixes, named());
  };
  const TemplateMap by_path_templates = route_templates(index.by_path);
  const TemplateMap stripped_templates = route_templates(index.stripped);

  std::vector<tarv_core::Edge> made;
  for (const EndpointNode& ep : collect_endpoints(view, kinds.get())) {
    ++stats.census.endpoints;
    auto parsed = parse_endpoint_qname(ep.qname);
    stats.census.judge(ep.qname, parsed ? std::optional<std::string_view>(parsed->second) : std::nullopt);
    if (split_owner(ep.qname).owner) ++stats.owner_endpoints;
    if (!parsed || parsed->second == "<unresolved>") continue;
    if (auto outside = third_party_hosts(aliases, ep.cells)) {
      ++stats.external;
      outside_hosts.insert(outside->begin(), outside->end());
      continue;
    }
    ++stats.endpoints;
    stats.count_folds(parsed->second);
    bool has_host = false, has_query = false;
    for (const tarv_core::Cell* c : ep.cells) {
      if (auto raw = tarv_code_domain::cells::hit_string(*c, "raw")) {
        has_host = has_host || raw->find("://") != std::string_view::npos;
        has_query = has_query || raw->find_first_of("?#") != std::string_view::npos;
      }
    }
    stats.host += has_host ? 1 : 0;
    stats.query += has_query ? 1 : 0;

    const auto hosts = host::hit_hosts(ep.cells);
    named_scopes = hosts ? host::host_hits(aliases, *hosts) : std::nullopt;
    const std::string& method = parsed->first;
    const std::string path = normalise_http_path(parsed->second);
    // A URL that is nothing but placeholders ('${url}?...', '${BASE_URL}/')
    // names no route: folding it would pair it with every root route.
    if (path != "/" && all_placeholders(path_segments(path), 0)) continue;
    Hits hits = lookup(method, path).value_or(Hits{});
    // A concrete path ('/owners/123/pets') reaches the route whose template
    // it fills ('/owners/{ownerId}/pets'), as the route matcher answers it.
    bool filled = false;
    if (hits.empty())
      if (auto found = lookup_templates(index.by_path, index.stripped, by_path_templates, stripped_templates, method,
                                        path, prefixes, named())) {
        hits = std::move(*found);
        filled = true;
      }
    bool fold_single = false, fold_ambiguous_here = false;
    if (hits.empty() && path.size() >= 3 && path.starts_with("/{}")) {
      const std::string rest = path == "/{}" ? "/" : path.substr(3);
      if (auto base = lookup(method, rest)) {
        hits = std::move(*base);
        for (auto& h : hits) h.second = MatchTier::base_fold;
      } else {
        // A route mounted under a segment the client could not spell.
        for (const std::string& m : {ascii_upper(method), std::string("ANY")}) {
          auto tail = tails.by_tail.find(TailIndex::Key{m, rest});
          if (tail == tails.by_tail.end()) continue;
          // One node among the routes pairs, at its strongest; a second
          // node makes the fold ambiguous, and the rest need not be read.
          std::optional<RouteTarget> only;
          bool several = false;
          for (std::string_view full : tail->second) {
            auto it = index.by_path.find(RouteKey{m, std::string(full)});
            if (it == index.by_path.end()) continue;
            for (const RouteTarget& t : it->second) {
              if (!only) {
                only = t;
              } else if (only->node == t.node) {
                only->confidence = stronger(only->confidence, t.confidence);
              } else {
                several = true;
                break;
              }
            }
            if (several) break;
          }
          if (several) {
            fold_ambiguous_here = true;
          } else if (only) {
            hits = {{*only, MatchTier::base_fold}};
            fold_single = true;
          }
          break;
        }
        if (hits.empty()) {
          const auto segs = path_segments(rest);
          for (size_t i = 1; i < segs.size() && segs.size() <= kMaxTailSegments; ++i) {
            if (all_placeholders(segs, i)) continue;
            auto found = lookup(method, join_from(segs, i));
            if (!found) continue;
            if (found->size() <= 3) {
              hits = std::move(*found);
              for (auto& h : hits) h.second = MatchTier::suffix;
            }
            break;
          }
        }
        // Last, the rest may name a value where a route takes a placeholder
        // ('${API}/owners/5'), as a path without the base does.
        if (hits.empty() && !fold_ambiguous_here)
          if (auto found = lookup_templates(index.by_path, index.stripped, by_path_templates, stripped_templates,
                                            method, rest, prefixes, named())) {
            hits = std::move(*found);
            for (auto& h : hits) h.second = MatchTier::base_fold;
            filled = true;
          }
      }
    }

    switch (host::narrow_by_host(aliases, hosts, hits)) {
      case host::NarrowOutcome::Unchanged: break;
      case host::NarrowOutcome::ByRepo: ++stats.host_narrowed; break;
      case host::NarrowOutcome::ByProject:
        ++stats.host_narrowed;
        ++stats.owner_narrowed;
        break;
    }
    if (!hits.empty()) {
      const std::vector<CallSite> calls = call_sites(ep.cells);
      const std::optional<view::NodeRef> self = calls.empty() ? std::nullopt : view.node(ep.id);
      if (self)
        std::erase_if(hits, [&](const auto& hit) { return found_only_at_calls(view, hit.first, self->repo(), calls); });
    }
    if (fold_single) fold_paired += hits.size();
    if (fold_ambiguous_here) ++fold_ambiguous;

    for (const auto& [target, tier] : hits) {
      ++stats.paired;
      count_tier(stats, tier);
      if (target.mounted) ++stats.mount_paired;
      // A filled template is worth at most medium: the client names one
      // value the route takes, not the route.
      Confidence c = edge_confidence(tier, ep.confidence, target.confidence);
      if (filled) c = weaker(c, Confidence::Medium);
      made.push_back(tarv_core::Edge{ep.id, target.node, ec::HTTP_CALLS, c, {tally.cell(tier_name(tier))}});
    }
  }
  out.edges.insert(out.edges.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));

  tally.report(out);
  if (stats.routes != 0 || stats.endpoints != 0)
    out.linef("[http] routes={} endpoints={} paired={} (exact={} any={} eprefix={} rprefix={} base={} suffix={})",
              stats.routes, stats.endpoints, stats.paired, stats.exact, stats.any, stats.eprefix, stats.rprefix,
              stats.base, stats.suffix);
  if (fold_paired != 0 || fold_ambiguous != 0)
    out.linef("[http] mount-segment folds: paired={} ambiguous={}", fold_paired, fold_ambiguous);
  const QnameCensus& census = stats.census;
  if (census.routes + census.endpoints != 0) {
    out.linef("[http-qname] routes={} endpoints={} noncanonical={} pathonly={}", census.routes, census.endpoints,
              census.noncanonical.size(), census.pathonly.size());
    if (!census.noncanonical.empty()) {
      size_t n = std::min<size_t>(3, census.noncanonical.size());
      out.linef("[http-qname] noncanonical first {}: {}", n, quoted_list(census.noncanonical, n));
    }
    if (!census.pathonly.empty()) {
      size_t n = std::min<size_t>(3, census.pathonly.size());
      out.linef("[http-qname] pathonly first {}: {}", n, quoted_list(census.pathonly, n));
    }
  }
  if (stats.angle != 0 || stats.splat != 0 || stats.bracket != 0)
    out.linef("[http] placeholder folds: angle={} splat={} bracket={}", stats.angle, stats.splat, stats.bracket);
  if (stats.host != 0 || stats.query != 0)
    out.linef("[http] client paths normalised: host={} query={}", stats.host, stats.query);
  if (mounts.routes() != 0)
    out.linef("[http] overlay mounts: routes={} keys={} paired={}", stats.mount_routes, stats.mount_keys,
              stats.mount_paired);
  if (stats.host_narrowed != 0)
    out.linef("[http-host] narrowed {} endpoint pairings by service host ({} aliases)", stats.host_narrowed,
              aliases.size());
  if (stats.external != 0)
    out.linef("[http-external] {} endpoints left unpaired: every call site names a host outside the build (hosts={})",
              stats.external, outside_hosts.size());
  if (stats.owner_narrowed != 0)
    out.linef("[http-owner] narrowed={} (host -> project, aliases={})", stats.owner_narrowed,
              alias_index.project_aliases);
  if (stats.owner_routes + stats.owner_endpoints != 0)
    out.linef("[http-owner] index routes={} endpoints={} route_owners={}", stats.owner_routes, stats.owner_endpoints,
              index.owners.size());
}

}  // namespace tarv_graph::resolvers::http
