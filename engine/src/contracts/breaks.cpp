// The contract-breaks answer over two builds: schema rows, orphaned clients,
// the count of breaks and, when nothing is listed, why.
#include <algorithm>
#include <array>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "core/src/diag.h"
#include "engine/src/contracts/contract_breaks.h"
#include "graph/src/view.h"

namespace tarv_engine::contract_breaks {

namespace ec = tarv_code_domain::edge_category;

namespace {

constexpr std::array<tarv_core::EdgeCategoryId, 5> kClientCalls{ec::HTTP_CALLS, ec::GRPC_CALLS, ec::GRAPHQL_CALLS,
                                                                ec::WS_CONNECTS, ec::RPC_CALLS};

bool client_call(tarv_core::EdgeCategoryId c) {
  return std::find(kClientCalls.begin(), kClientCalls.end(), c) != kClientCalls.end();
}

const char* plural(uint64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

}  // namespace

tarv_core::Result<bool> check_mode(const BreakOptions& options) {
  if (options.avro == "backward" || options.avro == "forward" || options.avro == "full") return true;
  return tarv_core::Result<bool>::failure(
      fmt::format("unknown avro mode `{}`: expected one of backward, forward, full", options.avro));
}

Orphans orphaned_clients(const MergedGraph& old_graph, const MergedGraph& new_graph, const GraphDelta& delta) {
  absl::flat_hash_map<NodeId, NodeId> moves;
  for (const auto& [from, to] : delta.moved) moves.try_emplace(from, to);
  absl::flat_hash_set<NodeId> removed(delta.removed.begin(), delta.removed.end());
  const tarv_graph::view::GraphView view(new_graph);
  absl::flat_hash_set<std::pair<NodeId, uint32_t>> live;
  for (const tarv_core::Edge& e : new_graph.all_edges())
    if (client_call(e.category)) live.insert({e.from, e.category.value});

  answers::Locator old_loc(old_graph), new_loc(new_graph);
  Orphans out;
  for (const auto& key : delta.edges_removed) {
    if (!client_call(key.category)) continue;
    ++out.removed_calls;
    NodeId client = key.from;
    if (auto m = moves.find(client); m != moves.end()) client = m->second;
    if (!view.node(client)) continue;  // the calling code itself is gone
    if (live.contains({client, key.category.value})) continue;
    bool gone = removed.contains(key.to);
    answers::Located c = new_loc.locate(client);
    OrphanedClient row;
    row.client_qname = std::move(c.qname);
    row.file = std::move(c.file);
    row.line = c.line;
    row.category = std::string(ec::name(key.category));
    row.target_qname = old_loc.locate(key.to).qname;
    row.reason = gone ? "target_removed" : "pairing_lost";
    row.tier = gone ? "fact" : "derived";
    out.rows.push_back(std::move(row));
  }
  std::stable_sort(out.rows.begin(), out.rows.end(), [](const OrphanedClient& a, const OrphanedClient& b) {
    if (a.category != b.category) return a.category < b.category;
    if (a.client_qname != b.client_qname) return a.client_qname < b.client_qname;
    return a.target_qname < b.target_qname;
  });
  auto same = [](const OrphanedClient& a, const OrphanedClient& b) {
    return a.category == b.category && a.client_qname == b.client_qname && a.target_qname == b.target_qname;
  };
  out.rows.erase(std::unique(out.rows.begin(), out.rows.end(), same), out.rows.end());
  return out;
}

tarv_core::Result<ContractBreaks> breaks_of(std::string_view base, const BuildSide& old_build,
                                            const BuildSide& new_build, const GraphDelta& delta,
                                            const BreakOptions& options) {
  auto schemas = schema_rows(old_build.graph, new_build.graph, delta, options.avro);
  if (!schemas.ok()) return tarv_core::Result<ContractBreaks>::failure(schemas.error().message);
  Orphans orphans = orphaned_clients(old_build.graph, new_build.graph, delta);
  SchemaRows& s = schemas.value();
  uint64_t breaking = 0, compatible = 0, unknown = 0, removed = 0, added = 0;
  for (const SchemaChange& r : s.rows) {
    breaking += r.status == "breaking";
    compatible += r.status == "compatible";
    unknown += r.status == "unknown";
    removed += r.change == "removed";
    added += r.change == "added";
  }
  tarv_core::diag::line(fmt::format(
      "[contract-breaks] base={} pairs={} breaking={} compatible={} unknown={} removed={} added={} "
      "orphaned_clients={}",
      base, s.pairs, breaking, compatible, unknown, removed, added, orphans.rows.size()));
  ContractBreaks out;
  out.base = std::string(base);
  out.breaking = breaking + orphans.rows.size();
  uint64_t rows_before = s.rows.size();
  out.schemas = std::move(s.rows);
  if (options.breaking_only)
    std::erase_if(out.schemas, [](const SchemaChange& r) { return r.status != "breaking"; });
  out.orphaned_clients = std::move(orphans.rows);
  if (out.schemas.empty() && out.orphaned_clients.empty()) {
    std::string note;
    if (!s.any_holder && orphans.removed_calls == 0)
      note = fmt::format(
          "no contract (OpenAPI / AsyncAPI op or message type) in either graph and no client edge removed vs {}",
          base);
    else if (rows_before > 0)
      note = fmt::format(
          "{} contract {} vs {}: {} compatible or unknown {} left out by breaking_only, and no client lost its "
          "provider",
          s.pairs, plural(s.pairs, "pair", "pairs"), base, rows_before, plural(rows_before, "row", "rows"));
    else
      note = fmt::format(
          "{} contract {} vs {}, none with a changed declaration; no contract added or removed, and no client lost "
          "its provider",
          s.pairs, plural(s.pairs, "pair", "pairs"), base);
    absence::Absence a =
        absence::build(new_build.graph, fmt::format("rev {}", base), "no_match", note,
                       {"HTTP_CALLS", "GRPC_CALLS", "RPC_CALLS", "GRAPHQL_CALLS", "WS_CONNECTS"}, std::nullopt);
    a.unparsed_files = new_build.parse_errors;
    absence::log(a, "contract_breaks");
    out.absence = std::move(a);
  }
  return out;
}

void write_schema_change(tarv_core::json::Writer& w, const SchemaChange& r) {
  w.begin_object().member("kind", r.kind).member("key", r.key).member("format", r.format);
  w.key("before");
  contract_fields::write_side(w, r.before);
  w.key("after");
  contract_fields::write_side(w, r.after);
  w.member("status", r.status).member("change", r.change).member("tier", r.tier);
  w.member_or_null("note", r.note);
  w.key("changes");
  contract_fields::write_changes(w, r.changes);
  w.end_object();
}

void write_orphan(tarv_core::json::Writer& w, const OrphanedClient& r) {
  w.begin_object().member("client_qname", r.client_qname);
  w.member_or_null("file", r.file);
  w.member_or_null("line", r.line);
  w.member("category", r.category)
      .member("target_qname", r.target_qname)
      .member("reason", r.reason)
      .member("tier", r.tier)
      .end_object();
}

std::string ContractBreaks::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object().member("base", base).key("schemas").begin_array();
  for (const SchemaChange& r : schemas) write_schema_change(w, r);
  w.end_array().key("orphaned_clients").begin_array();
  for (const OrphanedClient& r : orphaned_clients) write_orphan(w, r);
  w.end_array().member_u64("breaking", breaking).key("absence");
  absence::write_absence(w, absence);
  w.end_object();
  return w.take();
}

}  // namespace tarv_engine::contract_breaks
