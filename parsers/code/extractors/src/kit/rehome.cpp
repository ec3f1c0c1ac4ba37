// Rehoming of module-level data and configuration reads, and their census.
#include <algorithm>
#include <map>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/confidence.h"
#include "core/src/diag.h"
#include "parsers/code/extractors/src/kit/anchor.h"

namespace tarv_code_extractors::anchor {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::Edge;

namespace {

// Absent changes nothing; equal modes stay; read and write become read_write.
void merge_mode(std::optional<std::string>& into, const std::optional<std::string>& mode) {
  if (!mode) return;
  if (!into) {
    into = mode;
  } else if (*into != *mode) {
    into = "read_write";
  }
}

struct Owned {
  std::optional<std::string> mode;
  uint32_t line = 0;
};

}  // namespace

std::optional<std::string_view> mode_of(const Edge& edge) {
  const tarv_core::Cell* c = edge.cell(ct::ACCESS_MODE);
  if (!c) return std::nullopt;
  std::optional<std::string_view> text = tarv_code_domain::cells::stored_text(*c);
  if (!text) return std::nullopt;
  for (std::string_view m : {"read", "write", "read_write"})
    if (*text == m) return m;
  return std::nullopt;
}

void rehome_to_owner(tarv_code_domain::FileParse& parse, std::string_view path, NodeId module,
                     tarv_core::EdgeCategoryId category, std::span<const Site> sites, std::span<const NodeId> keep,
                     std::string_view emitter) {
  if (sites.empty()) return;
  const SpanIndex owners = build_owner_index(parse.nodes, parse.nav.node_kinds);
  const OwnerLookup lookup(owners);
  const absl::flat_hash_set<NodeId> kept(keep.begin(), keep.end());
  absl::flat_hash_map<std::pair<uint64_t, uint64_t>, size_t> existing;
  for (size_t i = 0; i < parse.edges.size(); ++i) {
    const Edge& e = parse.edges[i];
    if (e.category == category) existing.try_emplace(std::make_pair(e.from.value, e.to.value), i);
  }

  std::map<uint64_t, std::vector<const Site*>> by_node;
  for (const Site& s : sites) by_node[s.node.value].push_back(&s);

  absl::flat_hash_set<NodeId> drop_module_edge;
  std::vector<Edge> fresh;
  for (const auto& [node_value, node_sites] : by_node) {
    const NodeId node(node_value);
    bool module_site = false;
    std::map<uint64_t, Owned> by_owner;
    for (const Site* s : node_sites) {
      auto owner = lookup.owner_of_line(s->line);
      if (!owner || *owner == node) {
        module_site = true;
        continue;
      }
      auto [it, first] = by_owner.try_emplace(owner->value, Owned{s->mode, s->line});
      if (first) continue;
      merge_mode(it->second.mode, s->mode);
      it->second.line = std::min(it->second.line, s->line);
    }
    if (existing.contains(std::make_pair(module.value, node.value)) && !module_site && !by_owner.empty() &&
        !kept.contains(node))
      drop_module_edge.insert(node);

    for (auto& [owner_value, owned] : by_owner) {
      auto it = existing.find(std::make_pair(owner_value, node.value));
      if (it != existing.end()) {
        if (!owned.mode) continue;
        Edge& e = parse.edges[it->second];
        std::optional<std::string> merged;
        if (auto m = mode_of(e)) merged = std::string(*m);
        merge_mode(merged, owned.mode);
        auto cell = std::find_if(e.cells.begin(), e.cells.end(),
                                 [](const tarv_core::Cell& c) { return c.cell_type == ct::ACCESS_MODE; });
        if (cell != e.cells.end())
          cell->payload = tarv_core::CellPayload::text(*merged);
        else
          e.cells.push_back(tarv_core::Cell{ct::ACCESS_MODE, tarv_core::CellPayload::text(*merged)});
        continue;
      }
      Edge e{NodeId(owner_value), node, category, tarv_core::Confidence::Medium, {}};
      if (owned.mode) e.cells.push_back(tarv_core::Cell{ct::ACCESS_MODE, tarv_core::CellPayload::text(*owned.mode)});
      tarv_code_domain::evidence::Evidence ev{std::string(emitter)};
      ev.at(path, owned.line);
      tarv_code_domain::evidence::attach(e.cells, ev);
      fresh.push_back(std::move(e));
    }
  }

  if (!drop_module_edge.empty()) {
    std::erase_if(parse.edges, [&](const Edge& e) {
      return e.from == module && e.category == category && drop_module_edge.contains(e.to);
    });
  }
  std::stable_sort(fresh.begin(), fresh.end(), [](const Edge& a, const Edge& b) {
    if (a.from.value != b.from.value) return a.from.value < b.from.value;
    return a.to.value < b.to.value;
  });
  for (auto& e : fresh) parse.edges.push_back(std::move(e));
}

AccessStats& AccessStats::operator+=(const AccessStats& o) {
  data_fn += o.data_fn;
  data_module += o.data_module;
  read += o.read;
  write += o.write;
  read_write += o.read_write;
  unknown += o.unknown;
  config_fn += o.config_fn;
  config_module += o.config_module;
  flag_fn += o.flag_fn;
  flag_module += o.flag_module;
  return *this;
}

AccessStats access_census(const tarv_code_domain::FileParse& parse) {
  using tarv_code_domain::evidence::Evidence;
  const auto& kinds = parse.nav.node_kinds;
  auto kind_of = [&](NodeId id) -> std::optional<tarv_core::NodeKindId> {
    auto k = kinds.find(id);
    if (k == kinds.end()) return std::nullopt;
    return k->second;
  };
  auto from_fn = [&](NodeId id) {
    auto k = kind_of(id);
    return k && (*k == nk::FUNCTION || *k == nk::METHOD);
  };
  auto from_module = [&](NodeId id) {
    auto k = kind_of(id);
    return k && *k == nk::MODULE;
  };
  AccessStats s;
  for (const Edge& e : parse.edges) {
    if (e.category == ec::ACCESSES_DATA) {
      if (kind_of(e.to) != std::optional(nk::DATA_ENTITY)) continue;
      auto mode = mode_of(e);
      if (!mode) {
        auto ev = Evidence::of(e);
        if (!ev || ev->emitter != "extractor:data_entities") continue;
      }
      if (from_fn(e.from)) {
        ++s.data_fn;
        if (!mode)
          ++s.unknown;
        else if (*mode == "read")
          ++s.read;
        else if (*mode == "write")
          ++s.write;
        else
          ++s.read_write;
      } else if (from_module(e.from)) {
        ++s.data_module;
      }
    } else if (e.category == ec::READS_CONFIG) {
      if (kind_of(e.to) != std::optional(nk::CONFIG_KEY)) continue;
      auto ev = Evidence::of(e);
      if (!ev) continue;
      bool config = ev->emitter == "extractor:config";
      bool flag = false;
      if (!config && ev->emitter == "extractor:secrets_flags") {
        auto q = parse.nav.node_qnames.find(e.to);
        flag = q != parse.nav.node_qnames.end() && q.text().starts_with("config:flag:");
      }
      if (!config && !flag) continue;
      if (from_fn(e.from))
        ++(config ? s.config_fn : s.flag_fn);
      else if (from_module(e.from))
        ++(config ? s.config_module : s.flag_module);
    }
  }
  return s;
}

std::optional<std::string> access_line(const AccessStats& s, std::string_view repo) {
  if (s.data_fn + s.data_module == 0) return std::nullopt;
  return fmt::format("[data-access] rehomed fn={} module_kept={} modes read={} write={} read_write={} unknown={} repo={}",
                     s.data_fn, s.data_module, s.read, s.write, s.read_write, s.unknown, repo);
}

std::optional<std::string> config_read_line(const AccessStats& s, std::string_view repo) {
  if (s.config_fn + s.config_module == 0) return std::nullopt;
  return fmt::format("[config-read] rehomed fn={} module_kept={} repo={}", s.config_fn, s.config_module, repo);
}

std::optional<std::string> flag_read_line(const AccessStats& s, std::string_view repo) {
  if (s.flag_fn + s.flag_module == 0) return std::nullopt;
  return fmt::format("[flag-read] rehomed fn={} module_kept={} repo={}", s.flag_fn, s.flag_module, repo);
}

void report_access(const AccessStats& s, std::string_view repo) {
  if (auto l = access_line(s, repo)) tarv_core::diag::line(*l);
}
void report_config_read(const AccessStats& s, std::string_view repo) {
  if (auto l = config_read_line(s, repo)) tarv_core::diag::line(*l);
}
void report_flag_read(const AccessStats& s, std::string_view repo) {
  if (auto l = flag_read_line(s, repo)) tarv_core::diag::line(*l);
}

}  // namespace tarv_code_extractors::anchor
