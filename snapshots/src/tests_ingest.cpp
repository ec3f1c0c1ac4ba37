#include "snapshots/src/tests_ingest.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "code-domain/src/snapshots/tests.h"
#include "core/src/diag.h"
#include "core/src/file_read.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "snapshots/src/capture.h"
#include "snapshots/src/ci_log.h"
#include "snapshots/src/junit.h"
#include "snapshots/src/lcov.h"

namespace tarv_snapshots {

namespace fs = std::filesystem;
namespace snap = tarv_code_domain::snapshots;
namespace unicode = tarv_core::unicode;
using tarv_core::file_read::ReadStatus;

std::string TestsSummary::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object().key("reports").begin_array();
  for (const std::string& r : reports) w.string(r);
  w.end_array()
      .member_u64("junit_files", junit_files)
      .member_u64("log_files", log_files)
      .member_u64("lcov_files", lcov_files)
      .member_u64("cases", cases)
      .member_u64("failed", failed)
      .member_u64("errors", errors)
      .member_u64("skipped", skipped)
      .member_u64("passed", passed)
      .member_u64("stored", stored)
      .member_u64("redacted", redacted)
      .member_u64("covered_files", covered_files)
      .member_u64("runs", runs)
      .member_u64("seq", seq)
      .key("report_errors")
      .begin_array();
  for (const ReportError& e : report_errors)
    w.begin_object().member("report", e.report).member("reason", e.reason).end_object();
  w.end_array().end_object();
  return w.take();
}

std::string report_label(const fs::path& repo, const fs::path& report) {
  std::error_code ec1, ec2;
  const fs::path r = fs::canonical(repo, ec1);
  const fs::path p = fs::canonical(report, ec2);
  if (!ec1 && !ec2) {
    auto ri = r.begin();
    auto pi = p.begin();
    for (; ri != r.end() && pi != p.end() && *ri == *pi; ++ri, ++pi) {
    }
    if (ri == r.end() && pi != p.end()) {
      std::string out;
      for (; pi != p.end(); ++pi) {
        if (!out.empty()) out += '/';
        out += unicode::to_valid_utf8(pi->native());
      }
      return out;
    }
  }
  return unicode::to_valid_utf8(report.native());
}

namespace {

struct Ingest {
  std::vector<std::string> labels;
  std::set<std::string> seen;
  std::vector<ReportError> errors;
  std::vector<snap::TestCaseRecord> cases;
  std::vector<snap::LcovFileRecord> lcov;
  uint64_t junit_files = 0, log_files = 0, lcov_files = 0, skipped = 0, passed = 0;
};

void skip_report(Ingest& st, const std::string& label, const std::string& reason) {
  tarv_core::diag::linef("[tests] skip report={} reason={}", label, reason);
  st.errors.push_back({label, reason});
}

struct Read {
  std::string label;
  std::string bytes;
};

// The label and bytes of one report; none when it was met already or was
// skipped. Only regular files are read, and never more than the cap.
std::optional<Read> read_report(Ingest& st, const fs::path& repo, const fs::path& path) {
  std::string label = report_label(repo, path);
  if (!st.seen.insert(label).second) return std::nullopt;
  struct stat sb{};
  if (::stat(path.c_str(), &sb) != 0) {
    skip_report(st, label, std::string("read: ") + std::strerror(errno));
    return std::nullopt;
  }
  if (static_cast<uint64_t>(sb.st_size) > kReportCap) {
    skip_report(st, label, junit::over_cap(static_cast<uint64_t>(sb.st_size)));
    return std::nullopt;
  }
  tarv_core::file_read::ReadResult r = tarv_core::file_read::read_regular(path, kReportCap);
  switch (r.status) {
    case ReadStatus::Ok:
      return Read{std::move(label), std::move(r.text)};
    case ReadStatus::TooLarge:
      skip_report(st, label, junit::over_cap(r.size));
      return std::nullopt;
    case ReadStatus::NotRegular:
      skip_report(st, label, std::string("read: ") + tarv_core::file_read::kind_of(r.mode) + ", not a regular file");
      return std::nullopt;
    default:
      skip_report(st, label, std::string("read: ") + std::strerror(r.error ? r.error : ENOENT));
      return std::nullopt;
  }
}

}  // namespace

tarv_core::Result<TestsSummary> tests_ingest(const fs::path& repo, const TestsIngestOptions& options) {
  using R = tarv_core::Result<TestsSummary>;
  std::error_code ec;
  if (!fs::is_directory(repo, ec)) return R::failure("not a directory: " + unicode::to_valid_utf8(repo.native()));
  if (options.junit.empty() && options.logs.empty() && options.lcov.empty())
    return R::failure("no test reports given (JUnit XML, CI log or lcov)");

  Ingest st;
  for (const fs::path& p : options.junit) {
    std::optional<Read> r = read_report(st, repo, p);
    if (!r) continue;
    tarv_core::Result<junit::Report> rep = junit::parse_junit(r->bytes, r->label);
    if (!rep) {
      skip_report(st, r->label, rep.error().message);
      continue;
    }
    for (auto& c : rep->records) st.cases.push_back(std::move(c));
    st.skipped += rep->skipped;
    st.passed += rep->passed;
    ++st.junit_files;
    st.labels.push_back(std::move(r->label));
  }
  for (const fs::path& p : options.logs) {
    std::optional<Read> r = read_report(st, repo, p);
    if (!r) continue;
    for (auto& c : ci_log::parse_ci_log(unicode::to_valid_utf8(r->bytes), r->label)) st.cases.push_back(std::move(c));
    ++st.log_files;
    st.labels.push_back(std::move(r->label));
  }
  for (const fs::path& p : options.lcov) {
    std::optional<Read> r = read_report(st, repo, p);
    if (!r) continue;
    for (auto& c : lcov::parse_lcov(unicode::to_valid_utf8(r->bytes), repo)) st.lcov.push_back(std::move(c));
    ++st.lcov_files;
    st.labels.push_back(std::move(r->label));
  }
  if (st.labels.empty()) {
    std::string list;
    for (const ReportError& e : st.errors) {
      if (!list.empty()) list += "; ";
      list += e.report + ": " + e.reason;
    }
    return R::failure("no report could be read (" + list + ")");
  }
  uint64_t redacted = 0;
  for (snap::TestCaseRecord& c : st.cases) {
    c.sanitize();
    if (c.redacted) ++redacted;
  }
  const uint64_t stored = st.cases.size();
  snap::TestsMeta meta;
  meta.run = options.run;
  meta.reports = st.labels;
  meta.skipped = st.skipped;
  meta.passed = st.passed;
  tarv_core::Result<snap::TestsMeta> written =
      snap::append_tests_run(repo, std::move(meta), std::move(st.cases), lcov::merge(st.lcov), options.window,
                             options.reset);
  if (!written) return R::failure(written.error().message);
  if (std::optional<std::string> e = ensure_tarv_gitignore(repo)) return R::failure(*e);

  TestsSummary s;
  s.reports = written->reports;
  s.junit_files = st.junit_files;
  s.log_files = st.log_files;
  s.lcov_files = st.lcov_files;
  s.cases = written->cases_total;
  s.failed = written->failed;
  s.errors = written->errors;
  s.skipped = written->skipped;
  s.passed = written->passed;
  s.stored = stored;
  s.redacted = redacted;
  s.covered_files = written->lcov_files;
  s.runs = written->runs.size();
  s.seq = written->runs.empty() ? 0 : written->runs.back().seq;
  s.report_errors = std::move(st.errors);
  tarv_core::diag::linef(
      "[tests] ingest repo={} junit_files={} log_files={} lcov_files={} cases={} failed={} errors={} skipped={} "
      "passed={} stored={} runs={} window={} seq={} surface={}",
      repo_label(repo), s.junit_files, s.log_files, s.lcov_files, s.cases, s.failed, s.errors, s.skipped, s.passed,
      s.stored, s.runs, options.window, s.seq, options.surface);
  return s;
}

}  // namespace tarv_snapshots
