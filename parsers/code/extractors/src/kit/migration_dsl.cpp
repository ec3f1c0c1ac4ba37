#include <algorithm>
#include <array>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "core/src/ascii.h"
#include "parsers/code/extractors/src/kit/sql.h"
#include "parsers/code/extractors/src/kit/migration_dsl.h"

namespace tarv_code_extractors::migrations {

namespace {

bool is_ident(char c) { return tarv_core::ascii::is_alnum(c) || c == '_'; }
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

enum class Form : uint8_t { FirstLiteral, RailsName, Keyword };

struct Rule {
  Rule(std::string_view n, std::string_view k = {}) : needle(n), key(k) {}
  std::string_view needle;
  std::string_view key;  // keyword form only
};

struct Row {
  std::string_view word;
  std::vector<std::string_view> gates;
  Form form;
  char sep;
  std::vector<Rule> rules;
};

const std::vector<Row>& dsl_table() {
  static const std::vector<Row> rows = {
      {"alembic", {"alembic"}, Form::FirstLiteral, 0,
       {{"op.create_table("}, {"op.drop_table("}, {"op.rename_table("}, {"op.add_column("}, {"op.drop_column("},
        {"op.alter_column("}, {"op.batch_alter_table("}}},
      {"django", {"migrations."}, Form::Keyword, '=',
       {{"migrations.CreateModel(", "name"},
        {"migrations.DeleteModel(", "name"},
        {"migrations.AddField(", "model_name"},
        {"migrations.RemoveField(", "model_name"},
        {"migrations.AlterField(", "model_name"},
        {"migrations.RenameField(", "model_name"},
        {"migrations.AddIndex(", "model_name"},
        {"migrations.AddConstraint(", "model_name"}}},
      {"rails", {"ActiveRecord::"}, Form::RailsName, 0,
       {{"create_table"}, {"change_table"}, {"drop_table"}, {"rename_table"}, {"add_column"}, {"remove_column"},
        {"change_column"}, {"rename_column"}, {"add_index"}, {"remove_index"}, {"add_reference"},
        {"remove_reference"}, {"add_timestamps"}, {"add_foreign_key"}}},
      {"knex", {"Table", "schema.table("}, Form::FirstLiteral, 0,
       {{".createTable("}, {".createTableIfNotExists("}, {".alterTable("}, {".dropTable("}, {".dropTableIfExists("},
        {".renameTable("}, {"schema.table("}}},
      {"sequelize", {"queryInterface."}, Form::FirstLiteral, 0,
       {{"queryInterface.addColumn("}, {"queryInterface.removeColumn("}, {"queryInterface.changeColumn("},
        {"queryInterface.renameColumn("}, {"queryInterface.addIndex("}, {"queryInterface.addConstraint("}}},
      {"laravel", {"Schema::"}, Form::FirstLiteral, 0,
       {{"Schema::create("}, {"Schema::table("}, {"Schema::drop("}, {"Schema::dropIfExists("}, {"Schema::rename("}}},
      {"efcore", {"migrationBuilder."}, Form::Keyword, ':',
       {{"migrationBuilder.CreateTable(", "name"},
        {"migrationBuilder.DropTable(", "name"},
        {"migrationBuilder.RenameTable(", "name"},
        {"migrationBuilder.AddColumn<", "table"},
        {"migrationBuilder.AlterColumn<", "table"},
        {"migrationBuilder.DropColumn(", "table"},
        {"migrationBuilder.RenameColumn(", "table"},
        {"migrationBuilder.CreateIndex(", "table"},
        {"migrationBuilder.AddForeignKey(", "table"},
        {"migrationBuilder.InsertData(", "table"}}},
  };
  return rows;
}

// The literal that starts at `pos` (no white space skipped): closed before
// a line feed and within 129 content bytes.
std::optional<std::string> literal_here(std::string_view text, size_t pos) {
  if (pos >= text.size() || !is_quote(text[pos])) return std::nullopt;
  const char q = text[pos];
  for (size_t j = pos + 1; j < text.size() && j - pos - 1 <= 129; ++j) {
    if (text[j] == '\n') return std::nullopt;
    if (text[j] == q) return std::string(text.substr(pos + 1, j - pos - 1));
  }
  return std::nullopt;
}

std::optional<std::string> rails_name(std::string_view text, size_t p) {
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  if (p < text.size() && text[p] == '(') {
    ++p;
    while (p < text.size() && is_ws(text[p])) ++p;
  }
  if (p >= text.size()) return std::nullopt;
  if (is_quote(text[p])) return literal_here(text, p);
  if (text[p] == ':' && p + 1 < text.size() && (tarv_core::ascii::is_alpha(text[p + 1]) || text[p + 1] == '_')) {
    size_t e = p + 1;
    while (e < text.size() && is_ident(text[e])) ++e;
    return std::string(text.substr(p + 1, e - p - 1));
  }
  return std::nullopt;
}

std::string_view receiver_before(std::string_view text, size_t start) {
  size_t b = start;
  while (b > 0 && is_ident(text[b - 1])) --b;
  return text.substr(b, start - b);
}

std::vector<std::string> respell_django_models(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view needle : {std::string_view("migrations.CreateModel("), std::string_view("migrations.DeleteModel(")})
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
      if (auto name = kwarg_literal(text, at + needle.size(), "name", '=')) out.push_back(std::move(*name));
  return out;
}

}  // namespace

std::optional<std::string> first_literal(std::string_view text, size_t pos) {
  while (pos < text.size() && is_ws(text[pos])) ++pos;
  return literal_here(text, pos);
}

std::optional<std::string> kwarg_literal(std::string_view text, size_t pos, std::string_view key, char sep) {
  const size_t end = std::min(text.size(), pos + 4096);
  if (pos > 0 && pos <= text.size() && text[pos - 1] == '<') {
    const size_t open = text.substr(0, end).find('(', pos);
    if (open == std::string_view::npos) return std::nullopt;
    pos = open + 1;
  }
  int depth = 0;
  for (size_t i = pos; i < end; ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < end && text[j] != c) j += text[j] == '\\' ? 2 : 1;
      i = j;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
      continue;
    }
    if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return std::nullopt;
      --depth;
      continue;
    }
    if (depth != 0 || text.substr(i, key.size()) != key) continue;
    if (i > 0 && is_ident(text[i - 1])) continue;
    size_t p = i + key.size();
    if (p < text.size() && is_ident(text[p])) continue;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p >= text.size() || text[p] != sep || (p + 1 < text.size() && text[p + 1] == sep)) continue;
    return first_literal(text, p + 1);
  }
  return std::nullopt;
}

std::vector<DslTable> scan_migration_dsl(std::string_view text) {
  std::vector<DslTable> out;
  for (const Row& row : dsl_table()) {
    if (std::none_of(row.gates.begin(), row.gates.end(),
                     [&](std::string_view g) { return text.find(g) != std::string_view::npos; }))
      continue;
    const size_t row_start = out.size();
    const bool rails = row.word == "rails";
    for (const Rule& rule : row.rules) {
      for (size_t at = text.find(rule.needle); at != std::string_view::npos;
           at = text.find(rule.needle, at + rule.needle.size())) {
        const size_t after = at + rule.needle.size();
        if (!rule.needle.starts_with('.') && at > 0) {
          const char before = text[at - 1];
          if (is_ident(before)) continue;
          if (rails && (before == '$' || before == '.' || before == ':' || before == '@')) continue;
        }
        if (rails && (after >= text.size() || (text[after] != ' ' && text[after] != '\t' && text[after] != '(')))
          continue;
        std::optional<std::string> name;
        switch (row.form) {
          case Form::FirstLiteral: name = first_literal(text, after); break;
          case Form::RailsName: name = rails_name(text, after); break;
          case Form::Keyword: name = kwarg_literal(text, after, rule.key, row.sep); break;
        }
        if (!name) continue;
        std::optional<std::string> table = data_entities::canonical_sql_name(*name);
        if (!table) continue;
        std::string word(row.word);
        if (row.word == "knex") {
          const std::string_view recv = receiver_before(text, at);
          word = recv == "queryRunner" ? "typeorm" : recv == "queryInterface" ? "sequelize" : "knex";
        }
        out.push_back({std::move(*table), std::move(word)});
      }
    }
    if (row.word == "django") {
      // A table takes the first model spelling that equals it but for case.
      // The spellings are grouped by their lower-case form, each distinct one
      // once in first-seen order, so a table looks at two of them at most.
      absl::flat_hash_map<std::string, std::vector<std::string>> spellings;
      for (std::string& s : respell_django_models(text)) {
        std::vector<std::string>& group = spellings[tarv_core::ascii::lower(s)];
        if (std::find(group.begin(), group.end(), s) == group.end()) group.push_back(std::move(s));
      }
      for (size_t i = row_start; i < out.size() && !spellings.empty(); ++i) {
        auto group = spellings.find(tarv_core::ascii::lower(out[i].table));
        if (group == spellings.end()) continue;
        for (const std::string& s : group->second)
          if (s != out[i].table) {
            out[i].table = s;
            break;
          }
      }
    }
  }
  return out;
}

std::vector<std::string> dsl_markers(const std::vector<DslTable>& tables) {
  std::vector<std::string> words;
  for (const auto& t : tables)
    if (std::find(words.begin(), words.end(), t.framework) == words.end()) words.push_back(t.framework);
  std::vector<std::string> out;
  for (const auto& w : words) {
    absl::flat_hash_set<std::string_view> distinct;
    for (const auto& t : tables)
      if (t.framework == w) distinct.insert(t.table);
    out.push_back(fmt::format("[migrations] dsl framework={} tables={}", w, distinct.size()));
  }
  return out;
}

}  // namespace tarv_code_extractors::migrations
