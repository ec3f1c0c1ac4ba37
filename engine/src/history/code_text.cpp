#include "engine/src/history/code_text.h"

#include <algorithm>
#include <map>
#include <optional>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "core/src/unicode.h"
#include "graph/src/view.h"

namespace tarv_engine::tests_for {

namespace {

// `s` without its Unicode white space.
std::string without_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    tarv_core::unicode::Decoded d = tarv_core::unicode::decode(s, i);
    if (!d.ok || !tarv_core::unicode::is_white_space(d.cp)) out.append(s.substr(i, d.len));
    i += d.len;
  }
  return out;
}

// The text being cut: the text as of its last rebuild, the byte ranges cut
// from it since (disjoint, never adjacent), and for the parts of the length
// now cut, where in it a window with a part's hash starts.
class Cutter {
 public:
  explicit Cutter(std::string_view text) : c_(text) {}

  // Cuts every part of `group` (all of one length) in turn.
  void cut_group(std::span<const std::string_view> group) {
    const size_t len = group.front().size();
    c_ = text();
    gaps_.clear();
    starts_.clear();
    hashes_.clear();
    top_ = 1;
    for (size_t i = 1; i < len; ++i) top_ *= kBase;
    for (std::string_view part : group) hashes_.insert(hash(part));
    if (c_.size() >= len) {
      uint64_t h = hash(std::string_view(c_).substr(0, len));
      for (size_t at = 0;; ++at) {
        if (hashes_.contains(h)) starts_[h].push_back(at);
        if (at + len >= c_.size()) break;
        h = (h - byte(c_[at]) * top_) * kBase + byte(c_[at + len]);
      }
    }
    for (std::string_view part : group) cut(part);
  }

  // What is left of the text.
  std::string text() const {
    std::string out;
    out.reserve(c_.size());
    size_t at = 0;
    for (const auto& [from, to] : gaps_) {
      out.append(c_, at, from - at);
      at = to;
    }
    out.append(c_, at, std::string::npos);
    return out;
  }

 private:
  static constexpr uint64_t kBase = 1099511628211ULL;
  static uint64_t byte(char ch) { return static_cast<unsigned char>(ch); }
  static uint64_t hash(std::string_view s) {
    uint64_t h = 0;
    for (char ch : s) h = h * kBase + byte(ch);
    return h;
  }

  // The first byte left at or after `at` (the end when none is).
  size_t next(size_t at) const {
    auto it = gaps_.upper_bound(at);
    if (it != gaps_.begin() && at < std::prev(it)->second) return std::prev(it)->second;
    return at;
  }
  // The last byte left before `at`, if any.
  std::optional<size_t> before(size_t at) const {
    if (at == 0) return std::nullopt;
    size_t q = at - 1;
    auto it = gaps_.upper_bound(q);
    if (it != gaps_.begin() && q < std::prev(it)->second) {
      if (std::prev(it)->first == 0) return std::nullopt;
      q = std::prev(it)->first - 1;
    }
    return q;
  }

  // Where an occurrence of `part` that starts at `at` ends (one past its
  // last byte), when the text left holds one there.
  std::optional<size_t> match(size_t at, std::string_view part) const {
    if (next(at) != at) return std::nullopt;
    size_t q = at, last = at;
    for (char ch : part) {
      if (q >= c_.size() || c_[q] != ch) return std::nullopt;
      last = q;
      q = next(q + 1);
    }
    return last + 1;
  }

  void cut(std::string_view part) {
    auto listed = starts_.find(hash(part));
    if (listed == starts_.end()) return;
    std::vector<size_t> at = listed->second;
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    // Non-overlapping occurrences, left to right, in the text as it was
    // before this part.
    std::vector<std::pair<size_t, size_t>> hits;
    size_t free_from = 0;
    for (size_t a : at) {
      if (a < free_from) continue;
      if (auto end = match(a, part)) {
        hits.emplace_back(a, *end);
        free_from = *end;
      }
    }
    std::vector<size_t> kept;
    for (size_t a : at)
      if (next(a) == a) kept.push_back(a);
    starts_[hash(part)] = std::move(kept);
    for (const auto& [from, to] : hits) join(from, to, part.size());
  }

  // Cuts [from, to) and notes the windows of `len` bytes that now run across
  // the cut, so later parts find the text the cut joined.
  void join(size_t from, size_t to, size_t len) {
    auto it = gaps_.lower_bound(from);
    if (it != gaps_.begin() && std::prev(it)->second >= from) --it;
    while (it != gaps_.end() && it->first <= to) {
      from = std::min(from, it->first);
      to = std::max(to, it->second);
      it = gaps_.erase(it);
    }
    gaps_.emplace(from, to);
    std::vector<size_t> at;
    for (auto q = before(from); q && at.size() + 1 < len; q = before(*q)) at.push_back(*q);
    std::reverse(at.begin(), at.end());
    const size_t lead = at.size();
    for (size_t q = next(to); q < c_.size() && at.size() < lead + len - 1; q = next(q + 1)) at.push_back(q);
    if (lead == 0 || at.size() < len) return;
    uint64_t h = 0;
    for (size_t i = 0; i < len; ++i) h = h * kBase + byte(c_[at[i]]);
    for (size_t i = 0; i < lead && i + len <= at.size(); ++i) {
      if (i > 0) h = (h - byte(c_[at[i - 1]]) * top_) * kBase + byte(c_[at[i + len - 1]]);
      if (hashes_.contains(h)) starts_[h].push_back(at[i]);
    }
  }

  std::string c_;
  std::map<size_t, size_t> gaps_;
  uint64_t top_ = 1;
  absl::flat_hash_set<uint64_t> hashes_;
  absl::flat_hash_map<uint64_t, std::vector<size_t>> starts_;
};

}  // namespace

namespace {

// How deep below a wanted node the nested texts are read.
constexpr int kNestingLevels = 8;

// A DEFINES edge to a node that another parent lists: a binder that moves a
// method to its type declared in another file (a Go method in a second file
// of the package, a C++ member defined out of line) takes it off the file's
// child list, while the method's text still lies in the file's text, which
// the file's DEFINES edge records.
bool file_nesting(const tarv_graph::view::GraphView& view, size_t graph, const tarv_core::Edge& e) {
  if (e.category != tarv_code_domain::edge_category::DEFINES || e.from == e.to) return false;
  const std::optional<tarv_core::NodeId> parent = view.parent_in(graph, e.to);
  return parent && *parent != e.from;
}

}  // namespace

CodeText::CodeText(const tarv_graph::merged::MergedGraph& graph) {
  const tarv_graph::view::GraphView view(graph);
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    for (const tarv_graph::view::NodeRef n : view.nodes_of(gi)) {
      for (const tarv_core::Cell& c : n.cells())
        if (c.cell_type == tarv_code_domain::cell_type::CODE)
          if (auto t = tarv_code_domain::cells::text_of(c)) texts_[n.id()].push_back(*t);
      if (auto k = n.kind()) node_kinds[n.id()] = *k;
    }
    view.each_children_in(gi, [&](tarv_core::NodeId parent, std::span<const tarv_core::NodeId> kids) {
      children_[parent].insert(kids.begin(), kids.end());
    });
    for (const tarv_core::Edge& e : view.edges_of(gi))
      if (file_nesting(view, gi, e)) children_[e.from].insert(e.to);
  }
}

CodeText::CodeText(const tarv_graph::merged::MergedGraph& graph, std::span<const tarv_core::NodeId> ids) {
  const absl::flat_hash_set<tarv_core::NodeId> wanted(ids.begin(), ids.end());
  if (wanted.empty()) return;
  const tarv_graph::view::GraphView view(graph);
  // The children of the wanted nodes, then theirs, level by level: nesting
  // is shallow, and each level reads the child lists and edges once.
  absl::flat_hash_set<tarv_core::NodeId> read = wanted;
  absl::flat_hash_set<tarv_core::NodeId> level = wanted;
  for (int depth = 0; depth < kNestingLevels && !level.empty(); ++depth) {
    absl::flat_hash_set<tarv_core::NodeId> next;
    auto nest = [&](tarv_core::NodeId parent, tarv_core::NodeId kid) {
      children_[parent].insert(kid);
      if (read.insert(kid).second) next.insert(kid);
    };
    for (size_t gi = 0; gi < view.graph_count(); ++gi) {
      view.each_children_in(gi, [&](tarv_core::NodeId parent, std::span<const tarv_core::NodeId> kids) {
        if (!level.contains(parent)) return;
        for (tarv_core::NodeId kid : kids) nest(parent, kid);
      });
      for (const tarv_core::Edge& e : view.edges_of(gi))
        if (e.category == tarv_code_domain::edge_category::DEFINES && level.contains(e.from) &&
            file_nesting(view, gi, e))
          nest(e.from, e.to);
    }
    level = std::move(next);
  }
  for (size_t gi = 0; gi < view.graph_count(); ++gi)
    for (const tarv_graph::view::NodeRef n : view.nodes_of(gi)) {
      if (!read.contains(n.id())) continue;
      for (const tarv_core::Cell& c : n.cells())
        if (c.cell_type == tarv_code_domain::cell_type::CODE)
          if (auto t = tarv_code_domain::cells::text_of(c)) texts_[n.id()].push_back(*t);
      if (wanted.contains(n.id()))
        if (auto k = n.kind()) node_kinds[n.id()] = *k;
    }
}

std::string cut_out(std::string_view text, std::span<const std::string_view> parts) {
  Cutter cutter(text);
  for (size_t i = 0; i < parts.size();) {
    size_t j = i + 1;
    while (j < parts.size() && parts[j].size() == parts[i].size()) ++j;
    if (!parts[i].empty()) cutter.cut_group(parts.subspan(i, j - i));
    i = j;
  }
  return cutter.text();
}

std::vector<std::string> CodeText::own_text(tarv_core::NodeId id) const {
  auto own = texts_.find(id);
  if (own == texts_.end()) return {};
  // Every node nested below, not only the direct children: a Go method's
  // parent is its receiver type, yet its text lies in the file's module.
  std::vector<std::string_view> nested;
  absl::flat_hash_set<tarv_core::NodeId> seen{id};
  std::vector<tarv_core::NodeId> todo{id};
  while (!todo.empty()) {
    const tarv_core::NodeId at = todo.back();
    todo.pop_back();
    auto kids = children_.find(at);
    if (kids == children_.end()) continue;
    for (tarv_core::NodeId kid : kids->second) {
      if (!seen.insert(kid).second) continue;
      todo.push_back(kid);
      if (auto t = texts_.find(kid); t != texts_.end())
        for (std::string_view s : t->second)
          if (!s.empty()) nested.push_back(s);
    }
  }
  std::sort(nested.begin(), nested.end(), [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a < b;
  });
  nested.erase(std::unique(nested.begin(), nested.end()), nested.end());
  std::vector<std::string> out;
  for (std::string_view text : own->second) {
    out.push_back(without_space(cut_out(text, nested)));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tarv_engine::tests_for
