#include "engine/src/questions/serves.h"

#include <algorithm>
#include <memory>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/endpoint_hit.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/questions/names.h"
#include "graph/src/edge_index.h"
#include "graph/src/resolvers/http_path.h"
#include "parsers/code/extractors/src/queues/queues.h"

namespace tarv_engine::serves {

namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace http = tarv_graph::resolvers::http;
using tarv_core::Result;
using tarv_graph::view::NodeRef;

namespace {

constexpr std::string_view kDefaultVerbs[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
constexpr std::string_view kVerbWords[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "ANY"};

using tarv_core::unicode::trim;

// A host as channels and call sites are compared: no user part, no port,
// no trailing dots, lower case.
std::string normalise_host(std::string_view h) {
  if (size_t at = h.rfind('@'); at != std::string_view::npos) h = h.substr(at + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (size_t colon = h.rfind(':');
      colon != std::string_view::npos && colon + 1 < h.size() && std::all_of(h.begin() + colon + 1, h.end(), digit))
    h = h.substr(0, colon);
  while (!h.empty() && h.back() == '.') h.remove_suffix(1);
  return tarv_core::ascii::lower(h);
}

// Where a request's query or fragment begins: the first "?" or "#" outside
// round and square brackets. A regular-expression route ('/(?P<url>.*)',
// '/tags/[^#]+') holds both inside its groups, and is asked for whole.
size_t query_start(std::string_view t) {
  size_t depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '\\')
      ++i;
    else if (c == '(' || c == '[')
      ++depth;
    else if ((c == ')' || c == ']') && depth > 0)
      --depth;
    else if ((c == '?' || c == '#') && depth == 0)
      return i;
  }
  return std::string_view::npos;
}

std::string request_path(std::string_view text) {
  std::string_view t = trim(text);
  t = t.substr(0, query_start(t));
  std::string path(t);
  if (size_t scheme = t.find("://"); scheme != std::string_view::npos) {
    size_t slash = t.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string() : std::string(t.substr(slash));
  }
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

std::optional<std::string> channel_host(std::string_view text) {
  std::string_view t = trim(text);
  size_t scheme = t.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view after = t.substr(scheme + 3);
  std::string host = normalise_host(after.substr(0, after.find_first_of("#/?")));
  if (host.empty()) return std::nullopt;
  return host;
}

// (repository graph, node) positions of the node records of one kind, in
// graph and node order; built once per graph and kind.
using Positions = std::vector<std::pair<uint32_t, uint32_t>>;
std::shared_ptr<const Positions> nodes_of_kind(const GraphView& view, tarv_core::NodeKindId kind) {
  return view.derived().get<Positions>("questions.serves.kind:" + std::to_string(kind.value), view.shape(), [&] {
    Positions out;
    for (uint32_t r = 0; r < view.graph_count(); ++r)
      for (const NodeRef n : view.nodes_of(r))
        if (n.kind() == kind) out.emplace_back(r, static_cast<uint32_t>(n.row()));
    return out;
  });
}

std::vector<OutsideServer> external_servers(const MergedGraph& graph, const std::vector<std::string>& verbs,
                                            std::string_view path, const std::optional<std::string>& host) {
  struct Collected {
    size_t verb = 0;
    Confidence confidence = Confidence::Strong;
    std::vector<const tarv_core::Cell*> cells;
  };
  std::string wanted = http::normalise_http_path(path);
  absl::flat_hash_map<NodeId, size_t> index;
  std::vector<std::pair<NodeId, Collected>> found;
  const GraphView view(graph);
  for (const auto& [r, i] : *nodes_of_kind(view, nk::ENDPOINT)) {
    const NodeRef node = view.node_at(r, i);
    if (auto it = index.find(node.id()); it != index.end()) {
      for (const auto& c : node.cells()) found[it->second].second.cells.push_back(&c);
      continue;
    }
    const std::optional<std::string_view> q = node.qname_if();
    if (!q) continue;
    std::string_view route = tarv_code_domain::endpoint::split_owner(*q).route;
    if (!route.starts_with("endpoint:")) continue;
    route.remove_prefix(9);
    size_t colon = route.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view verb = route.substr(0, colon);
    auto v = std::find_if(verbs.begin(), verbs.end(),
                          [&](const std::string& w) { return questions::ascii_iequal(verb, w); });
    if (v == verbs.end() || http::normalise_http_path(route.substr(colon + 1)) != wanted) continue;
    Collected c{static_cast<size_t>(v - verbs.begin()), node.confidence(), {}};
    for (const auto& cell : node.cells()) c.cells.push_back(&cell);
    index.emplace(node.id(), found.size());
    found.emplace_back(node.id(), std::move(c));
  }
  std::vector<std::pair<size_t, OutsideServer>> kept;
  for (auto& [id, c] : found) {
    auto hosts = external_hosts(c.cells);
    if (!hosts) continue;
    auto same_host = [&](const std::string& h) { return normalise_host(h) == *host; };
    if (host && std::none_of(hosts->begin(), hosts->end(), same_host)) continue;
    kept.emplace_back(c.verb, OutsideServer{id, c.confidence, std::move(*hosts)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<OutsideServer> out;
  for (auto& k : kept) out.push_back(std::move(k.second));
  return out;
}

// The route index depends on the graph alone, so every answer shares one.
std::shared_ptr<const http::HttpRouteMatcher> matcher_of(const MergedGraph& graph) {
  const GraphView view(graph);
  return view.derived().get<http::HttpRouteMatcher>("questions.serves.matcher", view.shape(),
                                                    [&] { return view.route_matcher(); });
}

// Whether the graph holds a route at all; asked on every unserved channel,
// so kept with the graph like the matcher.
bool has_any_route(const MergedGraph& graph) {
  const GraphView view(graph);
  return *view.derived().get<bool>("questions.serves.has-route", view.shape(), [&] { return view.has_routes(); });
}

absence::Answer<Server> http_road(const MergedGraph& graph, const answers::LiveSet& live, std::string_view channel) {
  std::string_view trimmed = trim(channel);
  auto verb = split_verb(trimmed);
  std::vector<std::string> verbs;
  std::string_view text = trimmed;
  if (verb) {
    verbs.push_back(verb->first);
    text = verb->second;
  } else {
    verbs.assign(std::begin(kDefaultVerbs), std::end(kDefaultVerbs));
  }
  std::string path = request_path(text);
  auto host = channel_host(text);
  auto shared_matcher = matcher_of(graph);
  const http::HttpRouteMatcher& matcher = *shared_matcher;
  std::vector<RouteHit> hits;
  absl::flat_hash_set<NodeId> seen;
  for (const auto& v : verbs)
    for (auto& h : matcher.lookup(v, path))
      if (seen.insert(h.node).second) hits.push_back(RouteHit{h.node, std::move(h.tier), h.confidence});
  auto rows = servers(graph, live, hits, external_servers(graph, verbs, path, host));
  return absence::Answer<Server>::from_results(std::move(rows), [&] {
    std::string asked = verb ? fmt::format("`{} {}`", verb->first, path)
                             : fmt::format("`{}` under {}", path, fmt::join(kDefaultVerbs, " / "));
    std::string note = has_any_route(graph) ? fmt::format("no route serves {} in this graph", asked)
                                            : fmt::format("no route serves {}: the build holds no server ROUTE", asked);
    return absence::unserved_channel(graph, trimmed, note, {"HTTP_CALLS", "HANDLED_BY"},
                                     http_near_misses(graph, matcher, verbs, path));
  });
}

absence::Answer<Server> queue_road(const MergedGraph& graph, const answers::LiveSet& live, std::string_view channel) {
  std::string topic(trim(channel));
  if (tarv_code_extractors::queues::is_framework_tag(topic)) {
    absence::Answer<Server> refused;
    refused.absence = absence::build(
        graph, topic, "no_match",
        fmt::format("`{}` is the tag an unresolved topic is extracted as, and a framework tag is not a topic: nothing "
                    "is matched against it (`tarv gaps` lists the tag-only queue nodes)",
                    topic),
        {"QUEUE_FLOWS"}, std::nullopt);
    absence::log(*refused.absence, "serves");
    return refused;
  }
  auto consumers = queue_nodes(graph, nk::QUEUE_CONSUMER, "queue_consumer:");
  std::vector<RouteHit> hits;
  for (const auto& [id, t, conf] : consumers)
    if (t == topic) hits.push_back(RouteHit{id, "exact", conf});
  auto rows = servers(graph, live, hits, {});
  return absence::Answer<Server>::from_results(std::move(rows), [&] {
    std::vector<NodeId> ids;
    for (const auto& [id, t, conf] : queue_nodes(graph, nk::QUEUE_PRODUCER, "queue_producer:"))
      if (t == topic) ids.push_back(id);
    size_t producers = ids.size();
    std::string folded = fold_topic(topic);
    for (const auto& [id, t, conf] : consumers)
      if (t != topic && !tarv_code_extractors::queues::is_framework_tag(t) && fold_topic(t) == folded &&
          std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
    std::vector<std::string> suggestions;
    const GraphView view(graph);
    for (size_t i = 0; i < ids.size() && i < 5; ++i)
      if (auto q = qname_of(view, ids[i])) suggestions.push_back(std::move(*q));
    std::string tail = producers == 0 ? std::string()
                                      : fmt::format(" ({} {} publish to it)", producers,
                                                    producers == 1 ? "producer" : "producers");
    std::string note = fmt::format(
        "no consumer subscribes to topic `{}` in this graph{}; wildcard subscribers are not matched by serves", topic,
        tail);
    return absence::unserved_channel(graph, topic, note, {"QUEUE_FLOWS"}, std::move(suggestions));
  });
}

}  // namespace

void write_server(tarv_core::json::Writer& w, const Server& row) {
  w.begin_object().member_u64("id", row.id.value).member("qname", row.qname).member("kind", row.kind).key("file");
  w.value_or_null(row.file);
  w.member_or_null("line", row.line);
  w.member_bool("live", row.live).member("match", row.match).member("confidence", row.confidence);
  w.key("handlers").begin_array();
  for (const auto& h : row.handlers) answers::write_located(w, h);
  w.end_array().key("external_hosts").begin_array();
  for (const auto& h : row.external_hosts) w.string(h);
  w.end_array().end_object();
}

Result<bool> mechanism_of(std::string_view channel, std::string_view mechanism) {
  std::string_view m = trim(mechanism);
  std::string lower = tarv_core::ascii::lower(m);
  if (lower == "queue") return true;
  if (lower == "http") return false;
  if (lower == "auto") {
    std::string_view c = trim(channel);
    if (c.starts_with('/')) return false;
    return !split_verb(c).has_value();
  }
  return Result<bool>::failure(fmt::format("unknown mechanism '{}'; valid: auto, http, queue", m));
}

std::optional<std::pair<std::string, std::string_view>> split_verb(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    auto d = tarv_core::unicode::decode(text, i);
    if (d.ok && tarv_core::unicode::is_white_space(d.cp)) {
      std::string_view word = text.substr(0, i);
      std::string_view rest = trim(text.substr(i + d.len));
      if (rest.empty()) return std::nullopt;
      for (std::string_view v : kVerbWords)
        if (questions::ascii_iequal(word, v)) return std::make_pair(std::string(v), rest);
      return std::nullopt;
    }
    i += d.len;
  }
  return std::nullopt;
}

std::vector<std::tuple<NodeId, std::string, Confidence>> queue_nodes(const MergedGraph& graph,
                                                                    tarv_core::NodeKindId kind,
                                                                    std::string_view prefix) {
  std::vector<std::tuple<NodeId, std::string, Confidence>> out;
  absl::flat_hash_set<NodeId> seen;
  const GraphView view(graph);
  for (const auto& [r, i] : *nodes_of_kind(view, kind)) {
    const NodeRef node = view.node_at(r, i);
    if (seen.contains(node.id())) continue;
    const std::optional<std::string_view> q = node.qname_if();
    if (!q) continue;
    std::string_view route = tarv_code_domain::endpoint::split_owner(*q).route;
    if (!route.starts_with(prefix)) continue;
    seen.insert(node.id());
    out.emplace_back(node.id(), std::string(route.substr(prefix.size())), node.confidence());
  }
  return out;
}

std::vector<Server> servers(const MergedGraph& graph, const answers::LiveSet& live, const std::vector<RouteHit>& hits,
                            const std::vector<OutsideServer>& externals) {
  if (hits.empty() && externals.empty()) return {};
  // Each hit's HANDLED_BY targets in edge order, read from the edges it is
  // the source of.
  absl::flat_hash_map<NodeId, std::vector<NodeId>> handlers;
  const auto by_source = tarv_graph::edge_index::edges_by_source(graph);
  for (const auto& h : hits) {
    auto [it, fresh] = handlers.try_emplace(h.id);
    if (!fresh) continue;
    for (const tarv_core::Edge* e : by_source->from(h.id))
      if (e->category == ec::HANDLED_BY && std::find(it->second.begin(), it->second.end(), e->to) == it->second.end())
        it->second.push_back(e->to);
  }
  answers::Locator locator(graph);
  std::vector<Server> rows;
  auto row_of = [&](NodeId id, std::string match, Confidence confidence) {
    auto at = locator.locate(id);
    Server s;
    s.id = id;
    s.qname = std::move(at.qname);
    s.kind = std::move(at.kind);
    s.file = std::move(at.file);
    s.line = at.line;
    s.live = live.contains(id);
    s.match = std::move(match);
    s.confidence = std::string(tarv_core::confidence_text(confidence));
    return s;
  };
  for (const auto& h : hits) {
    Server s = row_of(h.id, h.tier, h.confidence);
    for (NodeId t : handlers.at(h.id)) s.handlers.push_back(locator.locate(t));
    rows.push_back(std::move(s));
  }
  for (const auto& x : externals) {
    Server s = row_of(x.id, "external", x.confidence);
    s.external_hosts = x.hosts;
    rows.push_back(std::move(s));
  }
  answers::log_live_annotation("serves", rows.size(),
                               std::count_if(rows.begin(), rows.end(), [](const Server& s) { return s.live; }));
  return rows;
}

std::optional<std::vector<std::string>> external_hosts(const std::vector<const tarv_core::Cell*>& cells) {
  namespace cells_ns = tarv_code_domain::cells;
  bool external = false;
  std::vector<std::string> hosts;
  for (const tarv_core::Cell* c : cells) {
    if (c->payload.is_bytes()) continue;
    if (c->cell_type == ct::ENDPOINT_HIT) {
      auto hit = cells_ns::read<cells_ns::EndpointHit>(*c);
      if (!hit) continue;
      const auto* flag = hit->find("external");
      const std::string* host = hit->string("host");
      if (flag && flag->as_bool() == true && host) hosts.push_back(*host);
    } else if (c->cell_type == ct::ORIGIN) {
      auto origin = cells_ns::read<cells_ns::Origin>(*c);
      if (!origin) continue;
      if (const std::string* p = origin->get("provenance"); p && *p == "external") external = true;
    }
  }
  if (!external) return std::nullopt;
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  return hosts;
}

std::vector<std::string> http_near_misses(const MergedGraph& graph, const http::HttpRouteMatcher& matcher,
                                          const std::vector<std::string>& verbs, std::string_view path) {
  std::vector<NodeId> ids;
  auto add = [&](std::string_view verb, std::string_view p) {
    for (const auto& h : matcher.lookup(verb, p))
      if (std::find(ids.begin(), ids.end(), h.node) == ids.end()) ids.push_back(h.node);
  };
  for (std::string_view v : kDefaultVerbs)
    if (std::find(verbs.begin(), verbs.end(), v) == verbs.end()) add(v, path);
  std::string_view stripped = path;
  while (!stripped.empty() && stripped.back() == '/') stripped.remove_suffix(1);
  size_t last = stripped.rfind('/');
  std::string_view parent = last == std::string_view::npos ? std::string_view() : stripped.substr(0, last);
  if (!parent.empty())
    for (std::string_view v : kDefaultVerbs) add(v, parent);
  std::vector<std::string> out;
  const GraphView view(graph);
  for (size_t i = 0; i < ids.size() && i < 5; ++i)
    if (auto q = qname_of(view, ids[i])) out.push_back(std::move(*q));
  return out;
}

std::optional<std::string> qname_of(const GraphView& view, NodeId id) {
  if (auto q = view.qname_of(id)) return std::string(*q);
  return std::nullopt;
}

std::string fold_topic(std::string_view topic) {
  std::string out;
  out.reserve(topic.size());
  for (size_t i = 0; i < topic.size();) {
    auto d = tarv_core::unicode::decode(topic, i);
    char c = topic[i];
    if ((d.ok && tarv_core::unicode::is_white_space(d.cp)) || c == '-' || c == '/' || c == ':' || c == '_')
      out.push_back('.');
    else if (d.len == 1)
      out.push_back(tarv_core::ascii::lower(c));
    else
      out.append(topic.substr(i, d.len));
    i += d.len;
  }
  return out;
}

absence::Answer<Server> answer(const MergedGraph& graph, const answers::LiveSet& live, std::string_view channel,
                               bool is_queue) {
  auto a = is_queue ? queue_road(graph, live, channel) : http_road(graph, live, channel);
  std::vector<std::string> matches;
  for (const auto& r : a.results)
    if (std::find(matches.begin(), matches.end(), r.match) == matches.end()) matches.push_back(r.match);
  std::string match = matches.empty() ? std::string("-") : fmt::format("{}", fmt::join(matches, ","));
  tarv_core::diag::linef("[serves] mechanism={} channel='{}' servers={} match={}", is_queue ? "queue" : "http",
                         trim(channel), a.results.size(), match);
  return a;
}

Result<absence::Answer<Server>> serves_with_live(const MergedGraph& graph, const answers::LiveSet& live,
                                                 std::string_view channel, std::string_view mechanism) {
  auto is_queue = mechanism_of(channel, mechanism);
  if (!is_queue) return Result<absence::Answer<Server>>::failure(is_queue.error().message);
  return answer(graph, live, channel, *is_queue);
}

}  // namespace tarv_engine::serves
