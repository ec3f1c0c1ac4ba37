#pragma once
// Archive records of the repository's pending call sites and references, as
// a layout's code section keeps them: CallSite 32 bytes, UnresolvedRef 48
// bytes, each with a 20-byte CallQualifier (variant byte, three zero bytes,
// two 8-byte text fields; the second is zero for the one-text variants).
#include <span>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "code-domain/src/site_list.h"
#include "core/src/archive.h"

namespace tarv_code_domain {

inline constexpr size_t kArchivedCallSiteSize = 32;
inline constexpr size_t kArchivedUnresolvedRefSize = 48;
inline constexpr size_t kArchivedQualifierSize = 20;

// Out-of-line texts of every record (first text, then second), zero padding to
// 8, then the records. Returns the position of the first record. A text of
// 2^30 bytes or more fails the writer.
size_t archive_call_sites(tarv_core::ArchiveWriter& w, std::span<const CallSite> sites);
size_t archive_call_sites(tarv_core::ArchiveWriter& w, const SiteList& sites);
size_t archive_unresolved_refs(tarv_core::ArchiveWriter& w, std::span<const UnresolvedRef> refs);

// Checks the list whose header is at `header`: alignment and bounds, the
// qualifier's variant number 0-4, and every text.
bool validate_call_sites(tarv_core::ArchiveValidator& v, size_t header);
bool validate_unresolved_refs(tarv_core::ArchiveValidator& v, size_t header);

// In-place views and owned copies; only on a validated archive.
CallQualifier archived_qualifier(const tarv_core::ArchiveView& a, size_t at);
// The call site whose record is at `at`, its texts viewed in place.
SiteList::View archived_site(const tarv_core::ArchiveView& a, size_t at);
std::vector<CallSite> archive_read_call_sites(const tarv_core::ArchiveView& a, size_t header);
std::vector<UnresolvedRef> archive_read_unresolved_refs(const tarv_core::ArchiveView& a, size_t header);

}  // namespace tarv_code_domain
