#pragma once
// What the revision queries and the tree materialisation share: message
// texts for paths, bytes and a git child that did not finish, and the one
// way both run a git command for its output.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/git_cmd.h"
#include "core/src/result.h"

namespace tarv_engine::git_rev::detail {

// A path or bytes as valid UTF-8, for messages and listed paths.
std::string path_text(const std::filesystem::path& p);
std::string lossy(std::string_view s);

// Why a child did not start: "git not found on PATH: ..." when git is missing.
std::string start_failure(const tarv_core::git_cmd::Command& c, const std::string& error, int err);
// The message for a child killed at its time limit.
std::string timed_out(const tarv_core::git_cmd::Command& c, std::chrono::seconds limit);
// The message for a child killed for printing more than `cap` bytes.
std::string too_large(const tarv_core::git_cmd::Command& c, size_t cap);

// `git_output` on an owned argument list.
tarv_core::Result<std::optional<std::string>> output_of(const std::filesystem::path& repo,
                                                        std::vector<std::string> args);

// The size git gives each of `oids` as a blob, from one `cat-file
// --batch-check` run that reads no content; nothing for an object it does not
// show as a blob.
tarv_core::Result<std::vector<std::optional<uint64_t>>> blob_sizes(const std::filesystem::path& repo,
                                                                   const std::vector<std::string>& oids);

}  // namespace tarv_engine::git_rev::detail

namespace tarv_engine::git_rev {

using detail::blob_sizes;
using detail::lossy;
using detail::output_of;
using detail::path_text;
using detail::start_failure;
using detail::timed_out;
using detail::too_large;

}  // namespace tarv_engine::git_rev
