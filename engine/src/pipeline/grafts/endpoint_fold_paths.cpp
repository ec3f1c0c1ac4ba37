// One file's endpoint folding: a plan per client endpoint, then the plans
// applied to the node ids, edges, navigation and hit records.
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/grafts/endpoint_fold.h"
#include "engine/src/pipeline/grafts/record_kinds.h"
#include "engine/src/pipeline/grafts/rekey.h"

namespace tarv_engine::endpoint_fold {

namespace json = tarv_core::json;
namespace ct = tarv_code_domain::cell_type;
namespace nk = tarv_code_domain::node_kind;
using tarv_code_domain::FileParse;
using tarv_core::NodeId;

namespace {

struct Plan {
  std::string nav_name;
  std::string new_qname;
  std::string hit_payload;
  std::optional<std::string> applied_prefix;
  NodeId new_id;
  bool path_changed = false;
  bool host_captured = false;
  bool from_base = false;
  std::optional<tarv_core::Confidence> new_confidence;
};

Owner owner_of_file(const PrefixContext& ctx, const Fields& f) {
  const std::string* file = f.string("file");
  if (!file) return std::nullopt;
  if (auto o = ctx.owner_index.owner_of(*file)) return std::string(*o);
  return std::nullopt;
}

struct Found {
  const BuilderPrefix* prefix = nullptr;
  bool from_base = false;
};

// A client builder's prefix for the record, else the Dart base of its project.
Found seek_prefix(const Fields& f, std::string_view old_path, const PrefixContext& ctx) {
  Found out;
  const std::string* wrapper_of = f.string("wrapper_of");
  const std::string* wrapper = f.string("wrapper");
  if (!ctx.builder_prefixes.empty() && wrapper_of && wrapper) {
    const Owner owner = owner_of_file(ctx, f);
    const std::optional<BuilderPrefix>* hit = ctx.lookup(owner, *wrapper_of, *wrapper);
    if (!hit) {
      auto owners = ctx.builder_owners.find(std::pair{*wrapper_of, *wrapper});
      if (owners != ctx.builder_owners.end() && owners->second.size() == 1)
        hit = ctx.lookup(*owners->second.begin(), *wrapper_of, *wrapper);
    }
    // A record that names the builder as written at the call.
    if (!hit) hit = ctx.lookup_names(owner, *wrapper_of, *wrapper);
    if (!hit) {
      auto owners = ctx.builder_name_owners.find(std::pair{*wrapper_of, *wrapper});
      if (owners != ctx.builder_name_owners.end() && owners->second.size() == 1)
        hit = ctx.lookup_names(*owners->second.begin(), *wrapper_of, *wrapper);
    }
    if (hit) {
      if (*hit) out.prefix = &**hit;
      if (out.prefix) return out;
    }
  }
  const std::string* file = f.string("file");
  if (!ctx.dart_prefixes.empty() && !old_path.empty() && old_path.front() == '/' && file && file->ends_with(".dart")) {
    Owner owner;
    if (auto o = ctx.owner_index.owner_of(*file)) owner = std::string(*o);
    auto it = ctx.dart_prefixes.find(owner);
    if (it != ctx.dart_prefixes.end()) out = Found{&it->second, true};
  }
  return out;
}

// A constant that ends with '/' put before a template's "/rest" leaves an
// empty segment at the join ("https://h/v2/" and "/users" give
// "/v2//users"); the call reaches the path with one '/' there.
void squeeze_slashes(std::string& path) {
  auto end = std::unique(path.begin(), path.end(), [](char a, char b) { return a == '/' && b == '/'; });
  path.erase(end, path.end());
}

std::optional<Plan> plan_node(const tarv_core::Node& node, std::string_view qname, const ConstTable& consts,
                              tarv_core::RepoId repo, const PrefixContext& ctx) {
  if (qname.size() < 9 || !qname.starts_with("endpoint:")) return std::nullopt;
  std::string_view rest = qname.substr(9);
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view verb = rest.substr(0, colon);
  const std::string_view old_path = rest.substr(colon + 1);

  const tarv_core::Cell* hit = nullptr;
  for (const auto& c : node.cells) {
    if (c.cell_type != ct::ENDPOINT_HIT) continue;
    if (hit) return std::nullopt;
    hit = &c;
  }
  if (!hit) return std::nullopt;
  auto rec = tarv_code_domain::cells::read<Fields>(*hit);
  if (!rec) return std::nullopt;

  const std::string* tmpl = rec->string("template");
  std::optional<std::string> folded;
  std::vector<std::string> pinned;
  if (tmpl) folded = tarv_code_extractors::constants::fold_interpolations(*tmpl, consts);
  if (folded) pinned = consts.pinned_keys_in(*tmpl);

  std::string url;
  if (folded)
    url = *folded;
  else if (const std::string* raw = rec->string("raw"))
    url = *raw;
  else
    url = std::string(old_path);
  auto split = tarv_code_domain::endpoint::url_split(url);
  if (folded && split.path) squeeze_slashes(*split.path);

  const std::string* host_entry = rec->string("host");
  std::string new_path;
  Found prefix;
  if (host_entry || split.host) {
    if (!split.path) return std::nullopt;
    new_path = *split.path;
  } else {
    prefix = seek_prefix(*rec, old_path, ctx);
    std::string path;
    if (split.path)
      path = *split.path;
    else if (prefix.prefix && old_path.starts_with('/'))
      path = std::string(old_path);
    else
      return std::nullopt;
    if (prefix.prefix) {
      const std::string& p = prefix.prefix->prefix_path;
      if (path == p || (path.size() > p.size() && path.starts_with(p) && path[p.size()] == '/')) {
        prefix = Found{};
        new_path = std::move(path);
      } else {
        new_path = p + path;
      }
    } else {
      new_path = std::move(path);
    }
  }

  std::optional<std::string> captured;
  if (split.host && split.host->find("${") == std::string::npos && !host_entry) captured = *split.host;
  if (!captured && new_path == old_path) return std::nullopt;

  std::vector<std::string> alternatives;
  if (tmpl && folded && tmpl->starts_with("${")) {
    size_t close = tmpl->find('}', 2);
    if (close != std::string::npos) {
      const std::string expr = tmpl->substr(2, close - 2);
      for (const auto& v : consts.candidates(expr)) {
        auto h = tarv_code_domain::endpoint::url_split(v).host;
        std::string host = h && h->find("${") == std::string::npos ? *h : std::string();
        if (std::find(alternatives.begin(), alternatives.end(), host) == alternatives.end())
          alternatives.push_back(std::move(host));
      }
    }
  }
  const bool keep_alternatives =
      alternatives.size() >= 2 && alternatives.front() == (captured ? *captured : std::string());

  const bool path_changed = new_path != old_path;
  if (path_changed) {
    rec->set("path", json::Value::of_string(new_path));
    rec->set("folded_from", json::Value::of_string(std::string(old_path)));
  }
  if (captured) rec->set("host", json::Value::of_string(*captured));
  if (keep_alternatives) {
    std::vector<json::Value> items;
    for (const auto& h : alternatives) items.push_back(json::Value::of_string(h));
    rec->set("hosts", json::Value::of_array(std::move(items)));
  }
  if (prefix.prefix) {
    rec->set("prefix", json::Value::of_string(prefix.prefix->prefix_path));
    rec->set("prefix_from", json::Value::of_string(prefix.prefix->source_expr));
    for (const auto& k : prefix.prefix->pinned_keys)
      if (std::find(pinned.begin(), pinned.end(), k) == pinned.end()) pinned.push_back(k);
  }
  if (!pinned.empty()) rec->set("overlay", json::Value::of_string(fmt::format("const:{}", fmt::join(pinned, ","))));

  Plan plan;
  plan.hit_payload = tarv_code_domain::cells::to_payload(*rec);
  plan.new_qname = tarv_code_domain::endpoint::endpoint_qname(verb, new_path);
  plan.new_id = path_changed ? NodeId::from_parts("code", repo, nk::ENDPOINT, plan.new_qname) : node.id;
  plan.nav_name = fmt::format("{} {}", verb, new_path);
  if (!pinned.empty())
    plan.new_confidence = tarv_core::Confidence::Weak;
  else if (prefix.prefix)
    plan.new_confidence = tarv_core::Confidence::Medium;
  if (prefix.prefix) plan.applied_prefix = prefix.prefix->prefix_path;
  plan.path_changed = path_changed;
  plan.host_captured = captured.has_value();
  plan.from_base = prefix.prefix && prefix.from_base;
  return plan;
}

using Entry = std::pair<size_t, std::optional<Plan>>;

// The file's edges by the ends they had before folding, so that a group
// costs its own edges rather than the whole list. A moved edge leaves the
// index: it belongs to its own call, never to the group whose old id
// another call has folded onto. The lists are in no particular order; the
// group that takes one sorts it.
struct EdgeEnds {
  absl::flat_hash_map<NodeId, std::vector<size_t>> by_from, by_to;

  explicit EdgeEnds(const std::vector<tarv_core::Edge>& edges) {
    for (size_t i = 0; i < edges.size(); ++i) {
      by_from[edges[i].from].push_back(i);
      by_to[edges[i].to].push_back(i);
    }
  }

  static std::vector<size_t> take(absl::flat_hash_map<NodeId, std::vector<size_t>>& m, NodeId id) {
    auto it = m.find(id);
    if (it == m.end()) return {};
    std::vector<size_t> out = std::move(it->second);
    m.erase(it);
    return out;
  }

  bool leaves(NodeId id) const {
    auto it = by_from.find(id);
    return it != by_from.end() && !it->second.empty();
  }

  // Every edge at `old` now ends at `new_id`.
  void move_all(std::vector<tarv_core::Edge>& edges, NodeId old, NodeId new_id) {
    for (size_t i : take(by_to, old)) edges[i].to = new_id;
    for (size_t i : take(by_from, old)) edges[i].from = new_id;
  }
};

// Writes one group's plans (nodes sharing the old id `old`) into the file.
// `ends` is made when the first group moves an edge; `carried` holds the
// ids the nodes of earlier groups were folded to.
void apply_group(FileParse& p, NodeId old, std::vector<Entry>& entries, FoldStats& st,
                 std::optional<EdgeEnds>& ends, absl::flat_hash_set<NodeId>& carried) {
  std::vector<NodeId> ids;
  for (const auto& [idx, plan] : entries) ids.push_back(plan ? plan->new_id : old);
  const bool same = std::all_of(ids.begin(), ids.end(), [&](NodeId id) { return id == ids.front(); });
  if (same) {
    if (ids.front() != old) {
      if (!ends) ends.emplace(p.edges);
      ends->move_all(p.edges, old, ids.front());
    }
  } else {
    if (!ends) ends.emplace(p.edges);
    if (ends->leaves(old)) return;
    // The edges into `old` in edge-list order: the k-th goes to the k-th node.
    auto into = ends->by_to.find(old);
    if (into == ends->by_to.end() || into->second.size() != ids.size()) return;
    std::vector<size_t> list = EdgeEnds::take(ends->by_to, old);
    std::sort(list.begin(), list.end());
    for (size_t k = 0; k < list.size(); ++k) p.edges[list[k]].to = ids[k];
  }

  std::vector<const Plan*> moved;
  for (const auto& [idx, plan] : entries)
    if (plan && plan->path_changed) moved.push_back(&*plan);
  if (!moved.empty()) {
    auto& nav = p.nav;
    std::optional<NodeId> parent;
    if (auto it = nav.parents.find(old); it != nav.parents.end()) parent = it->second;
    // An earlier call folded onto `old` keeps its record there.
    if (std::none_of(ids.begin(), ids.end(), [&](NodeId id) { return id == old; }) && !carried.contains(old))
      rekey::rewrite_node_id(nav, old, moved.front()->new_id);
    for (const Plan* plan : moved) {
      nav.node_names.insert_or_assign(plan->new_id, plan->nav_name);
      nav.node_qnames.insert_or_assign(plan->new_id, plan->new_qname);
      nav.node_kinds.insert_or_assign(plan->new_id, nk::ENDPOINT);
      if (parent && !nav.parents.contains(plan->new_id)) {
        nav.parents.emplace(plan->new_id, *parent);
        nav.children[*parent].push_back(plan->new_id);
      }
    }
  }

  for (auto& [idx, plan] : entries) {
    if (!plan || idx >= p.nodes.size()) continue;
    auto& node = p.nodes[idx];
    node.id = plan->new_id;
    if (plan->new_id != old) carried.insert(plan->new_id);
    if (plan->new_confidence) node.confidence = *plan->new_confidence;
    for (auto& c : node.cells)
      if (c.cell_type == ct::ENDPOINT_HIT) c.payload = tarv_core::CellPayload::json(plan->hit_payload);
    st.folded += plan->path_changed;
    st.captured += plan->host_captured;
    if (plan->applied_prefix) {
      ++(plan->from_base ? st.by_base : st.by_wrapper);
      st.prefixes.insert(*plan->applied_prefix);
    }
  }
}

}  // namespace

bool holds_endpoint(const FileParse& p) {
  return build::grafts::holds_kind(p.nav, [](tarv_core::NodeKindId k) { return k == nk::ENDPOINT; });
}

FoldStats fold_endpoint_paths_with(FileParse& p, const ConstTable& consts, tarv_core::RepoId repo,
                                   const PrefixContext& ctx) {
  FoldStats st;
  if (p.nodes.empty() || !holds_endpoint(p)) return st;
  std::vector<std::pair<NodeId, std::vector<Entry>>> groups;
  absl::flat_hash_map<NodeId, size_t> group_of;
  for (size_t i = 0; i < p.nodes.size(); ++i) {
    const auto& node = p.nodes[i];
    auto k = p.nav.node_kinds.find(node.id);
    if (k == p.nav.node_kinds.end() || k->second != nk::ENDPOINT) continue;
    for (const auto& c : node.cells) {
      auto f = tarv_code_domain::cells::read<Fields>(c);
      if (f && f->string("host")) {
        ++st.preset;
        break;
      }
    }
    auto q = p.nav.node_qnames.find(node.id);
    std::optional<Plan> plan;
    if (q != p.nav.node_qnames.end()) plan = plan_node(node, q.text(), consts, repo, ctx);
    auto [slot, fresh] = group_of.try_emplace(node.id, groups.size());
    if (fresh) groups.emplace_back(node.id, std::vector<Entry>{});
    groups[slot->second].second.emplace_back(i, std::move(plan));
  }
  std::optional<EdgeEnds> ends;
  absl::flat_hash_set<NodeId> carried;
  for (auto& [old, entries] : groups) apply_group(p, old, entries, st, ends, carried);
  return st;
}

}  // namespace tarv_engine::endpoint_fold
