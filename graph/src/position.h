#pragma once
// The one reader of a node's POSITION file. Paths in POSITION payloads are
// JSON strings, so the reader decodes their escapes: a path written as
// "a\\b.ts" or with a quote in it comes back as the file it names.
#include <optional>
#include <span>
#include <string>

#include "core/src/cell.h"

namespace tarv_graph {

// The "file" of the first POSITION cell with a JSON payload that holds one;
// none when no such cell exists.
std::optional<std::string> position_file(std::span<const tarv_core::Cell> cells);

// The extension of a file path: the text after the last "." of its last
// "/"-separated segment; none without a dot there.
std::optional<std::string_view> file_ext(std::string_view file);

}  // namespace tarv_graph
