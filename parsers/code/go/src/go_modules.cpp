#include "parsers/code/go/src/go_modules.h"

#include <algorithm>

#include "code-domain/src/repo/project_roots.h"
#include "parsers/code/go/src/go_text.h"
#include "parsers/code/go/src/parse.h"

namespace tarv_parser_go {
namespace {

std::string normalise_dir(std::string_view dir) {
  std::string out;
  size_t i = 0;
  while (i <= dir.size()) {
    size_t j = i;
    while (j < dir.size() && dir[j] != '/' && dir[j] != '\\') ++j;
    std::string_view part = dir.substr(i, j - i);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(part);
    }
    i = j + 1;
  }
  return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(from, i);
    if (j == std::string_view::npos) break;
    out.append(s.substr(i, j - i));
    out.append(to);
    i = j + from.size();
  }
  out.append(s.substr(i));
  return out;
}

// "/"-separated pieces joined with "::", empty pieces dropped.
std::string rel_qname(std::string_view rel) {
  std::string out;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    if (j > i) {
      if (!out.empty()) out.append("::");
      out.append(rel.substr(i, j - i));
    }
    i = j + 1;
  }
  return out;
}

bool file_inside(const GoModule& m, std::string_view file_qname) {
  if (m.dir_qname.empty()) return true;
  if (file_qname == m.dir_qname) return true;
  return file_qname.size() > m.dir_qname.size() + 1 && file_qname.starts_with(m.dir_qname) &&
         file_qname.substr(m.dir_qname.size(), 2) == "::";
}

}  // namespace

GoModules GoModules::from_entries(std::vector<std::pair<std::string, std::string>> entries) {
  GoModules t;
  for (auto& [dir, path] : entries) {
    std::string_view mp = trim_ws(path);
    if (mp.empty()) continue;
    GoModule m;
    m.dir = normalise_dir(dir);
    m.dir_qname = replace_all(m.dir, "/", "::");
    m.module_path = std::string(mp);
    t.modules.push_back(std::move(m));
  }
  std::stable_sort(t.modules.begin(), t.modules.end(), [](const GoModule& a, const GoModule& b) {
    if (a.dir != b.dir) return a.dir < b.dir;
    return a.module_path < b.module_path;
  });
  t.modules.erase(std::unique(t.modules.begin(), t.modules.end()), t.modules.end());
  t.index();
  return t;
}

void GoModules::index() {
  by_path_.clear();
  dir_qnames_.clear();
  for (size_t i = 0; i < modules.size(); ++i) {
    by_path_[modules[i].module_path].push_back(static_cast<uint32_t>(i));
    dir_qnames_.insert(modules[i].dir_qname);
  }
}

GoModules GoModules::root_only(std::string_view module_path) {
  std::vector<std::pair<std::string, std::string>> e;
  e.emplace_back(std::string(), std::string(module_path));
  return from_entries(std::move(e));
}

std::string GoModules::context_key() const {
  std::string out;
  for (size_t i = 0; i < modules.size(); ++i) {
    if (i) out.push_back(';');
    out += modules[i].dir;
    out.push_back('=');
    out += modules[i].module_path;
  }
  return out;
}

bool GoModules::holds(std::span<const GoModule> modules, std::string_view file_qname) {
  return std::any_of(modules.begin(), modules.end(), [&](const GoModule& m) { return file_inside(m, file_qname); });
}

bool GoModules::holds_file(std::string_view file_qname) const {
  if (dir_qnames_.empty()) return false;
  // Inside a module when its directory is the file, a "::"-prefix of it, or
  // the root.
  if (dir_qnames_.contains(absl::string_view())) return true;
  for (size_t at = file_qname.size();;) {
    if (dir_qnames_.contains(absl::string_view(file_qname.data(), at))) return true;
    if (at == 0) return false;
    at = file_qname.rfind("::", at - 1);
    if (at == std::string_view::npos) return false;
  }
}

namespace {

GoModuleMatch match_of(const GoModule& m, std::string_view rel) {
  std::string rq = rel_qname(rel);
  GoModuleMatch r;
  r.module = &m;
  if (!m.dir_qname.empty() && !rq.empty()) r.package_qname = m.dir_qname + "::" + rq;
  else if (rq.empty()) r.package_qname = m.dir_qname;
  else r.package_qname = std::move(rq);
  return r;
}

}  // namespace

std::optional<GoModuleMatch> GoModules::map(std::string_view path, std::string_view file_qname) const {
  // The longest module path that is the import path or a "/"-prefix of it
  // wins; among the modules declaring it, the first in table order unless
  // a later one holds the file and the best so far does not, or holds it
  // in a deeper directory.
  for (size_t len = path.size(); len > 0;) {
    auto it = by_path_.find(absl::string_view(path.data(), len));
    if (it != by_path_.end()) {
      const GoModule* best = nullptr;
      for (uint32_t i : it->second) {
        const GoModule& m = modules[i];
        if (!best || (file_inside(m, file_qname) &&
                      (!file_inside(*best, file_qname) || m.dir_qname.size() > best->dir_qname.size())))
          best = &m;
      }
      return match_of(*best, len == path.size() ? std::string_view() : path.substr(len + 1));
    }
    len = path.rfind('/', len - 1);
    if (len == std::string_view::npos) break;
  }
  return std::nullopt;
}

std::optional<GoModuleMatch> GoModules::map_import(std::span<const GoModule> modules, std::string_view path,
                                                   std::string_view file_qname) {
  const GoModule* best = nullptr;
  std::string_view best_rel;
  for (const GoModule& m : modules) {
    std::string_view rel;
    if (path == m.module_path) {
      rel = {};
    } else if (path.size() > m.module_path.size() && path.starts_with(m.module_path) &&
               path[m.module_path.size()] == '/') {
      rel = path.substr(m.module_path.size() + 1);
    } else {
      continue;
    }
    bool take = false;
    if (!best) {
      take = true;
    } else if (m.module_path.size() > best->module_path.size()) {
      take = true;
    } else if (m.module_path.size() == best->module_path.size()) {
      // The same module declared by several go.mod files: prefer the one
      // that holds the importing file, then the deeper directory.
      take = file_inside(m, file_qname) &&
             (!file_inside(*best, file_qname) || m.dir_qname.size() > best->dir_qname.size());
    }
    if (take) {
      best = &m;
      best_rel = rel;
    }
  }
  if (!best) return std::nullopt;
  return match_of(*best, best_rel);
}

GoModules load_modules(std::span<const std::pair<std::string_view, std::string_view>> files) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [path, text] : files) {
    if (path != "go.mod" && !path.ends_with("/go.mod")) continue;
    auto module = tarv_code_domain::project_roots::go_module_path(text);
    if (!module) continue;
    std::string dir(path.size() > 6 ? path.substr(0, path.size() - 7) : std::string_view());
    entries.emplace_back(std::move(dir), std::move(*module));
  }
  return GoModules::from_entries(std::move(entries));
}

}  // namespace tarv_parser_go
