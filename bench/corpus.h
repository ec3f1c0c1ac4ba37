#pragma once
// Real source files for benchmarks, gathered from packages installed on the
// machine (the repository's node_modules, Debian's Go sources). Every parser
// benchmark measures itself against bare tree-sitter parsing of the same
// corpus, so they all collect files through this one function.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarv_bench {

struct SourceFile {
  std::string path;
  std::string text;
};

struct Corpus {
  std::vector<SourceFile> files;
  size_t bytes = 0;
  bool empty() const { return files.empty(); }
};

struct CorpusSpec {
  std::vector<std::filesystem::path> roots;  // directories searched recursively; missing ones are skipped
  std::vector<std::string> suffixes;         // e.g. ".ts"; a file matches when its name ends with one
  std::vector<std::string> exclude_suffixes; // e.g. ".d.ts" to keep declaration files out
  size_t max_file_bytes = 1 << 20;           // larger files (minified bundles) are left out
  size_t max_total_bytes = 8 << 20;          // stop once this much is gathered
};

// The repository checkout the benchmarks were built from (TARV_SOURCE_DIR
// in the environment wins).
inline std::filesystem::path source_dir() {
  if (const char* env = std::getenv("TARV_SOURCE_DIR"); env && *env) return env;
#ifdef TARV_SOURCE_DIR
  return TARV_SOURCE_DIR;
#else
  return std::filesystem::current_path();
#endif
}

inline bool ends_with_any(std::string_view name, const std::vector<std::string>& suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](const std::string& s) { return name.ends_with(s); });
}

// Files are taken in path order, so a corpus is the same from run to run
// while the installed packages are.
inline Corpus collect(const CorpusSpec& spec) {
  namespace fs = std::filesystem;
  std::vector<fs::path> paths;
  for (const fs::path& root : spec.roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      const std::string name = it->path().filename().string();
      if (!ends_with_any(name, spec.suffixes) || ends_with_any(name, spec.exclude_suffixes)) continue;
      if (it->file_size(ec) > spec.max_file_bytes || ec) continue;
      paths.push_back(it->path());
    }
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  Corpus corpus;
  for (const fs::path& p : paths) {
    if (corpus.bytes >= spec.max_total_bytes) break;
    std::ifstream in(p, std::ios::binary);
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    corpus.bytes += text.size();
    corpus.files.push_back({p.string(), std::move(text)});
  }
  return corpus;
}

// The standard corpora of the parser benchmarks.
inline CorpusSpec typescript_corpus() {
  const auto nm = source_dir() / "node_modules";
  return {{nm / "rxjs" / "src", nm / "typescript" / "lib"}, {".ts"}, {}};
}

inline CorpusSpec javascript_corpus() {
  const auto nm = source_dir() / "node_modules";
  // Every installed package's JavaScript except the compiler's own bundles,
  // which are a handful of multi-megabyte files.
  CorpusSpec spec{{nm}, {".js", ".mjs", ".cjs"}, {".min.js"}};
  spec.max_file_bytes = 512 << 10;
  return spec;
}

inline CorpusSpec go_corpus() { return {{"/usr/share/gocode/src"}, {".go"}, {}}; }

inline CorpusSpec python_corpus() {
  return {{"/usr/lib/python3.11", "/usr/lib/python3/dist-packages/flask", "/usr/lib/python3/dist-packages/requests"},
          {".py"},
          {}};
}

}  // namespace tarv_bench
