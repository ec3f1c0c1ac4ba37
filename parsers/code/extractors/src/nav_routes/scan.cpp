#include "parsers/code/extractors/src/nav_routes/scan.h"

#include <algorithm>

#include "core/src/ascii.h"
#include "parsers/code/extractors/src/nav_routes/readers.h"

namespace tarv_code_extractors::nav_routes {

const Key* Obj::key(std::string_view name) const {
  for (const Key& k : keys)
    if (k.name == name) return &k;
  return nullptr;
}

namespace {

enum class FrameKind { Object, Array, Group, Template, Substitution };

struct Frame {
  FrameKind kind;
  size_t open = 0;
  std::vector<Key> keys;
  bool expecting_key = false;
  bool in_value = false;
  // The index of the nearest frame at or below this one that a `}` stops
  // at (an object, a substitution or a template literal), or npos: a `}`
  // finds it without looking at each frame of a deep stack.
  size_t brace_stop = std::string_view::npos;
};

// The previous significant token, for telling a regular expression from a
// division.
struct Prev {
  enum class Kind { Start, Punct, Word, Operand } kind = Kind::Start;
  char punct = 0;
  std::string_view word;
};

bool regex_may_follow(const Prev& prev) {
  switch (prev.kind) {
    case Prev::Kind::Start: return true;
    case Prev::Kind::Operand: return false;
    case Prev::Kind::Punct: return std::string_view("!%&(*+,-:;=?[^{|~").find(prev.punct) != std::string_view::npos;
    case Prev::Kind::Word:
      return tarv_core::ascii::is_one_of(prev.word, {"in", "of", "new", "case", "void", "throw", "yield", "await",
                                                     "return", "typeof", "delete"});
  }
  return false;
}

constexpr bool is_key_gap(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text), regex_(text) {}

  std::vector<Obj> run() {
    const size_t n = text_.size();
    size_t i = 0;
    while (i < n) {
      if (!stack_.empty() && stack_.back().kind == FrameKind::Template) {
        i = in_template(i);
        token_end_ = i;
        continue;
      }
      const char c = text_[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
        ++i;
        continue;
      }
      if (c == '/' && i + 1 < n && (text_[i + 1] == '/' || text_[i + 1] == '*')) {
        const bool line = text_[i + 1] == '/';
        const size_t stop = line ? text_.find('\n', i) : text_.find("*/", i + 2);
        if (stop == std::string_view::npos) break;  // an unterminated comment ends the scan
        i = line ? stop : stop + 2;
        continue;
      }
      if (c == '"' || c == '\'') {
        i = string_token(i);
      } else if (is_ident_byte(c)) {
        i = word_token(i);
      } else {
        i = punct(i);
      }
      token_end_ = i;
    }
    std::stable_sort(found_.begin(), found_.end(), [](const Obj& a, const Obj& b) { return a.start < b.start; });
    return std::move(found_);
  }

 private:
  Frame* top_object() {
    return !stack_.empty() && stack_.back().kind == FrameKind::Object ? &stack_.back() : nullptr;
  }

  // Where the value of the object's last key ends: after its last token,
  // so that white space and a comment before the `,` or `}` stay out.
  size_t value_end(const Frame& f, size_t at) const {
    return f.keys.empty() ? at : std::max(f.keys.back().start, std::min(token_end_, at));
  }

  void clear_expecting() {
    if (Frame* f = top_object()) f->expecting_key = false;
  }

  // A key when the top object expects one and `:` follows; answers the
  // offset after the `:` or npos.
  size_t try_key(std::string_view name, size_t after) {
    Frame* f = top_object();
    if (!f || !f->expecting_key) return std::string_view::npos;
    size_t k = after;
    while (k < text_.size() && is_key_gap(text_[k])) ++k;
    if (k >= text_.size() || text_[k] != ':') return std::string_view::npos;
    f->keys.push_back(Key{std::string(name), k + 1, k + 1});
    f->in_value = true;
    f->expecting_key = false;
    prev_ = Prev{Prev::Kind::Punct, ':', {}};
    return k + 1;
  }

  size_t in_template(size_t i) {
    const char c = text_[i];
    if (c == '\\') return i + 2;
    if (c == '$' && i + 1 < text_.size() && text_[i + 1] == '{') {
      push(Frame{FrameKind::Substitution, i + 1, {}, false, false});
      prev_ = Prev{Prev::Kind::Punct, '{', {}};
      return i + 2;
    }
    if (c == '`') {
      stack_.pop_back();
      prev_ = Prev{Prev::Kind::Operand, 0, {}};
    }
    return i + 1;
  }

  size_t string_token(size_t i) {
    const char q = text_[i];
    size_t j = i + 1;
    bool closed = false;
    while (j < text_.size()) {
      const char c = text_[j];
      if (c == '\\') {
        j += 2;
        continue;
      }
      if (c == q) {
        closed = true;
        ++j;
        break;
      }
      if (c == '\n') break;
      ++j;
    }
    j = std::min(j, text_.size());
    if (closed) {
      const size_t after = try_key(text_.substr(i + 1, j - i - 2), j);
      if (after != std::string_view::npos) return after;
    }
    clear_expecting();
    prev_ = Prev{Prev::Kind::Operand, 0, {}};
    // A quote not closed on its line is a character of element text
    // (`<p>There's nothing here</p>`): the braces after it still count.
    return closed ? j : i + 1;
  }

  size_t word_token(size_t i) {
    size_t j = i;
    while (j < text_.size() && is_ident_byte(text_[j])) ++j;
    const std::string_view word = text_.substr(i, j - i);
    const size_t after = try_key(word, j);
    if (after != std::string_view::npos) return after;
    clear_expecting();
    prev_ = Prev{Prev::Kind::Word, 0, word};
    return j;
  }

  void close_object(Frame& f, size_t at) {
    if (f.in_value && !f.keys.empty()) f.keys.back().end = value_end(f, at);
    const bool route_like = std::any_of(f.keys.begin(), f.keys.end(),
                                        [](const Key& k) { return k.name == "path" || k.name == "index"; });
    if (route_like) found_.push_back(Obj{std::move(f.keys), f.open, at});
  }

  void push(Frame frame) {
    const bool stop = frame.kind == FrameKind::Object || frame.kind == FrameKind::Substitution ||
                      frame.kind == FrameKind::Template;
    frame.brace_stop = stop ? stack_.size() : stack_.empty() ? std::string_view::npos : stack_.back().brace_stop;
    stack_.push_back(std::move(frame));
  }

  // Closes the nearest object or substitution frame and the frames above
  // it; a template literal in between, or none, leaves the `}` ignored.
  void close_brace(size_t at) {
    if (stack_.empty()) return;
    const size_t k = stack_.back().brace_stop;
    if (k == std::string_view::npos || stack_[k].kind == FrameKind::Template) return;
    stack_.resize(k + 1);
    if (stack_.back().kind == FrameKind::Object) close_object(stack_.back(), at);
    stack_.pop_back();
  }

  // A regular-expression literal from `i`; npos when the `/` is a division.
  size_t regex_end(size_t i) { return regex_.find(i); }

  size_t punct(size_t i) {
    const char c = text_[i];
    auto open = [&](FrameKind kind) {
      clear_expecting();
      push(Frame{kind, i, {}, kind == FrameKind::Object, false});
    };
    switch (c) {
      case '{': open(FrameKind::Object); break;
      case '[': open(FrameKind::Array); break;
      case '(': open(FrameKind::Group); break;
      case '`': open(FrameKind::Template); return i + 1;
      case ',':
        if (Frame* f = top_object()) {
          if (f->in_value && !f->keys.empty()) f->keys.back().end = value_end(*f, i);
          f->in_value = false;
          f->expecting_key = true;
        }
        break;
      case ')':
        if (!stack_.empty() && stack_.back().kind == FrameKind::Group) stack_.pop_back();
        prev_ = Prev{Prev::Kind::Operand, 0, {}};
        return i + 1;
      case ']':
        if (!stack_.empty() && stack_.back().kind == FrameKind::Array) stack_.pop_back();
        prev_ = Prev{Prev::Kind::Operand, 0, {}};
        return i + 1;
      case '}':
        close_brace(i);
        prev_ = Prev{Prev::Kind::Operand, 0, {}};
        return i + 1;
      case '/':
        clear_expecting();
        if (regex_may_follow(prev_)) {
          const size_t end = regex_end(i);
          if (end != std::string_view::npos) {
            prev_ = Prev{Prev::Kind::Operand, 0, {}};
            return end;
          }
        }
        break;
      default: clear_expecting(); break;
    }
    prev_ = Prev{Prev::Kind::Punct, c, {}};
    return i + 1;
  }

  std::string_view text_;
  RegexEnds regex_;
  std::vector<Frame> stack_;
  std::vector<Obj> found_;
  Prev prev_;
  size_t token_end_ = 0;  // just past the last token read
};

}  // namespace

size_t RegexEnds::scan(size_t from, bool in_class, size_t& stop) const {
  size_t j = from;
  for (; j < text_.size(); ++j) {
    const char c = text_[j];
    if (c == '\n') break;
    if (c == '\\') {
      ++j;
    } else if (c == '[') {
      in_class = true;
    } else if (c == ']') {
      in_class = false;
    } else if (c == '/' && !in_class) {
      stop = j;
      return j + 1;
    }
  }
  stop = std::min(j, text_.size());
  return std::string_view::npos;
}

// The end of a scan standing at `at`, from what is remembered, or from a
// plain scan when nothing is.
size_t RegexEnds::known(size_t at, bool in_class) {
  if (at >= text_.size()) return std::string_view::npos;
  if (const uint32_t v = ends_[2 * at + in_class]; v != 0) return v == 1 ? std::string_view::npos : v - 2;
  size_t stop = 0;
  return scan(at, in_class, stop);
}

size_t RegexEnds::find(size_t slash) {
  const size_t n = text_.size();
  const size_t from = slash + 1;
  if (from >= n) return std::string_view::npos;
  size_t stop = 0;
  if (n >= UINT32_MAX - 2) return scan(from, false, stop);
  if (!ends_.empty() && ends_[2 * from] != 0) return known(from, false);
  const size_t end = scan(from, false, stop);
  if (end != std::string_view::npos) return end;
  // From the offset it stopped at back to its start, each offset's end in
  // either state follows from the ends after it.
  if (ends_.empty()) ends_.assign(2 * n + 2, 0);
  auto remember = [&](size_t at, bool in_class, size_t value) {
    ends_[2 * at + in_class] = value == std::string_view::npos ? 1 : static_cast<uint32_t>(value + 2);
  };
  for (size_t j = stop + 1; j-- > from;) {
    if (j >= n || text_[j] == '\n') {
      remember(j, false, std::string_view::npos);
      remember(j, true, std::string_view::npos);
      continue;
    }
    for (bool in_class : {false, true}) {
      size_t value;
      switch (text_[j]) {
        case '\\': value = known(j + 2, in_class); break;
        case '[': value = known(j + 1, true); break;
        case ']': value = known(j + 1, false); break;
        case '/': value = in_class ? known(j + 1, true) : j + 1; break;
        default: value = known(j + 1, in_class); break;
      }
      remember(j, in_class, value);
    }
  }
  return std::string_view::npos;
}

std::vector<Obj> scan_route_records(std::string_view text) { return Lexer(text).run(); }

}  // namespace tarv_code_extractors::nav_routes
