#include <algorithm>
#include <array>
#include <tuple>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/kit/sql.h"
#include "parsers/code/extractors/src/kit/data_text_scan.h"

namespace tarv_code_extractors::data_entities {

namespace {

using tarv_core::ascii::iequals;
using scan::is_ws;
using scan::skip_ws;



// The word at p (after white space): [start, end).
std::pair<size_t, size_t> word_at(std::string_view s, size_t p) {
  p = skip_ws(s, p);
  size_t e = p;
  while (e < s.size() && is_sql_ident_byte(s[e])) ++e;
  return {p, e};
}

// The blanking passes replace only ASCII bytes; a result that is somehow not
// UTF-8 gives the input back.
std::string checked(std::string out, std::string_view in) {
  if (!tarv_core::unicode::is_valid_utf8(out)) return std::string(in);
  return out;
}

void blank(std::string& s, size_t from, size_t to) {
  for (size_t i = from; i < to && i < s.size(); ++i)
    if (s[i] != '\n') s[i] = ' ';
}

constexpr std::array<std::string_view, 46> kSqlWords = {
    "SELECT",  "WHERE",   "AND",      "OR",   "IF",     "EXISTS", "NULL",    "TRUE",   "FALSE",   "FROM",
    "JOIN",    "INTO",    "LATERAL",  "SET",  "ONLY",   "VALUES", "UNNEST",  "DUAL",   "TABLE",   "ALL",
    "ANY",     "AS",      "CASCADE",  "CASE", "CROSS",  "DEFAULT", "DISTINCT", "EACH",  "FOR",     "FULL",
    "INNER",   "LEFT",    "NATURAL",  "NO",   "NOT",    "NOWAIT", "OF",      "ON",     "OUTER",   "RESTRICT",
    "RIGHT",   "ROW",     "SKIP",     "STRICT", "USING", "WITH"};

}  // namespace

bool is_sql_ident_byte(char c) { return tarv_core::ascii::is_alnum(c) || c == '_'; }

std::string blank_sql_noise(std::string_view text) {
  std::string out(text);
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '"' || c == '`') {
      const size_t j = text.find(c, i + 1);
      if (j == std::string_view::npos) break;
      i = j + 1;
      continue;
    }
    if (c == '\'') {
      const bool esc = i > 0 && (text[i - 1] == 'e' || text[i - 1] == 'E') &&
                       (i == 1 || !is_sql_ident_byte(text[i - 2]));
      size_t j = i + 1;
      while (j < n) {
        if (esc && text[j] == '\\') {
          j += 2;
          continue;
        }
        if (text[j] == '\'') break;
        ++j;
      }
      const size_t end = std::min(j + 1, n);
      blank(out, i, end);
      i = end;
      continue;
    }
    if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      size_t j = text.find('\n', i);
      if (j == std::string_view::npos) j = n;
      blank(out, i, j);
      i = j;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t j = text.find("*/", i + 2);
      j = j == std::string_view::npos ? n : j + 2;
      blank(out, i, j);
      i = j;
      continue;
    }
    ++i;
  }
  return checked(std::move(out), text);
}

std::string keep_subqueries(std::string_view text) {
  std::vector<bool> keep(text.size(), false);
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '(') {
      auto [ws, we] = word_at(text, i + 1);
      if (iequals(text.substr(ws, we - ws), "SELECT")) {
        size_t depth = 0, j = i;
        for (; j < text.size(); ++j) {
          if (text[j] == '(') ++depth;
          else if (text[j] == ')' && --depth == 0) break;
        }
        const size_t end = j < text.size() ? j + 1 : text.size();
        std::fill(keep.begin() + static_cast<std::ptrdiff_t>(i), keep.begin() + static_cast<std::ptrdiff_t>(end), true);
        i = end;
        continue;
      }
    }
    ++i;
  }
  std::string out(text);
  for (size_t k = 0; k < out.size(); ++k)
    if (!keep[k] && out[k] != '\n') out[k] = ' ';
  return checked(std::move(out), text);
}

std::optional<SqlIdent> read_sql_ident(std::string_view text, size_t offset) {
  size_t p = skip_ws(text, offset);
  std::optional<SqlIdent> last;
  for (;;) {
    if (p + 1 < text.size() && text[p] == '\\' && (text[p + 1] == '"' || text[p + 1] == '`')) ++p;
    if (p < text.size() && (text[p] == '"' || text[p] == '`' || text[p] == '[')) {
      const char close = text[p] == '[' ? ']' : text[p];
      // Looked for only as far as a name may reach, so that many unclosed
      // quotes do not each read the rest of the text.
      const size_t j = text.substr(0, std::min(text.size(), p + 130)).find(close, p + 1);
      if (j == std::string_view::npos) return std::nullopt;
      std::string_view content = text.substr(p + 1, j - p - 1);
      if (content.ends_with('\\')) content.remove_suffix(1);
      last = SqlIdent{content, j + 1};
      p = j + 1;
    } else {
      size_t e = p;
      while (e < text.size() && (is_sql_ident_byte(text[e]) || text[e] == '$')) ++e;
      if (e == p) {
        if (last) last->end = p - 1;
        return last;
      }
      // A run that a format placeholder completes (`user_%s`, `log_{}`,
      // `ev_#{day}`) is only the head of a name the program builds.
      if (e < text.size() && (text[e] == '%' || text[e] == '{' || text.substr(e).starts_with("#{")))
        return std::nullopt;
      last = SqlIdent{text.substr(p, e - p), e};
      p = e;
    }
    if (p < text.size() && text[p] == '.') {
      ++p;
      continue;
    }
    return last;
  }
}

bool has_word_ci(std::string_view text, size_t from, std::string_view word) {
  const std::string_view w = word.substr(0, std::min<size_t>(word.size(), 4));
  if (w.empty()) return false;
  for (size_t i = from; i + w.size() <= text.size(); ++i) {
    if (!iequals(text.substr(i, w.size()), w)) continue;
    if (i > 0 && is_sql_ident_byte(text[i - 1])) continue;
    if (i + w.size() < text.size() && is_sql_ident_byte(text[i + w.size()])) continue;
    return true;
  }
  return false;
}

std::optional<std::pair<size_t, size_t>> cte_at(std::string_view text, size_t offset) {
  auto [s, e] = word_at(text, offset);
  if (iequals(text.substr(s, e - s), "RECURSIVE")) std::tie(s, e) = word_at(text, e);
  if (s == e || !(tarv_core::ascii::is_alpha(text[s]) || text[s] == '_')) return std::nullopt;
  const std::pair<size_t, size_t> name{s, e};
  size_t p = skip_ws(text, e);
  if (p < text.size() && text[p] == '(') {
    const size_t close = text.substr(0, std::min(text.size(), p + 513)).find(')', p);
    if (close == std::string_view::npos) return std::nullopt;
    p = close + 1;
  }
  auto [as, ae] = word_at(text, p);
  if (!iequals(text.substr(as, ae - as), "AS")) return std::nullopt;
  p = ae;
  auto [ns, ne] = word_at(text, p);
  if (iequals(text.substr(ns, ne - ns), "NOT")) p = ne;
  auto [ms, me] = word_at(text, p);
  if (iequals(text.substr(ms, me - ms), "MATERIALIZED")) p = me;
  p = skip_ws(text, p);
  if (p < text.size() && text[p] == '(') return name;
  return std::nullopt;
}

std::optional<std::string> canonical_sql_name(std::string_view raw) {
  std::string_view t = raw;
  while (!t.empty() && is_ws(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_ws(t.back())) t.remove_suffix(1);
  if (t.empty() || t.size() > 128) return std::nullopt;
  if (size_t dot = t.rfind('.'); dot != std::string_view::npos) t = t.substr(dot + 1);
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (!is_sql_ident_byte(c)) return std::nullopt;
  for (std::string_view w : kSqlWords)
    if (iequals(t, w)) return std::nullopt;
  return std::string(t);
}

namespace {

// Words that end a table and its alias in a FROM list.
constexpr std::string_view kClauseWords[] = {
    "WHERE",  "JOIN",   "INNER", "LEFT",   "RIGHT",     "FULL",   "CROSS",  "NATURAL", "OUTER",     "ON",
    "USING",  "GROUP",  "ORDER", "LIMIT",  "OFFSET",    "HAVING", "UNION",  "EXCEPT",  "INTERSECT", "WINDOW",
    "FOR",    "SET",    "VALUES", "FETCH", "RETURNING", "WITH",   "SELECT", "INTO",    "FROM",      "AS",
    "STRAIGHT_JOIN", "TABLESAMPLE", "QUALIFY", "START", "CONNECT", "PIVOT", "UNPIVOT", "ONLY", "LATERAL"};

bool is_clause_word(std::string_view w) {
  return std::any_of(std::begin(kClauseWords), std::end(kClauseWords), [&](std::string_view k) { return iequals(w, k); });
}

// The tables after the first one of a FROM list (`FROM a x, b AS y, c`),
// read from the end of the previous name; a clause word, anything but a
// comma after a table and its alias, or a table function ends the list.
// What follows a table and its alias depends only on where they end, so a
// list that reaches such an end that an earlier list of the statement
// already passed stops there: that list recorded the rest (a list runs on
// through a `, FROM t` whose FROM starts a list of its own, and thousands of
// them must not each read the rest of the statement).
void from_list_tables(std::string_view text, size_t at, StatementTables& out, absl::flat_hash_set<size_t>& passed) {
  for (;;) {
    auto [ws, we] = word_at(text, at);
    std::string_view w = text.substr(ws, we - ws);
    if (iequals(w, "AS")) {
      std::tie(ws, we) = word_at(text, we);
      w = text.substr(ws, we - ws);
      if (w.empty() || is_clause_word(w)) return;
      at = we;
    } else if (!w.empty()) {
      if (is_clause_word(w)) return;
      at = we;
    }
    if (!passed.insert(at).second) return;
    at = skip_ws(text, at);
    if (at >= text.size() || text[at] != ',') return;
    auto id = read_sql_ident(text, at + 1);
    if (id && (iequals(id->name, "ONLY") || iequals(id->name, "LATERAL"))) id = read_sql_ident(text, id->end);
    if (!id) return;
    const size_t after = skip_ws(text, id->end);
    if (after < text.size() && text[after] == '(') {
      ++out.skipped;
      return;
    }
    if (auto name = canonical_sql_name(id->name))
      out.tables.emplace_back(std::move(*name), static_cast<size_t>(id->name.data() - text.data()));
    at = id->end;
  }
}

}  // namespace

StatementTables statement_tables(std::string_view text) {
  StatementTables out;
  absl::flat_hash_set<std::string> ctes;
  auto add_cte = [&](size_t at) {
    if (auto c = cte_at(text, at)) ctes.insert(tarv_core::ascii::lower(text.substr(c->first, c->second - c->first)));
  };
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ',') {
      add_cte(i + 1);
      ++i;
    } else if (is_sql_ident_byte(text[i])) {
      size_t e = i;
      while (e < text.size() && is_sql_ident_byte(text[e])) ++e;
      if (iequals(text.substr(i, e - i), "WITH")) add_cte(e);
      i = e;
    } else {
      ++i;
    }
  }
  out.ctes = ctes.size();

  absl::flat_hash_set<size_t> list_ends;  // where FROM lists have passed
  std::vector<bool> groups;  // open parenthesis groups: whether each is a query
  std::string_view prev;
  // REVOKE and ALTER DEFAULT PRIVILEGES .. REVOKE take privileges FROM roles, not tables.
  std::string_view first, second;  // the statement's first two words
  bool revoke = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ';') {
      first = second = prev = {};
      revoke = false;
    }
    if (c == '(') {
      groups.push_back(false);
      ++i;
      continue;
    }
    if (c == ')') {
      if (!groups.empty()) groups.pop_back();
      ++i;
      continue;
    }
    if (!is_sql_ident_byte(c)) {
      ++i;
      continue;
    }
    size_t e = i;
    while (e < text.size() && is_sql_ident_byte(text[e])) ++e;
    const std::string_view w = text.substr(i, e - i);
    if ((iequals(w, "SELECT") || iequals(w, "DELETE") || iequals(w, "UPDATE")) && !groups.empty()) groups.back() = true;
    const bool from = iequals(w, "FROM"), join = iequals(w, "JOIN");
    // ON DUPLICATE KEY UPDATE assigns columns of the row just inserted; ON
    // UPDATE starts a referential action or a column's auto-update value.
    const bool update = iequals(w, "UPDATE") && !iequals(prev, "KEY") && !iequals(prev, "ON");
    const bool keyword = from || join || update || iequals(w, "INTO");
    if (first.empty()) {
      first = w;
    } else if (second.empty()) {
      second = w;
    }
    if (iequals(w, "REVOKE") && (first.data() == w.data() || (iequals(first, "ALTER") && iequals(second, "DEFAULT"))))
      revoke = true;
    if (keyword && e < text.size() && (text[e] == ' ' || text[e] == '\t' || text[e] == '\n' || text[e] == '\r')) {
      // COPY t FROM reads rows from a file, a program or stdin.
      const bool copy = iequals(first, "COPY") && groups.empty();
      if (from && ((!groups.empty() && !groups.back()) || iequals(prev, "DISTINCT") || revoke || copy)) {
        ++out.skipped;
      } else if (auto id = read_sql_ident(text, e)) {
        // JPQL's JOIN FETCH o.items joins the association it names.
        if (iequals(id->name, "ONLY") || iequals(id->name, "LATERAL") || (join && iequals(id->name, "FETCH")))
          id = read_sql_ident(text, id->end);
        if (id) {
          const size_t after = skip_ws(text, id->end);
          // ALTER EXTENSION x UPDATE TO '2.0' updates to a version.
          if (((from || join) && after < text.size() && text[after] == '(') || (update && iequals(id->name, "TO"))) {
            ++out.skipped;
          } else {
            if (auto name = canonical_sql_name(id->name))
              out.tables.emplace_back(std::move(*name), static_cast<size_t>(id->name.data() - text.data()));
            if (from) from_list_tables(text, id->end, out, list_ends);
          }
        }
      }
    }
    prev = w;
    i = e;
  }
  std::erase_if(out.tables, [&](const auto& t) { return ctes.contains(tarv_core::ascii::lower(t.first)); });
  return out;
}

namespace {

// A psql meta-command (`\echo ...`, `\connect db`) runs to the end of its
// line and is no SQL: blanked, the statement after it starts with its own
// first word.
std::string blank_meta_commands(std::string_view text) {
  std::string out(text);
  for (size_t line = 0; line < out.size();) {
    size_t end = out.find('\n', line);
    if (end == std::string::npos) end = out.size();
    size_t p = line;
    while (p < end && (out[p] == ' ' || out[p] == '\t')) ++p;
    if (p < end && out[p] == '\\') std::fill(out.begin() + p, out.begin() + end, ' ');
    line = end + 1;
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, size_t>> sql_file_tables(std::string_view blanked) {
  std::vector<std::pair<std::string, size_t>> out;
  const std::string owned = blank_meta_commands(blanked);
  const std::string_view text = owned;
  size_t start = 0;
  while (start <= text.size()) {
    size_t semi = text.find(';', start);
    const size_t end = semi == std::string_view::npos ? text.size() : semi;
    for (auto& [name, at] : statement_tables(text.substr(start, end - start)).tables)
      out.emplace_back(std::move(name), at + start);
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

void ScanStats::add_table(std::string_view name, size_t at) {
  if (!table_names.emplace(name).second) return;
  tables.emplace_back(name);
  offsets.push_back(at);
}

void ScanStats::add_collection(std::string_view name) {
  if (collection_names.emplace(name).second) collections.emplace_back(name);
}

std::string ScanStats::marker(std::string_view text) const {
  std::string t, c;
  const anchor::LineIndex lines(text);
  for (size_t i = 0; i < tables.size(); ++i) {
    const size_t line = 1 + static_cast<size_t>(lines.line_of(offsets[i]));
    if (!t.empty()) t.push_back(',');
    t += fmt::format("{}@{}", tables[i], line);
  }
  for (const auto& name : collections) {
    if (!c.empty()) c.push_back(',');
    c += name;
  }
  return fmt::format("[data-entity] literals={} sql={} tables={} ctes={} collections={} rejected_fn={} rejected_fmt={}",
                     literals, sql, t.empty() ? "-" : t, ctes, c.empty() ? "-" : c, rejected_fn, rejected_fmt);
}

}  // namespace tarv_code_extractors::data_entities
