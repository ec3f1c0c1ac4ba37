#include "store/src/code_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "code-domain/src/call_archive.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/cells/code_span.h"
#include "code-domain/src/cells/spelt.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/pool.h"
#include "testing/src/hex.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_store::code_section {
namespace code_section_test {

using tarv_code_domain::evidence::Basis;
using tarv_code_domain::evidence::Evidence;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Edge;
using tarv_core::Node;
using tarv_core::NodeId;
using tarv_core::RepoId;
namespace cell_type = tarv_code_domain::cell_type;
namespace node_kind = tarv_code_domain::node_kind;

Cell position(std::string_view file, int line) {
  return {cell_type::POSITION,
          CellPayload::json(fmt::format(R"({{"file":"{}","start_line":{},"end_line":{}}})", file, line, line))};
}

Cell code(std::string_view text) { return {cell_type::CODE, CellPayload::text(std::string(text))}; }

Edge edge(uint64_t from, uint64_t to, const Evidence& ev) {
  return Edge{NodeId(from), NodeId(to), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong, {}}.with_cell(
      ev.to_cell());
}

// A small graph with every stored table filled; `reverse` inserts the hash
// tables' entries in the opposite order.
RepoGraph sample(bool reverse = false) {
  RepoGraph g;
  g.repo = RepoId(42);
  if (reverse) {
    // Other bucket counts give the hash tables another iteration order.
    g.nav.node_names.reserve(4096);
    g.nav.node_qnames.reserve(1000);
    g.nav.parents.reserve(333);
    g.accessors.reserve(777);
    g.symbols.interface_members.reserve(999);
  }
  for (uint64_t id : {11, 12, 13, 14}) {
    const auto kind = id == 11 ? node_kind::MODULE : id == 14 ? node_kind::INTERFACE : node_kind::FUNCTION;
    g.nav.record(NodeId(id), fmt::format("n{}", id), fmt::format("pkg.n{}", id), kind,
                 id == 11 ? std::nullopt : std::optional<NodeId>(NodeId(11)));
    g.accessors.insert(NodeId(id));
  }
  g.nodes.push_back({NodeId(11), g.repo, tarv_core::Confidence::Strong, {position("a.go", 0)}});
  g.nodes.push_back({NodeId(12), g.repo, tarv_core::Confidence::Weak, {position("a.go", 2), code("func two() {}")}});
  g.edges.push_back(edge(11, 12, Evidence("parser:go").with_rule("intra_file").at("a.go", 2)));
  g.symbols.modules = {{"pkg", NodeId(11)}, {"pkg/alias", NodeId(11)}};
  g.symbols.module_members[NodeId(11)] = {{"n12", NodeId(12)}, {"n13", NodeId(13)}};
  g.symbols.interface_members[NodeId(14)] = {{"Run", NodeId(13)}, {"Stop", NodeId(12)}};
  g.symbols.interface_members[NodeId(13)] = {{"Go", NodeId(12)}};
  g.symbols.home_modules[NodeId(12)] = NodeId(11);
  g.unresolved_calls = {{NodeId(12), tarv_code_domain::CallQualifier::Bare{"helper"}, 3},
                        {NodeId(12), tarv_code_domain::CallQualifier::Attribute{"os", "Getenv"}, 4}};
  g.unresolved_refs = {{NodeId(13), NodeId(11), tarv_code_domain::CallQualifier::Bare{"T"},
                        tarv_core::EdgeCategoryId(5), 7}};
  return g;
}

struct Decoded {
  RepoGraph graph;
  CodeLoadCounts counts;
};

Decoded round_trip(const tarv_testing::TempTree& t, const RepoGraph& g, const CodeSource* write_src,
                   const CodeSource* read_src) {
  auto shard = encode_repo_graph_counted(g, write_src);
  EXPECT_TRUE(shard.ok()) << shard.error().display();
  t.write("s.gmap", shard->bytes);
  auto file = container::MmapContainer::open(t.path("s.gmap"));
  EXPECT_TRUE(file.ok()) << file.error().display();
  auto decoded = decode_repo_graph_counted(*file, read_src);
  EXPECT_TRUE(decoded.ok()) << decoded.error().display();
  return {std::move(decoded->first), decoded->second};
}

TEST(CodeSection, RoundTripKeepsEveryStoredTable) {
  tarv_testing::TempTree t;
  const RepoGraph g = sample();
  tarv_testing::StderrCapture err;
  Decoded d = round_trip(t, g, nullptr, nullptr);
  // Printed once per encode: two interface owners, three methods.
  EXPECT_EQ(err.take(), "[gmap] code symbols: repo=42 iface_owners=2 iface_methods=3\n");

  RepoGraph want = g;
  want.symbols.home_modules.clear();  // build-time table, not stored
  want.nav.field_types.clear();
  EXPECT_EQ(d.graph, want);
  EXPECT_EQ(d.graph.nav.children.at(NodeId(11)), g.nav.children.at(NodeId(11)));  // recorded order kept
  EXPECT_EQ(d.counts.rehydrated + d.counts.unresolved, 0u);
}

// Name tables larger than one slice, with texts both inline and on the heap,
// read back entry for entry.
TEST(CodeSection, LargeNameTablesReadBackWhole) {
  tarv_testing::TempTree t;
  RepoGraph g;
  g.repo = RepoId(7);
  for (uint64_t id = 1; id <= 20000; ++id) {
    const std::string name = id % 3 ? fmt::format("n{}", id) : fmt::format("a_rather_long_name_{}", id);
    g.nav.record(NodeId(id), name, fmt::format("pkg/sub{}.{}", id % 97, name), node_kind::FUNCTION, std::nullopt);
  }
  Decoded d = round_trip(t, g, nullptr, nullptr);
  EXPECT_EQ(d.graph.nav.node_names, g.nav.node_names);
  EXPECT_EQ(d.graph.nav.node_qnames, g.nav.node_qnames);
  EXPECT_EQ(d.graph.nav.node_kinds, g.nav.node_kinds);

  // A name that cannot be stored, deep in a later slice of either list,
  // fails the shard with its list named, streamed or gathered.
  for (const bool qualified : {false, true}) {
    RepoGraph bad = g;
    auto& names = qualified ? bad.nav.node_qnames : bad.nav.node_names;
    names[NodeId(19000)] = std::string("a long name, not \xff UTF-8");
    const std::string list = qualified ? "code list 1: " : "code list 0: ";
    auto gathered = encode_repo_graph_counted(bad, nullptr);
    ASSERT_FALSE(gathered.ok());
    EXPECT_NE(gathered.error().display().find(list), std::string::npos) << gathered.error().display();
    auto streamed = encode_repo_graph_to(bad, nullptr, [](std::string_view) { return StoreStatus(); });
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error().display(), gathered.error().display());
  }
}

// Texts are read a few entries ahead of their copy: tables shorter than
// that reach, a little past it, and a last slice a little past it, with
// empty, inline and heap texts, read back whole.
TEST(CodeSection, NameTablesOfEveryLengthAboutTheReadAheadReadBackWhole) {
  for (const uint64_t count : {1, 7, 8, 9, 15, 16, 17, 8192 + 9}) {
    SCOPED_TRACE(count);
    tarv_testing::TempTree t;
    RepoGraph g;
    g.repo = RepoId(7);
    for (uint64_t id = 1; id <= count; ++id) {
      const std::string name = id % 3 == 0 ? std::string() : id % 3 == 1 ? fmt::format("n{}", id)
                                                                          : fmt::format("a_name_kept_on_the_heap_{}", id);
      g.nav.record(NodeId(id * 7919), name, fmt::format("pkg.{}", name), node_kind::FUNCTION, std::nullopt);
    }
    Decoded d = round_trip(t, g, nullptr, nullptr);
    EXPECT_EQ(d.graph.nav.node_names, g.nav.node_names);
    EXPECT_EQ(d.graph.nav.node_qnames, g.nav.node_qnames);
  }
}

// A section written by hand may store one key in several rows: the served
// maps hold what the owned tables make of the same rows (a later name, list
// or parent wins; an owner's names are merged), across several slices.
TEST(CodeSection, RepeatedKeysServeAsTheOwnedTablesRead) {
  CodeSection s;
  const auto long_name = [](uint64_t i) { return fmt::format("a_name_past_the_inline_bytes_{}", i); };
  for (uint64_t i = 0; i < 20000; ++i) {
    const NodeId id(i % 15000);
    // Inline, out of line yet short, and long texts, an id's rows mixing them.
    const uint64_t shape = i / 7 % 3;
    s.nav.names.emplace_back(id, shape == 0 ? fmt::format("n{}", i) : shape == 1 ? fmt::format("mid_{:05}", i) : long_name(i));
    s.nav.qnames.emplace_back(id, long_name(i));
    s.nav.parents.emplace_back(id, NodeId(i));
    s.nav.children.emplace_back(id, std::vector<NodeId>(i % 4, NodeId(i)));
    s.symbols.modules.emplace_back(fmt::format("mod{}", i % 9000), id);
    const NamedIds names = {{fmt::format("m{}", i % 7), NodeId(i)}, {long_name(i % 5), NodeId(i + 1)},
                            {fmt::format("m{}", i % 3), NodeId(i + 2)}};
    s.symbols.module_members.emplace_back(id, names);
    s.symbols.type_methods.emplace_back(NodeId(i % 3), names);
  }
  s.symbols.interface_methods.emplace_back(NodeId(1), NamedIds{{"Run", NodeId(2)}});
  s.properties = {NodeId(3), NodeId(3), NodeId(4)};

  container::Container c;
  c.header = container::Header::for_code();
  c.repo = RepoId(9);
  auto bytes = container::encode_file(c, {{std::string(kCodeSection), archive_code_section(s).value()}});
  ASSERT_TRUE(bytes.ok()) << bytes.error().display();
  tarv_testing::TempTree t;
  t.write("s.gmap", *bytes);
  auto file = container::MmapContainer::open(t.path("s.gmap"));
  ASSERT_TRUE(file.ok()) << file.error().display();
  auto decoded = decode_repo_graph_counted(*file, nullptr);
  ASSERT_TRUE(decoded.ok()) << decoded.error().display();
  const RepoGraph& g = decoded->first;

  const tarv_code_domain::CodeNav nav = s.nav.to_owned({});
  const tarv_graph::types::SymbolTable symbols = s.symbols.to_owned_table();
  EXPECT_EQ(g.nav.node_names, nav.node_names);
  EXPECT_EQ(g.nav.node_qnames, nav.node_qnames);
  EXPECT_EQ(g.nav.parents, nav.parents);
  EXPECT_EQ(g.nav.children, nav.children);
  EXPECT_EQ(g.symbols.modules, symbols.modules);
  EXPECT_EQ(g.symbols.module_members, symbols.module_members);
  EXPECT_EQ(g.symbols.type_members, symbols.type_members);
  EXPECT_EQ(g.symbols.interface_members, symbols.interface_members);
  EXPECT_EQ(g.accessors, (absl::flat_hash_set<NodeId>{NodeId(3), NodeId(4)}));
  // The merge is the rows' own: the last of owner 0's rows gave "m0" last.
  EXPECT_EQ(g.symbols.type_members.at(NodeId(0)).at("m0"), NodeId(19998 + 2));
}

TEST(CodeSection, BytesDependOnContentAloneAndEmptyGraphsHaveNoCodeSection) {
  auto a = encode_repo_graph_counted(sample(false), nullptr);
  auto b = encode_repo_graph_counted(sample(true), nullptr);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(a->bytes == b->bytes);
  EXPECT_TRUE(a->wrote_code_section);
  EXPECT_TRUE(a->wrote_strings_section);
  EXPECT_EQ(a->evidence_interned, 1u);
  EXPECT_EQ(a->inline_, 1u);  // no code source: the CODE cell stays text
  {
    // The shard's "code" section is the archived CodeSection of the graph.
    tarv_testing::TempTree t;
    t.write("a.gmap", a->bytes);
    auto file = container::MmapContainer::open(t.path("a.gmap"));
    ASSERT_TRUE(file.ok());
    auto code = file->section(kCodeSection, validate_code_section);
    ASSERT_TRUE(code.ok() && code.value());
    EXPECT_TRUE(**code == archive_code_section(CodeSection::from_repo_graph(sample())).value());
    EXPECT_EQ(read_code_section(**code), CodeSection::from_repo_graph(sample()));
  }

  RepoGraph bare;
  bare.repo = RepoId(1);
  bare.nodes.push_back({NodeId(5), bare.repo, tarv_core::Confidence::Strong, {}});
  bare.nav.node_kinds[NodeId(5)] = node_kind::CLASS;
  tarv_testing::TempTree t;
  auto shard = encode_repo_graph_counted(bare, nullptr);
  ASSERT_TRUE(shard.ok());
  EXPECT_FALSE(shard->wrote_code_section);
  EXPECT_FALSE(shard->wrote_strings_section);
  Decoded d = round_trip(t, bare, nullptr, nullptr);
  EXPECT_EQ(d.graph, bare);
}

// The streamed encoding hands out, piece by piece, the very bytes of the
// whole-file encoding.
// The file as one container record with its cells rewritten in place, the
// way a whole shard is laid out in one buffer: what the streamed writer,
// which never copies the records, must give byte for byte.
std::string whole_container(const RepoGraph& g, const CodeSource* source) {
  container::Container c;
  c.header = container::Header::for_code();
  c.repo = g.repo;
  c.kinds.assign(g.nav.node_kinds.begin(), g.nav.node_kinds.end());
  c.nodes = g.nodes;
  c.edges = g.edges;
  auto interned = intern_for_write(c, source);
  EXPECT_TRUE(interned.ok());
  std::vector<container::EncodedSection> sections;
  const CodeSection section = CodeSection::from_repo_graph(g);
  if (!section.is_empty()) sections.push_back({std::string(kCodeSection), archive_code_section(section).value()});
  if (interned->strings) sections.push_back(std::move(*interned->strings));
  return container::encode_file(c, sections).value();
}

// Enough records for many runs of the streamed writer, in several rounds,
// with cells of every stored shape: inline and out-of-line texts, spelt
// JSON, bytes (empty ones too), records without cells, evidence to intern
// and code to span across run boundaries; and a code section of every
// table, its texts of every length around the inline limit, too large to
// be made at once.
RepoGraph large(const std::string& text) {
  RepoGraph g;
  g.repo = RepoId(42);
  const auto tmpl = std::make_shared<const std::string>(R"({"file":"a.go","start_line":,"end_line":7})");
  for (uint64_t i = 0; i < 200000; ++i) {
    const NodeId id(1000 + i);
    const std::string name(1 + i % 13, static_cast<char>('a' + i % 26));
    g.nav.record(id, name, fmt::format("example.com/a/rather/long/module/path/pkg{}.Type{}.{}", i % 97, i, name),
                 node_kind::FUNCTION, i % 5 == 0 ? std::nullopt : std::optional<NodeId>(NodeId(1000 + i - i % 5)));
    if (i % 11 == 0) g.accessors.insert(id);
    if (i % 17 == 0) {
      const NodeId owner(1000 + i % 1700);
      g.symbols.modules.insert_or_assign("mod/" + name + std::to_string(i), id);
      g.symbols.module_members[owner].insert_or_assign(name + std::to_string(i), id);
      g.symbols.type_members[owner].insert_or_assign(name, id);
      g.symbols.interface_members[owner].insert_or_assign(std::to_string(i), id);
      g.symbols.import_bindings[owner].insert_or_assign(name + "_binding", id);
      g.unresolved_calls.push_back({id, tarv_code_domain::CallQualifier::Attribute{name, "Call" + name}, 3});
      g.unresolved_refs.push_back({id, NodeId(1000), tarv_code_domain::CallQualifier::Bare{name},
                                   tarv_core::EdgeCategoryId(5), 7});
    }
    Node n{id, g.repo, tarv_core::Confidence::Medium, {}};
    switch (i % 7) {
      case 0: break;
      case 1: n.cells.push_back({cell_type::DOC, CellPayload::text("short")}); break;
      case 2: n.cells.push_back({cell_type::DOC, CellPayload::text(std::string(9 + i % 13, 'd'))}); break;
      case 3:
        n.cells.push_back({cell_type::POSITION, CellPayload::spelt(tarv_core::PayloadKind::Json, tmpl, {{28, 2}})});
        n.cells.push_back(code("func two() {}"));
        break;
      case 4: n.cells.push_back({cell_type::VECTOR, CellPayload::bytes(std::string(i % 5, 'b'))}); break;
      case 5:
        n.cells.push_back(position("a.go", 2));
        n.cells.push_back(code("nowhere in the file"));
        n.cells.push_back(code("two"));
        break;
      default: n.cells.push_back({cell_type::DOC, CellPayload::text(text)});
    }
    g.nodes.push_back(std::move(n));
    if (i % 3 == 0) g.edges.push_back(edge(1000 + i, 1001 + i, Evidence("parser:go").at("a.go", i % 50)));
    if (i % 3 == 1)
      g.edges.push_back(Edge{NodeId(1000 + i), NodeId(7), tarv_core::EdgeCategoryId(5), tarv_core::Confidence::Weak, {}});
  }
  return g;
}

// The section made in one writer, list after list, then the root: the
// bytes the section must keep however its lists are made.
std::string one_writer_section(const CodeSection& s) {
  tarv_core::ArchiveWriter w;
  const size_t first[] = {tarv_core::archive_id_text_pairs(w, s.nav.names),
                          tarv_core::archive_id_text_pairs(w, s.nav.qnames),
                          tarv_core::archive_id_id_pairs(w, s.nav.parents),
                          tarv_core::archive_id_ids_pairs(w, s.nav.children),
                          tarv_core::archive_text_id_pairs(w, s.symbols.modules),
                          tarv_core::archive_id_text_ids_pairs(w, s.symbols.module_members),
                          tarv_core::archive_id_text_ids_pairs(w, s.symbols.type_methods),
                          tarv_core::archive_id_text_ids_pairs(w, s.symbols.interface_methods),
                          tarv_core::archive_id_text_ids_pairs(w, s.symbols.member_table_4),
                          tarv_code_domain::archive_call_sites(w, s.call_sites),
                          tarv_code_domain::archive_unresolved_refs(w, s.unresolved_refs),
                          tarv_core::archive_ids(w, s.properties)};
  const size_t count[] = {s.nav.names.size(),
                          s.nav.qnames.size(),
                          s.nav.parents.size(),
                          s.nav.children.size(),
                          s.symbols.modules.size(),
                          s.symbols.module_members.size(),
                          s.symbols.type_methods.size(),
                          s.symbols.interface_methods.size(),
                          s.symbols.member_table_4.size(),
                          s.call_sites.size(),
                          s.unresolved_refs.size(),
                          s.properties.size()};
  w.pad_to(16);
  const size_t root = w.alloc(12 * 8);
  for (size_t i = 0; i < 12; ++i) w.set_list(root + 8 * i, first[i], count[i]);
  EXPECT_TRUE(w.ok()) << w.error();
  return w.take();
}

TEST(CodeSection, ListsMadeApartJoinToTheOneWriterBytes) {
  // Texts of every length around the inline limit leave each list's texts
  // at every offset modulo 8 before its aligned records; empty lists sit
  // between full ones.
  CodeSection s;
  for (uint64_t i = 0; i < 40; ++i) {
    const std::string name(1 + i % 13, static_cast<char>('a' + i % 26));
    s.nav.names.emplace_back(NodeId(i), name);
    if (i % 3 == 0) s.nav.qnames.emplace_back(NodeId(i), "pkg." + name);
    if (i % 5 == 0) s.nav.children.emplace_back(NodeId(i), std::vector<NodeId>(i % 4, NodeId(i + 1)));
    if (i % 7 == 0) s.symbols.modules.emplace_back(name + "/mod", NodeId(i));
    if (i % 4 == 0) s.symbols.type_methods.emplace_back(NodeId(i), NamedIds{{name, NodeId(1)}, {name + "xyz", NodeId(2)}});
  }
  s.call_sites = {{NodeId(3), tarv_code_domain::CallQualifier::Attribute{"package_name", "Function"}, 9}};
  s.unresolved_refs = {{NodeId(4), NodeId(5), tarv_code_domain::CallQualifier::Bare{"SomeLongType"},
                        tarv_core::EdgeCategoryId(2), 11}};
  s.properties = {NodeId(7), NodeId(8), NodeId(9)};
  auto made = archive_code_section(s);
  ASSERT_TRUE(made.ok()) << made.error().display();
  EXPECT_EQ(tarv_testing::hex(*made), tarv_testing::hex(one_writer_section(s)));
  EXPECT_EQ(validate_code_section(*made), std::nullopt);
  EXPECT_EQ(read_code_section(*made), s);

  // A text that cannot be stored fails the whole section.
  s.symbols.module_members.emplace_back(NodeId(1), NamedIds{{std::string("bad\xff name"), NodeId(2)}});
  EXPECT_FALSE(archive_code_section(s).ok());
}

TEST(CodeSection, StreamedBytesAreTheWholeContainersBytes) {
  tarv_testing::TempTree t;
  t.write("repo/a.go", "package a\n\nfunc two() {}\n");
  FsCodeSource source({{RepoId(42), std::filesystem::canonical(t.path("repo")).string()}});
  const CodeSource* none = nullptr;
  const std::pair<RepoGraph, const CodeSource*> cases[] = {
      {sample(), &source}, {sample(), none}, {RepoGraph{}, none}, {large("a text of many bytes"), &source},
      {large(""), none}};
  for (const auto& [g, src] : cases) {
    {
      std::string streamed;
      size_t pieces = 0;
      auto shard = encode_repo_graph_to(g, src, [&](std::string_view b) {
        streamed += b;
        ++pieces;
        return StoreStatus();
      });
      ASSERT_TRUE(shard.ok()) << shard.error().display();
      EXPECT_TRUE(streamed == whole_container(g, src)) << g.nodes.size() << " nodes";
      EXPECT_GT(pieces, 1u);
      EXPECT_TRUE(shard->bytes.empty());
      auto whole = encode_repo_graph_counted(g, src);
      EXPECT_TRUE(whole->bytes == streamed);
      EXPECT_EQ(shard->spanned, whole->spanned);
      EXPECT_EQ(shard->evidence_interned, whole->evidence_interned);
    }
  }
  const RepoGraph g = large("x");
  container::Container c;
  c.header = container::Header::for_code();
  c.repo = RepoId::from_canonical("cross_stack");
  c.edges = g.edges;
  auto interned = intern_for_write(c, nullptr);
  ASSERT_TRUE(interned.ok());
  std::vector<container::EncodedSection> sections;
  if (interned->strings) sections.push_back(std::move(*interned->strings));
  std::string streamed;
  ASSERT_TRUE(encode_cross_edges_to(g.edges, [&](std::string_view b) {
                streamed += b;
                return StoreStatus();
              }).ok());
  EXPECT_TRUE(streamed == container::encode_file(c, sections).value());
  EXPECT_TRUE(encode_cross_edges(g.edges)->bytes == streamed);
  // A sink that fails stops the encoding with its error, whenever it fails.
  for (size_t fail_at : {0, 1, 5, 40}) {
    size_t calls = 0;
    auto failed = encode_repo_graph_to(g, nullptr, [&](std::string_view) {
      return calls++ == fail_at ? StoreStatus(StoreError::corrupt("full")) : StoreStatus();
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "full");
  }
  // A text that cannot be stored fails the encoding, not the file's layout.
  RepoGraph bad = large("x");
  bad.nodes[150000].cells.push_back({cell_type::DOC, CellPayload::text("bad \xff text")});
  auto refused = encode_repo_graph_to(bad, nullptr, [](std::string_view) { return StoreStatus(); });
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("not UTF-8"), std::string::npos) << refused.error().message;
  // So does one of the code section's, whether its list is streamed or
  // archived apart.
  const std::pair<std::function<void(RepoGraph&)>, std::string> bad_lists[] = {
      {[](RepoGraph& b) { b.nav.node_qnames[NodeId(1500)] = "pkg.bad \xff qualified name"; }, "code list 1"},
      {[](RepoGraph& b) { b.symbols.module_members[NodeId(1000)].insert_or_assign("bad \xff member", NodeId(2)); },
       "code list 5"}};
  for (const auto& [spoil, list] : bad_lists) {
    RepoGraph b = large("x");
    spoil(b);
    auto failed = encode_repo_graph_to(b, nullptr, [](std::string_view) { return StoreStatus(); });
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message.find(list), std::string::npos) << failed.error().message;
    EXPECT_NE(failed.error().message.find("not UTF-8"), std::string::npos) << failed.error().message;
  }
}

TEST(CodeSection, RefusesStoreFormsInMemoryAndEncodesCrossEdges) {
  RepoGraph g = sample();
  g.edges.push_back(Edge{NodeId(1), NodeId(2), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong,
                         {{cell_type::EVIDENCE, CellPayload::bytes("\x01\x00\x00\x00\x00\x00")}}});
  auto e = encode_repo_graph_counted(g, nullptr);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind, error::StoreErrorKind::InvalidCellWrite);
  EXPECT_NE(e.error().message.find("edge 1 carries an EVIDENCE cell in the store's interned Bytes form (tag 0x01)"),
            std::string::npos);
  RepoGraph n = sample();
  n.nodes[0].cells.push_back({cell_type::CODE, CellPayload::bytes(std::string("\x02", 1))});
  auto f = encode_repo_graph_counted(n, nullptr);
  ASSERT_FALSE(f.ok());
  EXPECT_NE(f.error().message.find("node 0 carries a CODE cell in the store's span Bytes form (tag 0x02)"),
            std::string::npos);

  auto empty = encode_cross_edges({});
  ASSERT_TRUE(empty.ok());
  tarv_testing::TempTree t;
  t.write("c.gmap", empty->bytes);
  auto file = container::MmapContainer::open(t.path("c.gmap"));
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(file->section_table().empty());
  EXPECT_EQ(file->archived()->repo(), RepoId::from_canonical("cross_stack"));
}

TEST(InternedEvidence, EncodingVectors) {
  struct Case {
    std::string name;
    std::vector<Evidence> evidence;  // interned in this order; the last one is shown
    std::string hex;
  };
  Evidence full("E");
  full.rule = "R";
  full.line = 41;
  full.basis = Basis::site;
  Evidence bare("E");
  Evidence line0("E");
  line0.line = 0;
  Evidence shared_file("X");
  shared_file.file = "E";
  std::vector<Evidence> many;
  for (int i = 0; i < 128; ++i) many.emplace_back(fmt::format("e{}", i));
  std::vector<Evidence> many129 = many;
  many129.emplace_back("e128");
  const Case cases[] = {
      {"emitter, rule, line 41, site", {full}, "01 00 02 00 2A 01"},
      {"nothing optional", {bare}, "01 00 00 00 00 00"},
      {"line 0 is stored as 1", {line0}, "01 00 00 00 01 00"},
      {"one index for a text used twice", {bare, shared_file}, "01 01 00 01 00 00"},
      {"index 127 is one byte", many, "01 7F 00 00 00 00"},
      {"index 128 is two bytes", many129, "01 80 01 00 00 00 00"},
  };
  for (const Case& k : cases) {
    std::vector<Edge> edges;
    for (const Evidence& ev : k.evidence) edges.push_back(edge(1, 2, ev));
    std::vector<std::string> strings;
    EvidenceCounts counts = intern_evidence(edges, strings);
    EXPECT_EQ(counts.interned, k.evidence.size()) << k.name;
    EXPECT_EQ(tarv_testing::hex(edges.back().cells[0].payload.str()), k.hex) << k.name;
  }
}

TEST(InternedEvidence, KeepsWhatDoesNotRoundTripAndExpandsBack) {
  std::vector<Edge> edges = {edge(1, 2, Evidence("parser:go").with_rule("r").at("a.go", 3))};
  const std::string odd[] = {R"({"emitter": "x"})", R"({"rule":"r","emitter":"x"})", R"({"emitter":"x","extra":1})"};
  for (const std::string& j : odd)
    edges.push_back(Edge{NodeId(3), NodeId(4), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong,
                         {{cell_type::EVIDENCE, CellPayload::json(j)}}});
  const std::vector<Edge> before = edges;
  StringTable table;
  EvidenceCounts counts = intern_evidence(edges, table.strings);
  EXPECT_EQ(counts.interned, 1u);
  EXPECT_EQ(counts.kept, 3u);
  EXPECT_EQ(table.strings, (std::vector<std::string>{"parser:go", "r", "a.go"}));
  const std::string archived = archive_string_table(table);
  ASSERT_FALSE(validate_string_table(archived));
  ASSERT_FALSE(expand_evidence(edges, ArchivedStringTable(archived)));
  EXPECT_EQ(edges, before);
}

// Interns every EVIDENCE cell of `edges` and reads them back in place, each
// to the bytes it had.
void expect_round_trip(std::vector<Edge>& edges) {
  const std::vector<Edge> before = edges;
  StringTable table;
  EXPECT_EQ(intern_evidence(edges, table.strings).interned, before.size());
  const std::string archived = archive_string_table(table);
  ASSERT_FALSE(expand_evidence(edges, ArchivedStringTable(archived)));
  ASSERT_EQ(edges.size(), before.size());
  for (size_t i = 0; i < edges.size(); ++i)
    EXPECT_EQ(edges[i].cells[0].payload.str(), before[i].cells[0].payload.str()) << i;
}

// Records that share some of their texts read back each as its own JSON,
// whichever of them was read first: a line of another width or none, a rule
// or file missing or empty, another basis, texts that need escaping.
TEST(InternedEvidence, RecordsSharingTextsExpandEachToItsOwnBytes) {
  auto at = [](Evidence ev, std::optional<uint32_t> line, Basis basis) {
    ev.line = line;
    ev.basis = basis;
    return ev;
  };
  const Evidence base = Evidence("parser:go").with_rule("call").at("a.go", 9);
  Evidence no_rule = base, empty_rule = base, no_file = base, quoted = base;
  no_rule.rule.reset();
  empty_rule.rule = "";
  no_file.file.reset();
  quoted.emitter = "say \"hi\" \u00e9\n";
  std::vector<Edge> edges;
  for (const Evidence& ev : {base, no_rule, empty_rule, no_file, quoted})
    for (std::optional<uint32_t> line : {std::optional<uint32_t>(9), std::optional<uint32_t>(10),
                                         std::optional<uint32_t>(0), std::optional<uint32_t>(),
                                         std::optional<uint32_t>(4294967295u), std::optional<uint32_t>(100)})
      for (Basis b : {Basis::site, Basis::file}) edges.push_back(edge(1, 2, at(ev, line, b)));
  // A line past what a template's hole can stand at: the payload is held whole.
  Evidence far = base;
  far.file = std::string(70000, 'f');
  edges.push_back(edge(1, 2, far));
  expect_round_trip(edges);
  EXPECT_FALSE(edges.back().cells[0].payload.is_spelt());

  // The same interned bytes over another table (another shard's) read its
  // texts, not those of the table read before.
  std::vector<Edge> first = {edge(1, 2, base)}, second = {edge(1, 2, Evidence("parser:py").with_rule("def").at("b.py", 9))};
  StringTable t1, t2;
  intern_evidence(first, t1.strings);
  intern_evidence(second, t2.strings);
  ASSERT_EQ(first[0].cells[0].payload, second[0].cells[0].payload);
  const std::string a1 = archive_string_table(t1), a2 = archive_string_table(t2);
  ASSERT_FALSE(expand_evidence(first, ArchivedStringTable(a1)));
  ASSERT_FALSE(expand_evidence(second, ArchivedStringTable(a2)));
  EXPECT_EQ(first[0].cells[0].payload.str(), edge(1, 2, base).cells[0].payload.str());
  EXPECT_NE(second[0].cells[0].payload.str(), first[0].cells[0].payload.str());
  EXPECT_NE(second[0].cells[0].payload.str().find("parser:py"), std::string::npos);
}

// More distinct texts than the reader keeps templates for, met in an order
// that revisits each: every record reads back as written, and a record
// read right after one of the same texts shares its template.
TEST(InternedEvidence, ManyTextsInNoOrderExpandEachToItsOwnBytes) {
  constexpr uint32_t kFiles = 20000;
  std::vector<Edge> edges;
  for (uint32_t round = 0; round < 2; ++round)
    for (uint32_t f = 0; f < kFiles; ++f) {
      const uint32_t file = (f * 7919u + round * 13u) % kFiles;
      const std::string path = fmt::format("d/f{}.go", file);
      edges.push_back(edge(1, 2, Evidence("parser:go").with_rule("call").at(path, round * 10 + f % 3)));
      if (f % 5 == 0) edges.push_back(edge(1, 2, Evidence("parser:go").with_rule("call").at(path, 77)));
    }
  expect_round_trip(edges);
  size_t shared = 0;
  for (size_t i = 1; i < edges.size(); ++i) {
    const std::string* tmpl = edges[i].cells[0].payload.template_text();
    if (tmpl && tmpl == edges[i - 1].cells[0].payload.template_text()) ++shared;
  }
  EXPECT_EQ(shared, size_t{2} * kFiles / 5);
}

// Interning on the pool numbers the texts as one pass over the edges would:
// in the order they are first met, after what the table already held.
// Evidence spelt from shared templates is interned as the same JSON held
// whole would be, whatever number a template's hole holds: the line, or
// (in a template no build makes) a digit of another text.
TEST(InternedEvidence, SpeltPayloadsInternAsTheirText) {
  const std::string json = Evidence("e7").with_rule("r").at("a.go", 7).to_json();
  const size_t digit = json.find("e7") + 1;
  const auto odd = std::make_shared<const std::string>(json.substr(0, digit) + json.substr(digit + 1));
  std::vector<Edge> spelt;
  for (uint32_t i = 0; i < 3000; ++i) {
    spelt.push_back(edge(i, i + 1, Evidence(i % 2 ? "parser:go" : "parser:ts").at("a.go", i % 40)));
    spelt.push_back(edge(i, i + 2, Evidence("plain")));
    Edge e{NodeId(i), NodeId(i + 3), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong, {}};
    e.cells.push_back({cell_type::EVIDENCE,
                       CellPayload::spelt(tarv_core::PayloadKind::Json, odd, {{static_cast<uint32_t>(digit), 7 + i % 3}})});
    spelt.push_back(std::move(e));
  }
  std::vector<Edge> whole = spelt;
  for (Edge& e : whole)
    for (Cell& c : e.cells) c.payload = CellPayload::json(c.payload.str());
  std::vector<std::string> a, b;
  EXPECT_EQ(intern_evidence(spelt, a).interned, spelt.size());
  intern_evidence(whole, b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(spelt, whole);
}

TEST(InternedEvidence, TextsAreNumberedInTheOrderFirstMet) {
  std::vector<Edge> edges;
  std::vector<std::string> expected = {"held"};
  auto meet = [&](const std::string& s) {
    if (std::find(expected.begin(), expected.end(), s) == expected.end()) expected.push_back(s);
  };
  for (uint32_t i = 0; i < 3 * 8192 + 5; ++i) {
    const std::string emitter = fmt::format("e{}", (i * 31) % 97), rule = fmt::format("r{}", (i * 17) % 4099);
    const std::string file = i % 3 == 0 ? std::string("held") : fmt::format("f{}.go", (i * 7919) % 12289);
    edges.push_back(edge(1, 2, Evidence(emitter).with_rule(rule).at(file, i % 50)));
    meet(emitter);
    meet(rule);
    meet(file);
  }
  std::vector<std::string> strings = {"held"};
  const EvidenceCounts counts = intern_evidence(edges, strings);
  EXPECT_EQ(counts.interned, edges.size());
  EXPECT_EQ(strings, expected);
}

// A shard whose evidence spans more slices than are read at once: the
// texts are still numbered in the order first met, each payload lands on
// its own edge behind those of the windows before, and the JSON that does
// not round-trip is kept wherever it falls.
TEST(InternedEvidence, ManyWindowsOfSlicesInternAsOnePass) {
  const size_t window = 2 * std::max<size_t>(2, tarv_core::pool::global().size());
  const size_t n = (2 * window + 1) * 8192 + 17;
  std::vector<Edge> edges(n, Edge{NodeId(1), NodeId(2), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong, {}});
  std::vector<std::string> expected;
  auto meet = [&](const std::string& t) {
    if (std::find(expected.begin(), expected.end(), t) == expected.end()) expected.push_back(t);
  };
  size_t interned = 0, kept = 0;
  for (size_t i = 0; i < n; i += 997) {
    if (i % 7 == 3) {
      edges[i].cells.push_back({cell_type::EVIDENCE, CellPayload::json(R"({"emitter": "odd"})")});
      ++kept;
      continue;
    }
    const std::string emitter = fmt::format("e{}", i % 5), file = fmt::format("f{}.go", (i / 8192) % 11);
    edges[i] = edge(i, i + 1, Evidence(emitter).at(file, static_cast<uint32_t>(i % 300)));
    meet(emitter);
    meet(file);
    ++interned;
  }
  const std::vector<Edge> before = edges;
  StringTable table;
  const EvidenceCounts counts = intern_evidence(edges, table.strings);
  EXPECT_EQ(counts.interned, interned);
  EXPECT_EQ(counts.kept, kept);
  EXPECT_EQ(table.strings, expected);
  const std::string archived = archive_string_table(table);
  ASSERT_FALSE(expand_evidence(edges, ArchivedStringTable(archived)));
  for (size_t i = 0; i < n; i += 997) EXPECT_EQ(edges[i].cells[0].payload.str(), before[i].cells[0].payload.str()) << i;
}

// Evidence over many slices of a large shard: every edge reads back as
// written, interned or kept as JSON, and of two damaged payloads the first
// in edge order is the one reported.
TEST(InternedEvidence, LargeShardsExpandInEdgeOrder) {
  tarv_testing::TempTree t;
  RepoGraph g;
  g.repo = RepoId(7);
  constexpr uint32_t kEdges = 30000;
  for (uint32_t i = 0; i < kEdges; ++i) {
    Edge e{NodeId(i + 1), NodeId(i + 2), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong, {}};
    if (i % 1000 == 999)
      e.cells.push_back({cell_type::EVIDENCE, CellPayload::json(R"({"emitter": "odd"})")});
    else
      e = std::move(e).with_cell(Evidence("parser:go").with_rule("call").at("a.go", 200 + i).to_cell());
    g.edges.push_back(std::move(e));
  }
  auto shard = encode_repo_graph_counted(g, nullptr);
  ASSERT_TRUE(shard.ok()) << shard.error().display();
  EXPECT_EQ(shard->evidence_interned, kEdges - kEdges / 1000);
  t.write("s.gmap", shard->bytes);
  {
    auto file = container::MmapContainer::open(t.path("s.gmap"));
    ASSERT_TRUE(file.ok());
    auto d = decode_repo_graph_counted(*file, nullptr);
    ASSERT_TRUE(d.ok()) << d.error().display();
    EXPECT_EQ(d->first.edges, g.edges);
  }
  // Emitter 0, rule 1+1, file 2+1, the line plus one, then the basis byte.
  auto damage = [](std::string& bytes, uint32_t edge) {
    std::string needle("\x01\x00\x02\x03", 4);
    put_varint(needle, 200 + edge + 1);
    needle += '\x01';
    const size_t at = bytes.find(needle);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(at, bytes.rfind(needle));
    bytes[at + needle.size() - 1] = 9;
  };
  std::string bytes = shard->bytes;
  damage(bytes, kEdges - 3);
  damage(bytes, kEdges / 2);
  t.write("bad.gmap", bytes);
  auto file = container::MmapContainer::open(t.path("bad.gmap"));
  ASSERT_TRUE(file.ok());
  auto d = decode_repo_graph_counted(*file, nullptr);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message, fmt::format("interned EVIDENCE of edge {} ({} -> {}): unknown basis byte 9", kEdges / 2,
                                           kEdges / 2 + 1, kEdges / 2 + 2));
}

// A payload of a few bytes names its texts by index, so a shard whose cells
// each name one long text under another key (here, another file) would have
// every cell spell its own copy of it: two thousand cells naming 64 KiB
// would ask for 128 MiB. A slice may spell only so much for its stored
// bytes, and such a shard fails early with its reason, through either
// decoder, while as many cells naming a text as long as a path may be read
// back whole.
TEST(InternedEvidence, TextsSpeltPerCellAreBoundedByTheStoredBytes) {
  constexpr uint32_t kCells = 2000;
  auto graph = [&](const std::string& emitter, bool one_file) {
    RepoGraph g;
    g.repo = RepoId(7);
    for (uint32_t i = 0; i < kCells; ++i)
      g.edges.push_back(edge(i + 1, i + 2, Evidence(emitter).at(one_file ? std::string("a.go") : fmt::format("f{}.go", i), i)));
    return g;
  };
  const std::string path(4096, 'p');
  struct Case {
    const char* name;
    RepoGraph g;
    bool loads;
  };
  const Case cases[] = {
      {"a long text under many keys", graph(std::string(64 << 10, 'e'), false), false},
      {"a path's length under many keys", graph(path, false), true},
      {"a path's length under one key", graph(path, true), true},
  };
  tarv_testing::TempTree t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shard = encode_repo_graph_counted(c.g, nullptr);
    ASSERT_TRUE(shard.ok()) << shard.error().display();
    ASSERT_EQ(shard->evidence_interned, kCells);
    t.write("s.gmap", shard->bytes);
    auto file = container::MmapContainer::open(t.path("s.gmap"));
    ASSERT_TRUE(file.ok());
    auto d = decode_repo_graph_counted(*file, nullptr);
    // The same cells expanded in place, as a reader of the edges alone does.
    std::vector<Edge> edges = c.g.edges;
    StringTable table;
    intern_evidence(edges, table.strings);
    const std::string archived = archive_string_table(table);
    const StoreStatus expanded = expand_evidence(edges, ArchivedStringTable(archived));
    if (c.loads) {
      ASSERT_TRUE(d.ok()) << d.error().display();
      EXPECT_EQ(d->first.edges, c.g.edges);
      EXPECT_FALSE(expanded) << expanded->message;
      EXPECT_EQ(edges, c.g.edges);
      continue;
    }
    ASSERT_FALSE(d.ok());
    ASSERT_TRUE(expanded);
    for (const std::string& message : {d.error().message, expanded->message})
      EXPECT_EQ(message.substr(message.find(": ") + 2), "evidence texts spell more than their records could hold")
          << message;
    // Refused at its first cells, not after spelling most of them.
    EXPECT_NE(d.error().message.find("interned EVIDENCE of edge 1 "), std::string::npos) << d.error().message;
  }
}

TEST(InternedEvidence, MalformedPayloads) {
  StringTable table{{"E", "R"}};
  const std::string archived = archive_string_table(table);
  struct Case {
    std::string payload_hex;
    std::string inner;
  };
  const Case cases[] = {
      {"01 00 00 00 00 00 00", "1 trailing byte(s)"},
      {"01 00 00 00 00", "truncated payload: no basis byte at byte 5"},
      {"01 00 00 00 00 05", "unknown basis byte 5"},
      {"01 00 03 00 00 00", "rule index 2 outside the 2-entry strings table"},
      {"01 02 00 00 00 00", "emitter index 2 outside the 2-entry strings table"},
      {"01 00 00 00 81 80 80 80 10 00", "line 4294967296 past u32"},
      {"01 00 00 00 FF FF FF FF FF FF FF FF FF 7F 00", "varint (line) overflows u64"},
      {"01 80", "truncated varint (emitter) at byte 2"},
  };
  for (const Case& k : cases) {
    std::vector<Edge> edges = {Edge{NodeId(7), NodeId(8), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong,
                                    {{cell_type::EVIDENCE, CellPayload::bytes(tarv_testing::unhex(k.payload_hex))}}}};
    StoreStatus e = expand_evidence(edges, ArchivedStringTable(archived));
    ASSERT_TRUE(e) << k.payload_hex;
    EXPECT_EQ(e->message, "interned EVIDENCE of edge 0 (7 -> 8): " + k.inner);
  }
  // Without a table the first interned cell fails on its emitter.
  std::vector<Edge> edges = {Edge{NodeId(7), NodeId(8), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong,
                                  {{cell_type::EVIDENCE, CellPayload::bytes(tarv_testing::unhex("01 00 00 00 00 00"))}}}};
  StoreStatus none = expand_evidence(edges, ArchivedStringTable());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->message, "interned EVIDENCE of edge 0 (7 -> 8): emitter index 0 outside the 0-entry strings table");
}

// Counts reads, to show each file is read once per shard. Reads run on the
// pool, so the count is atomic.
class CountingSource : public CodeSource {
 public:
  explicit CountingSource(const FsCodeSource& inner) : inner_(inner) {}
  std::optional<std::string> read(RepoId repo, std::string_view path) const override {
    ++reads;
    return inner_.read(repo, path);
  }
  mutable std::atomic<int> reads = 0;

 private:
  const FsCodeSource& inner_;
};

TEST(CodeSpans, SpansOnWriteAndRehydratesOnRead) {
  tarv_testing::TempTree t;
  const std::string src = "package a\n\nfunc two() {} // func two() {}\nfunc three() {\n  return\n}\n";
  t.write("repo/a.go", src);
  FsCodeSource fs_source({{RepoId(42), std::filesystem::canonical(t.path("repo")).string()}});
  CountingSource counting(fs_source);
  RepoGraph g = sample();
  g.nodes[1].cells = {position("a.go", 2), code("func two() {}")};
  g.nodes.push_back({NodeId(13), g.repo, tarv_core::Confidence::Strong,
                     {position("a.go", 3), code("func three() {\n  return\n}")}});
  g.nodes.push_back({NodeId(14), g.repo, tarv_core::Confidence::Strong, {position("gone.go", 0), code("x")}});
  g.nodes.push_back({NodeId(15), g.repo, tarv_core::Confidence::Strong, {position("gone.go", 0), code("y")}});
  g.nodes.push_back({NodeId(16), g.repo, tarv_core::Confidence::Strong, {position("a.go", 7), code("package")}});
  g.nodes.push_back({NodeId(17), g.repo, tarv_core::Confidence::Strong, {position("a.go", 0), code("")}});

  auto shard = encode_repo_graph_counted(g, &counting);
  ASSERT_TRUE(shard.ok());
  EXPECT_EQ(shard->spanned, 2u);
  EXPECT_EQ(shard->inline_, 4u);  // missing file twice, line past the end, empty text
  EXPECT_EQ(counting.reads.load(), 2);  // a.go and gone.go, once each
  t.write("s.gmap", shard->bytes);
  {
    auto file = container::MmapContainer::open(t.path("s.gmap"));
    auto d = decode_repo_graph_counted(*file, &fs_source);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->second.rehydrated, 2u);
    EXPECT_EQ(d->first.nodes, g.nodes);
  }
  // The first occurrence on the line is the one spanned.
  {
    auto file = container::MmapContainer::open(t.path("s.gmap"));
    auto d = decode_repo_graph_counted(*file, nullptr);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->second.unresolved, 2u);
    auto span = tarv_code_domain::code_span::CodeSpan::from_payload(d->first.nodes[1].cells[1].payload);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->start, src.find("func two"));
  }
  // An edit inside the span leaves span JSON; restoring the file restores the text.
  t.write("repo/a.go", "package a\n\nfunc owt() {} // func two() {}\nfunc three() {\n  return\n}\n");
  {
    auto file = container::MmapContainer::open(t.path("s.gmap"));
    auto d = decode_repo_graph_counted(*file, &fs_source);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->second.rehydrated, 1u);
    EXPECT_EQ(d->second.unresolved, 1u);
    EXPECT_TRUE(d->first.nodes[1].cells[1].payload.is_json());
  }
  t.write("repo/a.go", src);
  {
    auto file = container::MmapContainer::open(t.path("s.gmap"));
    auto d = decode_repo_graph_counted(*file, &fs_source);
    EXPECT_EQ(d->second.rehydrated, 2u);
  }
}

// Serves files from memory and counts the reads; reads may come from several threads.
class MemorySource : public CodeSource {
 public:
  explicit MemorySource(std::map<std::string, std::string, std::less<>> files) : files_(std::move(files)) {}
  std::optional<std::string> read(RepoId, std::string_view path) const override {
    ++reads;
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  mutable std::atomic<int> reads = 0;

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

// Spans over many slices of a large shard: every span comes back as its own
// text, each file is read once, and of several damaged spans the first in
// node order is the one reported.
TEST(CodeSpans, LargeShardsRehydrateInNodeOrder) {
  const std::vector<std::string> paths = {"a.go", "b.go", "c.go"};
  std::map<std::string, std::string, std::less<>> files;
  for (size_t f = 0; f < paths.size(); ++f)
    for (int i = 0; i < 300; ++i) files[paths[f]] += fmt::format("func f{}_{}() {{}}\n", f, i);
  StringTable table{paths};
  const std::string archived = archive_string_table(table);
  constexpr size_t kNodes = 30000;
  std::vector<Node> nodes;
  std::vector<std::string> expected;
  for (size_t i = 0; i < kNodes; ++i) {
    const size_t f = i % paths.size();
    const std::string& text = files[paths[f]];
    const size_t start = (i * 37) % (text.size() - 20);
    expected.push_back(text.substr(start, 20));
    auto span = tarv_code_domain::code_span::CodeSpan::of(paths[f], start, expected.back());
    nodes.push_back({NodeId(i + 1), RepoId(1), tarv_core::Confidence::Strong,
                     {position(paths[f], 0), {cell_type::CODE, CellPayload::bytes(span.encode(f))}}});
  }
  files.erase("c.go");  // its spans stay spans
  MemorySource source(files);
  std::vector<Node> read = nodes;
  auto r = expand_code_spans(read, ArchivedStringTable(archived), &source, RepoId(1));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(source.reads.load(), 3);
  EXPECT_EQ(r->rehydrated, 20000u);
  EXPECT_EQ(r->unresolved, 10000u);
  for (size_t i = 0; i < kNodes; ++i) {
    const CellPayload& p = read[i].cells[1].payload;
    if (i % 3 == 2) {
      ASSERT_TRUE(p.is_json()) << i;
    } else {
      ASSERT_TRUE(p.is_text()) << i;
      ASSERT_EQ(p.view(), expected[i]) << i;
    }
  }
  const std::string bad = tarv_testing::unhex("02 05 00 00 00 00 00 00 00 00 00 00");
  nodes[kNodes - 5].cells[1].payload = CellPayload::bytes(bad);
  nodes[kNodes / 2].cells[1].payload = CellPayload::bytes(bad);
  auto failed = expand_code_spans(nodes, ArchivedStringTable(archived), &source, RepoId(1));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message,
            fmt::format("CODE span of node {} ({}): file index 5 outside the 3-entry strings table", kNodes / 2,
                        kNodes / 2 + 1));
}

// A span comes back only as UTF-8 text, whether its file is checked whole
// (its spans cover it) or span by span: a span that starts or ends inside a
// character, or holds a byte that is no UTF-8, stays a span; an empty span
// is always text.
TEST(CodeSpans, RehydratedTextIsUtf8) {
  // "\xc3\xa9" and "\xe6\x97\xa5" are two- and three-byte characters.
  const std::string good = "a" "\xc3\xa9" "b" "\xe6\x97\xa5" "c";
  const std::string bad = "a" "\xc3\xa9" "b" "\xff" "c";
  struct Row {
    std::string_view file;
    size_t start, end;
    bool text;
  };
  const Row rows[] = {
      {"good.go", 0, good.size(), true},  // the whole file: checked once, whole
      {"good.go", 1, 3, true},
      {"good.go", 2, 4, false},  // starts inside a character
      {"good.go", 4, 6, false},  // ends inside one
      {"good.go", 4, 7, true},
      {"good.go", 2, 2, true},  // empty, inside a character
      {"good.go", 7, 8, true},  // up to the file's end
      {"bad.go", 0, bad.size(), false},
      {"bad.go", 0, 4, true},  // clear of the stray byte
      {"bad.go", 1, 2, false},
      {"bad.go", 4, 6, false},
  };
  const std::map<std::string, std::string, std::less<>> files = {{"good.go", good}, {"bad.go", bad}};
  StringTable table{{"good.go", "bad.go"}};
  const std::string archived = archive_string_table(table);
  std::vector<Node> nodes;
  for (const Row& row : rows) {
    const std::string& text = files.at(std::string(row.file));
    const auto span = tarv_code_domain::code_span::CodeSpan::of(row.file, row.start,
                                                                 text.substr(row.start, row.end - row.start));
    nodes.push_back({NodeId(nodes.size() + 1), RepoId(1), tarv_core::Confidence::Strong,
                     {{cell_type::CODE, CellPayload::bytes(span.encode(row.file == "good.go" ? 0 : 1))}}});
  }
  MemorySource source(files);
  auto r = expand_code_spans(nodes, ArchivedStringTable(archived), &source, RepoId(1));
  ASSERT_TRUE(r.ok()) << r.error().message;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const CellPayload& p = nodes[i].cells[0].payload;
    EXPECT_EQ(p.is_text(), row.text) << row.file << " " << row.start << ".." << row.end;
    if (row.text) {
      EXPECT_EQ(p.view(), files.at(std::string(row.file)).substr(row.start, row.end - row.start));
    }
  }
}

// Spanning a whole shard on the pool gives what spanning one node after the
// other gives: the same payloads, the same strings table in the same order,
// the same counts, over many slices and files met out of order.
TEST(CodeSpans, SpanningOnThePoolMatchesOneNodeAtATime) {
  std::map<std::string, std::string, std::less<>> files;
  for (int f = 0; f < 5; ++f) {
    std::string text;
    for (int line = 0; line < 40; ++line) text += fmt::format("func f{}_{}() {{}} // f{}_{}\n", f, line, f, line);
    files[fmt::format("d/f{}.go", f)] = text;
  }
  std::vector<Node> nodes;
  for (uint64_t i = 0; i < 3 * 8192 + 17; ++i) {
    const int f = static_cast<int>((i * 7919) % 6);  // f5.go is missing
    const int line = static_cast<int>(i % 45);         // lines 40..44 are past the end
    std::vector<Cell> cells = {position(fmt::format("d/f{}.go", f), line),
                               code(fmt::format("f{}_{}()", f, line))};
    if (i % 11 == 0) cells.push_back(code("not on the line"));
    if (i % 13 == 0) cells = {code("no position")};
    if (i % 17 == 0) cells.clear();
    nodes.push_back({NodeId(i + 1), RepoId(42), tarv_core::Confidence::Strong, std::move(cells)});
  }
  MemorySource source(files);
  std::vector<Node> one_by_one = nodes;
  std::vector<std::string> expected_strings = {"pre"};
  SpanCounts expected;
  {
    ShardFiles cache(source, RepoId(42));
    Interner interner(expected_strings);
    for (Node& n : one_by_one) span_node_code(n.cells, cache, interner, expected);
  }
  std::vector<std::string> strings = {"pre"};
  Interner interner(strings);
  const SpanCounts counts = span_nodes_code(nodes, source, RepoId(42), interner);
  EXPECT_EQ(nodes, one_by_one);
  EXPECT_EQ(strings, expected_strings);
  EXPECT_EQ(counts.spanned, expected.spanned);
  EXPECT_EQ(counts.inline_, expected.inline_);
  EXPECT_EQ(counts.saved_bytes, expected.saved_bytes);
  EXPECT_GT(counts.spanned, 0u);
  EXPECT_GT(counts.inline_, 0u);
}

TEST(CodeSpans, SourceReadsStayInsideTheRepository) {
  tarv_testing::TempTree t;
  t.write("repo/ok.go", "x");
  t.write("secret.txt", "s");
  t.symlink(t.path("secret.txt").string(), "repo/link.txt");
  t.symlink("../secret.txt", "repo/up.txt");
  // Links that stay inside the repository read through, relative or absolute.
  t.write("repo/sub/inner.go", "y");
  t.symlink("sub/inner.go", "repo/rel.go");
  t.symlink(std::filesystem::canonical(t.path("repo/sub/inner.go")).string(), "repo/abs.go");
  t.symlink("../ok.go", "repo/sub/back.go");
  FsCodeSource source({{RepoId(1), std::filesystem::canonical(t.path("repo")).string()}});
  EXPECT_EQ(source.read(RepoId(1), "ok.go"), "x");
  EXPECT_EQ(source.read(RepoId(1), "./ok.go"), "x");
  EXPECT_EQ(source.read(RepoId(1), "rel.go"), "y");
  EXPECT_EQ(source.read(RepoId(1), "abs.go"), "y");
  EXPECT_EQ(source.read(RepoId(1), "sub/back.go"), "x");
  EXPECT_EQ(source.read(RepoId(1), "missing.go"), std::nullopt);
  EXPECT_EQ(source.read(RepoId(1), "sub"), std::nullopt);
  EXPECT_EQ(source.read(RepoId(1), "up.txt"), std::nullopt);
  for (const std::string& bad : std::vector<std::string>{"../secret.txt", t.path("secret.txt").string(), "link.txt", "", "a/../../secret.txt"})
    EXPECT_EQ(source.read(RepoId(1), bad), std::nullopt) << bad;
  EXPECT_EQ(source.read(RepoId(2), "ok.go"), std::nullopt);

  // One buffer read into again and again holds exactly the last file, and
  // nothing after a read that failed, whatever it held before.
  t.write("repo/long.go", std::string(100000, 'l'));
  std::string buffer;
  const std::pair<std::string, std::optional<std::string>> reads[] = {
      {"long.go", std::string(100000, 'l')}, {"ok.go", "x"},        {"missing.go", std::nullopt},
      {"abs.go", "y"},                       {"up.txt", std::nullopt}, {"sub", std::nullopt}};
  for (const auto& [path, want] : reads) {
    EXPECT_EQ(source.read_into(RepoId(1), path, buffer), want.has_value()) << path;
    EXPECT_EQ(buffer, want.value_or("")) << path;
  }
}

TEST(CodeSpans, MalformedSpanPayloads) {
  StringTable table{{"a.go"}};
  const std::string archived = archive_string_table(table);
  const std::pair<std::string, std::string> cases[] = {
      {"02 05 00 00 00 00 00 00 00 00 00 00", "file index 5 outside the 1-entry strings table"},
      {"02 00 00 01 00 00", "truncated payload: no 8-byte xxh64 at byte 4"},
      {"02 00 00 00 00 00 00 00 00 00 00 00 00", "1 trailing byte(s)"},
      {"02 00", "truncated varint (start) at byte 2"},
  };
  for (const auto& [hex, inner] : cases) {
    std::vector<Node> nodes = {{NodeId(9), RepoId(1), tarv_core::Confidence::Strong,
                                {{cell_type::CODE, CellPayload::bytes(tarv_testing::unhex(hex))}}}};
    auto r = expand_code_spans(nodes, ArchivedStringTable(archived), nullptr, RepoId(1));
    ASSERT_FALSE(r.ok()) << hex;
    EXPECT_EQ(r.error().message, "CODE span of node 0 (9): " + inner);
  }
}

// A span names its path by a table index, and a span that is not re-read
// comes back as JSON holding the path: many cells naming one long path may
// not spell it each beyond what their stored bytes could hold. A resolved
// span is a slice of its file and is never charged.
TEST(CodeSpans, UnresolvedPathsSpeltPerCellAreBoundedByTheStoredBytes) {
  constexpr uint32_t kCells = 2000;
  auto graph = [&](const std::string& path) {
    RepoGraph g;
    g.repo = RepoId(7);
    std::vector<Cell> cells = {position(path, 0)};
    for (uint32_t i = 0; i < kCells; ++i) cells.push_back(code("x"));
    g.nodes.push_back({NodeId(1), g.repo, tarv_core::Confidence::Strong, std::move(cells)});
    return g;
  };
  struct Case {
    const char* name;
    size_t path;
    bool readable;
    bool loads;
  };
  const Case cases[] = {
      {"a long path under many cells", 64 << 10, false, false},
      {"a 4 KiB path under many cells", 4096, false, true},
      {"a long path under many cells that are read back", 64 << 10, true, true},
  };
  tarv_testing::TempTree t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path(c.path, 'p');
    const RepoGraph g = graph(path);
    MemorySource source({{path, "x\n"}});
    auto shard = encode_repo_graph_counted(g, &source);
    ASSERT_TRUE(shard.ok()) << shard.error().display();
    ASSERT_EQ(shard->spanned, kCells);
    t.write("s.gmap", shard->bytes);
    auto file = container::MmapContainer::open(t.path("s.gmap"));
    ASSERT_TRUE(file.ok());
    const CodeSource* read_src = c.readable ? &source : nullptr;
    auto d = decode_repo_graph_counted(*file, read_src);
    if (!c.loads) {
      ASSERT_FALSE(d.ok());
      const std::string& message = d.error().message;
      EXPECT_NE(message.find("CODE spans of one file spell more than their cells could hold"), std::string::npos)
          << message;
      continue;
    }
    ASSERT_TRUE(d.ok()) << d.error().display();
    EXPECT_EQ(c.readable ? d->second.rehydrated : d->second.unresolved, kCells);
    const std::vector<Cell>& cells = d->first.nodes.at(0).cells;
    ASSERT_EQ(cells.size(), kCells + 1);
    if (c.readable) {
      EXPECT_EQ(d->first.nodes, g.nodes);
      continue;
    }
    auto span = tarv_code_domain::code_span::CodeSpan::from_payload(cells.back().payload);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->file, path);
  }
}

// The place a node's POSITION gives the span search, whatever form the
// payload takes: the compact form producers write (owned or spelt), and
// every near form read as JSON reads it. Line 1 holds the code; a row whose
// place is not (file "a.go", line 1) leaves the text inline.
TEST(CodeSpans, PositionFormsGiveTheirJsonPlace) {
  struct Row {
    std::string_view payload;
    bool spanned;
  };
  const Row rows[] = {
      {R"({"file":"a.go","start_line":1,"end_line":1})", true},
      {R"({"file":"a.go","start_line":1,"end_line":-1})", true},
      {R"({ "file": "a.go", "start_line": 1, "end_line": 1 })", true},
      {R"({"start_line":1,"file":"a.go"})", true},
      {R"({"file":"a\u002ego","start_line":1,"end_line":1})", true},
      {R"({"file":"b.go","start_line":1,"end_line":1,"file":"a.go"})", true},
      {R"({"file":"a.go","start_line":0,"end_line":1})", false},
      {R"({"file":"a.go","start_line":01,"end_line":1})", false},
      {R"({"file":"a.go","start_line":1,"end_line":01})", false},
      {R"({"file":"a.go","start_line":1.0,"end_line":1})", false},
      {R"({"file":"a.go","start_line":-1,"end_line":1})", false},
      {R"({"file":"","start_line":1,"end_line":1})", false},
      {R"({"file":"a.go","start_line":1,"end_line":1}x)", false},
      {R"({"file":"a.go","start_line":1})", true},
  };
  MemorySource source(std::map<std::string, std::string, std::less<>>{{"a.go", "package a\nfunc f() {}\n"}});
  for (const Row& row : rows) {
    for (bool spelt : {false, true}) {
      CellPayload payload = CellPayload::json(std::string(row.payload));
      if (spelt) payload = tarv_code_domain::cells::position_payload(row.payload);
      std::vector<Node> nodes = {{NodeId(1), RepoId(42), tarv_core::Confidence::Strong,
                                  {{cell_type::POSITION, payload}, code("func f() {}")}}};
      std::vector<std::string> strings;
      Interner interner(strings);
      const SpanCounts counts = span_nodes_code(nodes, source, RepoId(42), interner);
      EXPECT_EQ(counts.spanned, row.spanned ? 1u : 0u) << row.payload << (spelt ? " spelt" : "");
    }
  }
}

// A slice's stored POSITION and EVIDENCE texts come back as the spelling of
// each one alone gives them, whichever texts came before: a run's template
// is taken only by a text that its spelling would cut the same way.
TEST(RunSpeller, GivesEachTextItsOwnSpelling) {
  using tarv_core::PayloadKind;
  struct Stored {
    tarv_core::CellTypeId type;
    PayloadKind kind;
    std::string bytes;
  };
  const auto pos = [](std::string s) { return Stored{cell_type::POSITION, PayloadKind::Json, std::move(s)}; };
  const auto ev = [](std::string s) { return Stored{cell_type::EVIDENCE, PayloadKind::Json, std::move(s)}; };
  const std::vector<Stored> run = {
      pos(R"({"file":"a.go","start_line":3,"end_line":9})"),
      pos(R"({"file":"a.go","start_line":12,"end_line":140})"),
      pos(R"({"file":"a.go","start_line":0,"end_line":4294967295})"),
      pos(R"({"file":"a.go","start_line":012,"end_line":14})"),        // leading zero: owned
      pos(R"({"file":"a.go","start_line":12,"end_line":4294967296})"),  // past 32 bits: owned
      pos(R"({"file":"a.go","start_line":12,"end_line":12345678901})"),
      pos(R"({"file":"a.go","start_line":-1,"end_line":2})"),
      pos(R"({"file":"a.go","start_line":1,"end_line":2,"x":1})"),
      pos(R"({"file":"a.go","start_line":1,"end_line":2})"),
      pos(R"({"file":"b.go","start_line":1,"end_line":2})"),
      pos(R"({"file":"a.go","start_line":1,"end_line":2})"),
      pos(R"({"file":"a.go","start_line":1)"),
      pos(R"({"file":"a.go","start_line":1,"end_line":2}})"),
      ev(R"({"emitter":"go","file":"a.go","line":7})"),
      ev(R"({"emitter":"go","file":"a.go","line":70})"),
      ev(R"({"emitter":"go","file":"a.go"})"),
      ev(R"({"emitter":"go","file":"a.go"})"),
      ev(R"({"emitter":"go","file":"a.go","line":70,"line":8})"),
      ev(R"({"emitter":"go","file":"a.go","line":7})"),
      Stored{cell_type::POSITION, PayloadKind::Text, R"({"file":"a.go","start_line":1,"end_line":2})"},
      Stored{cell_type::CODE, PayloadKind::Json, R"({"file":"a.go","start_line":1,"end_line":2})"},
      pos(R"({"file":"a.go","start_line":5,"end_line":6})"),
  };
  RunSpeller speller;
  for (const Stored& s : run) {
    SCOPED_TRACE(s.bytes);
    const CellPayload got = speller.payload(s.type, s.kind, s.bytes);
    const CellPayload want = tarv_code_domain::cells::stored_payload(s.type, s.kind, s.bytes);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.view(), s.bytes);
    ASSERT_EQ(got.is_spelt(), want.is_spelt());
    const CellPayload::Spelling a = got.spelling(), b = want.spelling();
    EXPECT_EQ(a.tmpl, b.tmpl);
    ASSERT_EQ(a.holes, b.holes);
    for (uint32_t i = 0; i < a.holes; ++i) {
      EXPECT_EQ(a.hole[i].at, b.hole[i].at);
      EXPECT_EQ(a.hole[i].value, b.hole[i].value);
    }
  }
}

// The code section's lists and the kinds are laid out in id order by
// bucketing the ids on their leading bits: whatever the ids' spread (hashes,
// small counters all in one bucket, a few crowded buckets), and on either
// side of the size where bucketing starts, the order is a sort's.
TEST(CodeSection, ListsInIdOrderAreSortedWhateverTheIdsSpread) {
  auto mix = [](uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  };
  const std::pair<std::string_view, std::function<uint64_t(uint64_t)>> spreads[] = {
      {"hashed", mix},
      {"counters", [](uint64_t i) { return i + 1; }},
      {"crowded", [&](uint64_t i) { return (i % 3 == 0 ? uint64_t{0xF0} << 56 : 0) | (mix(i) >> 40); }},
      {"extremes", [&](uint64_t i) { return i % 2 ? ~uint64_t{0} - i : (i % 5 ? mix(i) : i); }}};
  for (const auto& [spread, id_of] : spreads) {
    for (const size_t n : {size_t{0}, size_t{1}, detail::kBucketedFrom - 1, detail::kBucketedFrom, size_t{5000},
                           size_t{70000}}) {
      absl::flat_hash_map<NodeId, uint64_t> m;
      for (uint64_t i = 0; i < n; ++i) m.emplace(NodeId(id_of(i)), i);
      std::vector<std::pair<NodeId, uint64_t>> sorted(m.begin(), m.end());
      std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      EXPECT_EQ(detail::in_id_order(m, [](const auto& e) { return e.second; }), sorted) << spread << " " << n;
    }
  }
}

}  // namespace code_section_test
}  // namespace tarv_store::code_section
