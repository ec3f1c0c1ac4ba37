#include "parsers/code/extractors/src/kit/literals.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "code-domain/src/repo/languages.h"
#include "core/src/ascii.h"
#include "parsers/code/extractors/src/kit/data_text_scan.h"

namespace tarv_code_extractors::data_entities {

namespace {

using tarv_core::ascii::is_alnum;
using tarv_core::ascii::is_alpha;
using scan::is_ws;

bool is_ident(char c) { return is_alnum(c) || c == '_'; }

constexpr size_t kMaxJointGap = 160;
constexpr size_t kMaxHeredocLines = 4000;
constexpr size_t kMaxRawHashes = 16;

// The lexer's state for one file: the cursor and what it learnt about quotes
// that never close, so a stray quote is not rescanned to the end for every
// later quote.
class Lexer {
 public:
  // Literals are appended to `out`.
  Lexer(std::string_view s, std::vector<Lit>& out, Lexicon lexicon)
      : s_(s), out_(out), python_(lexicon == Lexicon::Python) {}

  void run() {
    const size_t n = s_.size();
    while (k_ < n) {
      // Bytes that open nothing are passed over in a tight loop; `step`
      // would only step past each of them.
      while (k_ < n && !kOpens[static_cast<unsigned char>(s_[k_])]) ++k_;
      if (k_ == n || !step()) break;
    }
  }

 private:
  char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  bool has(size_t i) const { return i < s_.size(); }

  void push(size_t start, size_t end, size_t body_start, size_t body_end) {
    out_.push_back({start, end, body_start, body_end});
    k_ = end;
  }

  // The bytes `step` acts on; it steps past every other byte.
  static constexpr std::array<bool, 256> kOpens = [] {
    std::array<bool, 256> t{};
    for (char c : std::string_view("\"'`#/<r@$")) t[static_cast<unsigned char>(c)] = true;
    return t;
  }();

  // One decision at the cursor; false ends the scan.
  bool step() {
    const char c = s_[k_];
    switch (c) {
      case '"':
      case '\'':
      case '`': quote(c); return true;
      case '#': return hash();
      case '/': return slash();
      case '<': heredoc(); return true;
      case 'r': raw(); return true;
      case '@':
      case '$': verbatim(); return true;
      default: ++k_; return true;
    }
  }

  static size_t qi(char q) { return q == '"' ? 0 : q == '\'' ? 1 : 2; }

  void quote(char q) {
    const size_t k = k_;
    if (q == '\'') {
      size_t b = k;
      while (b > 0 && is_ident(s_[b - 1])) --b;
      const size_t run = k - b;
      if (run > 0) {
        bool prefix = run <= 2;
        for (size_t i = b; i < k && prefix; ++i) {
          const char p = tarv_core::ascii::lower(s_[i]);
          prefix = p == 'b' || p == 'f' || p == 'r' || p == 'u';
        }
        if (!prefix) {
          ++k_;
          return;
        }
      }
    }
    if (at(k + 1) == q) {
      const bool third = at(k + 2) == q;
      if (q == '`' || !third) {
        push(k, k + 2, k + 1, k + 1);
        return;
      }
      triple(q);
      return;
    }
    ordinary(q);
  }

  void triple(char q) {
    const size_t k = k_;
    if (triple_open_[qi(q)]) {
      ++k_;
      return;
    }
    size_t j = k + 3;
    while (j < s_.size()) {
      if (s_[j] == '\\') {
        j += 2;
        continue;
      }
      if (s_[j] == q && at(j + 1) == q && at(j + 2) == q) {
        push(k, j + 3, k + 3, j);
        return;
      }
      ++j;
    }
    triple_open_[qi(q)] = true;
    ++k_;
  }

  void ordinary(char q) {
    const size_t k = k_;
    if (q != '\'' && open_[qi(q)]) {
      ++k_;
      return;
    }
    size_t j = k + 1;
    while (j < s_.size()) {
      const char c = s_[j];
      if (c == '\\') {
        j += 2;
        continue;
      }
      if (c == q) {
        push(k, j + 1, k + 1, j);
        return;
      }
      if (c == '\n' && q == '\'') {
        ++k_;
        return;
      }
      ++j;
    }
    if (q != '\'') open_[qi(q)] = true;
    ++k_;
  }

  bool hash() {
    const size_t k = k_;
    const bool lead = k == 0 || is_ws(s_[k - 1]);
    if (lead && (at(k + 1) == ' ' || at(k + 1) == '\t')) {
      const size_t lf = s_.find('\n', k);
      if (lf == std::string_view::npos) return false;
      k_ = lf;
      return true;
    }
    ++k_;
    return true;
  }

  bool slash() {
    const size_t k = k_;
    if (at(k + 1) == '*') {
      if (k + 2 >= s_.size()) return false;
      const size_t close = s_.find("*/", k + 2);
      if (close == std::string_view::npos) return false;
      k_ = close + 2;
      return true;
    }
    if (at(k + 1) == '/') {
      // Python's floor division: the rest of the line is still code.
      if (python_) {
        k_ = k + 2;
        return true;
      }
      const size_t lf = s_.find('\n', k);
      if (lf == std::string_view::npos) return false;
      k_ = lf;
      return true;
    }
    // A regular expression is skipped, so its quotes open nothing.
    size_t b = k;
    while (b > 0 && (s_[b - 1] == ' ' || s_[b - 1] == '\t')) --b;
    bool opens = b == 0;
    if (!opens) {
      static constexpr std::string_view kBefore = "\n\r!&(,:;=?[{|";
      opens = kBefore.find(s_[b - 1]) != std::string_view::npos;
    }
    if (!opens) {
      ++k_;
      return true;
    }
    if (const size_t j = regex_close(k + 1); j != std::string_view::npos) {
      size_t f = j + 1;
      while (f < s_.size() && is_alpha(s_[f])) ++f;
      if (f >= s_.size()) return false;
      k_ = f;
      return true;
    }
    ++k_;
    return true;
  }

  // The closing '/' of a regular expression whose body starts at `start`,
  // or npos when a line feed or the end of the text comes first. A scan that
  // fails marks each (offset, in class) it passed, and a later scan that
  // reaches a marked one fails there: the unclosed openers of one long line
  // do not each read the line to its end.
  size_t regex_close(size_t start) {
    const auto bit = [](bool in_class) { return static_cast<uint8_t>(in_class ? 2 : 1); };
    bool in_class = false;
    size_t j = start;
    while (j < s_.size()) {
      if (!regex_failed_.empty() && (regex_failed_[j] & bit(in_class)) != 0) break;
      const char c = s_[j];
      if (c == '\\') {
        j += 2;
        continue;
      }
      if (c == '\n') break;
      if (c == '[') in_class = true;
      else if (c == ']') in_class = false;
      else if (c == '/' && !in_class) return j;
      ++j;
    }
    if (regex_failed_.empty()) regex_failed_.assign(s_.size(), 0);
    in_class = false;
    for (size_t i = start; i < j && i < s_.size();) {
      regex_failed_[i] |= bit(in_class);
      const char c = s_[i];
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (c == '[') in_class = true;
      else if (c == ']') in_class = false;
      ++i;
    }
    return std::string_view::npos;
  }

  void heredoc() {
    const size_t k = k_;
    ++k_;
    if (at(k + 1) != '<') return;
    size_t p = k + 2;
    enum class Form { Plain, Indented, Three } form = Form::Plain;
    if (at(p) == '-' || at(p) == '~') {
      form = Form::Indented;
      ++p;
    } else if (at(p) == '<') {
      form = Form::Three;
      ++p;
      while (at(p) == ' ' || at(p) == '\t') ++p;
    }
    char quote = '\0';
    if (at(p) == '\'' || at(p) == '"') quote = s_[p++];
    if (!has(p) || !(is_alpha(s_[p]) || s_[p] == '_')) return;
    const size_t tag_start = p;
    while (has(p) && is_ident(s_[p])) ++p;
    const std::string_view tag = s_.substr(tag_start, p - tag_start);
    if (quote) {
      if (at(p) != quote) return;
      ++p;
    } else if (form == Form::Plain) {
      if (tag.size() < 2) return;
      for (char c : tag)
        if (!(tarv_core::ascii::is_upper(c) || tarv_core::ascii::is_digit(c) || c == '_')) return;
    }
    const size_t lf = s_.find('\n', p);
    if (lf == std::string_view::npos) return;
    const size_t body = lf + 1;
    size_t line = body;
    size_t n = 0;
    // Lines an earlier opener of this tag already found to end nothing are
    // not read again.
    Unterminated& known = unterminated_[std::pair(std::string(tag), form == Form::Three)];
    if (known.lines != 0 && known.from <= body && body <= known.until) {
      n = known.lines - static_cast<size_t>(std::count(s_.begin() + static_cast<std::ptrdiff_t>(known.from),
                                                       s_.begin() + static_cast<std::ptrdiff_t>(body), '\n'));
      line = known.until;
    }
    for (; n < kMaxHeredocLines && line < s_.size(); ++n) {
      size_t eol = s_.find('\n', line);
      if (eol == std::string_view::npos) eol = s_.size();
      std::string_view t = s_.substr(line, eol - line);
      while (!t.empty() && is_ws(t.front())) t.remove_prefix(1);
      while (!t.empty() && is_ws(t.back())) t.remove_suffix(1);
      const bool ends = t == tag || (form == Form::Three && t.starts_with(tag) && t.size() > tag.size() &&
                                     !is_ident(t[tag.size()]));
      if (ends) {
        push(k, eol, body, line);
        return;
      }
      line = eol + 1;
    }
    known = Unterminated{body, std::min(line, s_.size()), n};
  }

  void raw() {
    const size_t k = k_;
    ++k_;
    bool starts = k == 0 || !is_ident(s_[k - 1]);
    if (!starts && s_[k - 1] == 'b') starts = k == 1 || !is_ident(s_[k - 2]);
    if (!starts) return;
    size_t p = k + 1;
    size_t hashes = 0;
    while (at(p) == '#' && hashes <= kMaxRawHashes) {
      ++p;
      ++hashes;
    }
    if (hashes > kMaxRawHashes || at(p) != '"') return;
    // r""" opens a raw triple-quoted literal (Python): the quote rule reads it
    // from the next byte, else the first two quotes would close an empty raw
    // string and the third would open a literal running to the next quote.
    if (hashes == 0 && at(p + 1) == '"' && at(p + 2) == '"') return;
    if (raw_open_[hashes]) return;
    const size_t body = p + 1;
    for (size_t j = body; j < s_.size(); ++j) {
      // In Python a backslash keeps the quote after it in the body.
      if (python_ && s_[j] == '\\') {
        ++j;
        continue;
      }
      if (s_[j] != '"') continue;
      size_t h = 0;
      while (h < hashes && at(j + 1 + h) == '#') ++h;
      if (h == hashes) {
        push(k, j + 1 + hashes, body, j);
        return;
      }
    }
    raw_open_[hashes] = true;
  }

  void verbatim() {
    const size_t k = k_;
    ++k_;
    size_t q;
    if (s_[k] == '@' && at(k + 1) == '"') q = k + 1;
    else if ((s_[k] == '$' && at(k + 1) == '@' && at(k + 2) == '"') || (s_[k] == '@' && at(k + 1) == '$' && at(k + 2) == '"'))
      q = k + 2;
    else
      return;
    if (verbatim_open_) return;
    for (size_t j = q + 1; j < s_.size(); ++j) {
      if (s_[j] != '"') continue;
      if (at(j + 1) == '"') {
        ++j;
        continue;
      }
      push(k, j + 1, q + 1, j);
      return;
    }
    verbatim_open_ = true;
  }

  // The `lines` lines that start in [from, until) hold no terminator of a
  // heredoc tag: openers of one tag a few lines apart look at the same
  // lines, and each is read once instead of once per opener.
  struct Unterminated {
    size_t from = 0;
    size_t until = 0;
    size_t lines = 0;
  };

  std::string_view s_;
  size_t k_ = 0;
  std::vector<Lit>& out_;
  std::map<std::pair<std::string, bool>, Unterminated> unterminated_;
  // Per offset, the states of a regular expression scan known to fail from
  // there: 1 outside a class, 2 inside one. Empty until a scan fails.
  std::vector<uint8_t> regex_failed_;
  std::array<bool, 3> open_{};
  std::array<bool, 3> triple_open_{};
  std::array<bool, kMaxRawHashes + 1> raw_open_{};
  bool verbatim_open_ = false;
  bool python_ = false;
};

bool builder_chars(std::string_view s) {
  for (char c : s)
    if (!(is_ident(c) || c == '$' || c == '-' || c == '.' || c == '>')) return false;
  return true;
}

bool builder_gap(std::string_view trimmed) {
  std::string b;
  b.reserve(trimmed.size());
  for (char c : trimmed)
    if (!is_ws(c)) b.push_back(c);
  std::string_view g = b;
  if (g.starts_with(';')) g.remove_prefix(1);
  if (g.ends_with("+=") || g.ends_with(".=")) {
    std::string_view before = g.substr(0, g.size() - 2);
    if (!before.empty() && builder_chars(before)) return true;
  }
  if (!g.starts_with(')')) return false;
  g.remove_prefix(1);
  if (g.starts_with(';')) g.remove_prefix(1);
  if (g.size() <= 1 || g.back() != '(') return false;
  std::string_view call = g.substr(0, g.size() - 1);
  const size_t sep = call.find_last_of(".>");
  if (sep == std::string_view::npos) return false;
  static constexpr std::array<std::string_view, 7> kAppends = {"push",   "write",      "Append",     "append",
                                                               "concat", "AppendLine", "WriteString"};
  const std::string_view name = call.substr(sep + 1);
  bool known = false;
  for (std::string_view a : kAppends) known = known || name == a;
  return known && builder_chars(call.substr(0, sep));
}

}  // namespace

Joint joint(std::string_view text, const Lit& prev, const Lit& next) {
  if (next.start < prev.end || next.start > text.size()) return Joint::Separate;
  const size_t gap = next.start - prev.end;
  if (gap > kMaxJointGap) return Joint::Separate;
  if (gap == 0) return Joint::Concatenated;
  const std::string_view g = text.substr(prev.end, gap);
  size_t others = 0;
  bool joiner = true;
  for (char c : g) {
    if (is_ws(c)) continue;
    ++others;
    joiner = joiner && (c == '+' || c == '.' || c == '\\');
  }
  if (others <= 1 && joiner) return Joint::Concatenated;
  std::string_view t = g;
  while (!t.empty() && is_ws(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_ws(t.back())) t.remove_suffix(1);
  if (!(t.front() == ')' || t.front() == ';' || t.back() == '=')) return Joint::Separate;
  return builder_gap(t) ? Joint::Builder : Joint::Separate;
}

Lexicon lexicon_for_path(std::string_view path) {
  const tarv_code_domain::languages::Language* lang = tarv_code_domain::languages::of_path(path);
  return lang && lang->word == "python" ? Lexicon::Python : Lexicon::Common;
}

JoinedLiterals joined_literals(std::string_view text, Lexicon lexicon) {
  JoinedLiterals out;
  joined_literals_into(text, out, lexicon);
  return out;
}

void joined_literals_into(std::string_view text, JoinedLiterals& out, Lexicon lexicon) {
  out.lits.clear();
  out.joints.clear();
  Lexer(text, out.lits, lexicon).run();
  out.joints.reserve(out.lits.size());
  for (size_t i = 0; i < out.lits.size(); ++i)
    out.joints.push_back(i == 0 ? Joint::Separate : joint(text, out.lits[i - 1], out.lits[i]));
}

std::vector<LitRun> JoinedLiterals::groups() const {
  std::vector<LitRun> out;
  each_group([&](const LitRun& run) { out.push_back(run); });
  return out;
}

JoinedGroup join_group(std::string_view text, const LitRun& run) {
  JoinedGroup g;
  for (size_t i = 0; i < run.lits.size(); ++i) {
    const Lit& l = run.lits[i];
    if (run.joints[i] == Joint::Builder) g.text.push_back('\n');
    const size_t len = l.body_end >= l.body_start ? l.body_end - l.body_start : 0;
    g.map.push_back({l.body_start, g.text.size(), len});
    g.text.append(text.substr(l.body_start, len));
  }
  return g;
}

std::string blank_escapes(std::string_view text) {
  std::string out(text);
  size_t i = 0;
  while (i < out.size()) {
    if (out[i] != '\\' || i + 1 >= out.size()) {
      ++i;
      continue;
    }
    const char e = out[i + 1];
    if (e == 'n' || e == 'r' || e == 't') out[i] = out[i + 1] = ' ';
    i += 2;
  }
  return out;
}

size_t map_offset(const OffsetMap& map, size_t p) {
  if (map.empty()) return p;
  // The joined offsets grow with the literals, so the entry is found by a
  // binary search: a statement of thousands of literals and tables does not
  // walk its map once per table.
  auto after = std::upper_bound(map.begin(), map.end(), p, [](size_t v, const MapEntry& m) { return v < m.joined; });
  const MapEntry* e = after == map.begin() ? &map.front() : &*(after - 1);
  const size_t at = e->source + (p >= e->joined ? p - e->joined : 0);
  return at < e->source ? e->source : at;
}

}  // namespace tarv_code_extractors::data_entities
