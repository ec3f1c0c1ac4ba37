// Seed corpora for the layout store's fuzzers:
// <dir>/store_<name>/seed-N, one directory per fuzzer.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/evidence.h"
#include "fuzz/store_source.h"
#include "store/src/code_section.h"
#include "store/src/layout.h"
#include "store/src/timeline.h"

namespace {

using namespace tarv_core;
using namespace tarv_store;

void put(const std::filesystem::path& dir, int n, const std::string& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / ("seed-" + std::to_string(n)), std::ios::binary) << bytes;
}

tarv_graph::types::RepoGraph sample() {
  tarv_graph::types::RepoGraph g;
  g.repo = RepoId(3);
  g.nodes.push_back({NodeId(10), g.repo, Confidence::Strong,
                     {{tarv_code_domain::cell_type::CODE, CellPayload::bytes(std::string("\x02\x00\x00\x03", 4) +
                                                                               std::string(8, '\x11'))}}});
  g.edges.push_back(Edge{NodeId(10), NodeId(11), EdgeCategoryId(4), Confidence::Medium, {}}.with_cell(
      tarv_code_domain::evidence::Evidence("parser:go").with_rule("r").at("a.go", 4).to_cell()));
  g.nav.record(NodeId(10), "f", "pkg.f", NodeKindId(3), std::nullopt);
  g.nav.record(NodeId(11), "g", "pkg.g", NodeKindId(3), NodeId(10));
  g.symbols.modules["pkg"] = NodeId(10);
  g.symbols.interface_members[NodeId(10)]["m"] = NodeId(11);
  g.unresolved_calls.push_back({NodeId(10), tarv_code_domain::CallQualifier::Bare{"h"}, 2});
  g.accessors.insert(NodeId(11));
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed dir>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  tarv_graph::types::RepoGraph g = sample();
  // The span cell is in store form already: encode a copy without it.
  tarv_graph::types::RepoGraph plain = g;
  plain.nodes[0].cells.clear();
  auto shard = code_section::encode_repo_graph_counted(plain, nullptr);
  if (shard.ok()) put(root / "store_container", 0, shard->bytes);
  // Nested and overlapping code spans against the fuzzer's source text.
  tarv_graph::types::RepoGraph spanned = plain;
  const std::string_view text = tarv_fuzz::kSourceText;
  auto at_line = [](int line) {
    return Cell{tarv_code_domain::cell_type::POSITION,
                CellPayload::json("{\"file\":\"a.go\",\"start_line\":" + std::to_string(line) + "}")};
  };
  auto code = [](std::string_view s) { return Cell{tarv_code_domain::cell_type::CODE, CellPayload::text(std::string(s))}; };
  spanned.nodes[0].cells = {at_line(0), code(text)};
  spanned.nodes.push_back({NodeId(12), g.repo, Confidence::Strong, {at_line(4), code(text.substr(text.find("func two")))}});
  spanned.nodes.push_back({NodeId(13), g.repo, Confidence::Strong, {at_line(2), code(text.substr(text.find("func one"), 30))}});
  const tarv_fuzz::FixedSource source;
  auto with_spans = code_section::encode_repo_graph_counted(spanned, &source);
  if (with_spans.ok()) put(root / "store_container", 2, with_spans->bytes);
  auto cross = code_section::encode_cross_edges(g.edges);
  if (cross.ok()) put(root / "store_container", 1, cross->bytes);
  auto section = code_section::archive_code_section(code_section::CodeSection::from_repo_graph(g));
  if (section.ok()) put(root / "store_code_section", 0, *section);
  put(root / "store_strings", 0, "\x00" + code_section::archive_string_table({{"parser:go", "rule", "a.go"}}));
  put(root / "store_strings", 1, std::string("\x01\x00\x02\x03\x05\x01", 6));
  put(root / "store_strings", 2, std::string("\x02\x00\x04\x07", 4) + std::string(8, '\x22'));
  layout::Manifest m;
  m.engine_version = "0.5.1";
  m.build_stamp = "0.5.1+p0123456789abcdef";
  m.shards = {{"repo-3", "repo-3.gmap", "0011223344556677", "code"}, {"v", "v.gmap", "00", "emb"}};
  m.cross = layout::ShardEntry{"cross_stack", "cross_stack.gmap", "ff", "code"};
  m.repos = {{RepoId(3), "app", "..", "abc"}};
  m.parse_errors = {"x.go: e"};
  m.external_inputs = {{".tarv/overlay.toml", "aa"}};
  m.pass_undo = {{NodeId(10), "weak"}};
  m.external_inputs_by_repo = {{RepoId(3), {{"k", "v"}}}};
  m.members = {{"m", "gmap", "s"}};
  put(root / "store_manifest", 0, layout::serialise_manifest(m));
  timeline::TimelineStore t;
  t.repo = RepoId(3);
  t.revs = {{std::string(40, 'a'), 1, "subject"}};
  t.strings = {"pkg.f", "a.go"};
  t.nodes = {{NodeId(10), NodeKindId(3), 0, 2, 4, 0, timeline::kOpenSpan, {{0, NodeId(9)}}}};
  t.edges = {{NodeId(10), NodeId(11), EdgeCategoryId(4), 0, timeline::kOpenSpan}};
  auto tl = timeline::encode_timeline(t);
  if (tl.ok()) put(root / "store_timeline", 0, *tl);
  return 0;
}
