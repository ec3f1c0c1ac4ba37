// The review as a pull-request comment: a title line with the counts, then
// one section per part of the review, each table cut at a row limit with a
// note of how many rows it shows. Every text that comes from the repository
// (qnames, paths, messages, absence notes) is escaped or fenced, so it can
// neither break a table nor add a link to the comment.
#include <algorithm>

#include <fmt/format.h>

#include "core/src/unicode.h"
#include "engine/src/history/review.h"
#include "engine/src/history/review_markdown.h"

namespace tarv_engine::review {

namespace uc = tarv_core::unicode;

namespace {

constexpr std::string_view kDash = "\xE2\x80\x94";  // U+2014

bool alnum(char32_t cp) {
  std::string_view cat = uc::general_category(cp);
  return !cat.empty() && (cat[0] == 'L' || cat[0] == 'N');
}

}  // namespace

std::string flat(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      out.push_back(' ');
      ++i;
    } else if (s[i] == '\r' || s[i] == '\n') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Markdown escaping of a cell or heading text: emphasis, code, table and
// HTML characters, and the brackets and parentheses of a link.
std::string text(std::string_view raw) {
  std::string s = flat(raw);
  std::vector<std::pair<size_t, uc::Decoded>> chars;
  for (size_t i = 0; i < s.size();) {
    uc::Decoded d = uc::decode(s, i);
    chars.emplace_back(i, d);
    i += d.len;
  }
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t k = 0; k < chars.size(); ++k) {
    auto [at, d] = chars[k];
    char32_t c = d.ok ? d.cp : uc::kReplacement;
    bool escape = false;
    if (d.ok) {
      if (c == '*' || c == '<' || c == '\\' || c == '`' || c == '|' || c == '[' || c == ']' || c == '(' || c == ')')
        escape = true;
      else if (c == '_')
        escape = k == 0 || k + 1 == chars.size() || !chars[k - 1].second.ok || !chars[k + 1].second.ok ||
                 !alnum(chars[k - 1].second.cp) || !alnum(chars[k + 1].second.cp);
    }
    if (escape) out.push_back('\\');
    out.append(s, at, d.len);
  }
  return out;
}

std::string code(std::string_view raw) {
  if (raw.empty()) return std::string(kDash);
  std::string s;
  for (char ch : flat(raw)) {
    if (ch == '|') s += "\\|";
    else s.push_back(ch);
  }
  size_t longest = 0, run = 0;
  for (char ch : s) {
    run = ch == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  std::string fence(longest + 1, '`');
  return longest == 0 ? fence + s + fence : fence + " " + s + " " + fence;
}

std::string at(const std::optional<std::string>& file, const std::optional<int64_t>& line) {
  if (!file) return std::string(kDash);
  return line ? text(fmt::format("{}:{}", *file, *line)) : text(*file);
}

std::string none(const std::optional<std::string>& x) { return "_(" + (x ? text(*x) : std::string("none")) + ")_"; }

std::string sentence(std::string_view raw) {
  std::string s = flat(raw);
  if (!s.empty()) {
    uc::Decoded d = uc::decode(s, 0);
    s = uc::to_upper(std::string_view(s).substr(0, d.len)) + s.substr(d.len);
  }
  if (!s.ends_with('.')) s.push_back('.');
  return text(s);
}

std::string finish(const Blocks& blocks) {
  std::string out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i) out += "\n\n";
    out += blocks[i];
  }
  return out + "\n";
}

namespace {

// A table of the first `limit` rows, then the note when it shows fewer than
// `total`.
void table(Blocks& blocks, const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows,
           uint64_t limit, uint64_t total) {
  size_t shown = std::min<uint64_t>(limit, rows.size());
  if (shown > 0) {
    std::string t = "| " + fmt::format("{}", fmt::join(columns, " | ")) + " |\n|";
    for (size_t i = 0; i < columns.size(); ++i) t += "---|";
    for (size_t r = 0; r < shown; ++r) t += "\n| " + fmt::format("{}", fmt::join(rows[r], " | ")) + " |";
    blocks.push_back(std::move(t));
  }
  if (shown < total) blocks.push_back(fmt::format("_({} of {})_", shown, total));
}

std::string suffix_at(const std::string& base) { return " (at " + text(base) + ")"; }

void violation_md(Blocks& blocks, const Violation& v, uint64_t limit, const std::optional<std::string>& base) {
  blocks.push_back(v.decl ? fmt::format("#### {} ({}, {})", text(v.rule_id), text(v.rule_kind), text(*v.decl))
                          : fmt::format("#### {} ({})", text(v.rule_id), text(v.rule_kind)));
  uint64_t total = std::max<uint64_t>(v.evidence.size(), v.count);
  if (v.rule_kind == "no_cycle") {
    blocks.push_back(fmt::format(
        "_(one shortest cycle through the {} members of its strongly-connected component)_", v.count));
    total = v.evidence.size();
  }
  std::vector<std::vector<std::string>> rows;
  for (const ViolationEdge& e : v.evidence) {
    std::string where = at(e.file, e.line);
    if (base && e.file) where += suffix_at(*base);
    rows.push_back({text(e.category), code(e.from_qname), code(e.to_qname), where, text(e.tier)});
  }
  table(blocks, {"category", "from", "to", "at", "tier"}, rows, limit, total);
}

void check_errors_md(Blocks& blocks, const CheckErrors& errors, uint64_t limit) {
  if (errors.empty()) return;
  blocks.emplace_back("### Check errors");
  std::vector<std::vector<std::string>> rows;
  for (const auto& [id, message] : errors) rows.push_back({text(id), text(message)});
  table(blocks, {"rule", "message"}, rows, limit, errors.size());
}

void edges_md(Blocks& blocks, const Review& r, uint64_t limit) {
  if (r.edges.empty()) {
    blocks.push_back(none(std::nullopt));
    return;
  }
  std::vector<std::pair<std::string, uint64_t>> tiers(r.counts.edges_by_tier.begin(), r.counts.edges_by_tier.end());
  std::stable_sort(tiers.begin(), tiers.end(), [](const auto& a, const auto& b) {
    if (int x = check::tier_rank(a.first), y = check::tier_rank(b.first); x != y) return x < y;
    return a.first < b.first;
  });
  std::vector<std::string> entries;
  for (const auto& [tier, n] : tiers) entries.push_back(fmt::format("{} {}", text(tier), n));
  blocks.push_back(fmt::format("_by tier: {}_", fmt::join(entries, ", ")));
  size_t shown = std::min<uint64_t>(limit, r.edges.size());
  for (size_t i = 0; i < shown;) {
    size_t end = i;
    while (end < shown && r.edges[end].category == r.edges[i].category) ++end;
    blocks.push_back("#### " + text(r.edges[i].category));
    std::vector<std::vector<std::string>> rows;
    for (size_t k = i; k < end; ++k) {
      const ReviewEdge& e = r.edges[k];
      std::string where = at(e.site_file, e.site_line);
      if (e.change == "removed" && e.site_file) where += suffix_at(r.base);
      rows.push_back({e.change == "added" ? "+" : e.change == "removed" ? "-" : "~", text(e.category),
                      code(e.from_qname), code(e.to_qname), where,
                      e.emitter ? text(*e.emitter) : std::string(kDash)});
    }
    table(blocks, {"+/-", "category", "from", "to", "at", "emitter"}, rows, rows.size(), rows.size());
    i = end;
  }
  if (limit < r.edges.size()) blocks.push_back(fmt::format("_({} of {})_", limit, r.edges.size()));
}

std::optional<std::string> note_of(const std::optional<absence::Absence>& a) {
  if (!a) return std::nullopt;
  return a->note;
}

}  // namespace

std::string render_markdown(const Review& r, uint64_t limit) {
  const ReviewCounts& c = r.counts;
  Blocks blocks;
  blocks.push_back(fmt::format("## tarv review vs {}\n**{} new violation(s)** | {} resolved | {} changed nodes | "
                               "impact {} | tests {} ({} seeds untested) | edges +{} -{}",
                               code(r.base_sha.empty() ? r.base : r.base_sha), c.new_violations,
                               c.resolved_violations, c.nodes_changed, c.impact, c.tests, c.untested_seeds,
                               c.edges_added, c.edges_removed));
  if (r.changed.empty() && r.edges.empty() && r.new_violations.empty() && r.resolved_violations.empty()) {
    auto note = note_of(r.impact.absence);
    blocks.push_back(sentence(note ? *note : "no graph change vs " + r.base));
    check_errors_md(blocks, r.check_errors, limit);
    return finish(blocks);
  }
  if (!r.new_violations.empty()) {
    blocks.emplace_back("### New violations (blocking)");
    for (const Violation& v : r.new_violations) violation_md(blocks, v, limit, std::nullopt);
  }
  check_errors_md(blocks, r.check_errors, limit);

  blocks.emplace_back("### Tests to run");
  if (c.tests == 0) blocks.push_back(none(note_of(r.tests.absence)));
  std::vector<std::vector<std::string>> rows;
  for (const auto& t : r.tests.tests) {
    std::vector<std::string> covers;
    for (const auto& q : t.covers) covers.push_back(code(q));
    rows.push_back({code(t.qname), text(t.tier), text(t.reason), at(t.file, t.line),
                    covers.empty() ? std::string(kDash) : fmt::format("{}", fmt::join(covers, ", "))});
  }
  table(blocks, {"test", "tier", "reason", "at", "covers"}, rows, limit, c.tests);

  blocks.emplace_back("### Impact");
  if (c.impact == 0) blocks.push_back(none(note_of(r.impact.absence)));
  rows.clear();
  for (const auto& b : r.impact.results)
    rows.push_back({code(b.qname), std::to_string(b.depth), text(b.reason), code(b.seed), at(b.file, b.line),
                    b.live ? "yes" : "no"});
  table(blocks, {"node", "depth", "via", "seed", "at", "live"}, rows, limit, c.impact);

  blocks.emplace_back("### Edge changes");
  edges_md(blocks, r, limit);

  blocks.emplace_back("### Changed nodes");
  if (r.changed.empty()) blocks.push_back(none(std::nullopt));
  rows.clear();
  for (const auto& n : r.changed) {
    std::string where = at(n.file, n.line);
    if (n.change == "removed") where += suffix_at(r.base);
    rows.push_back({text(n.change), code(n.qname), text(n.kind), where, n.seed ? "yes" : "no"});
  }
  table(blocks, {"change", "node", "kind", "at", "seed"}, rows, limit, r.changed.size());

  if (!r.resolved_violations.empty()) {
    blocks.emplace_back("### Resolved violations");
    for (const Violation& v : r.resolved_violations) violation_md(blocks, v, limit, r.base);
  }
  return finish(blocks);
}

}  // namespace tarv_engine::review
