// Placing the first segment of a Rust path and walking the rest, with the
// lookups the walk shares with the binders.
#include <algorithm>

#include "core/src/unicode.h"
#include "graph/src/bind/rust_paths.h"
#include "graph/src/bind/rust_util.h"

namespace tarv_graph::rust_paths {

using namespace detail;

namespace {

// At most this many glob levels are followed from one scope.
constexpr int kGlobLevels = 8;

bool is_ident_byte(unsigned char c) { return c >= 128 || c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Letters and digits in the Unicode sense, and "_".
bool is_word(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto d = tarv_core::unicode::decode(s, i);
    i += d.len;
    if (!d.ok) return false;
    if (d.cp == '_') continue;
    if (d.cp < 128) {
      char c = static_cast<char>(d.cp);
      if (!((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))) return false;
      continue;
    }
    auto cat = tarv_core::unicode::general_category(d.cp);
    if (cat.empty() || (cat[0] != 'L' && cat[0] != 'N')) return false;
  }
  return true;
}

}  // namespace

std::string_view rule_word(PathHead h) {
  static constexpr std::string_view kWords[kPathHeads] = {"crate",  "self_mod", "super", "self_type",
                                                         "import", "child",    "type",  "crate_name"};
  return kWords[static_cast<size_t>(h)];
}

bool is_bindable(std::optional<NodeKindId> k) {
  if (!k) return false;
  return *k == nk::MODULE || *k == nk::CLASS || *k == nk::FUNCTION || *k == nk::PACKAGE || *k == nk::INTERFACE ||
         *k == nk::STRUCT || *k == nk::ENUM || *k == nk::STATE_VAR;
}

bool is_callable(std::optional<NodeKindId> k) {
  return k && (*k == nk::CLASS || *k == nk::FUNCTION || *k == nk::STRUCT);
}

std::optional<std::vector<std::string>> split_path(std::string_view text) {
  std::string_view t = tarv_core::unicode::trim(text);
  if (t.starts_with("::")) t.remove_prefix(2);
  if (t.empty() || t.front() == '<') return std::nullopt;
  std::string flat;
  flat.reserve(t.size());
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>' && (i == 0 || t[i - 1] != '-')) {
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (c == '>') {
      if (depth == 0) flat += c;
    } else if (depth == 0) {
      flat += c;
    }
  }
  if (depth > 0) return std::nullopt;
  std::vector<std::string> out;
  std::string_view rest = flat;
  while (true) {
    size_t at = rest.find("::");
    std::string_view piece = tarv_core::unicode::trim(rest.substr(0, at));
    if (piece.starts_with("r#")) piece.remove_prefix(2);
    if (!piece.empty()) {
      if (!is_word(piece)) return std::nullopt;
      out.emplace_back(piece);
    }
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 2);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool joined_by(std::string_view text, std::string_view left, std::string_view sep, std::string_view right) {
  if (left.empty()) return false;
  size_t from = 0;
  while (true) {
    size_t at = text.find(left, from);
    if (at == std::string_view::npos) return false;
    from = at + left.size();
    if (at > 0 && is_ident_byte(static_cast<unsigned char>(text[at - 1]))) continue;
    size_t i = at + left.size();
    while (i < text.size() && is_space_byte(text[i])) ++i;
    if (text.substr(i, sep.size()) != sep) continue;
    i += sep.size();
    while (i < text.size() && is_space_byte(text[i])) ++i;
    if (text.substr(i, right.size()) != right) continue;
    i += right.size();
    if (i < text.size() && is_ident_byte(static_cast<unsigned char>(text[i]))) continue;
    return true;
  }
}

std::optional<Pos> type_pos(const RepoGraph& graph, NodeId scope, std::string_view name) {
  auto m = member(graph, scope, name);
  if (!m || !is_type_kind(kind(graph, *m))) return std::nullopt;
  return Pos::item(*m);
}

std::optional<Pos> self_type(const RepoGraph& graph, NodeId n) {
  NodeId last = n;
  auto p = parent(graph, n);
  for (size_t step = 0; step < kMaxDepth; ++step) {
    if (!p) return std::nullopt;
    auto k = kind(graph, *p);
    if (!k) return std::nullopt;
    if (is_type_kind(k)) return Pos::item(*p);
    if (is_module_kind(k)) break;
    last = *p;
    p = parent(graph, *p);
  }
  if (!is_module_kind(p ? kind(graph, *p) : std::nullopt)) return std::nullopt;
  if (!has_kind(graph, last, nk::METHOD)) return std::nullopt;
  const std::optional<std::string_view> q = qname(graph, last);
  if (!q) return std::nullopt;
  std::string_view head = parent_of(*q);
  if (head.empty()) return std::nullopt;
  return Pos::type_name(std::string(last_segment(head)));
}

std::optional<Pos> RustIndex::self_pos(const RepoGraph& graph, const UseScopes& scopes, NodeId n) const {
  std::optional<Pos> s = self_type(graph, n);
  const auto* t = s ? std::get_if<Pos::TypeName>(&s->v) : nullptr;
  if (!t) return s;
  // `impl Inner` names the type as its own scope sees it: through a `use`
  // or a declaration there, whatever other type of that name the crate has.
  // A type of another crate stays a name: the block's methods, and those of
  // the crate's other impls for that type, are the caller's crate's.
  auto scope = enclosing(graph, n, true);
  auto fm = enclosing(graph, n, false);
  if (!scope || !fm) return s;
  // Only a type written as a plain name: `impl From<X> for crate::a::X`
  // names some other `X` than the one its scope sees.
  const std::optional<std::string_view> nq = qname(graph, n), sq = qname(graph, *scope);
  if (!nq || !sq || !nq->starts_with(*sq) || nq->substr(sq->size(), 2) != "::") return s;
  const std::string_view rest = nq->substr(sq->size() + 2);
  if (rest.find("::") != rest.rfind("::")) return s;
  auto named = start(graph, scopes, *scope, *scope, *fm, t->name);
  const NodeId* item = named ? named->first.item_id() : nullptr;
  if (!item) return s;
  auto home = enclosing(graph, *item, false);
  if (!home || crate_of(graph, *home) != crate_of(graph, *fm)) return s;
  return std::move(named->first);
}

std::optional<Pos> RustIndex::binding_pos(const RepoGraph& graph, const UseScopes& scopes, NodeId scope,
                                          std::string_view name) const {
  auto b = scopes.bound(graph, scope, name);
  if (!b) return std::nullopt;
  auto k = kind(graph, *b);
  if (!is_path_kind(k)) return std::nullopt;
  scopes.note_hop();
  return is_module_kind(k) ? Pos::module(*b) : Pos::item(*b);
}

std::optional<NodeId> RustIndex::glob_member(const RepoGraph& graph, const UseScopes& scopes, NodeId scope,
                                             std::string_view name, KindTest accept) const {
  if (scopes.globs(scope).empty()) return std::nullopt;
  GlobCache* cache = scopes.glob_cache(name);
  std::optional<NodeId> found;
  if (cache) {
    std::tuple<NodeId, std::string, uintptr_t> key{scope, std::string(name), reinterpret_cast<uintptr_t>(accept)};
    auto it = cache->answers.find(key);
    if (it == cache->answers.end()) {
      auto quick = glob_shortcut(graph, scopes, *cache, scope, name, accept);
      found = quick ? *quick : glob_search(graph, scopes, scope, name, accept);
      it = cache->answers.emplace(std::move(key), found).first;
    }
    found = it->second;
  } else {
    found = glob_search(graph, scopes, scope, name, accept);
  }
  if (found) scopes.note_hop();
  return found;
}

std::optional<NodeId> RustIndex::glob_candidate(const RepoGraph& graph, const UseScopes& scopes, NodeId g,
                                                std::string_view name, KindTest accept) const {
  auto ok = [&](std::optional<NodeId> n) { return n && is_bindable(kind(graph, *n)) && accept(kind(graph, *n)); };
  if (auto m = member(graph, g, name); ok(m)) return m;
  if (auto b = scopes.bound(graph, g, name); ok(b)) return b;
  if (auto c = child_pos(graph, Pos::module(g), name); c && c->module_id() && ok(*c->module_id()))
    return *c->module_id();
  return std::nullopt;
}

std::optional<std::optional<NodeId>> RustIndex::glob_shortcut(const RepoGraph& graph, const UseScopes& scopes,
                                                              GlobCache& cache, NodeId scope, std::string_view name,
                                                              KindTest accept) const {
  // Names that are not plain segments take the full search.
  if (name.empty() || name.find("::") != std::string_view::npos) return std::nullopt;
  auto reach = cache.reach.find(scope);
  if (reach == cache.reach.end()) {
    // Every module the search could visit: the same levels, never pruned.
    absl::flat_hash_set<NodeId> seen{scope}, out;
    std::vector<NodeId> frontier = scopes.globs(scope);
    for (int level = 0; level < kGlobLevels && !frontier.empty(); ++level) {
      std::vector<NodeId> next;
      for (NodeId g : frontier) {
        if (!seen.insert(g).second) continue;
        out.insert(g);
        const auto& more = scopes.globs(g);
        next.insert(next.end(), more.begin(), more.end());
      }
      frontier = std::move(next);
    }
    reach = cache.reach.emplace(scope, std::move(out)).first;
  }
  if (!cache.binders) cache.binders = scopes.binders(graph);
  // The modules within reach that offer a candidate. The nearest of them is
  // always visited by the search (every module on its shortest path is
  // nearer, so offers nothing and is expanded): when all of them offer the
  // same node, that node is the answer; when none does, there is none.
  // Different candidates leave the answer to which ones the search visits.
  std::optional<NodeId> same;
  using Index = absl::flat_hash_map<std::string, std::vector<NodeId>>;
  for (const Index* index : {&suppliers_, static_cast<const Index*>(&*cache.binders)}) {
    auto it = index->find(types::key(name));
    if (it == index->end()) continue;
    for (NodeId g : it->second) {
      if (!reach->second.contains(g)) continue;
      auto cand = glob_candidate(graph, scopes, g, name, accept);
      if (!cand) continue;
      if (same && *same != *cand) return std::nullopt;
      same = cand;
    }
  }
  return std::optional<std::optional<NodeId>>(same);
}

std::optional<NodeId> RustIndex::glob_search(const RepoGraph& graph, const UseScopes& scopes, NodeId scope,
                                             std::string_view name, KindTest accept) const {
  std::vector<NodeId> frontier = scopes.globs(scope);
  absl::flat_hash_set<NodeId> visited{scope};
  std::optional<NodeId> kept;
  for (int level = 0; level < kGlobLevels && !frontier.empty(); ++level) {
    std::vector<NodeId> next;
    for (NodeId g : frontier) {
      if (!visited.insert(g).second) continue;
      auto cand = glob_candidate(graph, scopes, g, name, accept);
      if (!cand) {
        const auto& more = scopes.globs(g);
        next.insert(next.end(), more.begin(), more.end());
        continue;
      }
      if (kept && *kept != *cand) return std::nullopt;
      kept = cand;
    }
    frontier = std::move(next);
  }
  return kept;
}

std::optional<Pos> RustIndex::glob_pos(const RepoGraph& graph, const UseScopes& scopes, NodeId scope,
                                       std::string_view name) const {
  auto g = glob_member(graph, scopes, scope, name, &is_path_kind);
  if (!g) return std::nullopt;
  auto k = kind(graph, *g);
  if (is_module_kind(k)) return Pos::module(*g);
  if (is_type_kind(k)) return Pos::item(*g);
  return std::nullopt;
}

std::optional<NodeId> RustIndex::unique_in_crate(const RepoGraph& graph, NodeId m, std::string_view name,
                                                 Kinds kinds) const {
  const std::optional<std::string_view> q = qname(graph, m);
  if (!q || !has_kind(graph, m, nk::MODULE) || !is_root(*q)) return std::nullopt;
  auto by_root = crate_items.find(types::key(*q));
  if (by_root == crate_items.end()) return std::nullopt;
  auto it = by_root->second.find(types::key(name));
  if (it == by_root->second.end() || it->second.size() != 1) return std::nullopt;
  NodeId id = it->second.front();
  auto k = kind(graph, id);
  bool ok = kinds == Kinds::Callables ? is_callable(k) : is_type_kind(k);
  if (!ok) return std::nullopt;
  return id;
}

std::optional<std::pair<Pos, PathHead>> RustIndex::start(const RepoGraph& graph, const UseScopes& scopes,
                                                         NodeId owner, NodeId scope, NodeId file,
                                                         std::string_view head) const {
  using R = std::optional<std::pair<Pos, PathHead>>;
  if (head == "self") return R{{Pos::module(scope), PathHead::SelfPath}};
  if (head == "Self") {
    auto s = self_pos(graph, scopes, owner);
    if (!s) return std::nullopt;
    return R{{std::move(*s), PathHead::SelfType}};
  }
  if (head == "crate") {
    const std::optional<std::string_view> q = qname(graph, file);
    if (!q) return std::nullopt;
    CrateRoot r = crate_root(graph, *q);
    if (r.kind == CrateRoot::Kind::NoRootFile) return R{{Pos::top(), PathHead::Crate}};
    if (r.kind != CrateRoot::Kind::Root) return std::nullopt;
    auto id = module_named(graph, r.root);
    if (!id) return std::nullopt;
    return R{{Pos::module(*id), PathHead::Crate}};
  }
  if (head == "super") {
    auto p = parent_pos(graph, scope);
    if (!p) return std::nullopt;
    return R{{std::move(*p), PathHead::Super}};
  }

  std::vector<NodeId> chain{scope};
  for (size_t step = 0; step < kMaxDepth && chain.back() != file; ++step) {
    auto p = parent(graph, chain.back());
    if (!p) break;
    auto e = enclosing(graph, *p, true);
    if (!e) break;
    chain.push_back(*e);
  }
  if (owner != scope)
    if (auto b = binding_pos(graph, scopes, owner, head)) return R{{std::move(*b), PathHead::Import}};
  for (NodeId s : chain)
    if (auto b = binding_pos(graph, scopes, s, head)) return R{{std::move(*b), PathHead::Import}};
  for (NodeId s : chain) {
    if (auto c = child_pos(graph, Pos::module(s), head)) return R{{std::move(*c), PathHead::Child}};
    if (auto t = type_pos(graph, s, head)) return R{{std::move(*t), PathHead::Type}};
  }
  if (owner != scope)
    if (auto g = glob_pos(graph, scopes, owner, head)) return R{{std::move(*g), PathHead::Import}};
  for (NodeId s : chain)
    if (auto g = glob_pos(graph, scopes, s, head)) return R{{std::move(*g), PathHead::Import}};

  const std::optional<std::string_view> fq = qname(graph, file);
  if (!fq || packages.empty()) return std::nullopt;
  auto common = [&](std::string_view dir) {
    if (dir.empty()) return size_t{0};
    size_t n = 0;
    std::string_view a = dir, b = *fq;
    while (!a.empty() && !b.empty()) {
      size_t ia = a.find("::"), ib = b.find("::");
      if (a.substr(0, ia) != b.substr(0, ib)) break;
      ++n;
      if (ia == std::string_view::npos || ib == std::string_view::npos) break;
      a.remove_prefix(ia + 2);
      b.remove_prefix(ib + 2);
    }
    return n;
  };
  std::optional<size_t> best;
  size_t best_count = 0;
  bool tie = false;
  auto named = name_packages_.find(types::key(head));
  if (named == name_packages_.end()) return std::nullopt;
  for (size_t i : named->second) {
    const Package& p = packages[i];
    if (!p.lib) continue;
    size_t c = common(p.dir);
    if (!best || c > best_count) {
      best = i;
      best_count = c;
      tie = false;
    } else if (c == best_count) {
      tie = true;
    }
  }
  if (!best || tie) return std::nullopt;
  auto id = module_named(graph, *packages[*best].lib);
  if (!id) return std::nullopt;
  return R{{Pos::module(*id), PathHead::CrateName}};
}

std::optional<Pos> RustIndex::walk(const RepoGraph& graph, const UseScopes& scopes, Pos pos,
                                   const std::vector<std::string>& segments, size_t from, bool& flag) const {
  for (size_t i = from; i < segments.size(); ++i) {
    const std::string& seg = segments[i];
    if (const NodeId* m = pos.module_id()) {
      NodeId mid = *m;
      if (seg == "super") {
        auto p = parent_pos(graph, mid);
        if (!p) return std::nullopt;
        pos = std::move(*p);
        continue;
      }
      if (auto c = child_pos(graph, pos, seg)) {
        pos = std::move(*c);
      } else if (auto t = type_pos(graph, mid, seg)) {
        pos = std::move(*t);
      } else if (auto b = binding_pos(graph, scopes, mid, seg)) {
        pos = std::move(*b);
      } else if (auto g = glob_pos(graph, scopes, mid, seg)) {
        pos = std::move(*g);
      } else if (auto u = unique_in_crate(graph, mid, seg, Kinds::Types)) {
        pos = Pos::item(*u);
        flag = true;
      } else {
        return std::nullopt;
      }
    } else if (std::holds_alternative<Pos::TopLevel>(pos.v)) {
      auto c = child_pos(graph, pos, seg);
      if (!c) return std::nullopt;
      pos = std::move(*c);
    } else {
      return std::nullopt;
    }
  }
  return pos;
}

}  // namespace tarv_graph::rust_paths
