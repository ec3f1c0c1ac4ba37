#pragma once
// Next.js page grafts. A Next.js application declares its routes by file
// placement, which no single file's parser can know: it needs the package
// manifests of the repository. The roots are read here; which files are pages
// and what a page contributes belong to the UI navigation extractors, reached
// through `PageGrafter`.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "engine/src/pipeline/steps/lang_build.h"
#include "engine/src/pipeline/steps/route.h"

namespace tarv_engine::build::next_pages {

// The repository's package roots outside node_modules, each with whether its
// manifest declares Next.js: sorted by directory, one entry per directory.
// The repository root's directory is empty.
struct NextRoots {
  std::vector<std::pair<std::string, bool>> roots;

  static NextRoots from_files(std::span<const std::pair<std::string_view, std::string_view>> files);
  size_t next_count() const;
  // The path relative to its innermost package root, when that root is a
  // Next.js one; nothing otherwise.
  std::optional<std::string> rel_under_next_root(std::string_view path) const;
};

// Whether a package.json text lists "next" among its dependencies (plain,
// development or peer).
bool declares_next(std::string_view manifest);

// What one page file adds to its module's record.
struct PageGraft {
  std::string route;
  bool catch_all = false;
  bool app_dir = false;
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_code_domain::UnresolvedRef> unresolved;
  tarv_code_domain::CodeNav nav;
};

// The page extractor. Paths are relative to the Next.js root.
class PageGrafter {
 public:
  virtual ~PageGrafter() = default;
  virtual std::optional<std::string> page_route(std::string_view rel) const = 0;
  virtual std::optional<PageGraft> graft_page(std::string_view rel, std::string_view text, tarv_core::NodeId module,
                                              tarv_core::RepoId repo) const = 0;
};

// The grafter of the UI navigation extractors.
const PageGrafter& code_page_grafter();

}  // namespace tarv_engine::build::next_pages

namespace tarv_engine::build::grafts {

// Grafts every page of the repository's Next.js roots into its module's
// record. A failing page is appended to `errors` and left untouched.
void graft_next_pages(std::span<const std::pair<std::string_view, std::string_view>> files,
                      lang_build::Groups& parses, const route::ModuleQnames& plan, tarv_core::RepoId repo,
                      std::vector<std::string>& errors, std::string_view label,
                      const next_pages::PageGrafter& grafter);

}  // namespace tarv_engine::build::grafts
