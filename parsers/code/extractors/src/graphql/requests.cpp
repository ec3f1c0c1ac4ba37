// Requests that code builds as objects around a query literal, named by the
// operation the literal holds (or, for an anonymous one, by its first root
// field), and the readers of GraphQL operation text.
#include <algorithm>
#include <array>

#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/kit/bracket_memo.h"
#include "parsers/code/extractors/src/graphql/operations.h"
#include "parsers/code/extractors/src/graphql/scan.h"

namespace tarv_code_extractors::graphql {

namespace uni = tarv_core::unicode;

namespace {

using code_guard::Predicate;

struct Request {
  size_t offset = 0;
  std::optional<std::string> literal;
};

constexpr bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
constexpr bool name_byte(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// Whitespace, commas and "#" comments.
size_t skip_ignored(std::string_view s, size_t i) {
  while (i < s.size()) {
    if (is_ws(s[i]) || s[i] == ',') {
      ++i;
    } else if (s[i] == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else {
      break;
    }
  }
  return i;
}

size_t name_end(std::string_view s, size_t i) {
  while (i < s.size() && name_byte(s[i])) ++i;
  return i;
}

std::string_view trim_request(std::string_view s) {
  while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  return s;
}

// Whether the first non-blank byte of the line holding `m` starts a comment
// before `m`.
bool on_comment_line(std::string_view text, std::optional<anchor::LineIndex>& lines, size_t m) {
  if (!lines) lines.emplace(text);
  const size_t first = skip_ws(text, lines->line_start(m));
  return first < m && (text[first] == '*' || text[first] == '/');
}

bool followed_by(std::string_view text, size_t end, std::string_view closers) {
  const size_t p = skip_ws(text, end);
  return p < text.size() && closers.find(text[p]) != std::string_view::npos;
}

std::vector<std::string> go_aliases(std::string_view text) {
  std::vector<std::string> out;
  for (size_t q = text.find(kGoGraphqlImport); q != std::string_view::npos; q = text.find(kGoGraphqlImport, q + 1)) {
    const size_t nl = q == 0 ? std::string_view::npos : text.rfind('\n', q - 1);
    const size_t ls = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view prefix = trim_request(text.substr(ls, q - ls));
    if (prefix.starts_with("import") && (prefix.size() == 6 || is_ws(prefix[6]))) prefix = trim_request(prefix.substr(6));
    std::string needle;
    if (prefix.empty())
      needle = "graphql.NewRequest(";
    else if (prefix == ".")
      needle = "NewRequest(";
    else if (prefix != "_" && is_ident(prefix))
      needle = std::string(prefix) + ".NewRequest(";
    else
      continue;
    if (std::find(out.begin(), out.end(), needle) == out.end()) out.push_back(std::move(needle));
  }
  return out;
}

void go_requests(std::string_view text, code_guard::LazyGuard& guard, std::vector<Request>& out,
                 RequestOperations& counts) {
  if (text.find(kGoGraphqlImport) == std::string_view::npos) return;
  std::optional<anchor::LineIndex> lines;
  for (const std::string& needle : go_aliases(text)) {
    for (size_t m = text.find(needle); m != std::string_view::npos; m = text.find(needle, m + 1)) {
      if (m > 0 && (is_word(text[m - 1]) || text[m - 1] == '.')) continue;
      if (on_comment_line(text, lines, m) || !guard.check(m, Predicate::IsCode)) continue;
      Request r{m, std::nullopt};
      const size_t p = skip_ws(text, m + needle.size());
      std::optional<std::pair<std::string, size_t>> lit;
      if (p < text.size() && text[p] == '"') {
        lit = escaped_string(text, text.size(), p + 1);
      } else if (p + 1 < text.size() && text[p] == '`') {
        const size_t close = text.find('`', p + 1);
        if (close != std::string_view::npos) lit = std::pair{std::string(text.substr(p + 1, close - p - 1)), close + 1};
      }
      if (lit && followed_by(text, lit->second, ",)")) r.literal = std::move(lit->first);
      out.push_back(std::move(r));
      ++counts.go_requests;
    }
  }
}

// C# strings and comments, as the bracket closing a request's arguments or
// initializer is looked for.
kit::Opaque cs_opaque(std::string_view text, size_t i) {
  const auto end = cs_skip_opaque(text, text.size(), i);
  if (!end || *end <= i) return {};
  return {true, end};
}

bool cs_gate(std::string_view text) {
  for (size_t m = text.find(kCsGraphqlClient); m != std::string_view::npos; m = text.find(kCsGraphqlClient, m + 1)) {
    const size_t after = m + kCsGraphqlClient.size();
    if (word_bounded(text, m) && (after >= text.size() || !is_word(text[after]))) return true;
  }
  return false;
}

// Whether `new` (then whitespace) stands before the possibly qualified type
// name at `m`.
bool created_with_new(std::string_view text, size_t m) {
  size_t start = m;
  while (start >= 2 && text[start - 1] == '.' && is_word(text[start - 2])) {
    start -= 1;
    while (start > 0 && is_word(text[start - 1])) --start;
  }
  size_t b = start;
  while (b > 0 && is_ws(text[b - 1])) --b;
  return b < start && b >= 3 && text.substr(b - 3, 3) == "new" && (b == 3 || !is_word(text[b - 4]));
}

void cs_requests(std::string_view text, code_guard::LazyGuard& guard, std::vector<Request>& out,
                 RequestOperations& counts) {
  if (!cs_gate(text)) return;
  std::optional<anchor::LineIndex> lines;
  kit::BracketMemo partner(text, cs_opaque);
  for (std::string_view type : {std::string_view("GraphQLRequest"), std::string_view("GraphQLHttpRequest")}) {
    for (size_t m = text.find(type); m != std::string_view::npos; m = text.find(type, m + 1)) {
      const size_t after = m + type.size();
      if (!word_bounded(text, m) || (after < text.size() && is_word(text[after]))) continue;
      if (!created_with_new(text, m)) continue;
      if (on_comment_line(text, lines, m) || !guard.check(m, Predicate::IsCode)) continue;
      Request r{m, std::nullopt};
      size_t p = skip_ws(text, after);
      bool ended = false;
      if (p < text.size() && text[p] == '(') {
        size_t q = skip_ws(text, p + 1);
        if (text.substr(q).starts_with("query")) {
          const size_t colon = skip_ws(text, q + 5);
          if (colon < text.size() && text[colon] == ':') q = skip_ws(text, colon + 1);
        }
        if (auto lit = cs_literal(text, text.size(), q); lit && lit->first && followed_by(text, lit->second, ",)"))
          r.literal = std::move(*lit->first);
        if (auto close = partner.of(p)) {
          p = skip_ws(text, *close + 1);
        } else {
          r.literal.reset();
          ended = true;
        }
      }
      if (!ended && p < text.size() && text[p] == '{') {
        if (auto close = partner.of(p))
          if (auto query = cs_initializer_query(text, p, *close)) r.literal = std::move(*query);
      }
      out.push_back(std::move(r));
      ++counts.cs_requests;
    }
  }
}

// The first root field of an anonymous or shorthand operation.
std::optional<std::string> root_field(std::string_view s) {
  size_t i = skip_ignored(s, 0);
  if (i < s.size() && name_start(s[i])) {
    const size_t e = name_end(s, i);
    const std::string_view word = s.substr(i, e - i);
    if (word != "query" && word != "mutation" && word != "subscription") return std::nullopt;
    i = skip_ignored(s, e);
    if (i < s.size() && name_start(s[i])) i = skip_ignored(s, name_end(s, i));
    auto [ok, at] = gql_skip_args_and_directives(s, i);
    if (!ok) return std::nullopt;
    i = at;
  }
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  i = skip_ignored(s, i + 1);
  while (true) {
    if (i >= s.size() || !name_start(s[i])) return std::nullopt;
    size_t e = name_end(s, i);
    std::string_view name = s.substr(i, e - i);
    i = skip_ignored(s, e);
    if (i < s.size() && s[i] == ':') {
      i = skip_ignored(s, i + 1);
      if (i >= s.size() || !name_start(s[i])) return std::nullopt;
      e = name_end(s, i);
      name = s.substr(i, e - i);
      i = skip_ignored(s, e);
    }
    if (!(name.size() >= 2 && name.starts_with("__"))) return std::string(name);
    auto [ok, at] = gql_skip_args_and_directives(s, i);
    if (!ok) return std::nullopt;
    i = at;
    if (i < s.size() && s[i] == '{') {
      auto [closed, close] = gql_close(s, i);
      if (!closed) return std::nullopt;
      i = skip_ignored(s, close + 1);
    }
  }
}

}  // namespace

std::optional<std::string> extract_operation_from_body(std::string_view body) {
  // Only the body's head is read: trimming its end as well would walk the
  // white space that ends the file once for every template in it, and a
  // name never reaches into trailing white space.
  const std::string_view t = uni::trim_start(body);
  for (std::string_view keyword : {"query ", "mutation ", "subscription "}) {
    if (!t.starts_with(keyword)) continue;
    const std::string_view name = sdl_field_name(t.substr(keyword.size()));
    if (!name.empty()) return std::string(name);
  }
  return std::nullopt;
}

std::pair<bool, size_t> gql_close(std::string_view text, size_t position) {
  int64_t depth = 0;
  for (size_t i = position; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      if (j >= text.size()) return {false, position};
      i = j + 1;
      continue;
    }
    if (c == '#') {
      i = skip_ignored(text, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return {false, position};
      if (depth == 1) return {true, i};
      --depth;
    }
    ++i;
  }
  return {false, position};
}

std::pair<bool, size_t> gql_skip_args_and_directives(std::string_view text, size_t position) {
  size_t p = position;
  while (true) {
    if (p < text.size() && text[p] == '(') {
      auto [ok, close] = gql_close(text, p);
      if (!ok) return {false, p};
      p = skip_ignored(text, close + 1);
    }
    if (p < text.size() && text[p] == '@') {
      if (p + 1 >= text.size() || !name_start(text[p + 1])) return {false, p};
      p = skip_ignored(text, name_end(text, p + 1));
      continue;
    }
    return {true, p};
  }
}

std::optional<std::optional<std::string>> cs_initializer_query(std::string_view text, size_t open, size_t close) {
  close = std::min(close, text.size());
  int64_t depth = 0;
  bool member_start = true;
  for (size_t i = open + 1; i < close;) {
    if (auto end = cs_skip_opaque(text, close, i)) {
      if (text[i] != '/') member_start = false;
      i = *end;
      continue;
    }
    const char c = text[i];
    if (is_ws(c)) {
      ++i;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth, ++i, member_start = false;
    } else if (c == ')' || c == ']' || c == '}') {
      depth = std::max<int64_t>(depth - 1, 0), ++i;
    } else if (c == ',') {
      member_start = depth == 0, ++i;
    } else if (is_word(c) && depth == 0 && member_start) {
      size_t e = i;
      while (e < close && is_word(text[e])) ++e;
      const std::string_view name = text.substr(i, e - i);
      const size_t eq = skip_ws(text, e);
      member_start = false;
      i = eq;
      if (name != "Query" || eq >= close || text[eq] != '=' || (eq + 1 < text.size() && text[eq + 1] == '=')) continue;
      auto lit = cs_literal(text, text.size(), skip_ws(text, eq + 1));
      if (lit && lit->first && followed_by(text, lit->second, ",}")) return std::optional<std::string>(*lit->first);
      return std::optional<std::string>();
    } else {
      member_start = false, ++i;
    }
  }
  return std::nullopt;
}

RequestOperations client_request_operations(std::string_view text, code_guard::LazyGuard& guard) {
  RequestOperations out;
  std::vector<Request> requests;
  go_requests(text, guard, requests, out);
  cs_requests(text, guard, requests, out);
  std::stable_sort(requests.begin(), requests.end(),
                   [](const Request& a, const Request& b) { return a.offset < b.offset; });
  for (const Request& r : requests) {
    if (!r.literal) {
      ++out.unread;
    } else if (auto name = extract_operation_from_body(*r.literal)) {
      out.named.emplace_back(std::move(*name), r.offset);
      ++out.by_operation;
    } else if (auto field = root_field(*r.literal)) {
      out.named.emplace_back(std::move(*field), r.offset);
      ++out.by_root_field;
    } else {
      ++out.unread;
    }
  }
  return out;
}

}  // namespace tarv_code_extractors::graphql
