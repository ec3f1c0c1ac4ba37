#include "code-domain/src/snapshots/history.h"

#include <algorithm>

#include "code-domain/src/snapshots/records.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::snapshots {

namespace json = tarv_core::json;
using records::FieldError;

namespace {

constexpr std::string_view kCommits = "commits.jsonl";
constexpr std::string_view kBlame = "blame.jsonl";

constexpr json::Field kHistoryMetaFields[] = {{"version"},     {"generator"}, {"head"},
                                       {"commits"},     {"max_commits"}, {"since", false},
                                       {"relative_to"}, {"blame_files"}, {"data_hash"}};
constexpr json::Field kFileFields[] = {{"p"}, {"a", false}, {"d", false}, {"from", false}};
constexpr json::Field kCommitFields[] = {{"c"}, {"t"}, {"files"}};
constexpr json::Field kBlameFields[] = {{"p"}, {"runs"}};

FieldError read_history_file(records::Cursor& c, HistoryFile& f) {
  const json::RecordShape shape("struct HistoryFile", kFileFields, true, 1);
  return c.record(shape, [&](size_t i) -> FieldError {
    switch (i) {
      case 0: return records::read_string_into(c, f.p);
      case 1: return records::read_opt_u32_into(c, f.a);
      case 2: return records::read_opt_u32_into(c, f.d);
      default: return records::read_opt_string_into(c, f.from);
    }
  });
}

}  // namespace

HistoryMeta HistoryMeta::make(std::string head, uint64_t max_commits, std::optional<std::string> since,
                              std::string relative_to) {
  HistoryMeta m;
  m.generator = std::string(kHistoryGenerator);
  m.head = std::move(head);
  m.max_commits = max_commits;
  m.since = std::move(since);
  m.relative_to = std::move(relative_to);
  return m;
}

SnapshotDir history_dir(const std::filesystem::path& repo) { return {repo, "history-snapshot", "[history]"}; }

std::string commit_row(const HistoryCommit& c) {
  json::Writer w;
  w.begin_object().member("c", c.c).member_i64("t", c.t).key("files").begin_array();
  for (const HistoryFile& f : c.files) {
    w.begin_object().member("p", f.p);
    w.member_or_null("a", f.a);
    w.member_or_null("d", f.d);
    if (f.from) w.member("from", *f.from);
    w.end_object();
  }
  w.end_array().end_object();
  return w.take();
}

std::string blame_row(const BlameFile& b) {
  json::Writer w;
  w.begin_object().member("p", b.p).key("runs").begin_array();
  for (const BlameRun& r : b.runs) w.begin_array().i64(r[0]).i64(r[1]).i64(r[2]).end_array();
  w.end_array().end_object();
  return w.take();
}

std::string history_meta_json(const HistoryMeta& m) {
  json::Writer w;
  w.begin_object()
      .member_u64("version", m.version)
      .member("generator", m.generator)
      .member("head", m.head)
      .member_u64("commits", m.commits)
      .member_u64("max_commits", m.max_commits)
      .key("since");
  if (m.since) w.string(*m.since);
  else w.null();
  w.member("relative_to", m.relative_to)
      .member_u64("blame_files", m.blame_files)
      .member("data_hash", m.data_hash)
      .end_object();
  return pretty_json(w.text());
}

FieldError read_commit(records::Cursor& c, HistoryCommit& commit) {
  const json::RecordShape shape("struct HistoryCommit", kCommitFields, true);
  return c.record(shape, [&](size_t i) -> FieldError {
    switch (i) {
      case 0: return records::read_string_into(c, commit.c);
      case 1: return records::read_i64_into(c, commit.t);
      default: return records::read_list_into<HistoryFile>(c, commit.files, read_history_file);
    }
  });
}

FieldError read_blame_file(records::Cursor& c, BlameFile& b) {
  const json::RecordShape shape("struct BlameFile", kBlameFields, true);
  return c.record(shape, [&](size_t i) -> FieldError {
    if (i == 0) return records::read_string_into(c, b.p);
    return records::read_list_into<BlameRun>(c, b.runs, records::read_i64_tuple_into<3>);
  });
}

FieldError read_history_meta(records::Cursor& c, HistoryMeta& m) {
  const json::RecordShape shape("struct HistoryMeta", kHistoryMetaFields, true, 5);
  return c.record(shape, [&](size_t i) -> FieldError {
    switch (i) {
      case 0: return records::read_u32_into(c, m.version);
      case 1: return records::read_string_into(c, m.generator);
      case 2: return records::read_string_into(c, m.head);
      case 3: return records::read_u64_into(c, m.commits);
      case 4: return records::read_u64_into(c, m.max_commits);
      case 5: return records::read_opt_string_into(c, m.since);
      case 6: return records::read_string_into(c, m.relative_to);
      case 7: return records::read_u64_into(c, m.blame_files);
      default: return records::read_string_into(c, m.data_hash);
    }
  });
}

Checked<HistoryMeta> write_history(const std::filesystem::path& repo, HistoryMeta meta,
                                   const std::vector<HistoryCommit>& commits, std::vector<BlameFile> blame) {
  const SnapshotDir dir = history_dir(repo);
  if (Status s = create_dir(dir)) return Checked<HistoryMeta>::failure(*s);
  if (Status s = remove_if_present(dir, kMetaFile)) return Checked<HistoryMeta>::failure(*s);
  std::stable_sort(blame.begin(), blame.end(), [](const BlameFile& a, const BlameFile& b) { return a.p < b.p; });
  std::string commit_bytes;
  for (const HistoryCommit& c : commits) {
    commit_bytes += commit_row(c);
    commit_bytes += '\n';
  }
  std::string blame_bytes;
  for (const BlameFile& b : blame) {
    blame_bytes += blame_row(b);
    blame_bytes += '\n';
  }
  if (Status s = write_atomic(dir, kCommits, commit_bytes)) return Checked<HistoryMeta>::failure(*s);
  if (Status s = write_atomic(dir, kBlame, blame_bytes)) return Checked<HistoryMeta>::failure(*s);
  meta.commits = commits.size();
  meta.blame_files = blame.size();
  const std::string_view parts[] = {commit_bytes, blame_bytes};
  meta.data_hash = data_hash(parts);
  if (Status s = write_atomic(dir, kMetaFile, history_meta_json(meta))) return Checked<HistoryMeta>::failure(*s);
  return meta;
}

namespace {

Checked<HistorySnapshot> read_history_dir(const SnapshotDir& dir) {
  using R = Checked<HistorySnapshot>;
  Checked<std::string> meta_bytes = read_required(dir, kMetaFile);
  if (!meta_bytes) return R::failure(meta_bytes.error().message);
  json::Result<HistoryMeta> meta = records::read_row<HistoryMeta>(*meta_bytes, read_history_meta);
  if (!meta) return R::failure(std::string(kMetaFile) + ": " + json_error_text(*meta_bytes, meta.error()));
  if (meta->version != 1)
    return R::failure(std::string(kMetaFile) + ": version " + std::to_string(meta->version) + " (reader wants 1)");
  Checked<std::string> commit_bytes = read_required(dir, kCommits);
  if (!commit_bytes) return R::failure(commit_bytes.error().message);
  Checked<std::string> blame_bytes = read_optional(dir, kBlame);
  if (!blame_bytes) return R::failure(blame_bytes.error().message);
  const std::string_view parts[] = {*commit_bytes, *blame_bytes};
  const std::string hash = data_hash(parts);
  if (hash != meta->data_hash) return R::failure("data_hash " + hash + " != meta " + meta->data_hash);
  Checked<std::vector<HistoryCommit>> commits = parse_jsonl<HistoryCommit>(kCommits, *commit_bytes, read_commit);
  if (!commits) return R::failure(commits.error().message);
  Checked<std::vector<BlameFile>> blame = parse_jsonl<BlameFile>(kBlame, *blame_bytes, read_blame_file);
  if (!blame) return R::failure(blame.error().message);
  if (commits->size() != meta->commits || blame->size() != meta->blame_files) {
    return R::failure("row counts commits=" + std::to_string(commits->size()) +
                      " blame_files=" + std::to_string(blame->size()) + " != meta commits=" +
                      std::to_string(meta->commits) + " blame_files=" + std::to_string(meta->blame_files));
  }
  return HistorySnapshot{std::move(*meta), std::move(*commits), std::move(*blame)};
}

}  // namespace

std::optional<HistorySnapshot> read_history(const std::filesystem::path& repo) {
  const SnapshotDir dir = history_dir(repo);
  Opened o = probe(dir);
  if (o.presence == Presence::Absent) return std::nullopt;
  if (o.presence == Presence::Refused) {
    report_incomplete(dir, o.reason);
    return std::nullopt;
  }
  Checked<HistorySnapshot> r = read_history_dir(dir);
  if (!r) {
    report_incomplete(dir, r.error().message);
    return std::nullopt;
  }
  return std::move(*r);
}

}  // namespace tarv_code_domain::snapshots
