#include <algorithm>
#include <array>

#include "core/src/ascii.h"
#include "parsers/code/extractors/src/data_entities/data_entities.h"
#include "parsers/code/extractors/src/kit/data_text_scan.h"

namespace tarv_code_extractors::data_entities {

namespace {

using tarv_core::ascii::iequals;
using tarv_core::ascii::is_digit;
using scan::is_word;
using scan::is_ws;
using scan::one_of;


size_t head(std::string_view s, size_t p, size_t end) { return scan::literal_head(s, p, end, "//"); }

std::string_view word_from(std::string_view s, size_t p, size_t end) {
  size_t e = p;
  while (e < end && is_word(s[e])) ++e;
  return s.substr(p, e - p);
}

// A clause word at `p` followed by white space and then "(".
bool clause_pattern(std::string_view s, size_t p, std::string_view word) {
  if (!iequals(s.substr(p, word.size()), word)) return false;
  size_t q = p + word.size();
  if (q >= s.size() || !is_ws(s[q])) return false;
  while (q < s.size() && is_ws(s[q])) ++q;
  return q < s.size() && s[q] == '(';
}

bool accepted(std::string_view s) {
  size_t p = head(s, 0, s.size());
  std::string_view w = word_from(s, p, s.size());
  if (w.empty()) return false;
  size_t after = p + w.size();
  if (iequals(w, "OPTIONAL")) {
    size_t q = after;
    while (q < s.size() && is_ws(s[q])) ++q;
    std::string_view next = word_from(s, q, s.size());
    if (!iequals(next, "MATCH")) return false;
    w = next;
    after = q + next.size();
  }
  if (one_of(w, {"MATCH", "MERGE", "CREATE"})) {
    if (after >= s.size() || !is_ws(s[after])) return false;
    size_t q = after;
    while (q < s.size() && is_ws(s[q])) ++q;
    if (q < s.size() && s[q] == '(') return true;
    std::string_view name = word_from(s, q, s.size());
    if (name.empty() || is_digit(name[0])) return false;
    q += name.size();
    while (q < s.size() && is_ws(s[q])) ++q;
    return q < s.size() && s[q] == '=' && !(q + 1 < s.size() && s[q + 1] == '=');
  }
  if (one_of(w, {"USE", "CALL", "WITH", "UNWIND"}) && after < s.size()) {
    for (size_t i = after; i < s.size(); ++i) {
      if (i > 0 && is_word(s[i - 1])) continue;
      if (clause_pattern(s, i, "MERGE") || clause_pattern(s, i, "MATCH") || clause_pattern(s, i, "CREATE"))
        return true;
    }
  }
  return false;
}

}  // namespace

std::vector<CypherStmt> cypher_statements(std::string_view text, const JoinedLiterals& literals) {
  std::vector<CypherStmt> out;
  literals.each_group([&](const LitRun& run) {
    std::string_view first;
    for (const Lit& l : run.lits) {
      const size_t h = head(text, l.body_start, l.body_end);
      if (h >= l.body_end) continue;
      first = word_from(text, h, l.body_end);
      break;
    }
    if (first.empty() || first.size() > 15 ||
        std::none_of(kCypherLeadWords.begin(), kCypherLeadWords.end(),
                     [&](std::string_view k) { return iequals(first, k); }))
      return;
    JoinedGroup g = join_group(text, run);
    std::string stmt = blank_escapes(g.text);
    if (!accepted(stmt)) return;
    out.push_back({std::move(stmt), std::move(g.map), {run.lits.front().start, run.lits.back().end}});
  });
  return out;
}

std::vector<LabelHit> cypher_labels(std::string_view s) {
  std::vector<LabelHit> out;
  uint8_t mode = 2;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '(') {
      // A node pattern.
      bool labels = true;
      ++i;
      while (i < s.size() && s[i] != ')') {
        const char d = s[i];
        if (d == ':' && labels) {
          size_t run = i;
          while (run < s.size() && s[run] == ':') ++run;
          if (run - i >= 2) {
            i = run;
            continue;
          }
          size_t e = i + 1;
          while (e < s.size() && is_word(s[e])) ++e;
          const size_t len = e - i - 1;
          if (len >= 1 && len <= 127 && !is_digit(s[i + 1])) out.push_back({std::string(s.substr(i + 1, len)), i + 1, mode});
          i = e;
          continue;
        }
        if (d == '{') {
          size_t depth = 0, j = i;
          for (; j < s.size(); ++j) {
            if (s[j] == '{') ++depth;
            else if (s[j] == '}' && --depth == 0) break;
          }
          if (j >= s.size()) return out;
          labels = false;
          i = j + 1;
          continue;
        }
        ++i;
      }
      if (i < s.size()) ++i;
      continue;
    }
    if (is_word(c)) {
      size_t e = i;
      while (e < s.size() && is_word(s[e])) ++e;
      const std::string_view w = s.substr(i, e - i);
      const bool after_sigil = i > 0 && (s[i - 1] == '$' || s[i - 1] == '.' || s[i - 1] == ':');
      const bool before_colon = e < s.size() && s[e] == ':';
      if (!after_sigil && !before_colon) {
        if (iequals(w, "MATCH")) mode = 0;
        else if (iequals(w, "MERGE") || iequals(w, "CREATE")) mode = 1;
      }
      i = e;
      continue;
    }
    ++i;
  }
  return out;
}

}  // namespace tarv_code_extractors::data_entities
