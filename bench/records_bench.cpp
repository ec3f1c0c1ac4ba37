// Node ids against bare XXH64, and the record encodings on a large parse
// record: compact encode and decode, archive write and validation, with a
// memory copy of the same bytes as the yardstick.
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include "code-domain/src/call_archive.h"
#include "code-domain/src/file_parse_compact.h"
#include "code-domain/src/node_kind.h"
#include "core/src/archive.h"
#include "core/src/node_id.h"

namespace {

using namespace tarv_core;
using namespace tarv_code_domain;

const char* kQnames[] = {"main", "pkg/server/http.go::Server::ServeHTTP",
                         "src/components/dashboard/widgets/ChartPanel.tsx::ChartPanel::renderLegendItems"};

std::string joined(std::string_view qname) {
  std::string s = "code";
  s.push_back('\xFF');
  uint64_t repo = 0x1234;
  s.append(reinterpret_cast<const char*>(&repo), 8);
  s.push_back('\xFF');
  uint32_t kind = 3;
  s.append(reinterpret_cast<const char*>(&kind), 4);
  s.push_back('\xFF');
  s += qname;
  return s;
}

void BM_FromParts(benchmark::State& st) {
  const std::string_view q = kQnames[st.range(0)];
  for (auto _ : st) {
    benchmark::DoNotOptimize(q.data());
    benchmark::DoNotOptimize(NodeId::from_parts("code", RepoId(0x1234), 3, q));
  }
}
BENCHMARK(BM_FromParts)->Arg(0)->Arg(1)->Arg(2);

void BM_Xxh64Joined(benchmark::State& st) {
  const std::string bytes = joined(kQnames[st.range(0)]);
  for (auto _ : st) {
    benchmark::DoNotOptimize(bytes.data());
    benchmark::DoNotOptimize(XXH64(bytes.data(), bytes.size(), 0));
  }
}
BENCHMARK(BM_Xxh64Joined)->Arg(0)->Arg(1)->Arg(2);

// A large file's record: 4000 nodes with source text, positions and docs,
// 8000 edges with evidence, calls, refs and full navigation tables.
const FileParse& big_record() {
  static const FileParse fp = [] {
    FileParse f;
    const RepoId repo(7);
    const std::string body(180, 'x');
    for (int i = 0; i < 4000; ++i) {
      const std::string qname = "src/module/file.ts::Class" + std::to_string(i / 10) + "::method" + std::to_string(i);
      const NodeId id = NodeId::from_parts("code", repo, node_kind::METHOD, qname);
      f.nodes.push_back(Node{id, repo, Confidence::Strong,
                             {Cell{1, CellPayload::text("function m" + std::to_string(i) + "() {" + body + "}")},
                              Cell{3, CellPayload::json(R"({"file":"src/module/file.ts","start_line":)" +
                                                        std::to_string(i) + R"(,"end_line":)" + std::to_string(i + 3) +
                                                        "}")},
                              Cell{2, CellPayload::text("Does the thing number " + std::to_string(i))}}});
      f.nav.record(id, "method" + std::to_string(i), qname, node_kind::METHOD, NodeId(i / 10 + 1));
      f.nav.record_method_sig(id, "(a: string, b: number) => Promise<void>");
      f.nav.record_return_type(id, "Promise<void>");
      f.nav.record_local_type(id, "client", "HttpClient");
      if (i % 3 == 0) f.nav.record_fact(id, NavFact::ClassMethod{});
      f.calls.push_back({id, CallQualifier::Attribute{"this.client", "get"}, static_cast<uint32_t>(i)});
    }
    for (size_t i = 0; i < 8000; ++i) {
      const Node& a = f.nodes[i % f.nodes.size()];
      const Node& b = f.nodes[(i * 7 + 1) % f.nodes.size()];
      f.edges.push_back(Edge{a.id, b.id, 4, Confidence::Medium,
                             {Cell{21, CellPayload::json(R"({"emitter":"typescript","rule":"call","file":"src/module/file.ts","line":)" +
                                                         std::to_string(i) + R"(,"basis":"site"})")}}});
    }
    for (int i = 0; i < 400; ++i)
      f.unresolved.push_back({f.nodes[i].id, NodeId(1), CallQualifier::Bare{"BaseClass" + std::to_string(i)}, 20, 1});
    return f;
  }();
  return fp;
}

void BM_CompactEncode(benchmark::State& st) {
  const FileParse& fp = big_record();
  size_t n = 0;
  for (auto _ : st) {
    std::string b = encode_file_parse(fp);
    n = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}
BENCHMARK(BM_CompactEncode)->Unit(benchmark::kMillisecond);

void BM_CompactDecode(benchmark::State& st) {
  const std::string bytes = encode_file_parse(big_record());
  std::string err;
  for (auto _ : st) {
    auto fp = decode_file_parse(bytes, err);
    benchmark::DoNotOptimize(fp->nodes.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes.size()));
}
BENCHMARK(BM_CompactDecode)->Unit(benchmark::kMillisecond);

struct Section {
  std::string bytes;
  size_t root;
};

const Section& big_section() {
  static const Section s = [] {
    const FileParse& fp = big_record();
    ArchiveWriter w;
    const size_t nodes = archive_nodes(w, fp.nodes);
    const size_t edges = archive_edges(w, fp.edges);
    const size_t calls = archive_call_sites(w, fp.calls);
    w.pad_to(8);
    const size_t root = w.alloc(24);
    w.set_list(root, nodes, fp.nodes.size());
    w.set_list(root + 8, edges, fp.edges.size());
    w.set_list(root + 16, calls, fp.calls.size());
    return Section{w.take(), root};
  }();
  return s;
}

void BM_ArchiveWrite(benchmark::State& st) {
  const FileParse& fp = big_record();
  size_t n = 0;
  for (auto _ : st) {
    ArchiveWriter w(big_section().bytes.size());
    archive_nodes(w, fp.nodes);
    archive_edges(w, fp.edges);
    archive_call_sites(w, fp.calls);
    n = w.pos();
    benchmark::DoNotOptimize(w.bytes().data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}
BENCHMARK(BM_ArchiveWrite)->Unit(benchmark::kMillisecond);

void BM_ArchiveValidate(benchmark::State& st) {
  const Section& s = big_section();
  for (auto _ : st) {
    ArchiveValidator v(s.bytes, s.root);
    bool ok = v.nodes(s.root) && v.edges(s.root + 8) && validate_call_sites(v, s.root + 16);
    if (!ok) st.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(ok);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * s.bytes.size()));
}
BENCHMARK(BM_ArchiveValidate)->Unit(benchmark::kMillisecond);

// The yardstick: copying the same number of bytes.
void BM_MemcpyCompactSize(benchmark::State& st) {
  const std::string bytes = encode_file_parse(big_record());
  std::string dst(bytes.size(), '\0');
  for (auto _ : st) {
    std::memcpy(dst.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(dst.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes.size()));
}
BENCHMARK(BM_MemcpyCompactSize)->Unit(benchmark::kMillisecond);

}  // namespace
