#include "code-domain/src/repo/project_roots.h"

#include <array>
#include <vector>

#include "core/src/ascii.h"
#include "core/src/file_read.h"
#include "core/src/unicode.h"

namespace tarv_code_domain::project_roots {

namespace file_read = tarv_core::file_read;

namespace {

// Manifests read for a name; larger files are not manifests anyone writes.
constexpr size_t kManifestCap = 1 << 20;

struct ManifestRule {
  std::string_view name;
  std::string_view ecosystem;
};

// In order of preference when one directory holds several.
constexpr std::array<ManifestRule, 15> kManifests{{
    {"Cargo.toml", "cargo"},
    {"package.json", "npm"},
    {"pyproject.toml", "python"},
    {"composer.json", "composer"},
    {"go.mod", "go"},
    {"pubspec.yaml", "dart"},
    {"Package.swift", "swift"},
    {"pom.xml", "maven"},
    {"build.gradle.kts", "gradle"},
    {"build.gradle", "gradle"},
    {"mix.exs", "elixir"},
    {"build.sbt", "sbt"},
    {"setup.py", "python"},
    {"Gemfile", "ruby"},
    {"CMakeLists.txt", "cmake"},
}};

bool ends_with(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

bool is_csproj(std::string_view name) { return name.size() > 7 && ends_with(name, ".csproj"); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

using tarv_core::ascii::trim;

// Calls `f(line)` for each line of `text`, without its line feed.
template <typename F>
void for_lines(std::string_view text, F&& f) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (f(line)) return;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

std::optional<std::string> non_empty(std::string s) {
  if (s.empty() || !tarv_core::unicode::is_valid_utf8(s)) return std::nullopt;
  return s;
}

// A TOML string value at the start of `v`: basic ("...", with the common
// escapes) or literal ('...'). None for anything else.
std::optional<std::string> toml_string(std::string_view v) {
  if (v.empty() || (v[0] != '"' && v[0] != '\'')) return std::nullopt;
  char q = v[0];
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == q) return out;
    if (q == '"' && c == '\\' && i + 1 < v.size()) {
      char e = v[++i];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        default: out.push_back('\\'); out.push_back(e); break;
      }
      continue;
    }
    out.push_back(c);
  }
  return std::nullopt;
}

// `key = "value"` inside the table `table` of a TOML text.
std::optional<std::string> toml_table_string(std::string_view text, std::string_view table, std::string_view key) {
  std::optional<std::string> found;
  bool in_table = false;
  for_lines(text, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    if (line.empty() || line[0] == '#') return false;
    if (line[0] == '[') {
      size_t close = line.find(']');
      std::string_view name = line.substr(1, close == std::string_view::npos ? 0 : close - 1);
      in_table = !line.starts_with("[[") && trim(name) == table;
      return false;
    }
    if (!in_table || !line.starts_with(key)) return false;
    std::string_view rest = trim(line.substr(key.size()));
    if (rest.empty() || rest[0] != '=') return false;
    found = toml_string(trim(rest.substr(1)));
    return found.has_value();
  });
  return found;
}

// Decodes the JSON string whose opening quote is at `i`; `i` ends after the
// closing quote. None for a broken string.
std::optional<std::string> json_string_at(std::string_view s, size_t& i) {
  std::string out;
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      ++i;
      return out;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    switch (s[i]) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto hex4 = [&](size_t at) -> std::optional<char32_t> {
          if (at + 4 > s.size()) return std::nullopt;
          char32_t v = 0;
          for (size_t k = at; k < at + 4; ++k) {
            char h = s[k];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<char32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<char32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<char32_t>(h - 'A' + 10);
            else return std::nullopt;
          }
          return v;
        };
        auto cp = hex4(i + 1);
        if (!cp) return std::nullopt;
        i += 4;
        if (*cp >= 0xD800 && *cp < 0xDC00 && i + 6 < s.size() + 0 && s.substr(i + 1, 2) == "\\u") {
          auto lo = hex4(i + 3);
          if (lo && *lo >= 0xDC00 && *lo < 0xE000) {
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*lo - 0xDC00);
            i += 6;
          }
        }
        tarv_core::unicode::append_utf8(out, *cp);
        break;
      }
      default: out.push_back(s[i]); break;
    }
  }
  return std::nullopt;
}

// The string value of `key` in the top-level object of a JSON text; nested
// objects are skipped. Tolerant: it reads only as far as it needs.
std::optional<std::string> json_top_string(std::string_view s, std::string_view key) {
  int depth = 0;
  bool expect_key = false;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      bool is_key = depth == 1 && expect_key;
      auto str = json_string_at(s, i);
      if (!str) return std::nullopt;
      if (!is_key) continue;
      expect_key = false;
      while (i < s.size() && (is_blank(s[i]) || s[i] == '\n')) ++i;
      if (i >= s.size() || s[i] != ':') continue;
      ++i;
      while (i < s.size() && (is_blank(s[i]) || s[i] == '\n')) ++i;
      if (*str == key && i < s.size() && s[i] == '"') return json_string_at(s, i);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
      expect_key = depth == 1 && c == '{';
    } else if (c == '}' || c == ']') {
      --depth;
      if (depth <= 0) return std::nullopt;
    } else if (c == ',' && depth == 1) {
      expect_key = true;
    }
    ++i;
  }
  return std::nullopt;
}

std::string last_segment(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// `name: value` at the start of a line (top-level YAML key).
std::optional<std::string> yaml_top_string(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  for_lines(text, [&](std::string_view line) {
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') return false;
    std::string_view v = line.substr(key.size() + 1);
    size_t hash = v.find(" #");
    if (hash != std::string_view::npos) v = v.substr(0, hash);
    v = trim(v);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    found = std::string(v);
    return true;
  });
  return found;
}

// The first argument of the CMake command project(...), when the file has
// one outside comments.
std::optional<std::string> cmake_project(std::string_view text) {
  std::optional<std::string> found;
  bool any = false;
  for_lines(text, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    if (line.size() < 8) return false;
    if (!tarv_core::ascii::istarts_with(line, "project")) return false;
    std::string_view rest = trim(line.substr(7));
    if (rest.empty() || rest[0] != '(') return false;
    any = true;
    rest = trim(rest.substr(1));
    std::string arg;
    if (!rest.empty() && rest[0] == '"') {
      size_t end = rest.find('"', 1);
      if (end != std::string_view::npos) arg = std::string(rest.substr(1, end - 1));
    } else {
      size_t k = 0;
      while (k < rest.size() && !is_blank(rest[k]) && rest[k] != ')') ++k;
      arg = std::string(rest.substr(0, k));
    }
    found = std::move(arg);
    return true;
  });
  if (!any) return std::nullopt;
  return found ? found : std::optional<std::string>(std::string());
}

// <project><artifactId> of a Maven POM (not the parent's, not a dependency's).
std::optional<std::string> pom_artifact(std::string_view s) {
  std::vector<std::string_view> stack;
  size_t i = 0;
  while ((i = s.find('<', i)) != std::string_view::npos) {
    if (s.substr(i, 4) == "<!--") {
      size_t end = s.find("-->", i + 4);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
      continue;
    }
    size_t close = s.find('>', i);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view tag = s.substr(i + 1, close - i - 1);
    size_t content = close + 1;
    i = content;
    if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
    if (tag[0] == '/') {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    if (tag.back() == '/') continue;
    size_t sp = tag.find_first_of(" \t\r\n");
    std::string_view name = tag.substr(0, sp);
    stack.push_back(name);
    if (stack.size() == 2 && stack[0] == "project" && name == "artifactId") {
      size_t end = s.find('<', content);
      if (end == std::string_view::npos) return std::nullopt;
      return std::string(trim(s.substr(content, end - content)));
    }
  }
  return std::nullopt;
}

// The first `name: "..."` after `Package(` in a Package.swift.
std::optional<std::string> swift_package_name(std::string_view s) {
  size_t p = s.find("Package(");
  if (p == std::string_view::npos) return std::nullopt;
  size_t n = s.find("name:", p);
  if (n == std::string_view::npos) return std::nullopt;
  std::string_view rest = trim(s.substr(n + 5));
  if (rest.empty() || rest[0] != '"') return std::nullopt;
  size_t end = rest.find('"', 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(1, end - 1));
}

// `app: :name` of a mix.exs.
std::optional<std::string> mix_app(std::string_view s) {
  size_t p = s.find("app:");
  if (p == std::string_view::npos) return std::nullopt;
  std::string_view rest = trim(s.substr(p + 4));
  if (rest.empty() || rest[0] != ':') return std::nullopt;
  size_t k = 1;
  while (k < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[k])) || rest[k] == '_')) ++k;
  return std::string(rest.substr(1, k - 1));
}

}  // namespace

std::optional<std::string_view> manifest_ecosystem(std::string_view file_name) {
  for (const auto& m : kManifests)
    if (m.name == file_name) return m.ecosystem;
  if (is_csproj(file_name)) return "dotnet";
  return std::nullopt;
}

uint32_t manifest_rank(std::string_view file_name) {
  // *.csproj files rank after every fixed name but CMakeLists.txt, the last.
  const uint32_t last = static_cast<uint32_t>(kManifests.size()) - 1;
  if (is_csproj(file_name)) return last;
  for (uint32_t i = 0; i < kManifests.size(); ++i)
    if (kManifests[i].name == file_name) return i == last ? last + 1 : i;
  return UINT32_MAX;
}

bool marks_root(std::string_view file_name, std::string_view text) {
  if (file_name == "CMakeLists.txt") return cmake_project(text).has_value();
  return manifest_ecosystem(file_name).has_value();
}

std::optional<std::string> go_module_path(std::string_view text) {
  std::optional<std::string> found;
  for_lines(text, [&](std::string_view raw) {
    std::string_view line = raw;
    if (size_t c = line.find("//"); c != std::string_view::npos) line = line.substr(0, c);
    line = trim(line);
    if (!line.starts_with("module") || line.size() == 6 || !is_blank(line[6])) return false;
    std::string_view path = trim(line.substr(6));
    if (path.size() >= 2 && (path.front() == '"' || path.front() == '`') && path.back() == path.front())
      path = trim(path.substr(1, path.size() - 2));
    if (path.empty()) return false;
    found = std::string(path);
    return true;
  });
  return found;
}

std::optional<std::string> declared_name(std::string_view file_name, std::string_view text) {
  std::optional<std::string> name;
  if (file_name == "Cargo.toml") {
    name = toml_table_string(text, "package", "name");
  } else if (file_name == "package.json" || file_name == "composer.json") {
    name = json_top_string(text, "name");
  } else if (file_name == "pyproject.toml") {
    name = toml_table_string(text, "project", "name");
    if (!name) name = toml_table_string(text, "tool.poetry", "name");
  } else if (file_name == "go.mod") {
    if (auto path = go_module_path(text)) name = last_segment(*path);
  } else if (file_name == "pubspec.yaml") {
    name = yaml_top_string(text, "name");
  } else if (file_name == "Package.swift") {
    name = swift_package_name(text);
  } else if (file_name == "pom.xml") {
    name = pom_artifact(text);
  } else if (file_name == "mix.exs") {
    name = mix_app(text);
  } else if (file_name == "CMakeLists.txt") {
    name = cmake_project(text);
  } else if (is_csproj(file_name)) {
    name = std::string(file_name.substr(0, file_name.size() - 7));
  }
  if (!name) return std::nullopt;
  return non_empty(std::move(*name));
}

std::optional<std::string> project_name(const std::filesystem::path& dir) {
  static constexpr std::array<std::string_view, 5> kTried{"Cargo.toml", "package.json", "pyproject.toml",
                                                          "composer.json", "go.mod"};
  for (auto file : kTried) {
    auto r = file_read::read_unlinked(dir / file, kManifestCap);
    if (r.status != file_read::ReadStatus::Ok) continue;
    if (auto name = declared_name(file, r.text)) return name;
  }
  std::filesystem::path p = dir;
  if (!p.has_filename()) p = p.parent_path();  // "a/b/" names b
  std::string last = p.filename().string();
  if (last.empty() || last == "." || last == ".." || !tarv_core::unicode::is_valid_utf8(last)) return std::nullopt;
  return last;
}

}  // namespace tarv_code_domain::project_roots
