#include "store/src/timeline.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/src/archive.h"
#include "core/src/diag.h"
#include "core/src/file_read.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "store/src/container.h"
#include "store/src/layout.h"

namespace tarv_store::timeline {

namespace fs = std::filesystem;
using tarv_core::ArchiveValidator;
using tarv_core::ArchiveView;
using tarv_core::ArchiveWriter;

namespace {

constexpr size_t kRevSize = 24, kNodeSize = 40, kPriorSize = 16, kEdgeSize = 32, kRootSize = 48;

// Number of Unicode scalar values (the texts are UTF-8).
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The first `n` characters.
std::string_view first_chars(std::string_view s, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == n) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

void drop_last_char(std::string& s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

bool hex_sha(std::string_view sha) {
  if (sha.size() != 40 && sha.size() != 64) return false;
  for (char c : sha)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// `label` words the row only once a check fails: a timeline holds a row
// per node and edge span, and nearly every read finds nothing wrong.
template <typename Label>
std::optional<std::string> check_span(const Label& label, uint32_t from, uint32_t until, size_t revs) {
  if (from >= revs) return fmt::format("{}: from_rev {} is outside the {} revs", label(), from, revs);
  if (until != kOpenSpan && !(until > from && until < revs))
    return fmt::format("{}: until_rev {} does not close [{}, ..) in {} revs", label(), until, from, revs);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> TimelineStore::check(const Redactor& redact) const {
  if (revs.size() > uint64_t{kOpenSpan} - 1) return fmt::format("{} revs do not fit a u32 rev index", revs.size());
  for (size_t i = 0; i < revs.size(); ++i) {
    const TimelineRev& r = revs[i];
    if (!hex_sha(r.sha))
      return fmt::format("rev {}: sha {} is not 40 or 64 lowercase hex chars", i, tarv_core::json::quote(r.sha));
    if (r.subject.find_first_of("\r\n") != std::string::npos) return fmt::format("rev {}: subject is more than one line", i);
    if (char_count(r.subject) > kSubjectChars) return fmt::format("rev {}: subject is over {} chars", i, kSubjectChars);
    if (redact(r.subject).second != 0)
      return fmt::format("rev {}: subject holds a secret (store timeline_subject(..))", i);
  }
  const size_t n_strings = strings.size(), n_revs = revs.size();
  for (size_t j = 0; j < nodes.size(); ++j) {
    const TimelineNode& n = nodes[j];
    const auto label = [&] { return fmt::format("node {} ({})", j, n.id.value); };
    if (n.qname >= n_strings)
      return fmt::format("{}: qname index {} is outside the {} strings", label(), n.qname, n_strings);
    if (n.file > n_strings)
      return fmt::format("{}: file index {} is outside the {} strings", label(), n.file - 1, n_strings);
    if (auto e = check_span(label, n.from_rev, n.until_rev, n_revs)) return e;
    for (const auto& [rev, id] : n.prior_ids)
      if (rev >= n_revs)
        return fmt::format("{}: prior id changed at rev {}, outside the {} revs", label(), rev, n_revs);
  }
  for (size_t k = 0; k < edges.size(); ++k) {
    const TimelineEdge& e = edges[k];
    const auto label = [&] { return fmt::format("edge {} ({} -> {})", k, e.from.value, e.to.value); };
    if (auto err = check_span(label, e.from_rev, e.until_rev, n_revs)) return err;
  }
  return std::nullopt;
}

std::string timeline_subject(std::string_view subject, const Redactor& redact) {
  const size_t cut = subject.find_first_of("\r\n");
  if (cut != std::string_view::npos) subject = subject.substr(0, cut);
  std::string kept(first_chars(redact(subject).first, kSubjectChars));
  while (!kept.empty() && redact(kept).second != 0) drop_last_char(kept);
  return kept;
}

std::string archive_timeline(const TimelineStore& t, std::string& error) {
  ArchiveWriter w;
  // revs
  std::vector<std::pair<size_t, size_t>> rev_data;
  for (const TimelineRev& r : t.revs) {
    const size_t sha = w.text_data(r.sha);
    rev_data.emplace_back(sha, w.text_data(r.subject));
  }
  w.pad_to(8);
  const size_t revs = w.alloc(t.revs.size() * kRevSize);
  for (size_t i = 0; i < t.revs.size(); ++i) {
    const size_t at = revs + i * kRevSize;
    w.set_text(at, t.revs[i].sha, rev_data[i].first);
    w.set_u64(at + 8, static_cast<uint64_t>(t.revs[i].time));
    w.set_text(at + 16, t.revs[i].subject, rev_data[i].second);
  }
  // strings
  std::vector<size_t> str_data;
  for (const std::string& s : t.strings) str_data.push_back(w.text_data(s));
  w.pad_to(8);
  const size_t strings = w.alloc(t.strings.size() * 8);
  for (size_t i = 0; i < t.strings.size(); ++i) w.set_text(strings + i * 8, t.strings[i], str_data[i]);
  // nodes: every prior-id list first, then the records
  std::vector<size_t> priors;
  for (const TimelineNode& n : t.nodes) {
    w.pad_to(8);
    const size_t first = w.alloc(n.prior_ids.size() * kPriorSize);
    for (size_t i = 0; i < n.prior_ids.size(); ++i) {
      w.set_u32(first + i * kPriorSize, n.prior_ids[i].first);
      w.set_u64(first + i * kPriorSize + 8, n.prior_ids[i].second.value);
    }
    priors.push_back(first);
  }
  w.pad_to(8);
  const size_t nodes = w.alloc(t.nodes.size() * kNodeSize);
  for (size_t i = 0; i < t.nodes.size(); ++i) {
    const TimelineNode& n = t.nodes[i];
    const size_t at = nodes + i * kNodeSize;
    w.set_u64(at, n.id.value);
    w.set_u32(at + 8, n.kind.value);
    w.set_u32(at + 12, n.qname);
    w.set_u32(at + 16, n.file);
    w.set_u32(at + 20, n.line);
    w.set_u32(at + 24, n.from_rev);
    w.set_u32(at + 28, n.until_rev);
    w.set_list(at + 32, priors[i], n.prior_ids.size());
  }
  const size_t edges = w.alloc(t.edges.size() * kEdgeSize);
  for (size_t i = 0; i < t.edges.size(); ++i) {
    const TimelineEdge& e = t.edges[i];
    const size_t at = edges + i * kEdgeSize;
    w.set_u64(at, e.from.value);
    w.set_u64(at + 8, e.to.value);
    w.set_u32(at + 16, e.category.value);
    w.set_u32(at + 20, e.from_rev);
    w.set_u32(at + 24, e.until_rev);
  }
  w.pad_to(16);
  const size_t root = w.alloc(kRootSize);
  w.set_u64(root, t.repo.value);
  w.set_list(root + 8, revs, t.revs.size());
  w.set_list(root + 16, strings, t.strings.size());
  w.set_list(root + 24, nodes, t.nodes.size());
  w.set_list(root + 32, edges, t.edges.size());
  if (!w.ok()) {
    error = w.error();
    return {};
  }
  return w.take();
}

std::optional<std::string> validate_timeline(std::string_view bytes) {
  if (bytes.size() < kRootSize || (bytes.size() - kRootSize) % 8 != 0) return std::string("bad timeline size");
  const size_t r = bytes.size() - kRootSize;
  ArchiveValidator v(bytes, r);
  const bool ok =
      v.list(r + 8, kRevSize, 8, [&](size_t at) { return v.text(at) && v.text(at + 16); }) &&
      v.list(r + 16, 8, 8, [&](size_t at) { return v.text(at); }) &&
      v.list(r + 24, kNodeSize, 8,
             [&](size_t at) { return v.list(at + 32, kPriorSize, 8, [](size_t) { return true; }); }) &&
      v.list(r + 32, kEdgeSize, 8, [](size_t) { return true; });
  if (!ok) return v.error().empty() ? std::string("invalid timeline") : v.error();
  return std::nullopt;
}

namespace {

TimelineStore read_archived(std::string_view bytes) {
  const ArchiveView a(bytes);
  const size_t r = bytes.size() - kRootSize;
  TimelineStore t;
  t.repo = tarv_core::RepoId(a.u64(r));
  const tarv_core::ArchivedList revs = a.list(r + 8);
  for (uint32_t i = 0; i < revs.count; ++i) {
    const size_t at = revs.first + i * kRevSize;
    t.revs.push_back({std::string(a.text(at)), static_cast<int64_t>(a.u64(at + 8)), std::string(a.text(at + 16))});
  }
  const tarv_core::ArchivedList strings = a.list(r + 16);
  for (uint32_t i = 0; i < strings.count; ++i) t.strings.emplace_back(a.text(strings.first + i * 8));
  const tarv_core::ArchivedList nodes = a.list(r + 24);
  for (uint32_t i = 0; i < nodes.count; ++i) {
    const size_t at = nodes.first + i * kNodeSize;
    TimelineNode n;
    n.id = tarv_core::NodeId(a.u64(at));
    n.kind = tarv_core::NodeKindId(a.u32(at + 8));
    n.qname = a.u32(at + 12);
    n.file = a.u32(at + 16);
    n.line = a.u32(at + 20);
    n.from_rev = a.u32(at + 24);
    n.until_rev = a.u32(at + 28);
    const tarv_core::ArchivedList prior = a.list(at + 32);
    for (uint32_t k = 0; k < prior.count; ++k)
      n.prior_ids.emplace_back(a.u32(prior.first + k * kPriorSize),
                               tarv_core::NodeId(a.u64(prior.first + k * kPriorSize + 8)));
    t.nodes.push_back(std::move(n));
  }
  const tarv_core::ArchivedList edges = a.list(r + 32);
  for (uint32_t i = 0; i < edges.count; ++i) {
    const size_t at = edges.first + i * kEdgeSize;
    t.edges.push_back({tarv_core::NodeId(a.u64(at)), tarv_core::NodeId(a.u64(at + 8)),
                       tarv_core::EdgeCategoryId(a.u32(at + 16)), a.u32(at + 20), a.u32(at + 24)});
  }
  return t;
}

StoreError corrupt(std::string message) { return StoreError::corrupt("timeline.gmap: " + message); }

}  // namespace

StoreResult<std::string> encode_timeline(const TimelineStore& t) {
  container::Container c;
  c.header = container::Header::for_code();
  c.repo = t.repo;
  std::string err;
  std::string section = archive_timeline(t, err);
  if (!err.empty()) return StoreError::archive(err);
  return container::encode_file(c, {{std::string(kTimelineSection), std::move(section)}});
}

StoreStatus write_timeline(const fs::path& dir, const TimelineStore& t, const Redactor& redact) {
  if (std::optional<std::string> bad = t.check(redact)) return StoreError::invalid_cell_write("timeline: " + *bad);
  StoreResult<std::string> bytes = encode_timeline(t);
  if (!bytes) return bytes.error();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return StoreError::io(ec, fmt::format("{}: {}", dir.string(), ec.message()));
  const fs::path target = dir / kTimelineFile;
  std::string_view word = "unchanged";
  if (!layout::on_disk_is(target, *bytes)) {
    if (StoreStatus e = container::write_atomic(target, *bytes)) return e;
    word = "written";
  }
  tarv_core::diag::line(fmt::format("[gmap] timeline {}: revs={} nodes={} edges={} {}", target.string(), t.revs.size(),
                                    t.nodes.size(), t.edges.size(), word));
  return std::nullopt;
}

StoreResult<std::optional<TimelineStore>> read_timeline(const fs::path& dir, const Redactor& redact) {
  const fs::path file = dir / kTimelineFile;
  // A link in the file's place is refused, never followed.
  tarv_core::file_read::ReadResult r = tarv_core::file_read::read_unlinked(file, size_t{4} << 30);
  switch (r.status) {
    case tarv_core::file_read::ReadStatus::Ok: break;
    case tarv_core::file_read::ReadStatus::Missing: return std::optional<TimelineStore>();
    case tarv_core::file_read::ReadStatus::NotRegular:
      return StoreError::io_errno(r.mode == S_IFLNK ? ELOOP : EISDIR, file.string());
    case tarv_core::file_read::ReadStatus::TooLarge: return StoreError::io_errno(EFBIG, file.string());
    case tarv_core::file_read::ReadStatus::Unreadable: return StoreError::io_errno(r.error ? r.error : EIO, file.string());
  }
  StoreResult<TimelineStore> t = decode_timeline(r.text, redact);
  if (!t) return t.error();
  return std::optional<TimelineStore>(std::move(t).value());
}

StoreResult<TimelineStore> decode_timeline(std::string_view bytes, const Redactor& redact) {
  StoreResult<std::pair<uint64_t, uint64_t>> range = container::split_file(bytes);
  if (!range) return range.error();
  const auto [core_start, core_end] = range.value();
  const container::AlignedBuffer core(bytes.substr(core_start, core_end - core_start));
  if (container::validate_container(core.view())) return corrupt("the core archive does not validate");
  const container::ArchivedContainer archived(core.view());
  if (archived.magic() != container::kHeaderMagic) return StoreError::bad_magic(container::kHeaderMagic, archived.magic());
  if (archived.version() != container::kFormatVersion)
    return StoreError::unsupported_version(archived.version(), container::kFormatVersion);
  std::optional<container::SectionEntry> entry;
  for (const container::SectionEntry& e : archived.sections()) {
    if (e.name != kTimelineSection) continue;
    if (entry) return corrupt(fmt::format("the '{}' section is named twice", kTimelineSection));
    entry = e;
  }
  if (!entry) return corrupt(fmt::format("no '{}' section", kTimelineSection));
  const uint64_t o = entry->offset, l = entry->length;
  if (l > UINT64_MAX - o || o % container::kAlign != 0 || o < container::kPreambleSize || o + l > core_start)
    return corrupt(fmt::format("section '{}' at {}+{} is not an aligned range between the preamble and the core (at {})",
                               kTimelineSection, o, l, core_start));
  const container::AlignedBuffer section(bytes.substr(o, l));
  if (validate_timeline(section.view())) return corrupt(fmt::format("section '{}' does not validate", kTimelineSection));
  TimelineStore t = read_archived(section.view());
  if (t.repo != archived.repo())
    return corrupt(fmt::format("the section's repo {} is not the core's {}", t.repo.value, archived.repo().value));
  if (std::optional<std::string> bad = t.check(redact)) return corrupt(*bad);
  return t;
}

}  // namespace tarv_store::timeline
