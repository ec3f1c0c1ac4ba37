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
#include <vector>

#include "store/src/layout.h"

namespace tarv_store::layout {

// Whether TARV_STORE_VERBOSE=1 asks for the store's diagnostic lines.
bool store_verbose();

bool is_gmap_stale(const std::filesystem::path& dir, const std::filesystem::path& repo_root);
// The same within a load that reads the manifest at its other steps too.
bool is_gmap_stale(const std::filesystem::path& dir, const std::filesystem::path& repo_root, ManifestMemo& memo);
// Whether the layout is stale for any of the roots, asked in order: the
// manifest is read and its roots looked up once for all of them.
bool any_gmap_stale(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& repo_roots,
                    ManifestMemo& memo);

Fingerprint external_inputs_fingerprint(const std::filesystem::path& repo_root);
std::map<tarv_core::RepoId, Fingerprint> inputs_by_repo(const std::vector<RepoMeta>& repos,
                                                        const std::filesystem::path& dir);
Fingerprint recorded_inputs(const Manifest& manifest, const std::filesystem::path& dir,
                            const std::filesystem::path& repo_root);
std::optional<std::string> first_changed_input(const Fingerprint& recorded, const Fingerprint& current);
bool scan_for_newer(const std::filesystem::path& repo_root, const std::filesystem::path& dir,
                    const struct timespec& manifest_time);
// A repository root's own entries when a graph began to stand for it: their
// names, sorted, and the fingerprint of its `.tarv/` inputs then. Unknown
// when the root could not be read.
struct RootNote {
  bool known = false;
  std::vector<std::string> names;
  Fingerprint inputs;
};
RootNote note_root(const std::filesystem::path& repo_root);

// The same scan for a layout about to stand for a graph whose sources were
// read from `since` on. The root directory's own time is left out: an
// incremental build or the save that first makes `.tarv/` there moves it.
// With `at_start`, the root as it stood when those sources were read, an
// entry of the root made, removed or renamed away since counts, except a new
// `.tarv` and a new first directory on the way to `dir`.
bool changed_below_since(const std::filesystem::path& repo_root, const std::filesystem::path& dir,
                         const struct timespec& since, const RootNote* at_start = nullptr);

}  // namespace tarv_store::layout
