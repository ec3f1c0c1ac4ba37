#pragma once
// Whether a stored layout may stand in for a rebuild: the same engine build
// and manifest schema, the same `.tarv/` inputs, and no file of the working
// tree newer than the manifest. A deletion or a rename changes the
// modification time of the directory that held the file, so directories are
// compared too.
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/src/layout.h"

namespace tarv_store::layout {

// Whether TARV_STORE_VERBOSE=1 asks for the store's diagnostic lines.
bool store_verbose();

bool is_gmap_stale(const std::filesystem::path& dir, const std::filesystem::path& repo_root);
// The same within a load that reads the manifest at its other steps too.
bool is_gmap_stale(const std::filesystem::path& dir, const std::filesystem::path& repo_root, ManifestMemo& memo);

Fingerprint external_inputs_fingerprint(const std::filesystem::path& repo_root);
std::map<tarv_core::RepoId, Fingerprint> inputs_by_repo(const std::vector<RepoMeta>& repos,
                                                        const std::filesystem::path& dir);
Fingerprint recorded_inputs(const Manifest& manifest, const std::filesystem::path& dir,
                            const std::filesystem::path& repo_root);
std::optional<std::string> first_changed_input(const Fingerprint& recorded, const Fingerprint& current);
bool scan_for_newer(const std::filesystem::path& repo_root, const std::filesystem::path& dir,
                    const struct timespec& manifest_time);
// The same scan for a layout about to stand for a graph whose sources were
// read from `since` on, with the root directory's own time left out: the
// save that first makes `.tarv/` there moves it.
bool changed_below_since(const std::filesystem::path& repo_root, const std::filesystem::path& dir,
                         const struct timespec& since);

}  // namespace tarv_store::layout
