// Tying annotated declarations to routes, merging them per route, and the
// operation nodes they become.
#include <algorithm>
#include <array>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/cells/route_method.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/kit/decorator_paths.h"
#include "parsers/code/extractors/src/kit/contract_nodes.h"
#include "parsers/code/extractors/src/openapi_annot/decl.h"
#include "parsers/code/extractors/src/openapi_annot/openapi_annot.h"

namespace tarv_code_extractors::openapi_annot {

namespace ascii = tarv_core::ascii;
namespace nk = tarv_code_domain::node_kind;
using tarv_code_domain::FileParse;

namespace {

struct NestRoute {
  std::string_view decorator, method;
};
constexpr std::array<NestRoute, 7> kNestRoutes{{{"Get", "GET"},
                                                {"Post", "POST"},
                                                {"Put", "PUT"},
                                                {"Patch", "PATCH"},
                                                {"Delete", "DELETE"},
                                                {"Head", "HEAD"},
                                                {"Options", "OPTIONS"}}};

struct Pending {
  std::string method, path, raw_path;
  Decl decl;
  std::string_view framework;
  uint32_t line = 0;
};

struct FwStat {
  std::string_view framework;
  uint64_t ops = 0;
  uint64_t unkeyed = 0;
};

using Pair = std::pair<std::string, std::string>;

// The methods of route `r` from its ROUTE_METHOD cells, in cell order: a
// text cell trimmed, a JSON cell's "method" as it stands.
std::vector<std::string> route_methods(const FileParse& parse, tarv_core::NodeId r) {
  std::vector<std::string> out;
  for (const tarv_core::Node& n : parse.nodes) {
    if (n.id != r) continue;
    for (const tarv_core::Cell& c : n.cells) {
      if (c.cell_type != tarv_code_domain::cell_type::ROUTE_METHOD) continue;
      if (std::optional<std::string> m = tarv_code_domain::cells::route_verb(c))
        out.push_back(c.payload.is_text() ? std::string(tarv_core::unicode::trim(*m)) : std::move(*m));
    }
  }
  return out;
}

std::vector<Key> keys_of_pairs(const std::vector<Pair>& pairs, uint32_t line) {
  std::vector<Key> keys;
  for (const Pair& pair : pairs) {
    const std::string& method = pair.first;
    const std::string& path = pair.second;
    const std::string lower = ascii::lower(method);
    if (path.empty() || !contracts::is_route_verb(lower)) continue;
    // A route under a catch-all route of the same handler is that route's.
    const bool under_any = std::any_of(pairs.begin(), pairs.end(), [&](const Pair& o) {
      const std::string& q = o.second;
      return o.first == "ANY" && q.size() > path.size() && q.starts_with(path) &&
             (path.back() == '/' || q[path.size()] == '/');
    });
    if (under_any) continue;
    if (std::any_of(keys.begin(), keys.end(), [&](const Key& k) { return k.method == method && k.path == path; }))
      continue;
    keys.push_back(Key{method, path, path, line});
  }
  return keys;
}

// The routes of the innermost method or function around a Java or C# unit.
std::vector<Key> owner_keys(const FileParse& parse, const anchor::SpanIndex& spans, uint32_t line) {
  const auto owner = std::find_if(spans.begin(), spans.end(),
                                  [&](const anchor::SpanEntry& e) { return e.start <= line && line <= e.end; });
  if (owner == spans.end() || parse.edges.empty() || parse.nav.node_kinds.empty()) return {};
  std::vector<Pair> pairs;
  for (const tarv_core::Edge& e : parse.edges) {
    if (e.category != tarv_code_domain::edge_category::HANDLED_BY || e.to != owner->symbol) continue;
    const auto kind = parse.nav.node_kinds.find(e.from);
    if (kind == parse.nav.node_kinds.end() || kind->second != nk::ROUTE) continue;
    const auto q = parse.nav.node_qnames.find(e.from);
    if (q == parse.nav.node_qnames.end()) continue;
    const std::string_view qname = q.text();
    if (qname.starts_with("route:")) {
      for (std::string& m : route_methods(parse, e.from)) pairs.emplace_back(std::move(m), std::string(qname.substr(6)));
    } else if (const size_t sp = qname.find(' '); sp != std::string_view::npos) {
      pairs.emplace_back(ascii::upper(qname.substr(0, sp)), std::string(qname.substr(sp + 1)));
    }
  }
  return keys_of_pairs(pairs, line);
}

std::vector<Key> nest_keys(const Unit& unit, const std::optional<std::string>& prefix) {
  std::vector<Pair> pairs;
  for (const Annot& a : unit.annots)
    for (const NestRoute& r : kNestRoutes) {
      if (a.name != r.decorator) continue;
      const std::string sub = ts_routes::extract_decorator_string(a.text).value_or("");
      Pair p{std::string(r.method), ts_routes::combine_nest_paths(prefix.value_or(""), sub)};
      if (std::find(pairs.begin(), pairs.end(), p) == pairs.end()) pairs.push_back(std::move(p));
    }
  std::vector<Key> keys;
  for (auto& [m, p] : pairs) keys.push_back(Key{m, p, p, unit.line});
  return keys;
}

std::string provenance(const Pending& p) {
  std::string out = "{\"provenance\":\"contract\",\"source\":";
  tarv_core::json::append_string(out, p.framework);
  for (auto [k, v] : {std::pair<std::string_view, std::string_view>{"method", p.method}, {"path", p.path},
                      {"raw_path", p.raw_path}}) {
    out += ",\"";
    out += k;
    out += "\":";
    tarv_core::json::append_string(out, v);
  }
  out += contracts::operation_id_field(p.decl.operation_id);
  if (p.decl.summary) {
    out += ",\"summary\":";
    tarv_core::json::append_string(out, *p.decl.summary);
  }
  if (!p.decl.statuses.empty()) {
    out += ",\"responses\":[";
    for (size_t i = 0; i < p.decl.statuses.size(); ++i) {
      if (i) out.push_back(',');
      tarv_core::json::append_string(out, p.decl.statuses[i]);
    }
    out += "]";
  }
  if (!p.decl.response_types.empty()) {
    out += ",\"response_types\":{";
    for (size_t i = 0; i < p.decl.response_types.size(); ++i) {
      if (i) out.push_back(',');
      tarv_core::json::append_string(out, p.decl.response_types[i].first);
      out.push_back(':');
      tarv_core::json::append_string(out, p.decl.response_types[i].second);
    }
    out += "}";
  }
  out += "}";
  return out;
}

void merge(Pending& into, const Decl& decl) {
  if (!into.decl.summary) into.decl.summary = decl.summary;
  if (!into.decl.operation_id) into.decl.operation_id = decl.operation_id;
  for (const std::string& s : decl.statuses) into.decl.response(s, decl.type_of(s));
}

}  // namespace

contracts::ContractNodes extract_annotated_ops(std::string_view source, std::string_view file,
                                               std::string_view language, const FileParse& parse,
                                               tarv_core::NodeId parent, tarv_core::RepoId repo) {
  contracts::ContractNodes acc;
  const std::optional<Gates> gates = gates_of(language, source);
  if (!gates) return acc;
  const Family family = gates->family;
  const std::vector<Unit> units = family == Family::Go     ? go_blocks(source)
                                  : family == Family::Ruby ? rswag_blocks(source)
                                                           : annotation_blocks(source, family == Family::CSharp);
  anchor::SpanIndex spans;
  if (family == Family::Java || family == Family::CSharp) {
    constexpr std::array<tarv_core::NodeKindId, 2> kOwners{nk::METHOD, nk::FUNCTION};
    spans = anchor::build_span_index(parse.nodes, parse.nav.node_kinds, kOwners);
  }
  std::optional<std::string> prefix;
  std::vector<Pending> pending;
  std::vector<FwStat> stats;
  for (const Unit& unit : units) {
    for (const Annot& a : unit.annots)
      if (a.name == "Controller") {
        prefix = ts_routes::extract_decorator_string(a.text);
        break;
      }
    std::optional<std::pair<std::string_view, Decl>> op = interpret(*gates, unit);
    if (!op || op->second.hidden) continue;
    const std::vector<Key> keys = unit.routes                  ? *unit.routes
                                  : family == Family::TypeScript ? nest_keys(unit, prefix)
                                                                 : owner_keys(parse, spans, unit.line);
    auto stat = std::find_if(stats.begin(), stats.end(), [&](const FwStat& s) { return s.framework == op->first; });
    if (stat == stats.end()) stat = stats.insert(stats.end(), FwStat{op->first});
    if (keys.empty()) ++stat->unkeyed;
    for (const Key& k : keys) {
      auto same = std::find_if(pending.begin(), pending.end(),
                               [&](const Pending& p) { return p.method == k.method && p.path == k.path; });
      if (same != pending.end()) {
        merge(*same, op->second);
        continue;
      }
      pending.push_back(Pending{k.method, k.path, k.raw_path, op->second, op->first, k.line});
      ++stat->ops;
    }
  }
  for (const Pending& p : pending)
    contracts::push_op(acc, contracts::contract_qname(file, p.method + ":" + p.path), p.method + " " + p.path,
                       p.decl.operation_id, file, p.line, provenance(p), parent, repo);
  for (const FwStat& s : stats)
    tarv_core::diag::linef("[openapi-annot] framework={} ops={} unkeyed={} in {}", s.framework, s.ops, s.unkeyed, file);
  return acc;
}

}  // namespace tarv_code_extractors::openapi_annot
