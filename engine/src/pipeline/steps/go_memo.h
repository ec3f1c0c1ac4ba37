#pragma once
// The Go build's per-file outputs kept between incremental builds, in
// `.tarv/graph/go-bind.bin`: the context fingerprint of the build that made
// them, then the outputs. A file of another context, of an older form, cut
// short or unreadable is a miss, and the Go build binds every file.
#include <optional>
#include <string_view>

#include "engine/src/pipeline/steps/build_snapshot.h"
#include "graph/src/bind/go_reuse.h"

namespace tarv_engine::build::go_memo {

inline constexpr std::string_view kMemoRel = ".tarv/graph/go-bind.bin";

std::optional<tarv_graph::build::go_reuse::Memo> load(std::string_view repo_path,
                                                      const snapshot::Fingerprint& context);

// A failed write only costs the next build its shortcut: it answers false.
bool save(std::string_view repo_path, const snapshot::Fingerprint& context,
          const tarv_graph::build::go_reuse::Memo& memo);

// Removes the kept outputs; a missing file is no error.
void purge(std::string_view repo_path);

}  // namespace tarv_engine::build::go_memo
