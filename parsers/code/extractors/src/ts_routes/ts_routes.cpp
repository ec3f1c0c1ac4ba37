#include "parsers/code/extractors/src/ts_routes/ts_routes.h"

#include <algorithm>
#include <functional>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/cells/route_method.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/confidence.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/anchor.h"

namespace tarv_code_extractors::ts_routes {

namespace {

namespace endpoint = tarv_code_domain::endpoint;
using tarv_core::ascii::is_one_of;
using tarv_core::unicode::trim;

using HandlerKey = std::tuple<std::string, std::string, std::string>;  // (path, verb, handler)
using HandlerTable = std::map<HandlerKey, uint32_t>;

bool is_quote_char(char c) { return c == '"' || c == '\'' || c == '`'; }

std::optional<std::string_view> verb_of(std::string_view word) {
  using tarv_core::ascii::iequals;
  static constexpr std::pair<std::string_view, std::string_view> kVerbs[] = {
      {"get", "GET"},         {"post", "POST"}, {"put", "PUT"}, {"delete", "DELETE"}, {"patch", "PATCH"},
      {"options", "OPTIONS"}, {"head", "HEAD"}, {"all", "ANY"}, {"any", "ANY"},       {"*", "ANY"}};
  for (const auto& [w, v] : kVerbs)
    if (iequals(word, w)) return v;
  return std::nullopt;
}

// Whether `rest` starts with `word` followed by white space, '(' or '*'.
bool starts_with_keyword(std::string_view rest, std::string_view word) {
  if (!rest.starts_with(word) || rest.size() == word.size()) return false;
  char c = rest[word.size()];
  return tarv_core::ascii::is_space(c) || c == '(' || c == '*';
}

// The last argument whose trimmed text is not empty.
std::optional<std::string_view> last_nonempty(const TrailingArgs& args) {
  for (auto it = args.args.rbegin(); it != args.args.rend(); ++it) {
    std::string_view t = trim(*it);
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

bool inline_handler_last(std::string_view rest) {
  auto args = trailing_args(rest);
  if (!args) return false;
  auto last = last_nonempty(*args);
  if (!last) return false;
  std::string_view t = *last;
  if (starts_with_keyword(t, "async")) t = tarv_core::unicode::trim_start(t.substr(5));
  if (starts_with_keyword(t, "function")) return true;
  size_t arrow = t.find("=>");
  if (arrow == std::string_view::npos) return false;
  std::string_view params = trim(t.substr(0, arrow));
  return params.starts_with('(') || is_handler_reference_ident(params);
}

// How far before a module name its import list is looked for.
constexpr size_t kImportWindow = 4096;

// The local names a file binds to request-handler factories of the mock
// service worker: `import { http, rest as r } from 'msw'`, or a subpath of
// it, and `const { http } = require('msw')`, sorted and each once. Their
// http.get('/users', resolver) calls answer mocked requests in tests and
// demos; they are no routes the code serves.
std::vector<std::string> mock_handler_names(std::string_view source) {
  std::vector<std::string> out;
  for (size_t at = source.find("msw"); at != std::string_view::npos; at = source.find("msw", at + 3)) {
    if (at == 0 || (source[at - 1] != '\'' && source[at - 1] != '"')) continue;
    const char after = at + 3 < source.size() ? source[at + 3] : '\0';
    if (after != source[at - 1] && after != '/') continue;
    // An import list is short: each mention looks back a bounded way.
    const size_t from = at - 1 > kImportWindow ? at - 1 - kImportWindow : 0;
    std::string_view before = source.substr(from, at - 1 - from);
    size_t close = before.rfind('}');
    if (close == std::string_view::npos) continue;
    std::string_view joint = trim(before.substr(close + 1));
    if (joint != "from" && !(joint.starts_with("=") && trim(joint.substr(1)) == "require(")) continue;
    size_t open = before.rfind('{', close);
    if (open == std::string_view::npos) continue;
    std::string_view list = before.substr(open + 1, close - open - 1);
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view item = trim(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      // `name as alias` in an import, `name: alias` in a destructuring.
      for (std::string_view sep : {" as ", ":"})
        if (size_t s = item.rfind(sep); s != std::string_view::npos) item = trim(item.substr(s + sep.size()));
      if (is_handler_reference_ident(item)) out.emplace_back(item);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The code of one trimmed line, given whether a block comment is open
// before it (the flag is updated for the next line): nothing for a line
// inside or made of a comment (a doc comment's usage example, a
// commented-out registration), the text after a leading comment that closes
// on the line, and the text before a line comment or an unclosed block
// comment that stands outside quotes.
std::string_view code_of(std::string_view line, bool& in_block) {
  if (in_block) {
    size_t close = line.find("*/");
    if (close == std::string_view::npos) return {};
    in_block = false;
    line = trim(line.substr(close + 2));
  }
  if (line.find('/') == std::string_view::npos && !line.starts_with('*')) return line;
  if (line.starts_with("*/")) line = trim(line.substr(2));
  while (line.starts_with("/*")) {
    size_t close = line.find("*/", 2);
    if (close == std::string_view::npos) {
      in_block = true;
      return {};
    }
    line = trim(line.substr(close + 2));
  }
  if (line.starts_with("//") || line.starts_with('*')) return {};
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (is_quote_char(c)) {
      size_t j = i + 1;
      while (j < line.size() && line[j] != c) j += line[j] == '\\' ? 2 : 1;
      i = j;
    } else if (c == '\\') {
      ++i;  // an escaped slash of a regular expression, /^https?:\/\//
    } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
      return line.substr(0, i);
    } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
      // Only a comment that opens a line is taken to run on past it: later
      // on a line, "/*" may as well lie in a string that spans lines.
      size_t close = line.find("*/", i + 2);
      if (close == std::string_view::npos) return line.substr(0, i);
      i = close + 1;
    }
  }
  return line;
}

// The call scan of one trimmed line.
void scan_call_line(std::string_view line, uint32_t n, bool& in_comment, RouteTable& routes, HandlerTable& handlers,
                    uint64_t& client_calls_skipped, const std::vector<std::string>& mock_handlers) {
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"get", ".get("},         {"post", ".post("}, {"put", ".put("}, {"delete", ".delete("}, {"patch", ".patch("},
      {"options", ".options("}, {"head", ".head("}, {"all", ".all("}};
  line = code_of(line, in_comment);
  // Most lines hold no call with a literal argument at all.
  if (line.find('(') == std::string_view::npos) return;
  for (const auto& [m, needle] : kWords) {
    size_t dot = line.find(needle);
    if (dot == std::string_view::npos) continue;
    size_t q = dot + needle.size();
    while (q < line.size() && tarv_core::ascii::is_space(line[q])) ++q;
    if (q >= line.size() || !is_quote_char(line[q])) continue;
    // A backslash escapes the byte after it: `/it\'s` is one literal.
    size_t close = q + 1;
    while (close < line.size() && line[close] != line[q]) close += line[close] == '\\' ? 2 : 1;
    if (close >= line.size()) continue;
    std::string_view path = line.substr(q + 1, close - q - 1);
    if (path.empty() || path.size() > 256 || path[0] != '/') continue;
    std::string_view rest = line.substr(close + 1);
    if (!mock_handlers.empty() &&
        std::binary_search(mock_handlers.begin(), mock_handlers.end(), endpoint::ident_before(line, dot),
                           std::less<>()))
      continue;
    if (endpoint::is_http_client_receiver(endpoint::ident_before(line, dot)) && !inline_handler_last(rest)) {
      ++client_calls_skipped;
      continue;
    }
    static constexpr std::string_view kExcluded[] = {"fetch(", "axios.", "axios(",  ".request(", "got(",    "got.",
                                                     "ky.",    ".ajax(", "expect(", ".resolves", ".rejects"};
    if (std::any_of(std::begin(kExcluded), std::end(kExcluded),
                    [&](std::string_view x) { return line.find(x) != std::string_view::npos; }))
      continue;
    std::string_view handler;
    if (auto args = trailing_args(rest); args && args->closed) {
      if (auto last = last_nonempty(*args); last && is_handler_reference(*last)) handler = *last;
    }
    auto key = add_method(routes, path, m, handler, n);
    if (key && !handler.empty())
      handlers.try_emplace(HandlerKey{key->first, key->second, std::string(handler)}, n);
  }
}

}  // namespace

std::optional<RouteKey> add_method(RouteTable& table, std::string_view path, std::string_view method_word,
                                   std::string_view handler, uint32_t line) {
  if (path.find("${") != std::string_view::npos) return std::nullopt;
  auto verb = verb_of(method_word);
  if (!verb) return std::nullopt;
  RouteKey key{endpoint::canonical_http_path(path), std::string(*verb)};
  RouteEntry& e = table[key];
  if (e.handler.empty()) e.handler = std::string(handler);
  e.lines.push_back(line);
  return key;
}

std::optional<TrailingArgs> trailing_args(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && tarv_core::ascii::is_space(text[i])) ++i;
  if (i >= text.size() || text[i] != ',') return std::nullopt;
  TrailingArgs out;
  size_t start = ++i;
  size_t depth = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_quote_char(c)) {
      size_t j = i + 1;
      while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
      i = std::min(j + 1, text.size());
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth > 0) {
        --depth;
      } else if (c == ')') {
        out.args.push_back(text.substr(start, i - start));
        out.closed = true;
        return out;
      } else {
        return std::nullopt;
      }
    } else if (c == ',' && depth == 0) {
      out.args.push_back(text.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  out.args.push_back(text.substr(start));
  return out;
}

bool is_handler_reference_ident(std::string_view t) {
  if (t.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
  if (!letter(t[0])) return false;
  for (char c : t.substr(1))
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return !is_one_of(t, {"new", "this", "null", "true", "false", "async", "function", "undefined"});
}

bool is_handler_reference(std::string_view t) {
  size_t dot = t.find('.');
  if (dot == std::string_view::npos) return is_handler_reference_ident(t);
  return is_handler_reference_ident(t.substr(0, dot)) && is_handler_reference_ident(t.substr(dot + 1));
}

TsRouteNodes extract_ts_backend_routes(std::string_view source, std::string_view path, tarv_core::NodeId module,
                                       tarv_core::RepoId repo) {
  namespace nk = tarv_code_domain::node_kind;
  TsRouteNodes out;
  RouteTable routes;
  HandlerTable handlers;

  const std::vector<std::string> mock_handlers = mock_handler_names(source);
  uint32_t n = 0;
  size_t start = 0;
  bool in_comment = false;
  while (start <= source.size()) {
    size_t nl = source.find('\n', start);
    size_t stop = nl == std::string_view::npos ? source.size() : nl;
    std::string_view line = source.substr(start, stop - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    scan_call_line(trim(line), n, in_comment, routes, handlers, out.client_calls_skipped, mock_handlers);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
    if (n < UINT32_MAX) ++n;
  }
  for (const RouteHit& h : route_file_routes(path, source)) add_method(routes, h.path, h.method, "", h.line);
  for (auto scan : {scan_decorator_routes, scan_route_objects, scan_bun_routes})
    for (const RouteHit& h : scan(source)) add_method(routes, h.path, h.method, "", h.line);

  for (auto& [key, entry] : routes) {
    const auto& [route_path, verb] = key;
    std::string qname = endpoint::route_qname(verb, route_path);
    tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, nk::ROUTE, qname);
    std::sort(entry.lines.begin(), entry.lines.end());
    entry.lines.erase(std::unique(entry.lines.begin(), entry.lines.end()), entry.lines.end());
    tarv_core::Node node{id, repo, tarv_core::Confidence::Medium, {}};
    node.cells.reserve(entry.lines.size() + 1);
    for (uint32_t line : entry.lines) node.cells.push_back(anchor::position_cell(path, line));
    out.positioned += entry.lines.size();
    const uint64_t first_line = entry.lines.empty() ? 0 : uint64_t(entry.lines.front()) + 1;
    node.cells.push_back(tarv_code_domain::cells::to_cell(
        tarv_code_domain::cells::RouteMethod{std::string(verb), std::string(entry.handler), std::string(path),
                                             first_line, 0}));
    if (verb == "ANY") ++out.any;
    out.nodes.push_back(std::move(node));
    out.nav.record(id, qname, qname, nk::ROUTE, module);
  }
  for (const auto& [key, line] : handlers) {
    const auto& [route_path, verb, handler] = key;
    tarv_core::NodeId from =
        tarv_core::NodeId::from_parts("code", repo, nk::ROUTE, endpoint::route_qname(verb, route_path));
    tarv_code_domain::CallQualifier q;
    if (size_t dot = handler.find('.'); dot != std::string::npos)
      q = tarv_code_domain::CallQualifier::Attribute{handler.substr(0, dot), handler.substr(dot + 1)};
    else
      q = tarv_code_domain::CallQualifier::Bare{handler};
    out.unresolved.push_back(
        tarv_code_domain::UnresolvedRef{from, module, std::move(q), tarv_code_domain::edge_category::HANDLED_BY, line});
  }
  return out;
}

}  // namespace tarv_code_extractors::ts_routes
