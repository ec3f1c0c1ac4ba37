#pragma once
// Reading a repository's `.tarv/overlay.toml` for the overlay loop: the
// file is reached below the repository without following a link, as the
// loader reaches it, so the text the loop edits is the text builds read.
#include <optional>
#include <string>
#include <string_view>

namespace tarv_engine::overlay_loop {

struct OverlayFile {
  bool exists = false;
  std::string text;                   // when it exists and is UTF-8
  std::optional<std::string> failure;  // the system's reason a present file could not be read
  bool not_utf8 = false;
};

OverlayFile read_overlay_file(std::string_view repo_path);

}  // namespace tarv_engine::overlay_loop
