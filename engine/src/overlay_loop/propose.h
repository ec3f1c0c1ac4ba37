#pragma once
// The first step of the overlay loop: the gaps an overlay stanza could close,
// each with a few source lines around it, as the work list of the agent
// that writes candidate stanzas. Builds the tree with its overlay as it
// stands and writes nothing.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/result.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/rules/gaps.h"

namespace tarv_engine::overlay_loop::propose {

struct ProposeOptions {
  std::vector<std::string> categories;  // empty: every category but wrapped_sink
  std::string surface;
  size_t top_k = 20;
  size_t snippet_lines = 3;
};

struct Snippet {
  std::string file;
  size_t start_line = 1;
  std::vector<std::string> lines;
};

struct ProposedGap {
  gaps::GapRow row;
  std::optional<Snippet> snippet;
};

struct Proposal {
  std::vector<ProposedGap> rows;
  std::map<std::string, uint64_t> counts;
  size_t snippets = 0;
  size_t ambiguous_root = 0;

  std::string to_json() const;
};

// Which overlay section closes which kind of row.
extern const std::string_view kGuide;

// Source lines around gap rows, read from the one repository that holds the
// row's file. Each file is read at most once per call.
class SnippetReader {
 public:
  SnippetReader(const std::vector<std::string>& repo_paths, size_t snippet_lines);
  std::optional<Snippet> snippet(const gaps::GapRow& row);
  size_t ambiguous() const { return ambiguous_; }

 private:
  const std::vector<std::string>* lines_of(const std::string& path);

  std::vector<std::pair<std::string, std::optional<std::string>>> roots_;  // as given, canonical
  size_t snippet_lines_;
  std::map<std::string, std::optional<std::vector<std::string>>> cache_;
  size_t ambiguous_ = 0;
};

tarv_core::Result<Proposal> propose(const std::vector<std::string>& repo_paths, const ProposeOptions& options);
// The build of the tree as it stands; a single repository reuses its parse
// cache without writing it.
build::BuildOutcome build_quiet(const std::vector<std::string>& repo_paths);
// At most 240 characters of `text`.
std::string cap(std::string_view text);
// The requested categories in report order, or the default set.
tarv_core::Result<std::vector<std::string_view>> chosen_categories(const std::vector<std::string>& requested);

}  // namespace tarv_engine::overlay_loop::propose
