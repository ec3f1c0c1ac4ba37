#pragma once
// Whole-file replacement that readers never see half done: the bytes go to a
// fresh temporary file beside the target (a unique name per write, so two
// writers never share one), are forced to disk, and the temporary file is
// renamed over the target. A failed write leaves the target as it was and
// removes its temporary file.
//
// With a root, every directory between the root and the target is opened
// without following symbolic links, so a link planted inside the tree (say
// `.tarv/graph` pointing elsewhere) cannot redirect the write out of it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarv_core::atomic_file {

struct WriteOptions {
  // When set, the target must lie under this directory, and no directory
  // below it on the way to the target may be a symbolic link.
  std::optional<std::filesystem::path> root;
  // Create missing parent directories (and their missing ancestors).
  bool create_dirs = true;
  // Leave the file alone when it already holds exactly these bytes.
  bool only_if_changed = false;
  // fsync the file before the rename and its directory after it.
  bool durable = true;
  // Give the new file the permission bits of the regular file it replaces,
  // so a file its owner keeps private stays private.
  bool keep_mode = false;
};

struct WriteResult {
  bool ok = false;
  bool written = false;  // false when the bytes were already there (or on failure)
  std::string error;     // when !ok: "<path>: <reason>"
  explicit operator bool() const { return ok; }
};

// Replaces `target` with `bytes`.
WriteResult write_file(const std::filesystem::path& target, std::string_view bytes, const WriteOptions& options = {});

// `write_file` that skips the write when the target already holds `bytes`.
inline WriteResult write_file_if_changed(const std::filesystem::path& target, std::string_view bytes,
                                         WriteOptions options = {}) {
  options.only_if_changed = true;
  return write_file(target, bytes, options);
}

// Streaming form for output built piece by piece: `open`, any number of
// `write`s, then `commit`. Destroying a writer that was not committed
// removes its temporary file; the target is untouched.
class AtomicWriter {
 public:
  AtomicWriter() = default;
  ~AtomicWriter();
  AtomicWriter(const AtomicWriter&) = delete;
  AtomicWriter& operator=(const AtomicWriter&) = delete;
  AtomicWriter(AtomicWriter&& o) noexcept;
  AtomicWriter& operator=(AtomicWriter&& o) noexcept;

  // Opens a temporary file for `target`; nothing (`only_if_changed` is not
  // used here). Returns the error text on failure.
  std::optional<std::string> open(const std::filesystem::path& target, const WriteOptions& options = {});
  std::optional<std::string> write(std::string_view bytes);
  // Syncs, renames over the target, syncs the directory.
  std::optional<std::string> commit();
  // Drops the temporary file.
  void abort();

  bool is_open() const { return fd_ >= 0; }

 private:
  friend WriteResult write_file(const std::filesystem::path&, std::string_view, const WriteOptions&);

  std::optional<std::string> open_dir(const std::filesystem::path& target, const WriteOptions& options);
  std::optional<std::string> create_temp();
  // Copies the target's permission bits, when it is a regular file, to the
  // temporary file.
  std::optional<std::string> keep_target_mode();
  bool target_holds(std::string_view bytes) const;
  // Writes `bytes` to the temporary file, handing what has gathered to the
  // disk in steps.
  std::optional<std::string> put(std::string_view bytes);
  std::optional<std::string> flush();
  std::string fault(std::string_view what, int err) const;
  void close_all();

  int dir_fd_ = -1;
  int fd_ = -1;
  std::string tmp_name_;  // within dir_fd_
  std::string name_;      // the target's file name
  std::string display_;   // the target path, for messages
  std::string buf_;       // small writes gather here
  uint64_t written_ = 0;  // bytes written to the temporary file
  uint64_t handed_ = 0;   // of those, the ones handed to the disk
  bool durable_ = true;
};

// Temporary files are named "<target>.tmp.<pid>.<n>". The id of the process
// that made `name`, or nothing when `name` is not a temporary file's.
std::optional<long> temp_owner(std::string_view name);

// Removes the temporary files in the directory `rel` under `root` whose
// writer is no longer running (one killed between its write and its rename
// leaves its file behind). Links on the way are not followed. The number
// removed.
size_t remove_dead_temps(const std::filesystem::path& root, const std::filesystem::path& rel);

}  // namespace tarv_core::atomic_file
