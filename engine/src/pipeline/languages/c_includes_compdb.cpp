// Compilation databases: where `compile_commands.json` files are looked for,
// and the include directories one file's compile commands name.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/src/file_read.h"
#include "core/src/json_reader.h"
#include "core/src/under_root.h"
#include "core/src/unicode.h"
#include "engine/src/pipeline/languages/c_includes.h"

namespace tarv_engine::build::c_includes {

namespace fs = std::filesystem;
namespace json = tarv_core::json;

namespace {

constexpr std::string_view kDbName = "compile_commands.json";

bool qualifies(const fs::directory_entry& e) {
  std::error_code ec;
  if (e.symlink_status(ec).type() != fs::file_type::directory || ec) return false;
  const std::string name = e.path().filename().native();
  if (!tarv_core::unicode::is_valid_utf8(name)) return false;
  return name == "out" || name.starts_with("build") || name.starts_with("cmake-build-");
}

struct CompileEntry {
  std::optional<std::string> directory;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> arguments;
};

std::optional<json::Error> read_arguments(const json::Value& v, std::optional<std::vector<std::string>>& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) return json::type_error(v, "a sequence");
  std::vector<std::string> args;
  args.reserve(v.items.size());
  for (const json::Value& item : v.items) {
    json::Result<std::string> s = json::read_string(item);
    if (!s) return s.error();
    args.push_back(std::move(*s));
  }
  out = std::move(args);
  return std::nullopt;
}

json::Result<std::vector<CompileEntry>> read_entries(const json::Value& v) {
  static constexpr std::array<json::Field, 3> kFields{
      json::Field{"directory", false}, json::Field{"command", false}, json::Field{"arguments", false}};
  // An array form may leave out trailing members; they count as absent.
  static const json::RecordShape kShape("struct CompileEntry", kFields, false, 0);
  if (!v.is_array()) return json::type_error(v, "a JSON array of compile commands");
  std::vector<CompileEntry> entries;
  entries.reserve(v.items.size());
  for (const json::Value& item : v.items) {
    CompileEntry e;
    auto err = json::read_record(item, kShape, [&](size_t field, const json::Value& fv) -> std::optional<json::Error> {
      switch (field) {
        case 0:
          return json::read_opt_string_into(fv, e.directory);
        case 1:
          return json::read_opt_string_into(fv, e.command);
        default:
          return read_arguments(fv, e.arguments);
      }
    });
    if (err) return *err;
    entries.push_back(std::move(e));
  }
  return entries;
}

// A value of an include flag worth keeping, trimmed.
std::optional<std::string_view> kept_value(std::string_view raw) {
  std::string_view v = tarv_core::unicode::trim(raw);
  if (v.empty() || v == "-" || v == "=" || v.front() == '=') return std::nullopt;
  return v;
}

// Byte length of the white-space character at `i`, or 0.
size_t compdb_space_at(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return tarv_core::unicode::is_white_space(c) ? 1 : 0;
  auto d = tarv_core::unicode::decode(s, i);
  return d.ok && tarv_core::unicode::is_white_space(d.cp) ? d.len : 0;
}

}  // namespace

std::vector<fs::path> compile_commands_dirs(const fs::path& root, std::span<const ProjectRoot> project_roots) {
  std::vector<std::string> bases{""};
  std::set<std::string> cmake_dirs;
  for (const ProjectRoot& pr : project_roots)
    if (pr.ecosystem == "cmake" && !pr.dir.empty()) cmake_dirs.insert(pr.dir);
  bases.insert(bases.end(), cmake_dirs.begin(), cmake_dirs.end());

  std::vector<fs::path> out;
  for (const std::string& dir : bases) {
    const fs::path base = dir.empty() ? root : root / dir;
    out.push_back(base / kDbName);
    std::vector<fs::path> subs;
    std::error_code ec;
    fs::directory_iterator it(base, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      if (qualifies(*it)) subs.push_back(it->path());
    }
    std::sort(subs.begin(), subs.end());
    for (const fs::path& s : subs) out.push_back(s / kDbName);
  }
  return out;
}

std::vector<std::string> split_command(std::string_view s) {
  std::vector<std::string> words;
  std::string cur;
  bool in_word = false;
  size_t i = 0;
  auto finish = [&] {
    if (in_word) words.push_back(std::move(cur));
    cur.clear();
    in_word = false;
  };
  while (i < s.size()) {
    if (size_t w = compdb_space_at(s, i)) {
      finish();
      i += w;
      continue;
    }
    char c = s[i];
    in_word = true;
    if (c == '\\') {
      if (i + 1 < s.size()) cur += s[i + 1];
      i += 2;
    } else if (c == '\'') {
      size_t end = s.find('\'', i + 1);
      if (end == std::string_view::npos) end = s.size();
      cur.append(s.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\') {
          if (i + 1 >= s.size()) {
            cur += '\\';
            ++i;
            break;
          }
          char n = s[i + 1];
          if (n == '"' || n == '$' || n == '\\' || n == '`') {
            cur += n;
          } else {
            cur += '\\';
            cur += n;
          }
          i += 2;
          continue;
        }
        cur += s[i++];
      }
      ++i;  // the closing quote, or past the end
    } else {
      cur += c;
      ++i;
    }
  }
  finish();
  return words;
}

CompileCommandsResult read_compile_commands(const fs::path& path, const std::optional<fs::path>& root) {
  CompileCommandsResult out;
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) {
    out.error = ec.message();
    return out;
  }
  const fs::path base = abs.has_parent_path() ? abs.parent_path() : fs::path();
  auto file = root ? tarv_core::under_root::read_file(*root, path.lexically_relative(*root), kMaxCompileCommandsBytes)
                   : tarv_core::file_read::read_unlinked(path, kMaxCompileCommandsBytes);
  using tarv_core::file_read::ReadStatus;
  if (file.status == ReadStatus::TooLarge) {
    out.error = fmt::format("file of {} bytes is larger than the {} bytes read", file.size, kMaxCompileCommandsBytes);
    return out;
  }
  if (file.status != ReadStatus::Ok) {
    out.error = file.error ? std::string(std::strerror(file.error)) : std::string("not a regular file");
    return out;
  }
  auto entries = json::read_document<std::vector<CompileEntry>>(file.text, read_entries);
  if (!entries) {
    out.error = json::describe(file.text, entries.error());
    return out;
  }

  std::set<fs::path> seen;
  for (const CompileEntry& e : *entries) {
    fs::path wd = base;
    if (e.directory) wd = fs::path(*e.directory).is_absolute() ? fs::path(*e.directory) : base / *e.directory;
    std::vector<std::string> split;
    const std::vector<std::string>* args = nullptr;
    if (e.arguments) {
      args = &*e.arguments;
    } else if (e.command) {
      split = split_command(*e.command);
      args = &split;
    }
    if (!args) continue;
    for (size_t i = 0; i < args->size(); ++i) {
      std::string_view a = (*args)[i];
      size_t flag = 0;
      if (a.size() >= 8 && a.starts_with("-isystem"))
        flag = 8;
      else if (a.size() >= 7 && a.starts_with("-iquote"))
        flag = 7;
      else if (a.size() >= 2 && a.starts_with("-I"))
        flag = 2;
      else
        continue;
      std::string_view value = a.substr(flag);
      if (value.empty()) {
        if (i + 1 >= args->size()) continue;
        value = (*args)[++i];
      }
      auto v = kept_value(value);
      if (!v) continue;
      fs::path dir = wd / fs::path(std::string(*v));  // an absolute value replaces the directory
      if (seen.insert(dir).second) out.dirs.push_back(std::move(dir));
    }
  }
  return out;
}

}  // namespace tarv_engine::build::c_includes
