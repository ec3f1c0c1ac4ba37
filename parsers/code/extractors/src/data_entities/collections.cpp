#include <algorithm>
#include <array>

#include "core/src/ascii.h"
#include "parsers/code/extractors/src/data_entities/data_entities.h"
#include "parsers/code/extractors/src/kit/data_text_scan.h"

namespace tarv_code_extractors::data_entities {

namespace {

using tarv_core::ascii::is_alnum;
using scan::is_ws;
using scan::skip_ws;


constexpr size_t kScanCap = 256;
constexpr size_t kVerbWindow = 65;

// The verb of the driver method chained right after the call's ")".
uint8_t chained_verb(std::string_view text, size_t from) {
  size_t depth = 0, p = from, steps = 0;
  bool closed = false;
  for (; p < text.size() && steps < kScanCap; ++p, ++steps) {
    if (text[p] == '(') ++depth;
    else if (text[p] == ')') {
      if (depth == 0) {
        closed = true;
        break;
      }
      --depth;
    }
  }
  if (!closed && !(p < text.size() && text[p] == ')')) return 2;
  const size_t close = p;
  const size_t end = std::min(text.size(), close + kVerbWindow);
  size_t q = close + 1;
  while (q < end && is_ws(text[q])) ++q;
  if (q >= end || text[q] != '.') return 2;
  q = q + 1;
  while (q < end && is_ws(text[q])) ++q;
  size_t e = q;
  while (e < end && (is_alnum(text[e]) || text[e] == '_')) ++e;
  if (e == q || e >= text.size() || text[e] != '(') return 2;
  return collection_verb(text.substr(q, e - q));
}

}  // namespace

uint8_t collection_verb(std::string_view method) {
  static constexpr std::array<std::string_view, 8> kWrite = {"findoneandupdate", "findoneanddelete", "findoneandreplace",
                                                             "insert",           "update",           "delete",
                                                             "replace",          "bulkwrite"};
  static constexpr std::array<std::string_view, 5> kRead = {"find", "aggregate", "count", "distinct",
                                                            "estimateddocumentcount"};
  const std::string m = tarv_core::ascii::lower(method);
  for (std::string_view w : kWrite)
    if (m.starts_with(w)) return 1;
  for (std::string_view r : kRead)
    if (m.starts_with(r)) return 0;
  return 2;
}

std::vector<std::pair<size_t, size_t>> collection_opens(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kNeedles = {".collection(", ".Collection(", ".getCollection(",
                                                               ".GetCollection(", ".GetCollection<"};
  std::vector<std::pair<size_t, size_t>> out;
  for (std::string_view needle : kNeedles) {
    const bool generic = needle.back() == '<';
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
      if (at == 0) continue;
      const char b = text[at - 1];
      if (!(is_alnum(b) || b == ')' || b == ']' || b == '_')) continue;
      if (!generic) {
        out.emplace_back(at, at + needle.size());
        continue;
      }
      size_t p = at + needle.size(), depth = 1, steps = 0;
      bool done = false;
      for (; p < text.size() && steps < kScanCap; ++p, ++steps) {
        const char c = text[p];
        if (c == '\n' || c == '(' || c == ')' || c == ';') break;
        if (c == '<') ++depth;
        else if (c == '>' && --depth == 0) {
          done = true;
          break;
        }
      }
      if (!done) continue;
      const size_t q = skip_ws(text, p + 1);
      if (q < text.size() && text[q] == '(') out.emplace_back(at, q + 1);
    }
  }
  return out;
}

std::vector<CollectionHit> collection_calls(std::string_view text) {
  std::vector<CollectionHit> out;
  for (auto [at, arg] : collection_opens(text)) {
    size_t p = skip_ws(text, arg);
    if (p >= text.size()) continue;
    std::string name;
    const char c = text[p];
    if (c == '"' || c == '\'' || c == '`') {
      size_t j = p + 1;
      while (j < text.size() && text[j] != c && text[j] != '\n' && text[j] != '\r' && text[j] != '\\') ++j;
      if (j >= text.size() || text[j] != c || j == p + 1) continue;
      name = std::string(text.substr(p + 1, j - p - 1));
      p = j + 1;
    } else {
      if (text.substr(p, 7) != "nameof(") continue;
      // The ")" is looked for only as far as it may stand, so an unclosed
      // name operator costs its window, not the rest of the file.
      const size_t open = p + 7;
      const size_t close = text.substr(0, std::min(text.size(), open + kScanCap + 1)).find(')', open);
      if (close == std::string_view::npos) continue;
      const std::string_view inner = tarv_core::ascii::trim(text.substr(open, close - open));
      if (inner.empty() ||
          !std::all_of(inner.begin(), inner.end(), [](char ch) { return is_alnum(ch) || ch == '.' || ch == '_'; }))
        continue;
      const size_t dot = inner.rfind('.');
      name = std::string(dot == std::string_view::npos ? inner : inner.substr(dot + 1));
      p = close + 1;
    }
    p = skip_ws(text, p);
    if (p >= text.size() || (text[p] != ')' && text[p] != ',')) continue;
    if (name.empty() || name.size() > 127 || name.find("${") != std::string::npos ||
        name.find("#{") != std::string::npos)
      continue;
    out.push_back({std::move(name), at, chained_verb(text, text[p] == ')' ? p : p + 1)});
  }
  std::stable_sort(out.begin(), out.end(), [](const CollectionHit& a, const CollectionHit& b) { return a.at < b.at; });
  return out;
}

std::vector<std::pair<size_t, std::string>> collection_param_calls(std::string_view text) {
  std::vector<std::pair<size_t, std::string>> out;
  for (auto [at, arg] : collection_opens(text)) {
    size_t p = skip_ws(text, arg);
    if (p >= text.size() || !(tarv_core::ascii::is_alpha(text[p]) || text[p] == '_')) continue;
    size_t e = p;
    while (e < text.size() && (is_alnum(text[e]) || text[e] == '_')) ++e;
    const size_t q = skip_ws(text, e);
    if (q >= text.size() || (text[q] != ')' && text[q] != ',')) continue;
    out.emplace_back(at, std::string(text.substr(p, e - p)));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace tarv_code_extractors::data_entities
