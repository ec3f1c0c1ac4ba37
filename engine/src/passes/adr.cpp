#include "engine/src/passes/adr.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <set>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/entries.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/passes/chunks.h"
#include "engine/src/passes/docs_graph.h"
#include "graph/src/view.h"

namespace tarv_engine::adr {
namespace {

namespace ct = tarv_code_domain::cell_type;
namespace cells = tarv_code_domain::cells;
namespace uni = tarv_core::unicode;
namespace json = tarv_core::json;
using tarv_core::NodeId;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_alphabetic(char32_t cp) {
  std::string_view cat = uni::general_category(cp);
  return (!cat.empty() && cat[0] == 'L') || cat == "Nl";
}

std::vector<std::string_view> adr_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = text.find('\n', start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::optional<std::string_view> first_nonblank(std::string_view text) {
  for (std::string_view l : adr_lines(text))
    if (!uni::is_blank(l)) return l;
  return std::nullopt;
}

std::optional<std::string> section_status(const std::vector<Section>& sections) {
  for (const Section& s : sections) {
    if (s.name != "status") continue;
    std::vector<std::string_view> lines = adr_lines(s.text);
    for (size_t i = 1; i < lines.size(); ++i) {
      if (uni::is_blank(lines[i])) continue;
      auto label = status_label(lines[i]);
      std::string word = status_word(label ? std::string_view(*label) : lines[i]);
      if (word.empty()) return std::nullopt;
      return uni::to_lower(word);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The file name of a path and its stem, as the recognition reads them.
std::pair<std::string_view, std::string_view> name_and_stem(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view fname = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = fname.rfind('.');
  return {fname, dot == std::string_view::npos ? fname : fname.substr(0, dot)};
}

bool in_adr_directory(std::string_view path) {
  std::string s = ascii_lower(name_and_stem(path).second);
  return s != "toc" && s != "index" && s != "readme" && s.find("template") == std::string::npos &&
         docs::is_adr_path(path);
}

bool numbered_name(std::string_view fname) {
  size_t digits = 0;
  while (digits < fname.size() && fname[digits] >= '0' && fname[digits] <= '9') ++digits;
  return (digits == 3 || digits == 4) && digits < fname.size() && fname[digits] == '-';
}

// Whether a file can be recognised at all: it lies in an ADR directory or
// its name is numbered. The sections of any other file are not gathered.
bool may_be_adr(std::string_view path) {
  return numbered_name(name_and_stem(path).first) || in_adr_directory(path);
}

}  // namespace

json::Value Adr::entry() const {
  std::vector<json::Member> members;
  auto add = [&](std::string key, std::string value) {
    json::Member m;
    m.key = std::move(key);
    m.value = json::Value::of_string(std::move(value));
    members.push_back(std::move(m));
  };
  add("adr", file);
  add("id", "adr:" + file);
  add("section", section);
  add("source", "adr");
  if (status) add("status", *status);
  add("title", title);
  return json::Value::of_object(std::move(members));
}

void AdrStats::report() const {
  if (files == 0) return;
  std::string tail = skipped != 0 ? " skipped=" + std::to_string(skipped) : std::string();
  tarv_core::diag::linef(
      "[adr] files={} decisions={} nodes={} (accepted={} proposed={} superseded={} deprecated={} rejected={} "
      "other={}){}",
      files, decisions, nodes, accepted, proposed, superseded, deprecated, rejected, other, tail);
}

std::optional<std::string> status_label(std::string_view line) {
  std::string_view t = uni::trim(line);
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '*' || t.front() == '+' ||
                        t.front() == '-' || t.front() == '_'))
    t.remove_prefix(1);
  if (t.size() < 6 || ascii_lower(t.substr(0, 6)) != "status") return std::nullopt;
  t.remove_prefix(6);
  while (!t.empty() && (t.front() == '*' || t.front() == '_' || t.front() == ' ')) t.remove_prefix(1);
  if (t.empty() || t.front() != ':') return std::nullopt;
  return std::string(t.substr(1));
}

std::string status_word(std::string_view text) {
  size_t i = 0;
  size_t start = std::string_view::npos;
  while (i < text.size()) {
    uni::Decoded d = uni::decode(text, i);
    bool alpha = d.ok && is_alphabetic(d.cp);
    if (start == std::string_view::npos) {
      if (alpha) start = i;
    } else if (!alpha) {
      return std::string(text.substr(start, i - start));
    }
    i += d.len;
  }
  return start == std::string_view::npos ? std::string() : std::string(text.substr(start));
}

std::optional<std::string> adr_status(const std::vector<Section>& sections) {
  if (auto s = section_status(sections)) return s;
  size_t n = sections.size();
  for (size_t i = 0; i < sections.size(); ++i) {
    auto l = first_nonblank(sections[i].text);
    if (l && uni::trim_start(*l).starts_with("#")) {
      n = i + 1;
      break;
    }
  }
  for (size_t i = 0; i < n; ++i)
    for (std::string_view line : adr_lines(sections[i].text))
      if (auto label = status_label(line)) {
        std::string word = status_word(*label);
        if (!word.empty()) return uni::to_lower(word);
      }
  return std::nullopt;
}

Found find_adrs(const tarv_graph::merged::MergedGraph& graph, AdrStats& stats) {
  std::map<std::pair<uint64_t, std::string>, std::vector<Section>> files;
  absl::flat_hash_set<NodeId> taken;
  const tarv_graph::view::GraphView view(graph);
  const auto sections = {tarv_code_domain::node_kind::DOC_SECTION};
  passes::for_each_of_kinds(graph, sections, [&](const tarv_graph::view::NodeRef node) {
    if (node.cells().empty()) return;
    const size_t gi = node.graph();
    bool documentation = false;
    for (const auto& c : node.cells()) {
      if (c.cell_type != ct::ORIGIN || !c.payload.is_json()) continue;
      auto origin = cells::read<cells::Origin>(c);
      if (!origin) continue;
      const std::string* prov = origin->get("provenance");
      if (!prov || *prov != "documentation") continue;
      const std::string* source = origin->get("source");
      if (source && *source != "file") continue;
      documentation = true;
      break;
    }
    if (!documentation || !taken.insert(node.id()).second) return;
    std::optional<std::pair<std::string, uint64_t>> pos;
    for (const auto& c : node.cells()) {
      if (c.cell_type != ct::POSITION || !c.payload.is_json()) continue;
      auto p = cells::read<cells::Position>(c);
      if (!p || !p->file || !p->start_line || *p->start_line < 0) continue;
      pos.emplace(std::move(*p->file), static_cast<uint64_t>(*p->start_line));
      break;
    }
    if (!pos) return;
    const tarv_core::Cell* code = nullptr;
    for (const auto& c : node.cells())
      if (c.cell_type == ct::CODE && c.payload.is_text()) {
        code = &c;
        break;
      }
    if (!code) return;
    std::replace(pos->first.begin(), pos->first.end(), '\\', '/');
    if (!may_be_adr(pos->first)) return;
    Section s;
    if (auto n = view.name_in(gi, node.id())) s.name = *n;
    if (auto q = view.qname_in(gi, node.id())) s.qname = *q;
    s.text = *tarv_code_domain::cells::text_of(*code);
    s.id = node.id();
    s.start_line = pos->second;
    files[{node.repo().value, pos->first}].push_back(std::move(s));
  });

  Found found;
  for (auto& file : files) {
    const auto& key = file.first;
    auto& sections = file.second;
    std::stable_sort(sections.begin(), sections.end(), [](const Section& a, const Section& b) {
      return a.start_line != b.start_line ? a.start_line < b.start_line : a.qname < b.qname;
    });
    const std::string& path = key.second;
    const auto [fname, stem] = name_and_stem(path);
    auto named = [&](std::string_view n) {
      return std::any_of(sections.begin(), sections.end(), [&](const Section& x) { return x.name == n; });
    };
    bool is_adr = in_adr_directory(path) ||
                  (numbered_name(fname) && named("status") && (named("decision") || named("decision-outcome")));
    if (!is_adr) continue;
    const Section* decision = nullptr;
    for (std::string_view want : {"decision", "decision-outcome"}) {
      for (const Section& x : sections)
        if (x.name == want) {
          decision = &x;
          break;
        }
      if (decision) break;
    }
    if (!decision)
      for (const Section& x : sections)
        if (x.name.starts_with("decision")) {
          decision = &x;
          break;
        }
    if (!decision) decision = &sections.front();
    std::optional<std::string> status = adr_status(sections);
    if (!status) ++stats.other;
    else if (*status == "accepted") ++stats.accepted;
    else if (*status == "proposed") ++stats.proposed;
    else if (*status == "superseded") ++stats.superseded;
    else if (*status == "deprecated") ++stats.deprecated;
    else if (*status == "rejected") ++stats.rejected;
    else ++stats.other;
    ++stats.files;
    for (const Section& x : sections) found.by_section[x.id] = found.adrs.size();
    std::optional<std::string> title;
    for (const Section& x : sections) {
      auto l = first_nonblank(x.text);
      if (!l || !l->starts_with("#")) continue;
      std::string_view t = *l;
      while (!t.empty() && t.front() == '#') t.remove_prefix(1);
      t = uni::trim(t);
      if (t.empty()) continue;
      size_t d = 0;
      while (d < t.size() && t[d] >= '0' && t[d] <= '9') ++d;
      if (d > 0 && d + 1 < t.size() && t[d] == '.' && uni::is_white_space(uni::decode(t, d + 1).cp)) {
        title = std::string(uni::trim_start(t.substr(d + 1)));
      } else {
        title = std::string(t);
      }
      break;
    }
    found.adrs.push_back(Adr{path, title.value_or(std::string(stem)), decision->qname, status});
  }
  return found;
}

AdrStats fill_adr_decisions(tarv_graph::merged::MergedGraph& graph) {
  AdrStats stats;
  Found found = find_adrs(graph, stats);
  if (found.adrs.empty()) return stats;
  std::map<NodeId, std::set<size_t>> targets;
  tarv_graph::view::GraphWriter writer(graph);
  const tarv_graph::view::GraphView view = writer.view();
  for (const auto& e : view.edges()) {
    if (e.category != tarv_code_domain::edge_category::DOCUMENTS || e.from == e.to) continue;
    auto it = found.by_section.find(e.from);
    if (it != found.by_section.end()) targets[e.to].insert(it->second);
  }
  if (targets.empty()) return stats;
  absl::flat_hash_map<NodeId, std::vector<std::pair<size_t, size_t>>> locations;
  for (const tarv_graph::view::NodeRef node : view.nodes())
    if (targets.contains(node.id())) locations[node.id()].emplace_back(node.graph(), node.row());
  std::vector<std::optional<json::Value>> entries;
  for (const Adr& a : found.adrs) {
    json::Value e = tarv_code_domain::external_inputs::canonical(a.entry());
    if (tarv_code_domain::external_inputs::validate_entry(ct::DECISION, e)) entries.emplace_back();
    else entries.emplace_back(std::move(e));
  }
  bool changed = false;
  for (const auto& [target, adrs] : targets) {
    auto loc = locations.find(target);
    if (loc == locations.end()) continue;
    // The target's entries are merged into each location at once: merged one
    // by one, a node that many ADRs document would have its growing cell
    // read and written again for every ADR. A location takes all of them or,
    // when its cell is not an entry array, none.
    std::vector<const json::Value*> batch;
    for (size_t a : adrs) {
      if (entries[a]) batch.push_back(&*entries[a]);
      else ++stats.skipped;
    }
    if (batch.empty()) continue;
    bool wrote = false;
    for (auto [r, n] : loc->second) {
      const tarv_graph::view::NodeRef node = view.node_at(r, n);
      std::optional<tarv_core::CellPayload> old;
      if (const tarv_core::Cell* existing = node.cell(ct::DECISION)) old = existing->payload;
      auto merged = tarv_code_domain::external_inputs::merge_entries(old, batch);
      if (!merged) continue;
      writer.put_cell(node, ct::DECISION, std::move(*merged.value));
      wrote = true;
    }
    if (wrote) {
      stats.decisions += batch.size();
      ++stats.nodes;
      changed = true;
    } else {
      stats.skipped += batch.size();
    }
  }
  if (changed) writer.invalidate_but_nodes();
  return stats;
}

}  // namespace tarv_engine::adr
