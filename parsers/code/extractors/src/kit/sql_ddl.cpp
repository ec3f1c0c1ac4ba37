#include <array>

#include "core/src/ascii.h"
#include "parsers/code/extractors/src/kit/sql.h"
#include "parsers/code/extractors/src/kit/data_text_scan.h"

namespace tarv_code_extractors::data_entities {

namespace {

using tarv_core::ascii::iequals;
using scan::is_ws;
using scan::one_of;


// Reads words and names after one DDL keyword; `p` only moves forward.
class DdlReader {
 public:
  DdlReader(std::string_view s, size_t p) : s_(s), p_(p) {}

  std::string_view word() {
    size_t p = p_;
    while (p < s_.size() && is_ws(s_[p])) ++p;
    size_t e = p;
    while (e < s_.size() && is_sql_ident_byte(s_[e])) ++e;
    p_ = e;
    return s_.substr(p, e - p);
  }
  // The next word when it is one of `words` (consumed); otherwise nothing
  // is consumed.
  bool take(std::initializer_list<std::string_view> words) {
    const size_t save = p_;
    if (one_of(word(), words)) return true;
    p_ = save;
    return false;
  }
  std::optional<std::string_view> name() {
    auto id = read_sql_ident(s_, p_);
    if (!id) return std::nullopt;
    p_ = id->end;
    return id->name;
  }
  // The first byte after white space (or the given set), without moving.
  size_t peek(bool spaces_only = false) const {
    size_t p = p_;
    while (p < s_.size() && (spaces_only ? (s_[p] == ' ' || s_[p] == '\t') : is_ws(s_[p]))) ++p;
    return p;
  }
  void seek(size_t p) { p_ = p; }
  std::string_view text() const { return s_; }

 private:
  std::string_view s_;
  size_t p_;
};

using Out = std::vector<std::pair<std::string, std::string>>;

void add(Out& out, std::string_view verb, std::string_view raw) {
  if (auto name = canonical_sql_name(raw)) out.emplace_back(std::string(verb), std::move(*name));
}

void index_form(DdlReader& r, Out& out) {
  r.take({"CONCURRENTLY"});
  if (r.take({"IF"})) {
    if (!iequals(r.word(), "NOT") || !iequals(r.word(), "EXISTS")) return;
  }
  if (!r.take({"ON"})) {
    if (!r.name()) return;
    if (!iequals(r.word(), "ON")) return;
  }
  r.take({"ONLY"});
  auto table = r.name();
  if (!table) return;
  const size_t q = r.peek();
  if (!(q < r.text().size() && r.text()[q] == '(') && !iequals(r.word(), "USING")) return;
  add(out, "index", *table);
}

// The table form after the keyword; `current` is the word already read
// (empty for ALTER, DROP and TRUNCATE, which read it here).
void table_form(DdlReader& r, std::string_view verb, std::string_view current, bool upper, Out& out) {
  const bool truncate = verb == "truncate", create = verb == "create";
  bool without_table = false;
  if (create) {
    if (!iequals(current, "TABLE")) return;
  } else if (!r.take({"TABLE"})) {
    if (!truncate) return;
    without_table = true;
  }
  if (r.take({"IF"})) {
    std::string_view w = r.word();
    if (iequals(w, "NOT")) w = r.word();
    if (!iequals(w, "EXISTS")) return;
  }
  r.take({"ONLY"});
  const std::string_view s = r.text();
  for (;;) {
    auto name = r.name();
    if (!name) return;
    if (without_table) {
      const size_t q = r.peek(true);
      const bool semi = q < s.size() && s[q] == ';';
      if (!semi) {
        if (!upper) return;
        if (q < s.size() && std::string_view("\"')\\,`").find(s[q]) == std::string_view::npos) {
          r.seek(q);
          const std::string_view w = r.word();
          if (w.size() > 15 || !one_of(w, {"CONTINUE", "RESTRICT", "RESTART", "CASCADE"})) return;
        }
      }
    }
    if (create) {
      const size_t q = r.peek();
      if (q < s.size() && std::string_view("\"'(),;\\`").find(s[q]) == std::string_view::npos) {
        r.seek(q);
        if (!one_of(r.word(), {"AS", "OF", "LIKE", "COPY", "WITH", "CLONE", "USING", "SELECT", "PARTITION"})) return;
      }
    }
    add(out, verb, *name);
    if (create || verb == "alter") return;
    const size_t q = r.peek();
    if (q >= s.size() || s[q] != ',') return;
    r.seek(q + 1);
  }
}

void create_head(DdlReader& r, Out& out) {
  std::string_view w = r.word();
  if (iequals(w, "OR")) {
    if (!iequals(r.word(), "REPLACE")) return;
    w = r.word();
  }
  while (one_of(w, {"UNIQUE", "SPATIAL", "FULLTEXT", "CLUSTERED", "NONCLUSTERED"})) w = r.word();
  if (iequals(w, "INDEX")) {
    index_form(r, out);
    return;
  }
  if (one_of(w, {"LOCAL", "GLOBAL"})) w = r.word();
  if (one_of(w, {"TEMP", "TEMPORARY", "VIRTUAL", "UNLOGGED"})) w = r.word();
  table_form(r, "create", w, false, out);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> scan_sql_ddl(std::string_view text) {
  Out out;
  static constexpr std::array<std::string_view, 4> kKeywords = {"CREATE", "ALTER", "DROP", "TRUNCATE"};
  for (std::string_view kw : kKeywords) {
    const std::string verb = tarv_core::ascii::lower(kw);
    for (size_t i = 0; i + kw.size() < text.size(); ++i) {
      if (!iequals(text.substr(i, kw.size()), kw)) continue;
      if (i > 0 && is_sql_ident_byte(text[i - 1])) continue;
      const char after = text[i + kw.size()];
      if (after != ' ' && after != '\t' && after != '\n') continue;
      const bool upper = text.substr(i, kw.size()) == kw;
      DdlReader r(text, i + kw.size());
      if (kw == "CREATE")
        create_head(r, out);
      else
        table_form(r, verb, {}, upper, out);
      i += kw.size() - 1;
    }
  }
  return out;
}

}  // namespace tarv_code_extractors::data_entities
