// The folding driver, its statistics, the hit record and external marking.
#include "engine/src/pipeline/grafts/endpoint_fold.h"

#include <fmt/format.h>

#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "graph/src/build_tasks.h"

namespace tarv_engine::endpoint_fold {

namespace json = tarv_core::json;
namespace ct = tarv_code_domain::cell_type;
namespace nk = tarv_code_domain::node_kind;
using tarv_code_domain::FileParse;

// ---- statistics ----------------------------------------------------------------

void FoldStats::add(const FoldStats& o) {
  folded += o.folded;
  captured += o.captured;
  preset += o.preset;
  marked_external += o.marked_external;
  configured_sites += o.configured_sites;
  by_wrapper += o.by_wrapper;
  by_base += o.by_base;
  prefixes.insert(o.prefixes.begin(), o.prefixes.end());
  for (const auto& [k, v] : o.unprefixed) unprefixed.insert_or_assign(k, v);
}

void FoldStats::report(std::string_view repo) const {
  using tarv_core::diag::linef;
  if (folded + captured != 0)
    linef("[endpoint-fold] folded {} endpoint paths, captured {} hosts repo={}", folded, captured, repo);
  if (captured + preset != 0)
    linef("[endpoint-host] {} client endpoints carry an authority (preset={}, captured={}) repo={}", captured + preset,
          preset, captured, repo);
  if (marked_external != 0)
    linef("[endpoint-external] {} client endpoint sites name a public host outside the repo's configuration "
          "(configured sites={}) repo={}",
          marked_external, configured_sites, repo);
  if (by_wrapper + by_base != 0)
    linef("[endpoint-prefix] prefixed {} endpoint paths (wrapper={} base={}) prefixes={} repo={}", by_wrapper + by_base,
          by_wrapper, by_base, fmt::join(prefixes, ","), repo);
  for (const auto& [project, reason] : unprefixed)
    linef("[endpoint-base] project {} not prefixed: {} repo={}", project, reason, repo);
}

// ---- external hosts ------------------------------------------------------------

std::string host_normal_form(std::string_view h) {
  if (size_t at = h.rfind('@'); at != std::string_view::npos) h.remove_prefix(at + 1);
  if (size_t colon = h.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = h.substr(colon + 1);
    bool digits = true;
    for (char c : port) digits = digits && tarv_core::ascii::is_digit(c);
    if (digits) h = h.substr(0, colon);
  }
  while (!h.empty() && h.back() == '.') h.remove_suffix(1);
  return tarv_core::ascii::lower(h);
}

std::string site_of(std::string_view host) {
  std::vector<std::string_view> labels;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  size_t keep = 2;
  if (labels.size() > 2 && labels.back().size() == 2 &&
      tarv_core::ascii::is_one_of(labels[labels.size() - 2], {"com", "net", "org", "gov", "edu", "co", "ac"}))
    keep = 3;
  if (labels.size() < keep) return std::string(host);
  std::string out;
  for (size_t i = labels.size() - keep; i < labels.size(); ++i) {
    if (!out.empty()) out += '.';
    out += labels[i];
  }
  return out;
}

void insert_site(std::set<std::string>& sites, std::string_view host) {
  std::string h = host_normal_form(host);
  if (h.empty() || h.find("${") != std::string::npos) return;
  sites.insert(site_of(h));
}

bool host_is_literal(const Fields& f) {
  if (f.members.empty()) return true;
  const std::string* tmpl = f.string("template");
  if (!tmpl) return true;
  std::string_view head = *tmpl;
  if (size_t i = head.find("${"); i != std::string_view::npos) head = head.substr(0, i);
  size_t scheme = head.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view auth = head.substr(scheme + 3);
  auth = auth.substr(0, auth.find_first_of("/?#"));
  const std::string* host = f.string("host");
  if (!host || auth.empty()) return false;
  return host_normal_form(auth) == host_normal_form(*host);
}

bool is_external(const Fields& f, const std::set<std::string>& sites) {
  if (f.members.empty() || f.find("external")) return false;
  if (!host_is_literal(f)) return false;
  const std::string* host = f.string("host");
  if (!host) return false;
  const std::string h = host_normal_form(*host);
  if (h.empty() || h.find('.') == std::string::npos || h.front() == '[' || h.find(':') != std::string::npos)
    return false;
  if (h.find_first_not_of("0123456789.") == std::string::npos) return false;
  std::string_view last = std::string_view(h).substr(h.rfind('.') + 1);
  if (tarv_core::ascii::is_one_of(last, {"lan", "svc", "test", "local", "example", "invalid", "internal", "localhost",
                                         "localdomain"}))
    return false;
  if (h == "home.arpa" || h.ends_with(".home.arpa")) return false;
  const std::string site = site_of(h);
  if (tarv_core::ascii::is_one_of(site, {"example.com", "example.net", "example.org"})) return false;
  return !sites.contains(site);
}

namespace {

// Whether a constant's name says it is configuration: dotted, SCREAMING, or pinned.
bool configured_name(std::string_view name, const ConstTable& consts) {
  if (name.find('.') != std::string_view::npos) return true;
  bool screaming = !name.empty(), upper = false;
  for (char c : name) {
    upper = upper || tarv_core::ascii::is_upper(c);
    screaming = screaming && (tarv_core::ascii::is_upper(c) || tarv_core::ascii::is_digit(c) || c == '_');
  }
  if (screaming && upper) return true;
  return consts.is_pinned(name);
}

// Calls `fn(node, cell, fields)` for every endpoint hit of a parse: an
// ENDPOINT node with exactly one ENDPOINT_HIT cell holding a record.
// Records per task when records are read on the pool.
constexpr size_t kRecordGrain = 32;

template <typename Fn>
void for_each_hit(FileParse& p, Fn&& fn) {
  if (p.nav.node_kinds.empty()) return;
  for (auto& node : p.nodes) {
    auto k = p.nav.node_kinds.find(node.id);
    if (k == p.nav.node_kinds.end() || k->second != nk::ENDPOINT) continue;
    tarv_core::Cell* hit = nullptr;
    size_t hits = 0;
    for (auto& c : node.cells)
      if (c.cell_type == ct::ENDPOINT_HIT) {
        ++hits;
        hit = &c;
      }
    if (hits != 1) continue;
    auto f = tarv_code_domain::cells::read<Fields>(*hit);
    if (!f) continue;
    fn(*hit, *f);
  }
}

}  // namespace

FoldStats fold_repo(std::span<FileParse* const> parses, const ConstTable& consts, tarv_core::RepoId repo,
                    std::span<const tarv_code_domain::project_roots::ProjectRoot> roots) {
  namespace tasks = tarv_graph::build::tasks;
  const PrefixContext ctx = PrefixContext::build(parses, consts, roots);
  FoldStats out;
  out.unprefixed = ctx.unprefixed;
  // Each record's endpoints are folded on their own, on the pool; what the
  // records report is added in record order.
  struct Folded {
    FoldStats stats;
    bool endpoints = false;
  };
  const std::vector<Folded> folded = tasks::map_indexed(parses.size(), kRecordGrain, [&](size_t i) {
    if (!holds_endpoint(*parses[i])) return Folded{};
    return Folded{fold_endpoint_paths_with(*parses[i], consts, repo, ctx), true};
  });
  // Folding moves endpoints but never makes one: only the records that held
  // one are read again.
  std::vector<FileParse*> hits;
  for (size_t i = 0; i < folded.size(); ++i) {
    out.add(folded[i].stats);
    if (folded[i].endpoints) hits.push_back(parses[i]);
  }

  std::set<std::string> sites;
  for (const auto& [name, value] : consts.entries()) {
    if (value.find("://") == std::string::npos || !configured_name(name, consts)) continue;
    if (auto host = tarv_code_domain::endpoint::url_split(value).host) insert_site(sites, *host);
  }
  // The hosts the records name are gathered on the pool and taken in
  // record order.
  const std::vector<std::vector<std::string>> named =
      tasks::map_indexed(hits.size(), kRecordGrain, [&](size_t i) {
        std::vector<std::string> hosts;
        for_each_hit(*hits[i], [&](tarv_core::Cell&, const Fields& f) {
          if (host_is_literal(f)) return;
          if (const std::string* h = f.string("host")) hosts.push_back(*h);
          if (const json::Value* hs = f.find("hosts"); hs && hs->is_array())
            for (const auto& item : hs->items)
              if (item.is_string()) hosts.push_back(item.text);
        });
        return hosts;
      });
  for (const auto& hosts : named)
    for (const std::string& h : hosts) insert_site(sites, h);
  const std::vector<uint64_t> marked = tasks::map_indexed(hits.size(), kRecordGrain, [&](size_t i) {
    uint64_t n = 0;
    for_each_hit(*hits[i], [&](tarv_core::Cell& cell, Fields& f) {
      if (!is_external(f, sites)) return;
      f.set("external", json::Value::of_bool(true));
      cell = tarv_code_domain::cells::to_cell(f);
      ++n;
    });
    return n;
  });
  FoldStats marks;
  for (uint64_t n : marked) marks.marked_external += n;
  marks.configured_sites = sites.size();
  out.add(marks);
  return out;
}

}  // namespace tarv_engine::endpoint_fold
