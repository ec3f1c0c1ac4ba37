#include "code-domain/src/file_parse_compact.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "code-domain/src/record_fields.h"

namespace tarv_code_domain {

namespace {

using tarv_core::capped_reserve;

inline size_t text_size(std::string_view s) { return 8 + s.size(); }
inline size_t opt_size(const std::optional<std::string>& s) { return s ? 1 + text_size(*s) : 1; }

inline void write_opt(CompactWriter& w, const std::optional<std::string>& s) {
  if (!s) {
    w.u8(0);
    return;
  }
  w.u8(1);
  w.text(*s);
}

inline bool read_opt(CompactReader& r, std::optional<std::string>& s) {
  bool present;
  if (!r.option_tag(present)) return false;
  if (!present) {
    s.reset();
    return true;
  }
  s.emplace();
  return r.text(*s);
}

// The record's variants spelt with fixed-width numbers.
struct CompactOut {
  CompactWriter& w;
  void index(size_t i) { w.u32(static_cast<uint32_t>(i)); }
  bool text(const std::string& t) {
    w.text(t);
    return true;
  }
  bool number(uint32_t n) {
    w.u32(n);
    return true;
  }
  bool flag(bool b) { return number(b ? 1 : 0); }
  bool opt(const std::optional<std::string>& o) {
    write_opt(w, o);
    return true;
  }
  bool mount(const Mount& m) {
    compact_write(w, m);
    return true;
  }
};

struct CompactIn {
  CompactReader& r;
  bool text(std::string& t) { return r.text(t); }
  bool number(uint32_t& n) { return r.u32(n); }
  bool flag(bool& b) { return record_fields::read_flag(*this, b); }
  bool opt(std::optional<std::string>& o) { return read_opt(r, o); }
  // A mount nests no further facts, so reading stays two levels deep.
  bool mount(Mount& m) { return compact_read(r, m); }
};

inline size_t text_map_size(const TextMap& m) {
  size_t n = 8;
  for (const auto& [k, v] : m) n += text_size(k) + text_size(v);
  return n;
}

// Entries of a hash map in ascending key order, by iterator: a text table
// makes its entries as they are read, so there is no entry to point at.
template <typename Map>
std::vector<typename Map::const_iterator> sorted_entries(const Map& m) {
  std::vector<typename Map::const_iterator> v;
  v.reserve(m.size());
  for (auto it = m.begin(); it != m.end(); ++it) v.push_back(it);
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return (*a).first < (*b).first; });
  return v;
}

// The entries in ascending key order, as the map holds them.
void write_text_map(CompactWriter& w, const TextMap& m) {
  w.u64(m.size());
  for (const auto& [k, v] : m) {
    w.text(k);
    w.text(v);
  }
}

bool read_text_map(CompactReader& r, TextMap& m) {
  uint64_t n;
  if (!r.u64(n)) return false;
  m.clear();
  // The texts are read first, so the map is made in room of its size; a
  // repeated key reads its value over the earlier one.
  thread_local std::vector<TextMap::value_type> read;
  read.clear();
  read.reserve(capped_reserve(std::min<uint64_t>(n, r.remaining() / 16), 32));
  for (uint64_t i = 0; i < n; ++i) {
    std::string_view k, v;
    if (!r.text_view(k) || !r.text_view(v)) return false;
    read.emplace_back(k, v);
  }
  m.assign(read);
  return true;
}

// Sizes, writers and readers of the ten value types of the nav maps.
inline size_t value_size(const std::string& s) { return text_size(s); }
inline size_t value_size(std::string_view s) { return text_size(s); }
inline size_t value_size(NodeKindId) { return 4; }
inline size_t value_size(NodeId) { return 8; }
inline size_t value_size(const std::vector<NodeId>& v) { return 8 + 8 * v.size(); }
inline size_t value_size(const TextMap& m) { return text_map_size(m); }
inline size_t value_size(const std::vector<NavFact>& v) {
  size_t n = 8;
  for (const NavFact& f : v) n += compact_size(f);
  return n;
}

inline void write_value(CompactWriter& w, const std::string& s) { w.text(s); }
inline void write_value(CompactWriter& w, std::string_view s) { w.text(s); }
inline void write_value(CompactWriter& w, NodeKindId k) { w.u32(k.value); }
inline void write_value(CompactWriter& w, NodeId id) { w.u64(id.value); }
inline void write_value(CompactWriter& w, const std::vector<NodeId>& v) {
  w.u64(v.size());
  for (NodeId id : v) w.u64(id.value);
}
inline void write_value(CompactWriter& w, const TextMap& m) { write_text_map(w, m); }
inline void write_value(CompactWriter& w, const std::vector<NavFact>& v) {
  w.u64(v.size());
  for (const NavFact& f : v) compact_write(w, f);
}

inline bool read_value(CompactReader& r, std::string& s) { return r.text(s); }
inline bool read_value(CompactReader& r, NodeKindId& k) { return r.u32(k.value); }
inline bool read_value(CompactReader& r, NodeId& id) { return r.u64(id.value); }
inline bool read_value(CompactReader& r, std::vector<NodeId>& v) { return tarv_core::compact_read_ids(r, v); }
inline bool read_value(CompactReader& r, TextMap& m) { return read_text_map(r, m); }
inline bool read_value(CompactReader& r, std::vector<NavFact>& v) { return tarv_core::compact_read(r, v, 4); }

template <typename Map>
size_t map_size(const Map& m) {
  size_t n = 8;
  for (const auto& [k, v] : m) n += 8 + value_size(v);
  return n;
}

template <typename Map>
void write_map(CompactWriter& w, const Map& m) {
  w.u64(m.size());
  for (const auto& e : sorted_entries(m)) {
    w.u64((*e).first.value);
    write_value(w, (*e).second);
  }
}

template <typename V>
bool read_map(CompactReader& r, absl::flat_hash_map<NodeId, V>& m) {
  uint64_t n;
  if (!r.u64(n)) return false;
  m.clear();
  m.reserve(capped_reserve(std::min<uint64_t>(n, r.remaining() / 12), 8 + sizeof(V)));  // an entry takes 12 bytes or more
  for (uint64_t i = 0; i < n; ++i) {
    // Read in the entry's place; every value reader replaces what a repeated
    // id read before.
    NodeId id;
    if (!r.u64(id.value) || !read_value(r, m[id])) return false;
  }
  return true;
}

bool read_map(CompactReader& r, IdTextMap& m) {
  uint64_t n;
  if (!r.u64(n)) return false;
  m.clear();
  m.reserve(capped_reserve(std::min<uint64_t>(n, r.remaining() / 12), 8 + sizeof(std::string_view)));
  for (uint64_t i = 0; i < n; ++i) {
    NodeId id;
    std::string_view text;
    if (!r.u64(id.value) || !r.text_view(text)) return false;
    m.insert_or_assign(id, text);
  }
  return true;
}

}  // namespace

// --- Sizes ----------------------------------------------------------------------

size_t compact_size(const ImportTarget& t) {
  if (const auto* m = std::get_if<ImportTarget::Module>(&t.v)) return 4 + text_size(m->path) + opt_size(m->alias) + 4;
  const auto& s = std::get<ImportTarget::Symbol>(t.v);
  return 4 + text_size(s.module) + text_size(s.name) + opt_size(s.alias) + 4;
}

size_t compact_size(const ImportStmt& s) { return text_size(s.from_module) + compact_size(s.target) + 4; }

size_t compact_size(const CallQualifier& q) {
  return std::visit(
      [](const auto& x) -> size_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, CallQualifier::Attribute>)
          return 4 + text_size(x.base) + text_size(x.name);
        else if constexpr (std::is_same_v<T, CallQualifier::ComplexReceiver>)
          return 4 + text_size(x.receiver) + text_size(x.name);
        else
          return 4 + text_size(x.name);
      },
      q.v);
}

size_t compact_size(const CallSite& c) { return 8 + compact_size(c.qualifier) + 4; }
size_t compact_size(const UnresolvedRef& u) { return 16 + compact_size(u.qualifier) + 8; }

size_t compact_size(const Mount& m) {
  return std::visit(
      [](const auto& x) -> size_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Mount::Literal>)
          return 4 + text_size(x.prefix);
        else if constexpr (std::is_same_v<T, Mount::Param>)
          return 4 + text_size(x.fn_qname) + 4 + text_size(x.suffix);
        else
          return 4 + text_size(x.owner) + text_size(x.field) + text_size(x.suffix);
      },
      m.v);
}

size_t compact_size(const NavFact& f) {
  return 4 + std::visit(
                 [](const auto& x) -> size_t {
                   using T = std::decay_t<decltype(x)>;
                   if constexpr (std::is_same_v<T, NavFact::DeclaresFn>)
                     return text_size(x.ns) + text_size(x.name);
                   else if constexpr (std::is_same_v<T, NavFact::UsingNamespace>)
                     return text_size(x.within) + text_size(x.ns);
                   else if constexpr (std::is_same_v<T, NavFact::UsingName>)
                     return text_size(x.within) + text_size(x.ns) + text_size(x.name);
                   else if constexpr (std::is_same_v<T, NavFact::MountArg>)
                     return 4 + text_size(x.callee) + 4 + compact_size(x.mount);
                   else if constexpr (std::is_same_v<T, NavFact::FieldMount>)
                     return text_size(x.owner) + text_size(x.field) + compact_size(x.mount);
                   else if constexpr (std::is_same_v<T, NavFact::InternalFn> || std::is_same_v<T, NavFact::RefName> ||
                                 std::is_same_v<T, NavFact::ExtensionOf>)
                     return text_size(x.name);
                   else if constexpr (std::is_same_v<T, NavFact::ClientHost>)
                     return text_size(x.via) + text_size(x.host) + 4;
                   else if constexpr (std::is_same_v<T, NavFact::ClientBase>)
                     return text_size(x.via) + text_size(x.expr) + 4;
                   else if constexpr (std::is_same_v<T, NavFact::ValueLiteral>)
                     return text_size(x.name) + text_size(x.value);
                   else if constexpr (std::is_same_v<T, NavFact::ClassMethod> ||
                                      std::is_same_v<T, NavFact::InnerClass> ||
                                      std::is_same_v<T, NavFact::CompanionMember>)
                     return 0;
                   else
                     return text_size(x.name) + text_size(x.shape);
                 },
                 f.v);
}

size_t compact_size(const IdTexts& m) { return map_size(m); }
size_t compact_size(const IdKinds& m) { return map_size(m); }
size_t compact_size(const IdIds& m) { return map_size(m); }
size_t compact_size(const IdLists& m) { return map_size(m); }

size_t compact_size(const CodeNav& nav) {
  return map_size(nav.node_names) + map_size(nav.node_qnames) + map_size(nav.node_kinds) + map_size(nav.parents) +
         map_size(nav.children) + map_size(nav.field_types) + map_size(nav.local_types) + map_size(nav.facts) +
         map_size(nav.return_types) + map_size(nav.method_sigs);
}

size_t compact_size(const FileParse& fp) {
  return tarv_core::compact_size(fp.nodes) + tarv_core::compact_size(fp.edges) + tarv_core::compact_size(fp.imports) +
         tarv_core::compact_size(fp.calls) + tarv_core::compact_size(fp.unresolved) + compact_size(fp.nav) + 8 +
         8 * fp.accessors.size();
}

// --- Writers --------------------------------------------------------------------

void compact_write(CompactWriter& w, const ImportTarget& t) {
  CompactOut out{w};
  record_fields::write(out, t);
}

void compact_write(CompactWriter& w, const ImportStmt& s) {
  w.text(s.from_module);
  compact_write(w, s.target);
  w.u32(s.line);
}

void compact_write(CompactWriter& w, const CallQualifier& q) {
  CompactOut out{w};
  record_fields::write(out, q);
}

void compact_write(CompactWriter& w, const CallSite& c) {
  w.u64(c.from.value);
  compact_write(w, c.qualifier);
  w.u32(c.line);
}

void compact_write(CompactWriter& w, const UnresolvedRef& u) {
  w.u64(u.from.value);
  w.u64(u.from_module.value);
  compact_write(w, u.qualifier);
  w.u32(u.category.value);
  w.u32(u.line);
}

void compact_write(CompactWriter& w, const Mount& m) {
  CompactOut out{w};
  record_fields::write(out, m);
}

void compact_write(CompactWriter& w, const NavFact& f) {
  CompactOut out{w};
  record_fields::write(out, f);
}

void compact_write(CompactWriter& w, const IdTexts& m) { write_map(w, m); }
void compact_write(CompactWriter& w, const IdKinds& m) { write_map(w, m); }
void compact_write(CompactWriter& w, const IdIds& m) { write_map(w, m); }
void compact_write(CompactWriter& w, const IdLists& m) { write_map(w, m); }

void compact_write(CompactWriter& w, const CodeNav& nav) {
  write_map(w, nav.node_names);
  write_map(w, nav.node_qnames);
  write_map(w, nav.node_kinds);
  write_map(w, nav.parents);
  write_map(w, nav.children);
  write_map(w, nav.field_types);
  write_map(w, nav.local_types);
  write_map(w, nav.facts);
  write_map(w, nav.return_types);
  write_map(w, nav.method_sigs);
}

namespace {

// A record's parts after its nodes and edges.
void write_rest(CompactWriter& w, const FileParse& fp) {
  tarv_core::compact_write(w, fp.imports);
  tarv_core::compact_write(w, fp.calls);
  tarv_core::compact_write(w, fp.unresolved);
  compact_write(w, fp.nav);
  std::vector<NodeId> ids(fp.accessors.begin(), fp.accessors.end());
  std::sort(ids.begin(), ids.end());
  w.u64(ids.size());
  for (NodeId id : ids) w.u64(id.value);
}

}  // namespace

void compact_write(CompactWriter& w, const FileParse& fp) {
  tarv_core::compact_write(w, fp.nodes);
  tarv_core::compact_write(w, fp.edges);
  write_rest(w, fp);
}

// --- Readers --------------------------------------------------------------------

bool compact_read(CompactReader& r, ImportTarget& t) {
  uint32_t i;
  if (!r.variant(i, kImportTargetVariants)) return false;
  CompactIn in{r};
  return record_fields::read_at(in, t, i);
}

bool compact_read(CompactReader& r, ImportStmt& s) {
  return r.text(s.from_module) && compact_read(r, s.target) && r.u32(s.line);
}

bool compact_read(CompactReader& r, CallQualifier& q) {
  uint32_t i;
  if (!r.variant(i, kCallQualifierVariants)) return false;
  CompactIn in{r};
  return record_fields::read_at(in, q, i);
}

bool compact_read(CompactReader& r, CallSite& c) {
  return r.u64(c.from.value) && compact_read(r, c.qualifier) && r.u32(c.line);
}

bool compact_read(CompactReader& r, UnresolvedRef& u) {
  return r.u64(u.from.value) && r.u64(u.from_module.value) && compact_read(r, u.qualifier) && r.u32(u.category.value) &&
         r.u32(u.line);
}

bool compact_read(CompactReader& r, Mount& m) {
  uint32_t i;
  if (!r.variant(i, kMountVariants)) return false;
  CompactIn in{r};
  return record_fields::read_at(in, m, i);
}

bool compact_read(CompactReader& r, NavFact& f) {
  uint32_t i;
  if (!r.variant(i, kNavFactVariants)) return false;
  CompactIn in{r};
  return record_fields::read_at(in, f, i);
}

bool compact_read(CompactReader& r, IdTexts& m) { return read_map(r, m); }
bool compact_read(CompactReader& r, IdKinds& m) { return read_map(r, m); }
bool compact_read(CompactReader& r, IdIds& m) { return read_map(r, m); }
bool compact_read(CompactReader& r, IdLists& m) { return read_map(r, m); }

bool compact_read(CompactReader& r, CodeNav& nav) {
  return read_map(r, nav.node_names) && read_map(r, nav.node_qnames) && read_map(r, nav.node_kinds) &&
         read_map(r, nav.parents) && read_map(r, nav.children) && read_map(r, nav.field_types) &&
         read_map(r, nav.local_types) && read_map(r, nav.facts) && read_map(r, nav.return_types) &&
         read_map(r, nav.method_sigs);
}

namespace {

// Least encoded sizes bound the reservations: 28 for a node, 32 for an
// edge, 25 for an import, 24 for a call site, 36 for a reference.
constexpr size_t kLeastNode = 28, kLeastEdge = 32;

// A list read straight into its elements' places.
template <typename T>
bool read_in_place(CompactReader& r, std::vector<T>& v, size_t min_size) {
  uint64_t n;
  if (!r.u64(n)) return false;
  v.clear();
  v.reserve(capped_reserve(std::min<uint64_t>(n, r.remaining() / min_size), sizeof(T)));
  for (uint64_t i = 0; i < n; ++i)
    if (!compact_read(r, v.emplace_back())) return false;
  return true;
}

// A record's parts after its nodes and edges.
bool read_rest(CompactReader& r, FileParse& fp) {
  if (!read_in_place(r, fp.imports, 25) || !read_in_place(r, fp.calls, 24) || !read_in_place(r, fp.unresolved, 36) ||
      !compact_read(r, fp.nav))
    return false;
  uint64_t n;
  if (!r.u64(n)) return false;
  if (n > r.remaining() / 8)
    return r.fail(fmt::format("unexpected end of input: {} id(s) claimed at byte {}, {} byte(s) left", n, r.pos() - 8,
                              r.remaining()));
  // Straight into the set, without a list of the ids first.
  fp.accessors.clear();
  fp.accessors.reserve(static_cast<size_t>(n));
  for (uint64_t i = 0; i < n; ++i) {
    NodeId id;
    r.u64(id.value);
    fp.accessors.insert(id);
  }
  return true;
}

}  // namespace

bool compact_read(CompactReader& r, FileParse& fp) {
  return tarv_core::compact_read(r, fp.nodes, kLeastNode) && tarv_core::compact_read(r, fp.edges, kLeastEdge) &&
         read_rest(r, fp);
}

std::string encode_file_parse(const FileParse& fp) { return tarv_core::compact_encode(fp); }

std::optional<FileParse> decode_file_parse(std::string_view bytes, std::string& error) {
  CompactReader r(bytes);
  FileParse fp;
  if (!compact_read(r, fp)) {
    error = r.error();
    return std::nullopt;
  }
  return fp;
}

}  // namespace tarv_code_domain
