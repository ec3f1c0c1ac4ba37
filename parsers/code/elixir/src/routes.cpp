// Phoenix router routes, found by reading route words in the raw text:
// scope ... do / end nesting, verb macros and resources. Strings and
// comments are read like code.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "parsers/code/elixir/src/steps.h"

namespace tarv_parser_elixir {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
namespace ep = tarv_code_domain::endpoint;

namespace {

// Longer route paths are no router's: the longest a route may have.
constexpr size_t kMaxRoutePath = 2048;

using tarv_core::ascii::is_alpha;
bool word_char(char c) { return tarv_core::ascii::is_alnum(c) || c == '_'; }

std::optional<std::string_view> verb_word(std::string_view w) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kVerbs = {{
      {"get", "GET"}, {"put", "PUT"}, {"post", "POST"}, {"head", "HEAD"},
      {"patch", "PATCH"}, {"delete", "DELETE"}, {"options", "OPTIONS"},
  }};
  for (const auto& [word, verb] : kVerbs)
    if (w == word) return verb;
  return std::nullopt;
}

// The action a route names after its path, `"/users", UserController, :index`:
// the atom that follows the controller, where `after` is the text after the
// path's closing quote up to the line's end. An `as: :name` option names the
// route's helper, not its handler, so only the argument after the
// controller counts.
std::optional<std::string_view> route_action(std::string_view after) {
  // No controller alias is this long; the bound keeps the read of each
  // route word short whatever the line holds.
  constexpr size_t kMaxController = 256;
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < after.size() && (after[i] == ' ' || after[i] == '\t')) ++i;
  };
  auto comma = [&] {
    skip_blanks();
    if (i >= after.size() || after[i] != ',') return false;
    ++i;
    skip_blanks();
    return true;
  };
  if (!comma()) return std::nullopt;
  const size_t controller = i;
  while (i < after.size() && i - controller <= kMaxController && (word_char(after[i]) || after[i] == '.')) ++i;
  if (i == controller || i - controller > kMaxController || !comma()) return std::nullopt;
  if (i >= after.size() || after[i] != ':') return std::nullopt;
  const size_t name = ++i;
  while (i < after.size() && word_char(after[i])) ++i;
  if (i == name) return std::nullopt;
  return after.substr(name, i - name);
}

// Whether the word ending at `end` is a keyword key (`get: "/x"`) or a
// function name ending in `!` or `?` (`get!("/x")`): no route macro is
// written so.
bool keyword_or_bang(std::string_view s, size_t end) {
  if (end >= s.size()) return false;
  if (s[end] == '!' || s[end] == '?') return true;
  return s[end] == ':' && (end + 1 >= s.size() || s[end + 1] != ':');
}

// Whether the word starting at `pos` is the name a function head declares
// (`def delete(conn, %{"id" => id}) do`): a controller action named after a
// verb is no route, and its parameter map's key is no path.
bool function_head(std::string_view s, size_t pos) {
  size_t end = pos;
  while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
  if (end == pos) return false;
  size_t start = end;
  while (start > 0 && word_char(s[start - 1])) --start;
  if (start > 0 && (s[start - 1] == '.' || s[start - 1] == ':')) return false;
  const std::string_view word = s.substr(start, end - start);
  return word == "def" || word == "defp" || word == "defmacro" || word == "defmacrop";
}

// The verbs `resources` gives its path, in the order they are emitted.
constexpr std::array<std::string_view, 5> kResourceVerbs = {"GET", "POST", "PUT", "PATCH", "DELETE"};

std::array<bool, kResourceVerbs.size()> all_resource_verbs() { return {true, true, true, true, true}; }

// The verbs left by an `only: [...]` or `except: [...]` list of actions in
// `after`, the text after the path on its line: index, show, new and edit
// are served by GET, create by POST, update by PUT and PATCH, delete by
// DELETE. Without such a list on the line, every verb.
std::array<bool, kResourceVerbs.size()> resource_verbs(std::string_view after) {
  // Options follow the path closely; the bound keeps a long line's read short.
  after = after.substr(0, 512);
  const size_t only = after.find("only:"), except = after.find("except:");
  const bool keep_listed = only < except;
  size_t i = std::min(only, except);
  if (i == std::string_view::npos) return all_resource_verbs();
  i += keep_listed ? 5 : 7;
  while (i < after.size() && (after[i] == ' ' || after[i] == '\t')) ++i;
  if (i >= after.size() || after[i] != '[') return all_resource_verbs();
  std::array<bool, kResourceVerbs.size()> listed{};
  unsigned get_actions = 0;  // index, show, new, edit: one bit each
  for (++i;;) {
    while (i < after.size() && (after[i] == ' ' || after[i] == '\t' || after[i] == ',')) ++i;
    if (i >= after.size()) return all_resource_verbs();
    if (after[i] == ']') break;
    if (after[i] != ':') return all_resource_verbs();
    const size_t name = ++i;
    while (i < after.size() && word_char(after[i])) ++i;
    const std::string_view action = after.substr(name, i - name);
    if (action == "index" || action == "show" || action == "new" || action == "edit") {
      listed[0] = true;
      get_actions |= action == "index" ? 1u : action == "show" ? 2u : action == "new" ? 4u : 8u;
    } else if (action == "create") {
      listed[1] = true;
    } else if (action == "update") {
      listed[2] = listed[3] = true;
    } else if (action == "delete") {
      listed[4] = true;
    } else if (action.empty()) {
      return all_resource_verbs();
    }
  }
  if (keep_listed) return listed;
  std::array<bool, kResourceVerbs.size()> kept = all_resource_verbs();
  for (size_t v = 1; v < kept.size(); ++v) kept[v] = !listed[v];
  kept[0] = get_actions != 15u;  // GET stays while one of its actions does
  return kept;
}

// `first_quoted` of a text whose first line is `line_len` bytes long.
std::optional<std::string_view> quoted_after(std::string_view text, size_t line_len) {
  size_t open = text.substr(0, line_len).find('"');
  if (open == std::string_view::npos) return std::nullopt;
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return text.substr(open + 1, i - open - 1);
    }
  }
  return std::nullopt;
}

// `quoted_after` for the words of one text, each given as the text after
// it: where a string's closing quote lies is remembered for every byte the
// search for it passed, once a search has left its line or run long. Lines
// that open a string they never close (\" in a comment), and many words
// before one long string, then cost one read of the text together, not one
// each.
class QuotedAfter {
 public:
  explicit QuotedAfter(std::string_view s) : s_(s) {}
  std::optional<std::string_view> operator()(std::string_view rest, size_t line_len) {
    size_t open = rest.substr(0, line_len).find('"');
    if (open == std::string_view::npos) return std::nullopt;
    const size_t base = s_.size() - rest.size();  // `rest` ends where the text does
    size_t close = close_from(base + open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return s_.substr(base + open + 1, close - base - open - 1);
  }

 private:
  static constexpr size_t kUnknown = std::string_view::npos - 1;
  // A scan this long is remembered even on its own line: the words before
  // one long string share it.
  static constexpr size_t kLongScan = 256;
  // The first quote at or after `i` that no backslash escapes, reading
  // from `i` on; npos without one.
  size_t close_from(size_t i) {
    passed_.clear();
    size_t close = std::string_view::npos;
    bool left_line = false;
    for (; i < s_.size(); ++i) {
      if (!memo_.empty() && memo_[i] != kUnknown) {
        close = memo_[i];
        break;
      }
      passed_.push_back(i);
      if (s_[i] == '\\') {
        ++i;
      } else if (s_[i] == '"') {
        close = i;
        break;
      } else if (s_[i] == '\n') {
        left_line = true;
      }
    }
    if ((left_line || passed_.size() > kLongScan) && memo_.empty()) memo_.assign(s_.size(), kUnknown);
    if (!memo_.empty())
      for (size_t p : passed_) memo_[p] = close;
    return close;
  }

  std::string_view s_;
  std::vector<size_t> memo_;  // empty until a search leaves its line
  std::vector<size_t> passed_;
};

}  // namespace

std::optional<std::string_view> first_quoted(std::string_view text) {
  // The opening quote is looked for on the first line only, so that many
  // words with no string after them do not each scan on to the next quote.
  return quoted_after(text, text.find('\n'));
}

void emit_phoenix_route(std::string_view verb, std::string_view path, std::optional<std::string_view> action,
                        uint32_t line, const FileCtx& f, ElixirParseState& st) {
  std::string qname = std::string(verb) + " " + std::string(path);
  NodeId id = f.id(nk::ROUTE, qname);
  st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Medium,
                                     {{ct::ROUTE_METHOD, tarv_core::CellPayload::text(verb)}}});
  st.nav.record(id, qname, qname, nk::ROUTE, std::nullopt);
  if (action)
    st.unresolved.push_back(tarv_code_domain::UnresolvedRef{
        id, f.module_id, tarv_code_domain::CallQualifier::Bare{std::string(*action)}, ec::HANDLED_BY, line});
}

void scan_phoenix_routes(const FileCtx& f, ElixirParseState& st) {
  std::string_view s = f.src;
  std::vector<std::string> scopes;
  absl::flat_hash_set<std::string> emitted;
  QuotedAfter string_after(s);
  // Rows are counted as the scan moves forward, so the line of a route word
  // costs nothing extra.
  size_t row_at = 0;
  uint64_t row = 0;
  auto line_of = [&](size_t pos) {
    for (; row_at < pos; ++row_at) row += s[row_at] == '\n';
    return tarv_code_domain::clamp_line(row);
  };
  // A route under scopes nested past the shared bound is not recorded: each
  // such route would carry the whole stack in its path, so words of a long
  // text (a heredoc of router lines) could add up paths quadratic in it.
  // Nor is one whose path, scopes included, runs past kMaxRoutePath bytes:
  // a string that closes lines later (after a \" in a comment) would else
  // give every route word on the lines between a path holding the rest.
  size_t scope_bytes = 0;
  auto admitted = [&](std::string_view quoted) {
    return scope_bytes + quoted.size() <= kMaxRoutePath && f.admits_depth(scopes.size());
  };
  auto emit = [&](std::string_view verb, const std::string& path, std::optional<std::string_view> action, size_t at) {
    std::string qname = std::string(verb) + " " + path;
    if (!emitted.insert(qname).second) return;
    emit_phoenix_route(verb, path, action, line_of(at), f, st);
  };
  // The end of the line the scan is on, found once per line, so words on
  // one long line do not each read on to its end.
  size_t eol = 0;
  bool eol_known = false;
  auto line_end = [&](size_t at) {
    if (!eol_known || eol < at) {
      eol = s.find('\n', at);
      if (eol == std::string_view::npos) eol = s.size();
      eol_known = true;
    }
    return eol;
  };
  // Where the next " do" starts, found once and kept until the scan passes
  // it: many `scope` words before one " do" do not each search for it.
  size_t next_do = 0;
  bool do_known = false;
  size_t pos = 0;
  while (pos < s.size()) {
    char c = s[pos];
    if (!is_alpha(c) && c != '_') {
      ++pos;
      continue;
    }
    if (pos != 0) {
      char p = s[pos - 1];
      if (word_char(p) || p == '.' || p == ':') {
        ++pos;
        continue;
      }
    }
    size_t end = pos;
    while (end < s.size() && word_char(s[end])) ++end;
    std::string_view word = s.substr(pos, end - pos);
    std::string_view rest = s.substr(end);
    size_t next = end;
    if (word == "end") {
      if (!scopes.empty()) {
        scope_bytes -= scopes.back().size();
        scopes.pop_back();
      }
    } else if (std::optional<std::string_view> verb = verb_word(word);
               verb && !keyword_or_bang(s, end) && !function_head(s, pos)) {
      const size_t line_eol = line_end(end);
      std::optional<std::string_view> quoted = string_after(rest, line_eol - end);
      if (quoted && admitted(*quoted)) {
        // The action is read only when the path closes on the route's line.
        const size_t close = size_t(quoted->data() - s.data()) + quoted->size();
        std::optional<std::string_view> action;
        if (close < line_eol) action = route_action(s.substr(close + 1, line_eol - close - 1));
        emit(*verb, ep::join_scope(std::span<const std::string>(scopes), *quoted), action, pos);
      }
    } else if (word == "scope") {
      scopes.emplace_back(string_after(rest, line_end(end) - end).value_or(std::string_view()));
      scope_bytes += scopes.back().size();
      if (!do_known || (next_do != std::string_view::npos && next_do < end)) {
        next_do = s.find(" do", end);
        do_known = true;
      }
      if (next_do != std::string_view::npos) next = next_do + 3;
    } else if (word == "resources") {
      const size_t line_eol = line_end(end);
      std::optional<std::string_view> quoted = string_after(rest, line_eol - end);
      if (quoted && admitted(*quoted)) {
        std::string path = ep::join_scope(std::span<const std::string>(scopes), *quoted);
        const size_t close = size_t(quoted->data() - s.data()) + quoted->size();
        const std::array<bool, kResourceVerbs.size()> kept =
            close < line_eol ? resource_verbs(s.substr(close + 1, line_eol - close - 1)) : all_resource_verbs();
        for (size_t v = 0; v < kResourceVerbs.size(); ++v)
          if (kept[v]) emit(kResourceVerbs[v], path, std::nullopt, pos);
      }
    }
    pos = next;
  }
}

}  // namespace tarv_parser_elixir
