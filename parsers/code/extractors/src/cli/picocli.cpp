// picocli `Command` annotations in Java and Kotlin.
#include <algorithm>

#include <absl/container/flat_hash_map.h>

#include "parsers/code/extractors/src/cli/cli.h"
#include "parsers/code/extractors/src/cli/site_lines.h"
#include "parsers/code/extractors/src/kit/text_scan.h"

namespace tarv_code_extractors::cli {

namespace {

using tarv_code_domain::CallQualifier;

constexpr size_t kPicocliWindow = 2048;

// The class that encloses an annotated method: the name after the last
// `class` word in code before the annotation. The words are listed once per
// file, so a class of thousands of command methods stays linear; the words
// before an offset are those a search of the text up to it finds.
class EnclosingClass {
 public:
  EnclosingClass(std::string_view text, const CodeMap& map) : text_(text), map_(map) {}

  std::optional<std::string_view> before(size_t at) {
    if (!classes_) classes_ = word_positions(text_, "class");
    auto end = std::lower_bound(classes_->begin(), classes_->end(), at);
    for (auto it = std::make_reverse_iterator(end); it != classes_->rend(); ++it) {
      if (!map_.is_code(*it)) continue;
      std::string_view name = ident_at(text_, skip_trivia(text_, *it + 5));
      if (!name.empty()) return name;
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  const CodeMap& map_;
  std::optional<std::vector<size_t>> classes_;
};

// Where the run of annotations starting at an offset ends (after its
// trivia), or nothing when an argument list in it does not close. Every
// annotation of a stacked run leads to the same end, so each is walked over
// once: a file of thousands of stacked annotations stays linear.
class AnnotationRuns {
 public:
  explicit AnnotationRuns(std::string_view text) : text_(text) {}

  std::optional<size_t> end_of(size_t i) {
    std::vector<size_t> walked;
    std::optional<size_t> end;
    for (;;) {
      if (i >= text_.size() || text_[i] != '@') {
        end = i;
        break;
      }
      if (auto hit = ends_.find(i); hit != ends_.end()) {
        end = hit->second;
        break;
      }
      walked.push_back(i);
      i = skip_trivia(text_, read_dotted(text_, i + 1).first);
      if (i < text_.size() && text_[i] == '(') {
        auto inner = balanced(text_, i, kPicocliWindow);
        if (!inner) break;
        i = inner->second + 1;
      }
      i = skip_trivia(text_, i);
    }
    for (size_t w : walked) ends_[w] = end;
    return end;
  }

 private:
  std::string_view text_;
  absl::flat_hash_map<size_t, std::optional<size_t>> ends_;
};

std::optional<CallQualifier> annotated_handler(std::string_view text, EnclosingClass& classes, AnnotationRuns& runs,
                                               size_t at, size_t i) {
  const std::optional<size_t> declaration = runs.end_of(skip_trivia(text, i));
  if (!declaration) return std::nullopt;
  i = *declaration;
  for (int words = 0; words < 16; ++words) {
    std::string_view word = ident_at(text, i);
    if (word.empty()) return std::nullopt;
    i = skip_trivia(text, i + word.size());
    if (word == "class" || word == "record" || word == "object") {
      std::string_view name = ident_at(text, i);
      if (name.empty()) return std::nullopt;
      return CallQualifier{CallQualifier::Bare{std::string(name)}};
    }
    if (i < text.size() && text[i] == '(') {
      if (auto cls = classes.before(at))
        return CallQualifier{CallQualifier::Attribute{std::string(*cls), std::string(word)}};
      return CallQualifier{CallQualifier::Bare{std::string(word)}};
    }
    while (i < text.size() && std::string_view(",.<>?[]").find(text[i]) != std::string_view::npos)
      i = skip_trivia(text, i + 1);
  }
  return std::nullopt;
}

}  // namespace

void scan_picocli(std::string_view text, std::vector<CliDecl>& out) {
  const CodeMap map = CodeMap::new_(text);
  EnclosingClass classes(text, map);
  AnnotationRuns runs(text);
  SiteLines lines(text);
  size_t pos = 0;
  for (;;) {
    size_t at = text.find('@', pos);
    if (at == std::string_view::npos) break;
    pos = at + 1;
    if (!map.is_code(at)) continue;
    auto [end, last] = read_dotted(text, at + 1);
    if (last != "Command") continue;
    size_t i = skip_trivia(text, end);
    if (i >= text.size() || text[i] != '(') continue;
    auto args = balanced(text, i, kPicocliWindow);
    if (!args) continue;
    auto name = attr_kv(text.substr(args->first, args->second - args->first), "name");
    if (!name) continue;
    pos = args->second + 1;
    auto handler = annotated_handler(text, classes, runs, at, args->second + 1);
    CliDecl d{std::move(handler), 0, std::move(*name), CliFramework::Picocli};
    if (d.handler) d.line = lines(at);
    out.push_back(std::move(d));
  }
}

}  // namespace tarv_code_extractors::cli
