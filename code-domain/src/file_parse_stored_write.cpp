#include "code-domain/src/file_parse_stored.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/cells/text.h"
#include "code-domain/src/file_parse_stored_form.h"
#include "code-domain/src/record_fields.h"
#include "core/src/zigzag.h"

namespace tarv_code_domain::stored {

// Inside a namespace of its own: the build compiles several sources as one.
namespace {

using tarv_core::zigzag;

// ---- writing -------------------------------------------------------------------

// The bytes of a record, grown as they are written.
class Out {
 public:
  explicit Out(std::string& buf) : buf_(buf) {}
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out() { buf_.resize(n_); }

  void byte(uint8_t v) { *room(1) = static_cast<char>(v); ++n_; }
  void varint(uint64_t v) {
    char* p = room(10);
    size_t i = 0;
    while (v >= 0x80) {
      p[i++] = static_cast<char>(v | 0x80);
      v >>= 7;
    }
    p[i++] = static_cast<char>(v);
    n_ += i;
  }
  void u64(uint64_t v) {
    v = little_endian(v);
    std::memcpy(room(8), &v, 8);
    n_ += 8;
  }
  void raw(std::string_view s) {
    if (s.empty()) return;
    std::memcpy(room(s.size()), s.data(), s.size());
    n_ += s.size();
  }

 private:
  char* room(size_t k) {
    if (buf_.size() - n_ < k) buf_.resize(std::max(buf_.size() * 2, n_ + k + 256));
    return buf_.data() + n_;
  }
  std::string& buf_;
  size_t n_ = 0;
};

// Texts are written once per record: a varint that is odd for a new text
// (its length times two plus one, then its bytes) and even for one written
// before (its number times two, numbered in the order first written).
// Nodes are named by their place in the record's node list.
struct Writer {
  Out out;
  const std::string* file = nullptr;
  absl::flat_hash_map<std::string_view, uint32_t>& texts;
  absl::flat_hash_map<NodeId, uint32_t>& places;
  // The place in the file of the code of the node being written, if any.
  std::optional<uint64_t> code_at;
  // Where the last piece of a DOC text ended in the file; the next piece is
  // written as the step from there. And the bytes the record's docs took
  // from the file so far, held within what the reader allows.
  uint64_t doc_end = 0;
  uint64_t doc_found = 0;
  // By template number, the places of the numbers last spelt into it.
  std::vector<SpeltPlaces>& spelt_places;
  // The first number of the last spelt cell.
  uint32_t spelt_first = 0;
  // Where the last CODE place ended in the file.
  uint64_t code_end = 0;
  // The place of the last child written in the children table.
  int64_t child_near = -1;

  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t place_of(NodeId id) const {
    auto it = places.find(id);
    return it == places.end() ? kNone : it->second;
  }

  // Returns the text's number.
  uint32_t text(std::string_view s) {
    auto [it, fresh] = texts.try_emplace(s, static_cast<uint32_t>(texts.size()));
    if (!fresh) {
      out.varint(uint64_t{it->second} * 2);
      return it->second;
    }
    out.varint(uint64_t{s.size()} * 2 + 1);
    out.raw(s);
    return it->second;
  }
  void inline_text(std::string_view s) {
    out.varint(s.size());
    out.raw(s);
  }
  void opt(const std::optional<std::string>& s) {
    out.byte(s ? 1 : 0);
    if (s) text(*s);
  }
  // A node of the record as its place plus one; any other id as 0 and its
  // eight bytes.
  // A node of the record as the step from the place `near` plus one, the
  // place then kept in `near`; any other id as 0 and its eight bytes.
  // Edges, calls and child lists name nodes close to the one before.
  void ref_near(NodeId id, int64_t& near) {
    const uint32_t at = place_of(id);
    if (at == kNone) {
      out.byte(0);
      out.u64(id.value);
      return;
    }
    out.varint(zigzag(int64_t{at} - near) + 1);
    near = at;
  }
  void ref(NodeId id) {
    const uint32_t at = place_of(id);
    if (at != kNone) {
      out.varint(uint64_t{at} + 1);
      return;
    }
    out.byte(0);
    out.u64(id.value);
  }
};

// The keys of a table in node order: the step from the place after the
// last key's, plus one, so that a run of nodes costs a byte each; 0 and the
// id for an id no node of the record carries.
class KeyWriter {
 public:
  void put(Writer& w, NodeId id, uint32_t at) {
    if (at == Writer::kNone || at < next_) {
      w.out.byte(0);
      w.out.u64(id.value);
      return;
    }
    w.out.varint(uint64_t{at} - next_ + 1);
    next_ = uint64_t{at} + 1;
  }

 private:
  uint64_t next_ = 0;
};

// A DOC text as the pieces of the file it joins. A doc is its comment lines
// cleaned of their markers and joined by spaces, and those lines stand in
// the file shortly before the node's code: each run of the doc found near
// there is written as its length and place, and what is found nowhere (the
// joining spaces, text the parser made) as its bytes. Pieces end at
// characters of the doc. Returns false, writing nothing, when the pieces
// would not be much smaller than the text.
bool write_doc(Writer& w, std::string_view doc) {
  struct Piece {
    uint64_t at;  // in the file, or in the doc for bytes found nowhere
    size_t length;
    bool found;
  };
  // The doc lies within this many bytes before the code; each line in as
  // many after the one before it.
  constexpr size_t kWindow = 4096;
  // The bytes a run's search looks for, and the least run worth a place.
  constexpr size_t kProbe = 8, kLeastRun = 6;
  thread_local std::vector<Piece> pieces;
  pieces.clear();
  const std::string_view file = *w.file;
  size_t from = w.code_at ? static_cast<size_t>(*w.code_at) - std::min<size_t>(*w.code_at, kWindow)
                          : static_cast<size_t>(w.doc_end) - std::min<size_t>(w.doc_end, kWindow);
  size_t i = 0, cost = 0, found = 0;
  while (i < doc.size()) {
    const size_t left = doc.size() - i;
    if (left >= kLeastRun && from < file.size()) {
      const size_t span = std::min(file.size() - from, 2 * kWindow);
      const void* hit = ::memmem(file.data() + from, span, doc.data() + i, std::min(left, kProbe));
      if (hit) {
        const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - file.data());
        size_t n = std::min(left, kProbe);
        while (n < left && at + n < file.size() && file[at + n] == doc[i + n]) ++n;
        while (n < left && (static_cast<unsigned char>(doc[i + n]) & 0xC0) == 0x80) --n;
        if (n >= kLeastRun) {
          pieces.push_back({at, n, true});
          cost += 5;
          found += n;
          i += n;
          from = at + n;
          continue;
        }
      }
    }
    // Found nowhere: a space alone, or the bytes up to and taking the next.
    size_t n = 1;
    if (doc[i] != ' ') {
      const size_t space = doc.find(' ', i);
      n = space == std::string_view::npos ? left : space - i + 1;
    }
    if (!pieces.empty() && !pieces.back().found) {
      pieces.back().length += n;
    } else {
      pieces.push_back({i, n, false});
      cost += 2;
    }
    cost += n;
    i += n;
  }
  // Texts written inline compress to about half; places do not. The reader
  // takes no more found bytes than the file holds.
  if (2 * cost > doc.size() || found > file.size() || w.doc_found + found > doc_budget(file.size())) return false;
  w.doc_found += found;
  w.out.varint(kPiecesKind);
  w.out.varint(pieces.size());
  for (const Piece& p : pieces) {
    if (!p.found) {
      w.out.varint(uint64_t{p.length} * 2 + 1);
      w.out.raw(doc.substr(static_cast<size_t>(p.at), p.length));
      continue;
    }
    w.out.varint(uint64_t{p.length} * 2);
    w.out.varint(zigzag(static_cast<int64_t>(p.at - w.doc_end)));
    w.doc_end = p.at + p.length;
  }
  return true;
}

void write_cell(Writer& w, const Cell& c) {
  w.out.varint(c.cell_type.value);
  const CellPayload& p = c.payload;
  if (w.file && c.cell_type == ct::CODE && p.is_slice() && p.is_text() && p.shared_text() == w.file) {
    if (std::optional<cells::SlicePlace> place = cells::slice_place(p)) {
      // The step from where the last CODE place ended: nodes come mostly
      // in their file's order.
      w.out.varint(kPlaceKind);
      w.out.varint(zigzag(static_cast<int64_t>(place->offset - w.code_end)));
      w.out.varint(place->length);
      w.code_end = place->offset + place->length;
      return;
    }
  }
  if (p.is_spelt() && p.is_json() && (c.cell_type == ct::POSITION || c.cell_type == ct::EVIDENCE)) {
    const CellPayload::Spelling s = p.spelling();
    // The count of numbers, plus 4 when they stand where they stood the
    // last time the template was spelt (then their places are left out);
    // the first number as the step from the last cell's first, each other
    // as the step from the one before it.
    w.out.varint(kSpeltKind);
    const uint32_t number = w.text(s.tmpl);
    if (w.spelt_places.size() <= number) w.spelt_places.resize(number + 1);
    SpeltPlaces& last = w.spelt_places[number];
    bool same = last.holes == s.holes;
    for (uint32_t i = 0; same && i < s.holes; ++i) same = last.at[i] == s.hole[i].at;
    w.out.varint(s.holes + (same ? 4 : 0));
    uint32_t before = w.spelt_first;
    for (uint32_t i = 0; i < s.holes; ++i) {
      if (!same) w.out.varint(s.hole[i].at);
      w.out.varint(zigzag(int64_t{s.hole[i].value} - int64_t{before}));
      before = s.hole[i].value;
      last.at[i] = s.hole[i].at;
    }
    last.holes = s.holes;
    if (s.holes > 0) w.spelt_first = s.hole[0].value;
    return;
  }
  thread_local std::string scratch;  // a spelt payload's bytes, kept nowhere
  const std::string_view bytes = cells::payload_bytes(p, scratch);
  if (w.file && c.cell_type == ct::DOC && p.is_text() && write_doc(w, bytes)) return;
  w.out.varint(static_cast<uint32_t>(p.kind));
  // CODE texts are long and seldom repeat: not worth a place in the table.
  if (p.is_bytes() || c.cell_type == ct::CODE)
    w.inline_text(bytes);
  else
    w.text(bytes);
}

void write_cells(Writer& w, std::span<const Cell> cells) {
  w.out.varint(cells.size());
  for (const Cell& c : cells) write_cell(w, c);
}

void write_mount(Writer& w, const Mount& m);

// The record's variants spelt with varints.
struct StoredOut {
  Writer& w;
  void index(size_t i) { w.out.varint(i); }
  bool text(const std::string& t) {
    w.text(t);
    return true;
  }
  bool number(uint32_t n) {
    w.out.varint(n);
    return true;
  }
  bool flag(bool b) { return number(b ? 1 : 0); }
  bool opt(const std::optional<std::string>& o) {
    w.opt(o);
    return true;
  }
  bool mount(const Mount& m) {
    write_mount(w, m);
    return true;
  }
};

void write_qualifier(Writer& w, const CallQualifier& q) {
  StoredOut out{w};
  record_fields::write(out, q);
}

void write_mount(Writer& w, const Mount& m) {
  StoredOut out{w};
  record_fields::write(out, m);
}

void write_fact(Writer& w, const NavFact& f) {
  StoredOut out{w};
  record_fields::write(out, f);
}

void write_import(Writer& w, const ImportStmt& s) {
  w.text(s.from_module);
  StoredOut out{w};
  record_fields::write(out, s.target);
  w.out.varint(s.line);
}

void write_value(Writer& w, std::string_view s) { w.text(s); }
void write_value(Writer& w, NodeKindId k) { w.out.varint(k.value); }
void write_value(Writer& w, NodeId id) { w.ref(id); }
// Each child after the one before it.
void write_value(Writer& w, const std::vector<NodeId>& v) {
  w.out.varint(v.size());
  for (NodeId id : v) {
    ++w.child_near;
    w.ref_near(id, w.child_near);
  }
}
// The entries in ascending key order, as the map holds them.
void write_value(Writer& w, const TextMap& m) {
  w.out.varint(m.size());
  for (const auto& [k, v] : m) {
    w.text(k);
    w.text(v);
  }
}
void write_value(Writer& w, const std::vector<NavFact>& v) {
  w.out.varint(v.size());
  for (const NavFact& f : v) write_fact(w, f);
}

// A table's entries by the place of their key (ids no node carries last, by
// value), so that equal records give equal bytes; `put` writes each value.
// With `Keys::Foreign`, only the entries of ids no node carries, each key as
// its eight bytes and their count left out: the nodes carry the others, and
// the record's head counts them all.
enum class Keys { All, Foreign };

// `skip(at)` leaves out the entries of the node at place `at`.
struct SkipNone {
  bool operator()(uint32_t) const { return false; }
};

template <typename Map, typename Put, typename Skip = SkipNone>
void write_table(Writer& w, const Map& m, Keys which, Put put, Skip skip = {}) {
  // An entry is kept by its iterator: a text table makes its entries as
  // they are read, so there is no entry to point at.
  struct Entry {
    uint32_t at;
    uint64_t id;
    typename Map::const_iterator value;
  };
  thread_local std::vector<Entry> entries;
  entries.clear();
  for (auto it = m.begin(); it != m.end(); ++it) {
    const NodeId id = (*it).first;
    const uint32_t at = w.place_of(id);
    if ((which == Keys::All || at == Writer::kNone) && (at == Writer::kNone || !skip(at)))
      entries.push_back({at, id.value, it});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.at != b.at ? a.at < b.at : a.id < b.id; });
  if (which == Keys::All) w.out.varint(entries.size());
  KeyWriter keys;
  for (const Entry& e : entries) {
    if (which == Keys::All)
      keys.put(w, NodeId(e.id), e.at);
    else
      w.out.u64(e.id);
    put(NodeId(e.id), (*e.value).second);
  }
}
template <typename Map>
void write_table(Writer& w, const Map& m, Keys which = Keys::All) {
  write_table(w, m, which, [&w](NodeId, const typename Map::mapped_type& v) { write_value(w, v); });
}

// The qnames table: neighbouring nodes come from one scope and share the
// start of their qnames, so each is written as the length it shares with
// the one before (cut at a character) and the rest, inline.
size_t shared_start(std::string_view a, std::string_view b) {
  const size_t most = std::min(a.size(), b.size());
  size_t n = static_cast<size_t>(std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(most), b.begin()).first -
                                 a.begin());
  while (n > 0 && n < b.size() && (static_cast<unsigned char>(b[n]) & 0xC0) == 0x80) --n;
  return n;
}

void write_qname(Writer& w, std::string_view& last, std::string_view text, size_t shared) {
  w.out.varint(shared);
  w.inline_text(text.substr(shared));
  last = text;
}

// The qnames no node carries, after those the nodes do.
void write_qname_table(Writer& w, std::string_view& last, const IdTextMap& m) {
  write_table(w, m, Keys::Foreign,
              [&](NodeId, std::string_view text) { write_qname(w, last, text, shared_start(last, text)); });
}

// A name the texts number from now on, unless they hold it already: true
// when new.
bool add_name(Writer& w, std::string_view name) {
  return w.texts.try_emplace(name, static_cast<uint32_t>(w.texts.size())).second;
}

// The names table, written after the qnames, of the names the nodes do not
// carry (`carried`, by place): a node's name is most often the end of its
// qname, written as 1 plus twice its length, plus one more when the name is
// new to the texts (it takes its number there as a text written would); 0
// and the text otherwise.
void write_name_table(Writer& w, const IdTextMap& names, const IdTextMap& qnames, const std::vector<bool>& carried) {
  const auto skip = [&](uint32_t at) { return carried[at]; };
  write_table(w, names, Keys::All, [&](NodeId id, std::string_view name) {
    auto q = qnames.find(id);
    const std::string_view qname = q == qnames.end() ? std::string_view() : std::string_view(q.text());
    if (q == qnames.end() || !qname.ends_with(name)) {
      w.out.byte(0);
      w.text(name);
      return;
    }
    w.out.varint(uint64_t{name.size()} * 2 + 1 + (add_name(w, name) ? 1 : 0));
  }, skip);
}

void write_record(std::string& out, const FileParse& fp, const std::string* file) {
  thread_local absl::flat_hash_map<std::string_view, uint32_t> texts;
  thread_local absl::flat_hash_map<NodeId, uint32_t> places;
  thread_local std::vector<SpeltPlaces> spelt_places;
  thread_local std::vector<bool> carried;
  spelt_places.clear();
  carried.assign(fp.nodes.size(), false);
  texts.clear();
  places.clear();
  places.reserve(fp.nodes.size());
  for (size_t i = 0; i < fp.nodes.size(); ++i) places.try_emplace(fp.nodes[i].id, static_cast<uint32_t>(i));
  {
    Writer w{Out(out), file, texts, places, std::nullopt, 0, 0, spelt_places, 0, 0, -1};
    const CodeNav& nav = fp.nav;
    w.out.varint(fp.nodes.size());
    w.out.varint(nav.node_qnames.size());
    w.out.varint(nav.node_kinds.size());
    tarv_core::RepoId repo;
    std::string_view last_qname;
    for (size_t i = 0; i < fp.nodes.size(); ++i) {
      const tarv_core::Node& n = fp.nodes[i];
      // A node carries its id's kind and qname (the first node of an id
      // does), and the id itself only when it is not their hash.
      const NodeKindId* kind = nullptr;
      std::optional<std::string_view> qname;
      if (w.place_of(n.id) == i) {
        if (auto k = nav.node_kinds.find(n.id); k != nav.node_kinds.end()) kind = &k->second;
        qname = nav.node_qnames.find_text(n.id);
      }
      const bool computed = kind && qname && node_id(n.repo, *kind, *qname) == n.id;
      // The name rides with the qname when it lies in the bytes written.
      size_t shared = 0;
      std::optional<std::string_view> name;
      if (qname) {
        shared = shared_start(last_qname, *qname);
        if (auto m = nav.node_names.find_text(n.id); m && m->size() <= qname->size() - shared && qname->ends_with(*m))
          name = m;
      }
      carried[i] = name.has_value();
      w.out.byte(static_cast<uint8_t>((n.repo == repo ? 0 : kRepoBit) | (kind ? kKindBit : 0) |
                                      (qname ? kQnameBit : 0) | (computed ? 0 : kIdBit) | (name ? kNameBit : 0)));
      // A node's repository is written when it differs from the last one's.
      if (n.repo != repo) w.out.u64(n.repo.value);
      repo = n.repo;
      if (!computed) w.out.u64(n.id.value);
      if (kind) w.out.varint(kind->value);
      if (qname) write_qname(w, last_qname, *qname, shared);
      // The bytes of the written rest before the name, times two, plus one
      // when the name is new to the texts.
      if (name) w.out.varint(uint64_t{qname->size() - shared - name->size()} * 2 + (add_name(w, *name) ? 1 : 0));
      w.out.varint(tarv_core::ordinal(n.confidence));
      w.code_at.reset();
      if (file)
        for (const Cell& c : n.cells)
          if (c.cell_type == ct::CODE && c.payload.is_slice() && c.payload.is_text() && c.payload.shared_text() == file)
            if (std::optional<cells::SlicePlace> place = cells::slice_place(c.payload)) {
              w.code_at = place->offset;
              break;
            }
      write_cells(w, n.cells);
    }
    w.out.varint(fp.edges.size());
    int64_t from = 0, to = -1;
    for (const tarv_core::Edge& e : fp.edges) {
      // An edge most often leaves the node the one before left, for the
      // node after the one that one reached.
      w.ref_near(e.from, from);
      ++to;
      w.ref_near(e.to, to);
      w.out.varint(e.category.value);
      w.out.varint(tarv_core::ordinal(e.confidence));
      write_cells(w, e.cells);
    }
    w.out.varint(fp.imports.size());
    for (const ImportStmt& s : fp.imports) write_import(w, s);
    // Calls come in their file's order: each line as the step from the last.
    w.out.varint(fp.calls.size());
    uint32_t line = 0;
    int64_t caller = 0;
    for (const CallSite& c : fp.calls) {
      w.ref_near(c.from, caller);
      write_qualifier(w, c.qualifier);
      w.out.varint(zigzag(int64_t{c.line} - int64_t{line}));
      line = c.line;
    }
    w.out.varint(fp.unresolved.size());
    for (const UnresolvedRef& u : fp.unresolved) {
      w.ref(u.from);
      w.ref(u.from_module);
      write_qualifier(w, u.qualifier);
      w.out.varint(u.category.value);
      w.out.varint(u.line);
    }
    write_qname_table(w, last_qname, nav.node_qnames);
    write_name_table(w, nav.node_names, nav.node_qnames, carried);
    write_table(w, nav.node_kinds, Keys::Foreign);
    write_table(w, nav.parents);
    write_table(w, nav.children);
    write_table(w, nav.field_types);
    write_table(w, nav.local_types);
    write_table(w, nav.facts);
    write_table(w, nav.return_types);
    write_table(w, nav.method_sigs);
    std::vector<std::pair<uint32_t, uint64_t>> accessors;
    accessors.reserve(fp.accessors.size());
    for (NodeId id : fp.accessors) accessors.emplace_back(w.place_of(id), id.value);
    std::sort(accessors.begin(), accessors.end());
    w.out.varint(accessors.size());
    for (const auto& [at, id] : accessors) w.ref(NodeId(id));
  }
  if (texts.size() > kKeptBytes / 32) texts = {};
  if (places.size() > kKeptBytes / 32) places = {};
  if (carried.size() > kKeptBytes) carried = {};
}

}  // namespace
}  // namespace tarv_code_domain::stored

namespace tarv_code_domain {

void write_stored(std::string& out, const FileParse& fp, const std::string* file) {
  stored::write_record(out, fp, file);
}

}  // namespace tarv_code_domain
