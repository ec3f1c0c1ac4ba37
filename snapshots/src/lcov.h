#pragma once
// lcov tracefiles: per source file (`SF:`), the hit count of every
// instrumented line (`DA:`), with the path made repository-relative so the
// build can put coverage on the right files. Function, branch and summary
// records are ignored; reading never fails.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/snapshots/tests.h"

namespace tarv_snapshots::lcov {

using tarv_code_domain::snapshots::LcovFileRecord;

std::vector<LcovFileRecord> parse_lcov(std::string_view text, const std::filesystem::path& repo);
// Combines records of one `sf`, summing hits per line (saturating).
std::vector<LcovFileRecord> merge(const std::vector<LcovFileRecord>& records);
// The repository roots absolute source paths are matched against: the
// canonical path, then the path as passed, each ending in '/'.
std::vector<std::string> repo_roots(const std::filesystem::path& repo);
std::optional<std::string> rel_path(std::string_view sf, const std::vector<std::string>& roots);

}  // namespace tarv_snapshots::lcov
