#include "engine/src/flows/pages.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/file_parse.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/confidence.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "engine/src/answers/locator.h"
#include "graph/src/nav.h"
#include "graph/src/resolvers/http_path.h"
#include "graph/src/view.h"

namespace tarv_engine::pages {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_core::NodeId;

namespace {

struct Route {
  std::string_view qname;
  std::string_view path;
  uint64_t graph_index = 0;
  bool catchall = false;
};

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > i) out.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return out;
}

std::string_view owner_of(std::string_view qname) {
  auto split = tarv_code_domain::endpoint::split_owner(qname);
  return split.owner ? *split.owner : std::string_view();
}

}  // namespace

bool is_root_catchall(std::string_view path) {
  auto segs = segments(tarv_core::unicode::trim(path));
  if (segs.size() != 1) return false;
  std::string_view s = segs[0];
  if (s == "*" || s == "**") return true;
  if (s.starts_with("[[...") && s.ends_with("]]") && s.size() >= 8) return true;
  if (s.starts_with("[...") && s.ends_with("]") && !s.starts_with("[[") && s.size() >= 6) return true;
  if (s.size() >= 3 && s[0] == ':' && (s.back() == '*' || s.back() == '+')) return true;
  return false;
}

std::string PageFlow::marker(std::string_view surface, uint64_t repos) const {
  return fmt::format("[pages] surface={} repos={} pages={} links={} dead={} unlinked={}", surface, repos, pages.size(),
                     links.size(), dead.size(), unlinked.size());
}

PageFlow page_flow(const MergedGraph& graph) {
  // 1. Routes: client routes become pages, other routes server paths.
  std::map<uint64_t, Route> routes;
  std::set<std::string> server_paths;
  for (const tarv_graph::view::NodeRef n : tarv_graph::view::GraphView(graph).nodes()) {
    if (n.kind() != nk::ROUTE) continue;
    const std::optional<std::string_view> q = n.qname_if();
    if (!q) continue;
    auto path = tarv_graph::nav::nav_route_path(*q);
    if (!path) continue;
    if (tarv_graph::nav::is_nav_route(n.cells()))
      routes.try_emplace(n.id().value, Route{*q, *path, n.graph(), is_root_catchall(*path)});
    else
      server_paths.insert(tarv_graph::resolvers::http::normalise_http_path(*path));
  }

  // 3. Handlers, redirects, inbound counts and link rows.
  answers::Locator locator(graph);
  absl::flat_hash_set<std::tuple<uint64_t, uint64_t, uint32_t>> seen_edges;
  absl::flat_hash_map<uint64_t, std::vector<NodeId>> handlers;
  absl::flat_hash_map<uint64_t, std::vector<std::string_view>> redirects;
  absl::flat_hash_map<uint64_t, uint64_t> inbound;
  std::vector<std::pair<NavLinkRecord, std::string_view>> link_rows;
  for (const auto& e : graph.all_edges()) {
    if (e.category != ec::HANDLED_BY && e.category != ec::NAVIGATES_TO) continue;
    if (!seen_edges.insert({e.from.value, e.to.value, e.category.value}).second) continue;
    if (e.category == ec::HANDLED_BY) {
      if (routes.contains(e.from.value)) handlers[e.from.value].push_back(e.to);
      continue;
    }
    auto target = routes.find(e.to.value);
    if (target == routes.end()) continue;
    ++inbound[e.to.value];
    answers::Located from = locator.locate(e.from);
    if (from.kind == nk::name(nk::ROUTE)) {
      redirects[e.from.value].push_back(target->second.path);
      continue;
    }
    link_rows.push_back({NavLinkRecord{std::move(from.qname), std::move(from.file), from.line,
                                       std::string(target->second.path),
                                       std::string(tarv_core::confidence_text(e.confidence))},
                         target->second.qname});
  }

  PageFlow out;
  // 4. Links.
  std::stable_sort(link_rows.begin(), link_rows.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.from_qname, a.first.to_path, a.second) <
           std::tie(b.first.from_qname, b.first.to_path, b.second);
  });
  for (auto& [row, _] : link_rows) out.links.push_back(std::move(row));

  auto smallest_redirect = [&](uint64_t id) -> std::optional<std::string> {
    auto r = redirects.find(id);
    if (r == redirects.end() || r->second.empty()) return std::nullopt;
    return std::string(*std::min_element(r->second.begin(), r->second.end()));
  };

  // 5. Pages.
  for (const auto& [id, route] : routes) {
    PageRecord p;
    p.path = std::string(route.path);
    p.route_qname = std::string(route.qname);
    if (auto h = handlers.find(id); h != handlers.end() && !h->second.empty()) {
      std::optional<answers::Located> best;
      for (NodeId hid : h->second) {
        answers::Located l = locator.locate(hid);
        if (!best || l.qname < best->qname) best = std::move(l);
      }
      p.handler = best->qname;
      p.handler_file = best->file;
      p.handler_line = best->line;
    }
    p.redirect_to = smallest_redirect(id);
    p.catchall = route.catchall;
    if (auto in = inbound.find(id); in != inbound.end()) p.inbound_links = in->second;
    out.pages.push_back(std::move(p));
  }
  std::stable_sort(out.pages.begin(), out.pages.end(), [](const PageRecord& a, const PageRecord& b) {
    return std::tie(a.path, a.route_qname) < std::tie(b.path, b.route_qname);
  });

  // 6. The catch-all of a graph that absorbs a dead link from `file`. Each
  // graph's catch-alls are listed and ordered once, not per dead link.
  absl::flat_hash_map<uint64_t, std::vector<uint64_t>> catchalls;
  for (const auto& [id, r] : routes)
    if (r.catchall) catchalls[r.graph_index].push_back(id);
  for (auto& [_, ids] : catchalls)
    std::stable_sort(ids.begin(), ids.end(), [&](uint64_t a, uint64_t b) {
      return std::tie(routes[a].path, routes[a].qname) < std::tie(routes[b].path, routes[b].qname);
    });
  auto catchall_for = [&](uint64_t graph_index, const std::optional<std::string>& file) -> std::optional<uint64_t> {
    auto listed = catchalls.find(graph_index);
    if (listed == catchalls.end()) return std::nullopt;
    const std::vector<uint64_t>& candidates = listed->second;
    if (file) {
      std::optional<uint64_t> best;
      size_t best_len = 0;
      for (uint64_t id : candidates) {
        std::string_view owner = owner_of(routes[id].qname);
        if (owner.empty()) continue;
        bool holds = *file == owner ||
                     (file->size() > owner.size() && file->starts_with(owner) && (*file)[owner.size()] == '/');
        if (holds && (!best || owner.size() > best_len)) {
          best = id;
          best_len = owner.size();
        }
      }
      if (best) return best;
    }
    return candidates.front();
  };

  // 7. Dead links.
  uint64_t dropped = 0;
  std::set<std::pair<uint64_t, std::string>> seen_refs;
  const tarv_graph::view::GraphView view(graph);
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    for (const auto& ref : view.unresolved_refs_of(gi)) {
      if (ref.category != ec::NAVIGATES_TO || !view.kind_in(gi, ref.from)) continue;
      const auto* bare = std::get_if<tarv_code_domain::CallQualifier::Bare>(&ref.qualifier.v);
      if (!bare) continue;
      const std::string& text = bare->name;
      if (text.starts_with("href:")) continue;
      std::string_view cut = text;
      if (size_t q = cut.find_first_of("?#"); q != std::string_view::npos) cut = cut.substr(0, q);
      if (server_paths.contains(tarv_graph::resolvers::http::normalise_http_path(cut))) {
        ++dropped;
        continue;
      }
      if (!seen_refs.insert({ref.from.value, text}).second) continue;
      answers::Located from = locator.locate(ref.from);
      std::optional<std::string> absorbed;
      if (auto c = catchall_for(gi, from.file)) {
        absorbed = std::string(routes[*c].path);
        if (auto to = smallest_redirect(*c)) absorbed = fmt::format("{} -> {}", *absorbed, *to);
      }
      out.dead.push_back(DeadLink{std::move(from.qname), std::move(from.file), from.line, text, std::move(absorbed)});
    }
  }
  std::stable_sort(out.dead.begin(), out.dead.end(), [](const DeadLink& a, const DeadLink& b) {
    return std::tie(a.from_qname, a.link) < std::tie(b.from_qname, b.link);
  });
  if (dropped > 0) tarv_core::diag::linef("[pages] dead refs a server route serves, dropped: {}", dropped);

  // 8. Unlinked pages.
  for (const auto& [id, r] : routes) {
    if (r.catchall || inbound.contains(id)) continue;
    std::string_view trimmed = r.path;
    while (trimmed.starts_with('/')) trimmed.remove_prefix(1);
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    if (trimmed.empty()) continue;
    std::string_view owner = owner_of(r.qname);
    out.unlinked.push_back(owner.empty() ? std::string(r.path) : fmt::format("{} @{}", r.path, owner));
  }
  std::sort(out.unlinked.begin(), out.unlinked.end());
  return out;
}

std::string page_flow_json(const PageFlow& f) {
  tarv_core::json::Writer w;
  w.begin_object().key("pages").begin_array();
  for (const auto& p : f.pages) {
    w.begin_object().member("path", p.path).member("route_qname", p.route_qname).key("handler");
    w.value_or_null(p.handler);
    w.member_or_null("handler_file", p.handler_file);
    w.member_or_null("handler_line", p.handler_line);
    w.member_or_null("redirect_to", p.redirect_to);
    w.member_bool("catchall", p.catchall).member_u64("inbound_links", p.inbound_links).end_object();
  }
  w.end_array().key("links").begin_array();
  for (const auto& l : f.links) {
    w.begin_object().member("from_qname", l.from_qname).key("from_file");
    w.value_or_null(l.from_file);
    w.member_or_null("from_line", l.from_line);
    w.member("to_path", l.to_path).member("confidence", l.confidence).end_object();
  }
  w.end_array().key("dead").begin_array();
  for (const auto& d : f.dead) {
    w.begin_object().member("from_qname", d.from_qname).key("from_file");
    w.value_or_null(d.from_file);
    w.member_or_null("from_line", d.from_line);
    w.member("link", d.link).key("absorbed_by");
    w.value_or_null(d.absorbed_by);
    w.end_object();
  }
  w.end_array().key("unlinked").begin_array();
  for (const auto& u : f.unlinked) w.string(u);
  w.end_array().end_object();
  return w.take();
}

}  // namespace tarv_engine::pages
