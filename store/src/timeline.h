#pragma once
// The timeline side file: a window of revisions and, for every node and edge
// seen in it, the span of revisions it existed in. One container with one
// section, "timeline"; the core carries only the header and the repository.
// The writer runs the same checks as the reader, so a file the reader would
// refuse is never written.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/node_id.h"
#include "store/src/error.h"

namespace tarv_store::timeline {

using error::StoreError;
using error::StoreResult;
using error::StoreStatus;

inline constexpr uint32_t kOpenSpan = UINT32_MAX;
inline constexpr size_t kSubjectChars = 120;
inline constexpr std::string_view kTimelineFile = "timeline.gmap";
inline constexpr std::string_view kTimelineSection = "timeline";

// Masks the credentials it recognises in a text: (masked text, items masked).
// The snapshot layer's redactor of untrusted text is the one to pass.
using Redactor = std::function<std::pair<std::string, size_t>(std::string_view)>;

struct TimelineRev {
  std::string sha;
  int64_t time = 0;
  std::string subject;
  friend bool operator==(const TimelineRev&, const TimelineRev&) = default;
};

struct TimelineNode {
  tarv_core::NodeId id;
  tarv_core::NodeKindId kind;
  uint32_t qname = 0;
  uint32_t file = 0;  // 0: none; else string index + 1
  uint32_t line = 0;
  uint32_t from_rev = 0;
  uint32_t until_rev = kOpenSpan;
  std::vector<std::pair<uint32_t, tarv_core::NodeId>> prior_ids;
  friend bool operator==(const TimelineNode&, const TimelineNode&) = default;
};

struct TimelineEdge {
  tarv_core::NodeId from;
  tarv_core::NodeId to;
  tarv_core::EdgeCategoryId category;
  uint32_t from_rev = 0;
  uint32_t until_rev = kOpenSpan;
  friend bool operator==(const TimelineEdge&, const TimelineEdge&) = default;
};

struct TimelineStore {
  tarv_core::RepoId repo;
  std::vector<TimelineRev> revs;
  std::vector<std::string> strings;
  std::vector<TimelineNode> nodes;
  std::vector<TimelineEdge> edges;

  // The first broken invariant, or nothing.
  std::optional<std::string> check(const Redactor& redact) const;
  friend bool operator==(const TimelineStore&, const TimelineStore&) = default;
};

// A commit subject as stored: first line, redacted, at most 120 characters,
// with nothing left for the redactor to mask.
std::string timeline_subject(std::string_view subject, const Redactor& redact);

StoreStatus write_timeline(const std::filesystem::path& dir, const TimelineStore& timeline, const Redactor& redact);
// Nothing when the file does not exist.
StoreResult<std::optional<TimelineStore>> read_timeline(const std::filesystem::path& dir, const Redactor& redact);
StoreResult<TimelineStore> decode_timeline(std::string_view bytes, const Redactor& redact);

// The file's bytes (for tests and fuzzing the decoder).
StoreResult<std::string> encode_timeline(const TimelineStore& timeline);
// The archived section and its check.
std::string archive_timeline(const TimelineStore& timeline, std::string& error);
std::optional<std::string> validate_timeline(std::string_view bytes);

}  // namespace tarv_store::timeline
