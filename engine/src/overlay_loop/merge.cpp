// Merging candidate stanzas into the overlay text, and taking one out again.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/unicode.h"
#include "engine/src/overlay_loop/writer.h"

namespace tarv_engine::overlay_loop::writer {

namespace toml = tarv_core::toml;
namespace tc = tarv_code_domain::tarv_config;
using tarv_core::Error;
using tarv_core::Result;

std::string comment_block(std::optional<std::string_view> text) {
  std::string_view t = text.value_or("");
  for (;;) {
    size_t nl = t.find('\n');
    if (nl == std::string_view::npos || !tarv_core::unicode::is_blank(t.substr(0, nl))) break;
    t.remove_prefix(nl + 1);
  }
  return std::string(t);
}

namespace {

constexpr std::string_view kFile = tc::kOverlayFile;

// A TOML basic string holding `text`.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const toml::Entry* root_entry(const toml::EditDoc& d, std::string_view key) { return d.doc().find(d.root(), key); }

bool is_aot(const toml::Node& n) { return n.kind == toml::Kind::Array && n.array_of_tables; }
bool is_plain_array(const toml::Node& n) { return n.kind == toml::Kind::Array && !n.array_of_tables; }

// The base's `[name]` table, made at the end of the file when missing.
// Only a table written with its own header can take new keys.
Result<toml::NodeIndex> section_table(toml::EditDoc& d, std::string_view name) {
  if (!root_entry(d, name)) {
    std::string block = d.text().empty() ? "" : "\n";
    block += fmt::format("[{}]\n", name);
    if (auto err = d.insert_table(std::nullopt, block)) return Error{*err};
  }
  const toml::Entry* e = root_entry(d, name);
  const toml::Node& t = d.node(e->value);
  if (t.kind != toml::Kind::Table || d.position(e->value) == 0)
    return Error{fmt::format("{} writes `{}` as something other than a [{}] table; merge by hand", kFile, name, name)};
  return e->value;
}

std::string not_in_candidate(const StanzaRef& s) { return fmt::format("stanza {} is not in the candidate", s.handle()); }

// How a pattern appended to `qnames` is laid out after its last element: on
// a line of its own, under the gap lines of its stanza, at the indent of the
// list (`multi_line`), or after the last element on its line.
struct PatternLayout {
  bool multi_line = true;
  std::string indent = "    ";
};

PatternLayout pattern_layout(const toml::EditDoc& d, toml::NodeIndex q) {
  PatternLayout out;
  if (d.node(q).items.empty()) return out;
  std::string_view last_prefix = d.slice(d.element_decor(q).back().prefix);
  if (last_prefix.find('\n') == std::string_view::npos) {
    out.multi_line = false;
    return out;
  }
  std::string_view tail = last_prefix.substr(last_prefix.rfind('\n') + 1);
  if (tail.find_first_not_of(" \t") == std::string_view::npos) out.indent = std::string(tail);
  return out;
}

std::string pattern_prefix(const PatternLayout& layout, const StanzaRef& s) {
  if (!layout.multi_line) return " ";
  std::string prefix = "\n";
  for (const std::string& link : s.gaps) prefix += layout.indent + "# gap: " + link + "\n";
  return prefix + layout.indent;
}

Result<Location> place_pattern(toml::EditDoc& d, const StanzaRef& s) {
  if (!s.key) return Error{fmt::format("stanza {} has no pattern", s.handle())};
  auto table = section_table(d, "entrypoints");
  if (!table.ok()) return table.error();
  if (!d.doc().find(d.node(*table), "qnames")) {
    if (auto err = d.append_key(*table, "", "qnames = [\n]\n")) return Error{*err};
  }
  const toml::NodeIndex t = root_entry(d, "entrypoints")->value;
  const toml::NodeIndex q = d.doc().find(d.node(t), "qnames")->value;
  const toml::Node& arr = d.node(q);
  if (!is_plain_array(arr)) return Error{fmt::format("{} [entrypoints] qnames is not an array; merge by hand", kFile)};
  for (toml::NodeIndex item : arr.items)
    if (d.node(item).kind == toml::Kind::String && d.node(item).text == *s.key) return Location{Duplicate{}};
  const size_t index = arr.items.size();
  const std::string value = toml_string(*s.key);
  const std::string prefix = pattern_prefix(pattern_layout(d, q), s);
  std::optional<std::string> err =
      arr.items.empty() ? d.append_element(q, prefix, value, ",\n") : d.append_element(q, prefix, value);
  if (err) return Error{*err};
  return Location{Pattern{*s.key, index}};
}

// The patterns of an entrypoints section, each where placing them one by
// one would put it: up to the first one added one by one (it may make the
// table and the list, and decides the list's layout), the rest in one edit,
// so a candidate of many patterns reads the text back twice, not once per
// pattern.
Result<std::vector<Location>> place_patterns(toml::EditDoc& d, const std::vector<const StanzaRef*>& stanzas,
                                             size_t& failed) {
  std::vector<Location> out;
  size_t k = 0;
  while (k < stanzas.size()) {
    failed = k;
    auto one = place_pattern(d, *stanzas[k++]);
    if (!one.ok()) return one.error();
    out.push_back(std::move(*one));
    if (!std::holds_alternative<Duplicate>(out.back())) break;
  }
  if (k == stanzas.size()) return out;
  const toml::NodeIndex q = d.doc().find(d.node(root_entry(d, "entrypoints")->value), "qnames")->value;
  std::set<std::string_view> held;
  for (toml::NodeIndex item : d.node(q).items)
    if (d.node(item).kind == toml::Kind::String) held.insert(d.node(item).text);
  const PatternLayout layout = pattern_layout(d, q);
  size_t index = d.node(q).items.size();
  std::vector<std::pair<std::string, std::string>> elements;
  for (; k < stanzas.size(); ++k) {
    const StanzaRef& s = *stanzas[k];
    failed = k;
    if (!s.key) return Error{fmt::format("stanza {} has no pattern", s.handle())};
    if (!held.insert(*s.key).second) {
      out.push_back(Location{Duplicate{}});
      continue;
    }
    elements.emplace_back(pattern_prefix(layout, s), toml_string(*s.key));
    out.push_back(Location{Pattern{*s.key, index++}});
  }
  failed = 0;
  if (auto err = d.append_elements(q, elements)) return Error{*err};
  return out;
}

// The constants of a [constants] section, added after the table's keys in
// one edit. Each is checked against the file's table alone: a candidate
// holds a key once, so none of them pins a key another adds.
Result<std::vector<Location>> place_constants(toml::EditDoc& d, const Candidate& c,
                                              const std::vector<const StanzaRef*>& stanzas, size_t& failed) {
  std::vector<Location> out;
  std::string block;
  std::optional<toml::NodeIndex> table;
  // The keys of the candidate's table and of the file's, each looked up
  // once per stanza rather than searched for.
  const toml::Entry* ct = root_entry(c.doc, "constants");
  std::map<std::string_view, const toml::Entry*> offered, held;
  if (ct)
    for (const toml::Entry& e : c.doc.node(ct->value).entries) offered.emplace(e.key, &e);
  for (const StanzaRef* s : stanzas) {
    failed = out.size();
    auto found = s->key ? offered.find(*s->key) : offered.end();
    if (found == offered.end()) return Error{not_in_candidate(*s)};
    const toml::Node& cand_value = c.doc.node(found->second->value);
    auto line = constant_line(c.doc, ct->value, *found->second);
    if (!line) return Error{not_in_candidate(*s)};
    if (!table) {
      auto t = section_table(d, "constants");
      if (!t.ok()) return t.error();
      table = *t;
      for (const toml::Entry& e : d.node(*table).entries) held.emplace(e.key, &e);
    }
    if (auto have = held.find(*s->key); have != held.end()) {
      const toml::Node& v = d.node(have->second->value);
      if (v.kind == toml::Kind::String) {
        if (cand_value.kind == toml::Kind::String && cand_value.text == v.text) {
          out.push_back(Location{Duplicate{}});
          continue;
        }
        return Error{fmt::format("constant {} already pinned to {}", *s->key, tarv_core::unicode::quoted(v.text))};
      }
      return Error{fmt::format("constant {} already pinned to {}", *s->key, tarv_core::unicode::trim(d.slice(v.span)))};
    }
    // As `append_key` ends each line it adds.
    block += comment_block(line->prefix);
    block += line->line;
    if (block.empty() || block.back() != '\n') block += '\n';
    out.push_back(Location{Constant{*s->key}});
  }
  failed = 0;
  if (!block.empty())
    if (auto err = d.append_key(*table, "", block)) return Error{*err};
  return out;
}

// The stanzas of one array-of-tables section, each after the section's last
// table as placing them one by one would put it, as one insertion: each edit
// reads the whole text back, so a candidate of many stanzas is read once per
// section rather than once per stanza.
Result<std::vector<Location>> place_tables(toml::EditDoc& d, const Candidate& c, std::string_view section,
                                           const std::vector<const StanzaRef*>& stanzas, size_t& failed) {
  const toml::Entry* ce = root_entry(c.doc, section);
  std::string blocks;
  std::optional<toml::NodeIndex> after;
  for (size_t k = 0; k < stanzas.size(); ++k) {
    const StanzaRef* s = stanzas[k];
    failed = k;
    if (s->index == 0 || !ce || !is_aot(c.doc.node(ce->value)) || c.doc.node(ce->value).items.size() < s->index)
      return Error{not_in_candidate(*s)};
    // The file's section is checked where its first stanza would meet it.
    if (k == 0)
      if (const toml::Entry* be = root_entry(d, section)) {
        if (!is_aot(d.node(be->value)))
          return Error{fmt::format("{} writes `{}` as something other than [[{}]] tables; merge by hand", kFile,
                                   section, section)};
        if (!d.node(be->value).items.empty()) after = d.node(be->value).items.back();
      }
    const toml::NodeIndex table = c.doc.node(ce->value).items[s->index - 1];
    // Each block ends its last line, as the insertion would end it.
    blocks += "\n" + comment_block(c.doc.header_prefix(table));
    blocks += c.doc.table_text(table);
    if (blocks.back() != '\n') blocks += '\n';
  }
  failed = 0;
  if (auto err = d.insert_table(after, blocks)) return Error{*err};
  const size_t count = d.node(root_entry(d, section)->value).items.size();
  std::vector<Location> out;
  for (size_t i = 0; i < stanzas.size(); ++i) out.push_back(ArrayEntry{section, count - stanzas.size() + i});
  return out;
}

std::optional<std::string> validate_merge(std::string_view base, std::string_view merged,
                                    const std::map<std::string_view, size_t>& added) {
  // The loader reads no file above its cap: a bigger text would be ignored as a whole.
  if (merged.size() > tc::kMaxOverlayBytes)
    return fmt::format("the merged {} would not load as written: it is larger than the {} bytes the loader reads",
                       kFile, tc::kMaxOverlayBytes);
  tc::LoadedConfig before = tc::parse_str(base);
  tc::LoadedConfig after = tc::parse_str(merged);
  std::vector<std::string> b = unlocated(before.errors), a = unlocated(after.errors);
  std::sort(b.begin(), b.end());
  std::sort(a.begin(), a.end());
  if (a != b) {
    std::vector<std::string> fresh;
    for (const std::string& m : a)
      if (!std::binary_search(b.begin(), b.end(), m)) fresh.push_back(m);
    return fmt::format("the merged {} would not load as written: {}", kFile, fmt::join(fresh, "; "));
  }
  auto bc = before.section_counts(), ac = after.section_counts();
  for (size_t i = 0; i < bc.size(); ++i) {
    auto it = added.find(bc[i].first);
    size_t expected = bc[i].second + (it == added.end() ? 0 : it->second);
    if (ac[i].second != expected) {
      std::string note;
      if (!before.errors.empty()) note = fmt::format(" (the base file: {})", fmt::join(before.errors, "; "));
      return fmt::format("the merged {} loads {}={}, expected {}{}", kFile, ac[i].first, ac[i].second, expected, note);
    }
  }
  return std::nullopt;
}

}  // namespace

Result<Merged> merge(std::optional<std::string_view> base, const Candidate& candidate,
                     const std::optional<std::vector<StanzaRef>>& selection) {
  // Stanzas by what makes them the same stanza, so a long selection is not
  // searched once per stanza.
  using Same = std::pair<std::string_view, size_t>;
  std::set<Same> wanted;
  auto selected = [&](const StanzaRef& s) { return wanted.contains({s.section, s.index}); };
  if (selection) {
    std::set<Same> offered;
    for (const StanzaRef& s : candidate.stanzas) offered.emplace(s.section, s.index);
    for (const StanzaRef& want : *selection) {
      wanted.emplace(want.section, want.index);
      if (!offered.contains({want.section, want.index})) {
        std::vector<std::string> handles;
        for (const StanzaRef& s : candidate.stanzas) handles.push_back(s.handle());
        return Error{fmt::format("stanza {} is not in the candidate (it has: {})", want.handle(),
                                 fmt::join(handles, ", "))};
      }
    }
  }
  const std::string base_text = base ? std::string(drop_bom(*base)) : std::string("version = 1\n");
  auto parsed = toml::EditDoc::parse(base_text);
  if (!parsed.ok()) return Error{fmt::format("{} is not valid TOML: {}", kFile, one_line(parsed.error().message))};
  toml::EditDoc d = std::move(*parsed);

  std::vector<const StanzaRef*> chosen;
  for (const StanzaRef& s : candidate.stanzas)
    if (!selection || selected(s)) chosen.push_back(&s);
  std::vector<std::optional<Location>> at(chosen.size());
  // The sections in the order the candidate first names them, each with all
  // of its stanzas: stanzas of different sections land in different places,
  // and a section the base lacks is still made where its first stanza made
  // it, so the text is the one placing them in candidate order gives.
  std::vector<std::pair<std::string_view, std::vector<size_t>>> sections;
  for (size_t i = 0; i < chosen.size(); ++i) {
    auto it = std::find_if(sections.begin(), sections.end(), [&](const auto& x) { return x.first == chosen[i]->section; });
    if (it == sections.end()) it = sections.insert(sections.end(), {chosen[i]->section, {}});
    it->second.push_back(i);
  }
  // Whether a stanza can be placed depends on its own section alone, and
  // each section is checked in candidate order: the refusal is the one a
  // placement of the stanzas one by one, in candidate order, meets first.
  std::optional<std::pair<size_t, Error>> refusal;
  for (const auto& [section, members] : sections) {
    std::vector<const StanzaRef*> run;
    for (size_t i : members) run.push_back(chosen[i]);
    size_t failed = 0;
    auto placed = section == "constants"     ? place_constants(d, candidate, run, failed)
                  : section == "entrypoints" ? place_patterns(d, run, failed)
                                             : place_tables(d, candidate, section, run, failed);
    if (!placed.ok()) {
      const size_t where = members[std::min(failed, members.size() - 1)];
      if (!refusal || where < refusal->first) refusal.emplace(where, placed.error());
      continue;
    }
    for (size_t k = 0; k < members.size(); ++k) at[members[k]] = std::move((*placed)[k]);
  }
  if (refusal) return refusal->second;
  Merged m;
  std::map<std::string_view, size_t> added;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (std::holds_alternative<Duplicate>(*at[i])) ++m.duplicates;
    else ++added[chosen[i]->section];
    m.placed.emplace_back(*chosen[i], std::move(*at[i]));
  }
  m.text = d.text();
  if (auto err = validate_merge(base_text, m.text, added)) return Error{*err};
  return m;
}

Result<std::string> without(std::string_view text, const Location& location) {
  if (std::holds_alternative<Duplicate>(location)) return std::string(text);
  auto parsed = toml::EditDoc::parse(drop_bom(text));
  if (!parsed.ok()) return Error{"the merged text is not valid TOML: " + one_line(parsed.error().message)};
  toml::EditDoc d = std::move(*parsed);
  if (const auto* a = std::get_if<ArrayEntry>(&location)) {
    const toml::Entry* e = root_entry(d, a->section);
    if (!e || !is_aot(d.node(e->value)) || d.node(e->value).items.size() <= a->index ||
        d.remove_array_table(e->value, a->index))
      return Error{fmt::format("the merged text has no [[{}]] #{}", a->section, a->index + 1)};
  } else if (const auto* c = std::get_if<Constant>(&location)) {
    const toml::Entry* e = root_entry(d, "constants");
    if (!e || d.node(e->value).kind != toml::Kind::Table || d.remove_key(e->value, c->key))
      return Error{fmt::format("the merged text pins no constant {}", c->key)};
  } else if (const auto* p = std::get_if<Pattern>(&location)) {
    auto missing = [&] {
      return Error{fmt::format("the merged text has no entrypoints pattern {} at #{}",
                               tarv_core::unicode::quoted(p->qname), p->index + 1)};
    };
    const toml::Entry* e = root_entry(d, "entrypoints");
    if (!e || d.node(e->value).kind != toml::Kind::Table) return missing();
    const toml::Entry* q = d.doc().find(d.node(e->value), "qnames");
    if (!q || !is_plain_array(d.node(q->value)) || d.node(q->value).items.size() <= p->index) return missing();
    const toml::Node& el = d.node(d.node(q->value).items[p->index]);
    if (el.kind != toml::Kind::String || el.text != p->qname || d.remove_element(q->value, p->index)) return missing();
  }
  return d.text();
}

Result<std::string> Merged::without(const StanzaRef& stanza) const {
  for (const auto& [s, at] : placed)
    if (s.same(stanza)) return writer::without(text, at);
  return Error{fmt::format("stanza {} is not in this merge", stanza.handle())};
}

}  // namespace tarv_engine::overlay_loop::writer
