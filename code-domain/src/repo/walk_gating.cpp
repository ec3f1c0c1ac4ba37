#include "code-domain/src/repo/walk_gating.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "core/src/file_read.h"
#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/diag.h"

namespace tarv_code_domain::walk_gating {

namespace file_read = tarv_core::file_read;

namespace {

// .gitignore files are small; a huge one is not a real ignore file.
constexpr size_t kIgnoreFileCap = 4 << 20;

bool has_suffix(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

bool exists_in(std::string_view dir, std::string_view name) {
  std::string p = join(dir, name);
  return ::faccessat(AT_FDCWD, p.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string_view parent_of(std::string_view path) {
  size_t cut = path.rfind('/');
  return cut == std::string_view::npos ? std::string_view(".") : path.substr(0, cut == 0 ? 1 : cut);
}

// Whether some entry of `dir` ends with `suffix` (and is longer).
bool has_entry_ending(std::string_view dir, std::string_view suffix) {
  std::error_code ec;
  std::filesystem::directory_iterator it(std::filesystem::path(std::string(dir)), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > suffix.size() && has_suffix(name, suffix)) return true;
  }
  return false;
}

// Installed packages and tool caches: never the product's own code.
constexpr std::array<std::string_view, 21> kDependencyDirs{
    "node_modules", "bower_components", "jspm_packages", "vendor",      ".yarn",        ".pnpm-store",
    "site-packages", ".tox",            ".nox",          ".eggs",       ".mypy_cache",  ".pytest_cache",
    ".ruff_cache",  ".gradle",          ".m2",           ".dart_tool",  ".pub-cache",   "Pods",
    "Carthage",     ".terraform",       "elm-stuff",
};

// Output of compilers, bundlers and frameworks.
constexpr std::array<std::string_view, 20> kBuildOutputDirs{
    "dist",        "__pycache__",  ".next",  ".nuxt",       ".output",  ".svelte-kit", ".angular",
    ".turbo",      ".parcel-cache", ".cache", ".docusaurus", ".expo",    ".vercel",     ".serverless",
    "storybook-static", "coverage", "htmlcov", ".nyc_output", "DerivedData", ".build",
};

// Application and framework bundles of Apple platforms.
constexpr std::array<std::string_view, 7> kBundleSuffixes{".app",  ".framework", ".xcframework", ".bundle",
                                                          ".xcarchive", ".dSYM", ".appex"};

template <size_t N>
bool in(const std::array<std::string_view, N>& table, std::string_view name) {
  for (auto t : table)
    if (t == name) return true;
  return false;
}

// `path` relative to `dir` when it lies strictly inside it.
std::optional<std::string_view> relative_to(std::string_view path, std::string_view dir) {
  if (dir.empty() || dir == ".") {
    if (path.starts_with("/")) return std::nullopt;
    while (path.starts_with("./")) path.remove_prefix(2);
    if (path.empty()) return std::nullopt;
    return path;
  }
  if (!path.starts_with(dir)) return std::nullopt;
  std::string_view rest = path.substr(dir.size());
  if (dir.back() != '/') {
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  return rest;
}

// Adds every line of `text`; lines the matcher refuses go to `refused`.
template <typename F>
void add_lines(glob::Gitignore& g, std::string_view text, F&& refused) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto err = g.add_line(line)) refused(*err);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

Gate name_gate(std::string_view name, absl::FunctionRef<bool(std::string_view)> parent_has,
               absl::FunctionRef<bool(std::string_view)> parent_has_suffix) {
  if (in(kDependencyDirs, name)) return Gate::Dependency;
  if (in(kBuildOutputDirs, name) || name.starts_with("cmake-build-")) return Gate::BuildOutput;
  for (auto s : kBundleSuffixes)
    if (name.size() > s.size() && has_suffix(name, s)) return Gate::Bundle;
  auto any_of = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names)
      if (parent_has(n)) return true;
    return false;
  };
  if (name == "target" && any_of({"Cargo.toml", "pom.xml", "build.sbt", "project.clj"})) return Gate::BuildOutput;
  if (name == "build" && any_of({"build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts",
                                 "package.json", "setup.py", "pyproject.toml", "pubspec.yaml", "CMakeLists.txt"}))
    return Gate::BuildOutput;
  if ((name == "deps" || name == "_build") && parent_has("mix.exs"))
    return name == "deps" ? Gate::Dependency : Gate::BuildOutput;
  if (name == "bin" || name == "obj") {
    for (auto suffix : {".csproj", ".fsproj", ".vbproj", ".sln"})
      if (parent_has_suffix(suffix)) return Gate::DotnetOutput;
  }
  return Gate::None;
}

Gate marker_gate(std::string_view name, absl::FunctionRef<bool(std::string_view)> has) {
  if (name == "obj" && has("project.assets.json")) return Gate::DotnetOutput;
  // Markers any tool may leave: a Python virtual environment, a cache
  // directory tag (cargo's target/, many caches), a nested repository.
  if (has("pyvenv.cfg")) return Gate::Dependency;
  if (has("CACHEDIR.TAG")) return Gate::BuildOutput;
  if (has(".git")) return Gate::NestedRepo;
  return Gate::None;
}

std::string_view gate_word(Gate g) {
  switch (g) {
    case Gate::None: return "none";
    case Gate::Ignored: return "ignored";
    case Gate::Excluded: return "excluded";
    case Gate::NestedRepo: return "nested_repo";
    case Gate::Dependency: return "dependency";
    case Gate::BuildOutput: return "build_output";
    case Gate::DotnetOutput: return "dotnet_output";
    case Gate::Bundle: return "bundle";
  }
  return "none";
}

IgnoreStack IgnoreStack::for_repo(std::string_view root) {
  std::vector<std::string> skip;
  auto loaded = tarv_config::load(std::filesystem::path(std::string(root)));
  if (loaded) skip = loaded->config.walk.skip;
  return with_skip(root, skip);
}

IgnoreStack IgnoreStack::with_skip(std::string_view root, const std::vector<std::string>& skip_patterns) {
  IgnoreStack s;
  s.root = std::string(root);
  auto rules = std::make_shared<glob::Gitignore>();
  for (const auto& p : skip_patterns) {
    // Validation of the overlay has reported and dropped bad patterns already.
    (void)rules->add_line(p);
  }
  if (!rules->empty()) s.exclude = std::move(rules);
  return s;
}

bool IgnoreStack::push_dir(std::string_view dir, int dir_fd) {
  std::string file = join(dir, ".gitignore");
  auto r = dir_fd >= 0 ? file_read::read_regular_at(dir_fd, ".gitignore", kIgnoreFileCap, false)
                       : file_read::read_regular_at(AT_FDCWD, file.c_str(), kIgnoreFileCap, false);
  if (r.status != file_read::ReadStatus::Ok) return false;
  auto layer = std::make_shared<IgnoreLayer>();
  layer->dir = std::string(dir);
  // An editor may start the file with a byte order mark, which is no part of
  // its first rule.
  std::string_view text = r.text;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  add_lines(layer->rules, text, [&](const std::string& err) { tarv_core::diag::linef("[walk] {}: {}", file, err); });
  if (layer->rules.empty()) return false;
  layers.push_back(std::move(layer));
  return true;
}

bool IgnoreStack::is_ignored(std::string_view path, bool is_dir) const {
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    auto rel = relative_to(path, (*it)->dir);
    if (!rel) continue;
    glob::Match m = (*it)->rules.matched_path_or_any_parents(*rel, is_dir);
    if (m != glob::Match::None) return m == glob::Match::Ignore;
  }
  return false;
}

bool IgnoreStack::is_excluded(std::string_view path, bool is_dir) const {
  if (!exclude) return false;
  auto rel = relative_to(path, root);
  if (!rel) return false;
  return exclude->matched_path_or_any_parents(*rel, is_dir) == glob::Match::Ignore;
}

bool is_skipped_by_name(std::string_view name) {
  return name == ".git" || name == ".hg" || name == ".svn" || name == ".vs" || name == ".vscode" ||
         name == ".idea" || name == ".tarv";
}

Gate gate_of(std::string_view path, std::string_view name, const IgnoreStack& stack) {
  std::string_view parent = parent_of(path);
  return gate_of(
      path, name, stack, [&](std::string_view n) { return exists_in(parent, n); },
      [&](std::string_view suffix) { return has_entry_ending(parent, suffix); },
      [&](std::string_view n) { return exists_in(path, n); });
}

Gate gate_of(std::string_view path, std::string_view name, const IgnoreStack& stack,
             absl::FunctionRef<bool(std::string_view)> parent_has,
             absl::FunctionRef<bool(std::string_view)> parent_has_suffix,
             absl::FunctionRef<bool(std::string_view)> has) {
  if (is_skipped_by_name(name)) return Gate::None;
  Gate g = name_gate(name, parent_has, parent_has_suffix);
  if (g != Gate::None) return g;
  if (stack.is_ignored(path, true)) return Gate::Ignored;
  if (stack.is_excluded(path, true)) return Gate::Excluded;
  return marker_gate(name, has);
}

bool dir_is_gated(std::string_view path, std::string_view name, const IgnoreStack& stack) {
  return gate_of(path, name, stack) != Gate::None;
}

bool file_is_gated(std::string_view name) {
  return has_suffix(name, ".min.js") || has_suffix(name, ".min.mjs") || has_suffix(name, ".min.cjs");
}

}  // namespace tarv_code_domain::walk_gating
