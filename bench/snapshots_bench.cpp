// Test report readers on large inputs: a 50 MB JUnit report and a
// 100,000-line lcov tracefile, each beside a baseline on the same bytes
// (the bare XML parse; a plain line scan), so the readers' own cost shows
// as a ratio. Throughput is reported as bytes per second. Also the matching
// of lcov records named by another machine's absolute paths to the files of
// a large repository, and the redaction of one long hyphenated run (an
// encoded payload in a failure message).
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <algorithm>
#include <string>

#include "code-domain/src/snapshots/redact.h"
#include "engine/src/external/test_reports.h"
#include "snapshots/src/junit.h"
#include "snapshots/src/lcov.h"

namespace {

// About `bytes` of Surefire-style XML: suites of passing, failing and
// skipped cases with multi-line traces.
std::string junit_doc(size_t bytes) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"all\">\n";
  const std::string trace =
      "java.lang.AssertionError: expected:&lt;1&gt; but was:&lt;2&gt;\n"
      "\tat org.junit.Assert.fail(Assert.java:89)\n\tat com.example.FooTest.bar(FooTest.java:42)\n";
  for (size_t suite = 0; out.size() < bytes; ++suite) {
    out += "  <testsuite name=\"com.example.Suite" + std::to_string(suite) + "\" tests=\"20\">\n";
    for (int i = 0; i < 20; ++i) {
      out += "    <testcase classname=\"com.example.Suite" + std::to_string(suite) + "\" name=\"case" +
             std::to_string(i) + "\" time=\"0.01\"";
      if (i % 5 == 0) {
        out += "><failure message=\"expected 1\" type=\"AssertionError\">" + trace + "</failure></testcase>\n";
      } else if (i % 7 == 0) {
        out += "><skipped/></testcase>\n";
      } else {
        out += "/>\n";
      }
    }
    out += "  </testsuite>\n";
  }
  return out + "</testsuites>\n";
}

std::string lcov_doc(size_t lines) {
  std::string out;
  size_t n = 0;
  for (size_t file = 0; n < lines; ++file) {
    out += "TN:\nSF:/ci/repo/src/pkg" + std::to_string(file % 50) + "/file" + std::to_string(file) + ".c\n";
    n += 2;
    for (size_t l = 1; l <= 200 && n < lines; ++l, ++n)
      out += "DA:" + std::to_string(l) + "," + std::to_string((l * 7) % 5) + "\n";
    out += "LF:200\nLH:160\nend_of_record\n";
    n += 3;
  }
  return out;
}

const std::string& junit50() {
  static const std::string doc = junit_doc(50000000);  // 50 MB, under the 50 MiB report cap
  return doc;
}
const std::string& lcov100k() {
  static const std::string doc = lcov_doc(100000);
  return doc;
}

void BM_JunitParse(benchmark::State& state) {
  const std::string& doc = junit50();
  for (auto _ : state) {
    auto r = tarv_snapshots::junit::parse_junit(doc, "bench.xml");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JunitParse)->Unit(benchmark::kMillisecond);

void BM_JunitBaselineXml(benchmark::State& state) {
  const std::string& doc = junit50();
  for (auto _ : state) {
    pugi::xml_document d;
    auto r = d.load_buffer(doc.data(), doc.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JunitBaselineXml)->Unit(benchmark::kMillisecond);

void BM_LcovParse(benchmark::State& state) {
  const std::string& doc = lcov100k();
  for (auto _ : state) {
    auto r = tarv_snapshots::lcov::parse_lcov(doc, "/ci/repo");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_LcovParse)->Unit(benchmark::kMillisecond);

void BM_LcovBaselineLines(benchmark::State& state) {
  const std::string& doc = lcov100k();
  for (auto _ : state) {
    size_t n = static_cast<size_t>(std::count(doc.begin(), doc.end(), '\n'));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_LcovBaselineLines)->Unit(benchmark::kMillisecond);

// `files` known files, one function each, and one lcov record per file named
// by a CI runner's absolute path (no repository-relative path).
void BM_CoverageMatchAbsolutePaths(benchmark::State& state) {
  namespace tr = tarv_engine::external::test_reports;
  const size_t files = static_cast<size_t>(state.range(0));
  tr::RepoIndex ix;
  std::vector<tarv_code_domain::snapshots::LcovFileRecord> lcov;
  for (size_t i = 0; i < files; ++i) {
    const std::string rel = "src/pkg" + std::to_string(i % 100) + "/mod" + std::to_string(i) + ".py";
    tr::Facts f;
    f.positions.push_back({rel, std::make_pair(uint32_t{0}, uint32_t{20})});
    f.file = rel;
    ix.facts.emplace(tarv_core::NodeId{i + 1}, std::move(f));
    lcov.push_back({"/home/runner/work/repo/repo/" + rel, std::nullopt, {{1, 1}, {5, 0}}});
  }
  for (auto _ : state) {
    tr::CoveragePlan plan = tr::plan_coverage(ix, lcov, std::nullopt);
    benchmark::DoNotOptimize(plan);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files));
}
BENCHMARK(BM_CoverageMatchAbsolutePaths)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// base64url-like text of `bytes` bytes with a '-' every 64 bytes and nothing
// to mask.
void BM_RedactHyphenatedRun(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::string text;
  text.reserve(bytes);
  for (size_t i = 0; text.size() < bytes; ++i) text += i % 64 == 63 ? '-' : static_cast<char>('a' + i % 26);
  for (auto _ : state) {
    auto r = tarv_code_domain::snapshots::redact_untrusted(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RedactHyphenatedRun)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
