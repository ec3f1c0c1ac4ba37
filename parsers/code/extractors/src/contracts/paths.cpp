// Path helpers shared by the contract readers and the annotation extractor.
#include <algorithm>
#include <utility>

#include <absl/container/flat_hash_set.h>

#include "core/src/unicode.h"
#include "parsers/code/extractors/src/contracts/ops.h"

namespace tarv_code_extractors::contracts {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_slug_char(char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-'; }

// Three or more digits, "-", a lower-case letter or digit, then lower-case
// letters, digits and "-".
bool is_feature_dir(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i < 3 || i >= s.size() || s[i] != '-') return false;
  ++i;
  if (i >= s.size() || !((s[i] >= 'a' && s[i] <= 'z') || is_digit(s[i]))) return false;
  return std::all_of(s.begin() + static_cast<long>(i), s.end(), is_slug_char);
}

}  // namespace

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  for (size_t at = s.find(from); at != std::string_view::npos; at = s.find(from)) {
    out.append(s.substr(0, at));
    out.append(to);
    s.remove_prefix(at + from.size());
  }
  out.append(s);
  return out;
}

std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

std::string join_path(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string joined(base);
  if (!path.starts_with('/')) joined.push_back('/');
  joined += path;
  std::string out;
  out.reserve(joined.size() + 1);
  if (!joined.starts_with('/')) out.push_back('/');
  for (char c : joined)
    if (c != '/' || out.empty() || out.back() != '/') out.push_back(c);
  return out;
}

void dedup_channel_ops(std::vector<ChannelOp>& ops) {
  // A JSON document's channels are all collected before this cut, so the
  // repeats are found by hashing rather than by comparing every pair.
  std::vector<ChannelOp> kept;
  absl::flat_hash_set<std::pair<std::string, std::string>> seen;
  for (ChannelOp& op : ops)
    if (seen.emplace(op.action, op.channel).second) kept.push_back(std::move(op));
  if (kept.size() > kMaxOps) kept.resize(kMaxOps);
  ops = std::move(kept);
}

std::optional<std::string> v3_channel_ref(std::string_view ref) {
  std::string_view t = strip_quotes(tarv_core::unicode::trim(ref));
  constexpr std::string_view kPrefix = "#/channels/";
  if (!t.starts_with(kPrefix)) return std::nullopt;
  t.remove_prefix(kPrefix.size());
  if (t.empty() || t.find('/') != std::string_view::npos) return std::nullopt;
  return replace_all(replace_all(t, "~1", "/"), "~0", "~");
}

std::optional<std::string_view> speckit_feature(std::string_view path) {
  const std::vector<std::string_view> parts = path_parts(path);
  for (size_t i = 0; i + 3 < parts.size(); ++i)
    if (parts[i] == "specs" && parts[i + 2] == "contracts" && is_feature_dir(parts[i + 1])) return parts[i + 1];
  return std::nullopt;
}

LineIndex::LineIndex(std::string_view text) {
  for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) feeds_.push_back(i);
}

uint32_t LineIndex::line_of(size_t offset) const {
  const size_t n = static_cast<size_t>(std::lower_bound(feeds_.begin(), feeds_.end(), offset) - feeds_.begin());
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

}  // namespace tarv_code_extractors::contracts
