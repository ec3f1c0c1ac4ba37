#include "store/src/code_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "code-domain/src/call_archive.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/spelt.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "store/tests/code_section_fixture.h"
#include "testing/src/hex.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_store::code_section {
namespace code_section_test {

using tarv_code_domain::evidence::Evidence;
using tarv_core::CellPayload;
using tarv_core::Edge;
using tarv_core::Node;
using tarv_core::NodeId;
using tarv_core::RepoId;
namespace cell_type = tarv_code_domain::cell_type;
namespace node_kind = tarv_code_domain::node_kind;

using code_section_fixture::code;
using code_section_fixture::edge;
using code_section_fixture::position;
using code_section_fixture::sample;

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

// Each list of the section is checked by the task that reads it; a damaged
// section is refused exactly when the one-pass check refuses it, whichever
// byte of its lists or root was changed, and with that check's error.
TEST(CodeSection, DamagedSectionsAreRefusedAsTheOnePassCheckRefusesThem) {
  auto shard = encode_repo_graph_counted(sample(), nullptr);
  ASSERT_TRUE(shard.ok()) << shard.error().display();
  tarv_testing::TempTree t;
  t.write("s.gmap", shard->bytes);
  size_t at = 0, size = 0;
  {
    auto file = container::MmapContainer::open(t.path("s.gmap"));
    ASSERT_TRUE(file.ok());
    auto code = file->section(kCodeSection, validate_code_section);
    ASSERT_TRUE(code.ok() && code.value());
    at = static_cast<size_t>(code.value()->data() - file->bytes().data());
    size = code.value()->size();
  }
  size_t refused = 0, passed = 0;
  for (size_t i = 0; i < size; ++i)
    for (const uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::string bytes = shard->bytes;
      bytes[at + i] = static_cast<char>(static_cast<uint8_t>(bytes[at + i]) ^ flip);
      t.write("s.gmap", bytes);
      auto file = container::MmapContainer::open(t.path("s.gmap"));
      ASSERT_TRUE(file.ok()) << file.error().display();
      auto one_pass = file->section(kCodeSection, validate_code_section);
      auto decoded = decode_repo_graph_counted(*file, nullptr);
      ASSERT_EQ(decoded.ok(), one_pass.ok()) << "byte " << i << " ^ " << int{flip};
      if (!one_pass.ok()) {
        EXPECT_EQ(decoded.error().display(), one_pass.error().display());
        ++refused;
      } else {
        const CodeSection s = read_code_section(**one_pass);
        tarv_code_domain::IdTextMap names;  // a later entry of one id wins
        for (const auto& [id, name] : s.nav.names) names.insert_or_assign(id, name);
        EXPECT_EQ(decoded->first.nav.node_names, names);
        ++passed;
      }
    }
  // Both outcomes were met: texts changed within UTF-8 pass, offsets and
  // counts sent astray do not.
  EXPECT_GT(refused, 0u);
  EXPECT_GT(passed, 0u);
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
  const auto tmpl = tarv_core::make_shared_text(R"({"file":"a.go","start_line":,"end_line":7})");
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
      // Pending calls of one text and of two, each inline or not.
      if (i % 2 == 0)
        g.unresolved_calls.push_back({id, tarv_code_domain::CallQualifier::Attribute{name, "Call" + name}, 3});
      else
        g.unresolved_calls.push_back({id, tarv_code_domain::CallQualifier::SelfMethod{name}, 4});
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
       "code list 5"},
      {[](RepoGraph& b) {
         b.unresolved_calls.push_back({NodeId(1000), tarv_code_domain::CallQualifier::Attribute{"ok", "bad \xff call"}, 1});
       },
       "code list 9"}};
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

// A file's nodes list the same libraries: read in a row, their IMPORTS
// lists share one text, and another list gets its own.
TEST(RunSpeller, ImportsListsReadInARowShareOneText) {
  using tarv_core::PayloadKind;
  RunSpeller speller;
  const std::string a = R"(["github.com/pkg/errors","golang.org/x/net"])", b = R"(["fmt.x/y"])";
  const CellPayload p1 = speller.payload(cell_type::IMPORTS, PayloadKind::Json, a);
  const CellPayload p2 = speller.payload(cell_type::IMPORTS, PayloadKind::Json, a);
  const CellPayload p3 = speller.payload(cell_type::IMPORTS, PayloadKind::Json, b);
  EXPECT_EQ(p1.view(), a);
  EXPECT_EQ(p3.view(), b);
  EXPECT_EQ(p1.kind, PayloadKind::Json);
  ASSERT_NE(p1.shared_text(), nullptr);
  EXPECT_EQ(p1.shared_text(), p2.shared_text());
  EXPECT_NE(p1.shared_text(), p3.shared_text());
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
