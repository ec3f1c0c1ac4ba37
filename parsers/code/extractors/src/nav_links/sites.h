#pragma once
// Link sites: every navigation scan ends at an offset with a list of
// targets; the per-call `Emitter` turns them into NAVIGATES_TO references
// from the file's module, one per distinct destination, at the line of the
// first site that named it. Also the router context of a scan and the scan
// of router calls.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"
#include "parsers/code/extractors/src/kit/nav_targets.h"

namespace tarv_code_extractors::nav_links {

// What the file tells about its router: which receivers navigate with
// `.push(` / `.replace(`, which bare functions navigate, and which link
// elements count.
struct Ctx {
  std::vector<std::string> routers;
  std::vector<std::string> navigate_fns;
  bool jsx_links = false;
  bool vue_links = false;
  bool next_link = false;
  bool next_navigation = false;

  // Adds a router receiver name once.
  void of(std::string_view name);
};

struct NavLinkOut {
  std::vector<tarv_code_domain::UnresolvedRef> refs;  // in recording order
  uint64_t router = 0;           // distinct router links
  uint64_t href = 0;             // distinct "href:" links
  uint64_t origin = 0;           // router links built from the page origin
  uint64_t template_ = 0;        // links of a component template
  uint64_t dynamic_skipped = 0;  // sites whose destination could not be read
};

class Emitter {
 public:
  Emitter(std::string_view text, tarv_core::NodeId module);

  // Records the targets found at byte offset `pos`. An href site names its
  // links "href:<path>".
  void site(const std::vector<Target>& targets, bool href, bool origin, size_t pos);

  NavLinkOut& out() { return out_; }
  NavLinkOut take() { return std::move(out_); }

 private:
  NavLinkOut out_;
  std::vector<size_t> line_breaks_;
  absl::flat_hash_set<std::string> seen_;
  tarv_core::NodeId module_;
};

// The trimmed first argument of the call whose `(` ends just before `start`:
// it ends at a top-level `,` or closer. None when it runs 1024 bytes.
std::optional<std::string_view> first_arg(std::string_view text, size_t start);

// `.navigate(`, `.navigateByUrl(`, bare navigate calls and router
// `.push(` / `.replace(` calls.
void scan_calls(std::string_view text, const Ctx& ctx, Emitter& emitter);


}  // namespace tarv_code_extractors::nav_links
