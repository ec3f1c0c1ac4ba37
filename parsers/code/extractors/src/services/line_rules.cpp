// Service rules that read a file line by line or search it for fixed
// markers instead of parsing class declarations.
#include <algorithm>
#include <cstring>
#include <optional>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/src/split.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/services/services.h"

namespace tarv_code_extractors::services {

namespace {

namespace uc = tarv_core::unicode;

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }


// The longest run at the start of `s` of bytes `ok` accepts.
template <typename Ok>
std::string_view run_of(std::string_view s, Ok ok) {
  size_t n = 0;
  while (n < s.size() && ok(s[n])) ++n;
  return s.substr(0, n);
}

std::string_view ident_run(std::string_view s) {
  return run_of(s, [](char c) { return alnum(c) || c == '_'; });
}

// The rest of the text after a position as trimmed lines, the rest of the
// line holding the position first: the first line that `skip` does not
// skip. The walk over whole lines is remembered, so a later position whose
// following lines were already walked over is answered without walking
// them again, and a run of skipped lines is read once however many markers
// stand before it.
template <typename Skip>
class LineWalk {
 public:
  LineWalk(std::string_view text, Skip skip) : t_(text), skip_(std::move(skip)) {}

  std::optional<std::string_view> first_after(size_t from) {
    if (from > t_.size()) return std::nullopt;
    if (!(line_known_ && from >= line_from_ && from <= line_end_)) {
      const size_t nl = t_.find('\n', from);
      line_from_ = from;
      line_end_ = nl == std::string_view::npos ? t_.size() : nl;
      line_known_ = true;
    }
    std::string_view line = uc::trim(t_.substr(from, line_end_ - from));
    if (!skip_(line)) return line;
    if (line_end_ == t_.size()) return std::nullopt;
    return from_line(line_end_ + 1);
  }

 private:
  // The first line not skipped among the whole lines from `start` on.
  std::optional<std::string_view> from_line(size_t start) {
    if (walked_ && start >= asked_ && start <= reached_) return found_;
    walked_ = true;
    asked_ = start;
    for (size_t from = start;;) {
      const size_t nl = t_.find('\n', from);
      std::string_view line = t_.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
      line = uc::trim(line);
      if (!skip_(line)) {
        reached_ = from;
        found_ = line;
        return found_;
      }
      if (nl == std::string_view::npos) break;
      from = nl + 1;
    }
    reached_ = t_.size();
    found_ = std::nullopt;
    return found_;
  }

  std::string_view t_;
  Skip skip_;
  // The line of the last position asked about.
  bool line_known_ = false;
  size_t line_from_ = 0;
  size_t line_end_ = 0;
  // The last walk: from the line start `asked_` to the line start `reached_`
  // of the line it found, or to the end of the text.
  bool walked_ = false;
  size_t asked_ = 0;
  size_t reached_ = 0;
  std::optional<std::string_view> found_;
};

// A class whose body is still being read: the indentation of its class
// line and where its answer goes.
struct OpenBody {
  size_t indent = 0;
  size_t slot = 0;
};

// One body line of the classes still open, innermost last (their class
// lines are indented ever deeper): the classes the line is not indented
// past end, and when the line is `wanted` it answers all that remain, which
// end too: the caller marks them and empties `open`. Each line is read once
// however deep classes nest. Returns whether it answered any.
bool body_line(std::vector<OpenBody>& open, size_t indent, bool wanted) {
  while (!open.empty() && open.back().indent >= indent) open.pop_back();
  return wanted && !open.empty();
}

// Whether a Ruby def, the text after "def ", defines call, self.call or
// perform.
bool defines_call(std::string_view def) {
  def = uc::trim_start(def);
  for (std::string_view w : {"self.call", "call", "perform"}) {
    if (!def.starts_with(w)) continue;
    std::string_view tail = def.substr(w.size());
    return tail.empty() || !(alnum(tail[0]) || tail[0] == '_' || tail[0] == '?' || tail[0] == '!' || tail[0] == '.');
  }
  return false;
}

bool strip_prefix(std::string_view& s, std::string_view p) {
  if (!s.starts_with(p)) return false;
  s.remove_prefix(p.size());
  return true;
}

}  // namespace

std::vector<Hit> ruby_classes(std::string_view text) {
  // Hits in the order of their class lines; a service object's waits for its
  // body to define call or perform.
  std::vector<std::pair<Hit, bool>> slots;
  std::vector<OpenBody> open;
  const auto lines = tarv_core::text::lines_of(text, tarv_core::text::FinalCr::Drop);
  for (size_t li = 0; li < lines.size(); ++li) {
    std::string_view t = uc::trim_start(lines[li]);
    const size_t indent = lines[li].size() - t.size();
    if (!t.empty() && body_line(open, indent, t.starts_with("def ") && defines_call(t.substr(4)))) {
      for (const OpenBody& o : open) slots[o.slot].second = true;
      open.clear();
    }
    if (!t.starts_with("class ")) continue;
    t = uc::trim_start(t.substr(6));
    std::string_view full = run_of(t, [](char c) { return alnum(c) || c == ':' || c == '_'; });
    size_t sep = full.rfind("::");
    std::string_view name = sep == std::string_view::npos ? full : full.substr(sep + 2);
    if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) continue;
    std::string_view after = uc::trim(t.substr(full.size()));
    if (after.starts_with('<')) {
      std::string_view super = run_of(uc::trim_start(after.substr(1)), [](char c) { return alnum(c) || c == ':' || c == '_'; });
      while (super.starts_with("::")) super.remove_prefix(2);
      if (super == "ActionController::Base" || super == "ApplicationController" || super == "ActionController::API" ||
          (name.size() >= 10 && name.ends_with("Controller") && super.size() >= 10 && super.ends_with("Controller")))
        slots.push_back({Hit(std::string(name), "rails_controller"), true});
    }
    if (name.size() >= 7 && name.ends_with("Service")) {
      open.push_back({indent, slots.size()});
      slots.push_back({Hit(std::string(name), "service_object"), false});
    }
  }
  std::vector<Hit> out;
  for (auto& [hit, keep] : slots)
    if (keep) out.push_back(std::move(hit));
  return out;
}

namespace {

constexpr std::string_view kInjectable = "@Injectable(";

// Decorator calls whose end a search that found none of its own passed
// over: the position of each call's "(" with the ")" that ends it, or npos,
// in text order.
using Noted = std::vector<std::pair<size_t, size_t>>;

// The ")" that ends the decorator call whose "(" is at `open`. When the
// text ends first, `noted` receives every further decorator call the
// search met outside quotes, with where that call ends: a search from its
// own "(" reads the same text the same way, and ends at the first ")" that
// brings this search's depth back to the depth before that "(".
std::optional<size_t> injectable_close(std::string_view t, size_t open, Noted& noted) {
  Noted met;
  absl::flat_hash_map<long, std::vector<size_t>> waiting;  // depth that ends a met call -> its entries
  size_t i = open + 1;
  long depth = 1;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"' || c == '\'' || c == '`') {
      size_t j = i + 1;
      while (j < t.size() && t[j] != c) j += t[j] == '\\' ? 2 : 1;
      i = j + 1;
      continue;
    }
    if (c == '(' && i + 1 >= kInjectable.size() &&
        t.substr(i + 1 - kInjectable.size(), kInjectable.size()) == kInjectable) {
      waiting[depth].push_back(met.size());
      met.emplace_back(i, std::string_view::npos);
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c == ')') {
      if (depth == 0) return i;
      if (auto w = waiting.find(depth); w != waiting.end()) {
        for (size_t k : w->second) met[k].second = i;
        waiting.erase(w);
      }
    }
    ++i;
  }
  noted = std::move(met);
  return std::nullopt;
}

}  // namespace

std::vector<std::string> injectable_classes(std::string_view t) {
  std::vector<std::string> out;
  LineWalk walk(t, [](std::string_view l) {
    return l.empty() || l.starts_with("//") || l.starts_with("/*") || l.starts_with(')') || l.starts_with('*') ||
           l.starts_with('@');
  });
  Noted noted;
  size_t pos = 0;
  while (true) {
    size_t at = t.find(kInjectable, pos);
    if (at == std::string_view::npos) break;
    const size_t open = at + kInjectable.size() - 1;
    std::optional<size_t> close;
    auto it = std::lower_bound(noted.begin(), noted.end(), std::pair<size_t, size_t>{open, 0});
    if (it != noted.end() && it->first == open) {
      if (it->second != std::string_view::npos) close = it->second;
    } else {
      close = injectable_close(t, open, noted);
    }
    if (!close) {
      pos = at + kInjectable.size();
      continue;
    }
    auto line = walk.first_after(*close + 1);
    if (line) {
      std::string_view l = *line;
      while (strip_prefix(l, "export ")) {}
      while (strip_prefix(l, "default ")) {}
      while (strip_prefix(l, "abstract ")) {}
      if (strip_prefix(l, "class ")) {
        std::string_view name = run_of(l, [](char c) { return alnum(c) || c == '$' || c == '_'; });
        if (!name.empty()) out.emplace_back(name);
      }
    }
    pos = *close + 1;
  }
  return out;
}

std::vector<std::string> annotated_classes(std::string_view t) {
  std::vector<std::string> out;
  for (std::string_view marker : {"@Service", "@RestController", "@Controller"}) {
    LineWalk walk(t, [](std::string_view l) {
      return l.empty() || l.starts_with("//") || l.starts_with("/*") || l.starts_with('*') || l.starts_with('@');
    });
    size_t pos = 0;
    while (true) {
      size_t at = t.find(marker, pos);
      if (at == std::string_view::npos) break;
      pos = at + 1;
      auto line = walk.first_after(at + marker.size());
      if (!line) continue;
      std::string_view l = *line;
      for (bool again = true; again;) {
        again = false;
        for (std::string_view m : {"public ", "final ", "abstract ", "open ", "sealed ", "data "})
          while (strip_prefix(l, m)) again = true;
      }
      if (!strip_prefix(l, "class ")) continue;
      std::string_view name = ident_run(l);
      if (!name.empty()) out.emplace_back(name);
    }
  }
  return out;
}

std::vector<std::string> rust_service_impls(std::string_view t) {
  std::vector<std::string> out;
  std::optional<anchor::LineIndex> lines;
  // Past this offset the text holds no "{": blocks of later words are not
  // looked for to the end of the text again.
  size_t no_brace_from = std::string_view::npos;
  size_t pos = 0;
  while (true) {
    size_t at = t.find("impl ", pos);
    if (at == std::string_view::npos) break;
    if (!lines) lines.emplace(t);
    const size_t line_start = lines->line_start(at);
    if (!uc::trim(t.substr(line_start, at - line_start)).empty()) {
      pos = at + 1;
      continue;
    }
    size_t w = at + 5;
    size_t stop = t.find_first_of("\t\n\f\r <{", w);
    std::string_view word = uc::trim(t.substr(w, stop == std::string_view::npos ? std::string_view::npos : stop - w));
    if (word.empty()) {
      pos = at + 1;
      continue;
    }
    size_t brace = w >= no_brace_from ? std::string_view::npos : t.find('{', w);
    if (brace == std::string_view::npos) {
      no_brace_from = std::min(no_brace_from, w);
      pos = at + 1;
      continue;
    }
    size_t depth = 1, i = brace + 1;
    for (; i < t.size(); ++i) {
      if (t[i] == '{') ++depth;
      if (t[i] == '}' && --depth == 0) break;
    }
    std::string_view body = t.substr(brace + 1, i - brace - 1);
    auto count = [&](std::string_view needle) {
      size_t n = 0;
      for (size_t p = body.find(needle); p != std::string_view::npos; p = body.find(needle, p + 1)) ++n;
      return n;
    };
    size_t a = count("pub fn "), b = count("pub async fn "), c = count("async fn ");
    if (a + b >= 2 && c >= 1) out.emplace_back(word);
    pos = std::max(i + 1, at + 1);
  }
  return out;
}

namespace {

// Every line of `text` with its leading white space skipped, in text order,
// each up to its line feed. Trailing white space (a '\r' among it) is kept;
// the callers only look for text the white space cannot hold. One pass over
// the line feeds serves every keyword a caller looks for at a line's start.
template <typename Visit>
void each_line_start(std::string_view text, Visit&& visit) {
  size_t from = 0;
  for (;;) {
    const auto* nl = from < text.size()
                         ? static_cast<const char*>(std::memchr(text.data() + from, '\n', text.size() - from))
                         : nullptr;
    const size_t end = nl ? static_cast<size_t>(nl - text.data()) : text.size();
    std::string_view line = text.substr(from, end - from);
    // Tabs and spaces are most of the indent; anything else goes to the full
    // White_Space rule.
    size_t i = 0;
    while (i < line.size() && (line[i] == '\t' || line[i] == ' ')) ++i;
    line.remove_prefix(i);
    if (!line.empty() && (static_cast<unsigned char>(line[0]) <= ' ' || static_cast<unsigned char>(line[0]) >= 0x80))
      line = uc::trim_start(line);
    visit(line);
    if (!nl) return;
    from = end + 1;
  }
}

}  // namespace

std::vector<std::string> go_service_types(std::string_view text) {
  // Struct and interface types in declaration order, and how many methods
  // each has: one lookup per method line, whatever the number of types.
  // The receivers of the method lines are kept while the lines are read,
  // since a method may stand before its type.
  std::vector<std::string_view> types, receivers;
  absl::flat_hash_map<std::string_view, size_t> methods;
  each_line_start(text, [&](std::string_view l) {
    if (l.starts_with("type ")) {
      l.remove_prefix(5);
      std::string_view name = ident_run(l);
      if (name.empty()) return;
      std::string_view rest = uc::trim_start(l.substr(name.size()));
      if (rest.starts_with("struct") || rest.starts_with("interface")) {
        types.push_back(name);
        methods.try_emplace(name, 0);
      }
    } else if (l.starts_with("func ")) {
      size_t open = l.find('(');
      if (open == std::string_view::npos) return;
      size_t close = l.find(')', open);
      if (close == std::string_view::npos) return;
      std::string_view inner = uc::trim(l.substr(open + 1, close - open - 1));
      if (inner.empty()) return;
      size_t sp = inner.find_last_of(" \t");
      std::string_view recv = sp == std::string_view::npos ? inner : inner.substr(sp + 1);
      while (recv.starts_with('*')) recv.remove_prefix(1);
      receivers.push_back(recv);
    }
  });
  std::vector<std::string> out;
  if (types.empty()) return out;
  for (std::string_view recv : receivers)
    if (auto m = methods.find(recv); m != methods.end()) ++m->second;
  // The names T of every "func NewT(" anywhere in the text, read in one
  // pass the first time a type asks: a type name is an identifier run, so
  // the text holds "func NewT(" exactly when the run after some "func New"
  // is T and a '(' follows it.
  std::optional<absl::flat_hash_set<std::string_view>> constructors;
  auto constructed = [&](std::string_view name) {
    if (!constructors) {
      constructors.emplace();
      constexpr std::string_view kFuncNew = "func New";
      for (size_t at = text.find(kFuncNew); at != std::string_view::npos; at = text.find(kFuncNew, at + 1)) {
        const std::string_view rest = text.substr(at + kFuncNew.size());
        const std::string_view run = ident_run(rest);
        if (!run.empty() && run.size() < rest.size() && rest[run.size()] == '(') constructors->insert(run);
      }
    }
    return constructors->contains(name);
  };
  for (std::string_view name : types) {
    bool named = (name.size() >= 7 && name.ends_with("Service")) || (name.size() >= 6 && name.ends_with("Server"));
    if (named || (methods.find(name)->second >= 3 && constructed(name))) out.emplace_back(name);
  }
  return out;
}

std::vector<std::string> python_service_classes(std::string_view text) {
  // Names in the order of their class lines; an unmarked dataclass's waits
  // for its body to define a method.
  std::vector<std::pair<std::string_view, bool>> slots;
  std::vector<OpenBody> open;
  const auto lines = tarv_core::text::lines_of(text, tarv_core::text::FinalCr::Drop);
  for (size_t li = 0; li < lines.size(); ++li) {
    std::string_view t = uc::trim_start(lines[li]);
    const size_t indent = lines[li].size() - t.size();
    if (!uc::trim(t).empty() && !t.starts_with('#') &&
        body_line(open, indent, t.starts_with("def ") || t.starts_with("async def "))) {
      for (const OpenBody& o : open) slots[o.slot].second = true;
      open.clear();
    }
    if (!t.starts_with("class ")) continue;
    bool dataclass = false, marked = false;
    for (size_t k = li; k-- > 0;) {
      std::string_view up = uc::trim_start(lines[k]);
      if (uc::trim(up).empty()) continue;
      if (up.starts_with('@')) {
        dataclass |= up.starts_with("@dataclass");
        continue;
      }
      marked = up.starts_with("# @service");
      break;
    }
    if (!dataclass && !marked) continue;
    std::string_view name = ident_run(t.substr(6));
    if (name.empty()) continue;
    if (!marked) open.push_back({indent, slots.size()});
    slots.emplace_back(name, marked);
  }
  std::vector<std::string> out;
  for (const auto& [name, keep] : slots)
    if (keep) out.emplace_back(name);
  return out;
}

}  // namespace tarv_code_extractors::services
