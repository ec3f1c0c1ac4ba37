#include "code-domain/src/snapshots/tests.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "code-domain/src/snapshots/records.h"
#include "code-domain/src/snapshots/redact.h"
#include "core/src/json_writer.h"
#include "core/src/under_root.h"
#include "core/src/unicode.h"

namespace tarv_code_domain::snapshots {

namespace json = tarv_core::json;
using records::FieldError;

namespace {

constexpr std::string_view kCases = "cases.jsonl";
constexpr std::string_view kLcov = "lcov.jsonl";

constexpr json::Field kTestsMetaFields[] = {{"version"},     {"window", false}, {"run", false}, {"reports"},
                                       {"cases_total"}, {"failed"},        {"errors"},     {"skipped"},
                                       {"passed"},      {"lcov_files"},    {"runs", false}, {"data_hash"}};
constexpr json::Field kRunFields[] = {{"seq"},    {"run", false}, {"reports"}, {"cases_total"},
                                      {"failed"}, {"errors"},     {"skipped"}, {"passed"}};
constexpr json::Field kCaseFields[] = {{"seq", false},    {"source"},       {"report"},          {"suite", false},
                                       {"classname", false}, {"name"},      {"file", false},     {"line", false},
                                       {"status"},        {"message", false}, {"trace", false}, {"redacted", false}};
constexpr json::Field kLcovFields[] = {{"sf"}, {"rel", false}, {"lines"}};

FieldError read_reports(records::Cursor& c, std::vector<std::string>& out) {
  return records::read_list_into<std::string>(c, out, records::read_string_into);
}

FieldError read_run(records::Cursor& c, TestRun& r) {
  const json::RecordShape shape("struct TestRun", kRunFields, true);
  return c.record(shape, [&](size_t i) -> FieldError {
    switch (i) {
      case 0: return records::read_u32_into(c, r.seq);
      case 1: return records::read_opt_string_into(c, r.run);
      case 2: return read_reports(c, r.reports);
      case 3: return records::read_u64_into(c, r.cases_total);
      case 4: return records::read_u64_into(c, r.failed);
      case 5: return records::read_u64_into(c, r.errors);
      case 6: return records::read_u64_into(c, r.skipped);
      default: return records::read_u64_into(c, r.passed);
    }
  });
}

FieldError read_pair(records::Cursor& c, std::pair<uint32_t, uint32_t>& out) {
  return c.tuple(2, "a tuple of size 2", [&](size_t i) {
    return records::read_u32_into(c, i == 0 ? out.first : out.second);
  });
}

// Absent sorts before present; strings by bytes.
template <typename T>
int cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
template <typename T>
int cmp_opt(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a || !b) return cmp(a.has_value(), b.has_value());
  return cmp(*a, *b);
}

void write_run_fields(json::Writer& w, const std::optional<std::string>& run, const std::vector<std::string>& reports,
                      uint64_t total, uint64_t failed, uint64_t errors, uint64_t skipped, uint64_t passed) {
  w.member_or_null("run", run);
  w.key("reports").begin_array();
  for (const std::string& r : reports) w.string(r);
  w.end_array()
      .member_u64("cases_total", total)
      .member_u64("failed", failed)
      .member_u64("errors", errors)
      .member_u64("skipped", skipped)
      .member_u64("passed", passed);
}

std::string fail(std::string_view file, std::string_view what) { return std::string(file) + ": " + std::string(what); }

}  // namespace

SnapshotDir tests_dir(const std::filesystem::path& repo) { return {repo, "test-snapshot", "[tests]"}; }

TestRun TestRun::of_meta(uint32_t seq, const TestsMeta& m) {
  return TestRun{seq, m.run, m.reports, m.cases_total, m.failed, m.errors, m.skipped, m.passed};
}

void truncate_chars(std::string& text, size_t max) {
  std::string_view kept = tarv_core::unicode::prefix_chars(text, max);
  if (kept.size() < text.size()) text.resize(kept.size());
}

size_t TestCaseRecord::sanitize() {
  size_t masks = 0;
  auto clean = [&](std::string& s) {
    Redaction r = redact_untrusted(s);
    if (r.count > 0) {
      s = std::move(r.text);
      masks += r.count;
    }
  };
  clean(name);
  for (std::optional<std::string>* f : {&suite, &classname, &file, &message, &trace})
    if (*f) clean(**f);
  if (message) truncate_chars(*message, kMaxMessageChars);
  if (trace) truncate_chars(*trace, kMaxTraceChars);
  if (masks > 0) redacted = true;
  return masks;
}

int case_order(const TestCaseRecord& a, const TestCaseRecord& b) {
  if (int c = cmp(a.seq, b.seq)) return c;
  if (int c = cmp(a.report, b.report)) return c;
  if (int c = cmp_opt(a.suite, b.suite)) return c;
  if (int c = cmp_opt(a.classname, b.classname)) return c;
  if (int c = cmp(a.name, b.name)) return c;
  if (int c = cmp_opt(a.file, b.file)) return c;
  if (int c = cmp_opt(a.line, b.line)) return c;
  if (int c = cmp(a.status, b.status)) return c;
  if (int c = cmp(a.source, b.source)) return c;
  if (int c = cmp_opt(a.message, b.message)) return c;
  if (int c = cmp_opt(a.trace, b.trace)) return c;
  return cmp(a.redacted, b.redacted);
}

bool coverage_less(const LcovFileRecord& a, const LcovFileRecord& b) {
  const std::string& ka = a.rel ? *a.rel : a.sf;
  const std::string& kb = b.rel ? *b.rel : b.sf;
  if (ka != kb) return ka < kb;
  return a.sf < b.sf;
}

std::string case_row(const TestCaseRecord& r) {
  json::Writer w;
  w.begin_object().member_u64("seq", r.seq).member("source", r.source).member("report", r.report);
  if (r.suite) w.member("suite", *r.suite);
  if (r.classname) w.member("classname", *r.classname);
  w.member("name", r.name);
  if (r.file) w.member("file", *r.file);
  if (r.line) w.member_u64("line", *r.line);
  w.member("status", r.status);
  if (r.message) w.member("message", *r.message);
  if (r.trace) w.member("trace", *r.trace);
  if (r.redacted) w.member_bool("redacted", true);
  w.end_object();
  return w.take();
}

std::string lcov_row(const LcovFileRecord& r) {
  json::Writer w;
  w.begin_object().member("sf", r.sf);
  if (r.rel) w.member("rel", *r.rel);
  w.key("lines").begin_array();
  for (const auto& [line, hits] : r.lines) w.begin_array().u64(line).u64(hits).end_array();
  w.end_array().end_object();
  return w.take();
}

std::string jsonl(const std::vector<LcovFileRecord>& records) {
  std::string out;
  for (const LcovFileRecord& r : records) {
    out += lcov_row(r);
    out += '\n';
  }
  return out;
}

std::string tests_meta_json(const TestsMeta& m) {
  json::Writer w;
  w.begin_object().member_u64("version", m.version).member_u64("window", m.window);
  write_run_fields(w, m.run, m.reports, m.cases_total, m.failed, m.errors, m.skipped, m.passed);
  w.member_u64("lcov_files", m.lcov_files).key("runs").begin_array();
  for (const TestRun& r : m.runs) {
    w.begin_object().member_u64("seq", r.seq);
    write_run_fields(w, r.run, r.reports, r.cases_total, r.failed, r.errors, r.skipped, r.passed);
    w.end_object();
  }
  w.end_array().member("data_hash", m.data_hash).end_object();
  return pretty_json(w.text());
}

FieldError read_case(records::Cursor& c, TestCaseRecord& r) {
  const json::RecordShape shape("struct TestCaseRecord", kCaseFields, true, 9);
  return c.record(shape, [&](size_t i) -> FieldError {
    switch (i) {
      case 0: return records::read_u32_into(c, r.seq);
      case 1: return records::read_string_into(c, r.source);
      case 2: return records::read_string_into(c, r.report);
      case 3: return records::read_opt_string_into(c, r.suite);
      case 4: return records::read_opt_string_into(c, r.classname);
      case 5: return records::read_string_into(c, r.name);
      case 6: return records::read_opt_string_into(c, r.file);
      case 7: return records::read_opt_u32_into(c, r.line);
      case 8: return records::read_string_into(c, r.status);
      case 9: return records::read_opt_string_into(c, r.message);
      case 10: return records::read_opt_string_into(c, r.trace);
      default: return records::read_opt_bool_into(c, r.redacted);
    }
  });
}

FieldError read_lcov_record(records::Cursor& c, LcovFileRecord& r) {
  const json::RecordShape shape("struct LcovFileRecord", kLcovFields, true);
  return c.record(shape, [&](size_t i) -> FieldError {
    if (i == 0) return records::read_string_into(c, r.sf);
    if (i == 1) return records::read_opt_string_into(c, r.rel);
    return records::read_list_into<std::pair<uint32_t, uint32_t>>(c, r.lines, read_pair);
  });
}

FieldError read_tests_meta(records::Cursor& c, TestsMeta& m) {
  const json::RecordShape shape("struct TestsMeta", kTestsMetaFields, true);
  return c.record(shape, [&](size_t i) -> FieldError {
    switch (i) {
      case 0: return records::read_u32_into(c, m.version);
      case 1: return records::read_u64_into(c, m.window);
      case 2: return records::read_opt_string_into(c, m.run);
      case 3: return read_reports(c, m.reports);
      case 4: return records::read_u64_into(c, m.cases_total);
      case 5: return records::read_u64_into(c, m.failed);
      case 6: return records::read_u64_into(c, m.errors);
      case 7: return records::read_u64_into(c, m.skipped);
      case 8: return records::read_u64_into(c, m.passed);
      case 9: return records::read_u64_into(c, m.lcov_files);
      case 10: return records::read_list_into<TestRun>(c, m.runs, read_run);
      default: return records::read_string_into(c, m.data_hash);
    }
  });
}

Status check_runs(const TestsMeta& meta, const std::vector<TestCaseRecord>& cases) {
  if (meta.runs.empty()) return fail(kMetaFile, "no run");
  if (meta.runs.size() > meta.window) {
    return fail(kMetaFile, std::to_string(meta.runs.size()) + " runs exceed the window of " + std::to_string(meta.window));
  }
  for (size_t i = 1; i < meta.runs.size(); ++i)
    if (meta.runs[i].seq <= meta.runs[i - 1].seq) return fail(kMetaFile, "run seqs are not increasing");
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> counts;  // seq -> (failed, errors)
  for (const TestCaseRecord& r : cases) {
    if (r.status == "failed") ++counts[r.seq].first;
    else if (r.status == "error") ++counts[r.seq].second;
    else return fail(kCases, "case " + quoted_text(r.name) + " has status " + quoted_text(r.status));
  }
  std::set<uint32_t> listed;
  for (const TestRun& run : meta.runs) {
    listed.insert(run.seq);
    auto it = counts.find(run.seq);
    const uint64_t f = it == counts.end() ? 0 : it->second.first;
    const uint64_t e = it == counts.end() ? 0 : it->second.second;
    const uint64_t total = f + e + run.skipped + run.passed;
    if (f != run.failed || e != run.errors || total != run.cases_total) {
      return "run " + std::to_string(run.seq) + " row counts failed=" + std::to_string(f) +
             " errors=" + std::to_string(e) + " cases_total=" + std::to_string(total) +
             " != meta failed=" + std::to_string(run.failed) + " errors=" + std::to_string(run.errors) +
             " cases_total=" + std::to_string(run.cases_total);
    }
  }
  for (const auto& [seq, c] : counts) {
    (void)c;
    if (!listed.count(seq)) {
      return fail(kCases, "rows of run " + std::to_string(seq) + ", which " + std::string(kMetaFile) + " does not list");
    }
  }
  const TestRun& last = meta.runs.back();
  if (!(TestRun::of_meta(last.seq, meta) == last)) {
    return fail(kMetaFile, "the top-level fields are not the newest run's (seq " + std::to_string(last.seq) + ")");
  }
  return std::nullopt;
}

namespace {

Checked<TestsSnapshot> read_tests_dir(const SnapshotDir& dir) {
  using R = Checked<TestsSnapshot>;
  Checked<std::string> meta_bytes = read_required(dir, kMetaFile);
  if (!meta_bytes) return R::failure(meta_bytes.error().message);
  json::Result<TestsMeta> meta = records::read_row<TestsMeta>(*meta_bytes, read_tests_meta);
  if (!meta) return R::failure(fail(kMetaFile, json_error_text(*meta_bytes, meta.error())));
  if (meta->version != 2 && meta->version != 1)
    return R::failure(fail(kMetaFile, "version " + std::to_string(meta->version) + " (reader wants 2 or 1)"));
  Checked<std::string> case_bytes = read_required(dir, kCases);
  if (!case_bytes) return R::failure(case_bytes.error().message);
  Checked<std::string> lcov_bytes = read_required(dir, kLcov);
  if (!lcov_bytes) return R::failure(lcov_bytes.error().message);
  const std::string_view parts[] = {*case_bytes, *lcov_bytes};
  const std::string hash = data_hash(parts);
  if (hash != meta->data_hash) return R::failure("data_hash " + hash + " != meta " + meta->data_hash);
  Checked<std::vector<TestCaseRecord>> cases = parse_jsonl<TestCaseRecord>(kCases, *case_bytes, read_case);
  if (!cases) return R::failure(cases.error().message);
  Checked<std::vector<LcovFileRecord>> lcov = parse_jsonl<LcovFileRecord>(kLcov, *lcov_bytes, read_lcov_record);
  if (!lcov) return R::failure(lcov.error().message);
  if (meta->version == 1) {
    meta->window = 1;
    meta->runs = {TestRun::of_meta(0, *meta)};
  }
  if (Status s = check_runs(*meta, *cases)) return R::failure(*s);
  if (lcov->size() != meta->lcov_files) {
    return R::failure("lcov rows " + std::to_string(lcov->size()) + " != meta lcov_files=" +
                      std::to_string(meta->lcov_files));
  }
  for (TestCaseRecord& r : *cases) r.sanitize();
  return TestsSnapshot{std::move(*meta), std::move(*cases), std::move(*lcov)};
}

// An advisory lock on the snapshot directory, held while an append reads
// the earlier runs and writes the new files, so two appends never lose a
// run. Released when closed.
class DirLock {
 public:
  static Checked<DirLock> take(const SnapshotDir& dir) {
    tarv_core::under_root::Opened o = tarv_core::under_root::open_dir(dir.repo, dir.rel(), true);
    if (o.fault) return Checked<DirLock>::failure("create " + dir.display() + ": " + o.fault->text());
    const int fd = ::openat(o.dir.fd(), ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      return Checked<DirLock>::failure("lock " + (dir.path() / ".lock").string() + ": " + std::strerror(errno));
    }
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Checked<DirLock>::failure("lock " + (dir.path() / ".lock").string() + ": " + std::strerror(err));
    }
    // Checked under the lock: no writer is half-way through the files.
    DirLock lock(fd);
    lock.first_run_ = true;
    for (std::string_view name : {kMetaFile, kCases, kLcov}) {
      struct stat st {};
      const std::string n(name);
      if (::fstatat(o.dir.fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) lock.first_run_ = false;
    }
    return lock;
  }
  // Whether the directory held none of the snapshot's files when the lock
  // was taken (it may have been made by the lock itself): a first run.
  bool first_run() const { return first_run_; }
  DirLock(DirLock&& o) noexcept : fd_(o.fd_), first_run_(o.first_run_) { o.fd_ = -1; }
  DirLock& operator=(DirLock&&) = delete;
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit DirLock(int fd) : fd_(fd) {}
  int fd_ = -1;
  bool first_run_ = false;
};

}  // namespace

std::optional<TestsSnapshot> read_tests(const std::filesystem::path& repo) {
  const SnapshotDir dir = tests_dir(repo);
  Opened o = probe(dir);
  if (o.presence == Presence::Absent) return std::nullopt;
  if (o.presence == Presence::Refused) {
    report_incomplete(dir, o.reason);
    return std::nullopt;
  }
  Checked<TestsSnapshot> r = read_tests_dir(dir);
  if (!r) {
    report_incomplete(dir, r.error().message);
    return std::nullopt;
  }
  return std::move(*r);
}

Checked<TestsMeta> append_tests_run(const std::filesystem::path& repo, TestsMeta meta,
                                    std::vector<TestCaseRecord> cases, std::vector<LcovFileRecord> lcov,
                                    uint64_t window, bool reset) {
  using R = Checked<TestsMeta>;
  if (window == 0) return R::failure("the test-run window must keep at least 1 run");
  // The run label is caller text (often a CI URL): no credential in it is stored.
  if (meta.run) meta.run = redact_untrusted(*meta.run).text;
  for (TestCaseRecord& r : cases) {
    if (r.status != "failed" && r.status != "error") {
      return R::failure("case " + quoted_text(r.name) + ": status " + quoted_text(r.status) +
                        " is not stored (only failed and error are)");
    }
    r.sanitize();
  }
  const SnapshotDir dir = tests_dir(repo);
  Checked<DirLock> lock = DirLock::take(dir);
  if (!lock) return R::failure(lock.error().message);

  std::optional<TestsSnapshot> earlier;
  if (!reset && !lock->first_run()) earlier = read_tests(repo);
  uint32_t seq = 0;
  if (earlier && !earlier->meta.runs.empty()) {
    const uint32_t last = earlier->meta.runs.back().seq;
    if (last == UINT32_MAX)
      return R::failure("the newest run is seq " + std::to_string(last) + ": ingest with a reset to start over at 0");
    seq = last + 1;
  }
  // s + window > seq, without letting a window near the 64-bit maximum wrap
  // the sum and drop the runs it should keep.
  const auto kept = [&](uint32_t s) { return s >= seq || window > uint64_t{seq} - s; };
  std::vector<TestRun> runs;
  std::vector<TestCaseRecord> rows;
  if (earlier) {
    for (const TestRun& r : earlier->meta.runs)
      if (kept(r.seq)) runs.push_back(r);
    for (TestCaseRecord& r : earlier->cases)
      if (kept(r.seq)) rows.push_back(std::move(r));
  }
  uint64_t failed = 0, errors = 0;
  for (TestCaseRecord& r : cases) {
    r.seq = seq;
    (r.status == "failed" ? failed : errors) += 1;
  }
  meta.version = 2;
  meta.window = window;
  meta.failed = failed;
  meta.errors = errors;
  meta.cases_total = failed + errors + meta.skipped + meta.passed;
  std::sort(meta.reports.begin(), meta.reports.end());
  meta.reports.erase(std::unique(meta.reports.begin(), meta.reports.end()), meta.reports.end());
  runs.push_back(TestRun::of_meta(seq, meta));
  for (TestCaseRecord& r : cases) rows.push_back(std::move(r));
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TestCaseRecord& a, const TestCaseRecord& b) { return case_order(a, b) < 0; });
  std::stable_sort(lcov.begin(), lcov.end(), coverage_less);

  if (Status s = create_dir(dir)) return R::failure(*s);
  if (Status s = remove_if_present(dir, kMetaFile)) return R::failure(*s);
  std::string case_bytes;
  for (const TestCaseRecord& r : rows) {
    case_bytes += case_row(r);
    case_bytes += '\n';
  }
  const std::string lcov_bytes = jsonl(lcov);
  if (Status s = write_atomic(dir, kCases, case_bytes)) return R::failure(*s);
  if (Status s = write_atomic(dir, kLcov, lcov_bytes)) return R::failure(*s);
  meta.lcov_files = lcov.size();
  meta.runs = std::move(runs);
  const std::string_view parts[] = {case_bytes, lcov_bytes};
  meta.data_hash = data_hash(parts);
  if (Status s = write_atomic(dir, kMetaFile, tests_meta_json(meta))) return R::failure(*s);
  return meta;
}

}  // namespace tarv_code_domain::snapshots
