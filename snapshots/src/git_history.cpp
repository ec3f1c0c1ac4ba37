#include "snapshots/src/git_history.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/src/diag.h"
#include "core/src/file_read.h"
#include "core/src/git_cmd.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "snapshots/src/capture.h"

namespace tarv_snapshots {

namespace fs = std::filesystem;
namespace unicode = tarv_core::unicode;
namespace snap = tarv_code_domain::snapshots;

std::string HistorySummary::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object()
      .member("head", head)
      .member_u64("commits", commits)
      .member_u64("files", files)
      .member_u64("renames", renames)
      .member_u64("binary", binary)
      .member_u64("blame_files", blame_files)
      .member_u64("runs", runs)
      .end_object();
  return w.take();
}

namespace git_history {

namespace {

using Text = tarv_core::Result<std::string>;

bool is_sha(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<int64_t> parse_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  const uint64_t limit = neg ? uint64_t{INT64_MAX} + 1 : uint64_t{INT64_MAX};
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (limit - static_cast<uint64_t>(c - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (neg) return v == uint64_t{INT64_MAX} + 1 ? INT64_MIN : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

// "-" (no count) or digits, saturating at the 32-bit maximum.
struct Count {
  bool ok = false;
  std::optional<uint32_t> value;  // none for "-"
};
Count parse_count(std::string_view f) {
  if (f == "-") return {true, std::nullopt};
  if (f.empty()) return {};
  uint64_t v = 0;
  for (char c : f) {
    if (c < '0' || c > '9') return {};
    if (v <= UINT32_MAX) v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return {true, v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v)};
}

std::string text_of(std::string_view bytes) { return unicode::to_valid_utf8(bytes); }

}  // namespace

std::string debug_quote(std::string_view text) {
  const std::string s = unicode::to_valid_utf8(text);
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unicode::Decoded d = unicode::decode(s, i);
    const char32_t c = d.cp;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        else out.append(s, i, d.len);
    }
    i += d.len;
  }
  return out + "\"";
}

namespace {

// How a git call ended: with its output, with a non-zero exit of its own,
// or without git finishing at all (not started, refused, killed at the time
// limit). Only the second says something about the repository's contents.
enum class GitEnd { ok, exited_non_zero, not_finished };

struct GitRun {
  Text text;
  GitEnd end;
};

// `quote_stderr`: whether a failure message carries git's standard error.
// git quotes the files it reads in its errors, and some of those a
// repository's config may name anywhere.
GitRun run_git_ended(const fs::path& repo, const std::vector<std::string>& args, bool quote_stderr) {
  tarv_core::git_cmd::Command cmd;
  cmd.repo = repo;
  cmd.args = {"-c", "core.quotepath=off", "-c", "log.showSignature=false"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env = {{"LC_ALL", "C"},
             {"GIT_CONFIG_NOSYSTEM", "1"},
             {"GIT_PAGER", "cat"},
             {"GIT_TERMINAL_PROMPT", "0"},
             {"GIT_OPTIONAL_LOCKS", "0"}};
  cmd.in = tarv_core::git_cmd::Stream::Null;
  cmd.out = tarv_core::git_cmd::Stream::Capture;
  cmd.err = tarv_core::git_cmd::Stream::Capture;
  tarv_core::git_cmd::Outcome r = tarv_core::git_cmd::run(cmd);
  auto unfinished = [](std::string message) { return GitRun{Text::failure(std::move(message)), GitEnd::not_finished}; };
  if (!r.started) {
    if (r.start_errno == ENOENT) {
      return unfinished("the git binary was not found on PATH (" + r.start_error +
                        "); history sync reads the repo with the local git");
    }
    if (r.start_errno == 0) return unfinished(r.start_error);  // the repository's files were refused
    return unfinished("could not run " + tarv_core::git_cmd::describe(cmd) + ": " + r.start_error);
  }
  if (r.timed_out) {
    return unfinished(tarv_core::git_cmd::describe(cmd) + " timed out after " + std::to_string(r.limit.count()) +
                      " s and was killed (TARV_GIT_TIMEOUT sets the limit in seconds)");
  }
  if (r.too_large) {
    return unfinished(tarv_core::git_cmd::describe(cmd) + " printed more than " + std::to_string(r.cap >> 20) +
                      " MiB and was killed");
  }
  if (!r.status.success()) {
    size_t first = 0;
    while (first + 1 < args.size() && args[first] == "-c") first += 2;
    const std::string sub = first < args.size() ? args[first] : std::string();
    std::string msg = "`git " + sub + "` failed (" + r.status.text() + ")";
    if (!r.status.exited) return unfinished(std::move(msg));
    const std::string err(unicode::trim(text_of(r.err)));
    if (quote_stderr && !err.empty()) msg += ": " + err;
    return {Text::failure(std::move(msg)), GitEnd::exited_non_zero};
  }
  return {std::move(r.out), GitEnd::ok};
}

}  // namespace

Text run_git(const fs::path& repo, const std::vector<std::string>& args) {
  return run_git_ended(repo, args, true).text;
}

std::string first_line(std::string_view bytes) {
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return text_of(line);
}

// Records are cut where a record can begin: at an entry's start (after the
// NUL that ends the header or an entry, and the entry's leading line feeds),
// never inside a path, which may hold any byte but NUL; the paths of a
// rename are taken whole as the two fields that follow its entry.
tarv_core::Result<std::vector<HistoryCommit>> parse_log(std::string_view out) {
  using R = tarv_core::Result<std::vector<HistoryCommit>>;
  std::vector<HistoryCommit> commits;
  const size_t first = out.find('\x1e');
  const std::string_view lead = out.substr(0, first);
  if (lead.find_first_not_of(" \t\n\f\r") != std::string_view::npos) {
    return R::failure("git log: unexpected output before the first commit record: " +
                      debug_quote(text_of(lead.substr(0, 80))));
  }
  if (first == std::string_view::npos) return commits;
  // The end of the field that starts at `from`: its NUL, or else the end.
  auto field_end = [&](size_t from) {
    const size_t nul = out.find('\0', from);
    return nul == std::string_view::npos ? out.size() : nul;
  };
  size_t pos = first + 1;  // the start of a record, past its 0x1E
  while (true) {
    const size_t header_end = std::min(out.find_first_of(std::string_view("\0\n\x1e", 3), pos), out.size());
    const std::string_view header = out.substr(pos, header_end - pos);
    const std::string malformed = "git log: malformed commit header " + debug_quote(header);
    if (header.empty()) return R::failure(malformed);
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
      const size_t sep = header.find('\x1f', start);
      fields.push_back(header.substr(start, sep - start));
      if (sep == std::string_view::npos) break;
      start = sep + 1;
    }
    if (fields.size() > 2 || !is_sha(fields[0])) return R::failure(malformed);
    HistoryCommit c;
    c.c = std::string(fields[0]);
    const std::string_view time_field = fields.size() > 1 ? fields[1] : std::string_view();
    std::optional<int64_t> t = parse_i64(unicode::trim(text_of(time_field)));
    if (!t) return R::failure("git log: commit " + c.c + " has committer time " + debug_quote(time_field));
    c.t = *t;
    const std::string prefix = "git log: commit " + c.c + ": ";
    std::optional<size_t> next;  // the start of the next record
    size_t at = header_end;
    while (at < out.size()) {
      if (out[at] == '\x1e') {
        next = at + 1;
        break;
      }
      const size_t end = field_end(at);
      std::string_view entry = out.substr(at, end - at);
      const size_t after = std::min(end + 1, out.size());
      while (entry.starts_with('\n')) entry.remove_prefix(1);
      if (entry.starts_with('\x1e')) {
        next = end - entry.size() + 1;
        break;
      }
      if (entry.empty()) {
        at = after;
        continue;
      }
      const size_t tab1 = entry.find('\t');
      const size_t tab2 = tab1 == std::string_view::npos ? tab1 : entry.find('\t', tab1 + 1);
      if (tab2 == std::string_view::npos) return R::failure(prefix + "unparseable numstat entry " + debug_quote(entry));
      const std::string_view af = entry.substr(0, tab1), df = entry.substr(tab1 + 1, tab2 - tab1 - 1);
      const Count a = parse_count(af);
      if (!a.ok) return R::failure(prefix + "bad added count " + debug_quote(af));
      const Count d = parse_count(df);
      if (!d.ok) return R::failure(prefix + "bad deleted count " + debug_quote(df));
      const std::string_view path = entry.substr(tab2 + 1);
      if (!path.empty()) {
        c.files.push_back({text_of(path), a.value, d.value, std::nullopt});
        at = after;
        continue;
      }
      if (end >= out.size() || out.find('\0', after) == std::string_view::npos)
        return R::failure(prefix + "rename entry without both paths");
      const size_t old_end = field_end(after);
      const std::string_view old_path = out.substr(after, old_end - after);
      const size_t new_start = old_end + 1;
      const size_t new_end = new_start >= out.size() ? out.size() : field_end(new_start);
      const std::string_view new_path = new_start >= out.size() ? std::string_view() : out.substr(new_start, new_end - new_start);
      if (old_path.empty() || new_path.empty()) return R::failure(prefix + "rename entry with an empty path");
      c.files.push_back({text_of(new_path), a.value, d.value, text_of(old_path)});
      at = std::min(new_end + 1, out.size());
    }
    commits.push_back(std::move(c));
    if (!next) break;
    pos = *next;
  }
  return commits;
}

tarv_core::Result<std::vector<BlameRun>> parse_blame(std::string_view out, const CutCommits& cut) {
  using R = tarv_core::Result<std::vector<BlameRun>>;
  std::vector<std::pair<int64_t, std::string>> lines;  // (final line, sha)
  std::map<std::string, int64_t> times;
  std::optional<std::string> current;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t nl = out.find('\n', pos);
    const std::string_view line = out.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? out.size() : nl + 1;
    if (line.empty() || line.front() == '\t') continue;
    if (line.starts_with("committer-time ")) {
      const std::string_view rest = line.substr(15);
      std::optional<int64_t> t = parse_i64(unicode::trim(text_of(rest)));
      if (!t) return R::failure("blame: bad committer-time " + debug_quote(rest));
      if (current) times.try_emplace(*current, *t);
      continue;
    }
    const size_t sp = line.find(' ');
    const std::string_view token = line.substr(0, sp);
    if (!is_sha(token)) continue;
    const std::string malformed = "blame: malformed line header " + debug_quote(line);
    if (sp == std::string_view::npos) return R::failure(malformed);
    const size_t sp2 = line.find(' ', sp + 1);
    if (sp2 == std::string_view::npos) return R::failure(malformed);
    const size_t sp3 = line.find(' ', sp2 + 1);
    std::optional<int64_t> final_line = parse_i64(line.substr(sp2 + 1, sp3 == std::string_view::npos ? sp3 : sp3 - sp2 - 1));
    if (!final_line) return R::failure(malformed);
    current = std::string(token);
    lines.emplace_back(*final_line, *current);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BlameRun> runs;
  for (const auto& [n, sha] : lines) {
    if (cut.contains(sha)) continue;
    auto t = times.find(sha);
    if (t == times.end()) return R::failure("blame: no committer-time for commit " + sha);
    if (!runs.empty() && runs.back()[1] + 1 == n && runs.back()[2] == t->second) runs.back()[1] = n;
    else runs.push_back({n, n, t->second});
  }
  return runs;
}

tarv_core::Result<std::vector<BlameFile>> blame_top_files(const fs::path& repo, const std::string& head,
                                                          const std::vector<HistoryCommit>& commits, uint64_t max_files,
                                                          const CutCommits& cut) {
  using R = tarv_core::Result<std::vector<BlameFile>>;
  std::map<std::string, uint64_t> counts;
  std::map<std::string, bool> binary;
  for (const HistoryCommit& c : commits)
    for (const auto& f : c.files) {
      ++counts[f.p];
      binary.try_emplace(f.p, !f.a || !f.d);
    }
  Text listing = run_git(repo, {"ls-tree", "-r", "-z", head});
  if (!listing) return R::failure(listing.error().message);
  // Each regular file at `head` under the text the log records it by, with
  // the bytes git names it by: a path that is not UTF-8 is blamed under its
  // own bytes, not its replaced text (no such file). Two paths that read as
  // one text are told apart by neither record, so neither is blamed.
  std::map<std::string, std::optional<std::string>> regular;
  for (size_t pos = 0; pos < listing->size();) {
    const size_t nul = listing->find('\0', pos);
    const std::string_view rec = std::string_view(*listing).substr(pos, nul == std::string::npos ? std::string::npos : nul - pos);
    pos = nul == std::string::npos ? listing->size() : nul + 1;
    const size_t sp1 = rec.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : rec.find(' ', sp1 + 1);
    const size_t tab = rec.find('\t');
    if (sp2 == std::string_view::npos || tab == std::string_view::npos) continue;
    const std::string_view mode = rec.substr(0, sp1), type = rec.substr(sp1 + 1, sp2 - sp1 - 1);
    if ((mode != "100644" && mode != "100755") || type != "blob") continue;
    const std::string_view raw = rec.substr(tab + 1);
    auto [at, fresh] = regular.try_emplace(text_of(raw), std::string(raw));
    if (!fresh) at->second.reset();
  }
  std::vector<std::pair<std::string, uint64_t>> candidates;
  for (const auto& [p, n] : counts) {
    auto at = regular.find(p);
    if (at != regular.end() && at->second && !binary[p]) candidates.emplace_back(p, n);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (candidates.size() > max_files) candidates.resize(max_files);
  std::vector<BlameFile> out;
  // After a blame that did not finish (time limit, refused files), the next
  // would not finish either: the rest are left out without running git.
  std::optional<std::string> stalled;
  for (const auto& [path, n] : candidates) {
    if (stalled) {
      tarv_core::diag::linef("[history] blame skipped path={} reason=not run after {}", path, *stalled);
      continue;
    }
    // No text conversion the repository configures, and no revisions file it names.
    // The option empties the list of revision files, so git opens none of
    // those the configuration names (an empty value would not: the values add
    // up). Its errors are not quoted, as they quote such files.
    GitRun blame = run_git_ended(
        repo, {"blame", "--no-ignore-revs-file", "--porcelain", "-w", "--no-textconv", head, "--", *regular.at(path)},
        false);
    if (blame.end == GitEnd::not_finished) stalled = "a blame that did not finish";
    tarv_core::Result<std::vector<BlameRun>> runs =
        blame.text ? parse_blame(*blame.text, cut)
                   : tarv_core::Result<std::vector<BlameRun>>::failure(blame.text.error().message);
    if (!runs) {
      tarv_core::diag::linef("[history] blame skipped path={} reason={}", path, runs.error().message);
      continue;
    }
    out.push_back({path, std::move(*runs)});
  }
  std::stable_sort(out.begin(), out.end(), [](const BlameFile& a, const BlameFile& b) { return a.p < b.p; });
  return out;
}

namespace {

// In a shallow clone git lists each commit whose parents were cut away as
// adding every file of its tree. What such a commit changed is unknown, so
// it keeps its place in the history but changes no file; the cut commits
// are returned.
tarv_core::Result<CutCommits> clear_cut_commits(const fs::path& repo, std::vector<HistoryCommit>& commits) {
  using R = tarv_core::Result<CutCommits>;
  Text out = run_git(repo, {"rev-parse", "--is-shallow-repository", "--git-path", "shallow"});
  if (!out) return R::failure(out.error().message);
  CutCommits cut;
  std::string_view rest = *out;
  const size_t nl = rest.find('\n');
  if (nl == std::string_view::npos || unicode::trim(rest.substr(0, nl)) != "true") return cut;
  rest.remove_prefix(nl + 1);
  fs::path file(std::string(rest.substr(0, rest.find('\n'))));
  if (file.is_relative()) file = repo / file;
  constexpr size_t kCap = size_t{64} << 20;
  const tarv_core::file_read::ReadResult read = tarv_core::file_read::read_unlinked(file, kCap);
  if (read.status != tarv_core::file_read::ReadStatus::Ok) {
    return R::failure("the shallow clone's list of cut commits " + debug_quote(text_of(file.native())) +
                      " could not be read");
  }
  std::string_view list = read.text;
  while (!list.empty()) {
    const size_t end = std::min(list.find('\n'), list.size());
    std::string_view line = unicode::trim(list.substr(0, end));
    if (is_sha(line)) cut.emplace(line);
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  for (HistoryCommit& c : commits)
    if (cut.contains(c.c)) c.files.clear();
  return cut;
}

}  // namespace

tarv_core::Result<Capture> capture(const fs::path& repo, const HistorySyncOptions& o) {
  using R = tarv_core::Result<Capture>;
  const std::string shown = text_of(repo.native());
  if (o.max_commits == 0) return R::failure("max_commits must be at least 1");
  std::error_code ec;
  if (!fs::is_directory(repo, ec)) return R::failure(shown + " is not a directory");
  if (o.since && o.since->find('\0') != std::string::npos) return R::failure("since holds a NUL character");
  GitRun prefix_run = run_git_ended(repo, {"rev-parse", "--show-prefix"}, true);
  const Text& prefix = prefix_run.text;
  if (prefix_run.end == GitEnd::not_finished) return R::failure(prefix.error().message);
  if (!prefix) return R::failure(shown + " is not inside a git work tree: " + prefix.error().message);
  const std::string relative_to = first_line(*prefix);
  GitRun head_run = run_git_ended(repo, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"}, true);
  if (head_run.end == GitEnd::not_finished) return R::failure(head_run.text.error().message);
  if (!head_run.text) return R::failure(shown + " has no commits: HEAD does not name a commit");
  const Text& head_out = head_run.text;
  const std::string head = first_line(*head_out);
  if (!is_sha(head)) return R::failure("git rev-parse HEAD printed " + debug_quote(head) + ", not a commit sha");
  // --root: the first commit adds its files even where the configuration
  // turns log.showRoot off. git keeps the count in an int and wraps a larger
  // one (2^32 lists nothing, 2^32 + 1 one commit); no history holds more
  // commits than an int counts, so a larger window is the largest int.
  const uint64_t max_count = std::min<uint64_t>(o.max_commits, std::numeric_limits<int32_t>::max());
  std::vector<std::string> args = {"log", "-z", "--numstat", "-M", "--no-merges", "--relative", "--no-color",
                                   "--no-mailmap", "--no-ext-diff", "--no-textconv", "--root",
                                   "--format=%x1e%H%x1f%ct", "--max-count=" + std::to_string(max_count)};
  if (o.since) args.push_back("--since=" + *o.since);
  args.push_back(head);
  if (!relative_to.empty()) {
    args.push_back("--");
    args.push_back(".");
  }
  Text log = run_git(repo, args);
  if (!log) return R::failure(log.error().message);
  tarv_core::Result<std::vector<HistoryCommit>> commits = parse_log(*log);
  if (!commits) return R::failure(commits.error().message);
  tarv_core::Result<CutCommits> cut = clear_cut_commits(repo, *commits);
  if (!cut) return R::failure(cut.error().message);
  Capture cap{HistoryMeta::make(head, o.max_commits, o.since, relative_to), std::move(*commits), {}};
  if (o.blame) {
    auto blame = blame_top_files(repo, head, cap.commits, o.blame_max_files, *cut);
    if (!blame) return R::failure(blame.error().message);
    cap.blame = std::move(*blame);
  }
  return cap;
}

HistorySummary summarize(const Capture& cap) {
  HistorySummary s;
  std::map<std::string, std::string> renamed;
  std::set<std::string> paths;
  for (const HistoryCommit& c : cap.commits)
    for (const auto& f : c.files) {
      auto it = renamed.find(f.p);
      const std::string cur = it == renamed.end() ? f.p : it->second;
      paths.insert(cur);
      if (f.from) {
        renamed[*f.from] = cur;
        ++s.renames;
      }
      if (!f.a || !f.d) ++s.binary;
    }
  s.head = cap.meta.head;
  s.commits = cap.commits.size();
  s.files = paths.size();
  s.blame_files = cap.blame.size();
  for (const BlameFile& b : cap.blame) s.runs += b.runs.size();
  return s;
}

}  // namespace git_history

tarv_core::Result<HistorySummary> history_sync(const fs::path& repo, const HistorySyncOptions& options) {
  using R = tarv_core::Result<HistorySummary>;
  tarv_core::Result<git_history::Capture> cap = git_history::capture(repo, options);
  if (!cap) return R::failure(cap.error().message);
  HistorySummary s = git_history::summarize(*cap);
  auto written = snap::write_history(repo, cap->meta, cap->commits, cap->blame);
  if (!written) return R::failure(written.error().message);
  if (std::optional<std::string> e = ensure_tarv_gitignore(repo)) return R::failure(*e);
  std::string window = "max:" + std::to_string(options.max_commits);
  if (options.since) window += ",since:" + sync_marker(*options.since);
  tarv_core::diag::linef(
      "[history] sync repo={} head={} commits={} files={} renames={} binary={} blame_files={} runs={} window={} "
      "surface={}",
      repo_label(repo), s.head.substr(0, 12), s.commits, s.files, s.renames, s.binary, s.blame_files, s.runs, window,
      options.surface);
  return s;
}

}  // namespace tarv_snapshots
