#pragma once
// Repository-relative paths: the one check that a path read back from a
// stored file, an overlay or a record stays inside its repository, and the
// small joins and splits every caller of it needs. Paths use '/'; a '\'
// counts as a separator too for the check, so a path written on Windows
// cannot climb out either.
#include <string>
#include <string_view>

namespace tarv_core::rel_path {

// Whether `path` names something inside the repository: not empty, not
// absolute ('/' or '\' first), no drive letter ("C:..."), no NUL, and no
// ".." component.
bool is_confined(std::string_view path);

// `dir` + '/' + `name`; just `name` when `dir` is empty.
std::string join(std::string_view dir, std::string_view name);

// The last component ("c" of "a/b/c"; the whole path without a '/').
std::string_view name_of(std::string_view path);

// Everything before the last '/' ("a/b" of "a/b/c"; empty without a '/').
std::string_view dir_of(std::string_view path);

}  // namespace tarv_core::rel_path
