#pragma once
// Serving a graph from a layout directory. A layout is served as it stands
// only when it is current: this engine build's manifest schema and stamp,
// no repository root with sources newer than the manifest, every shard
// readable and every code span still found in its source. Anything else is
// a rebuild reason: the graph is built again from the repository roots and
// written back, or, when that cannot be done, the caller gets the reason
// and what would let it be done.
//
// Rebuild roots come from the caller's `repo_path`, or from the roots the
// manifest records, but the latter only when the layout is that root's own
// default layout: a layout copied elsewhere never makes the engine build or
// write into a directory the caller did not name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/src/pipeline/steps/driver.h"
#include "store/src/error.h"

namespace tarv_engine::persist {

struct LoadError {
  std::string message;
  std::string_view hint;  // "" or "rebuild the graph"
  bool needs_rebuild = false;

  // The message, with " - <hint>" when there is one.
  std::string display() const;
  static LoadError from_store(const std::filesystem::path& dir, const tarv_store::error::StoreError& error);
};

struct Loaded {
  build::GenerateResult result;
  std::optional<std::string> rebuild_reason;  // none for a layout served as it stood
};

// The plain load, with the number of code spans that no longer resolve.
struct LayoutLoad {
  build::GenerateResult result;
  uint64_t unresolved_spans = 0;
};
std::variant<LayoutLoad, tarv_store::error::StoreError> read_layout(const std::filesystem::path& dir);

// Called, when set, between a rebuild's build and its write-back; lets a
// test edit the sources at that point.
extern void (*rebuilt_before_write)();

std::variant<Loaded, LoadError> load_or_rebuild(const std::filesystem::path& dir,
                                                const std::optional<std::filesystem::path>& repo_path, bool rebuild);

}  // namespace tarv_engine::persist
