// Routes found in the raw text: path("...") directives (Akka HTTP, Pekko
// HTTP) and `VERB -> Root / ...` patterns (http4s). Comments and strings are
// read like code.
#include <array>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/scala/src/steps.h"

namespace tarv_parser_scala {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace uc = tarv_core::unicode;
namespace ascii = tarv_core::ascii;

namespace {

constexpr size_t kMaxDirectivePath = 256;

// The first byte of a set at or after a position. A search is kept while
// later questions fall between where it started and what it found, so
// many questions over one long stretch without such a byte read it once.
class NextOf {
 public:
  NextOf(std::string_view s, std::string_view set) : s_(s), set_(set) {}
  size_t at_or_after(size_t i) {
    if (!known_ || from_ > i || (pos_ != std::string_view::npos && pos_ < i)) {
      pos_ = s_.find_first_of(set_, i);
      from_ = i;
      known_ = true;
    }
    return pos_;
  }

 private:
  std::string_view s_, set_;
  bool known_ = false;
  size_t from_ = 0, pos_ = 0;
};

bool directive_char(char c) {
  return ascii::is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
}

// Route directives: the string literal that opens a path( ... ) call.
void scan_path_directives(const FileCtx& f, ScalaParseState& st) {
  std::string_view s = f.src;
  constexpr std::string_view kNeedle = "path(";
  // Where the search for the literal's opening quote stops.
  NextOf stop(s, "\"\n);{");
  for (size_t at = s.find(kNeedle); at != std::string_view::npos; at = s.find(kNeedle, at + 1)) {
    size_t p = at + kNeedle.size();
    if (p >= s.size()) continue;
    size_t lit = std::string_view::npos;
    if (s[p] == '"') {
      lit = p + 1;
    } else if (s.size() - p >= 2) {
      size_t i = stop.at_or_after(p + 1);
      if (i != std::string_view::npos && s[i] == '"') lit = i + 1;
    }
    if (lit == std::string_view::npos) continue;
    size_t close = s.find('"', lit);
    if (close == std::string_view::npos) continue;
    std::string_view content = s.substr(lit, close - lit);
    if (content.empty() || content.size() > kMaxDirectivePath) continue;
    bool ok = true;
    for (char c : content) ok = ok && directive_char(c);
    if (ok) emit_scala_route("ANY", content, f, st);
  }
}

size_t skip_white_space(std::string_view s, size_t i) {
  while (i < s.size()) {
    uc::Decoded d = uc::decode(s, i);
    if (!d.ok || !uc::is_white_space(d.cp)) break;
    i += d.len;
  }
  return i;
}

bool is_typed_extractor(std::string_view id) {
  return id == "IntVar" || id == "LongVar" || id == "UUIDVar" || id == "IntPathVar" || id == "LongPathVar";
}

// The path of one `VERB -> Root` pattern, read from just after "Root".
std::string pattern_path(std::string_view s, size_t i, NextOf& close_paren) {
  std::string path;
  for (;;) {
    i = skip_white_space(s, i);
    if (i >= s.size() || s[i] != '/') break;
    i = skip_white_space(s, i + 1);
    if (i >= s.size()) break;
    char c = s[i];
    if (c == '"') {
      size_t close = s.find('"', i + 1);
      if (close == std::string_view::npos) break;
      path.append("/").append(s.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (ascii::is_alpha(c) || c == '_') {
      size_t e = i;
      while (e < s.size() && (ascii::is_alnum(s[e]) || s[e] == '_')) ++e;
      std::string_view id = s.substr(i, e - i);
      i = e;
      if (is_typed_extractor(id)) {
        path += "/:id";
        i = skip_white_space(s, i);
        if (i < s.size() && s[i] == '(') {
          size_t close = close_paren.at_or_after(i);
          if (close == std::string_view::npos) break;  // the "(" completes the path
          i = close + 1;
        }
      } else {
        path.append("/:").append(id);
      }
    } else {
      break;
    }
  }
  return path;
}

void scan_root_patterns(const FileCtx& f, ScalaParseState& st) {
  std::string_view s = f.src;
  constexpr std::array<std::string_view, 7> kVerbs = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
  for (std::string_view verb : kVerbs) {
    std::string needle = std::string(verb) + " -> Root";
    NextOf close_paren(s, ")");
    for (size_t at = s.find(needle); at != std::string_view::npos; at = s.find(needle, at + 1)) {
      std::string path = pattern_path(s, at + needle.size(), close_paren);
      emit_scala_route(verb, path.empty() ? std::string_view("/") : std::string_view(path), f, st);
    }
  }
}

}  // namespace

void emit_scala_route(std::string_view verb, std::string_view path, const FileCtx& f, ScalaParseState& st) {
  std::string p = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  if (!st.routes.emplace(std::string(verb), p).second) return;
  std::string qname = std::string(verb) + " " + p;
  NodeId id = f.id(nk::ROUTE, qname);
  st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Medium,
                                     {{ct::ROUTE_METHOD, tarv_core::CellPayload::text(verb)}}});
  st.nav.record(id, qname, qname, nk::ROUTE, std::nullopt);
}

void scan_routes(const FileCtx& f, ScalaParseState& st) {
  scan_path_directives(f, st);
  scan_root_patterns(f, st);
}

}  // namespace tarv_parser_scala
