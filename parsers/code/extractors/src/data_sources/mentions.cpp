#include "parsers/code/extractors/src/data_sources/mentions.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/src/ascii.h"

namespace tarv_code_extractors::data_sources {

namespace {

namespace ascii = tarv_core::ascii;

// How far back the context of a literal is read: a call's open parenthesis
// further away than this is not looked for.
constexpr uint64_t kContextReach = 2048;

bool is_ident(char c) { return ascii::is_alnum(c) || c == '_' || c == '$'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

constexpr std::array<std::string_view, 27> kCFamily = {"js",  "jsx", "mjs", "cjs",   "ts",     "tsx",   "mts",
                                                       "cts", "vue", "svelte", "go", "java",  "kt",    "kts",
                                                       "cs",  "swift", "dart", "scala", "sc",  "c",     "h",
                                                       "cc",  "cpp", "hpp",   "m",      "groovy", "sol"};
constexpr std::array<std::string_view, 4> kHcl = {"tf", "tfvars", "hcl", "php"};
constexpr std::array<std::string_view, 13> kHash = {"rb", "rake", "gemspec", "sh", "bash", "zsh", "ex",
                                                    "exs", "yaml", "yml", "toml", "r", "pl"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view ext) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view e) { return ascii::iequals(e, ext); });
}

// Components of a callee chain ('this.logger?.info', '$log->warn',
// 'Log::info'), lower case, without leading '_' and '$'.
std::vector<std::string> components(std::string_view chain) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    size_t skip = 0;
    while (skip < cur.size() && (cur[skip] == '_' || cur[skip] == '$')) ++skip;
    out.push_back(ascii::lower(std::string_view(cur).substr(skip)));
    cur.clear();
  };
  for (size_t i = 0; i < chain.size(); ++i) {
    char c = chain[i];
    if (c == '.' || c == '?' || c == ':' || c == '-' || c == '>') {
      if (!cur.empty()) flush();
      continue;
    }
    cur.push_back(c);
  }
  if (!cur.empty()) flush();
  return out;
}

bool is_logger_name(std::string_view c) {
  static constexpr std::string_view kNames[] = {"console", "log",    "slog",    "klog",  "glog",  "zlog",
                                                "logrus",  "log4j",  "log4net", "timber", "serilog", "nlog",
                                                "nslog",   "logging"};
  if (std::find(std::begin(kNames), std::end(kNames), c) != std::end(kNames)) return true;
  return c.find("logger") != std::string_view::npos;
}

bool is_print_name(std::string_view c) {
  static constexpr std::string_view kNames[] = {"puts", "echo", "print_r", "eprintln", "eprint", "debugprint",
                                                "writeline", "error_log", "warn"};
  if (std::find(std::begin(kNames), std::end(kNames), c) != std::end(kNames)) return true;
  return c.starts_with("print") || c.starts_with("fprint");
}

bool is_level_name(std::string_view c) {
  static constexpr std::string_view kNames[] = {"info",  "debug",  "warn",    "warning", "error", "fatal",
                                                "trace", "critical", "notice", "verbose", "infof", "debugf",
                                                "warnf", "fatalf", "tracef", "infow",   "debugw", "warnw",
                                                "errorw", "information"};
  return std::find(std::begin(kNames), std::end(kNames), c) != std::end(kNames);
}

// Whether a call of `chain` logs its arguments or names a description.
bool quiet_callee(std::string_view chain) {
  if (chain.empty()) return false;
  const std::vector<std::string> parts = components(chain);
  if (parts.empty()) return false;
  const std::string& last = parts.back();
  if (last == "description" || last == "setdescription" || last == "withdescription" || last == "describe")
    return true;
  if (is_print_name(last) || is_logger_name(last)) return true;
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if (is_logger_name(parts[i])) return true;
  // 'log.With(x).Info(' : the receiver is a call, so the level word decides.
  return chain.front() == '.' && is_level_name(last);
}

}  // namespace

std::optional<Syntax> mention_syntax(std::string_view path) {
  std::string_view name = path;
  if (size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (ascii::iequals(name, "Dockerfile")) return Syntax::Hash;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (listed(kCFamily, ext)) return Syntax::CFamily;
  if (listed(kHcl, ext)) return Syntax::Hcl;
  if (listed(kHash, ext)) return Syntax::Hash;
  return std::nullopt;
}

void Mentions::lex(Syntax syntax) {
  const std::string_view t = text_;
  const size_t n = t.size();
  const bool slash_comments = syntax != Syntax::Hash;
  const bool hash_comments = syntax != Syntax::CFamily;
  auto line_end = [&](size_t from) {
    size_t lf = t.find('\n', from);
    return lf == std::string_view::npos ? n : lf;
  };
  auto push = [&](size_t start, size_t end, Kind kind) {
    if (end > start) ranges_.push_back(Range{start, end, kind});
  };
  size_t i = 0;
  while (i < n) {
    const char c = t[i];
    const bool line_start = i == 0 || t[i - 1] == '\n';
    if ((slash_comments && c == '/' && i + 1 < n && t[i + 1] == '/') || (hash_comments && c == '#' && (i + 1 >= n || t[i + 1] != '{'))) {
      size_t end = line_end(i);
      push(i, end, Kind::Comment);
      i = end;
    } else if (slash_comments && c == '/' && i + 1 < n && t[i + 1] == '*') {
      size_t close = t.find("*/", i + 2);
      size_t end = close == std::string_view::npos ? n : close + 2;
      push(i, end, Kind::Comment);
      i = end;
    } else if (syntax == Syntax::Hash && line_start && t.substr(i).starts_with("=begin")) {
      size_t close = t.find("\n=end", i);
      size_t end = close == std::string_view::npos ? n : line_end(close + 1);
      push(i, end, Kind::Comment);
      i = end;
    } else if (syntax != Syntax::CFamily && c == '<' && i + 2 < n && t[i + 1] == '<' &&
               (ascii::is_alpha(t[i + 2]) || t[i + 2] == '-' || t[i + 2] == '~' || t[i + 2] == '"' || t[i + 2] == '\'')) {
      // A heredoc: the body runs to the line that holds its tag alone.
      size_t p = i + 2;
      while (p < n && (t[p] == '-' || t[p] == '~' || t[p] == '"' || t[p] == '\'')) ++p;
      size_t tag_start = p;
      while (p < n && is_ident(t[p])) ++p;
      std::string_view tag = t.substr(tag_start, p - tag_start);
      if (tag.empty()) {
        ++i;
        continue;
      }
      size_t end = n;
      for (size_t line = line_end(p); line < n; line = line_end(line + 1)) {
        size_t from = line + 1;
        while (from < n && (t[from] == ' ' || t[from] == '\t')) ++from;
        if (t.substr(from).starts_with(tag)) {
          size_t after = from + tag.size();
          if (after >= n || !is_ident(t[after])) {
            end = after;
            break;
          }
        }
      }
      push(i, end, Kind::String);
      i = end;
    } else if (c == '"' && i + 2 < n && t[i + 1] == '"' && t[i + 2] == '"') {
      size_t close = t.find("\"\"\"", i + 3);
      size_t end = close == std::string_view::npos ? n : close + 3;
      push(i, end, Kind::String);
      i = end;
    } else if (c == '"' || c == '\'' || c == '`') {
      // Plain quotes close on their line (an unclosed single quote is a
      // Rust lifetime or a Ruby character, not a literal); backticks may
      // span lines.
      size_t p = i + 1;
      bool closed = false;
      while (p < n) {
        if (t[p] == '\\') {
          p += 2;
          continue;
        }
        if (t[p] == c) {
          closed = true;
          break;
        }
        if (t[p] == '\n' && c != '`') break;
        ++p;
      }
      if (!closed && c == '\'') {
        ++i;
        continue;
      }
      size_t end = closed ? p + 1 : std::min(p, n);
      push(i, end, Kind::String);
      i = std::max(end, i + 1);
    } else {
      ++i;
    }
  }
}

const Mentions::Range* Mentions::range_at(uint64_t offset) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                             [](uint64_t o, const Range& r) { return o < r.start; });
  if (it == ranges_.begin()) return nullptr;
  --it;
  return offset < it->end ? &*it : nullptr;
}

// Whether the literal opening at `start` is a logger's argument or a
// description: read backwards to the key it is assigned to, or to the call
// whose arguments hold it.
bool Mentions::quiet_literal(uint64_t start) const {
  const std::string_view t = text_;
  const uint64_t floor = start > kContextReach ? start - kContextReach : 0;
  // A string prefix: f"...", $"...", @"...", r'...'.
  uint64_t p = start;
  for (int k = 0; k < 2 && p > floor && std::string_view("$@fFrRbBuUL").find(t[p - 1]) != std::string_view::npos; ++k) --p;
  if (p > floor && is_ident(t[p - 1])) p = start;
  auto back_blank = [&](uint64_t at) {  // the last non-blank byte before `at`
    while (at > floor && is_blank(t[at - 1])) --at;
    return at;
  };
  // The callee chain that ends right before `end`.
  auto chain_before = [&](uint64_t end) {
    uint64_t e = back_blank(end);
    uint64_t b = e;
    while (b > floor && (is_ident(t[b - 1]) || t[b - 1] == '.' || t[b - 1] == '?' || t[b - 1] == ':' ||
                         (t[b - 1] == '>' && b - 1 > floor && t[b - 2] == '-') || (t[b - 1] == '-' && b < e && t[b] == '>')))
      --b;
    return t.substr(b, e - b);
  };
  uint64_t j = back_blank(p);
  if (j == floor) return false;
  const char c = t[j - 1];
  if ((c == ':' && !(j - 1 > floor && t[j - 2] == ':')) || c == '=' ||
      (c == '>' && j - 1 > floor && t[j - 2] == '=')) {
    if (c == '=' && j - 1 > floor && std::string_view("=!<>").find(t[j - 2]) != std::string_view::npos) return false;
    uint64_t k = back_blank(c == '>' ? j - 2 : j - 1);
    if (k > floor && (t[k - 1] == '"' || t[k - 1] == '\'')) --k;
    uint64_t b = k;
    while (b > floor && (is_ident(t[b - 1]) || t[b - 1] == '-')) --b;
    return ascii::lower(t.substr(b, k - b)).ends_with("description");
  }
  if (c == '(') return quiet_callee(chain_before(j - 1));
  if (c == ',' || c == '+' || c == '.') {
    int depth = 0;
    for (uint64_t k = j - 1; k > floor; --k) {
      if (const Range* r = range_at(k - 1)) {
        k = r->start + 1;
        continue;
      }
      const char ch = t[k - 1];
      if (ch == ')' || ch == ']' || ch == '}') {
        ++depth;
      } else if (ch == '(') {
        if (depth == 0) return quiet_callee(chain_before(k - 1));
        --depth;
      } else if (ch == '[' || ch == '{') {
        if (depth == 0) return false;
        --depth;
      } else if (ch == ';' && depth == 0) {
        return false;
      }
    }
    return false;
  }
  // A call without parentheses: `logger.info "..."`, `puts "..."`.
  if (is_ident(c)) return quiet_callee(chain_before(j));
  return false;
}

bool Mentions::only_mentioned(uint64_t offset) {
  if (!built_) {
    built_ = true;
    if (auto syntax = mention_syntax(path_)) {
      active_ = true;
      lex(*syntax);
    }
  }
  if (!active_) return false;
  const Range* r = range_at(offset);
  if (!r) return false;
  return r->kind == Kind::Comment || quiet_literal(r->start);
}

}  // namespace tarv_code_extractors::data_sources
