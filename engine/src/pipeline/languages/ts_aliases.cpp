#include "engine/src/pipeline/languages/ts_aliases.h"

#include <algorithm>
#include <array>
#include <functional>

#include "core/src/diag.h"
#include "core/src/file_read.h"
#include "core/src/json_reader.h"
#include "core/src/under_root.h"
#include "core/src/unicode.h"

namespace tarv_engine::build::lang_build {

namespace {

constexpr size_t kConfigCap = 4 << 20;

constexpr std::array<std::string_view, 4> kScriptExts{".ts", ".tsx", ".js", ".jsx"};
constexpr std::array<std::string_view, 7> kSourceExts{".ts", ".tsx", ".js", ".jsx", ".sol", ".dart", ".swift"};

template <size_t N>
std::string_view strip_ext(std::string_view piece, const std::array<std::string_view, N>& exts) {
  for (std::string_view e : exts)
    if (piece.ends_with(e)) return piece.substr(0, piece.size() - e.size());
  return piece;
}

std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "::";
    out += parts[i];
  }
  return out;
}

// The importer's directory, then the specifier's pieces; an excess ".." is ignored.
template <size_t N>
std::optional<std::string> relative_walk(std::string_view importer, std::string_view spec,
                                         const std::array<std::string_view, N>& exts) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t sep = importer.find("::");
    if (sep == std::string_view::npos) break;  // the last piece is the module itself
    parts.push_back(importer.substr(0, sep));
    importer.remove_prefix(sep + 2);
  }
  while (true) {
    size_t slash = spec.find('/');
    std::string_view piece = spec.substr(0, slash);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(strip_ext(piece, exts));
    }
    if (slash == std::string_view::npos) break;
    spec.remove_prefix(slash + 1);
  }
  if (parts.empty()) return std::nullopt;
  return join(parts);
}

std::string_view strip_chars(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// Start of the character that ends at `end` (exclusive) in UTF-8 text.
size_t char_start_before(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

// Pattern order: literal patterns first, then the longer literal prefix
// first, then byte order.
bool pattern_less(const std::string& a, const std::string& b) {
  size_t sa = a.find('*'), sb = b.find('*');
  bool wa = sa != std::string::npos, wb = sb != std::string::npos;
  if (wa != wb) return !wa;
  if (wa && sa != sb) return sa > sb;
  return a < b;
}

bool confined(std::string_view dir) {
  if (dir.starts_with('/')) return false;
  while (!dir.empty()) {
    size_t slash = dir.find('/');
    if (dir.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    dir.remove_prefix(slash + 1);
  }
  return true;
}

std::string replace_slashes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '/') out += "::";
    else out += c;
  }
  return out;
}

}  // namespace

std::string clean_tsconfig(std::string_view text) {
  text = tarv_core::unicode::drop_bom(text);
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) out += text[++i];
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      out += c;
      in_string = true;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      size_t nl = text.find('\n', i + 2);
      if (nl == std::string_view::npos) return out;
      out += '\n';
      i = nl;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t close = text.find("*/", i + 2);
      out += ' ';
      if (close == std::string_view::npos) return out;
      i = close + 1;
    } else if (c == ']' || c == '}') {
      size_t end = out.size();
      while (end > 0) {
        size_t start = char_start_before(out, end);
        auto d = tarv_core::unicode::decode(out, start);
        if (!d.ok || !tarv_core::unicode::is_white_space(d.cp)) break;
        end = start;
      }
      if (end > 0 && out[end - 1] == ',') out.resize(end - 1);
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

constexpr std::string_view kConfigNames[] = {"tsconfig.json", "tsconfig.base.json"};

// The root and every confined project directory, sorted, each once.
std::vector<std::string> config_dirs(const std::vector<tarv_code_domain::project_roots::ProjectRoot>& roots) {
  std::vector<std::string> dirs{""};
  for (const auto& r : roots)
    if (confined(r.dir)) dirs.push_back(r.dir);
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  return dirs;
}

std::filesystem::path config_path(const std::filesystem::path& root, const std::string& dir, std::string_view name) {
  return dir.empty() ? root / name : root / dir / name;
}

}  // namespace

std::vector<std::filesystem::path> TsAliasSet::inputs(
    const std::filesystem::path& root, const std::vector<tarv_code_domain::project_roots::ProjectRoot>& roots) {
  std::vector<std::filesystem::path> out;
  for (const std::string& dir : config_dirs(roots))
    for (std::string_view name : kConfigNames) out.push_back(config_path(root, dir, name));
  return out;
}

TsAliasSet TsAliasSet::read(const std::filesystem::path& root,
                            const std::vector<tarv_code_domain::project_roots::ProjectRoot>& roots,
                            std::string_view repo_label) {
  TsAliasSet set;
  for (const std::string& dir : config_dirs(roots)) {
    for (std::string_view name : kConfigNames) {
      std::filesystem::path path = config_path(root, dir, name);
      auto read = tarv_core::under_root::read_file(root, path.lexically_relative(root), kConfigCap);
      if (read.status != tarv_core::file_read::ReadStatus::Ok || !tarv_core::unicode::is_valid_utf8(read.text)) continue;
      auto doc = tarv_core::json::parse(clean_tsconfig(read.text));
      if (!doc) {
        tarv_core::diag::linef("[tsconfig] unparsed file={}", path.string());
        continue;
      }
      const auto* opts = doc->find("compilerOptions");
      std::string base_url = ".";
      if (opts) {
        if (const auto* b = opts->find("baseUrl"); b && b->is_string()) {
          std::string_view t = tarv_core::unicode::trim(b->text);
          if (!t.empty()) base_url = std::string(t);
        }
      }
      std::vector<std::pair<std::string, std::string>> pairs;
      const auto* paths = opts ? opts->find("paths") : nullptr;
      if (paths && paths->is_object()) {
        // A pattern written twice maps as its last entry says, as tsc reads it.
        absl::flat_hash_map<std::string_view, size_t> last;
        for (size_t i = 0; i < paths->members.size(); ++i) last.insert_or_assign(paths->members[i].key, i);
        for (size_t i = 0; i < paths->members.size(); ++i) {
          const auto& m = paths->members[i];
          if (last.find(m.key)->second != i) continue;
          if (!m.value.is_array() || m.value.items.empty() || !m.value.items.front().is_string()) continue;
          std::string_view pattern = tarv_core::unicode::trim(m.key);
          std::string_view target = tarv_core::unicode::trim(m.value.items.front().text);
          if (pattern.empty() || target.empty()) continue;
          pairs.emplace_back(std::string(pattern), std::string(target));
        }
      }
      std::stable_sort(pairs.begin(), pairs.end(),
                       [](const auto& a, const auto& b) { return pattern_less(a.first, b.first); });
      if (pairs.empty()) continue;
      std::string label = dir.empty() ? std::string(name) : dir + "/" + std::string(name);
      tarv_core::diag::linef("[tsconfig] {} path aliases (baseUrl={}) file={} repo={}", pairs.size(), base_url, label,
                             repo_label);
      set.entries.push_back({dir, replace_slashes(dir), std::move(base_url), std::move(pairs), std::string(name)});
      break;
    }
  }
  set.index();
  return set;
}

void TsAliasSet::index() {
  TsAliasIndex ix;
  ix.patterns.resize(entries.size());
  for (size_t r = 0; r < entries.size(); ++r) {
    ix.by_dir.insert_or_assign(entries[r].dir_qname, r);
    TsAliasIndex::Patterns& pats = ix.patterns[r];
    const auto& pairs = entries[r].pairs;
    for (size_t i = 0; i < pairs.size(); ++i) {
      const std::string& pattern = pairs[i].first;
      const size_t star = pattern.find('*');
      if (star == std::string::npos) {
        pats.literal.try_emplace(pattern, i);
        continue;
      }
      pats.starred[pattern.substr(0, star)].push_back(i);
      if (std::find(pats.star_at.begin(), pats.star_at.end(), star) == pats.star_at.end()) pats.star_at.push_back(star);
    }
    std::sort(pats.star_at.begin(), pats.star_at.end(), std::greater<>());
  }
  lookup = std::move(ix);
}

namespace {

// A hash-map key for a view (the container's own string view type).
absl::string_view key(std::string_view s) { return absl::string_view(s.data(), s.size()); }

// The record whose directory holds the importer, the deepest one; of equal
// ones the later.
std::optional<size_t> record_for(std::string_view importer, const TsAliasSet& aliases) {
  if (aliases.lookup) {
    const auto& by_dir = aliases.lookup->by_dir;
    if (by_dir.empty()) return std::nullopt;
    if (auto it = by_dir.find(key(importer)); it != by_dir.end()) return it->second;
    // Each text before a "::", the longest first.
    for (size_t end = importer.size(); end > 0;) {
      const size_t at = importer.rfind("::", end - 1);
      if (at == std::string_view::npos) break;
      if (auto it = by_dir.find(key(importer.substr(0, at))); it != by_dir.end()) return it->second;
      end = at;
    }
    if (auto it = by_dir.find(absl::string_view()); it != by_dir.end()) return it->second;
    return std::nullopt;
  }
  std::optional<size_t> best;
  for (size_t r = 0; r < aliases.entries.size(); ++r) {
    const std::string& q = aliases.entries[r].dir_qname;
    bool applies = q.empty() || importer == q || (importer.starts_with(q) && importer.substr(q.size()).starts_with("::"));
    if (applies && (!best || q.size() >= aliases.entries[*best].dir_qname.size())) best = r;
  }
  return best;
}

// The pair's target with the text its '*' captured from `spec`, when the
// pair matches.
std::optional<std::string> rewritten_by(std::string_view spec, const std::pair<std::string, std::string>& pair) {
  const auto& [pattern, target] = pair;
  const size_t star = pattern.find('*');
  if (star == std::string::npos) {
    if (pattern != spec) return std::nullopt;
    return target;
  }
  std::string_view prefix = std::string_view(pattern).substr(0, star);
  std::string_view suffix = std::string_view(pattern).substr(star + 1);
  if (spec.size() < prefix.size() + suffix.size() || !spec.starts_with(prefix) || !spec.ends_with(suffix))
    return std::nullopt;
  std::string_view captured = spec.substr(prefix.size(), spec.size() - prefix.size() - suffix.size());
  std::string t = target;
  if (size_t ts = t.find('*'); ts != std::string::npos) t.replace(ts, 1, captured);
  return t;
}

// The target of the first of the record's pairs that matches `spec`. With
// the record's patterns indexed, only the pairs that can match are tried:
// the literal equal to `spec`, then for each '*' position, largest first,
// the patterns whose text before it is `spec`'s.
std::optional<std::string> rewrite(std::string_view spec, const TsAliases& rec, const TsAliasIndex::Patterns* pats) {
  if (!pats) {
    for (const auto& pair : rec.pairs)
      if (auto t = rewritten_by(spec, pair)) return t;
    return std::nullopt;
  }
  if (auto it = pats->literal.find(key(spec)); it != pats->literal.end()) return rec.pairs[it->second].second;
  for (size_t star : pats->star_at) {
    if (star > spec.size()) continue;
    auto it = pats->starred.find(key(spec.substr(0, star)));
    if (it == pats->starred.end()) continue;
    for (size_t i : it->second)
      if (auto t = rewritten_by(spec, rec.pairs[i])) return t;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> resolve_ts_source_aliased(std::string_view importer, std::string_view spec_text,
                                                     const TsAliasSet& aliases) {
  std::string_view spec = strip_chars(tarv_core::unicode::trim(spec_text), "'\"");
  if (!spec.empty() && spec.front() == '.') return relative_walk(importer, spec, kScriptExts);

  const std::optional<size_t> best = record_for(importer, aliases);
  if (!best) return std::nullopt;
  const TsAliases& rec = aliases.entries[*best];
  std::optional<std::string> rewritten =
      rewrite(spec, rec, aliases.lookup ? &aliases.lookup->patterns[*best] : nullptr);
  if (!rewritten) return std::nullopt;


  std::string full = rec.dir + "/" + rec.base_url + "/" + *rewritten;
  std::vector<std::string_view> pieces;
  std::string_view rest = full;
  while (true) {
    size_t cut = rest.find_first_of("/\\");
    std::string_view piece = rest.substr(0, cut);
    if (piece == "..") {
      if (pieces.empty()) return std::nullopt;
      pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.push_back(piece);
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (pieces.empty()) return std::nullopt;
  pieces.back() = strip_ext(pieces.back(), kScriptExts);
  if (pieces.back().empty()) return std::nullopt;
  return join(pieces);
}

std::optional<std::string> resolve_relative_source(std::string_view importer, std::string_view spec_text) {
  std::string_view spec = strip_chars(tarv_core::unicode::trim(spec_text), "'\"<>");
  if (spec.empty()) return std::nullopt;
  bool source_file = std::any_of(kSourceExts.begin(), kSourceExts.end(), [&](std::string_view e) { return spec.ends_with(e); });
  if (spec.front() != '.' && !source_file) return std::nullopt;
  return relative_walk(importer, spec, kSourceExts);
}

std::optional<std::string> resolve_dart_source(std::string_view importer, std::string_view spec_text,
                                               std::span<const DartPackage> packages) {
  constexpr std::string_view kScheme = "package:";
  std::string_view spec = strip_chars(tarv_core::unicode::trim(spec_text), "'\"");
  if (spec.starts_with(kScheme)) {
    std::string_view rest = spec.substr(kScheme.size());
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    // A name two of the repository's packages declare is neither's.
    const DartPackage* own = nullptr;
    size_t holders = 0;
    for (const DartPackage& p : packages)
      if (p.name == name) {
        own = &p;
        ++holders;
      }
    if (slash != std::string_view::npos && holders == 1) {
      const std::string path = (own->dir.empty() ? std::string() : own->dir + "/") + "lib/" +
                               std::string(rest.substr(slash + 1));
      // No "::" in the importer: the walk starts at the repository root.
      return relative_walk("", path, kSourceExts);
    }
  }
  return resolve_relative_source(importer, spec_text);
}

}  // namespace tarv_engine::build::lang_build
