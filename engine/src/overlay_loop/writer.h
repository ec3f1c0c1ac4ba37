#pragma once
// The overlay file's only editor. A candidate (TOML text an agent wrote,
// each stanza under `# gap:` comments naming the gap rows it targets) is
// scanned into stanzas with stable handles, then merged into the current
// `.tarv/overlay.toml` text through the format-preserving document, so the
// file keeps every comment and layout choice. The merged text must load
// exactly as the file did plus the new stanzas; and every merged stanza can
// be taken out again, which is how a trial measures one stanza alone.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/result.h"
#include "core/src/toml_edit.h"
#include "core/src/unicode.h"

namespace tarv_engine::overlay_loop::writer {

// The sections a candidate may add to, in handle-count order.
inline constexpr std::string_view kCandidateSections[] = {"route_prefix", "wrapper", "edge", "constants",
                                                          "entrypoints"};

// One stanza of a candidate. Two refs are the same stanza when section and
// index are equal.
struct StanzaRef {
  std::vector<std::string> gaps;   // valid `# gap:` links, each once, in order met
  std::optional<std::string> key;  // a constant's name, or an entrypoint pattern
  std::string_view section;
  size_t index = 0;  // 1-based within its section

  // "constants.KEY", else "section#index".
  std::string handle() const;
  bool same(const StanzaRef& o) const { return section == o.section && index == o.index; }
};

struct Scanned {
  std::optional<tarv_core::toml::EditDoc> doc;
  std::vector<StanzaRef> stanzas;
  std::vector<std::string> errors;
};

struct Candidate {
  tarv_core::toml::EditDoc doc;
  std::vector<StanzaRef> stanzas;
};

Scanned scan(std::string_view text);
// The candidate, or every refusal joined by "; ".
tarv_core::Result<Candidate> into_result(Scanned scanned);
// Scans, prints the summary line, and returns `into_result`.
tarv_core::Result<Candidate> report_candidate(std::optional<std::string_view> file, std::string_view text);
std::string marker(std::optional<std::string_view> file, const std::vector<StanzaRef>& stanzas, size_t errors);
std::vector<std::string> gap_links(std::optional<std::string_view> comments, const StanzaRef& stanza,
                                   std::vector<std::string>& errors);
// One key of a candidate's `[constants]` table: the comment and blank lines
// above its line, and the line from the key on (value, trailing comment,
// line feed). The table may also be written as dotted keys of the root
// (`constants.A = "1"`): the line then starts at the key within the table.
struct ConstantLine {
  std::string_view prefix;
  std::string_view line;
};
std::optional<ConstantLine> constant_line(const tarv_core::toml::EditDoc& d, tarv_core::toml::NodeIndex table,
                                          const tarv_core::toml::Entry& entry);
// A loader message split into its line (when located) and its text.
std::pair<std::optional<uint64_t>, std::string> split_location(std::string_view message);
std::vector<std::string> unlocated(const std::vector<std::string>& messages);

// Where a merged stanza landed.
struct ArrayEntry {
  std::string_view section;
  size_t index = 0;  // 0-based entry of the array of tables
};
struct Constant {
  std::string key;
};
struct Pattern {
  std::string qname;
  size_t index = 0;  // 0-based element of [entrypoints] qnames
};
struct Duplicate {};
using Location = std::variant<ArrayEntry, Constant, Pattern, Duplicate>;

struct Merged {
  std::string text;
  std::vector<std::pair<StanzaRef, Location>> placed;  // candidate order
  size_t duplicates = 0;

  // The merged text without one placed stanza.
  tarv_core::Result<std::string> without(const StanzaRef& stanza) const;
};

// Merges the candidate's stanzas (all, or those `selection` names) into
// `base` (the file's text, or none when there is no file). Reads and
// writes nothing.
tarv_core::Result<Merged> merge(std::optional<std::string_view> base, const Candidate& candidate,
                                const std::optional<std::vector<StanzaRef>>& selection);
tarv_core::Result<std::string> without(std::string_view text, const Location& location);

// The text without its leading blank lines.
std::string comment_block(std::optional<std::string_view> text);
// A parser error as one trimmed line.
std::string one_line(std::string_view message);
using tarv_core::unicode::drop_bom;

}  // namespace tarv_engine::overlay_loop::writer
