// tRPC client calls: a hook or query on a path under a client root (`api`,
// `trpc`, `client`), or a direct call on a server-side caller variable made
// with createCaller.
#include <algorithm>
#include <array>
#include <set>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "parsers/code/extractors/src/graphql/client_hosts.h"
#include "parsers/code/extractors/src/trpc/scan.h"
#include "parsers/code/extractors/src/trpc/trpc.h"

namespace tarv_code_extractors::trpc {

namespace {

namespace nk = tarv_code_domain::node_kind;

constexpr std::array<std::string_view, 3> kClientRoots{"api", "client", "trpc"};
constexpr std::array<std::string_view, 7> kCallVerbs{"query",           "mutate",           "useQuery",
                                                     "useMutation",     "useSubscription",  "useSuspenseQuery",
                                                     "useInfiniteQuery"};
constexpr std::array<std::string_view, 4> kExcludedClient{"useSuspenseQueries", "useContext", "useQueries",
                                                          "useUtils"};
constexpr std::array<std::string_view, 6> kExcludedCaller{"useUtils",     "useContext",          "useQueries",
                                                          "createCaller", "useSuspenseQueries", "createCallerFactory"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

bool word_start(std::string_view text, size_t pos) {
  if (pos == 0) return true;
  const char c = text[pos - 1];
  return !(ident_byte(c) || c == '.');
}

std::string join(std::span<const std::string_view> segments) {
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('.');
    out.append(segments[i]);
  }
  return out;
}

// The right-hand side of a declaration.
struct Rhs {
  std::vector<std::string_view> segments;
  bool call = false;
  bool curried = false;
  bool ends_with(std::string_view s) const { return !segments.empty() && segments.back() == s; }
};

// Reads `= [await] ident.seg...(...)(...)` from the "=" at `eq`.
Rhs read_rhs(std::string_view text, const Scan& scan, size_t eq) {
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
    if (auto close = scan.close_of(paren)) {
      const size_t next = skip_space(text, *close + 1);
      rhs.curried = next < text.size() && text[next] == '(';
    }
  }
  return rhs;
}

// (declared name, right-hand side) of every declaration, in text order.
std::vector<std::pair<std::string_view, Rhs>> declarations(std::string_view text, const Scan& scan) {
  std::vector<std::pair<std::string_view, Rhs>> out;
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
    if (eq < text.size() && is_assign(text, eq)) out.emplace_back(name, read_rhs(text, scan, eq));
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

std::pair<std::vector<std::string_view>, size_t> dotted_segments(std::string_view text, size_t position) {
  std::vector<std::string_view> segments;
  size_t pos = position;
  while (segments.size() < 5) {
    size_t p = skip_space(text, pos);
    if (p >= text.size() || text[p] != '.') break;
    p = skip_space(text, p + 1);
    const size_t end = ident_end(text, p);
    if (end == p) break;
    segments.push_back(text.substr(p, end - p));
    pos = end;
  }
  return {std::move(segments), pos};
}

bool is_assign(std::string_view text, size_t p) {
  if (p >= text.size() || text[p] != '=') return false;
  if (p > 0 && std::string_view("!%&*+-/<=>?^|").find(text[p - 1]) != std::string_view::npos) return false;
  return !(p + 1 < text.size() && (text[p + 1] == '=' || text[p + 1] == '>'));
}

std::vector<CallSite> scan_client_calls(std::string_view text, const Scan& mask,
                                        const std::vector<std::string>& caller_roots) {
  std::vector<CallSite> out;
  size_t i = 0;
  while (i < text.size()) {
    if (!ident_start(text[i]) || !word_start(text, i) || !mask.is_code(i)) {
      ++i;
      continue;
    }
    const size_t end = ident_end(text, i);
    const std::string_view ident = text.substr(i, end - i);
    const bool caller = std::find(caller_roots.begin(), caller_roots.end(), ident) != caller_roots.end();
    if (!caller && !listed(kClientRoots, ident)) {
      i = end;
      continue;
    }
    auto [segments, after] = dotted_segments(text, end);
    const size_t next = skip_space(text, after);
    const bool opens = next < text.size() && text[next] == '(';
    if (caller) {
      const bool clean = std::none_of(segments.begin(), segments.end(),
                                      [](std::string_view s) { return listed(kExcludedCaller, s); });
      if (opens && !segments.empty() && segments.size() <= 4 && clean)
        out.push_back({join(segments), i, true});
    } else if (opens && segments.size() >= 2 && segments.size() <= 4 && listed(kCallVerbs, segments.back())) {
      const std::span<const std::string_view> path(segments.data(), segments.size() - 1);
      const bool clean =
          std::none_of(path.begin(), path.end(), [](std::string_view s) { return listed(kExcludedClient, s); });
      if (clean) out.push_back({join(path), i, false});
    }
    i = std::max(after, end);
  }
  return out;
}

bool is_trpc_client_line(std::string_view line) {
  if (line.find("trpc") == std::string_view::npos && line.find("api") == std::string_view::npos &&
      line.find("client") == std::string_view::npos)
    return false;
  const Scan scan(line);
  return !scan_client_calls(line, scan, {}).empty();
}

TrpcNodes extract_trpc_call_nodes(std::string_view text, tarv_core::NodeId module, tarv_core::RepoId repo) {
  TrpcNodes out;
  if (std::none_of(kCallMarkers.begin(), kCallMarkers.end(),
                   [&](std::string_view m) { return text.find(m) != std::string_view::npos; }))
    return out;
  const bool caller_factory = text.find("createCaller") != std::string_view::npos;
  const Scan scan(text);
  const std::vector<std::string> callers = caller_factory ? caller_variables(text, scan) : std::vector<std::string>{};
  absl::flat_hash_map<std::string, tarv_core::NodeId> emitted;
  for (const CallSite& site : scan_client_calls(text, scan, callers)) {
    const std::string qname = "rpc_call:" + site.path;
    auto [it, fresh] = emitted.try_emplace(qname, tarv_core::NodeId{});
    if (fresh) {
      it->second = tarv_core::NodeId::from_parts("code", repo, nk::RPC_CALL, qname);
      out.nodes.push_back(tarv_core::Node{it->second, repo, tarv_core::Confidence::Medium, {}});
      out.nav.record(it->second, site.path, qname, nk::RPC_CALL, module);
    }
    out.anchors.push_back({it->second, anchor::line_of(text, site.offset)});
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
