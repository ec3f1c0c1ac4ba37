#include "core/src/glob.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <span>
#include <utility>

#include "core/src/unicode.h"

namespace tarv_core::glob {

namespace {

// Bytes that are not valid UTF-8 decode to values beyond Unicode, so that
// they match only themselves.
constexpr char32_t kBadByteBase = 0x110000;

std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (!ok) {
      out.push_back(kBadByteBase + c);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

void append_char(std::string& out, char32_t cp) {
  if (cp >= kBadByteBase) {
    out += static_cast<char>(cp - kBadByteBase);
  } else if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

enum class Tok : uint8_t {
  Literal,
  Any,        // ?
  Star,       // * within one path part
  Class,
  MatchAll,   // a glob that is just **
  RecursivePrefix,      // **/ at the start: any leading directories, or none
  RecursiveSuffix,      // /** at the end: anything below
  RecursiveZeroOrMore,  // /**/ inside: one slash or any directories between slashes
  Alternates,
};

struct Token {
  Tok kind = Tok::Literal;
  char32_t c = 0;
  uint32_t cls = 0;
  std::vector<std::vector<Token>> alts;
};

}  // namespace

class Compiler {
 public:
  explicit Compiler(Glob& g) : g_(g) {}

  bool tokenize(const std::vector<char32_t>& p, std::vector<Token>& out, std::string& error);
  void emit(const std::vector<Token>& toks);

 private:
  Glob& g_;
  using Op = Glob::Op;

  uint32_t push(Op op, uint32_t a = 0, uint32_t b = 0) {
    g_.prog_.push_back(Glob::Inst{op, a, b});
    return static_cast<uint32_t>(g_.prog_.size() - 1);
  }
  uint32_t here() const { return static_cast<uint32_t>(g_.prog_.size()); }
  void emit_any_loop(Op op) {
    uint32_t l = push(Op::Split, 0, 0);
    push(op);
    push(Op::Jump, l);
    g_.prog_[l].a = l + 1;
    g_.prog_[l].b = here();
  }
  // (.*/)? : nothing, or anything that ends in a slash.
  void emit_optional_dirs() {
    uint32_t l0 = push(Op::Split, 0, 0);
    uint32_t l1 = push(Op::Split, 0, 0);
    push(Op::AnyChar);
    push(Op::Jump, l1);
    uint32_t slash = push(Op::Char, U'/');
    g_.prog_[l0].a = l1;
    g_.prog_[l1].a = l1 + 1;
    g_.prog_[l1].b = slash;
    g_.prog_[l0].b = here();
  }
  void emit_one(const Token& t);
  // `**` inside a part, and a run of `*`, match what one `*` matches: one
  // loop, not one per star, so a long run cannot make every character step
  // through every loop.
  static void push_star(std::vector<Token>& t) {
    if (t.empty() || t.back().kind != Tok::Star) t.push_back(Token{Tok::Star, 0, 0, {}});
  }
  bool parse_class(const std::vector<char32_t>& p, size_t& i, std::vector<Token>& target, std::string& error);
  // The positions from which a class body, past its first member, was once
  // read to the end of the pattern without a closing `]`: read from there
  // again it ends the same way. A line of unclosed `[` would otherwise read
  // the rest of the line once per bracket.
  std::vector<bool> unclosed_from_;
};

namespace {

// A POSIX class ("[:digit:]") at `j` inside a bracket expression, read as
// git reads it, in the C locale: its ranges are added and the position past
// its closing ":]" returned. 0 when there is none or the name is unknown
// (the characters are then members as written).
size_t posix_class(const std::vector<char32_t>& p, size_t j, std::vector<Glob::Range>& ranges) {
  if (j + 1 >= p.size() || p[j] != U'[' || p[j + 1] != U':') return 0;
  size_t k = j + 2;
  std::string name;
  while (k < p.size() && name.size() < 8 && p[k] >= U'a' && p[k] <= U'z')
    name.push_back(static_cast<char>(p[k++]));
  if (k + 1 >= p.size() || p[k] != U':' || p[k + 1] != U']') return 0;
  struct Named {
    std::string_view name;
    std::string_view spans;  // pairs of first and last characters
  };
  static constexpr Named kClasses[] = {
      {"alnum", "09AZaz"}, {"alpha", "AZaz"}, {"blank", "  \t\t"},   {"cntrl", "\x01\x1f\x7f\x7f"},
      {"digit", "09"},     {"graph", "!~"},   {"lower", "az"},       {"print", " ~"},
      {"punct", "!/:@[`{~"}, {"space", "\t\r  "}, {"upper", "AZ"}, {"xdigit", "09AFaf"},
  };
  for (const Named& n : kClasses) {
    if (n.name != name) continue;
    for (size_t i = 0; i + 1 < n.spans.size(); i += 2)
      ranges.push_back(Glob::Range{static_cast<char32_t>(n.spans[i]), static_cast<char32_t>(n.spans[i + 1])});
    return k + 2;
  }
  return 0;
}

}  // namespace

bool Compiler::parse_class(const std::vector<char32_t>& p, size_t& i, std::vector<Token>& target,
                           std::string& error) {
  // At '['. An unclosed class is a literal '['.
  size_t j = i + 1;
  Glob::CharClass cls;
  if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) {
    cls.negated = true;
    ++j;
  }
  bool first = true;
  if (unclosed_from_.size() < p.size()) unclosed_from_.resize(p.size(), false);
  std::vector<size_t> read;  // the positions past the first member
  for (;;) {
    const bool known_unclosed = !first && j < p.size() && unclosed_from_[j];
    if (!first && j < p.size() && !known_unclosed) read.push_back(j);
    if (j >= p.size() || known_unclosed) {
      for (size_t r : read) unclosed_from_[r] = true;
      target.push_back(Token{Tok::Literal, U'[', 0, {}});
      ++i;
      return true;
    }
    char32_t c = p[j];
    if (c == U']' && !first) break;
    first = false;
    if (size_t end = posix_class(p, j, cls.ranges); end != 0) {
      j = end;
      continue;
    }
    if (c == U'\\' && j + 1 < p.size()) c = p[++j];
    char32_t hi = c;
    if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
      j += 2;
      hi = p[j];
      if (hi == U'\\' && j + 1 < p.size()) hi = p[++j];
      if (c > hi) {
        std::string lo_s, hi_s;
        append_char(lo_s, c);
        append_char(hi_s, hi);
        error = "invalid range; '" + lo_s + "' > '" + hi_s + "'";
        return false;
      }
    }
    cls.ranges.push_back(Glob::Range{c, hi});
    ++j;
  }
  g_.classes_.push_back(std::move(cls));
  target.push_back(Token{Tok::Class, 0, static_cast<uint32_t>(g_.classes_.size() - 1), {}});
  i = j + 1;
  return true;
}

bool Compiler::tokenize(const std::vector<char32_t>& p, std::vector<Token>& out, std::string& error) {
  bool in_alt = false;
  std::vector<std::vector<Token>> alts;
  auto target = [&]() -> std::vector<Token>& { return in_alt ? alts.back() : out; };
  size_t i = 0;
  const size_t n = p.size();
  while (i < n) {
    char32_t c = p[i];
    switch (c) {
      case U'\\':
        if (i + 1 >= n) {
          error = "dangling '\\'";
          return false;
        }
        target().push_back(Token{Tok::Literal, p[i + 1], 0, {}});
        i += 2;
        break;
      case U'?':
        target().push_back(Token{Tok::Any, 0, 0, {}});
        ++i;
        break;
      case U'[':
        if (!parse_class(p, i, target(), error)) return false;
        break;
      case U'{':
        if (in_alt) {
          error = "nested alternate groups are not allowed";
          return false;
        }
        in_alt = true;
        alts.assign(1, {});
        ++i;
        break;
      case U'}':
        if (!in_alt) {
          error = "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
          return false;
        }
        in_alt = false;
        out.push_back(Token{Tok::Alternates, 0, 0, std::move(alts)});
        alts.clear();
        ++i;
        break;
      case U',':
        if (in_alt) alts.emplace_back();
        else target().push_back(Token{Tok::Literal, U',', 0, {}});
        ++i;
        break;
      case U'*': {
        if (i + 1 >= n || p[i + 1] != U'*') {
          push_star(target());
          ++i;
          break;
        }
        // `**` counts only as a whole path part; elsewhere it is a plain `*`.
        char32_t prev = i > 0 ? p[i - 1] : 0;
        size_t after = i + 2;
        bool at_end = after >= n;
        char32_t next = at_end ? 0 : p[after];
        bool alt_start = in_alt && (prev == U'{' || prev == U',');
        bool alt_end = in_alt && (next == U',' || next == U'}');
        bool glob_start = i == 0;
        bool prev_ok = glob_start || prev == U'/' || alt_start;
        bool next_ok = at_end || next == U'/' || alt_end;
        i = after;
        std::vector<Token>& t = target();
        if (!prev_ok || !next_ok) {
          push_star(t);
          break;
        }
        if (glob_start || alt_start) {
          if (next == U'/') {
            ++i;
            t.push_back(Token{Tok::RecursivePrefix, 0, 0, {}});
          } else {
            t.push_back(Token{Tok::MatchAll, 0, 0, {}});
          }
          break;
        }
        Tok kind = next == U'/' ? Tok::RecursiveZeroOrMore : Tok::RecursiveSuffix;
        if (next == U'/') ++i;
        // Right after another `**` part (which took the slash between them):
        // `**/**` means what one `**` means, and kept apart each would want
        // a slash of its own, so `a/**/**/b` would never match `a/b`.
        if (!t.empty() && (t.back().kind == Tok::RecursivePrefix || t.back().kind == Tok::RecursiveZeroOrMore)) {
          Tok& last = t.back().kind;
          if (last == Tok::RecursivePrefix) last = kind == Tok::RecursiveSuffix ? Tok::MatchAll : Tok::RecursivePrefix;
          else last = kind;
          break;
        }
        // Preceded by a slash: that slash becomes part of the token.
        if (!t.empty() && t.back().kind == Tok::Literal && t.back().c == U'/') t.pop_back();
        t.push_back(Token{kind, 0, 0, {}});
        break;
      }
      default:
        target().push_back(Token{Tok::Literal, c, 0, {}});
        ++i;
        break;
    }
  }
  if (in_alt) {
    error = "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)";
    return false;
  }
  return true;
}

void Compiler::emit_one(const Token& t) {
  switch (t.kind) {
    case Tok::Literal: push(Op::Char, t.c); break;
    case Tok::Any: push(Op::AnyNotSep); break;
    case Tok::Star: emit_any_loop(Op::AnyNotSep); break;
    case Tok::Class: push(Op::Class, t.cls); break;
    case Tok::MatchAll: emit_any_loop(Op::AnyChar); break;
    case Tok::RecursivePrefix: emit_optional_dirs(); break;
    case Tok::RecursiveSuffix:
      push(Op::Char, U'/');
      emit_any_loop(Op::AnyChar);
      break;
    case Tok::RecursiveZeroOrMore:
      push(Op::Char, U'/');
      emit_optional_dirs();
      break;
    case Tok::Alternates: {
      std::vector<uint32_t> exits;
      for (size_t k = 0; k < t.alts.size(); ++k) {
        uint32_t split = 0;
        bool last = k + 1 == t.alts.size();
        if (!last) split = push(Op::Split, 0, 0);
        if (!last) g_.prog_[split].a = here();
        emit(t.alts[k]);
        if (!last) {
          exits.push_back(push(Op::Jump, 0));
          g_.prog_[split].b = here();
        }
      }
      for (uint32_t e : exits) g_.prog_[e].a = here();
      break;
    }
  }
}

void Compiler::emit(const std::vector<Token>& toks) {
  for (const Token& t : toks) emit_one(t);
}

std::optional<Glob> Glob::compile(std::string_view pattern, std::string& error) {
  Glob g;
  Compiler c(g);
  std::vector<Token> toks;
  if (!c.tokenize(decode(pattern), toks, error)) return std::nullopt;
  c.emit(toks);
  g.prog_.push_back(Inst{Op::Match, 0, 0});
  // The literal characters the glob ends with end every path it matches,
  // and each run of literal characters stands in it whole: the longest run
  // before the end is kept as well.
  size_t k = toks.size();
  while (k > 0 && toks[k - 1].kind == Tok::Literal) --k;
  for (size_t i = k; i < toks.size(); ++i) g.suffix_.push_back(toks[i].c);
  size_t best_at = 0, best_len = 0;
  for (size_t i = 0; i < k;) {
    size_t j = i;
    while (j < k && toks[j].kind == Tok::Literal) ++j;
    if (j - i > best_len) {
      best_at = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  if (best_len > 1)
    for (size_t i = best_at; i < best_at + best_len; ++i) g.needle_.push_back(toks[i].c);
  return g;
}

namespace {

// The simulation's lists live on the thread and serve run after run: a
// walk asks every ignore line about every path, and a fresh set of lists
// per question cost more than the matching.
struct RunLists {
  std::vector<uint32_t> cur, next, stack;
  std::vector<uint32_t> mark;  // a state's last generation
  uint32_t gen = 0;
};

// Thompson simulation: every live state advances together, so matching is
// linear in the path length whatever the pattern.
bool run(const std::vector<Glob::Inst>& prog, const std::vector<Glob::CharClass>& classes,
         std::span<const char32_t> input) {
  using Op = Glob::Op;
  const size_t n = prog.size();
  thread_local RunLists lists;
  std::vector<uint32_t>& cur = lists.cur;
  std::vector<uint32_t>& next = lists.next;
  std::vector<uint32_t>& stack = lists.stack;
  std::vector<uint32_t>& mark = lists.mark;
  // Generations only grow, so marks left by earlier runs never match; on
  // wrapping around they are cleared.
  if (mark.size() < n) mark.resize(n, 0);
  if (uint64_t{lists.gen} + input.size() + 2 > UINT32_MAX) {
    std::fill(mark.begin(), mark.end(), 0);
    lists.gen = 0;
  }
  uint32_t& gen = lists.gen;
  ++gen;
  cur.clear();
  next.clear();
  stack.clear();
  auto add = [&](std::vector<uint32_t>& list, uint32_t pc) {
    stack.push_back(pc);
    while (!stack.empty()) {
      uint32_t p = stack.back();
      stack.pop_back();
      if (mark[p] == gen) continue;
      mark[p] = gen;
      const auto& in = prog[p];
      if (in.op == Op::Split) {
        stack.push_back(in.b);
        stack.push_back(in.a);
      } else if (in.op == Op::Jump) {
        stack.push_back(in.a);
      } else {
        list.push_back(p);
      }
    }
  };
  add(cur, 0);
  for (char32_t c : input) {
    ++gen;
    next.clear();
    for (uint32_t pc : cur) {
      const auto& in = prog[pc];
      bool step = false;
      switch (in.op) {
        case Op::Char: step = c == in.a; break;
        case Op::AnyNotSep: step = c != U'/'; break;
        case Op::AnyChar: step = true; break;
        case Op::Class: {
          if (c == U'/') break;
          bool hit = false;
          for (const auto& r : classes[in.a].ranges)
            if (c >= r.lo && c <= r.hi) {
              hit = true;
              break;
            }
          step = hit != classes[in.a].negated;
          break;
        }
        default: break;
      }
      if (step) add(next, pc + 1);
    }
    std::swap(cur, next);
    if (cur.empty()) return false;
  }
  for (uint32_t pc : cur)
    if (prog[pc].op == Op::Match) return true;
  return false;
}

}  // namespace

bool Glob::matches_chars(std::span<const char32_t> path) const {
  if (path.size() < suffix_.size() || !std::equal(suffix_.begin(), suffix_.end(), path.end() - suffix_.size()))
    return false;
  if (!needle_.empty() && std::search(path.begin(), path.end(), needle_.begin(), needle_.end()) == path.end())
    return false;
  return run(prog_, classes_, path);
}

bool Glob::matches(std::string_view path) const {
  auto cps = decode(path);
  return matches_chars(cps);
}

std::optional<std::string> Gitignore::add_line(std::string_view line) {
  if (!line.empty() && line[0] == '#') return std::nullopt;
  // Trailing white space goes, up to a blank a backslash escapes: `x\  `
  // keeps one blank, while in `x\\ ` the backslash is itself escaped and the
  // blank goes.
  auto cps = decode(line);
  size_t keep = cps.size();
  while (keep > 0 && tarv_core::unicode::is_white_space(cps[keep - 1])) {
    size_t backslashes = 0;
    while (backslashes + 1 < keep && cps[keep - 2 - backslashes] == U'\\') ++backslashes;
    if (backslashes % 2 == 1) break;
    --keep;
  }
  if (keep == cps.size()) return add_line_trimmed(line);
  std::string trimmed;
  for (size_t k = 0; k < keep; ++k) append_char(trimmed, cps[k]);
  return add_line_trimmed(trimmed);
}

std::optional<std::string> Gitignore::add_line_trimmed(std::string_view line) {
  if (line.empty()) return std::nullopt;
  const std::string original(line);
  Line out;
  bool absolute = false;
  if (line.starts_with("\\!") || line.starts_with("\\#")) {
    line.remove_prefix(1);
  } else {
    if (line.starts_with("!")) {
      out.whitelist = true;
      line.remove_prefix(1);
    }
    if (line.starts_with("/")) {
      // A leading slash anchors the pattern at the root.
      line.remove_prefix(1);
      absolute = true;
    }
  }
  if (line.ends_with("/")) {
    out.dir_only = true;
    line.remove_suffix(1);
    if (line.ends_with("\\")) line.remove_suffix(1);
  }
  std::string actual(line);
  // Without an inner slash a pattern matches a name at any depth.
  if (!absolute && actual.find('/') == std::string::npos && !actual.starts_with("**/") && actual != "**")
    actual = "**/" + actual;
  // `dir/**` matches what is inside the directory, not the directory.
  if (actual.ends_with("/**")) actual += "/*";
  std::string reason;
  auto g = Glob::compile(actual, reason);
  if (!g) return "error parsing glob '" + original + "': " + reason;
  out.glob = std::move(*g);
  lines_.push_back(std::move(out));
  return std::nullopt;
}

Match Gitignore::matched_chars(std::span<const char32_t> path, bool is_dir) const {
  for (size_t i = lines_.size(); i-- > 0;) {
    const Line& l = lines_[i];
    if (l.dir_only && !is_dir) continue;
    if (l.glob.matches_chars(path)) return l.whitelist ? Match::Whitelist : Match::Ignore;
  }
  return Match::None;
}

Match Gitignore::matched(std::string_view path, bool is_dir) const {
  if (lines_.empty()) return Match::None;
  auto cps = decode(path);
  return matched_chars(cps, is_dir);
}

Match Gitignore::matched_path_or_any_parents(std::string_view path, bool is_dir) const {
  if (lines_.empty()) return Match::None;
  // Decoded once: each parent is a start of the path's characters.
  const std::vector<char32_t> cps = decode(path);
  std::span<const char32_t> at(cps);
  Match m = matched_chars(at, is_dir);
  while (m == Match::None) {
    size_t slash = at.size();
    while (slash > 0 && at[slash - 1] != U'/') --slash;
    if (slash == 0) break;
    at = at.first(slash - 1);
    if (at.empty()) break;
    m = matched_chars(at, true);
  }
  return m;
}

}  // namespace tarv_core::glob
