#include "code-domain/src/call_archive.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tarv_code_domain {

using tarv_core::ArchivedList;
using tarv_core::ArchiveValidator;
using tarv_core::ArchiveView;
using tarv_core::ArchiveWriter;

namespace {

struct TextData {
  size_t first;
  size_t second;
};

TextData write_texts(ArchiveWriter& w, uint8_t kind, std::string_view first, std::string_view second) {
  return {w.text_data(first), SiteList::two_texts(kind) ? w.text_data(second) : ArchiveWriter::kNoData};
}

TextData write_texts(ArchiveWriter& w, const CallQualifier& q) {
  const auto [first, second] = SiteList::texts_of(q);
  return write_texts(w, static_cast<uint8_t>(q.index()), first, second);
}

// A qualifier at `at`: its variant, its first text, and its second for the
// two-text variants.
void put_qualifier(ArchiveWriter& w, size_t at, uint8_t kind, std::string_view first, std::string_view second,
                   const TextData& d) {
  w.set_u8(at, kind);
  w.set_text(at + 4, first, d.first);
  if (SiteList::two_texts(kind)) w.set_text(at + 12, second, d.second);
}

void put_qualifier(ArchiveWriter& w, size_t at, const CallQualifier& q, const TextData& d) {
  const auto [first, second] = SiteList::texts_of(q);
  put_qualifier(w, at, static_cast<uint8_t>(q.index()), first, second, d);
}

template <typename Rec, typename Put>
size_t write_records(ArchiveWriter& w, std::span<const Rec> recs, size_t size, Put put) {
  std::vector<TextData> data;
  data.reserve(recs.size());
  for (const Rec& r : recs) data.push_back(write_texts(w, r.qualifier));
  w.pad_to(tarv_core::kArchivedRecordAlign);
  const size_t first = w.alloc(recs.size() * size);
  for (size_t i = 0; i < recs.size(); ++i) put(first + i * size, recs[i], data[i]);
  return first;
}

bool check_qualifier(ArchiveValidator& v, size_t at) {
  const auto variant = static_cast<uint8_t>(v.buffer()[at]);
  if (variant >= kCallQualifierVariants)
    return v.fail(fmt::format("qualifier at {} has variant {}; expected 0 to 4", at, variant));
  if (!v.text(at + 4)) return false;
  return !SiteList::two_texts(variant) || v.text(at + 12);
}

}  // namespace

size_t archive_call_sites(ArchiveWriter& w, std::span<const CallSite> sites) {
  return archive_call_sites(w, SiteList(sites));
}

size_t archive_call_sites(ArchiveWriter& w, const SiteList& sites) {
  std::vector<TextData> data;
  data.reserve(sites.size());
  for (const SiteList::View s : sites)
    data.push_back(write_texts(w, s.kind, s.first, s.second));
  w.pad_to(tarv_core::kArchivedRecordAlign);
  const size_t first = w.alloc(sites.size() * kArchivedCallSiteSize);
  size_t i = 0;
  for (const SiteList::View s : sites) {
    const size_t at = first + i * kArchivedCallSiteSize;
    w.set_u64(at, s.from.value);
    put_qualifier(w, at + 8, s.kind, s.first, s.second, data[i]);
    w.set_u32(at + 28, s.line);
    ++i;
  }
  return first;
}

size_t archive_unresolved_refs(ArchiveWriter& w, std::span<const UnresolvedRef> refs) {
  return write_records(w, refs, kArchivedUnresolvedRefSize,
                       [&](size_t at, const UnresolvedRef& u, const TextData& d) {
                         w.set_u64(at, u.from.value);
                         w.set_u64(at + 8, u.from_module.value);
                         put_qualifier(w, at + 16, u.qualifier, d);
                         w.set_u32(at + 36, u.category.value);
                         w.set_u32(at + 40, u.line);
                       });
}

bool validate_call_sites(ArchiveValidator& v, size_t header) {
  return v.list(header, kArchivedCallSiteSize, tarv_core::kArchivedRecordAlign,
                [&](size_t at) { return check_qualifier(v, at + 8); });
}

bool validate_unresolved_refs(ArchiveValidator& v, size_t header) {
  return v.list(header, kArchivedUnresolvedRefSize, tarv_core::kArchivedRecordAlign,
                [&](size_t at) { return check_qualifier(v, at + 16); });
}

CallQualifier archived_qualifier(const ArchiveView& a, size_t at) {
  std::string first(a.text(at + 4));
  switch (a.u8(at)) {
    case 0: return CallQualifier::Bare{std::move(first)};
    case 1: return CallQualifier::SelfMethod{std::move(first)};
    case 2: return CallQualifier::SuperMethod{std::move(first)};
    case 3: return CallQualifier::Attribute{std::move(first), std::string(a.text(at + 12))};
    default: return CallQualifier::ComplexReceiver{std::move(first), std::string(a.text(at + 12))};
  }
}

SiteList::View archived_site(const ArchiveView& a, size_t at) {
  SiteList::View s;
  s.from = NodeId(a.u64(at));
  s.kind = a.u8(at + 8);
  s.first = a.text(at + 12);
  if (s.two_texts()) s.second = a.text(at + 20);
  s.line = a.u32(at + 28);
  return s;
}

std::vector<CallSite> archive_read_call_sites(const ArchiveView& a, size_t header) {
  const ArchivedList l = a.list(header);
  std::vector<CallSite> out;
  out.reserve(l.count);
  for (uint32_t i = 0; i < l.count; ++i) {
    const size_t at = l.first + i * kArchivedCallSiteSize;
    out.push_back({NodeId(a.u64(at)), archived_qualifier(a, at + 8), a.u32(at + 28)});
  }
  return out;
}

std::vector<UnresolvedRef> archive_read_unresolved_refs(const ArchiveView& a, size_t header) {
  const ArchivedList l = a.list(header);
  std::vector<UnresolvedRef> out;
  out.reserve(l.count);
  for (uint32_t i = 0; i < l.count; ++i) {
    const size_t at = l.first + i * kArchivedUnresolvedRefSize;
    out.push_back({NodeId(a.u64(at)), NodeId(a.u64(at + 8)), archived_qualifier(a, at + 16), EdgeCategoryId(a.u32(at + 36)),
                   a.u32(at + 40)});
  }
  return out;
}

}  // namespace tarv_code_domain
