// Removal of overlay stanzas by identity: a rotten-rule gap row names the
// line of its stanza in the file on disk; the stanza is then deleted by the
// values that make it that stanza, so the deletion also finds it (and every
// copy of it) in a text a merge has just changed.
#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <type_traits>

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

namespace {

// The entries of an identity's section that are stanzas of it, in the text
// as it stands: their array, their indices (ascending), and whether that is
// an array of tables (else an array value, or the `qnames` of an entrypoint).
struct Matches {
  toml::NodeIndex array = 0;
  std::vector<size_t> indices;
  bool tables = false;
};

// The array that holds the identity's stanzas: its section's array, or the
// `qnames` of [entrypoints] for an entrypoint.
std::optional<toml::NodeIndex> array_of(const toml::EditDoc& d, const Identity& identity) {
  if (std::holds_alternative<EntrypointIdentity>(identity)) {
    const toml::Entry* e = d.doc().find(d.root(), "entrypoints");
    if (!e || d.node(e->value).kind != toml::Kind::Table) return std::nullopt;
    const toml::Entry* q = d.doc().find(d.node(e->value), "qnames");
    if (!q || d.node(q->value).kind != toml::Kind::Array || d.node(q->value).array_of_tables) return std::nullopt;
    return q->value;
  }
  const toml::Entry* e = d.doc().find(d.root(), section_of(identity));
  if (!e || d.node(e->value).kind != toml::Kind::Array) return std::nullopt;
  return e->value;
}

Matches matching(const toml::EditDoc& d, const Identity& identity) {
  Matches m;
  const auto array = array_of(d, identity);
  if (!array) return m;
  m.array = *array;
  m.tables = d.node(*array).array_of_tables;
  const auto* pattern = std::get_if<EntrypointIdentity>(&identity);
  const auto& items = d.node(*array).items;
  for (size_t i = 0; i < items.size(); ++i) {
    const toml::Node& item = d.node(items[i]);
    if (pattern ? item.kind == toml::Kind::String && item.text == pattern->qname
                : (m.tables || item.origin == toml::TableOrigin::Inline) && matches(identity, d, items[i]))
      m.indices.push_back(i);
  }
  return m;
}

// Deletes the matched elements of an array value.
Result<size_t> remove_elements(toml::EditDoc& d, const Matches& m) {
  if (m.indices.empty()) return size_t{0};
  if (auto err = d.remove_elements(m.array, m.indices)) return Error{*err};
  return m.indices.size();
}

// What makes a stanza the stanza of an identity, as one ordered value: the
// variant's place, then its fields.
using Key = std::tuple<size_t, std::string, std::string, std::string>;

Key key_of(const Identity& identity) {
  return std::visit(
      [&](const auto& v) -> Key {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, EdgeIdentity>) return {identity.index(), v.from, v.to, v.category};
        else if constexpr (std::is_same_v<T, DeclaredIdentity>) return {identity.index(), std::string(v.kind), v.id, ""};
        else if constexpr (std::is_same_v<T, NoteIdentity>) return {identity.index(), v.anchor, v.text, ""};
        else return {identity.index(), v.qname, "", ""};
      },
      identity);
}

// The stanzas of one section of the text, by the identity each one has:
// what `matching` finds for every identity of the section, in one pass.
struct SectionIndex {
  toml::NodeIndex array = 0;
  bool tables = false;
  std::map<Key, std::vector<size_t>> at;
};

SectionIndex index_section(const toml::EditDoc& d, const Identity& like) {
  SectionIndex x;
  const auto array = array_of(d, like);
  if (!array) return x;
  x.array = *array;
  x.tables = d.node(*array).array_of_tables;
  const std::string_view section = section_of(like);
  const bool patterns = std::holds_alternative<EntrypointIdentity>(like);
  const auto& items = d.node(*array).items;
  for (size_t i = 0; i < items.size(); ++i) {
    const toml::Node& item = d.node(items[i]);
    std::optional<Identity> identity;
    if (patterns) {
      if (item.kind == toml::Kind::String) identity = EntrypointIdentity{item.text};
    } else if (item.kind == toml::Kind::Table && (x.tables || item.origin == toml::TableOrigin::Inline)) {
      auto text = [&](std::string_view key) { return text_of(d, items[i], key); };
      if (section == "edge") {
        if (text("from") && text("to") && text("category"))
          identity = EdgeIdentity{std::string(*text("from")), std::string(*text("to")), std::string(*text("category"))};
      } else if (d.doc().find(item, "id")) {
        if (text("id")) identity = DeclaredIdentity{section_of(like), std::string(*text("id"))};
      } else if (section == "note" && text("anchor") && text("text")) {
        identity = NoteIdentity{std::string(*text("anchor")), std::string(*text("text"))};
      }
    }
    if (identity) x.at[key_of(*identity)].push_back(i);
  }
  return x;
}

// How many declarations of the loaded configuration have each identity.
std::map<Key, size_t> kept_counts(const tc::LoadedConfig& loaded) {
  std::map<Key, size_t> n;
  const tc::TarvConfig& c = loaded.config;
  for (const auto& s : c.edge) ++n[key_of(EdgeIdentity{s.value.from, s.value.to, s.value.category})];
  for (const auto& s : c.constraint) ++n[key_of(DeclaredIdentity{"constraint", s.value.id})];
  for (const auto& s : c.decision) ++n[key_of(DeclaredIdentity{"decision", s.value.id})];
  for (const auto& s : c.note)
    ++n[s.value.id ? key_of(DeclaredIdentity{"note", *s.value.id}) : key_of(NoteIdentity{s.value.anchor, s.value.text})];
  for (const auto& s : c.entrypoints.qnames) ++n[key_of(EntrypointIdentity{s.value})];
  return n;
}

}  // namespace

Result<size_t> remove_tables(toml::EditDoc& d, const Identity& identity) {
  const Matches m = matching(d, identity);
  if (m.indices.empty() || std::holds_alternative<EntrypointIdentity>(identity)) return size_t{0};
  if (m.tables) {
    // No header is left once every entry goes: the entry is gone with them.
    std::vector<std::pair<toml::NodeIndex, size_t>> entries;
    for (size_t i : m.indices) entries.emplace_back(m.array, i);
    if (auto err = d.remove_array_tables(entries)) return Error{*err};
    return m.indices.size();
  }
  const size_t before = d.node(m.array).items.size();
  auto deleted = remove_elements(d, m);
  if (!deleted.ok()) return deleted;
  if (*deleted == before) {
    // No empty section is left behind.
    if (auto err = d.remove_key(0, std::string(section_of(identity)))) return Error{*err};
  }
  return deleted;
}

Result<size_t> remove_pattern(toml::EditDoc& d, const Identity& identity) {
  if (!std::holds_alternative<EntrypointIdentity>(identity)) return size_t{0};
  const Matches m = matching(d, identity);
  return remove_elements(d, m);
}

namespace {

// The identity behind one gap id, or why there is none.
std::variant<Identity, std::string> resolve(const std::string& id,
                                            const std::map<std::string_view, const gaps::GapRow*>& rows,
                                            const tc::LoadedConfig& base, const std::string& repo_path) {
  auto found = rows.find(id);
  if (found == rows.end()) return fmt::format("{} is not a gap of {} (no gaps row has it)", id, repo_path);
  const gaps::GapRow* row = found->second;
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
    // The declarations are in file order: those on the line follow one another.
    auto first = std::partition_point(list.begin(), list.end(), [&](const auto& s) { return base.line_of(s.start) < line; });
    for (auto it = first; it != list.end() && base.line_of(it->start) == line; ++it) {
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
  std::map<std::string_view, const gaps::GapRow*> rows;  // the first row of each id
  for (const gaps::GapRow& r : report->rows) rows.emplace(r.id, &r);
  std::vector<Identity> identities;
  std::set<Key> seen;
  std::vector<std::string> problems;
  for (const std::string& id : ids) {
    auto r = resolve(id, rows, base_config, repo_path);
    if (auto* msg = std::get_if<std::string>(&r)) {
      problems.push_back(std::move(*msg));
      continue;
    }
    if (seen.insert(key_of(std::get<Identity>(r))).second) identities.push_back(std::move(std::get<Identity>(r)));
  }
  if (!problems.empty()) return Error{fmt::format("overlay accept: {}; nothing written", fmt::join(problems, "; "))};

  const tc::LoadedConfig working_config = tc::parse_str(working);
  auto parsed = toml::EditDoc::parse(writer::drop_bom(working));
  if (!parsed.ok())
    return Error{fmt::format("overlay accept: {} is not valid TOML: {}", tc::kOverlayFile,
                             writer::one_line(parsed.error().message))};
  toml::EditDoc d = std::move(*parsed);
  // The identities are distinct, so no two of them delete the same stanza,
  // and each is looked for in the text as it stands. The [[...]] entries of
  // all of them then go in one edit, so a file of many rotten stanzas is
  // read again once, not once per stanza.
  Removal out;
  std::vector<std::pair<toml::NodeIndex, size_t>> entries;
  std::vector<const Identity*> elementwise;
  std::map<std::string_view, SectionIndex> sections;
  const std::map<Key, size_t> kept = kept_counts(working_config);
  for (const Identity& identity : identities) {
    auto [section, fresh] = sections.try_emplace(section_of(identity));
    if (fresh) section->second = index_section(d, identity);
    const Key key = key_of(identity);
    auto at = section->second.at.find(key);
    if (at == section->second.at.end())
      return Error{fmt::format("overlay accept: {} is not in {}; nothing written", display(identity), tc::kOverlayFile)};
    out.removed += at->second.size();
    const auto k = kept.find(key);
    out.per_section[section_of(identity)] += k == kept.end() ? 0 : k->second;
    if (section->second.tables)
      for (size_t i : at->second) entries.emplace_back(section->second.array, i);
    else
      elementwise.push_back(&identity);
  }
  if (auto err = d.remove_array_tables(entries)) return Error{"overlay accept: " + *err + "; nothing written"};
  // Patterns and inline stanzas: the elements of all identities of a
  // section go in one edit, found where the index of the text before any
  // edit found them (the edits above change only arrays of tables).
  std::map<std::string_view, std::pair<const Identity*, std::vector<size_t>>> per_array;
  for (const Identity* identity : elementwise) {
    auto& [like, indices] = per_array[section_of(*identity)];
    like = identity;
    const auto& at = sections.at(section_of(*identity)).at.at(key_of(*identity));
    indices.insert(indices.end(), at.begin(), at.end());
  }
  for (const auto& [section, group] : per_array) {
    const auto array = array_of(d, *group.first);
    if (!array) return Error{fmt::format("overlay accept: {} is not in {}; nothing written", display(*group.first),
                                         tc::kOverlayFile)};
    const size_t before = d.node(*array).items.size();
    if (auto err = d.remove_elements(*array, group.second))
      return Error{"overlay accept: " + *err + "; nothing written"};
    // No empty section is left behind; an emptied pattern list stays.
    if (!std::holds_alternative<EntrypointIdentity>(*group.first) && group.second.size() == before)
      if (auto err = d.remove_key(0, std::string(section)))
        return Error{"overlay accept: " + *err + "; nothing written"};
  }
  out.text = d.text();
  return out;
}

}  // namespace tarv_engine::overlay_loop::accept
