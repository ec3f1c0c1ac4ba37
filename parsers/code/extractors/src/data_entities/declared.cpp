#include "parsers/code/extractors/src/data_entities/declared.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/migration_dsl.h"
#include "parsers/code/extractors/src/kit/sql.h"

namespace tarv_code_extractors::data_entities {

namespace {

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A quoted literal at `p`: closed on its line, no backslash, not empty.
std::optional<std::string> quoted_literal(std::string_view s, size_t p) {
  if (p + 1 >= s.size() || !is_quote(s[p])) return std::nullopt;
  const char q = s[p];
  for (size_t j = p + 1; j < s.size(); ++j) {
    const char c = s[j];
    if (c == q) return j == p + 1 ? std::nullopt : std::optional<std::string>(std::string(s.substr(p + 1, j - p - 1)));
    if (c == '\n' || c == '\r' || c == '\\') return std::nullopt;
  }
  return std::nullopt;
}

size_t skip_blanks(std::string_view s, size_t p) {
  while (p < s.size() && is_blank(s[p])) ++p;
  return p;
}

// The first "=" or line feed at or after an offset. A needle's occurrences
// are read in text order, so one answer serves every later occurrence that
// still lies before it: a long line of annotations is read once, not once
// per occurrence.
class NextStop {
 public:
  explicit NextStop(std::string_view s) : s_(s) {}
  size_t from(size_t p) {
    if (!known_ || p < asked_ || p > at_) {
      at_ = s_.find_first_of("=\n", p);
      asked_ = p;
      known_ = true;
    }
    return at_;
  }

 private:
  std::string_view s_;
  bool known_ = false;
  size_t asked_ = 0;
  size_t at_ = 0;
};

// After an optional annotation, the "=" of an assignment (not "=="): the
// offset just past it.
std::optional<size_t> assignment(std::string_view s, size_t p, NextStop& stops) {
  p = skip_blanks(s, p);
  if (p < s.size() && s[p] == ':') {
    const size_t eq = stops.from(p);
    if (eq == std::string_view::npos) return std::nullopt;
    p = eq;
  }
  if (p >= s.size() || s[p] != '=' || (p + 1 < s.size() && s[p + 1] == '=')) return std::nullopt;
  return p + 1;
}

// Calls `read(at, after)` for every occurrence of the needle.
template <typename ReadValue>
void scan_needle(std::string_view text, std::string_view needle, ReadValue&& read) {
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    read(at, at + needle.size());
}

void rule_a(std::string_view text, std::string_view needle, DeclCounters& c, std::vector<std::string>& names) {
  NextStop stops(text);
  scan_needle(text, needle, [&](size_t, size_t after) {
    ++c.needles;
    std::optional<size_t> eq = assignment(text, after, stops);
    std::optional<std::string> lit = eq ? quoted_literal(text, skip_blanks(text, *eq)) : std::nullopt;
    if (!lit) {
      ++c.rejected_nonliteral;
      return;
    }
    if (auto name = canonical_sql_name(*lit)) names.push_back(std::move(*name));
    else ++c.rejected_shape;
  });
}

void rule_b(std::string_view text, std::string_view needle, DeclCounters& c, std::vector<std::string>& names) {
  scan_needle(text, needle, [&](size_t, size_t after) {
    ++c.needles;
    size_t p = after;
    while (p < text.size() && (is_blank(text[p]) || text[p] == '\n' || text[p] == '\r')) ++p;
    if (auto lit = quoted_literal(text, p)) names.push_back(std::move(*lit));
    else ++c.rejected_nonliteral;
  });
}

void rule_c(std::string_view text, std::string_view needle, DeclCounters& c, std::vector<std::string>& names) {
  scan_needle(text, needle, [&](size_t at, size_t after) {
    if (at > 0) {
      const char b = text[at - 1];
      if (tarv_core::ascii::is_alnum(b) || b == '$' || b == '_') return;
    }
    ++c.needles;
    if (auto lit = quoted_literal(text, skip_blanks(text, after))) names.push_back(std::move(*lit));
    else ++c.rejected_nonliteral;
  });
}

void record_all(Declarations& decls, DataEntityFlavor flavor, const std::vector<std::string>& names, DeclCounters& c) {
  for (const auto& name : names) {
    if (is_noise_entity_name(name)) ++c.rejected_shape;
    else ++c.kept;
    decls.declare(flavor, name);
  }
}

// The start of the line that holds an offset, for offsets asked in text
// order: each line feed of the text is looked at once, however many
// occurrences share a line.
class LineStarts {
 public:
  explicit LineStarts(std::string_view s) : s_(s), next_lf_(s.find('\n')) {}
  size_t of(size_t at) {
    while (next_lf_ < at) {
      start_ = next_lf_ + 1;
      next_lf_ = s_.find('\n', start_);
    }
    return start_;
  }

 private:
  std::string_view s_;
  size_t start_ = 0;
  size_t next_lf_;
};

// The name assigned in the settings block under one "class Settings:". Every
// search stays inside the block's window.
std::optional<std::string> settings_name(std::string_view text, size_t line_start, size_t after) {
  const size_t end = tarv_core::unicode::floor_char_boundary(text, std::min(text.size(), after + 256));
  const std::string_view window = text.substr(0, end);
  size_t indent = 0;
  while (line_start + indent < text.size() && is_blank(text[line_start + indent])) ++indent;
  size_t p = window.find('\n', after);
  if (p == std::string_view::npos) return std::nullopt;
  ++p;
  while (p < end) {
    size_t eol = window.find('\n', p);
    if (eol == std::string_view::npos) eol = end;
    std::string_view line = text.substr(p, eol - p);
    if (line.ends_with('\r')) line.remove_suffix(1);
    p = eol + 1;
    size_t ind = 0;
    while (ind < line.size() && is_blank(line[ind])) ++ind;
    if (ind == line.size() || line[ind] == '#') continue;
    if (ind <= indent) return std::nullopt;
    std::string_view rest = line.substr(ind);
    if (!rest.starts_with("name") || rest.size() == 4) continue;
    if (tarv_core::ascii::is_alnum(rest[4]) || rest[4] == '_') continue;
    NextStop stops(rest);
    std::optional<size_t> eq = assignment(rest, 4, stops);
    if (!eq) continue;
    return quoted_literal(rest, skip_blanks(rest, *eq));
  }
  return std::nullopt;
}

}  // namespace

void Declarations::declare(DataEntityFlavor flavor, std::string_view name) {
  std::optional<tarv_core::NodeId> id = sink_.emit(flavor, name);
  if (id && ids_.insert(*id).second) sink_.declared.push_back(*id);
}

void scan_declared_models(std::string_view text, Declarations& decls, DeclCounters& c) {
  std::vector<std::string> names;
  rule_a(text, "__tablename__", c, names);
  rule_a(text, "db_table", c, names);
  record_all(decls, DataEntityFlavor::Sql, names, c);

  std::vector<migrations::DslTable> dsl = migrations::scan_migration_dsl(text);
  for (const auto& t : dsl) decls.declare(DataEntityFlavor::Sql, t.table);
  for (const auto& line : migrations::dsl_markers(dsl)) tarv_core::diag::line(line);

  names.clear();
  rule_b(text, "mongoose.model(", c, names);
  rule_b(text, "models.model(", c, names);
  record_all(decls, DataEntityFlavor::Nosql, names, c);

  names.clear();
  rule_c(text, "TableName:", c, names);
  rule_c(text, "TableName =", c, names);
  rule_c(text, "TableName=", c, names);
  rule_b(text, "dynamodb.Table(", c, names);
  record_all(decls, DataEntityFlavor::Nosql, names, c);
}

void scan_settings_names(std::string_view text, Declarations& decls, DeclCounters& c) {
  static constexpr std::string_view kNeedle = "class Settings:";
  std::vector<std::string> names;
  LineStarts lines(text);
  for (size_t at = text.find(kNeedle); at != std::string_view::npos; at = text.find(kNeedle, at + kNeedle.size())) {
    ++c.needles;
    if (auto name = settings_name(text, lines.of(at), at + kNeedle.size())) names.push_back(std::move(*name));
    else ++c.rejected_nonliteral;
  }
  record_all(decls, DataEntityFlavor::Nosql, names, c);
}

}  // namespace tarv_code_extractors::data_entities
