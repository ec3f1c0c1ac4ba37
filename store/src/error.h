#pragma once
// The one error type of the layout store. Besides its text, every error
// answers the loader's two questions: does a rebuild from the sources cure it,
// and what short reason names it in a diagnostic line. A damaged or foreign
// file asks for a rebuild; a refused write or a permission problem does not,
// since rebuilding would only fail the same way.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "core/src/result.h"

namespace tarv_store::error {

// The container format version this build reads and writes.
inline constexpr uint32_t kFormatVersion = 3;

enum class StoreErrorKind : uint8_t {
  Io,
  Archive,
  BadMagic,
  UnsupportedVersion,
  OldFormat,
  NewerFormat,
  Corrupt,
  ManifestJson,
  UnsupportedManifestSchema,
  ContentHashMismatch,
  MissingShard,
  InvalidCellWrite,
  // A layout file that is not what it should be: a FIFO or a directory in a
  // file's place, a file over its cap, a path leading out of the layout.
  Damaged,
};

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::Io;
  // Io: the system's error (its kind decides `needs_rebuild`).
  std::error_code io_code;
  // Io: the system's message; Archive: the serialiser's text; Corrupt,
  // ManifestJson, InvalidCellWrite, Damaged: the message; ContentHashMismatch and
  // MissingShard: the shard name.
  std::string message;
  // ContentHashMismatch: the manifest's hash and the file's.
  std::string expected_hash;
  std::string actual_hash;
  // BadMagic.
  std::array<uint8_t, 4> expected_magic{};
  std::array<uint8_t, 4> found_magic{};
  // UnsupportedVersion, UnsupportedManifestSchema: found and supported;
  // OldFormat (optional) and NewerFormat: found.
  std::optional<uint32_t> found;
  uint32_t supported = 0;

  static StoreError io(std::error_code code, std::string message);
  // From errno, with the path in front of the system's text.
  static StoreError io_errno(int err, std::string_view path);
  static StoreError archive(std::string message);
  static StoreError bad_magic(std::array<uint8_t, 4> expected, std::array<uint8_t, 4> found);
  static StoreError unsupported_version(uint32_t found, uint32_t supported);
  static StoreError old_format(std::optional<uint32_t> version);
  static StoreError newer_format(uint32_t version);
  static StoreError corrupt(std::string message);
  static StoreError manifest_json(std::string message);
  static StoreError unsupported_manifest_schema(uint32_t found, uint32_t supported);
  static StoreError content_hash_mismatch(std::string shard, std::string expected, std::string actual);
  static StoreError missing_shard(std::string shard);
  static StoreError invalid_cell_write(std::string message);
  static StoreError damaged(std::string message);
  // "<what> is a FIFO, not a regular file" (or a directory, a socket ...).
  static StoreError not_regular(std::string_view what, uint32_t mode);

  std::string display() const;
  bool needs_rebuild() const;
  std::optional<std::string> rebuild_reason() const;
  bool is_not_found() const;
};

// A value or the store error that stopped it.
template <typename T>
using StoreResult = tarv_core::Result<T, StoreError>;

// What an operation without a value returns: nothing, or its error.
using StoreStatus = std::optional<StoreError>;

// "[71, 77, 65, 80]".
std::string magic_list(const std::array<uint8_t, 4>& bytes);

}  // namespace tarv_store::error
