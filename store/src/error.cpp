#include "store/src/error.h"

#include <cstring>

#include <fmt/format.h>

#include "core/src/file_read.h"

namespace tarv_store::error {

StoreError StoreError::io(std::error_code code, std::string message) {
  StoreError e;
  e.kind = StoreErrorKind::Io;
  e.io_code = code;
  e.message = std::move(message);
  return e;
}

StoreError StoreError::io_errno(int err, std::string_view path) {
  return io(std::error_code(err, std::generic_category()), fmt::format("{}: {}", path, std::strerror(err)));
}

StoreError StoreError::archive(std::string message) {
  StoreError e;
  e.kind = StoreErrorKind::Archive;
  e.message = std::move(message);
  return e;
}

StoreError StoreError::bad_magic(std::array<uint8_t, 4> expected, std::array<uint8_t, 4> found) {
  StoreError e;
  e.kind = StoreErrorKind::BadMagic;
  e.expected_magic = expected;
  e.found_magic = found;
  return e;
}

StoreError StoreError::unsupported_version(uint32_t found, uint32_t supported) {
  StoreError e;
  e.kind = StoreErrorKind::UnsupportedVersion;
  e.found = found;
  e.supported = supported;
  return e;
}

StoreError StoreError::old_format(std::optional<uint32_t> version) {
  StoreError e;
  e.kind = StoreErrorKind::OldFormat;
  e.found = version;
  return e;
}

StoreError StoreError::newer_format(uint32_t version) {
  StoreError e;
  e.kind = StoreErrorKind::NewerFormat;
  e.found = version;
  return e;
}

StoreError StoreError::corrupt(std::string message) {
  StoreError e;
  e.kind = StoreErrorKind::Corrupt;
  e.message = std::move(message);
  return e;
}

StoreError StoreError::manifest_json(std::string message) {
  StoreError e;
  e.kind = StoreErrorKind::ManifestJson;
  e.message = std::move(message);
  return e;
}

StoreError StoreError::unsupported_manifest_schema(uint32_t found, uint32_t supported) {
  StoreError e;
  e.kind = StoreErrorKind::UnsupportedManifestSchema;
  e.found = found;
  e.supported = supported;
  return e;
}

StoreError StoreError::content_hash_mismatch(std::string shard, std::string expected, std::string actual) {
  StoreError e;
  e.kind = StoreErrorKind::ContentHashMismatch;
  e.message = std::move(shard);
  e.expected_hash = std::move(expected);
  e.actual_hash = std::move(actual);
  return e;
}

StoreError StoreError::missing_shard(std::string shard) {
  StoreError e;
  e.kind = StoreErrorKind::MissingShard;
  e.message = std::move(shard);
  return e;
}

StoreError StoreError::invalid_cell_write(std::string message) {
  StoreError e;
  e.kind = StoreErrorKind::InvalidCellWrite;
  e.message = std::move(message);
  return e;
}

StoreError StoreError::damaged(std::string message) {
  StoreError e;
  e.kind = StoreErrorKind::Damaged;
  e.message = std::move(message);
  return e;
}

StoreError StoreError::not_regular(std::string_view what, uint32_t mode) {
  const char* kind = tarv_core::file_read::kind_of(mode);
  if (std::string_view(kind) == "not a regular file") return damaged(fmt::format("{} is not a regular file", what));
  return damaged(fmt::format("{} is {}, not a regular file", what, kind));
}

std::string magic_list(const std::array<uint8_t, 4>& b) {
  return fmt::format("[{}, {}, {}, {}]", b[0], b[1], b[2], b[3]);
}

namespace {

std::string format_inner(const StoreError& e) {
  if (e.kind == StoreErrorKind::OldFormat) {
    if (e.found) return fmt::format("old format v{} (this build reads v{})", *e.found, kFormatVersion);
    return "old format (no preamble, written by tarv < 0.5.0)";
  }
  return fmt::format("newer format v{} (this build reads v{}; written by a newer tarv)", e.found.value_or(0),
                     kFormatVersion);
}

}  // namespace

bool StoreError::is_not_found() const {
  return kind == StoreErrorKind::Io && io_code == std::errc::no_such_file_or_directory;
}

std::string StoreError::display() const {
  switch (kind) {
    case StoreErrorKind::Io: return "io: " + message;
    case StoreErrorKind::Archive: return "archive: " + message;
    case StoreErrorKind::BadMagic:
      return fmt::format("bad magic bytes \u2014 expected {}, got {}", magic_list(expected_magic),
                         magic_list(found_magic));
    case StoreErrorKind::UnsupportedVersion:
      return fmt::format("unsupported format version {} (this build supports {})", found.value_or(0), supported);
    case StoreErrorKind::OldFormat:
    case StoreErrorKind::NewerFormat: return format_inner(*this) + " - rebuild the graph";
    case StoreErrorKind::Corrupt: return fmt::format("corrupt .gmap: {} - rebuild the graph", message);
    case StoreErrorKind::ManifestJson: return "manifest json: " + message;
    case StoreErrorKind::UnsupportedManifestSchema:
      return fmt::format("unsupported manifest schema version {} (this build supports {})", found.value_or(0),
                         supported);
    case StoreErrorKind::ContentHashMismatch:
      return fmt::format("content hash mismatch on shard {} \u2014 manifest says {}, file is {}", message,
                         expected_hash, actual_hash);
    case StoreErrorKind::MissingShard:
      return fmt::format("manifest references shard {} but the file is missing", message);
    case StoreErrorKind::InvalidCellWrite: return "invalid cell write: " + message;
    case StoreErrorKind::Damaged: return fmt::format("damaged layout: {} - rebuild the graph", message);
  }
  return message;
}

bool StoreError::needs_rebuild() const {
  if (kind == StoreErrorKind::Io) return is_not_found();
  return kind != StoreErrorKind::InvalidCellWrite;
}

std::optional<std::string> StoreError::rebuild_reason() const {
  switch (kind) {
    case StoreErrorKind::Io:
      if (is_not_found()) return "not found: " + message;
      return std::nullopt;
    case StoreErrorKind::Archive: return std::string("archive does not deserialize");
    case StoreErrorKind::BadMagic: return "bad header magic " + magic_list(found_magic);
    case StoreErrorKind::UnsupportedVersion:
      return fmt::format("header format v{}, this build reads v{}", found.value_or(0), supported);
    case StoreErrorKind::OldFormat:
    case StoreErrorKind::NewerFormat: return format_inner(*this);
    case StoreErrorKind::Corrupt: return "corrupt: " + message;
    case StoreErrorKind::ManifestJson: return "manifest.json does not parse: " + message;
    case StoreErrorKind::UnsupportedManifestSchema:
      return fmt::format("manifest schema {}, this build reads {}", found.value_or(0), supported);
    case StoreErrorKind::ContentHashMismatch: return fmt::format("shard {} does not match its manifest hash", message);
    case StoreErrorKind::MissingShard: return fmt::format("shard {} is missing", message);
    case StoreErrorKind::InvalidCellWrite: return std::nullopt;
    case StoreErrorKind::Damaged: return message;
  }
  return std::nullopt;
}

}  // namespace tarv_store::error
