#include "graph/src/bind/go_reuse.h"

#include <xxhash.h>

#include <algorithm>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "code-domain/src/file_parse_compact.h"
#include "code-domain/src/node_kind.h"
#include "core/src/compact.h"
#include "graph/src/build_tasks.h"

namespace tarv_graph::build::go_reuse {

namespace nk = tarv_code_domain::node_kind;
using tarv_code_domain::FileParse;
using tarv_core::CompactReader;
using tarv_core::CompactWriter;
using tarv_core::NodeId;

namespace {

uint64_t hash_of(std::string_view s) { return XXH3_64bits(s.data(), s.size()); }

// The bytes an item hashes, gathered in one buffer per item.
class Bytes {
 public:
  void u64(uint64_t v) {
    const size_t at = s_.size();
    s_.resize(at + 8);
    CompactWriter(s_.data() + at).u64(v);
  }
  void text(std::string_view t) {
    u64(t.size());
    s_.append(t);
  }
  void u8(uint8_t v) { s_.push_back(static_cast<char>(v)); }
  uint64_t hash() const { return hash_of(s_); }

 private:
  std::string s_;
};

// A text map's entries in key order.
void put_sorted(Bytes& b, const tarv_code_domain::TextMap& m) {
  std::vector<std::pair<std::string_view, std::string_view>> entries(m.begin(), m.end());
  std::sort(entries.begin(), entries.end());
  b.u64(entries.size());
  for (const auto& [k, v] : entries) {
    b.text(k);
    b.text(v);
  }
}

template <class T>
void put_compact(Bytes& b, const T& value) {
  std::string buf(tarv_code_domain::compact_size(value), '\0');
  CompactWriter w(buf.data());
  tarv_code_domain::compact_write(w, value);
  b.text(std::string_view(buf.data(), static_cast<size_t>(w.ptr() - buf.data())));
}

template <class Map>
const typename Map::mapped_type* find_in(const Map& m, NodeId id) {
  auto it = m.find(id);
  return it == m.end() ? nullptr : &it->second;
}

std::string_view dir_part(std::string_view qname) {
  const size_t at = qname.rfind("::");
  return at == std::string_view::npos ? std::string_view() : qname.substr(0, at);
}

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void tokens(std::string_view text, std::vector<uint32_t>& out) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !ident_char(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && ident_char(text[j])) ++j;
    if (j > i) out.push_back(static_cast<uint32_t>(hash_of(text.substr(i, j - i))));
    i = j;
  }
}

void qualifier_tokens(const tarv_code_domain::CallQualifier& q, std::vector<uint32_t>& out) {
  using Q = tarv_code_domain::CallQualifier;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Q::Attribute>) {
          tokens(v.base, out);
          tokens(v.name, out);
        } else if constexpr (std::is_same_v<T, Q::ComplexReceiver>) {
          tokens(v.receiver, out);
          tokens(v.name, out);
        } else {
          tokens(v.name, out);
        }
      },
      q.v);
}

// The item names that are no plain identifier.
constexpr std::string_view kImportsItem = "\x01imports";

}  // namespace

FileFacts keyed(const FileParse& record) {
  FileFacts f;
  const auto& nav = record.nav;
  std::optional<NodeId> module;
  size_t modules = 0;
  for (const auto& [id, kind] : nav.node_kinds) {
    if (kind != nk::MODULE) continue;
    module = id;
    ++modules;
  }
  if (modules == 1)
    if (const auto* q = find_in(nav.node_qnames, *module)) f.key = *q;
  f.dir = hash_of(dir_part(f.key));
  // Everything but the nodes' and edges' cells: binding reads of those only
  // the file they sit in, which the key names.
  thread_local std::string buf;
  buf.resize(8 + 17 * record.nodes.size() + 8 + 25 * record.edges.size() + tarv_core::compact_size(record.imports) +
             tarv_core::compact_size(record.calls) + tarv_core::compact_size(record.unresolved) +
             tarv_code_domain::compact_size(nav) + 8 + 8 * record.accessors.size());
  CompactWriter w(buf.data());
  w.u64(record.nodes.size());
  for (const auto& n : record.nodes) {
    w.u64(n.id.value);
    w.u64(n.repo.value);
    w.u8(static_cast<uint8_t>(n.confidence));
  }
  w.u64(record.edges.size());
  for (const auto& e : record.edges) {
    w.u64(e.from.value);
    w.u64(e.to.value);
    w.u64(e.category.value);
    w.u8(static_cast<uint8_t>(e.confidence));
  }
  tarv_core::compact_write(w, record.imports);
  tarv_core::compact_write(w, record.calls);
  tarv_core::compact_write(w, record.unresolved);
  tarv_code_domain::compact_write(w, nav);
  std::vector<NodeId> ids(record.accessors.begin(), record.accessors.end());
  std::sort(ids.begin(), ids.end());
  w.u64(ids.size());
  for (NodeId id : ids) w.u64(id.value);
  const XXH128_hash_t h = XXH3_128bits(buf.data(), static_cast<size_t>(w.ptr() - buf.data()));
  f.record = {h.low64, h.high64};
  return f;
}

void fill_surface(const FileParse& record, FileFacts& f) {
  const auto& nav = record.nav;
  std::optional<NodeId> module;
  for (const auto& [id, kind] : nav.node_kinds)
    if (kind == nk::MODULE) module = id;
  f.surface.clear();
  f.mentions.clear();
  // The embeds and other references a declaration makes outside a function
  // body belong to what it shows.
  absl::flat_hash_map<NodeId, std::vector<const tarv_code_domain::UnresolvedRef*>> decl_refs;
  for (const auto& r : record.unresolved) {
    const auto* k = find_in(nav.node_kinds, r.from);
    if (k && *k != nk::FUNCTION && *k != nk::METHOD && *k != nk::MODULE) decl_refs[r.from].push_back(&r);
  }
  for (const auto& [id, kind] : nav.node_kinds) {
    if (id == module) continue;
    const std::string* name = find_in(nav.node_names, id);
    const std::string* qname = find_in(nav.node_qnames, id);
    const NodeId* parent = find_in(nav.parents, id);
    Bytes b;
    b.u64(id.value);
    b.u64(kind.value);
    b.text(qname ? *qname : "");
    b.text(name ? *name : "");
    b.u64(parent ? parent->value : 0);
    if (const auto* ft = find_in(nav.field_types, id)) put_sorted(b, *ft);
    b.u8(0xFE);
    if (kind != nk::FUNCTION && kind != nk::METHOD)
      if (const auto* lt = find_in(nav.local_types, id)) put_sorted(b, *lt);
    b.u8(0xFE);
    if (const auto* rt = find_in(nav.return_types, id)) b.text(*rt);
    b.u8(0xFE);
    if (const auto* sig = find_in(nav.method_sigs, id)) b.text(*sig);
    b.u8(0xFE);
    if (const auto* facts = find_in(nav.facts, id))
      for (const auto& fact : *facts) put_compact(b, fact);
    b.u8(0xFE);
    if (const auto* kids = find_in(nav.children, id))
      for (NodeId k : *kids) b.u64(k.value);
    b.u8(0xFE);
    if (auto it = decl_refs.find(id); it != decl_refs.end())
      for (const auto* r : it->second) put_compact(b, *r);
    const bool plain_function = kind == nk::FUNCTION && parent && module && *parent == *module;
    f.surface.push_back({hash_of(name ? std::string_view(*name) : std::string_view()), b.hash(), !plain_function});
  }
  if (module) {
    // Package variables, each by its name; the file's imports as one item.
    if (const auto* vars = find_in(nav.local_types, *module)) {
      for (const auto& [var, type] : *vars) {
        Bytes b;
        b.text("var");
        b.text(var);
        b.text(type);
        f.surface.push_back({hash_of(var), b.hash(), false});
      }
    }
    Bytes b;
    for (const auto& imp : record.imports) put_compact(b, imp);
    if (const NodeId* parent = find_in(nav.parents, *module)) b.u64(parent->value);
    f.surface.push_back({hash_of(kImportsItem), b.hash(), false});
  }
  std::sort(f.surface.begin(), f.surface.end());

  auto& m = f.mentions;
  for (const auto& c : record.calls) qualifier_tokens(c.qualifier, m);
  for (const auto& r : record.unresolved) qualifier_tokens(r.qualifier, m);
  for (const auto& imp : record.imports) {
    if (const auto* mod = std::get_if<tarv_code_domain::ImportTarget::Module>(&imp.target.v)) {
      tokens(mod->path, m);
      if (mod->alias) tokens(*mod->alias, m);
    } else if (const auto* sym = std::get_if<tarv_code_domain::ImportTarget::Symbol>(&imp.target.v)) {
      tokens(sym->module, m);
      tokens(sym->name, m);
      if (sym->alias) tokens(*sym->alias, m);
    }
  }
  for (const auto* table : {&nav.field_types, &nav.local_types})
    for (const auto& [_, entries] : *table)
      for (const auto& [k, v] : entries) {
        tokens(k, m);
        tokens(v, m);
      }
  for (const auto* table : {&nav.return_types, &nav.method_sigs})
    for (const auto& [_, text] : *table) tokens(text, m);
  std::sort(m.begin(), m.end());
  m.erase(std::unique(m.begin(), m.end()), m.end());
}

FileFacts facts_of(const FileParse& record) {
  FileFacts f = keyed(record);
  fill_surface(record, f);
  return f;
}

std::vector<FileFacts> facts_with(std::span<const FileParse> records, Memo* before) {
  std::vector<FileFacts> facts = tasks::map_indexed(records.size(), 16, [&](size_t i) { return keyed(records[i]); });
  std::vector<uint8_t> fresh(records.size(), 1);
  if (before) {
    absl::flat_hash_map<std::string_view, size_t> at;
    at.reserve(before->files.size());
    for (size_t i = 0; i < before->files.size(); ++i) at.emplace(before->files[i].key, i);
    std::vector<uint8_t> taken(before->files.size(), 0);
    for (size_t f = 0; f < facts.size(); ++f) {
      auto it = at.find(facts[f].key);
      if (it == at.end() || taken[it->second]) continue;
      FileFacts& old = before->files[it->second];
      if (old.record != facts[f].record) continue;
      taken[it->second] = 1;
      fresh[f] = 0;
      facts[f].surface = std::move(old.surface);
      facts[f].mentions = std::move(old.mentions);
    }
  }
  tasks::for_chunks(records.size(), 16, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      if (fresh[i]) fill_surface(records[i], facts[i]);
  });
  return facts;
}

std::variant<Plan, NoPlan> plan(const Memo& before, std::span<const FileFacts> now) {
  if (before.calls.size() != before.files.size()) return NoPlan{"the stored outputs do not match their files"};
  absl::flat_hash_map<std::string_view, uint32_t> old_at;
  old_at.reserve(before.files.size());
  for (size_t i = 0; i < before.files.size(); ++i) {
    const auto& key = before.files[i].key;
    if (key.empty() || !old_at.emplace(key, static_cast<uint32_t>(i)).second)
      return NoPlan{"a stored file has no module of its own"};
  }
  absl::flat_hash_set<std::string_view> seen;
  seen.reserve(now.size());
  Plan out;
  out.reuse.assign(now.size(), std::nullopt);
  absl::flat_hash_set<uint32_t> names;
  absl::flat_hash_set<uint64_t> dirs;
  std::vector<bool> changed(now.size(), false);
  // What a changed, new or deleted file declared differently. Both lists
  // are sorted: one merge-like walk finds the items either side lacks.
  auto differ = [&](std::span<const Item> a, std::span<const Item> b, uint64_t dir) -> std::optional<NoPlan> {
    std::vector<Item> only;
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only));
    for (const auto& item : only) {
      if (item.shaped) return NoPlan{"a type, method or route changed"};
      names.insert(static_cast<uint32_t>(item.name));
    }
    if (!only.empty()) dirs.insert(dir);
    return std::nullopt;
  };
  for (size_t i = 0; i < now.size(); ++i) {
    const FileFacts& f = now[i];
    if (f.key.empty() || !seen.insert(f.key).second) return NoPlan{"a file has no module of its own"};
    auto it = old_at.find(f.key);
    if (it != old_at.end() && before.files[it->second].record == f.record) {
      out.reuse[i] = it->second;
      continue;
    }
    changed[i] = true;
    const std::span<const Item> old_items =
        it == old_at.end() ? std::span<const Item>() : std::span<const Item>(before.files[it->second].surface);
    if (auto no = differ(old_items, f.surface, f.dir)) return *no;
  }
  for (const auto& f : before.files)
    if (!seen.contains(f.key))
      if (auto no = differ(f.surface, {}, f.dir)) return *no;

  for (size_t i = 0; i < now.size(); ++i) {
    if (changed[i]) continue;
    const FileFacts& f = now[i];
    bool reached = dirs.contains(f.dir);
    for (auto it = f.mentions.begin(); !reached && it != f.mentions.end(); ++it) reached = names.contains(*it);
    if (reached) changed[i] = true;
  }
  for (size_t i = 0; i < now.size(); ++i) {
    if (!changed[i]) continue;
    out.reuse[i].reset();
    ++out.rebound;
  }
  return out;
}

// ---- codec -----------------------------------------------------------------

namespace {

constexpr std::string_view kMagic = "tarv go bind memo 2\n";

class Out {
 public:
  void u64(uint64_t v) {
    const size_t at = s.size();
    s.resize(at + 8);
    CompactWriter(s.data() + at).u64(v);
  }
  void text(std::string_view t) {
    u64(t.size());
    s.append(t);
  }
  std::string s;
};

void put_bits(Out& o, const std::vector<bool>& bits) {
  o.u64(bits.size());
  std::string packed((bits.size() + 7) / 8, '\0');
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) packed[i / 8] = static_cast<char>(packed[i / 8] | (1 << (i % 8)));
  o.s.append(packed);
}

bool get_bits(CompactReader& r, std::vector<bool>& bits) {
  uint64_t n = 0;
  if (!r.u64(n) || n / 8 > r.remaining()) return false;
  bits.assign(n, false);
  const size_t bytes = (n + 7) / 8;
  if (r.remaining() < bytes) return false;
  for (size_t i = 0; i < bytes; ++i) {
    uint8_t v = 0;
    if (!r.u8(v)) return false;
    for (size_t b = 0; b < 8 && i * 8 + b < n; ++b) bits[i * 8 + b] = (v >> b) & 1;
  }
  return true;
}

}  // namespace

namespace {

void encode_file(Out& o, const FileFacts& f, const FileCalls& c) {
  o.text(f.key);
  o.u64(f.dir);
  o.u64(f.record[0]);
  o.u64(f.record[1]);
  o.u64(f.surface.size());
  for (const auto& item : f.surface) {
    o.u64(item.name);
    o.u64(item.hash);
    o.s.push_back(item.shaped ? 1 : 0);
  }
  o.u64(f.mentions.size());
  const size_t at = o.s.size();
  o.s.resize(at + 4 * f.mentions.size());
  CompactWriter w(o.s.data() + at);
  for (uint32_t m : f.mentions) w.u32(m);
  o.u64(c.froms);
  for (size_t g = 0; g < 2; ++g) {
    put_bits(o, c.unbound[g]);
    o.text(c.edges[g]);
  }
}

bool decode_file(CompactReader& r, FileFacts& f, FileCalls& c) {
  uint64_t n = 0;
  if (!r.bytes(f.key) || !r.u64(f.dir) || !r.u64(f.record[0]) || !r.u64(f.record[1]) || !r.u64(n) ||
      n > r.remaining() / 17)
    return false;
  f.surface.resize(n);
  for (auto& item : f.surface) {
    uint8_t shaped = 0;
    if (!r.u64(item.name) || !r.u64(item.hash) || !r.u8(shaped) || shaped > 1) return false;
    item.shaped = shaped == 1;
  }
  if (!r.u64(n) || n > r.remaining() / 4) return false;
  f.mentions.resize(n);
  for (auto& m : f.mentions)
    if (!r.u32(m)) return false;
  if (!r.u64(c.froms)) return false;
  for (size_t g = 0; g < 2; ++g)
    if (!get_bits(r, c.unbound[g]) || !r.bytes_view(c.edges[g])) return false;
  return true;
}

}  // namespace

std::vector<std::string> encode(const Memo& memo) {
  constexpr size_t kPiece = 256;  // files per piece
  const size_t pieces = (memo.files.size() + kPiece - 1) / kPiece;
  std::vector<std::string> out = tasks::map_indexed(pieces, 1, [&](size_t p) {
    Out o;
    const FileCalls empty;
    for (size_t i = p * kPiece; i < std::min(memo.files.size(), (p + 1) * kPiece); ++i)
      encode_file(o, memo.files[i], i < memo.calls.size() ? memo.calls[i] : empty);
    return std::move(o.s);
  });
  Out head;
  head.s.append(kMagic);
  head.u64(memo.files.size());
  out.insert(out.begin(), std::move(head.s));
  return out;
}

std::optional<Memo> decode(std::shared_ptr<const std::string> bytes, size_t at) {
  const std::string_view all = std::string_view(*bytes).substr(std::min(at, bytes->size()));
  if (!all.starts_with(kMagic)) return std::nullopt;
  CompactReader r(all, kMagic.size());
  uint64_t files = 0;
  if (!r.u64(files) || files > r.remaining() / 32) return std::nullopt;
  Memo memo;
  memo.files.resize(files);
  memo.calls.resize(files);
  for (size_t i = 0; i < files; ++i)
    if (!decode_file(r, memo.files[i], memo.calls[i])) return std::nullopt;
  if (r.remaining() != 0 || !r.ok()) return std::nullopt;
  memo.keep.push_back(std::move(bytes));
  return memo;
}

uint64_t froms_hash(std::span<const tarv_code_domain::CallSite> sites) {
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  for (const auto& s : sites) XXH3_64bits_update(state, &s.from.value, sizeof s.from.value);
  const uint64_t h = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return h;
}

std::string encode_edges(std::span<const tarv_core::Edge> edges) {
  size_t size = 8;
  for (const auto& e : edges) size += tarv_core::compact_size(e);
  std::string out(size, '\0');
  CompactWriter w(out.data());
  w.u64(edges.size());
  for (const auto& e : edges) tarv_core::compact_write(w, e);
  out.resize(static_cast<size_t>(w.ptr() - out.data()));
  return out;
}

std::optional<std::vector<tarv_core::Edge>> decode_edges(std::string_view bytes) {
  std::vector<tarv_core::Edge> out;
  if (bytes.empty()) return out;
  CompactReader r(bytes);
  uint64_t n = 0;
  if (!r.u64(n) || n > r.remaining() / 24) return std::nullopt;
  out.resize(n);
  for (auto& e : out)
    if (!tarv_core::compact_read(r, e)) return std::nullopt;
  if (r.remaining() != 0) return std::nullopt;
  return out;
}

}  // namespace tarv_graph::build::go_reuse
