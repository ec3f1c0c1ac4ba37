// Routes from the raw text: Compojure verb macros, (GET "/path" ...), and
// reitit route data, ["/path" {:get ... :post ...}]. Comments and strings are
// read like code.
#include <array>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "parsers/code/clojure/src/steps.h"

namespace tarv_parser_clojure {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ep = tarv_code_domain::endpoint;

namespace {

bool gap_char(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ','; }

bool symbol_char(char c) {
  if (tarv_core::ascii::is_alnum(c)) return true;
  constexpr std::string_view kSymbolPunct = "-_?!*+<>=.'/:#$%&|";
  return kSymbolPunct.find(c) != std::string_view::npos;
}

// A keyword boundary: an ASCII character that cannot continue a symbol.
bool boundary(char c) { return static_cast<unsigned char>(c) < 0x80 && !symbol_char(c); }

void scan_verb_macros(const FileCtx& f, ClojureParseState& st) {
  constexpr std::array<std::string_view, 8> kVerbs = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "ANY"};
  std::string_view s = f.src;
  for (std::string_view verb : kVerbs) {
    std::string needle = "(" + std::string(verb) + " \"";
    for (size_t at = s.find(needle); at != std::string_view::npos; at = s.find(needle, at + 1)) {
      size_t from = at + needle.size();
      size_t close = s.find('"', from);
      if (close == std::string_view::npos || close == from) continue;
      emit_clojure_route(verb, s.substr(from, close - from), f, st);
    }
  }
}

// The first `:verb` key at or after a position that stands alone (a
// boundary byte, or the text's edge, on each side). Asked at rising
// positions, each search starts where the last one stopped, so a file of
// route maps that run into each other is read once per verb.
class NextKey {
 public:
  NextKey(std::string_view s, std::string key) : s_(s), key_(std::move(key)) {}
  size_t at_or_after(size_t i) {
    if (known_ && from_ <= i && (pos_ == std::string_view::npos || pos_ >= i)) return pos_;
    known_ = true;
    from_ = i;
    for (pos_ = s_.find(key_, i); pos_ != std::string_view::npos; pos_ = s_.find(key_, pos_ + 1)) {
      size_t after = pos_ + key_.size();
      if ((pos_ == 0 || boundary(s_[pos_ - 1])) && (after >= s_.size() || boundary(s_[after]))) break;
    }
    return pos_;
  }
  size_t size() const { return key_.size(); }

 private:
  std::string_view s_;
  std::string key_;
  bool known_ = false;
  size_t from_ = 0, pos_ = 0;
};

void scan_route_data(const FileCtx& f, ClojureParseState& st) {
  constexpr std::array<std::string_view, 7> kVerbs = {"get", "post", "put", "patch", "delete", "head", "options"};
  std::string_view s = f.src;
  std::vector<NextKey> keys;
  for (std::string_view verb : kVerbs) keys.emplace_back(s, ":" + std::string(verb));
  // The first "}" after the last map opened; maps opened before it share it.
  size_t brace = 0;
  bool brace_known = false;
  for (size_t q = s.find('"', 1); q != std::string_view::npos; q = s.find('"', q + 1)) {
    size_t b = q;
    while (b > 0 && gap_char(s[b - 1])) --b;
    if (b == 0 || s[b - 1] != '[') continue;
    size_t close = s.find('"', q + 1);
    if (close == std::string_view::npos) continue;
    std::string_view path = s.substr(q + 1, close - q - 1);
    if (path.empty() || path.front() != '/' || close + 1 >= s.size()) continue;
    size_t m = close + 1;
    while (m < s.size() && gap_char(s[m])) ++m;
    if (m < s.size() && s[m] == '{') {
      if (!brace_known || (brace != std::string_view::npos && brace <= m)) {
        brace = s.find('}', m + 1);
        brace_known = true;
      }
      size_t end = brace;
      if (end != std::string_view::npos) {
        // The map text runs from after "{" to "}": a key found inside it
        // sees the same bytes around it as within the whole text.
        for (size_t v = 0; v < kVerbs.size(); ++v) {
          size_t k = keys[v].at_or_after(m + 1);
          if (k != std::string_view::npos && k + keys[v].size() <= end)
            emit_clojure_route(tarv_core::ascii::upper(kVerbs[v]), path, f, st);
        }
      }
    }
    q = close;  // go on after the path's closing quote
  }
}

}  // namespace

void emit_clojure_route(std::string_view verb, std::string_view raw_path, const FileCtx& f, ClojureParseState& st) {
  std::string path = ep::canonical_http_path(raw_path);
  if (!st.routes.emplace(std::string(verb), path).second) return;
  std::string qname = ep::route_qname(verb, path);
  NodeId id = f.id(nk::ROUTE, qname);
  st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Medium,
                                     {{ct::ROUTE_METHOD, tarv_core::CellPayload::text(verb)}}});
  st.nav.record(id, qname, qname, nk::ROUTE, std::nullopt);
}

void scan_routes(const FileCtx& f, ClojureParseState& st) {
  scan_verb_macros(f, st);
  scan_route_data(f, st);
}

}  // namespace tarv_parser_clojure
