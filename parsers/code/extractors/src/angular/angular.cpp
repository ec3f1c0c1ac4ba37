#include "parsers/code/extractors/src/angular/angular.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"

namespace tarv_code_extractors::angular {

namespace {

namespace nk = tarv_code_domain::node_kind;

constexpr std::array<std::pair<std::string_view, tarv_core::NodeKindId>, 4> kDecorators{{
    {"@Component(", nk::COMPONENT},
    {"@Injectable(", nk::SERVICE},
    {"@Directive(", nk::DIRECTIVE},
    {"@Pipe(", nk::PIPE},
}};

std::string_view strip_leading_space(std::string_view line) {
  while (!line.empty() && tarv_core::ascii::is_space(line.front())) line.remove_prefix(1);
  return line;
}

// The offset of the `)` closing the argument list that opens before
// `from`; npos when the text ends first.
size_t closing_paren(std::string_view text, size_t from) {
  int depth = 1;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

// `closing_paren` for every start offset at once, built in one backward
// pass: a closer ends its own scan, an opener's scan resumes after the
// closer of the scan that starts just after it, a string is stepped over
// whole and any other byte defers to the next one. A file of many unclosed
// argument lists would otherwise rescan its tail once per list.
class ClosingIndex {
 public:
  explicit ClosingIndex(std::string_view text) : close_(text.size() + 1, kNone) {
    const size_t n = text.size();
    constexpr std::array<char, 3> quotes{'"', '\'', '`'};
    // Where a string of each quote that starts at i + 1 and i + 2 ends:
    // the offset of its closing quote, n when the text ends first.
    std::array<size_t, 3> end1{n, n, n}, end2{n, n, n};
    for (size_t i = n; i-- > 0;) {
      const char c = text[i];
      std::array<size_t, 3> end0{};
      for (size_t q = 0; q < quotes.size(); ++q)
        end0[q] = c == quotes[q] ? i : c == '\\' ? end2[q] : end1[q];
      size_t next = i + 1;
      bool quote = false;
      for (size_t q = 0; q < quotes.size(); ++q)
        if (c == quotes[q]) {
          quote = true;
          next = end1[q] >= n ? n : end1[q] + 1;
        }
      uint32_t at = kNone;
      if (quote) {
        at = close_[next];
      } else if (c == ')' || c == ']' || c == '}') {
        at = static_cast<uint32_t>(i);
      } else if (c == '(' || c == '[' || c == '{') {
        const uint32_t inner = close_[i + 1];
        at = inner == kNone ? kNone : close_[inner + 1];
      } else {
        at = close_[i + 1];
      }
      close_[i] = at;
      end2 = end1;
      end1 = end0;
    }
  }

  // As `closing_paren(text, from)`.
  size_t operator[](size_t from) const {
    const uint32_t at = close_[from];
    return at == kNone ? std::string_view::npos : at;
  }

  // Whether offsets of `text` fit the index.
  static bool fits(std::string_view text) { return text.size() < kNone; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> close_;
};

// How one line after a decorator's argument list steers the search for
// its class.
enum class Step { Skip, Name, Stop };

Step read_line(std::string_view raw, std::optional<std::string_view>& name) {
  const std::string_view line = strip_leading_space(raw);
  if (line.empty() || line.starts_with("//") || line.starts_with("/*") || line.front() == ')' ||
      line.front() == '*')
    return Step::Skip;
  name = extract_class_name(line);
  if (name) return Step::Name;
  return line.front() == '@' ? Step::Skip : Step::Stop;
}

// The class declared on the lines after a decorator, skipping blank lines,
// comments, closers and further decorators. The answer from each whole
// line onward is kept, so stacked decorators share one reading.
class ClassAfter {
 public:
  explicit ClassAfter(std::string_view text) : text_(text), lines_(react::lines_of(text)), from_(lines_.size()) {}

  // The class read from offset `at` on: the rest of its line first.
  std::optional<std::string_view> at(size_t at) {
    // The line holding `at`: the last one starting at or before it.
    size_t lo = 0, hi = lines_.size();
    while (hi - lo > 1) {
      const size_t mid = lo + (hi - lo) / 2;
      if (start(mid) <= at) lo = mid;
      else hi = mid;
    }
    const size_t line_end = start(lo) + lines_[lo].size();
    const std::string_view rest = at < line_end ? text_.substr(at, line_end - at) : std::string_view{};
    std::optional<std::string_view> name;
    switch (read_line(rest, name)) {
      case Step::Name: return name;
      case Step::Stop: return std::nullopt;
      case Step::Skip: return from_line(lo + 1);
    }
    return std::nullopt;
  }

  const std::vector<std::string_view>& lines() const { return lines_; }

 private:
  size_t start(size_t line) const { return static_cast<size_t>(lines_[line].data() - text_.data()); }

  std::optional<std::string_view> from_line(size_t first) {
    std::vector<size_t> read;
    std::optional<std::string_view> name;
    size_t i = first;
    for (; i < lines_.size() && !from_[i].known; ++i) {
      read.push_back(i);
      const Step step = read_line(lines_[i], name);
      if (step == Step::Name) break;
      if (step == Step::Stop) {
        name.reset();
        break;
      }
    }
    if (i < lines_.size() && from_[i].known) name = from_[i].name;
    for (size_t line : read) from_[line] = {true, name};
    return name;
  }

  struct Memo {
    bool known = false;
    std::optional<std::string_view> name;
  };
  std::string_view text_;
  std::vector<std::string_view> lines_;
  std::vector<Memo> from_;
};

}  // namespace

std::optional<std::string_view> extract_class_name(std::string_view line) {
  for (std::string_view word : {"export ", "default ", "abstract "})
    while (line.starts_with(word)) line.remove_prefix(word.size());
  if (!line.starts_with("class ")) return std::nullopt;
  line.remove_prefix(6);
  size_t i = 0;
  while (i < line.size() && (tarv_core::ascii::is_alnum(line[i]) || line[i] == '$' || line[i] == '_')) ++i;
  // An anonymous class (`class extends Base`) has no name.
  if (i == 0 || line.substr(0, i) == "extends" || line.substr(0, i) == "implements") return std::nullopt;
  return line.substr(0, i);
}

UiNodes extract_angular_nodes(std::string_view text, std::string_view module_qname, tarv_core::NodeId module,
                              tarv_core::RepoId repo) {
  std::vector<std::pair<std::string_view, tarv_core::NodeKindId>> found;
  ClassAfter class_after(text);
  std::optional<ClosingIndex> closing;
  for (const auto& [decorator, kind] : kDecorators) {
    size_t at = text.find(decorator);
    while (at != std::string_view::npos) {
      const size_t from = at + decorator.size();
      size_t close = closing ? (*closing)[from] : closing_paren(text, from);
      // Once one list runs to the end of the text, later ones may too:
      // answer the rest from the index instead of rescanning the tail.
      if (close == std::string_view::npos && !closing && ClosingIndex::fits(text)) closing.emplace(text);
      if (close == std::string_view::npos) {
        at = text.find(decorator, from);
        continue;
      }
      if (auto name = class_after.at(close + 1)) found.emplace_back(*name, kind);
      at = text.find(decorator, close + 1);
    }
  }
  // A decorated class keeps its decorator's kind; a guard recorded twice
  // is dropped with the other duplicates below.
  std::vector<std::string_view> decorated;
  decorated.reserve(found.size());
  for (const auto& f : found) decorated.push_back(f.first);
  std::sort(decorated.begin(), decorated.end());
  for (std::string_view raw : class_after.lines()) {
    auto name = extract_class_name(strip_leading_space(raw));
    if (!name || name->size() < 5 || !name->ends_with("Guard")) continue;
    if (!std::binary_search(decorated.begin(), decorated.end(), *name)) found.emplace_back(*name, nk::GUARD);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.value < b.second.value;
  });
  found.erase(std::unique(found.begin(), found.end()), found.end());
  UiNodes out;
  for (const auto& [name, kind] : found) react::emit_named(out, {name}, kind, module_qname, module, repo);
  return out;
}

}  // namespace tarv_code_extractors::angular
