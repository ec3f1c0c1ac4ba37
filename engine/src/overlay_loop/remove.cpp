// Removal of overlay stanzas by identity: a rotten-rule gap row names the
// line of its stanza in the file on disk; the stanza is then deleted by the
// values that make it that stanza, so the deletion also finds it (and every
// copy of it) in a text a merge has just changed.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/src/unicode.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/overlay_loop/accept.h"
#include "engine/src/overlay_loop/writer.h"
#include "engine/src/rules/gaps.h"

namespace tarv_engine::overlay_loop::accept {

namespace toml = tarv_core::toml;
namespace tc = tarv_code_domain::tarv_config;
using tarv_core::Error;
using tarv_core::Result;

std::string display(const Identity& identity) {
  if (const auto* e = std::get_if<EdgeIdentity>(&identity))
    return fmt::format("[[edge]] {} -> {} category={}", e->from, e->to, e->category);
  if (const auto* d = std::get_if<DeclaredIdentity>(&identity)) return fmt::format("[[{}]] id={}", d->kind, d->id);
  if (const auto* n = std::get_if<NoteIdentity>(&identity)) return fmt::format("[[note]] anchor={}", n->anchor);
  return fmt::format("[entrypoints] qname {}", std::get<EntrypointIdentity>(identity).qname);
}

std::string_view section_of(const Identity& identity) {
  if (std::holds_alternative<EdgeIdentity>(identity)) return "edge";
  if (const auto* d = std::get_if<DeclaredIdentity>(&identity)) return d->kind;
  if (std::holds_alternative<NoteIdentity>(identity)) return "note";
  return "entrypoints";
}

namespace {

// The string value of `key` in a table, or none.
std::optional<std::string_view> text_of(const toml::EditDoc& d, toml::NodeIndex table, std::string_view key) {
  const toml::Entry* e = d.doc().find(d.node(table), key);
  if (!e || d.node(e->value).kind != toml::Kind::String) return std::nullopt;
  return d.node(e->value).text;
}

}  // namespace

bool matches(const Identity& identity, const toml::EditDoc& d, toml::NodeIndex table) {
  if (d.node(table).kind != toml::Kind::Table) return false;
  if (const auto* e = std::get_if<EdgeIdentity>(&identity))
    return text_of(d, table, "from") == e->from && text_of(d, table, "to") == e->to &&
           text_of(d, table, "category") == e->category;
  if (const auto* dc = std::get_if<DeclaredIdentity>(&identity)) return text_of(d, table, "id") == dc->id;
  if (const auto* n = std::get_if<NoteIdentity>(&identity))
    return !d.doc().find(d.node(table), "id") && text_of(d, table, "anchor") == n->anchor &&
           text_of(d, table, "text") == n->text;
  return false;
}

size_t kept_in(const Identity& identity, const tc::LoadedConfig& loaded) {
  const tc::TarvConfig& c = loaded.config;
  auto count = [](const auto& list, auto&& pred) {
    return static_cast<size_t>(std::count_if(list.begin(), list.end(), pred));
  };
  if (const auto* e = std::get_if<EdgeIdentity>(&identity))
    return count(c.edge, [&](const auto& s) {
      return s.value.from == e->from && s.value.to == e->to && s.value.category == e->category;
    });
  if (const auto* d = std::get_if<DeclaredIdentity>(&identity)) {
    if (d->kind == "constraint") return count(c.constraint, [&](const auto& s) { return s.value.id == d->id; });
    if (d->kind == "decision") return count(c.decision, [&](const auto& s) { return s.value.id == d->id; });
    return count(c.note, [&](const auto& s) { return s.value.id == d->id; });
  }
  if (const auto* n = std::get_if<NoteIdentity>(&identity))
    return count(c.note, [&](const auto& s) {
      return !s.value.id && s.value.anchor == n->anchor && s.value.text == n->text;
    });
  const auto& q = std::get<EntrypointIdentity>(identity).qname;
  return count(c.entrypoints.qnames, [&](const auto& s) { return s.value == q; });
}

Result<size_t> remove_tables(toml::EditDoc& d, const Identity& identity) {
  const std::string key(section_of(identity));
  const toml::Entry* e = d.doc().find(d.root(), key);
  if (!e || d.node(e->value).kind != toml::Kind::Array) return size_t{0};
  const bool aot = d.node(e->value).array_of_tables;
  const size_t before = d.node(e->value).items.size();
  size_t deleted = 0;
  // From the back, so the indices still to visit stay put.
  for (size_t i = before; i-- > 0;) {
    const toml::NodeIndex arr = d.doc().find(d.root(), key)->value;
    const toml::NodeIndex item = d.node(arr).items[i];
    if (!aot && d.node(item).origin != toml::TableOrigin::Inline) continue;
    if (!matches(identity, d, item)) continue;
    auto err = aot ? d.remove_array_table(arr, i) : d.remove_element(arr, i);
    if (err) return Error{*err};
    ++deleted;
    if (aot && deleted == before) return deleted;  // no header is left: the entry is gone
  }
  if (!aot && deleted > 0 && deleted == before) {
    // No empty section is left behind.
    if (auto err = d.remove_key(0, key)) return Error{*err};
  }
  return deleted;
}

Result<size_t> remove_pattern(toml::EditDoc& d, const Identity& identity) {
  const auto* id = std::get_if<EntrypointIdentity>(&identity);
  const toml::Entry* e = d.doc().find(d.root(), "entrypoints");
  if (!id || !e || d.node(e->value).kind != toml::Kind::Table) return size_t{0};
  const toml::Entry* q = d.doc().find(d.node(e->value), "qnames");
  if (!q || d.node(q->value).kind != toml::Kind::Array || d.node(q->value).array_of_tables) return size_t{0};
  size_t deleted = 0;
  for (size_t i = d.node(q->value).items.size(); i-- > 0;) {
    const toml::NodeIndex arr = d.doc().find(d.node(d.doc().find(d.root(), "entrypoints")->value), "qnames")->value;
    const toml::Node& el = d.node(d.node(arr).items[i]);
    if (el.kind != toml::Kind::String || el.text != id->qname) continue;
    if (auto err = d.remove_element(arr, i)) return Error{*err};
    ++deleted;
  }
  return deleted;
}

namespace {

// The identity behind one gap id, or why there is none.
std::variant<Identity, std::string> resolve(const std::string& id, const std::vector<gaps::GapRow>& rows,
                                            const tc::LoadedConfig& base, const std::string& repo_path) {
  auto row = std::find_if(rows.begin(), rows.end(), [&](const gaps::GapRow& r) { return r.id == id; });
  if (row == rows.end()) return fmt::format("{} is not a gap of {} (no gaps row has it)", id, repo_path);
  if (row->category != "orphaned_rule" && row->category != "redundant_rule")
    return fmt::format("{} is a {} row; only {} / {} rows are removed", id, row->category, "orphaned_rule",
                       "redundant_rule");
  auto none = [&] {
    return fmt::format("{}: no {} stanza at {}:{} (the file changed during accept?)", id, row->kind, tc::kOverlayFile,
                       row->line.value_or(0));
  };
  if (!row->line || *row->line < 0 || *row->line > int64_t(std::numeric_limits<uint32_t>::max())) return none();
  const uint32_t line = static_cast<uint32_t>(*row->line);
  // The declaration whose span starts on the row's line. Inline tables
  // written on one line all start there: then the one whose values the
  // row's detail names, and none when it names none of them.
  auto at = [&](const auto& list, auto&& named) {
    auto found = list.end();
    size_t on_line = 0;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (base.line_of(it->start) != line) continue;
      if (on_line++ == 0) found = it;
      if (named(size_t(it - list.begin()), it->value)) return it;
    }
    return on_line == 1 ? found : list.end();
  };
  const std::string_view detail = row->detail;
  auto anchored = [&](std::string_view label, std::optional<std::string_view> anchor) {
    return anchor && *anchor == row->qname && detail.ends_with(fmt::format("{} anchor={} (no node)", label, *anchor));
  };
  const tc::TarvConfig& c = base.config;
  if (row->kind == "constraint") {
    auto it = at(c.constraint, [&](size_t, const auto& d) { return anchored("constraint " + d.id, d.anchor); });
    if (it != c.constraint.end()) return Identity{DeclaredIdentity{"constraint", it->value.id}};
  } else if (row->kind == "decision") {
    auto it = at(c.decision, [&](size_t, const auto& d) { return anchored("decision " + d.id, d.anchor); });
    if (it != c.decision.end()) return Identity{DeclaredIdentity{"decision", it->value.id}};
  } else if (row->kind == "edge") {
    auto it = at(c.edge, [&](size_t, const auto& e) {
      return row->category == "redundant_rule"
                 ? detail.ends_with(fmt::format(" {} -> {} category={} (already extracted)", e.from, e.to, e.category))
                 : detail.find(fmt::format(" from={} to={} category={} (no node: ", e.from, e.to, e.category)) !=
                       std::string_view::npos;
    });
    if (it != c.edge.end()) return Identity{EdgeIdentity{it->value.from, it->value.to, it->value.category}};
  } else if (row->kind == "note") {
    auto it = at(c.note, [&](size_t i, const auto& n) {
      return anchored("note " + (n.id ? *n.id : fmt::format("note#{}", i + 1)), n.anchor);
    });
    if (it != c.note.end()) {
      if (it->value.id) return Identity{DeclaredIdentity{"note", *it->value.id}};
      return Identity{NoteIdentity{it->value.anchor, it->value.text}};
    }
  } else if (row->kind == "entrypoint") {
    const auto& q = c.entrypoints.qnames;
    if (std::any_of(q.begin(), q.end(), [&](const auto& s) { return s.value == row->qname; }))
      return Identity{EntrypointIdentity{row->qname}};
  }
  return none();
}

}  // namespace

Result<Removal> remove_by_identity(const std::string& repo_path, const std::vector<std::string>& ids,
                                   std::string_view base, std::string_view working, std::string_view surface) {
  auto cache = cache::ParseCache::load(repo_path);
  build::BuildOutcome outcome = build::generate_one_inner(repo_path, repo_path, &cache, build::BuildOptions{});
  if (!outcome) return outcome.error();
  const auto& built = outcome.value();
  gaps::Roots roots(built.roots.begin(), built.roots.end());
  gaps::GapsOptions gopts;
  gopts.surface = std::string(surface);
  auto report = gaps::gaps_report(built.graph, roots, gopts);
  if (!report.ok()) return report.error();

  const tc::LoadedConfig base_config = tc::parse_str(base);
  std::vector<Identity> identities;
  std::vector<std::string> problems;
  for (const std::string& id : ids) {
    auto r = resolve(id, report->rows, base_config, repo_path);
    if (auto* msg = std::get_if<std::string>(&r)) {
      problems.push_back(std::move(*msg));
    } else if (std::find(identities.begin(), identities.end(), std::get<Identity>(r)) == identities.end()) {
      identities.push_back(std::move(std::get<Identity>(r)));
    }
  }
  if (!problems.empty()) return Error{fmt::format("overlay accept: {}; nothing written", fmt::join(problems, "; "))};

  const tc::LoadedConfig working_config = tc::parse_str(working);
  auto parsed = toml::EditDoc::parse(writer::drop_bom(working));
  if (!parsed.ok())
    return Error{fmt::format("overlay accept: {} is not valid TOML: {}", tc::kOverlayFile,
                             writer::one_line(parsed.error().message))};
  toml::EditDoc d = std::move(*parsed);
  Removal out;
  for (const Identity& identity : identities) {
    auto deleted = std::holds_alternative<EntrypointIdentity>(identity) ? remove_pattern(d, identity)
                                                                        : remove_tables(d, identity);
    if (!deleted.ok()) return Error{"overlay accept: " + deleted.error().message + "; nothing written"};
    if (*deleted == 0)
      return Error{fmt::format("overlay accept: {} is not in {}; nothing written", display(identity), tc::kOverlayFile)};
    out.removed += *deleted;
    out.per_section[section_of(identity)] += kept_in(identity, working_config);
  }
  out.text = d.text();
  return out;
}

}  // namespace tarv_engine::overlay_loop::accept
