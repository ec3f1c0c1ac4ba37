#include "parsers/code/extractors/src/graphql/sdl.h"

#include <algorithm>
#include <array>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"

namespace tarv_code_extractors::graphql {

namespace uni = tarv_core::unicode;
namespace nk = tarv_code_domain::node_kind;

namespace {

constexpr std::array<std::string_view, 3> kRootOpeners{"type Query {", "type Mutation {", "type Subscription {"};

enum class Rule : uint8_t { Tag, Marker, Call, Binding, Heredoc, Leading };

struct RegionNeedle {
  std::string_view needle;
  Rule rule;
  std::string_view terminator = {};
};

constexpr std::array<RegionNeedle, 19> kRegionNeedles{{
    {"gql`", Rule::Tag},
    {"graphql`", Rule::Tag},
    {"/* GraphQL */", Rule::Marker},
    {"gql(", Rule::Call},
    {"graphql(", Rule::Call},
    {"buildSchema(", Rule::Call},
    {"MustParseSchema(", Rule::Call},
    {"ParseSchema(", Rule::Call},
    {"from_definition(", Rule::Call},
    {"typeDefs", Rule::Binding},
    {"type_defs", Rule::Binding},
    {"<<~GRAPHQL", Rule::Heredoc, "GRAPHQL"},
    {"<<-GRAPHQL", Rule::Heredoc, "GRAPHQL"},
    {"<<GRAPHQL", Rule::Heredoc, "GRAPHQL"},
    {"<<~GQL", Rule::Heredoc, "GQL"},
    {"<<-GQL", Rule::Heredoc, "GQL"},
    {"<<GQL", Rule::Heredoc, "GQL"},
    {"#graphql", Rule::Leading},
    {"# graphql", Rule::Leading},
}};

// The first terminator line at or after a line start, kept from the last
// search of one needle: its openers come in text order, so a search from
// `from` that found `at` (or nothing) answers every later start up to `at`,
// and many openers without a terminator read the text once, not once each.
struct TerminatorMemo {
  size_t from = std::string_view::npos;
  size_t at = std::string_view::npos;
};

size_t terminator_line(std::string_view text, size_t start, std::string_view terminator, TerminatorMemo& memo) {
  constexpr size_t kNone = std::string_view::npos;
  if (memo.from != kNone && memo.from <= start && (memo.at == kNone || memo.at >= start)) return memo.at;
  memo.from = start;
  memo.at = std::string_view::npos;
  for (size_t line = start; line < text.size();) {
    size_t end = text.find('\n', line);
    if (end == std::string_view::npos) end = text.size();
    if (uni::trim(text.substr(line, end - line)) == terminator) return memo.at = line;
    line = end + 1;
  }
  return memo.at;
}

// How many times over the region bodies of one file may read its text.
constexpr size_t kSdlReadsPerByte = 4;

// The body of a heredoc whose opener ends at `after`: from the next line to
// the start of the terminator line.
std::optional<Range> heredoc_body(std::string_view text, size_t after, std::string_view terminator,
                                  TerminatorMemo& memo) {
  const size_t nl = text.find('\n', after);
  if (nl == std::string_view::npos) return std::nullopt;
  const size_t start = nl + 1;
  const size_t line = terminator_line(text, start, terminator, memo);
  if (line == std::string_view::npos) return std::nullopt;
  return Range{start, line};
}

// The literal a leading marker at `m` begins: the backtick or triple quote
// just before it, whitespace aside.
std::optional<Range> leading_marker_body(std::string_view text, size_t m) {
  size_t j = m;
  while (j > 0 && is_ws(text[j - 1])) --j;
  if (j == 0) return std::nullopt;
  const size_t at = j - 1;
  const char c = text[at];
  if (c == '`') return literal_body(text, text.size(), at);
  if ((c == '"' || c == '\'') && at >= 2 && text[at - 1] == c && text[at - 2] == c)
    return literal_body(text, text.size(), at - 2);
  return std::nullopt;
}

std::optional<Range> region_at(std::string_view text, size_t m, const RegionNeedle& n, TerminatorMemo& memo) {
  const size_t len = text.size();
  const size_t after = m + n.needle.size();
  const bool before_word = m > 0 && is_word(text[m - 1]);
  const bool after_word = after < len && is_word(text[after]);
  switch (n.rule) {
    case Rule::Tag:
      if (before_word || (m > 0 && text[m - 1] == '.')) return std::nullopt;
      return literal_body(text, len, after - 1);
    case Rule::Marker:
      return literal_body(text, len, skip_ws(text, after));
    case Rule::Call:
      if (before_word) return std::nullopt;
      return literal_body(text, len, skip_ws(text, after));
    case Rule::Binding: {
      if (before_word || after_word) return std::nullopt;
      auto v = binding_value(text, len, after);
      if (!v) return std::nullopt;
      return literal_body(text, len, *v);
    }
    case Rule::Heredoc:
      if (before_word || after_word) return std::nullopt;
      return heredoc_body(text, after, n.terminator, memo);
    case Rule::Leading:
      return leading_marker_body(text, m);
  }
  return std::nullopt;
}

// What a root block's line leaves open for the next one: a `"""` block
// description, or the argument list of a field with the object values
// (default values) open inside it.
struct Carry {
  bool in_description = false;
  uint32_t open_parens = 0;
  uint32_t open_braces = 0;
  bool quiet() const { return !in_description && open_parens == 0; }
  // A line starting with "}" closes an object value rather than the block.
  bool in_value() const { return in_description || open_braces > 0; }
};

// Carries the state over one line: block descriptions open and close at
// `"""` (not after a backslash), parentheses count outside strings and
// outside a trailing comment.
void carry_over(std::string_view line, Carry& c) {
  for (size_t i = 0; i < line.size();) {
    if (c.in_description) {
      const size_t close = line.find("\"\"\"", i);
      if (close == std::string_view::npos) return;
      if (close > 0 && line[close - 1] == '\\') {
        i = close + 3;
        continue;
      }
      c.in_description = false;
      i = close + 3;
      continue;
    }
    const char ch = line[i];
    if (ch == '#') return;
    if (ch == '"') {
      if (line.substr(i, 3) == "\"\"\"") {
        c.in_description = true;
        i += 3;
        continue;
      }
      size_t j = i + 1;
      while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
      if (j >= line.size()) return;
      i = j + 1;
      continue;
    }
    if (ch == '(' && c.open_parens < UINT32_MAX) ++c.open_parens;
    if (ch == ')' && c.open_parens > 0 && --c.open_parens == 0) c.open_braces = 0;
    if (ch == '{' && c.open_parens > 0 && c.open_braces < UINT32_MAX) ++c.open_braces;
    if (ch == '}' && c.open_braces > 0) --c.open_braces;
    ++i;
  }
}

}  // namespace

std::vector<SdlHit> sdl_resolvers(std::string_view text, uint32_t line_offset) {
  std::vector<SdlHit> out;
  bool in_root = false;
  // Lines of a block description and the arguments of a field written over
  // several lines name no field.
  Carry carry;
  size_t index = 0;
  for (size_t start = 0; start <= text.size(); ++index) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = uni::trim(text.substr(start, end - start));
    const uint32_t number = line_u32(size_t{line_offset} + index);
    if (in_root) {
      if (!carry.in_value() && line.starts_with('}')) {
        in_root = false;
        carry = Carry{};
      } else if (!line.starts_with('#') || !carry.quiet()) {
        if (carry.quiet()) {
          const std::string_view name = sdl_field_name(line);
          if (!name.empty() && is_ident(name)) out.push_back({std::string(name), number, false});
        }
        carry_over(line, carry);
      }
    } else {
      std::string_view rest = line;
      if (rest.starts_with("extend ")) rest = uni::trim_start(rest.substr(7));
      for (std::string_view opener : kRootOpeners) {
        if (!rest.starts_with(opener)) continue;
        out.push_back({std::string(opener.substr(5, opener.size() - 7)), number, true});
        in_root = true;
        break;
      }
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

GraphqlNodes resolver_nodes(const std::vector<std::pair<std::string, uint32_t>>& hits, tarv_core::NodeId module_id,
                            tarv_core::RepoId repo) {
  GraphqlNodes out;
  absl::flat_hash_set<std::string_view> emitted;
  for (const auto& [name, line] : hits) {
    if (!emitted.insert(name).second) continue;
    const std::string qname = "graphql_resolver:" + name;
    const tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, nk::GRAPHQL_RESOLVER, qname);
    out.nodes.push_back(tarv_core::Node{id, repo, tarv_core::Confidence::Medium, {}});
    out.nav.record(id, name, qname, nk::GRAPHQL_RESOLVER, module_id);
    out.anchors.push_back({id, line});
  }
  return out;
}

GraphqlNodes extract_graphql_sdl_file_nodes(std::string_view text, tarv_core::NodeId module_id,
                                            tarv_core::RepoId repo) {
  std::vector<std::pair<std::string, uint32_t>> hits;
  for (SdlHit& h : sdl_resolvers(text, 0)) hits.emplace_back(std::move(h.name), h.line);
  return resolver_nodes(hits, module_id, repo);
}

std::vector<Range> gql_literal_regions(std::string_view text) {
  std::vector<Range> out;
  for (const RegionNeedle& n : kRegionNeedles) {
    TerminatorMemo memo;
    for (size_t m = text.find(n.needle); m != std::string_view::npos; m = text.find(n.needle, m + 1))
      if (auto r = region_at(text, m, n, memo)) out.push_back(*r);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

EmbeddedSdl embedded_sdl(std::string_view text) {
  EmbeddedSdl out;
  const std::vector<Range> regions = gql_literal_regions(text);
  out.literals = regions.size();
  anchor::LineCounter lines(text);
  // Regions of a file's own literals add up to at most its length, a few
  // times over where literals nest. Heredoc openers inside one another's
  // bodies all reach the one terminator, so their regions overlap: thousands
  // of them would read the same lines, and keep their hits, once each. The
  // bodies read are capped at a few times the text.
  size_t budget = kSdlReadsPerByte * text.size();
  for (const auto& [start, end] : regions) {
    if (start > end || end > text.size() || end - start > budget) continue;
    budget -= end - start;
    for (SdlHit& h : sdl_resolvers(text.substr(start, end - start), lines.line_of(start)))
      out.hits.push_back(std::move(h));
  }
  // Regions are sorted by start: an offset lies in one of them when the
  // furthest end among the regions starting at or before it lies past it.
  std::vector<size_t> reach(regions.size());
  size_t furthest = 0;
  for (size_t i = 0; i < regions.size(); ++i) reach[i] = furthest = std::max(furthest, regions[i].second);
  auto inside = [&](size_t m) {
    const auto after = std::upper_bound(regions.begin(), regions.end(), m,
                                        [](size_t offset, const Range& r) { return offset < r.first; });
    return after != regions.begin() && reach[static_cast<size_t>(after - regions.begin()) - 1] > m;
  };
  for (std::string_view opener : kRootOpeners)
    for (size_t m = text.find(opener); m != std::string_view::npos; m = text.find(opener, m + 1))
      out.unmarked_roots += !inside(m);
  return out;
}

}  // namespace tarv_code_extractors::graphql
