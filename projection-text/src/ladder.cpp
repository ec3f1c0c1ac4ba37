#include "projection-text/src/ladder.h"

#include <algorithm>
#include <compare>
#include <tuple>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "code-domain/src/repo/languages.h"
#include "core/src/unicode.h"

namespace tarv_projection_text::ladder {

namespace {

namespace ct = tarv_code_domain::cell_type;
namespace uni = tarv_core::unicode;
using tarv_core::NodeId;

constexpr size_t kMaxLinks = 200;

std::optional<std::string_view> first_text(const std::vector<tarv_core::Cell>& cells, tarv_core::CellTypeId type) {
  for (const auto& c : cells)
    if (c.cell_type == type)
      if (auto text = tarv_code_domain::cells::text_of(c)) return text;
  return std::nullopt;
}

std::string row_text(uint32_t row) {
  return std::to_string(row == UINT32_MAX ? uint64_t{UINT32_MAX} : uint64_t{row} + 1);
}

std::optional<std::string_view> fence_language(std::string_view file) {
  size_t slash = file.rfind('/');
  std::string_view seg = slash == std::string_view::npos ? file : file.substr(slash + 1);
  size_t dot = seg.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= seg.size()) return std::nullopt;
  std::string ext(seg.substr(dot + 1));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  const tarv_code_domain::languages::Language* row = tarv_code_domain::languages::of_extension(ext);
  std::string_view fence = row ? tarv_code_domain::languages::fence_of(*row, ext) : std::string_view();
  if (fence.empty()) return std::nullopt;
  return fence;
}

bool preview_stop(std::string_view line) {
  std::string_view t = uni::trim_end(line);
  if (t.ends_with(':') || t.ends_with('{')) return true;
  return t.size() >= 2 && (t.ends_with("=>") || t.ends_with("->"));
}

// The first node with `id`, scanning graphs and node lists in order.
std::optional<Held> find_held(const MergedGraph& graph, NodeId id) {
  for (const auto& g : graph.repos)
    for (const auto& n : g.nodes)
      if (n.id == id) return Held::of(g, n);
  return std::nullopt;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case kQname: return "qname";
    case kOutline: return "outline";
    case kPreview: return "preview";
    default: return "full";
  }
}

std::vector<std::string_view> body_lines(const std::vector<tarv_core::Cell>& cells) {
  std::optional<std::string_view> code = first_text(cells, ct::CODE);
  if (!code) return {};
  auto lines = split_lines(*code);
  size_t b = 0, e = lines.size();
  while (b < e && uni::trim(lines[b]).empty()) ++b;
  while (e > b && uni::trim(lines[e - 1]).empty()) --e;
  return {lines.begin() + static_cast<std::ptrdiff_t>(b), lines.begin() + static_cast<std::ptrdiff_t>(e)};
}

std::vector<std::string_view> doc_paragraph(std::string_view text) {
  std::vector<std::string_view> out;
  bool started = false;
  for (auto line : split_lines(text)) {
    std::string_view t = uni::trim(line);
    if (t.empty()) {
      if (started) break;
      continue;
    }
    started = true;
    out.push_back(t);
  }
  return out;
}

std::string fence_for(const std::vector<std::string_view>& lines) {
  size_t longest = 0;
  for (auto line : lines) {
    size_t run = 0;
    for (char c : line) {
      run = c == '`' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  return std::string(std::max<size_t>(longest + 1, 3), '`');
}

Held Held::of(const RepoGraph& graph, const tarv_core::Node& node) {
  Held h;
  h.node = &node;
  // Every line this prints is one line, whatever the name holds.
  if (auto q = graph.nav.node_qnames.find(node.id); q != graph.nav.node_qnames.end()) h.qname = uni::on_one_line(q.text());
  auto k = graph.nav.node_kinds.find(node.id);
  h.kind = k == graph.nav.node_kinds.end() ? "UNKNOWN" : std::string(tarv_code_domain::node_kind::name(k->second));
  return h;
}

bool Held::has_body() const { return !body_lines(node->cells).empty(); }

std::string Held::outline() const {
  auto pos = node_position(*node);
  if (!pos) return "- " + qname + " (" + kind + ")";
  return "- " + qname + " (" + kind + " " + uni::on_one_line(pos->file) + ":" + row_text(pos->start_line) + ")";
}

std::string Held::block(bool full) const {
  auto pos = node_position(*node);
  std::string out = "### " + qname + " (" + kind;
  if (pos) out += " " + uni::on_one_line(pos->file) + ":" + row_text(pos->start_line) + "-" + row_text(pos->end_line);
  out += ")\n";
  if (std::optional<std::string_view> doc = first_text(node->cells, ct::DOC)) {
    auto para = doc_paragraph(*doc);
    for (size_t i = 0; i < para.size() && (full || i < 1); ++i) {
      out += para[i];
      out += '\n';
    }
  }
  auto lines = body_lines(node->cells);
  size_t shown = lines.size();
  if (!full) {
    shown = std::min<size_t>(6, lines.size());
    for (size_t i = 0; i < shown; ++i)
      if (preview_stop(lines[i])) {
        shown = i + 1;
        break;
      }
  }
  std::string fence = fence_for(lines);
  out += fence;
  if (pos)
    if (auto lang = fence_language(pos->file)) out += *lang;
  out += '\n';
  for (size_t i = 0; i < shown; ++i) {
    out += lines[i];
    out += '\n';
  }
  if (shown < lines.size()) out += "\u2026\n";
  out += fence + "\n";
  return out;
}

std::string Held::render(Level level) const {
  if (level >= kPreview && !has_body()) return outline();
  switch (level) {
    case kQname: return qname;
    case kOutline: return outline();
    case kPreview: return block(false);
    default: return block(true);
  }
}

std::optional<std::string> render_node(const MergedGraph& graph, NodeId id, Level level) {
  auto h = find_held(graph, id);
  if (!h) return std::nullopt;
  return h->render(level);
}

std::optional<Level> rendered_as(const MergedGraph& graph, NodeId id, Level level) {
  auto h = find_held(graph, id);
  if (!h) return std::nullopt;
  if (level >= kPreview && !h->has_body()) return kOutline;
  return level;
}

void RenderMemo::find_all(const MergedGraph& graph, const std::vector<Pick>& picks) {
  absl::flat_hash_set<NodeId> missing;
  for (const auto& p : picks)
    if (!entries_.contains(p.id)) missing.insert(p.id);
  if (missing.empty()) return;
  for (const auto& g : graph.repos) {
    if (missing.empty()) break;
    for (const auto& n : g.nodes) {
      if (!missing.erase(n.id)) continue;
      Entry& e = entries_[n.id];
      e.held = Held::of(g, n);
      e.body = e.held->has_body();
      if (missing.empty()) break;
    }
  }
  for (NodeId id : missing) entries_.try_emplace(id);
}

RenderMemo::Entry& RenderMemo::of(const MergedGraph& graph, NodeId id) {
  if (auto it = entries_.find(id); it != entries_.end()) return it->second;
  find_all(graph, {Pick{id, kQname}});
  return entries_.at(id);
}

std::optional<Level> RenderMemo::rendered_as(const MergedGraph& graph, NodeId id, Level level) {
  Entry& e = of(graph, id);
  if (!e.held) return std::nullopt;
  return level >= kPreview && !e.body ? kOutline : level;
}

const std::string* RenderMemo::render_node(const MergedGraph& graph, NodeId id, Level level) {
  auto as = rendered_as(graph, id, level);
  return as ? &text(of(graph, id), *as) : nullptr;
}

const std::string& RenderMemo::text(Entry& e, Level as) {
  std::optional<std::string>& t = e.texts[as];
  if (!t) t = as >= kPreview ? e.held->block(as == kFull) : as == kOutline ? e.held->outline() : e.held->qname;
  return *t;
}

namespace {

// The link section among the shown nodes, by id with their qnames: the
// edges between two of them (structure and history left out), each
// (from, category, to) once, as rows sorted by their texts, the first
// `kMaxLinks` written. Empty when no edge joins two of them.
std::string link_section(const MergedGraph& graph, const absl::flat_hash_map<NodeId, std::string_view>& shown) {
  struct Row {
    std::string_view from, category, to;
    auto operator<=>(const Row&) const = default;
  };
  absl::flat_hash_set<std::tuple<uint64_t, uint32_t, uint64_t>> seen;
  std::vector<Row> rows;
  for (const auto& e : graph.all_edges()) {
    uint32_t c = e.category.value;
    if (c == 1 || c == 2 || c == 36) continue;
    auto f = shown.find(e.from);
    if (f == shown.end()) continue;
    auto t = shown.find(e.to);
    if (t == shown.end()) continue;
    if (!seen.emplace(e.from.value, c, e.to.value).second) continue;
    rows.push_back(Row{f->second, tarv_code_domain::edge_category::name(e.category), t->second});
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (rows.empty()) return {};
  std::string s = "## links\n";
  for (size_t i = 0; i < rows.size() && i < kMaxLinks; ++i) {
    s += rows[i].from;
    s += " -";
    s += rows[i].category;
    s += "-> ";
    s += rows[i].to;
    s += '\n';
  }
  if (rows.size() > kMaxLinks) s += "\u2026 " + std::to_string(rows.size() - kMaxLinks) + " more links\n";
  return s;
}

}  // namespace

const std::string& RenderMemo::links(const MergedGraph& graph, const std::vector<NodeId>& shown) {
  if (links_graph_ == &graph && links_shown_ == shown) return links_;
  absl::flat_hash_map<NodeId, std::string_view> qnames;
  qnames.reserve(shown.size());
  for (NodeId id : shown) qnames.emplace(id, of(graph, id).held->qname);
  links_ = link_section(graph, qnames);
  links_graph_ = &graph;
  links_shown_ = shown;
  return links_;
}

std::string render_pack(const MergedGraph& graph, std::string_view title, const std::vector<Pick>& picks,
                        RenderMemo* memo) {
  RenderMemo local;
  RenderMemo& m = memo ? *memo : local;
  m.find_all(graph, picks);
  // The memo's own texts, in pick order: nothing is added to the memo while
  // they are read, so they stay where they are.
  std::vector<const std::string*> blocks, outlines, names;
  std::vector<NodeId> shown;
  absl::flat_hash_set<NodeId> rendered;
  for (const auto& p : picks) {
    RenderMemo::Entry& e = m.of(graph, p.id);
    if (!e.held || !rendered.insert(p.id).second) continue;
    // The text shown for the pick: a block, an outline line or the qname.
    const Level as = p.level >= kPreview && e.body ? (p.level == kFull ? kFull : kPreview)
                     : p.level >= kOutline           ? kOutline
                                                     : kQname;
    const std::string& text = RenderMemo::text(e, as);
    if (as >= kPreview) {
      blocks.push_back(&text);
      shown.push_back(p.id);
    } else if (as == kOutline) {
      outlines.push_back(&text);
      shown.push_back(p.id);
    } else {
      names.push_back(&text);
    }
  }
  std::string words;
  size_t start = std::string_view::npos;
  auto flush = [&](size_t end) {
    if (start == std::string_view::npos) return;
    if (!words.empty()) words += ' ';
    words.append(title.substr(start, end - start));
    start = std::string_view::npos;
  };
  for (size_t i = 0; i < title.size();) {
    auto d = uni::decode(title, i);
    if (d.ok && uni::is_white_space(d.cp)) flush(i);
    else if (start == std::string_view::npos) start = i;
    i += d.len;
  }
  flush(title.size());
  std::sort(shown.begin(), shown.end());
  static const std::string kNoLinks;
  const std::string& links = shown.empty() ? kNoLinks : m.links(graph, shown);
  // The sections, one blank line between two.
  size_t size = words.size() + links.size() + 32;
  for (const auto* group : {&blocks, &outlines, &names})
    for (const std::string* t : *group) size += t->size() + 2;
  std::string out;
  out.reserve(size);
  out += "# ";
  out += words;
  out += '\n';
  for (const std::string* b : blocks) {
    out += '\n';
    out += *b;
  }
  if (!outlines.empty()) {
    out += "\n## outline\n";
    for (size_t i = 0; i < outlines.size(); ++i) {
      if (i) out += '\n';
      out += *outlines[i];
    }
    out += '\n';
  }
  if (!names.empty()) {
    out += "\nalso: ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      out += *names[i];
    }
    out += '\n';
  }
  if (!links.empty()) {
    out += '\n';
    out += links;
  }
  return out;
}

}  // namespace tarv_projection_text::ladder
