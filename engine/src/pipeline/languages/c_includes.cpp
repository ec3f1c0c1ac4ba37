#include "engine/src/pipeline/languages/c_includes.h"

#include <system_error>

#include <fmt/format.h>

#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/file_read.h"
#include "core/src/under_root.h"
#include "core/src/unicode.h"
#include "engine/src/pipeline/steps/extract.h"

namespace tarv_engine::build::c_includes {

namespace fs = std::filesystem;

namespace {

template <typename Fn>
void for_each_segment(std::string_view s, Fn&& fn) {
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/' || s[i] == '\\') {
      fn(s.substr(start, i - start));
      start = i + 1;
    }
  }
}

std::string joined(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool starts_with_sep(std::string_view s) { return !s.empty() && (s.front() == '/' || s.front() == '\\'); }

// One CMake include argument mapped to a root candidate under directory `dir`.
std::optional<std::string> cmake_candidate(std::string_view raw, std::string_view dir, const RootForms& forms) {
  std::string_view arg = tarv_core::unicode::trim(raw);
  if (arg.empty() || arg.find("$<") != std::string_view::npos) return std::nullopt;
  struct Var {
    std::string_view name;
    bool current;
  };
  static constexpr Var kVars[] = {{"${CMAKE_CURRENT_SOURCE_DIR}", true},
                                  {"${CMAKE_CURRENT_LIST_DIR}", true},
                                  {"${PROJECT_SOURCE_DIR}", false},
                                  {"${CMAKE_SOURCE_DIR}", false}};
  for (const Var& v : kVars) {
    if (!arg.starts_with(v.name)) continue;
    std::string_view base = v.current ? dir : std::string_view();
    std::string_view rest = arg.substr(v.name.size());
    if (rest.empty()) return join_rel(base, "");
    if (starts_with_sep(rest) && rest.find('$') == std::string_view::npos) return join_rel(base, rest);
    return std::nullopt;
  }
  if (arg.front() == '/') return forms.repo_relative(fs::path(std::string(arg)));
  if (arg.find('$') != std::string_view::npos) return std::nullopt;
  return join_rel(dir, arg);
}

}  // namespace

std::optional<std::string> join_rel(std::string_view base, std::string_view rel) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= base.size(); ++i) {
    if (i == base.size() || base[i] == '/') {
      if (i > start) parts.push_back(base.substr(start, i - start));
      start = i + 1;
    }
  }
  bool escaped = false;
  for_each_segment(rel, [&](std::string_view seg) {
    if (escaped || seg.empty() || seg == ".") return;
    if (seg == "..") {
      if (parts.empty())
        escaped = true;
      else
        parts.pop_back();
      return;
    }
    parts.push_back(seg);
  });
  if (escaped) return std::nullopt;
  return joined(parts, "/");
}

fs::path normalize_absolute(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& c : path.relative_path()) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(c);
  }
  fs::path out = path.root_path();
  for (const fs::path& c : parts) out /= c;
  return out;
}

HeldDirs HeldDirs::of(std::span<const std::string_view> paths) {
  HeldDirs held;
  std::vector<std::string_view> segs;
  std::string norm;
  for (std::string_view p : paths) {
    norm.assign(p);
    for (char& c : norm)
      if (c == '\\') c = '/';
    segs.clear();
    size_t start = 0;
    for (size_t i = 0; i <= norm.size(); ++i) {
      if (i == norm.size() || norm[i] == '/') {
        if (i > start) segs.push_back(std::string_view(norm).substr(start, i - start));
        start = i + 1;
      }
    }
    if (!segs.empty()) segs.pop_back();
    std::string dir;
    for (size_t k = 0; k <= segs.size(); ++k) {
      if (k > 0) {
        if (k > 1) dir += '/';
        dir += segs[k - 1];
      }
      if (held.lookup.insert(dir).second) held.dirs.push_back(dir);
    }
  }
  return held;
}

RootForms RootForms::of(const fs::path& root) {
  RootForms f;
  auto add = [&](const fs::path& p) {
    if (!p.is_absolute()) return;
    fs::path n = normalize_absolute(p);
    for (const auto& have : f.forms)
      if (have == n) return;
    f.forms.push_back(std::move(n));
  };
  std::error_code ec;
  fs::path canon = fs::canonical(root, ec);
  if (!ec) add(canon);
  if (!root.empty()) {
    fs::path abs = fs::absolute(root, ec);
    if (!ec) add(abs);
  }
  return f;
}

std::optional<std::string> RootForms::strip(const fs::path& path) const {
  for (const fs::path& form : forms) {
    auto pi = path.begin();
    bool prefix = true;
    for (auto fi = form.begin(); fi != form.end(); ++fi, ++pi) {
      if (fi->empty()) continue;  // a trailing separator of the form
      if (pi == path.end() || *pi != *fi) {
        prefix = false;
        break;
      }
    }
    if (!prefix) continue;
    std::string out;
    for (; pi != path.end(); ++pi) {
      const std::string& name = pi->native();
      if (name.empty()) continue;
      if (name == "." || name == ".." || name == "/" || !tarv_core::unicode::is_valid_utf8(name)) return std::nullopt;
      if (!out.empty()) out += '/';
      out += name;
    }
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> RootForms::repo_relative(const fs::path& path) const {
  if (!path.is_absolute()) return std::nullopt;
  fs::path n = normalize_absolute(path);
  if (auto s = strip(n)) return s;
  std::error_code ec;
  fs::path canon = fs::canonical(n, ec);
  if (ec) return std::nullopt;
  return strip(canon);
}

uint64_t IncludeRoots::keep(std::vector<std::string>& out, std::vector<std::string> candidates, const HeldDirs& held,
                            absl::flat_hash_set<std::string>& seen) {
  if (held.lookup.empty() || candidates.empty()) return 0;
  absl::flat_hash_set<std::string> local;
  for (std::string& c : candidates) {
    if (!held.lookup.contains(c) || !local.insert(c).second) continue;
    if (seen.insert(c).second) out.push_back(std::move(c));
  }
  return local.size();
}

namespace {

std::vector<std::string_view> c_paths_of(std::span<const std::pair<std::string_view, std::string_view>> files) {
  std::vector<std::string_view> c_paths;
  for (const auto& [path, text] : files) {
    auto lang = tarv_engine::extract::detect_language(path);
    if (lang && *lang == "c_cpp") c_paths.push_back(path);
  }
  return c_paths;
}

fs::path cmake_list(const fs::path& root, const std::string& dir) {
  return dir.empty() ? root / "CMakeLists.txt" : root / dir / "CMakeLists.txt";
}

}  // namespace

std::vector<fs::path> IncludeRoots::inputs(const fs::path& root,
                                           std::span<const std::pair<std::string_view, std::string_view>> files,
                                           std::span<const ProjectRoot> project_roots) {
  const std::vector<std::string_view> c_paths = c_paths_of(files);
  if (c_paths.empty()) return {};
  std::vector<fs::path> out = compile_commands_dirs(root, project_roots);
  for (const std::string& dir : HeldDirs::of(c_paths).dirs) out.push_back(cmake_list(root, dir));
  return out;
}

IncludeRoots IncludeRoots::read(const fs::path& root,
                                std::span<const std::pair<std::string_view, std::string_view>> files,
                                std::span<const ProjectRoot> project_roots, std::string_view repo) {
  IncludeRoots out;
  const std::vector<std::string_view> c_paths = c_paths_of(files);
  if (c_paths.empty()) return out;
  const HeldDirs held = HeldDirs::of(c_paths);
  const RootForms forms = RootForms::of(root);
  absl::flat_hash_set<std::string> seen;

  std::vector<std::string> candidates;
  for (const fs::path& db : compile_commands_dirs(root, project_roots)) {
    // A link in a database's place is passed over as the walk passes links.
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(db, ec))) continue;
    CompileCommandsResult got = read_compile_commands(db, root);
    if (got.error) {
      out.warnings.push_back(fmt::format("[c-includes] warning: skipped malformed {} file={} repo={}: {}",
                                         "compile_commands.json", db.string(), repo, *got.error));
      continue;
    }
    for (const fs::path& d : got.dirs)
      if (auto rel = forms.repo_relative(d)) candidates.push_back(std::move(*rel));
  }
  out.compile_commands = keep(out.roots, std::move(candidates), held, seen);

  candidates.clear();
  for (const std::string& dir : held.dirs) {
    auto r = tarv_core::under_root::read_file(root, cmake_list(root, dir).lexically_relative(root), kMaxCmakeBytes);
    if (r.status != tarv_core::file_read::ReadStatus::Ok || !tarv_core::unicode::is_valid_utf8(r.text)) continue;
    for (const std::string& arg : cmake_include_args(r.text))
      if (auto c = cmake_candidate(arg, dir, forms)) candidates.push_back(std::move(*c));
  }
  out.cmake = keep(out.roots, std::move(candidates), held, seen);

  candidates.clear();
  if (auto c = join_rel("", "include")) candidates.push_back(std::move(*c));
  for (const ProjectRoot& pr : project_roots)
    if (auto c = join_rel(pr.dir, "include")) candidates.push_back(std::move(*c));
  out.conventional = keep(out.roots, std::move(candidates), held, seen);

  for (const std::string& w : out.warnings) tarv_core::diag::line(w);
  return out;
}

std::set<std::string, std::less<>> c_cpp_module_qnames(std::span<const tarv_code_domain::FileParse> parses) {
  std::set<std::string, std::less<>> out;
  for (const auto& fp : parses) {
    for (const auto& node : fp.nodes) {
      auto kind = fp.nav.node_kinds.find(node.id);
      if (kind == fp.nav.node_kinds.end() || kind->second != tarv_code_domain::node_kind::MODULE) continue;
      auto q = fp.nav.node_qnames.find(node.id);
      if (q != fp.nav.node_qnames.end()) out.emplace(q.text());
    }
  }
  return out;
}

namespace {

// `path` with every '/' written "::".
std::string path_qname(std::string_view path) {
  std::string q;
  q.reserve(path.size() + 8);
  for (char c : path) {
    if (c == '/')
      q += "::";
    else
      q += c;
  }
  return q;
}

// Whether joining `spec` to a root only appends it: no backslash, and no
// empty, `.` or `..` segment.
bool plain_path(std::string_view spec) {
  if (spec.find('\\') != std::string_view::npos) return false;
  bool plain = true;
  for_each_segment(spec, [&](std::string_view seg) { plain = plain && !seg.empty() && seg != "." && seg != ".."; });
  return plain;
}

}  // namespace

void IncludeResolver::index_roots() {
  below_roots.emplace();
  for (const std::string& r : roots) {
    const std::optional<std::string> dir = join_rel(r, "");
    if (!dir) continue;
    const std::string prefix = dir->empty() ? std::string() : path_qname(*dir) + "::";
    for (auto at = modules.lower_bound(prefix); at != modules.end() && at->starts_with(prefix); ++at)
      below_roots->try_emplace(at->substr(prefix.size()), *at);
  }
}

std::optional<std::string> IncludeResolver::through_roots(std::string_view spec) const {
  if (spec.empty() || starts_with_sep(spec) || roots.empty()) return std::nullopt;
  if (below_roots && plain_path(spec)) {
    auto hit = below_roots->find(path_qname(spec));
    if (hit == below_roots->end()) return std::nullopt;
    ++bound_via_roots;
    return hit->second;
  }
  for (const std::string& r : roots) {
    auto joined_path = join_rel(r, spec);
    if (!joined_path) continue;
    std::string q = path_qname(*joined_path);
    if (modules.contains(q)) {
      ++bound_via_roots;
      return q;
    }
  }
  return std::nullopt;
}

std::optional<std::string> IncludeResolver::resolve(std::string_view from, std::string_view spec) const {
  std::string_view t = tarv_core::unicode::trim(spec);
  if (t.size() >= 2 && t.front() == '<' && t.back() == '>')
    return through_roots(tarv_core::unicode::trim(t.substr(1, t.size() - 2)));
  std::string_view s = t;
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);

  std::optional<std::string> relative;
  if (!s.empty() && !starts_with_sep(s)) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
      size_t at = from.find("::", start);
      pieces.push_back(from.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
      if (at == std::string_view::npos) break;
      start = at + 2;
    }
    pieces.pop_back();
    bool escaped = false;
    for_each_segment(s, [&](std::string_view seg) {
      if (escaped || seg.empty() || seg == ".") return;
      if (seg == "..") {
        if (pieces.empty())
          escaped = true;
        else
          pieces.pop_back();
        return;
      }
      pieces.push_back(seg);
    });
    if (!escaped && !pieces.empty()) relative = joined(pieces, "::");
  }
  if (relative && modules.contains(*relative)) return relative;
  if (auto hit = through_roots(s)) return hit;
  return relative;
}

}  // namespace tarv_engine::build::c_includes
