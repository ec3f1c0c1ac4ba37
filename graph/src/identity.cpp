#include "graph/src/identity.h"

#include <algorithm>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/cells/code_span.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "graph/src/position.h"

namespace tarv_graph::identity {

namespace ct = tarv_code_domain::cell_type;
namespace nk = tarv_code_domain::node_kind;
using NodeMap = absl::flat_hash_map<NodeId, const tarv_core::Node*>;

std::string_view tier_word(MoveTier tier) {
  switch (tier) {
    case MoveTier::Declared: return "declared";
    case MoveTier::Identical: return "identical";
    case MoveTier::SameName: return "same-name";
  }
  return "declared";
}

namespace {

std::string escape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    if (c == '%')
      out += "%25";
    else if (c == '|')
      out += "%7C";
    else
      out.push_back(c);
  }
  return out;
}

// Digits with one optional leading "+", within 32 bits.
std::optional<uint32_t> parse_kind(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::optional<uint64_t> parse_hash(std::string_view s) {
  if (s.size() != 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  return v;
}

// The placement of `id` in `graph`; `find` gives the first node record of an
// id. Without `hash` the content hash stays 0.
template <typename Find>
std::optional<Placement> place(const types::RepoGraph& graph, Find&& find, NodeId id, bool hash = true) {
  const auto& nav = graph.nav;
  auto kind_it = nav.node_kinds.find(id);
  if (kind_it == nav.node_kinds.end()) return std::nullopt;
  Placement p;
  p.kind = kind_it->second;
  // Walk up to the enclosing module. Each step appends one name, and a chain
  // cannot hold more names than there are parent entries, so the budget ends
  // a cycle.
  std::vector<std::string_view> names;
  const size_t budget = nav.parents.size() + 1;
  NodeId cur = id;
  for (;;) {
    auto k = nav.node_kinds.find(cur);
    if (k == nav.node_kinds.end()) return std::nullopt;
    if (k->second == nk::MODULE) break;
    auto name = nav.node_names.find(cur);
    if (name == nav.node_names.end()) return std::nullopt;
    if (names.size() >= budget) return std::nullopt;
    names.push_back(name.text());
    auto parent = nav.parents.find(cur);
    if (parent == nav.parents.end()) return std::nullopt;
    cur = parent->second;
  }
  p.module = cur;
  for (size_t i = names.size(); i-- > 0;) {
    p.scope_path.append(names[i]);
    if (i > 0) p.scope_path.append("::");
  }
  const tarv_core::Node* node = find(id);
  std::optional<std::string> file;
  if (node) file = position_file(node->cells);
  if (!file) {
    const tarv_core::Node* module = find(p.module);
    if (module) file = position_file(module->cells);
  }
  if (!file) return std::nullopt;
  p.file = std::move(*file);
  if (node && hash) p.content_hash = content_hash(node->cells);
  return p;
}

Identity identity_from(const Placement& p) {
  return Identity{p.kind, std::string(base_name(p.file)), p.content_hash, p.scope_path};
}

bool holds(const std::vector<NodeId>& sorted, NodeId id) { return std::binary_search(sorted.begin(), sorted.end(), id); }

}  // namespace

std::string Identity::hint() const {
  return fmt::format("v1|{}|{}|{:016x}|{}", kind.value, escape(file_name), content_hash, escape(scope_path));
}

std::optional<Identity> Identity::parse_hint(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find('|', start);
    fields.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (fields.size() != 5 || fields[0] != "v1") return std::nullopt;
  auto hash = parse_hash(fields[3]);
  auto kind = parse_kind(fields[1]);
  auto file = unescape(fields[2]);
  auto scope = unescape(fields[4]);
  if (!hash || !kind || !file || !scope) return std::nullopt;
  return Identity{*kind, std::move(*file), *hash, std::move(*scope)};
}

std::optional<std::string> unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out.push_back(field[i]);
      continue;
    }
    std::string_view code = field.substr(i + 1, 2);
    if (code == "25")
      out.push_back('%');
    else if (code == "7C")
      out.push_back('|');
    else
      return std::nullopt;
    i += 2;
  }
  return out;
}

std::string_view base_name(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::optional<std::string> position_file(std::span<const tarv_core::Cell> cells) {
  for (const tarv_core::Cell& c : cells) {
    std::optional<std::string> file = tarv_code_domain::cells::position_file(c);
    if (!file) continue;
    if (file->empty()) return std::nullopt;
    return file;
  }
  return std::nullopt;
}

uint64_t content_hash(std::span<const tarv_core::Cell> cells) {
  const tarv_core::Cell* code = nullptr;
  for (const tarv_core::Cell& c : cells)
    if (c.cell_type == ct::CODE) {
      code = &c;
      break;
    }
  if (!code || tarv_code_domain::code_span::is_span_payload(code->payload)) return 0;
  std::optional<std::string_view> stored = tarv_code_domain::cells::stored_text(*code);
  if (!stored) return 0;
  // FNV-1a over the pieces between whitespace runs, joined by one space.
  std::string_view text = *stored;
  uint64_t h = 0xcbf29ce484222325ull;
  auto feed = [&](char c) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ull;
  };
  size_t chars = 0, pieces = 0;
  bool in_piece = false;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    bool blank = false;
    if (byte < 0x80) {
      // ASCII, most of any source text: no decoding.
      blank = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
    } else {
      tarv_core::unicode::Decoded d = tarv_core::unicode::decode(text, i);
      blank = d.ok && tarv_core::unicode::is_white_space(d.cp);
      len = d.len;
    }
    if (blank) {
      in_piece = false;
    } else {
      if (!in_piece) {
        if (pieces > 0) {
          feed(' ');
          ++chars;
        }
        ++pieces;
        in_piece = true;
      }
      for (size_t k = 0; k < len; ++k) feed(text[i + k]);
      ++chars;
    }
    i += len;
  }
  if (chars <= 39) return 0;
  return h == 0 ? 1 : h;
}

NodeMap node_map(std::span<const tarv_core::Node> nodes) {
  NodeMap out;
  out.reserve(nodes.size());
  for (const tarv_core::Node& n : nodes) out.emplace(n.id, &n);
  return out;
}

void sort_ids(std::vector<NodeId>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

std::optional<Placement> place_in(const types::RepoGraph& graph, const NodeMap& nodes, NodeId id, bool hash) {
  return place(
      graph,
      [&](NodeId n) -> const tarv_core::Node* {
        auto it = nodes.find(n);
        return it == nodes.end() ? nullptr : it->second;
      },
      id, hash);
}

std::optional<Identity> identity_of(const merged::MergedGraph& graph, NodeId id) {
  for (const types::RepoGraph& r : graph.repos) {
    if (!r.nav.node_kinds.contains(id)) continue;
    // One node and its module are looked up: a scan beats building a map.
    auto find = [&](NodeId n) -> const tarv_core::Node* {
      for (const tarv_core::Node& node : r.nodes)
        if (node.id == n) return &node;
      return nullptr;
    };
    auto p = place(r, find, id);
    if (!p) return std::nullopt;
    return identity_from(*p);
  }
  return std::nullopt;
}

IdentityIndex IdentityIndex::build(const merged::MergedGraph& graph, std::optional<tarv_core::RepoId> only_repo) {
  IdentityIndex index;
  absl::flat_hash_set<NodeId> seen;
  for (const types::RepoGraph& r : graph.repos) {
    if (only_repo && r.repo != *only_repo) continue;
    NodeMap nodes = node_map(r.nodes);
    for (const tarv_core::Node& n : r.nodes) {
      if (!seen.insert(n.id).second) continue;
      auto kind = r.nav.node_kinds.find(n.id);
      if (kind == r.nav.node_kinds.end()) continue;
      if (auto q = r.nav.node_qnames.find(n.id); q != r.nav.node_qnames.end())
        index.by_qname[std::string(q.text())].emplace_back(kind->second, n.id);
      auto p = place_in(r, nodes, n.id);
      if (!p) continue;
      Identity id = identity_from(*p);
      index.by_identity[{id.kind, id.file_name, id.scope_path}].push_back(n.id);
      if (id.content_hash != 0) index.by_content[{id.kind, id.content_hash}].push_back(n.id);
    }
  }
  for (auto& [q, list] : index.by_qname)
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return std::tie(a.second, a.first) < std::tie(b.second, b.first);
    });
  for (auto& [k, list] : index.by_identity) sort_ids(list);
  for (auto& [k, list] : index.by_content) sort_ids(list);
  return index;
}

RebindOutcome IdentityIndex::rebind(std::string_view qname, std::optional<NodeKindId> kind,
                                    std::optional<std::string_view> hint) const {
  std::vector<NodeId> candidates;
  if (auto it = by_qname.find(qname); it != by_qname.end())
    for (const auto& [k, id] : it->second)
      if (!kind || k == *kind) candidates.push_back(id);
  if (candidates.size() == 1) return Unique{candidates[0]};
  auto without_hint = [&]() -> RebindOutcome {
    if (candidates.empty()) return NotFound{};
    return Candidates{candidates};
  };
  if (!hint) return without_hint();
  std::optional<Identity> h = Identity::parse_hint(*hint);
  if (!h || (kind && h->kind != *kind)) return without_hint();

  std::vector<NodeId> same_identity;
  if (auto it = by_identity.find(std::make_tuple(h->kind, h->file_name, h->scope_path)); it != by_identity.end())
    same_identity = it->second;
  if (!candidates.empty()) {
    std::vector<NodeId> kept;
    for (NodeId c : candidates)
      if (holds(same_identity, c)) kept.push_back(c);
    if (kept.size() == 1) return Unique{kept[0]};
    return Candidates{candidates};
  }
  std::vector<NodeId> same_content;
  if (h->content_hash != 0)
    if (auto it = by_content.find({h->kind, h->content_hash}); it != by_content.end()) same_content = it->second;
  if (same_identity.size() == 1) return Rekeyed{same_identity[0], MoveTier::SameName};
  if (same_content.size() == 1) return Rekeyed{same_content[0], MoveTier::Identical};
  std::vector<NodeId> both;
  for (NodeId id : same_identity)
    if (holds(same_content, id)) both.push_back(id);
  if (both.size() == 1) return Rekeyed{both[0], MoveTier::Identical};
  std::vector<NodeId> all = same_identity;
  all.insert(all.end(), same_content.begin(), same_content.end());
  sort_ids(all);
  if (all.empty()) return NotFound{};
  return Candidates{std::move(all)};
}

}  // namespace tarv_graph::identity
