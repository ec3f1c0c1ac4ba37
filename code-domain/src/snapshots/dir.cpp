#include "code-domain/src/snapshots/dir.h"

#include <xxhash.h>

#include <cerrno>
#include <cstring>

#include "core/src/atomic_file.h"
#include "core/src/diag.h"
#include "core/src/file_read.h"
#include "core/src/json_writer.h"
#include "core/src/under_root.h"

namespace tarv_code_domain::snapshots {

namespace json = tarv_core::json;
using tarv_core::file_read::ReadStatus;

std::string data_hash(std::span<const std::string_view> parts) {
  XXH64_state_t* st = XXH64_createState();
  XXH64_reset(st, 0);
  for (std::string_view p : parts) XXH64_update(st, p.data(), p.size());
  const uint64_t h = XXH64_digest(st);
  XXH64_freeState(st);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15, s = 0; i >= 0; --i, s += 4) out[static_cast<size_t>(i)] = kHex[(h >> s) & 0xF];
  return out;
}

std::string source_hash(std::string_view bytes) {
  const std::string_view parts[] = {bytes};
  return data_hash(parts);
}

std::string SnapshotDir::display() const { return path().string(); }

Status create_dir(const SnapshotDir& dir) {
  tarv_core::under_root::Opened o = tarv_core::under_root::open_dir(dir.repo, dir.rel(), true);
  if (o.fault) return "create " + dir.display() + ": " + o.fault->text();
  return std::nullopt;
}

Status write_atomic(const SnapshotDir& dir, std::string_view file, std::string_view bytes) {
  tarv_core::atomic_file::WriteOptions opts;
  opts.root = dir.repo;
  opts.create_dirs = false;
  opts.durable = false;
  tarv_core::atomic_file::WriteResult r = tarv_core::atomic_file::write_file(dir.path() / file, bytes, opts);
  if (!r) return "write " + r.error;
  return std::nullopt;
}

Status remove_if_present(const SnapshotDir& dir, std::string_view file) {
  std::optional<tarv_core::under_root::Fault> f = tarv_core::under_root::remove_file(dir.repo, dir.rel() / file);
  if (f && !f->missing()) return "remove " + (dir.path() / file).string() + ": " + f->text();
  return std::nullopt;
}

Opened probe(const SnapshotDir& dir) {
  tarv_core::under_root::Opened o = tarv_core::under_root::open_dir(dir.repo, dir.rel(), false);
  if (!o.fault) return {Presence::Present, {}};
  if (o.fault->missing() || o.fault->error == ENOTDIR) return {Presence::Absent, {}};
  return {Presence::Refused, o.fault->text()};
}

namespace {

Checked<std::string> read_file(const SnapshotDir& dir, std::string_view file, bool optional) {
  tarv_core::file_read::ReadResult r = tarv_core::under_root::read_file(dir.repo, dir.rel() / file, kSnapshotFileCap);
  const std::string name(file);
  switch (r.status) {
    case ReadStatus::Ok:
      return std::move(r.text);
    case ReadStatus::Missing:
      if (optional) return std::string();
      return Checked<std::string>::failure(name + " absent");
    case ReadStatus::NotRegular:
      return Checked<std::string>::failure(name + ": " + tarv_core::file_read::kind_of(r.mode) +
                                           ", not a regular file");
    case ReadStatus::TooLarge:
      return Checked<std::string>::failure(name + ": " + std::to_string(r.size) + " bytes is over the " +
                                           std::to_string(kSnapshotFileCap >> 20) + " MiB cap");
    case ReadStatus::Unreadable:
      break;
  }
  return Checked<std::string>::failure(name + ": " + std::strerror(r.error));
}

}  // namespace

Checked<std::string> read_required(const SnapshotDir& dir, std::string_view file) {
  return read_file(dir, file, false);
}

Checked<std::string> read_optional(const SnapshotDir& dir, std::string_view file) {
  return read_file(dir, file, true);
}

void report_incomplete(const SnapshotDir& dir, std::string_view reason) {
  tarv_core::diag::linef("{} snapshot incomplete dir={} reason={}", dir.tag, dir.display(), reason);
}

namespace {

void indent(std::string& out, size_t level) { out.append(level * 2, ' '); }

// The meta records nest three levels at most; the parser bounds the depth.
void pretty_value(std::string& out, const json::Value& v, size_t level) {
  if (v.is_object()) {
    if (v.members.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    for (size_t i = 0; i < v.members.size(); ++i) {
      indent(out, level + 1);
      json::append_string(out, v.members[i].key);
      out += ": ";
      pretty_value(out, v.members[i].value, level + 1);
      if (i + 1 < v.members.size()) out += ',';
      out += '\n';
    }
    indent(out, level);
    out += '}';
  } else if (v.is_array()) {
    if (v.items.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (size_t i = 0; i < v.items.size(); ++i) {
      indent(out, level + 1);
      pretty_value(out, v.items[i], level + 1);
      if (i + 1 < v.items.size()) out += ',';
      out += '\n';
    }
    indent(out, level);
    out += ']';
  } else {
    out += json::to_json(v);
  }
}

}  // namespace

std::string pretty_json(std::string_view compact) {
  json::Result<json::Value> v = json::parse(compact);
  std::string out;
  if (!v) return std::string(compact) + "\n";
  pretty_value(out, *v, 0);
  out += '\n';
  return out;
}

std::string json_error_text(std::string_view text, const json::Error& e) { return json::describe(text, e); }

std::string quoted_text(std::string_view text) { return json::quote(text); }

namespace detail {
bool is_blank_line(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  return true;
}
}  // namespace detail

}  // namespace tarv_code_domain::snapshots
