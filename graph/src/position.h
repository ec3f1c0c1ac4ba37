#pragma once
// The one reader of a node's POSITION file, over the POSITION cell's typed
// reader. Paths in POSITION payloads are JSON strings, so escapes are
// decoded: a path written as "a\\b.ts" or with a quote in it comes back as
// the file it names.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/cell.h"

namespace tarv_graph {

// The decoded "file" of the first POSITION cell whose JSON payload names
// one; none when no such cell exists.
std::optional<std::string> position_file(std::span<const tarv_core::Cell> cells);

// The extension of a file path: the text after the last "." of its last
// "/"-separated segment; none without a dot there.
std::optional<std::string_view> file_ext(std::string_view file);

}  // namespace tarv_graph
