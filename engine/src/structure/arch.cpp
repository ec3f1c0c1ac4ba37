#include "engine/src/structure/arch.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <span>
#include <system_error>
#include <tuple>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/site.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/pool.h"
#include "engine/src/answers/coverage.h"
#include "engine/src/answers/locator.h"
#include "engine/src/answers/scope.h"
#include "graph/src/cross_links.h"
#include "graph/src/resolvers/nodes_by_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "graph/src/view.h"

namespace tarv_engine::arch {

namespace {

// Per repository graph, for each node row, 1 + the place in `kinds` of the
// node's kind, 0 for any other kind: read from the graph's kind index rather
// than by looking each node's kind up.
std::vector<std::vector<uint8_t>> kind_marks(const tarv_graph::merged::MergedGraph& graph,
                                             std::initializer_list<tarv_core::NodeKindId> kinds) {
  const tarv_graph::view::GraphView view(graph);
  const auto index = tarv_graph::resolvers::nodes_by_kind(graph);
  std::vector<std::vector<uint8_t>> marks(view.graph_count());
  for (size_t gi = 0; gi < marks.size(); ++gi) {
    marks[gi].assign(view.nodes_of(gi).size(), 0);
    uint8_t mark = 0;
    for (tarv_core::NodeKindId kind : kinds) {
      ++mark;
      for (uint32_t row : index->positions(gi, kind)) marks[gi][row] = mark;
    }
  }
  return marks;
}

}  // namespace

namespace {

namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;

// The files of node records, numbered as they are met.
class OwnFiles {
 public:
  // The record's own file: its first POSITION cell that names one, else its
  // first ROUTE_METHOD or ENDPOINT_HIT cell that does.
  std::optional<uint32_t> of(const tarv_graph::view::NodeRef& n) {
    for (const tarv_core::Cell& c : n.cells())
      if (c.cell_type == ct::POSITION)
        if (std::optional<uint32_t> file = of(c)) return file;
    for (const tarv_core::Cell& c : n.cells())
      if (c.cell_type == ct::ROUTE_METHOD || c.cell_type == ct::ENDPOINT_HIT)
        if (std::optional<uint32_t> file = of(c)) return file;
    return std::nullopt;
  }
  const std::vector<std::string>& names() const { return numbers_.names(); }
  std::vector<std::string> take_names() { return numbers_.take_names(); }

 private:
  std::optional<uint32_t> intern(const std::optional<std::string>& file) {
    if (!file) return std::nullopt;
    return numbers_.number(*file);
  }
  // A spelt payload's file lies in its template (its holes are numbers
  // outside any string), and the nodes of one file share one: each
  // template is read once.
  std::optional<uint32_t> of(const tarv_core::Cell& c) {
    const std::string* tmpl = c.payload.template_text();
    if (!tmpl) return intern(json_file(c));
    auto [it, fresh] = by_template_.try_emplace(tmpl);
    if (fresh) it->second = intern(json_file(c));
    return it->second;
  }

  answers::FileNumbers numbers_;
  absl::flat_hash_map<const std::string*, std::optional<uint32_t>> by_template_;
};

// The edges a file spreads over to a node without one of its own.
bool spreads_file(tarv_core::EdgeCategoryId c) {
  return c == ec::DEFINES || c == ec::CONTAINS || c == ec::CALLS || c == ec::HANDLED_BY;
}

// The least (file, neighbour) offered to each node without a file of its
// own, by the neighbours that have one; the least is the same whatever the
// order of the offers.
class Offers {
 public:
  explicit Offers(const std::vector<std::string>& names) : names_(&names) {}
  void offer(tarv_core::NodeId to, uint32_t file, tarv_core::NodeId from) {
    auto [it, fresh] = best_.try_emplace(to, file, from);
    if (fresh) return;
    const std::string_view have = (*names_)[it->second.first], given = (*names_)[file];
    if (std::make_pair(given, from) < std::make_pair(have, it->second.second)) it->second = {file, from};
  }
  void take(const Offers& other) {
    for (const auto& [to, c] : other.best_) offer(to, c.first, c.second);
  }
  // Each offered node's file, put where it has none yet.
  void settle(absl::flat_hash_map<tarv_core::NodeId, uint32_t>& files) const {
    for (const auto& [id, c] : best_) files.emplace(id, c.first);
  }

 private:
  const std::vector<std::string>* names_;
  absl::flat_hash_map<tarv_core::NodeId, std::pair<uint32_t, tarv_core::NodeId>> best_;
};

// Node rows and edges are read on the pool in blocks of these sizes.
constexpr size_t kNodeBlock = 8192;
constexpr size_t kEdgeBlock = 32768;

}  // namespace

FileIndex file_index(const tarv_graph::merged::MergedGraph& graph) {
  namespace nk = tarv_code_domain::node_kind;
  const tarv_graph::view::GraphView view(graph);
  enum : uint8_t { kProject = 1, kRoute = 2 };
  const auto marks = kind_marks(graph, {nk::PROJECT, nk::ROUTE});
  // Each block's records, other than PROJECT ones, with their own files
  // numbered in the block; then, in node order, the first record of an id
  // with a file gives it its file.
  struct Block {
    OwnFiles files;
    std::vector<tarv_core::NodeId> ids;                        // every record read
    std::vector<std::pair<tarv_core::NodeId, uint32_t>> found;  // those with a file
    // ROUTE records without a file of their own, each with the file of the
    // module it was declared in, when that module has one.
    std::vector<std::pair<tarv_core::NodeId, uint32_t>> routes;
  };
  std::vector<Block> blocks =
      tarv_core::pool::par_map_ordered(view.node_blocks(kNodeBlock), [&](const tarv_graph::view::GraphView::NodeBlock& b) {
        Block out;
        for (size_t row = b.first; row < b.end; ++row) {
          const uint8_t mark = marks[b.graph][row];
          if (mark == kProject) continue;
          const tarv_graph::view::NodeRef n = view.node_at(b.graph, row);
          out.ids.push_back(n.id());
          std::optional<uint32_t> file = out.files.of(n);
          if (file) {
            out.found.emplace_back(n.id(), *file);
          } else if (mark == kRoute) {
            if (auto m = answers::declaring_module_row(graph, b.graph, static_cast<uint32_t>(row)))
              if (std::optional<uint32_t> at = out.files.of(view.node_at(b.graph, *m)))
                out.routes.emplace_back(n.id(), *at);
          }
        }
        return out;
      });
  FileIndex out;
  answers::FileNumbers numbers;
  size_t found = 0;
  for (const Block& b : blocks) found += b.found.size();
  out.files.reserve(found);
  // A route recorded with no file and no edge to one (text-scanned routes
  // carry only their verb) lies in the file of the module it was declared
  // in. Taken only by routes that nothing else locates, and passed on to
  // nobody.
  std::vector<std::pair<tarv_core::NodeId, uint32_t>> route_files;
  for (const Block& b : blocks) {
    const std::vector<uint32_t> global = numbers.numbers_of(b.files.names());
    for (const auto& [id, file] : b.found) out.files.try_emplace(id, global[file]);
    for (const auto& [id, file] : b.routes) route_files.emplace_back(id, global[file]);
  }
  const std::vector<std::string>& names = numbers.names();
  std::vector<Offers> offered =
      tarv_core::pool::par_map_ordered(view.edge_blocks(kEdgeBlock), [&](std::span<const tarv_core::Edge> edges) {
        Offers offers(names);
        for (const tarv_core::Edge& e : edges) {
          if (!spreads_file(e.category)) continue;
          auto f = out.files.find(e.from);
          auto t = out.files.find(e.to);
          bool has_from = f != out.files.end();
          bool has_to = t != out.files.end();
          if (has_from == has_to) continue;
          if (has_from)
            offers.offer(e.to, f->second, e.from);
          else
            offers.offer(e.from, t->second, e.to);
        }
        return offers;
      });
  Offers offers(names);
  for (const Offers& o : offered) offers.take(o);
  offers.settle(out.files);
  for (const auto& [id, file] : route_files) out.files.try_emplace(id, file);
  // The ids read that have no file, each once.
  const std::vector<std::vector<tarv_core::NodeId>> missing = tarv_core::pool::par_map_ordered(blocks, [&](const Block& b) {
    std::vector<tarv_core::NodeId> ids;
    for (tarv_core::NodeId id : b.ids)
      if (!out.files.contains(id)) ids.push_back(id);
    return ids;
  });
  absl::flat_hash_set<tarv_core::NodeId> unlocated;
  for (const auto& ids : missing) unlocated.insert(ids.begin(), ids.end());
  out.unlocated = unlocated.size();
  out.names = numbers.take_names();
  return out;
}

size_t RecordFiles::bytes() const {
  size_t n = sizeof(*this) + rows.capacity() * sizeof(rows[0]) + names.capacity() * sizeof(names[0]);
  for (const auto& r : rows) n += r.capacity() * sizeof(uint32_t);
  for (const std::string& f : names)
    if (f.capacity() > 15) n += f.capacity() + 1;
  return n;
}

std::shared_ptr<const RecordFiles> record_files(const tarv_graph::merged::MergedGraph& graph) {
  return graph.derived().get<RecordFiles>("arch.record-files", graph.shape(), [&] {
    FileIndex index = file_index(graph);
    const tarv_graph::view::GraphView view(graph);
    absl::flat_hash_set<tarv_core::NodeId> ends;
    for (const tarv_core::Edge& e : view.cross_edges()) {
      ends.insert(e.from);
      ends.insert(e.to);
    }
    const std::vector<tarv_graph::view::GraphView::NodeBlock> blocks = view.node_blocks(kNodeBlock);
    RecordFiles out;
    out.rows.resize(view.graph_count());
    for (size_t gi = 0; gi < out.rows.size(); ++gi) out.rows[gi].resize(view.nodes_of(gi).size());
    tarv_core::pool::par_map_ordered(blocks, [&](const tarv_graph::view::GraphView::NodeBlock& b) {
      std::vector<uint32_t>& rows = out.rows[b.graph];
      for (size_t row = b.first; row < b.end; ++row) {
        const tarv_core::NodeId id = view.node_at(b.graph, row).id();
        auto f = index.files.find(id);
        rows[row] = (f == index.files.end() ? RecordFiles::kNoFile : f->second) |
                    (ends.contains(id) ? RecordFiles::kEnd : 0);
      }
      return true;
    });
    out.names = std::move(index.names);
    out.names.shrink_to_fit();
    out.unlocated = index.unlocated;
    return out;
  });
}

absl::flat_hash_map<tarv_core::NodeId, std::string> services_of(const tarv_graph::merged::MergedGraph& graph,
                                                                const Labels& labels, const ServiceKeying& keying,
                                                                const absl::flat_hash_set<tarv_core::NodeId>& ids) {
  namespace nk = tarv_code_domain::node_kind;
  const tarv_graph::view::GraphView view(graph);
  OwnFiles files;
  absl::flat_hash_map<tarv_core::NodeId, uint32_t> own;         // the own files of the nodes read
  absl::flat_hash_map<tarv_core::NodeId, uint32_t> first_graph;  // of each of `ids` with a record
  // The file a route without one of its own takes from the module it was
  // declared in, as `file_index` gives it.
  std::vector<std::pair<tarv_core::NodeId, uint32_t>> route_files;
  // The own files of `wanted`, read as `file_index` reads every node's.
  auto read = [&](const absl::flat_hash_set<tarv_core::NodeId>& wanted, bool first) {
    for (const tarv_graph::view::NodeRef n : view.nodes()) {
      if (!wanted.contains(n.id())) continue;
      if (first) first_graph.try_emplace(n.id(), n.graph());
      const std::optional<tarv_core::NodeKindId> kind = n.kind();
      if (kind == nk::PROJECT || own.contains(n.id())) continue;
      if (std::optional<uint32_t> file = files.of(n))
        own.emplace(n.id(), *file);
      else if (first && kind == nk::ROUTE)
        if (auto m = answers::declaring_module_row(graph, n.graph(), n.row()))
          if (std::optional<uint32_t> at = files.of(view.node_at(n.graph(), *m)))
            route_files.emplace_back(n.id(), *at);
    }
  };
  read(ids, true);
  // The nodes without a file of their own take their neighbours' offers.
  absl::flat_hash_set<tarv_core::NodeId> lacking;
  for (tarv_core::NodeId id : ids)
    if (!own.contains(id)) lacking.insert(id);
  std::vector<std::pair<tarv_core::NodeId, tarv_core::NodeId>> near;  // (node lacking, neighbour)
  absl::flat_hash_set<tarv_core::NodeId> neighbours;
  if (!lacking.empty()) {
    for (const tarv_core::Edge& e : graph.all_edges()) {
      if (!spreads_file(e.category)) continue;
      if (lacking.contains(e.from)) near.emplace_back(e.from, e.to);
      if (lacking.contains(e.to)) near.emplace_back(e.to, e.from);
    }
    for (const auto& [_, n] : near)
      if (!ids.contains(n)) neighbours.insert(n);
    read(neighbours, false);
  }
  Offers offers(files.names());
  for (const auto& [id, n] : near)
    if (auto f = own.find(n); f != own.end() && !own.contains(id)) offers.offer(id, f->second, n);
  offers.settle(own);
  for (const auto& [id, file] : route_files) own.try_emplace(id, file);
  absl::flat_hash_map<tarv_core::NodeId, std::string> out;
  for (const auto& [id, g] : first_graph)
    if (auto f = own.find(id); f != own.end())
      out.emplace(id, service_of(files.names()[f->second], view.repo_of(g), keying, labels));
  return out;
}

namespace {

std::string label_of(tarv_core::RepoId repo, const Labels& labels) {
  auto it = labels.find(repo);
  return it != labels.end() ? it->second : "repo" + std::to_string(repo.value);
}

}  // namespace

ServiceMap service_map_with(const tarv_graph::merged::MergedGraph& graph, const Labels& labels,
                            const ServiceKeying& keying) {
  namespace nk = tarv_code_domain::node_kind;
  struct Acc {
    std::string repo;
    std::vector<uint32_t> files;  // places in the names, each once per repository graph
    uint64_t nodes = 0, routes = 0, endpoints = 0, cli = 0, consumers = 0;
  };
  const std::shared_ptr<const RecordFiles> index = record_files(graph);
  const auto marks = kind_marks(graph, {nk::ROUTE, nk::ENDPOINT, nk::CLI_COMMAND, nk::QUEUE_CONSUMER});
  std::map<std::string, Acc> accs;
  // Each node's service, as its place in `services`: a file has one service
  // in its repository, found once per file.
  std::vector<const std::string*> services;
  absl::flat_hash_map<tarv_core::NodeId, uint32_t> service_of_node;
  const tarv_graph::view::GraphView view(graph);
  // The records graph by graph in node order, each with its file.
  struct Placed {
    uint32_t service = 0;
    Acc* acc = nullptr;
  };
  std::vector<Placed> by_file;
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    const tarv_core::RepoId repo = view.repo_of(gi);
    const std::string label = label_of(repo, labels);
    by_file.assign(index->names.size(), Placed{});
    const std::vector<uint32_t>& files = index->rows[gi];
    for (size_t row = 0; row < files.size(); ++row) {
      const uint32_t file = files[row] & RecordFiles::kNoFile;
      if (file == RecordFiles::kNoFile) continue;
      Placed& placed = by_file[file];
      if (!placed.acc) {
        const std::string& name = index->names[file];
        auto [it, fresh] = accs.try_emplace(service_of(name, repo, keying, labels));
        if (fresh) it->second.repo = label;
        it->second.files.push_back(file);
        placed = Placed{static_cast<uint32_t>(services.size()), &it->second};
        services.push_back(&it->first);
      }
      // Only the ends of cross edges are asked for their service.
      if (files[row] & RecordFiles::kEnd) service_of_node.try_emplace(view.node_at(gi, row).id(), placed.service);
      Acc& a = *placed.acc;
      ++a.nodes;
      switch (marks[gi][row]) {
        case 1: ++a.routes; break;
        case 2: ++a.endpoints; break;
        case 3: ++a.cli; break;
        case 4: ++a.consumers; break;
        default: break;
      }
    }
  }
  tarv_graph::merged::CrossLinks agg =
      tarv_graph::merged::cross_links(graph, [&](tarv_core::NodeId id) -> std::optional<std::string> {
        auto it = service_of_node.find(id);
        if (it == service_of_node.end()) return std::nullopt;
        return *services[it->second];
      });
  ServiceMap out;
  out.keying = std::string(keying.name());
  out.unlocated_nodes = index->unlocated;
  std::map<std::string, std::pair<uint64_t, uint64_t>> in_out;
  for (auto& l : agg.links) {
    if (l.from == l.to) {
      ++out.self_links;
      continue;
    }
    ++in_out[l.to].first;
    ++in_out[l.from].second;
    out.links.push_back(ServiceLink{std::move(l.from), std::move(l.to), std::move(l.mechanism), std::move(l.channel),
                                    l.count, std::string(tarv_core::confidence_text(l.confidence)),
                                    std::move(l.example_from_qname), std::move(l.example_to_qname)});
  }
  for (auto& [id, a] : accs) {
    ServiceSummary s;
    s.id = id;
    s.repo = a.repo;
    std::sort(a.files.begin(), a.files.end());
    a.files.erase(std::unique(a.files.begin(), a.files.end()), a.files.end());
    std::set<std::string> langs;
    for (uint32_t f : a.files)
      if (auto lang = coverage::ext_to_language(index->names[f])) langs.emplace(*lang);
    s.languages.assign(langs.begin(), langs.end());
    s.files = a.files.size();
    s.nodes = a.nodes;
    s.routes = a.routes;
    s.endpoints = a.endpoints;
    s.cli_commands = a.cli;
    s.queue_consumers = a.consumers;
    auto io = in_out.find(id);
    if (io != in_out.end()) std::tie(s.inbound, s.outbound) = io->second;
    out.services.push_back(std::move(s));
  }
  if (keying.form == ServiceKeying::Form::ProjectRoots) {
    std::string list;
    size_t n = 0;
    for (const auto& [host, owner] : platform_host_roots(graph)) {
      if (std::binary_search(keying.roots.begin(), keying.roots.end(), host)) continue;
      if (n++) list += ", ";
      list += host + "->" + owner;
    }
    if (n) tarv_core::diag::linef("[arch] platform hosts folded: {} ({})", n, list);
  }
  tarv_core::diag::linef("[arch] {} services, {} links (keying={} buckets={} unplaced={} self={} unlocated={})",
                         out.services.size(), out.links.size(), out.keying, agg.links.size(), agg.unplaced,
                         out.self_links, out.unlocated_nodes);
  return out;
}

ServiceMap service_map(const tarv_graph::merged::MergedGraph& graph, const Labels& labels) {
  return service_map_with(graph, labels, default_keying(graph));
}

std::string ServiceMap::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object().member("keying", keying).key("services").begin_array();
  for (const ServiceSummary& s : services) {
    w.begin_object().member("id", s.id).member("repo", s.repo).key("languages").begin_array();
    for (const std::string& l : s.languages) w.string(l);
    w.end_array()
        .member_u64("files", s.files)
        .member_u64("nodes", s.nodes)
        .member_u64("routes", s.routes)
        .member_u64("endpoints", s.endpoints)
        .member_u64("cli_commands", s.cli_commands)
        .member_u64("queue_consumers", s.queue_consumers)
        .member_u64("inbound", s.inbound)
        .member_u64("outbound", s.outbound)
        .end_object();
  }
  w.end_array().key("links").begin_array();
  for (const ServiceLink& l : links)
    w.begin_object()
        .member("from", l.from)
        .member("to", l.to)
        .member("mechanism", l.mechanism)
        .member("channel", l.channel)
        .member_u64("count", l.count)
        .member("confidence", l.confidence)
        .member("example_from_qname", l.example_from_qname)
        .member("example_to_qname", l.example_to_qname)
        .end_object();
  w.end_array().member_u64("self_links", self_links).member_u64("unlocated_nodes", unlocated_nodes).end_object();
  return w.take();
}

}  // namespace tarv_engine::arch
