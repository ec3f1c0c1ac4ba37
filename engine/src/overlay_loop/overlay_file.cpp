#include "engine/src/overlay_loop/overlay_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/under_root.h"
#include "core/src/unicode.h"

namespace tarv_engine::overlay_loop {

OverlayFile read_overlay_file(std::string_view repo_path) {
  namespace fr = tarv_core::file_read;
  OverlayFile f;
  fr::ReadResult r = tarv_core::under_root::read_file(std::filesystem::path(repo_path),
                                                       std::filesystem::path(".tarv") / "overlay.toml",
                                                       tarv_code_domain::tarv_config::kMaxOverlayBytes);
  auto reason = [](int err) { return std::error_code(err, std::generic_category()).message(); };
  switch (r.status) {
    case fr::ReadStatus::Missing: return f;
    case fr::ReadStatus::Ok: break;
    case fr::ReadStatus::NotRegular:
      f.exists = true;
      if (r.mode == 0) {
        // Refused on the way: name what stood there (the linked `.tarv`), as
        // taking the accept's lock does.
        tarv_core::under_root::Opened dir =
            tarv_core::under_root::open_dir(std::filesystem::path(repo_path), ".tarv", false);
        if (dir.fault) {
          f.failure = dir.fault->text();
          return f;
        }
      }
      f.failure = r.mode == S_IFDIR ? reason(EISDIR) : std::string(fr::kind_of(r.mode)) + ", not a regular file";
      return f;
    case fr::ReadStatus::TooLarge:
      f.exists = true;
      f.failure = reason(EFBIG);
      return f;
    case fr::ReadStatus::Unreadable:
      f.exists = true;
      f.failure = reason(r.error ? r.error : EIO);
      return f;
  }
  f.exists = true;
  if (!tarv_core::unicode::is_valid_utf8(r.text)) {
    f.not_utf8 = true;
    return f;
  }
  f.text = std::move(r.text);
  return f;
}

}  // namespace tarv_engine::overlay_loop
