#pragma once
// Repository identity: the canonical text a repository's RepoId hashes. The
// same repository must get the same text on every machine and in every
// checkout, so a normalised remote URL comes first; without a remote the git
// directory stands for the repository, and without git its directory name.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarv_engine::repo_identity {

// The git directory of a working tree: `<root>/.git` when it is a directory,
// or the directory a `.git` file names ("gitdir: <path>", relative to the
// root). None when the root has no `.git`.
std::optional<std::filesystem::path> git_dir(const std::filesystem::path& root);

// The directory that holds the shared config and refs: the git directory
// itself, or the one its `commondir` file names (linked worktrees).
std::filesystem::path common_dir(const std::filesystem::path& git_dir);

// The URL of the remote "origin" in a git config text, else of the remote
// whose name sorts first. None without remotes.
std::optional<std::string> remote_url(std::string_view config_text);

// A remote URL in a form that does not depend on how it was written: scheme,
// credentials, port, a trailing ".git" and trailing slashes dropped, the host
// lower-cased, scp-like "host:path" read as "host/path". For example
// "https://user:tok@GitHub.com/org/repo.git" and "git@github.com:org/repo"
// both give "github.com/org/repo". A local path is returned with only
// trailing slashes and ".git" removed.
std::string normalise_remote_url(std::string_view url);

// The canonical identity text of the repository at `root`.
std::string canonical_identity(const std::filesystem::path& root);

// The identity texts of roots built together, in their order. Each is its
// `canonical_identity`, except that different directories of one identity
// are told apart by as many of their last path names as it takes: in place
// of a name they share ("w1/api", "w2/api"), after a remote or git directory
// they share ("host/api#w1/api"), or by their whole paths when the names run
// out.
std::vector<std::string> canonical_identities(std::span<const std::filesystem::path> roots);

}  // namespace tarv_engine::repo_identity
