#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <optional>
#include <span>
#include <tuple>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "parsers/code/extractors/src/data_entities/data_entities.h"
#include "parsers/code/extractors/src/data_entities/declared.h"
#include "parsers/code/extractors/src/kit/data_text_scan.h"
#include "parsers/code/extractors/src/kit/file_needles.h"

namespace tarv_code_extractors::data_entities {

namespace {

using tarv_core::ascii::iequals;
using scan::is_word;
using scan::is_ws;
using scan::one_of;


size_t sql_head(std::string_view s, size_t p, size_t end) { return scan::literal_head(s, p, end, "--"); }

// Words of a statement read one after another, white space skipped.
class Words {
 public:
  Words(std::string_view s, size_t p) : s_(s), p_(p) {}
  std::string_view next() {
    while (p_ < s_.size() && is_ws(s_[p_])) ++p_;
    size_t e = p_;
    while (e < s_.size() && is_word(s_[e])) ++e;
    std::string_view w = s_.substr(p_, e - p_);
    p_ = e;
    return w;
  }
  size_t pos() const { return p_; }

 private:
  std::string_view s_;
  size_t p_;
};

bool accept_top_level(std::string_view cleaned) {
  Words w(cleaned, sql_head(cleaned, 0, cleaned.size()));
  const std::string_view first = w.next();
  if (first.empty() || first.size() > 15) return false;
  const size_t end = w.pos();
  if (iequals(first, "SELECT")) return has_word_ci(cleaned, end, "FROM");
  if (iequals(first, "UPDATE")) return has_word_ci(cleaned, end, "SET");
  if (iequals(first, "DELETE")) return iequals(w.next(), "FROM");
  if (iequals(first, "INSERT")) {
    const std::string_view a = w.next();
    if (iequals(a, "INTO")) return true;
    if (iequals(a, "IGNORE")) return iequals(w.next(), "INTO");
    if (iequals(a, "OR")) {
      w.next();
      return iequals(w.next(), "INTO");
    }
    return false;
  }
  if (iequals(first, "MERGE") || iequals(first, "REPLACE")) return iequals(w.next(), "INTO");
  if (iequals(first, "DROP") || iequals(first, "ALTER")) return iequals(w.next(), "TABLE");
  if (iequals(first, "WITH")) return cte_at(cleaned, end).has_value();
  if (iequals(first, "CREATE")) {
    std::string_view next = w.next();
    for (int i = 0; i < 4 && next.size() <= 15 &&
                    one_of(next, {"OR", "REPLACE", "GLOBAL", "LOCAL", "TEMP", "TEMPORARY", "UNLOGGED", "VIRTUAL",
                                  "UNIQUE", "CLUSTERED", "NONCLUSTERED", "FULLTEXT", "SPATIAL", "MATERIALIZED"});
         ++i)
      next = w.next();
    return one_of(next, {"TABLE", "INDEX", "VIEW"});
  }
  if (iequals(first, "TRUNCATE")) {
    const std::string_view next = w.next();
    return iequals(next, "TABLE") || (first == "TRUNCATE" && !next.empty());
  }
  return false;
}

// "(" + optional white space + SELECT with a FROM after it. A FROM after a
// later SELECT is also after the first, so only the first is asked: many
// sub-selects without a FROM do not each read the rest of the text.
bool holds_subquery(std::string_view s) {
  for (size_t i = s.find('('); i != std::string_view::npos; i = s.find('(', i + 1)) {
    size_t p = i + 1;
    while (p < s.size() && is_ws(s[p])) ++p;
    size_t e = p;
    while (e < s.size() && is_word(s[e])) ++e;
    if (e - p == 6 && iequals(s.substr(p, 6), "SELECT")) return has_word_ci(s, e, "FROM");
  }
  return false;
}

bool has_format_verb(std::string_view s) {
  for (size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 1)) {
    size_t p = i + 1;
    if (p < s.size() && (s[p] == '+' || s[p] == '#')) ++p;
    if (p < s.size() && (s[p] == 'q' || s[p] == 'v' || s[p] == 'w')) return true;
  }
  return false;
}

bool table_ref_byte(char c) {
  return is_word(c) || c == '$' || c == '.' || c == '[' || c == ']' || c == '"' || c == '`' || c == '\\';
}

// The access mode of a table reference from the word before it.
uint8_t mode_before(std::string_view s, size_t p) {
  p = std::min(p, s.size());
  while (p > 0 && table_ref_byte(s[p - 1])) --p;
  auto word_back = [&](size_t& q) {
    while (q > 0 && is_ws(s[q - 1])) --q;
    const size_t e = q;
    while (q > 0 && is_word(s[q - 1])) --q;
    return s.substr(q, e - q);
  };
  std::string_view w = word_back(p);
  if (iequals(w, "ONLY") || iequals(w, "LATERAL") || iequals(w, "FETCH")) w = word_back(p);
  if (iequals(w, "UPDATE") || iequals(w, "INTO")) return 1;
  if (iequals(w, "JOIN")) return 0;
  if (iequals(w, "FROM")) return iequals(word_back(p), "DELETE") ? 1 : 0;
  return 2;
}

// Whether the table reference at `p` follows a comma: a later table of a
// FROM list, read as the list's first one is.
bool after_comma(std::string_view s, size_t p) {
  p = std::min(p, s.size());
  while (p > 0 && table_ref_byte(s[p - 1])) --p;
  while (p > 0 && is_ws(s[p - 1])) --p;
  return p > 0 && s[p - 1] == ',';
}

void record_site(EntitySink& sink, DataEntityFlavor flavor, std::string_view name, size_t at, uint8_t mode) {
  if (auto id = sink.emit(flavor, name)) sink.sites.push_back({*id, at, mode});
}

// The statement of one literal group, when it is an accepted SQL statement.
std::optional<SqlStmt> sql_statement(std::string_view text, const LitRun& run, ScanStats& stats) {
  std::string_view first;
  for (const Lit& l : run.lits) {
    const size_t h = sql_head(text, l.body_start, l.body_end);
    if (h >= l.body_end) continue;
    size_t e = h;
    while (e < l.body_end && is_word(text[e])) ++e;
    first = text.substr(h, e - h);
    break;
  }
  const bool top =
      std::any_of(kSqlLeadWords.begin(), kSqlLeadWords.end(), [&](std::string_view k) { return iequals(first, k); });
  if (!top && std::none_of(run.lits.begin(), run.lits.end(), [&](const Lit& l) {
        return holds_subquery(text.substr(l.body_start, l.body_end - l.body_start));
      }))
    return std::nullopt;
  JoinedGroup g = join_group(text, run);
  std::string cleaned = blank_sql_noise(blank_escapes(g.text));
  std::string stmt;
  if (top) {
    if (!accept_top_level(cleaned)) return std::nullopt;
    stmt = cleaned;
  } else {
    if (!holds_subquery(cleaned)) return std::nullopt;
    stmt = keep_subqueries(cleaned);
  }
  std::string_view trimmed = cleaned;
  while (!trimmed.empty() && is_ws(trimmed.back())) trimmed.remove_suffix(1);
  if (trimmed.ends_with('!') || trimmed.ends_with('.')) return std::nullopt;
  if (has_format_verb(stmt)) {
    ++stats.rejected_fmt;
    return std::nullopt;
  }
  ++stats.sql;
  return SqlStmt{std::move(g.text), std::move(stmt), std::move(g.map)};
}

// The accepted SQL statements of the file's literal groups.
std::vector<SqlStmt> sql_statements(std::string_view text, const JoinedLiterals& lits, ScanStats& stats) {
  std::vector<SqlStmt> out;
  lits.each_group([&](const LitRun& run) {
    if (std::optional<SqlStmt> st = sql_statement(text, run, stats)) out.push_back(std::move(*st));
  });
  return out;
}

void scan_sql(std::string_view text, const JoinedLiterals& lits, EntitySink& sink, Declarations& decls,
              ScanStats& stats) {
  stats.literals = lits.lits.size();
  const std::vector<SqlStmt> stmts = sql_statements(text, lits, stats);
  for (const SqlStmt& st : stmts) {
    StatementTables t = statement_tables(st.text);
    stats.ctes += t.ctes;
    stats.rejected_fn += t.skipped;
    // The tables come in text order, a FROM list's one after another.
    uint8_t previous = 2;
    for (const auto& [name, p] : t.tables) {
      const size_t at = st.file_offset(p);
      stats.add_table(name, at);
      const uint8_t mode = after_comma(st.text, p) ? previous : mode_before(st.text, p);
      record_site(sink, DataEntityFlavor::Sql, name, at, mode);
      previous = mode;
    }
  }
  // A declared table's first offset only places it in the debug line, and
  // only its first mention there: a statement of thousands of DDL names is
  // not searched once per name when no one reads the answer.
  const bool placed = debug_enabled();
  for (const SqlStmt& st : stmts) {
    for (const auto& [verb, name] : scan_sql_ddl(st.text)) {
      if (placed && !stats.table_names.contains(name)) {
        const size_t found = st.text.find(name);
        stats.add_table(name, st.file_offset(found == std::string::npos ? 0 : found));
      }
      decls.declare(DataEntityFlavor::Sql, name);
    }
  }
}

// Whether an offset lies in a statement's span: the spans sorted once, so
// each keyword of the file is placed by a binary search, not by a look at
// every statement.
class SpanIndex {
 public:
  explicit SpanIndex(const std::vector<CypherStmt>& stmts) {
    spans_.reserve(stmts.size());
    for (const CypherStmt& st : stmts)
      if (st.span.first < st.span.second) spans_.push_back(st.span);
    std::sort(spans_.begin(), spans_.end());
    // A span's reach: the furthest end among it and the spans before it.
    reach_.reserve(spans_.size());
    size_t reach = 0;
    for (const auto& s : spans_) reach_.push_back(reach = std::max(reach, s.second));
  }
  bool covers(size_t i) const {
    auto it = std::upper_bound(spans_.begin(), spans_.end(), i,
                               [](size_t v, const std::pair<size_t, size_t>& s) { return v < s.first; });
    return it != spans_.begin() && i < reach_[static_cast<size_t>(it - spans_.begin()) - 1];
  }

 private:
  std::vector<std::pair<size_t, size_t>> spans_;
  std::vector<size_t> reach_;
};

void scan_cypher(std::string_view text, const JoinedLiterals& lits, EntitySink& sink) {
  const std::vector<CypherStmt> stmts = cypher_statements(text, lits);
  std::vector<std::tuple<std::string, size_t, uint8_t>> labels;
  for (const CypherStmt& st : stmts)
    for (LabelHit& h : cypher_labels(st.text)) labels.emplace_back(std::move(h.name), map_offset(st.map, h.pos), h.mode);
  if (debug_enabled()) {
    uint64_t outside = 0;
    SpanIndex spans(stmts);
    for (std::string_view kw : {std::string_view("MATCH"), std::string_view("MERGE"), std::string_view("CREATE")}) {
      size_t i = 0;
      while (i + kw.size() < text.size()) {
        const bool hit = iequals(text.substr(i, kw.size()), kw) && (i == 0 || !is_word(text[i - 1])) &&
                         (text[i + kw.size()] == ' ' || text[i + kw.size()] == '\t' || text[i + kw.size()] == '\n');
        if (!hit) {
          ++i;
          continue;
        }
        if (!spans.covers(i)) ++outside;
        i += kw.size() + 1;
      }
    }
    if (!stmts.empty() || outside != 0) {
      std::vector<std::string_view> distinct;
      for (const auto& l : labels)
        if (std::find(distinct.begin(), distinct.end(), std::get<0>(l)) == distinct.end())
          distinct.push_back(std::get<0>(l));
      std::string joined;
      for (auto d : distinct) {
        if (!joined.empty()) joined.push_back(',');
        joined += d;
      }
      tarv_core::diag::linef("[data-entity] cypher statements={} labels={} rejected_outside_literal={}", stmts.size(),
                             joined, outside);
    }
  }
  for (const auto& [name, at, mode] : labels) record_site(sink, DataEntityFlavor::Graph, name, at, mode);
}

// A word of up to eight bytes, none of them zero, packed into one integer:
// distinct words pack to distinct integers.
constexpr uint64_t pack(std::string_view w) {
  uint64_t v = 0;
  for (char c : w) v = v << 8 | static_cast<unsigned char>(c);
  return v;
}

constexpr bool packable(std::span<const std::string_view> words) {
  return std::all_of(words.begin(), words.end(), [](std::string_view w) { return !w.empty() && w.size() <= 8; });
}
static_assert(packable(kSqlLeadWords) && packable(kCypherLeadWords));

constexpr std::array<uint64_t, kSqlLeadWords.size() + kCypherLeadWords.size()> kPackedLeadWords = [] {
  std::array<uint64_t, kSqlLeadWords.size() + kCypherLeadWords.size()> t{};
  size_t i = 0;
  for (std::string_view w : kSqlLeadWords) t[i++] = pack(w);
  for (std::string_view w : kCypherLeadWords) t[i++] = pack(w);
  return t;
}();

// The first bytes of the lead words, in either case.
constexpr std::array<bool, 256> kLeadInitials = [] {
  std::array<bool, 256> t{};
  using Words = std::span<const std::string_view>;
  for (Words words : {Words(kSqlLeadWords), Words(kCypherLeadWords)})
    for (std::string_view w : words) {
      t[static_cast<unsigned char>(w.front())] = true;
      t[static_cast<unsigned char>(tarv_core::ascii::lower(w.front()))] = true;
    }
  return t;
}();

// Whether the word at `p` is a lead word of either scan.
bool lead_word(std::string_view text, size_t p) {
  constexpr size_t kLongest = 8;
  if (p >= text.size() || !kLeadInitials[static_cast<unsigned char>(text[p])]) return false;
  uint64_t packed = 0;
  size_t len = 0;
  for (; p + len < text.size() && is_word(text[p + len]); ++len) {
    if (len == kLongest) return false;
    packed = packed << 8 | static_cast<unsigned char>(tarv_core::ascii::upper(text[p + len]));
  }
  return len >= 3 && std::find(kPackedLeadWords.begin(), kPackedLeadWords.end(), packed) != kPackedLeadWords.end();
}

// The bytes a literal's head may pass over first: white space, "(", an
// escape's backslash and the openers of comments.
constexpr std::array<bool, 256> kHeadSkips = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view(" \t\n\f\r(\\-/")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// Whether a literal whose body began at `p` would open with a lead word,
// with either scan's line comments. The head is read up to the text's end:
// a body never ends inside a word (its end is a closing quote, or it ends
// with a line feed), so a head that reaches a word within the body reaches
// the same word here, and one that passes the body's end only adds a guess.
// `memo` serves the whole text.
bool lead_word_at(std::string_view text, size_t p, scan::HeadMemo& memo) {
  if (p >= text.size()) return false;
  const char c = text[p];
  if (is_word(c)) return lead_word(text, p);
  if (!kHeadSkips[static_cast<unsigned char>(c)]) return false;
  return lead_word(text, scan::literal_head(text, p, text.size(), "--", &memo)) ||
         lead_word(text, scan::literal_head(text, p, text.size(), "//", &memo));
}

// "(" + white space + SELECT as a word, as the subquery test reads it.
bool select_after(std::string_view text, size_t p) {
  p = scan::skip_ws(text, p);
  size_t e = p;
  while (e < text.size() && is_word(text[e])) ++e;
  return e - p == 6 && iequals(text.substr(p, 6), "SELECT");
}

// Whether `hit(i)` holds for an offset of a quote, apostrophe, backtick or
// "(", the offsets taken in text order.
template <typename Hit>
bool any_mark(std::string_view text, Hit&& hit) {
  const char* s = text.data();
  const size_t n = text.size();
  size_t i = 0;
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"'), apostrophe = _mm_set1_epi8('\''), backtick = _mm_set1_epi8('`'),
                paren = _mm_set1_epi8('(');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, apostrophe)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, backtick), _mm_cmpeq_epi8(v, paren)));
    for (auto bits = static_cast<uint32_t>(_mm_movemask_epi8(marks)); bits != 0; bits &= bits - 1)
      if (hit(i + static_cast<size_t>(std::countr_zero(bits)))) return true;
  }
#endif
  for (; i < n; ++i)
    if ((s[i] == '"' || s[i] == '\'' || s[i] == '`' || s[i] == '(') && hit(i)) return true;
  return false;
}

}  // namespace

bool may_hold_query(std::string_view text) {
  // A literal's body begins after a quote, or after the line feed that ends
  // a heredoc's opening line (a line holding "<<").
  scan::HeadMemo memo;
  for (size_t k = text.find("<<"); k != std::string_view::npos;) {
    const size_t lf = text.find('\n', k);
    if (lf == std::string_view::npos) break;
    if (lead_word_at(text, lf + 1, memo)) return true;
    k = text.find("<<", lf + 1);
  }
  return any_mark(text, [&](size_t i) {
    return text[i] == '(' ? select_after(text, i + 1) : lead_word_at(text, i + 1, memo);
  });
}

bool debug_enabled() {
  static const bool on = [] {
    const char* v = std::getenv("TARV_DATA_DEBUG");
    return v && *v && std::string_view(v) != "0";
  }();
  return on;
}

namespace {

// The family's two gates read from this file alone, when the caller gives
// no pre-filter answer: the same needle groups the pre-filter holds for
// them, so the gates answer alike.
prefilter::FileNeedles own_needles(std::string_view text) {
  struct Own {
    tarv_core::needles::NeedleSet set;
    prefilter::FamilyGroups groups{};
    Own() {
      groups[static_cast<size_t>(prefilter::Family::DataCollection)] = set.add_group(kCollectionNeedles);
      groups[static_cast<size_t>(prefilter::Family::DataDeclared)] = set.add_group(kDeclarationNeedles);
      set.compile();
    }
  };
  static const Own own;
  return prefilter::FileNeedles(own.set.scan(text), own.groups);
}

}  // namespace

// Literals a worker's reused list keeps room for between files.
constexpr size_t kKeptLiterals = size_t{1} << 16;

std::pair<DataEntityNodes, DataAccess> extract_data_entity_access(std::string_view text, tarv_core::NodeId module,
                                                                  tarv_core::RepoId repo,
                                                                  const prefilter::FileNeedles* needles,
                                                                  Lexicon lexicon) {
  const prefilter::FileNeedles hits = needles ? *needles : own_needles(text);
  const bool declared = hits.has(prefilter::Family::DataDeclared);
  // One list per worker thread, reused from file to file, spares a list
  // grown anew for each. A file no literal of which can hold a statement is
  // not lexed, unless the debug counters want its literals counted.
  thread_local JoinedLiterals scratch;
  if (debug_enabled() || may_hold_query(text)) {
    joined_literals_into(text, scratch, lexicon);
  } else {
    scratch.lits.clear();
    scratch.joints.clear();
  }
  const JoinedLiterals& literals = scratch;
  struct Release {
    JoinedLiterals& lits;
    // A file of very many literals does not leave its list's size behind.
    ~Release() {
      if (lits.lits.capacity() > kKeptLiterals) lits = JoinedLiterals();
    }
  } release{scratch};
  EntitySink sink(module, repo);
  Declarations decls(sink);
  ScanStats stats;
  scan_sql(text, literals, sink, decls, stats);

  DeclCounters decl;
  if (declared) scan_declared_models(text, decls, decl);
  if (hits.has(prefilter::Family::DataCollection))
    for (const CollectionHit& hit : collection_calls(text)) {
      stats.add_collection(hit.name);
      record_site(sink, DataEntityFlavor::Nosql, hit.name, hit.at, hit.verb);
    }
  if (declared) scan_settings_names(text, decls, decl);
  if (debug_enabled() && decl.needles != 0)
    tarv_core::diag::linef("[data-entity] decl needles={} kept={} rejected_nonliteral={} rejected_shape={}", decl.needles,
                           decl.kept, decl.rejected_nonliteral, decl.rejected_shape);
  scan_cypher(text, literals, sink);
  if (debug_enabled() && (stats.sql != 0 || !stats.collections.empty() || stats.rejected_fn != 0 || stats.rejected_fmt != 0))
    tarv_core::diag::line(stats.marker(text));

  std::pair<DataEntityNodes, DataAccess> out;
  out.first.nodes = std::move(sink.nodes);
  out.first.edges = std::move(sink.edges);
  out.first.nav = std::move(sink.nav);
  out.second.sites = std::move(sink.sites);
  out.second.declared = std::move(sink.declared);
  return out;
}

}  // namespace tarv_code_extractors::data_entities
