#include "engine/src/contracts/spec_status.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/evidence.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/cells/route_method.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/confidence.h"
#include "core/src/diag.h"
#include "core/src/json_reader.h"
#include "core/src/unicode.h"
#include "engine/src/flows/keying.h"
#include "graph/src/view.h"

namespace tarv_engine::spec_status {

namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
namespace json = tarv_core::json;

namespace {

std::string verb_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool known_method(std::string_view m) {
  static constexpr std::array<std::string_view, 8> kMethods{"GET",   "PUT",   "POST",   "HEAD",
                                                            "PATCH", "TRACE", "DELETE", "OPTIONS"};
  return std::find(kMethods.begin(), kMethods.end(), m) != kMethods.end();
}

// The method text of a "route:" qname: its ROUTE_METHOD cells, upper-cased,
// without empties and repeats, joined with ",".
std::string route_methods(const tarv_graph::view::NodeRef& node) {
  std::vector<std::string> methods;
  for (const tarv_core::Cell& c : node.cells()) {
    if (c.cell_type != ct::ROUTE_METHOD) continue;
    std::optional<std::string> verb;
    if (c.payload.is_json()) {
      verb = tarv_code_domain::cells::route_verb(c);
    } else if (auto t = tarv_code_domain::cells::text_of(c)) {
      verb = std::string(tarv_core::ascii::trim_c_space(*t));
    }
    if (!verb) continue;
    std::string up = verb_upper(*verb);
    if (up.empty() || std::find(methods.begin(), methods.end(), up) != methods.end()) continue;
    methods.push_back(std::move(up));
  }
  if (methods.empty()) return "ANY";
  std::string out;
  for (const std::string& m : methods) {
    if (!out.empty()) out += ",";
    out += m;
  }
  return out;
}

std::optional<ServerRoute> route_of(const tarv_graph::view::NodeRef& node, std::string_view qname) {
  std::string_view base = tarv_code_domain::endpoint::split_owner(qname).route;
  ServerRoute r;
  r.node = node.id();
  r.repo = node.repo();
  if (base.starts_with("route:")) {
    r.path = std::string(base.substr(6));
    r.method = route_methods(node);
    return r;
  }
  size_t space = base.find(' ');
  if (space != std::string_view::npos && space + 1 < base.size() && base[space + 1] == '/') {
    r.method = verb_upper(base.substr(0, space));
    r.path = std::string(base.substr(space + 1));
  } else {
    r.method = "ANY";
    r.path = std::string(base);
  }
  return r;
}

// The declaration a contract operation node carries, feature left empty
// when the cell names none.
std::optional<DeclaredOp> declared_of(const tarv_graph::view::NodeRef& node) {
  const tarv_core::Cell* origin = nullptr;
  for (const tarv_core::Cell& c : node.cells())
    if (c.cell_type == ct::ORIGIN && c.payload.is_json()) {
      origin = &c;
      break;
    }
  if (!origin) return std::nullopt;
  auto text = tarv_code_domain::cells::stored_text(*origin);
  if (!text || text->find("\"contract\"") == std::string_view::npos) return std::nullopt;
  auto v = json::parse(*text);
  if (!v.ok()) return std::nullopt;
  auto str = [&](std::string_view key) -> const std::string* {
    const json::Value* m = v->find(key);
    return m ? m->as_string() : nullptr;
  };
  const std::string* provenance = str("provenance");
  const std::string* source = str("source");
  const std::string* method = str("method");
  const std::string* path = str("path");
  if (!provenance || *provenance != "contract") return std::nullopt;
  if (!source || (*source != "feature_yaml" && *source != "openapi")) return std::nullopt;
  if (!method || !known_method(verb_upper(*method)) || !path) return std::nullopt;
  DeclaredOp op;
  if (const std::string* f = str("feature"); f && !f->empty()) op.feature = *f;
  op.method = verb_upper(*method);
  op.path = *path;
  op.source = *source;
  op.node = node.id();
  return op;
}

struct Link {
  size_t route;
  std::optional<std::string> pairing;
  tarv_core::Confidence confidence;
};

}  // namespace

std::string fallback_feature(const std::optional<std::string>& file) {
  if (!file) return "(unplaced)";
  std::filesystem::path p(*file);
  if (!p.has_filename() || p.filename() == "..") return "(unplaced)";
  std::string stem = p.stem().string();
  if (stem.empty()) return "(unplaced)";
  return tarv_core::unicode::to_valid_utf8(stem);
}

SpecStatusRow declared_row(const DeclaredOp& op, std::string status, std::optional<std::string> confidence,
                           std::optional<std::string> pairing, std::optional<Located> route,
                           std::optional<Located> handler, std::optional<Located> decl) {
  return SpecStatusRow{op.feature,         op.source,        op.method,          op.path,
                       std::move(status),  std::move(confidence), std::move(pairing), std::move(route),
                       std::move(handler), std::move(decl)};
}

absl::flat_hash_map<NodeId, size_t> route_index(const std::vector<ServerRoute>& routes) {
  absl::flat_hash_map<NodeId, size_t> out;
  for (size_t i = 0; i < routes.size(); ++i) out[routes[i].node] = i;
  return out;
}

void sort_rows(std::vector<SpecStatusRow>& rows) {
  auto rank = [](const std::string& s) { return s == "implemented" ? 0 : s == "declared_missing" ? 1 : 2; };
  auto id = [](const std::optional<Located>& l) { return l ? l->id.value : uint64_t{0}; };
  std::stable_sort(rows.begin(), rows.end(), [&](const SpecStatusRow& a, const SpecStatusRow& b) {
    if (a.feature.has_value() != b.feature.has_value()) return a.feature.has_value();
    if (a.feature != b.feature) return *a.feature < *b.feature;
    if (rank(a.status) != rank(b.status)) return rank(a.status) < rank(b.status);
    if (a.path != b.path) return a.path < b.path;
    if (a.method != b.method) return a.method < b.method;
    if (id(a.route) != id(b.route)) return id(a.route) < id(b.route);
    return id(a.decl) < id(b.decl);
  });
}

std::string SpecStatus::summary() const {
  uint64_t d = 0, i = 0, m = 0, u = 0;
  for (const auto& [name, t] : by_feature) {
    d += t.declared;
    i += t.implemented;
    m += t.declared_missing;
  }
  for (const SpecStatusRow& r : rows) u += r.status == "undeclared";
  return fmt::format("features={} declared={} implemented={} declared_missing={} undeclared={} ungoverned={}",
                     by_feature.size(), d, i, m, u, ungoverned_routes);
}

namespace {

void write_status_opt(tarv_core::json::Writer& w, const std::optional<std::string>& s) {
  if (s)
    w.string(*s);
  else
    w.null();
}

void write_status_opt(tarv_core::json::Writer& w, const std::optional<Located>& l) {
  if (l)
    answers::write_located(w, *l);
  else
    w.null();
}

}  // namespace

void write_row(tarv_core::json::Writer& w, const SpecStatusRow& r) {
  w.begin_object().key("feature");
  write_status_opt(w, r.feature);
  w.key("source");
  write_status_opt(w, r.source);
  w.member("method", r.method).member("path", r.path).member("status", r.status).key("confidence");
  write_status_opt(w, r.confidence);
  w.key("pairing");
  write_status_opt(w, r.pairing);
  w.key("route");
  write_status_opt(w, r.route);
  w.key("handler");
  write_status_opt(w, r.handler);
  w.key("decl");
  write_status_opt(w, r.decl);
  w.end_object();
}

std::string SpecStatus::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object().key("rows").begin_array();
  for (const SpecStatusRow& r : rows) write_row(w, r);
  w.end_array().key("by_feature").begin_object();
  for (const auto& [name, t] : by_feature)
    w.key(name)
        .begin_object()
        .member_u64("declared", t.declared)
        .member_u64("implemented", t.implemented)
        .member_u64("declared_missing", t.declared_missing)
        .end_object();
  w.end_object().key("governed_services").begin_array();
  for (const std::string& s : governed_services) w.string(s);
  w.end_array().member_u64("ungoverned_routes", ungoverned_routes).end_object();
  return w.take();
}

SpecStatus spec_status(const MergedGraph& graph, const std::map<tarv_core::RepoId, std::string>& labels,
                       const std::optional<std::string>& feature) {
  answers::Locator locator(graph);
  std::vector<ServerRoute> routes;
  std::vector<DeclaredOp> ops;
  absl::flat_hash_set<NodeId> seen;
  for (const tarv_graph::view::NodeRef node : tarv_graph::view::GraphView(graph).nodes()) {
    const std::optional<tarv_core::NodeKindId> kind = node.kind();
    if (!kind) continue;
    if (*kind == nk::ROUTE) {
      if (tarv_code_domain::cells::marks_nav_route(node.cells())) continue;
      const std::optional<std::string_view> q = node.qname_if();
      if (!q || !seen.insert(node.id()).second) continue;
      if (auto r = route_of(node, *q)) routes.push_back(std::move(*r));
    } else if (*kind == nk::DOC_SECTION) {
      if (node.cells().empty()) continue;
      auto op = declared_of(node);
      if (!op || seen.contains(node.id())) continue;
      if (op->feature.empty()) op->feature = fallback_feature(locator.file_of(node.id()));
      seen.insert(node.id());
      ops.push_back(std::move(*op));
    }
  }

  absl::flat_hash_map<NodeId, size_t> route_at = route_index(routes);
  absl::flat_hash_map<NodeId, size_t> op_at;
  for (size_t i = 0; i < ops.size(); ++i) op_at.try_emplace(ops[i].node, i);
  std::vector<std::vector<Link>> links(ops.size());
  std::vector<std::optional<NodeId>> handlers(routes.size());
  for (const tarv_core::Edge& e : graph.all_edges()) {
    if (e.category == ec::DOCUMENTS) {
      auto o = op_at.find(e.from);
      auto r = route_at.find(e.to);
      if (o == op_at.end() || r == route_at.end()) continue;
      auto& list = links[o->second];
      if (std::any_of(list.begin(), list.end(), [&](const Link& l) { return l.route == r->second; })) continue;
      std::optional<std::string> word;
      for (const tarv_core::Cell& c : e.cells) {
        if (c.cell_type != ct::EVIDENCE) continue;
        if (c.payload.is_bytes()) break;
        auto ev = tarv_code_domain::cells::read<tarv_code_domain::evidence::Evidence>(c);
        if (ev && ev->emitter == "pass:contract_link" && ev->rule && (*ev->rule == "exact" || *ev->rule == "prefix"))
          word = *ev->rule;
        break;
      }
      list.push_back(Link{r->second, std::move(word), e.confidence});
    } else if (e.category == ec::HANDLED_BY) {
      auto r = route_at.find(e.from);
      if (r != route_at.end() && !handlers[r->second]) handlers[r->second] = e.to;
    }
  }

  trace::Keying keying = trace::default_keying(graph);
  std::vector<Located> route_loc;
  std::vector<std::optional<Located>> handler_loc;
  std::vector<std::optional<std::string>> service;
  for (size_t i = 0; i < routes.size(); ++i) {
    route_loc.push_back(locator.locate(routes[i].node));
    handler_loc.push_back(handlers[i] ? std::optional<Located>(locator.locate(*handlers[i])) : std::nullopt);
    std::optional<std::string> file = handler_loc.back() && handler_loc.back()->file ? handler_loc.back()->file
                                                                                      : route_loc.back().file;
    if (file)
      service.push_back(trace::service_of(*file, routes[i].repo, keying, labels));
    else if (keying.form == trace::Keying::Form::PerRepo)
      service.push_back(trace::service_of("", routes[i].repo, keying, labels));
    else
      service.push_back(std::nullopt);
  }

  std::vector<bool> implemented(routes.size(), false);
  std::set<std::string> governed;
  for (const auto& list : links)
    for (const Link& l : list) {
      implemented[l.route] = true;
      if (service[l.route]) governed.insert(*service[l.route]);
    }

  SpecStatus out;
  for (size_t i = 0; i < ops.size(); ++i) {
    const DeclaredOp& op = ops[i];
    if (feature && op.feature != *feature) continue;
    FeatureTally& t = out.by_feature[op.feature];
    ++t.declared;
    Located decl = locator.locate(op.node);
    if (!links[i].empty()) {
      ++t.implemented;
      for (const Link& l : links[i])
        out.rows.push_back(declared_row(op, "implemented", std::string(tarv_core::confidence_text(l.confidence)),
                                        l.pairing, route_loc[l.route], handler_loc[l.route], decl));
    } else {
      ++t.declared_missing;
      out.rows.push_back(declared_row(op, "declared_missing", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      decl));
    }
  }
  for (size_t i = 0; i < routes.size(); ++i) {
    if (implemented[i]) continue;
    if (service[i] && governed.contains(*service[i])) {
      if (!feature)
        out.rows.push_back(SpecStatusRow{std::nullopt, std::nullopt, routes[i].method, routes[i].path, "undeclared",
                                         std::nullopt, std::nullopt, route_loc[i], handler_loc[i], std::nullopt});
    } else {
      ++out.ungoverned_routes;
    }
  }
  sort_rows(out.rows);
  out.governed_services.assign(governed.begin(), governed.end());
  tarv_core::diag::line("[sdd] spec_status " + out.summary());
  return out;
}

}  // namespace tarv_engine::spec_status
