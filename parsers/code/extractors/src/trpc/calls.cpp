// tRPC client calls: a hook or query on a path under a client root (`api`,
// `trpc`, `client`), or a direct call on a server-side caller variable made
// with createCaller.
#include <algorithm>
#include <array>
#include <set>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "parsers/code/extractors/src/kit/client_urls.h"
#include "parsers/code/extractors/src/kit/trpc_scan.h"
#include "parsers/code/extractors/src/trpc/trpc.h"

namespace tarv_code_extractors::trpc {

namespace {

namespace nk = tarv_code_domain::node_kind;

// The right-hand side of a declaration.
struct Rhs {
  std::vector<std::string_view> segments;
  bool call = false;
  bool curried = false;
  bool ends_with(std::string_view s) const { return !segments.empty() && segments.back() == s; }
};

// Reads `= [await] ident.seg...(...)(...)` from the "=" at `eq`.
Rhs read_rhs(std::string_view text, const Scan& scan, const Closers& closers, size_t eq) {
  Rhs rhs;
  size_t p = skip_space(text, eq + 1);
  if (text.substr(p).starts_with("await") && p + 5 < text.size() && is_space(text[p + 5]))
    p = skip_space(text, p + 5);
  const size_t end = ident_end(text, p);
  if (end == p || !scan.is_code(p)) return rhs;
  rhs.segments.push_back(text.substr(p, end - p));
  auto [segs, after] = dotted_segments(text, end);
  rhs.segments.insert(rhs.segments.end(), segs.begin(), segs.end());
  const size_t paren = skip_space(text, after);
  if (paren < text.size() && text[paren] == '(') {
    rhs.call = true;
    if (auto close = closers.of(paren)) {
      const size_t next = skip_space(text, *close + 1);
      rhs.curried = next < text.size() && text[next] == '(';
    }
  }
  return rhs;
}

// (declared name, right-hand side) of every declaration, in text order.
std::vector<std::pair<std::string_view, Rhs>> declarations(std::string_view text, const Scan& scan) {
  std::vector<std::pair<std::string_view, Rhs>> out;
  const Closers closers(scan);
  size_t i = 0;
  while (i < text.size()) {
    if (!word_start(text, i) || !scan.is_code(i) || !ident_start(text[i])) {
      ++i;
      continue;
    }
    const size_t end = ident_end(text, i);
    const std::string_view word = text.substr(i, end - i);
    std::string_view name = word;
    size_t name_end = end;
    const bool keyword = word == "const" || word == "let" || word == "var";
    if (keyword) {
      const size_t n = skip_space(text, end);
      const size_t n_end = ident_end(text, n);
      if (n == end || n_end == n) {
        i = end;
        continue;
      }
      name = text.substr(n, n_end - n);
      name_end = n_end;
    }
    size_t eq = skip_space(text, name_end);
    if (keyword && eq < text.size() && text[eq] == ':') {
      size_t j = eq + 1;
      while (j < text.size() && text[j] != '\n' && text[j] != ';' && !(text[j] == '=' && scan.is_code(j))) ++j;
      eq = j;
    }
    if (eq < text.size() && is_assign(text, eq)) out.emplace_back(name, read_rhs(text, scan, closers, eq));
    i = name_end;
  }
  return out;
}

std::vector<std::string> caller_variables(std::string_view text, const Scan& scan) {
  const auto decls = declarations(text, scan);
  std::set<std::string_view> factories{"createCallerFactory"};
  for (const auto& [name, rhs] : decls)
    if (!rhs.call && rhs.ends_with("createCallerFactory")) factories.insert(name);
  auto one_of = [](const Rhs& rhs, const std::set<std::string_view>& names) {
    return rhs.segments.size() == 1 && names.contains(rhs.segments.front());
  };
  std::set<std::string_view> creators{"createCaller"};
  for (const auto& [name, rhs] : decls) {
    if (rhs.call && !rhs.curried && (rhs.ends_with("createCallerFactory") || one_of(rhs, factories)))
      creators.insert(name);
    if (!rhs.call && rhs.segments.size() >= 2 && rhs.ends_with("createCaller")) creators.insert(name);
  }
  std::set<std::string> callers;
  for (const auto& [name, rhs] : decls) {
    if (!rhs.call) continue;
    if ((rhs.segments.size() >= 2 && rhs.ends_with("createCaller")) ||
        (rhs.ends_with("createCallerFactory") && rhs.curried) || one_of(rhs, creators) ||
        (one_of(rhs, factories) && rhs.curried))
      callers.insert(std::string(name));
  }
  return {callers.begin(), callers.end()};
}

}  // namespace

TrpcNodes extract_trpc_call_nodes(std::string_view text, tarv_core::NodeId module, tarv_core::RepoId repo) {
  TrpcNodes out;
  if (std::none_of(kCallMarkers.begin(), kCallMarkers.end(),
                   [&](std::string_view m) { return text.find(m) != std::string_view::npos; }))
    return out;
  const bool caller_factory = text.find("createCaller") != std::string_view::npos;
  const Scan scan(text);
  const std::vector<std::string> callers = caller_factory ? caller_variables(text, scan) : std::vector<std::string>{};
  absl::flat_hash_map<std::string, tarv_core::NodeId> emitted;
  anchor::LineCounter lines(text);
  for (const CallSite& site : scan_client_calls(text, scan, callers)) {
    const std::string qname = "rpc_call:" + site.path;
    auto [it, fresh] = emitted.try_emplace(qname, tarv_core::NodeId{});
    if (fresh) {
      it->second = tarv_core::NodeId::from_parts("code", repo, nk::RPC_CALL, qname);
      out.nodes.push_back(tarv_core::Node{it->second, repo, tarv_core::Confidence::Medium, {}});
      out.nav.record(it->second, site.path, qname, nk::RPC_CALL, module);
    }
    out.anchors.push_back({it->second, lines.line_of(site.offset)});
    out.callers += site.via_caller;
  }
  return out;
}

std::vector<std::pair<std::string, uint32_t>> trpc_client_hosts(std::string_view text) {
  if (std::none_of(kLinkCalls.begin(), kLinkCalls.end(),
                   [&](std::string_view m) { return text.find(m) != std::string_view::npos; }))
    return {};
  static constexpr std::array<std::string_view, 1> kKeys{"url"};
  std::vector<graphql::ClientSite> sites;
  for (std::string_view callee : kLinkCalls) {
    auto found = graphql::client_option_urls(text, callee, false, kKeys);
    sites.insert(sites.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return graphql::client_sites_in_order(text, std::move(sites));
}

}  // namespace tarv_code_extractors::trpc
