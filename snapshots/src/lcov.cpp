#include "snapshots/src/lcov.h"

#include <cstdint>
#include <map>

#include "core/src/unicode.h"

namespace tarv_snapshots::lcov {

namespace unicode = tarv_core::unicode;

namespace {

constexpr uint32_t kMax = UINT32_MAX;

uint32_t add_sat(uint32_t a, uint64_t b) {
  const uint64_t s = uint64_t{a} + b;
  return s > kMax ? kMax : static_cast<uint32_t>(s);
}

std::string slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::optional<uint32_t> line_number(std::string_view s) {
  s = unicode::trim(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > kMax) return std::nullopt;
  }
  if (v == 0) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Digits only; capped at the 32-bit maximum whatever their length.
std::optional<uint32_t> hit_count(std::string_view s) {
  s = unicode::trim(s);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v <= kMax) v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v > kMax ? kMax : static_cast<uint32_t>(v);
}

std::optional<std::string> after_root(std::string_view p, const std::vector<std::string>& roots) {
  for (const std::string& r : roots)
    if (p.starts_with(r)) return std::string(p.substr(r.size()));
  return std::nullopt;
}

}  // namespace

std::vector<std::string> repo_roots(const std::filesystem::path& repo) {
  std::vector<std::string> roots;
  auto add = [&](const std::filesystem::path& p) {
    std::string t = slashes(unicode::to_valid_utf8(p.native()));
    if (t.empty() || t.back() != '/') t += '/';
    for (const std::string& r : roots)
      if (r == t) return;
    roots.push_back(std::move(t));
  };
  std::error_code ec;
  std::filesystem::path canon = std::filesystem::canonical(repo, ec);
  if (!ec) add(canon);
  add(repo);
  return roots;
}

std::optional<std::string> rel_path(std::string_view sf, const std::vector<std::string>& roots) {
  const std::string p = slashes(std::string(sf));
  if (!p.empty() && (p[0] == '/' || (p.size() >= 2 && p[1] == ':'))) {
    if (std::optional<std::string> r = after_root(p, roots)) return r;
    // The system would resolve the text before a NUL byte, another file.
    if (sf.find('\0') != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    std::filesystem::path canon = std::filesystem::canonical(std::filesystem::path(std::string(sf)), ec);
    if (ec) return std::nullopt;
    return after_root(slashes(unicode::to_valid_utf8(canon.native())), roots);
  }
  std::string_view rest = p;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  if (rest.empty() || rest.starts_with("../")) return std::nullopt;
  return std::string(rest);
}

std::vector<LcovFileRecord> parse_lcov(std::string_view text, const std::filesystem::path& repo) {
  std::map<std::string, std::map<uint32_t, uint32_t>> files;
  std::map<uint32_t, uint32_t>* current = nullptr;
  // Windows tools write a byte-order mark; left in place it would hide the
  // first record, and with it every line of the first file.
  text = unicode::drop_bom(text);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = unicode::trim(text.substr(pos, end - pos));
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.size() < 3) continue;
    if (line.starts_with("SF:")) {
      current = &files[std::string(unicode::trim(line.substr(3)))];
    } else if (line == "end_of_record") {
      current = nullptr;
    } else if (line.starts_with("DA:") && current) {
      std::string_view rest = line.substr(3);
      const size_t comma = rest.find(',');
      if (comma == std::string_view::npos) continue;
      std::optional<uint32_t> ln = line_number(rest.substr(0, comma));
      std::string_view hits = rest.substr(comma + 1);
      hits = hits.substr(0, hits.find(','));
      std::optional<uint32_t> h = hit_count(hits);
      if (!ln || !h) continue;
      uint32_t& slot = (*current)[*ln];
      slot = add_sat(slot, *h);
    }
  }
  const std::vector<std::string> roots = repo_roots(repo);
  std::vector<LcovFileRecord> out;
  out.reserve(files.size());
  for (auto& [sf, lines] : files) {
    LcovFileRecord r{sf, rel_path(sf, roots), {}};
    r.lines.assign(lines.begin(), lines.end());
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<LcovFileRecord> merge(const std::vector<LcovFileRecord>& records) {
  struct Entry {
    std::optional<std::string> rel;
    std::map<uint32_t, uint32_t> lines;
  };
  std::map<std::string, Entry> by_sf;
  for (const LcovFileRecord& r : records) {
    Entry& e = by_sf[r.sf];
    if (!e.rel) e.rel = r.rel;
    for (const auto& [line, hits] : r.lines) {
      uint32_t& slot = e.lines[line];
      slot = add_sat(slot, hits);
    }
  }
  std::vector<LcovFileRecord> out;
  out.reserve(by_sf.size());
  for (auto& [sf, e] : by_sf) out.push_back({sf, std::move(e.rel), {e.lines.begin(), e.lines.end()}});
  return out;
}

}  // namespace tarv_snapshots::lcov
