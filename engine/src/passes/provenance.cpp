#include "engine/src/passes/provenance.h"

#include <string_view>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "engine/src/passes/test_names.h"

namespace tarv_engine::passes {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::NodeId;

std::string origin_payload(std::string_view word) { return "{\"provenance\":\"" + std::string(word) + "\"}"; }

bool generated_proto_file(std::string_view f) {
  for (std::string_view s : {".pb.go", ".pb-grpc.go", ".pb.dart", ".pbjson.dart", ".pbenum.dart", ".pbserver.dart",
                             ".pb.ts", "_pb2.py", "_pb2_grpc.py"})
    if (f.ends_with(s)) return true;
  return f.find(".pb.") != std::string_view::npos;
}

}  // namespace

void tag_synthetic_provenance(tarv_graph::merged::MergedGraph& graph, std::span<const RepoTestInputs> inputs,
                              const absl::flat_hash_set<NodeId>& outside) {
  struct Declared {
    tarv_core::RepoId repo;
    std::string_view label;
    const tarv_code_domain::tarv_config::TestPaths* tests;
    uint64_t tagged = 0;
  };
  std::vector<Declared> declared;
  for (const auto& in : inputs)
    if (in.tests) declared.push_back(Declared{in.repo, in.label, &*in.tests});
  absl::flat_hash_set<NodeId> paired;
  if (!outside.empty())
    for (const auto& e : graph.all_edges())
      if (e.category == tarv_code_domain::edge_category::HTTP_CALLS) paired.insert(e.from);
  const std::string external = origin_payload("external");

  uint64_t by_path = 0, by_qname = 0, by_decl = 0, proto = 0, generated = 0, dependency = 0, synthetic = 0,
           ext_count = 0;
  bool changed = false;
  for (auto& g : graph.repos)
    for (auto& node : g.nodes) {
      std::optional<tarv_core::NodeKindId> kind;
      if (auto k = g.nav.node_kinds.find(node.id); k != g.nav.node_kinds.end()) kind = k->second;
      bool lone_outside = kind == nk::ENDPOINT && outside.contains(node.id) && !paired.contains(node.id);
      if (kind == nk::ENDPOINT && !lone_outside) {
        size_t before = node.cells.size();
        std::erase_if(node.cells, [&](const tarv_core::Cell& c) {
          return c.cell_type == ct::ORIGIN && c.payload.is_json() && c.payload.data == external;
        });
        changed |= node.cells.size() != before;
      }
      if (node.cell(ct::ORIGIN)) continue;
      std::string_view qname;
      if (auto q = g.nav.node_qnames.find(node.id); q != g.nav.node_qnames.end()) qname = q->second;
      std::string file = position_file(node.cells).value_or("");
      std::string_view word;
      if (kind == nk::PACKAGE_DEP) {
        word = "dependency";
        ++dependency;
      } else if (kind == nk::EVENT_HANDLER || kind == nk::EVENT_EMITTER) {
        word = "synthetic";
        ++synthetic;
      } else if (qname.find("ExampleInstrumentedTest") != std::string_view::npos || qname.starts_with("androidTest::")) {
        word = "generated";
        ++generated;
      } else if (generated_proto_file(file)) {
        word = "generated_proto";
        ++proto;
      } else if (is_test_path(file)) {
        word = "test_fixture";
        ++by_path;
      } else if (is_test_qname(qname)) {
        word = "test_fixture";
        ++by_qname;
      } else {
        Declared* entry = nullptr;
        if (!file.empty())
          for (auto& d : declared)
            if (d.repo == node.repo) {
              entry = &d;
              break;
            }
        if (entry && entry->tests->matches(file)) {
          word = "test_fixture";
          ++by_decl;
          ++entry->tagged;
        } else if (lone_outside) {
          word = "external";
          ++ext_count;
        }
      }
      if (word.empty()) continue;
      node.cells.push_back(tarv_core::Cell{ct::ORIGIN, tarv_core::CellPayload::json(origin_payload(word))});
      changed = true;
    }
  if (changed) graph.invalidate_derived();
  uint64_t fixtures = by_path + by_qname + by_decl;
  if (fixtures + proto + generated + dependency + synthetic + ext_count != 0)
    tarv_core::diag::linef(
        "[provenance] test_fixture={} (path={} qname={}) generated_proto={} generated={} dependency={} synthetic={} "
        "external={}",
        fixtures, by_path, by_qname, proto, generated, dependency, synthetic, ext_count);
  for (const auto& d : declared)
    tarv_core::diag::linef("[provenance] declared tests repo={} patterns={} tagged={}", d.label, d.tests->len(),
                           d.tagged);
}

}  // namespace tarv_engine::passes
