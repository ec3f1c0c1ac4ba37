#include "engine/src/passes/provenance.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/pool.h"
#include "engine/src/passes/chunks.h"
#include "engine/src/passes/test_names.h"
#include "graph/src/resolvers/nodes_by_kind.h"
#include "graph/src/view.h"

namespace tarv_engine::passes {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::NodeId;

// The qnames of generated Android test scaffolding, as views so that their
// lengths are not measured again for every node.
constexpr std::string_view kInstrumentedTest = "ExampleInstrumentedTest", kAndroidTest = "androidTest::";

// An ORIGIN cell whose bytes are a slice of a text of its own: copying it
// onto a node shares the bytes instead of allocating a copy.
tarv_core::Cell origin_cell(std::string_view word) {
  tarv_core::Cell cell = tarv_code_domain::cells::to_cell(tarv_code_domain::cells::Origin{{"provenance", word}});
  auto text = tarv_core::make_shared_text(*tarv_code_domain::cells::stored_text(cell));
  const size_t size = text->size();
  cell.payload = tarv_core::CellPayload::slice(cell.payload.kind, std::move(text), 0, size);
  return cell;
}

// The cells the pass adds, made once per run so that the runs' copies do not
// share one reference count across threads.
struct OriginCells {
  tarv_core::Cell external = origin_cell("external");
  tarv_core::Cell dependency = origin_cell("dependency");
  tarv_core::Cell synthetic = origin_cell("synthetic");
  tarv_core::Cell generated = origin_cell("generated");
  tarv_core::Cell proto = origin_cell("generated_proto");
  tarv_core::Cell fixture = origin_cell("test_fixture");
};

bool generated_proto_file(std::string_view f) {
  for (std::string_view s : {".pb.go", ".pb-grpc.go", ".pb.dart", ".pbjson.dart", ".pbenum.dart", ".pbserver.dart",
                             ".pb.ts", "_pb2.py", "_pb2_grpc.py"})
    if (f.ends_with(s)) return true;
  return f.find(".pb.") != std::string_view::npos;
}

// The nodes of the kinds the pass treats apart, by row: every other node is
// tagged from its qname and file alone, so only these need their kind.
struct KindRow {
  uint32_t row;
  tarv_core::NodeKindId kind;
};
std::vector<std::vector<KindRow>> special_kind_rows(const tarv_graph::merged::MergedGraph& graph) {
  const std::shared_ptr<const tarv_graph::resolvers::NodesByKind> index = tarv_graph::resolvers::nodes_by_kind(graph);
  std::vector<std::vector<KindRow>> out(tarv_graph::view::GraphView(graph).graph_count());
  for (size_t g = 0; g < out.size(); ++g) {
    for (tarv_core::NodeKindId kind : {nk::ENDPOINT, nk::PACKAGE_DEP, nk::EVENT_HANDLER, nk::EVENT_EMITTER})
      for (uint32_t row : index->positions(g, kind)) out[g].push_back(KindRow{row, kind});
    std::sort(out[g].begin(), out[g].end(), [](const KindRow& a, const KindRow& b) { return a.row < b.row; });
  }
  return out;
}

}  // namespace

ProvenanceTags find_provenance_tags(const tarv_graph::merged::MergedGraph& graph, std::span<const RepoTestInputs> inputs,
                                    const absl::flat_hash_set<NodeId>& outside) {
  using Word = ProvenanceTags::Word;
  struct Declared {
    tarv_core::RepoId repo;
    const tarv_code_domain::tarv_config::TestPaths* tests;
  };
  ProvenanceTags out;
  std::vector<Declared> declared;
  for (const auto& in : inputs)
    if (in.tests) {
      declared.push_back(Declared{in.repo, &*in.tests});
      out.declared.push_back({in.label, {in.tests->len(), 0}});
    }
  // The sources of HTTP calls, gathered run by run on the pool.
  absl::flat_hash_set<NodeId> paired;
  const std::vector<std::vector<KindRow>> special = special_kind_rows(graph);
  const tarv_graph::view::GraphView view(graph);
  if (!outside.empty()) {
    const auto froms = map_runs(runs_of(edge_list_sizes(view), 16384), [&](const Run& r) {
      const std::span<const tarv_core::Edge> list = edge_list_at(view, r.list);
      std::vector<NodeId> out;
      for (size_t i = r.begin; i < r.end; ++i)
        if (list[i].category == tarv_code_domain::edge_category::HTTP_CALLS) out.push_back(list[i].from);
      return out;
    });
    for (const auto& part : froms) paired.insert(part.begin(), part.end());
  }

  // Each node is tagged from its own cells and names alone, so the nodes are
  // read run by run on the pool; the runs' counts are summed.
  struct Counts {
    uint64_t by_path = 0, by_qname = 0, by_decl = 0, proto = 0, generated = 0, dependency = 0, synthetic = 0,
             ext_count = 0;
    std::vector<uint64_t> tagged;
    ProvenanceTags::Run run;
  };
  std::vector<Counts> parts = map_runs(runs_of(node_list_sizes(view), 4096), [&](const Run& r) {
    Counts c;
    c.tagged.assign(declared.size(), 0);
    c.run.list = r.list;
    const tarv_core::Cell external = origin_cell("external");
    PositionFiles file_of;
    // Nodes of one file come together: the file's own tests are made once
    // per file (and repository) rather than once per node.
    struct FileTests {
      bool known = false;
      tarv_core::RepoId repo;
      std::string file;
      bool proto = false, test_path = false;
      std::optional<size_t> decl;  // declared entry matched (declared.size() when none), once asked
    } seen;
    std::vector<tarv_core::Cell> kept;  // a node's cells without the stale tags it drops
    const std::vector<KindRow>& rows = special[r.list];
    auto next_special = std::lower_bound(rows.begin(), rows.end(), r.begin,
                                         [](const KindRow& k, size_t row) { return k.row < row; });
    // The qnames of the nodes one stride ahead, looked up when their text is
    // asked for and kept until the scan arrives, so each is looked up once.
    constexpr size_t kAhead = 2 * kPrefetchAhead;
    std::array<std::optional<std::string_view>, kAhead> ahead;
    auto id_at = [&](size_t j) { return view.node_at(r.list, j).id(); };
    for (size_t j = r.begin; j < r.end && j < r.begin + kPrefetchAhead; ++j)
      ahead[j % kAhead] = view.qname_in(r.list, id_at(j));
    for (size_t i = r.begin; i < r.end; ++i) {
      if (i + 2 * kPrefetchAhead < r.end) view.prefetch_qname_in(r.list, id_at(i + 2 * kPrefetchAhead));
      if (i + kPrefetchAhead < r.end) {
        __builtin_prefetch(view.node_at(r.list, i + kPrefetchAhead).cells().data());
        std::optional<std::string_view>& q = ahead[(i + kPrefetchAhead) % kAhead];
        q = view.qname_in(r.list, id_at(i + kPrefetchAhead));
        if (q) __builtin_prefetch(q->data());
      }
      const tarv_graph::view::NodeRef node = view.node_at(r.list, i);
      std::span<const tarv_core::Cell> node_cells = node.cells();
      std::optional<tarv_core::NodeKindId> kind;
      if (next_special != rows.end() && next_special->row == i) kind = (next_special++)->kind;
      bool lone_outside = kind == nk::ENDPOINT && outside.contains(node.id()) && !paired.contains(node.id());
      // An endpoint that no longer calls only outside hosts loses the tag
      // that said so; the rest of the node is read as the drop leaves it.
      bool drop = false;
      if (kind == nk::ENDPOINT && !lone_outside &&
          std::find(node_cells.begin(), node_cells.end(), external) != node_cells.end()) {
        drop = true;
        kept.assign(node_cells.begin(), node_cells.end());
        std::erase(kept, external);
        node_cells = kept;
      }
      Word word = Word::kNone;
      auto note = [&] {
        if (word != Word::kNone || drop) c.run.changes.push_back(ProvenanceTags::Change{static_cast<uint32_t>(i), word, drop});
      };
      if (std::any_of(node_cells.begin(), node_cells.end(),
                      [](const tarv_core::Cell& cell) { return cell.cell_type == ct::ORIGIN; })) {
        note();
        continue;
      }
      if (kind == nk::PACKAGE_DEP) {
        word = Word::kDependency;
        ++c.dependency;
      } else if (kind == nk::EVENT_HANDLER || kind == nk::EVENT_EMITTER) {
        word = Word::kSynthetic;
        ++c.synthetic;
      } else {
        const std::string_view qname = ahead[i % kAhead].value_or(std::string_view());
        // The first character rules out nearly every qname before the prefix
        // is compared.
        const bool android_test = !qname.empty() && qname[0] == kAndroidTest[0] && qname.starts_with(kAndroidTest);
        if (android_test || qname.find(kInstrumentedTest) != std::string_view::npos) {
          word = Word::kGenerated;
          ++c.generated;
        } else {
          std::string_view file = file_of(node_cells).value_or("");
          if (!seen.known || seen.repo != node.repo() || seen.file != file) {
            seen.known = true;
            seen.repo = node.repo();
            seen.file.assign(file);
            seen.proto = generated_proto_file(file);
            seen.test_path = !seen.proto && is_test_path(file).has_value();
            seen.decl.reset();
          }
          if (seen.proto) {
            word = Word::kProto;
            ++c.proto;
          } else if (seen.test_path) {
            word = Word::kFixture;
            ++c.by_path;
          } else if (is_test_qname(qname)) {
            word = Word::kFixture;
            ++c.by_qname;
          } else {
            if (!seen.decl) {
              size_t entry = declared.size();
              if (!file.empty())
                for (size_t d = 0; d < declared.size(); ++d)
                  if (declared[d].repo == node.repo()) {
                    entry = d;
                    break;
                  }
              seen.decl = entry < declared.size() && declared[entry].tests->matches(file) ? entry : declared.size();
            }
            if (*seen.decl < declared.size()) {
              word = Word::kFixture;
              ++c.by_decl;
              ++c.tagged[*seen.decl];
            } else if (lone_outside) {
              word = Word::kExternal;
              ++c.ext_count;
            }
          }
        }
      }
      note();
    }
    return c;
  });
  out.runs.reserve(parts.size());
  for (Counts& c : parts) {
    out.by_path += c.by_path;
    out.by_qname += c.by_qname;
    out.by_decl += c.by_decl;
    out.proto += c.proto;
    out.generated += c.generated;
    out.dependency += c.dependency;
    out.synthetic += c.synthetic;
    out.ext_count += c.ext_count;
    for (size_t d = 0; d < declared.size(); ++d) out.declared[d].second.second += c.tagged[d];
    if (!c.run.changes.empty()) out.runs.push_back(std::move(c.run));
  }
  return out;
}

void write_provenance_tags(tarv_graph::merged::MergedGraph& graph, const ProvenanceTags& tags, SpentCells* spent) {
  using Word = ProvenanceTags::Word;
  tarv_graph::view::GraphWriter writer(graph);
  const tarv_graph::view::GraphView view = writer.view();
  // The runs' nodes are their own: the runs are written side by side on the
  // pool.
  std::vector<std::vector<std::vector<tarv_core::Cell>>> parts =
      tarv_core::pool::par_map_ordered(tags.runs, [&](const ProvenanceTags::Run& run) {
        const OriginCells cells;
        auto cell_of = [&](Word w) -> const tarv_core::Cell* {
          switch (w) {
            case Word::kExternal: return &cells.external;
            case Word::kDependency: return &cells.dependency;
            case Word::kSynthetic: return &cells.synthetic;
            case Word::kGenerated: return &cells.generated;
            case Word::kProto: return &cells.proto;
            case Word::kFixture: return &cells.fixture;
            case Word::kNone: break;
          }
          return nullptr;
        };
        // The tags whose node's cell list is full, grown once the run is
        // written.
        struct Grow {
          std::vector<tarv_core::Cell>* cells;
          const tarv_core::Cell* word;
        };
        std::vector<Grow> full;
        full.reserve(run.changes.size());
        for (const ProvenanceTags::Change& change : run.changes) {
          std::vector<tarv_core::Cell>& node_cells = writer.cells_of(view.node_at(run.list, change.row));
          if (change.drop_external) std::erase(node_cells, cells.external);
          const tarv_core::Cell* word = cell_of(change.word);
          if (!word) continue;
          if (node_cells.size() < node_cells.capacity()) {
            node_cells.push_back(*word);
            continue;
          }
          full.push_back(Grow{&node_cells, word});
        }
        // A full list moves into a buffer of exactly its new size, and the
        // old buffer is freed after the runs, on one thread (the caller's,
        // when it takes them): freed here, it would wait on the lock of the
        // heap arena it was allocated from, which the other runs free into
        // as well. The outgrown lists are counted first, so their list is
        // sized once; each grown list is built in the slot its outgrown one
        // will take, then the two are swapped, and no list is made and
        // destroyed on the way.
        std::vector<std::vector<tarv_core::Cell>> outgrown;
        outgrown.reserve(full.size());
        for (const Grow& g : full) {
          std::vector<tarv_core::Cell>& grown = outgrown.emplace_back();
          grown.reserve(g.cells->size() + 1);
          grown.insert(grown.end(), std::make_move_iterator(g.cells->begin()), std::make_move_iterator(g.cells->end()));
          grown.push_back(*g.word);
          grown.swap(*g.cells);
        }
        return outgrown;
      });
  if (spent)
    for (auto& part : parts)
      if (!part.empty()) spent->push_back(std::move(part));
  if (!tags.runs.empty()) writer.invalidate_but_nodes();
  uint64_t fixtures = tags.by_path + tags.by_qname + tags.by_decl;
  if (fixtures + tags.proto + tags.generated + tags.dependency + tags.synthetic + tags.ext_count != 0)
    tarv_core::diag::linef(
        "[provenance] test_fixture={} (path={} qname={}) generated_proto={} generated={} dependency={} synthetic={} "
        "external={}",
        fixtures, tags.by_path, tags.by_qname, tags.proto, tags.generated, tags.dependency, tags.synthetic,
        tags.ext_count);
  for (const auto& [label, counts] : tags.declared)
    tarv_core::diag::linef("[provenance] declared tests repo={} patterns={} tagged={}", label, counts.first,
                           counts.second);
}

void tag_synthetic_provenance(tarv_graph::merged::MergedGraph& graph, std::span<const RepoTestInputs> inputs,
                              const absl::flat_hash_set<NodeId>& outside, SpentCells* spent) {
  write_provenance_tags(graph, find_provenance_tags(graph, inputs, outside), spent);
}

}  // namespace tarv_engine::passes
