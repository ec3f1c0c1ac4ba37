#pragma once
// Constant folding of queue topics and event names. During parsing a
// messaging extractor sees one file and may leave a topic held in a constant
// unresolved; once the repository constant table is complete, the files that
// carry queue or event sites are extracted again with a resolver that knows
// the file's own constants and the repository's, and the folded nodes replace
// the parser's.
//
// The re-extraction and the replacement belong to the messaging extractors;
// they are reached through `SiteRefolder`, one per kind of site.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "engine/src/pipeline/grafts/file_modules.h"
#include "engine/src/pipeline/steps/lang_build.h"
#include "engine/src/pipeline/steps/route.h"
#include "parsers/code/extractors/src/constants/constants.h"

namespace tarv_engine::build::grafts {

using ConstTable = tarv_code_extractors::constants::ConstTable;

// From an expression text to its constant value, when one is known.
using ConstResolver = std::function<std::optional<std::string>(std::string_view)>;

// One file's sites extracted again with a resolver.
struct SiteFold {
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  std::vector<tarv_code_domain::UnresolvedRef> unresolved_refs;
  uint64_t folded = 0;      // sites whose name came through the resolver
  uint64_t unresolved = 0;  // sites whose name stayed unresolved
  // What else the refolder needs back in `replace` (sites, navigation,
  // callbacks); opaque to the grafts step.
  std::shared_ptr<void> detail;
};

// The messaging extractor of one kind of site.
class SiteRefolder {
 public:
  virtual ~SiteRefolder() = default;
  virtual SiteFold extract(std::string_view text, std::string_view path, tarv_core::NodeId module,
                           tarv_core::RepoId repo, const ConstResolver& resolve) const = 0;
  // Replaces the record's sites of this kind (nodes, edges, unresolved
  // references) with those of the fold.
  virtual void replace(tarv_code_domain::FileParse& record, tarv_core::NodeId module, std::string_view lang,
                       SiteFold fold) const = 0;
};

// The two refolders; a missing one skips its run.
struct Refolders {
  const SiteRefolder* queues = nullptr;
  const SiteRefolder* events = nullptr;
};

// Event handler and emitter nodes by kind and qname prefix.
bool is_event_site(tarv_core::NodeKindId kind, std::string_view qname);

// The queue run, then the event run, over the files whose module carries
// such sites. Failures of one file are appended to `errors`.
void apply_event_const_names(std::span<const std::pair<std::string_view, std::string_view>> files,
                             lang_build::Groups& parses, const route::ModuleQnames& plan, tarv_core::RepoId repo,
                             const ConstTable& consts, std::vector<std::string>& errors, std::string_view label,
                             const Refolders& refolders, const std::vector<FileModule>* modules = nullptr);

}  // namespace tarv_engine::build::grafts
