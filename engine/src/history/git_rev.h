#pragma once
// The engine's door to git: revision queries answered by running the `git`
// program (through core's argument-vector runner), and the materialisation
// of a revision's tree into a temporary directory the ordinary build reads.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/result.h"

// git's object ids of working-tree content, computed here from the bytes
// read, so finding what changed against a revision never asks git to read
// the working tree (where it would run the repository's clean filters).
namespace tarv_engine::blob_id {

enum class Format { Sha1, Sha256 };

// The format of an object id by its length (40 or 64 hex digits).
std::optional<Format> format_of(std::string_view oid);

// The blob id of `bytes`, lower-case hex.
std::string of_bytes(Format format, std::string_view bytes);
// The same on the portable code alone, whatever the processor offers: the
// reference the accelerated path is held to.
std::string of_bytes_portable(Format format, std::string_view bytes);
// The blob id of `bytes` with every CRLF read as LF, as git stores a text
// checked out with CRLF line ends (`eol=crlf`, `core.autocrlf`); nothing when
// `bytes` hold no CRLF.
std::optional<std::string> of_lf_bytes(Format format, std::string_view bytes);

// What a working-tree path holds, links never followed.
struct WorkEntry {
  enum class Kind { Missing, File, Symlink, Directory, Other } kind = Kind::Missing;
  bool executable = false;
  uint64_t size = 0;  // of a File, as its metadata gives it
  std::string oid;    // for File and Symlink (the link text's blob); empty unless hashed
};

// Reads a file streaming (regular files only, opened without following a
// link); the id is empty when the file changed while it was read.
WorkEntry read_entry(const std::filesystem::path& path, Format format);
// The same for the entry `name` of the open directory `dir_fd`. Without
// `hash` nothing is read: kind, executable bit and size only, so a caller
// can settle most entries without reading a byte.
WorkEntry read_entry_at(int dir_fd, const char* name, Format format, bool hash = true);

}  // namespace tarv_engine::blob_id

namespace tarv_engine::git_rev {

using tarv_core::Result;

// A resolved revision: the caller's text (for messages) and the commit id.
struct Rev {
  std::string name;
  std::string sha;
};

// One commit of a first-parent history.
struct RevInfo {
  std::string sha;  // 40 or 64 lower-case hex digits
  std::string subject;
  int64_t time = 0;  // committer time, seconds since the epoch
};

// (old path, new path), relative to the repository path given to the call.
using RenamePair = std::pair<std::string, std::string>;

// `git_output(repo, args)`: the whole standard output on success, nullopt
// when git exited with failure; an error only when git could not start
// ("git not found on PATH: ...").
Result<std::optional<std::string>> git_output(const std::filesystem::path& repo, const std::vector<std::string>& args);

// The first line of a small regular file (not a link), trimmed; nothing on
// any failure.
std::optional<std::string> first_line(const std::filesystem::path& path);

Result<Rev> resolve_rev(const std::filesystem::path& repo, std::string_view rev);
// Paths changed in the working tree against `rev`, plus untracked files;
// sorted, `.tarv/` left out.
Result<std::vector<std::string>> changed_files(const std::filesystem::path& repo, const Rev& rev);
// Renames between `rev` and the working tree; empty on any failure.
std::vector<RenamePair> declared_renames(const std::filesystem::path& repo, const Rev& rev);
std::vector<RenamePair> renames_between(const std::filesystem::path& repo, std::string_view from, std::string_view to);
// At most `max_count` commits, oldest first, ending with `head`.
Result<std::vector<RevInfo>> first_parent_log(const std::filesystem::path& repo, const Rev& head, size_t max_count);
// The commit a git directory's HEAD names, read from its files.
std::optional<std::string> commit_of_gitdir(const std::filesystem::path& gitdir);

// Helpers with their own tests.
std::vector<RenamePair> parse_name_status(std::string_view bytes);
std::vector<RevInfo> parse_log_records(std::string_view bytes);

// A directory removed, with everything below it, when the value goes.
class TempDir {
 public:
  // A fresh directory under the platform's temporary directory. With
  // `outside` (a repository), not one inside it: a TMPDIR that names a
  // directory of the checkout gives way to /tmp, then /var/tmp (and is used
  // only when neither takes one), since the working tree's build, running
  // while a revision's tree is written, would walk into that tree and take
  // the revision's files for its own.
  static Result<TempDir> make(const std::filesystem::path& outside = {});
  TempDir() = default;
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& o) noexcept;
  TempDir& operator=(TempDir&& o) noexcept;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A revision's tree written out; the directory lives as long as the value.
struct Materialized {
  TempDir root;
  uint64_t files = 0;
  uint64_t gitlinks_skipped = 0;
  uint64_t symlinks = 0;
  uint64_t skipped_symlinks = 0;
  uint64_t snapshots = 0;
};

// What one materialised revision may hold. The build has no bound of its
// own on a tree, but it reads each file it keeps into memory, so a tree past
// these is none it could take; a crafted one (a tree naming one subtree over
// and over lists millions of paths from a few objects) is refused before it
// fills the disk.
struct TreeLimits {
  uint64_t entries = 1'000'000;         // listed files, links and submodules
  uint64_t bytes = uint64_t{4} << 30;   // file content written
};

// Which of a revision's files are written.
enum class TreeScope {
  Whole,
  // Without the files a sparse checkout keeps out of the working tree (marked
  // skip-worktree in the index and absent from the working tree), for a
  // revision compared with the working tree: those files are not in it, and
  // no change removed them.
  Checkout,
};

Result<Materialized> materialize_rev(const std::filesystem::path& repo, const Rev& rev,
                                     TreeScope scope = TreeScope::Whole);
Result<Materialized> materialize_rev(const std::filesystem::path& repo, const Rev& rev, const TreeLimits& limits,
                                     TreeScope scope = TreeScope::Whole);

}  // namespace tarv_engine::git_rev
