// The gaps report: ids, row order, the cut and the answer's JSON.
#include "engine/src/rules/gaps.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <xxhash.h>

#include "core/src/diag.h"
#include "core/src/json_blocks.h"
#include "core/src/pool.h"

namespace tarv_engine::gaps {

std::optional<std::string_view> category_named(std::string_view text) {
  for (std::string_view c : kCategories)
    if (c == text) return c;
  return std::nullopt;
}

uint32_t category_rank(std::string_view category) {
  for (uint32_t i = 0; i < kCategories.size(); ++i)
    if (kCategories[i] == category) return i;
  return static_cast<uint32_t>(kCategories.size());
}

void write_row_members(tarv_core::json::Writer& w, const GapRow& row) {
  w.member("id", row.id).member("category", row.category).member("qname", row.qname).member("kind", row.kind);
  w.key("file");
  if (row.file) w.string(*row.file); else w.null();
  w.key("line");
  if (row.line) w.i64(*row.line); else w.null();
  w.member("detail", row.detail).member("suggest", row.suggest).member("tier", row.tier);
  if (row.draft) w.member("draft", *row.draft);
}

void write_row(tarv_core::json::Writer& w, const GapRow& row) {
  w.begin_object();
  write_row_members(w, row);
  w.end_object();
}

bool row_order(const GapRow& a, const GapRow& b) {
  uint32_t ra = category_rank(a.category), rb = category_rank(b.category);
  if (ra != rb) return ra < rb;
  if (a.file != b.file) return a.file < b.file;  // none sorts first
  if (a.line != b.line) return a.line < b.line;
  if (a.qname != b.qname) return a.qname < b.qname;
  return a.detail < b.detail;
}

std::string Ids::id(std::string_view category, std::string key) {
  std::string text;
  text.reserve(category.size() + key.size() + 8);
  text.append(category);
  text.push_back('\x1f');
  text.append(key);
  // A category holds no unit separator, so the text names the pair.
  uint64_t& n = issued_[text];
  if (n > 0) {
    text.push_back('\x1f');
    text.append(std::to_string(n));
  }
  ++n;
  return fmt::format("gap:{:016x}", XXH64(text.data(), text.size(), 0));
}

std::string GapsReport::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object().key("counts").begin_object();
  for (const auto& [name, n] : counts) w.member_u64(name, n);
  w.end_object().key("skipped").begin_array();
  for (std::string_view s : skipped) w.string(s);
  w.end_array().key("rows").begin_array();
  // Written in blocks on the pool.
  std::vector<std::string> parts = tarv_core::json::parts_on_pool(
      rows.size(), 4096, [&](tarv_core::json::Writer& part, size_t i) { write_row(part, rows[i]); });
  tarv_core::json::add_parts(w, parts);
  w.end_array().end_object();
  return w.take();
}

tarv_core::Result<GapsReport> gaps_report(const MergedGraph& graph, const Roots& roots, const GapsOptions& options) {
  std::optional<std::string_view> only;
  if (options.category) {
    only = category_named(*options.category);
    if (!only) {
      std::string all;
      for (std::string_view c : kCategories) {
        if (!all.empty()) all += ", ";
        all += c;
      }
      return tarv_core::Error{fmt::format("unknown gaps category `{}` (one of: {})", *options.category, all)};
    }
  }
  GapsReport report;
  if (roots.empty()) report.skipped.assign(kRootCategories.begin(), kRootCategories.end());
  std::vector<std::string_view> computed;
  for (std::string_view c : kCategories)
    if (std::find(report.skipped.begin(), report.skipped.end(), c) == report.skipped.end()) computed.push_back(c);
  bool wrapped = std::find(computed.begin(), computed.end(), "wrapped_sink") != computed.end();
  Wrappers wrappers = wrapped ? declared_wrappers(roots) : Wrappers{};

  {
    // Counted, sorted by position, then the kept rows moved once into
    // their places.
    std::vector<GapRow> collected = collect_rows(graph, roots, computed, wrappers);
    {
      std::map<std::string_view, uint64_t> counts;
      for (std::string_view c : computed) counts[c] = 0;
      for (const GapRow& r : collected) ++counts[r.category];
      for (const auto& [c, n] : counts) report.counts[std::string(c)] = n;
    }
    std::vector<uint32_t> order(collected.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    tarv_core::pool::par_stable_sort(order,
                                     [&](uint32_t a, uint32_t b) { return row_order(collected[a], collected[b]); });
    if (!only && !options.top_k) report.rows.reserve(collected.size());
    std::map<std::string_view, uint64_t> kept_per;
    for (uint32_t i : order) {
      GapRow& r = collected[i];
      if (only && r.category != *only) continue;
      if (options.top_k) {
        uint64_t& kept = kept_per[r.category];
        if (kept >= *options.top_k) continue;
        ++kept;
      }
      report.rows.push_back(std::move(r));
    }
  }

  std::string list;
  for (std::string_view c : kCategories) {
    if (!list.empty()) list += ' ';
    auto it = report.counts.find(std::string(c));
    if (it == report.counts.end())
      list += fmt::format("{}=skipped", c);
    else
      list += fmt::format("{}={}", c, it->second);
  }
  tarv_core::diag::linef("[gaps] rows={} ({}) surface={}", report.rows.size(), list,
                         options.surface.empty() ? std::string_view("engine") : std::string_view(options.surface));
  return report;
}

}  // namespace tarv_engine::gaps
