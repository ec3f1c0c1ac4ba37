#include "code-domain/src/file_parse_stored.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/spelt.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/record_fields.h"
#include "core/src/codec_text.h"
#include "core/src/compact.h"
#include "core/src/zigzag.h"

namespace tarv_code_domain {

// Inside a namespace of its own: the build compiles several sources as one.
namespace {
namespace stored {

namespace ct = cell_type;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::capped_reserve;

inline uint64_t little_endian(uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(v);
  return v;
}

// A cell's payload kind past the three payload kinds says how the payload is
// stored: as its place in the file, or as a template and its numbers.
constexpr uint32_t kPlaceKind = tarv_core::kPayloadKindCount;
constexpr uint32_t kSpeltKind = tarv_core::kPayloadKindCount + 1;
// A DOC text stored as the pieces of the file it joins.
constexpr uint32_t kPiecesKind = tarv_core::kPayloadKindCount + 2;
// No list in a record is longer (nor could the input hold it).
constexpr uint64_t kMaxCount = uint64_t{1} << 32;
// A worker's buffers grown past this for one large record are let go after it.
constexpr size_t kKeptBytes = size_t{4} << 20;

// A node's first byte says what follows it: its repository (when not the
// last node's), its id (when not the hash of its kind and qname), its kind
// and its qname (those of its id, carried by the first node of the id), and
// its id's name when that ends the bytes its qname did not share with the
// qname before.
constexpr uint8_t kRepoBit = 1, kIdBit = 2, kKindBit = 4, kQnameBit = 8, kNameBit = 16;
constexpr uint8_t kNodeBits = kRepoBit | kIdBit | kKindBit | kQnameBit | kNameBit;

// The id the parsers give a node of `repo` with `kind` and `qname`.
inline NodeId node_id(tarv_core::RepoId repo, NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", repo, kind, qname);
}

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

// The places of a spelt cell's numbers in its template; `holes` is above 2
// for a template not used yet.
struct SpeltPlaces {
  uint32_t holes = UINT32_MAX;
  uint32_t at[2] = {0, 0};
};

using tarv_core::unzigzag;
using tarv_core::zigzag;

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

// The most bytes a record's DOC texts together take from their file: a
// file's comments are read into its docs about once, and a record asking
// far more is refused rather than let grow past its own size.
inline uint64_t doc_budget(size_t file_size) { return 4 * uint64_t{file_size} + 4096; }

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

void write_value(Writer& w, const std::string& s) { w.text(s); }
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
void write_value(Writer& w, const TextMap& m) {
  thread_local std::vector<const TextMap::value_type*> sorted;
  sorted.clear();
  for (const auto& e : m) sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  w.out.varint(sorted.size());
  for (const auto* e : sorted) {
    w.text(e->first);
    w.text(e->second);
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

template <typename V, typename Put, typename Skip = SkipNone>
void write_table(Writer& w, const absl::flat_hash_map<NodeId, V>& m, Keys which, Put put, Skip skip = {}) {
  struct Entry {
    uint32_t at;
    uint64_t id;
    const V* value;
  };
  thread_local std::vector<Entry> entries;
  entries.clear();
  for (const auto& [id, v] : m) {
    const uint32_t at = w.place_of(id);
    if ((which == Keys::All || at == Writer::kNone) && (at == Writer::kNone || !skip(at)))
      entries.push_back({at, id.value, &v});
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
    put(NodeId(e.id), *e.value);
  }
}
template <typename V>
void write_table(Writer& w, const absl::flat_hash_map<NodeId, V>& m, Keys which = Keys::All) {
  write_table(w, m, which, [&w](NodeId, const V& v) { write_value(w, v); });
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
void write_qname_table(Writer& w, std::string_view& last, const absl::flat_hash_map<NodeId, std::string>& m) {
  write_table(w, m, Keys::Foreign,
              [&](NodeId, const std::string& text) { write_qname(w, last, text, shared_start(last, text)); });
}

// A name the texts number from now on, unless they hold it already: true
// when new.
bool add_name(Writer& w, const std::string& name) {
  return w.texts.try_emplace(name, static_cast<uint32_t>(w.texts.size())).second;
}

// The names table, written after the qnames, of the names the nodes do not
// carry (`carried`, by place): a node's name is most often the end of its
// qname, written as 1 plus twice its length, plus one more when the name is
// new to the texts (it takes its number there as a text written would); 0
// and the text otherwise.
void write_name_table(Writer& w, const absl::flat_hash_map<NodeId, std::string>& names,
                      const absl::flat_hash_map<NodeId, std::string>& qnames, const std::vector<bool>& carried) {
  const auto skip = [&](uint32_t at) { return carried[at]; };
  write_table(w, names, Keys::All, [&](NodeId id, const std::string& name) {
    auto q = qnames.find(id);
    const std::string_view qname = q == qnames.end() ? std::string_view() : std::string_view(q->second);
    if (q == qnames.end() || !qname.ends_with(name)) {
      w.out.byte(0);
      w.text(name);
      return;
    }
    w.out.varint(uint64_t{name.size()} * 2 + 1 + (add_name(w, name) ? 1 : 0));
  }, skip);
}

// ---- reading -------------------------------------------------------------------

// Releases a worker's buffer grown for one large record.
template <typename T>
void trim(T& v, size_t bytes) {
  if (v.capacity() * sizeof(typename T::value_type) > bytes) T().swap(v);
}

// The shared templates of spelt cells read on this thread, in a
// direct-mapped table by hash, so that templates recurring across records
// are shared rather than copied once per record.
struct SpeltTemplates {
  static constexpr size_t kSlots = 256;
  std::array<tarv_core::SharedText, kSlots> slots;

  const tarv_core::SharedText& get(std::string_view text) {
    tarv_core::SharedText& slot = slots[std::hash<std::string_view>()(text) % kSlots];
    if (!slot || *slot != text) slot = std::make_shared<const std::string>(text);
    return slot;
  }
};

thread_local SpeltTemplates t_spelt;

class Reader {
 public:
  Reader(std::string_view buf, std::vector<std::string_view>& texts, std::vector<tarv_core::SharedText>& shared)
      : buf_(buf), texts_(texts), shared_(shared) {
    texts_.clear();
    shared_.clear();
  }

  [[gnu::noinline, gnu::cold]] bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  const std::string& error() const { return error_; }
  size_t remaining() const { return buf_.size() - pos_; }

  bool byte(uint8_t& v) {
    if (pos_ >= buf_.size()) return short_input();
    v = static_cast<uint8_t>(buf_[pos_++]);
    return true;
  }
  // Most numbers of a record are below 128 and nearly all the rest below
  // 2^14 (lines, lengths, text numbers): one or two bytes, read without the
  // general loop's checks.
  [[gnu::always_inline]] bool varint(uint64_t& v) {
    if (pos_ < buf_.size()) {
      const auto b = static_cast<uint8_t>(buf_[pos_]);
      if (b < 0x80) {
        v = b;
        ++pos_;
        return true;
      }
      if (pos_ + 1 < buf_.size()) {
        const auto c = static_cast<uint8_t>(buf_[pos_ + 1]);
        if (c < 0x80) {
          v = (b & 0x7Fu) | (uint64_t{c} << 7);
          pos_ += 2;
          return true;
        }
      }
    }
    return varint_long(v);
  }
  [[gnu::noinline]] bool varint_long(uint64_t& v) {
    v = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      if (pos_ >= buf_.size()) return short_input();
      const auto b = static_cast<uint8_t>(buf_[pos_++]);
      if (shift == 63 && b > 1) break;
      v |= uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) return true;
    }
    return fail("a number runs past 64 bits");
  }
  [[gnu::always_inline]] bool varint(uint32_t& v) {
    uint64_t w = 0;
    if (!varint(w)) return false;
    if (w > UINT32_MAX) [[unlikely]]
      return fail(fmt::format("a number past 32 bits at byte {}", pos_));
    v = static_cast<uint32_t>(w);
    return true;
  }
  // A count of entries of at least `least` bytes each, which the input left
  // must be able to hold.
  [[gnu::always_inline]] bool count(uint64_t& n, size_t least) {
    if (!varint(n)) return false;
    if (n > kMaxCount || n > remaining() / least) [[unlikely]]
      return too_many(n);
    return true;
  }
  // A variant number below `k`.
  [[gnu::always_inline]] bool variant(uint32_t& v, uint32_t k) {
    if (!varint(v)) return false;
    if (v >= k) [[unlikely]]
      return bad_variant(v, k);
    return true;
  }
  bool u64(uint64_t& v) {
    if (remaining() < 8) return short_input();
    std::memcpy(&v, buf_.data() + pos_, 8);
    v = little_endian(v);
    pos_ += 8;
    return true;
  }
  bool bytes(size_t n, std::string_view& out) {
    if (n > remaining()) return short_input();
    out = buf_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  bool utf8(std::string_view s) {
    if (!tarv_core::codec::utf8_ok(s)) return fail(fmt::format("invalid UTF-8 in the text before byte {}", pos_));
    return true;
  }

  // A text of the record's table; `number` its number there.
  [[gnu::always_inline]] bool text_view(std::string_view& out, size_t* number = nullptr) {
    uint64_t v = 0;
    if (!varint(v)) return false;
    if (v & 1) {
      if (!bytes(static_cast<size_t>(std::min<uint64_t>(v >> 1, SIZE_MAX)), out) || !utf8(out)) return false;
      if (number) *number = texts_.size();
      texts_.push_back(out);
      return true;
    }
    const uint64_t i = v >> 1;
    if (i >= texts_.size()) return fail(fmt::format("a text number {} out of range at byte {}", i, pos_));
    out = texts_[static_cast<size_t>(i)];
    if (number) *number = static_cast<size_t>(i);
    return true;
  }
  // A text the record names by number from now on, written elsewhere.
  void add_text(std::string_view t) { texts_.push_back(t); }
  bool text(std::string& out) {
    std::string_view v;
    if (!text_view(v)) return false;
    // Nearly every text lands in a string made empty for it, which an
    // append fills without the checks of a general replace.
    if (out.empty())
      out.append(v.data(), v.size());
    else
      out.assign(v);
    return true;
  }
  bool opt(std::optional<std::string>& s) {
    uint8_t tag = 0;
    if (!byte(tag)) return false;
    if (tag > 1) return fail(fmt::format("invalid value: integer `{}`, expected an option tag 0 or 1", tag));
    if (!tag) {
      s.reset();
      return true;
    }
    return text(s.emplace());
  }
  // A text written once per record, stored without a table number.
  bool inline_bytes(std::string_view& out) {
    uint64_t n = 0;
    return varint(n) && bytes(static_cast<size_t>(std::min<uint64_t>(n, SIZE_MAX)), out);
  }

  // A template shared by every spelt cell of the record that names it.
  const tarv_core::SharedText& shared(size_t number) {
    if (shared_.size() <= number) shared_.resize(texts_.size());
    tarv_core::SharedText& s = shared_[number];
    if (!s) s = t_spelt.get(texts_[number]);
    return s;
  }

  // The record's nodes, once read, which references name by place.
  const std::vector<tarv_core::Node>* nodes = nullptr;
  // The worker's list of the inline CODE texts of the cells being read.
  std::vector<std::pair<size_t, std::string_view>>* codes = nullptr;
  // Where the last piece of a DOC text ended in the file, and the bytes the
  // record's DOC texts took from it so far.
  uint64_t doc_end = 0;
  uint64_t doc_found = 0;
  // As the writer keeps them: by template number, the places last spelt,
  // and the first number of the last spelt cell.
  std::vector<SpeltPlaces>* spelt_places = nullptr;
  uint32_t spelt_first = 0;
  // The line of the last call read.
  uint32_t call_line = 0;
  // Where the last CODE place ended in the file.
  uint64_t code_end = 0;
  // As the writer keeps them: the last places of an edge's ends, a call's
  // caller and a child.
  int64_t edge_from = 0, edge_to = -1, caller = 0, child_near = -1;

  // A reference as `ref_near` writes it.
  [[gnu::always_inline]] bool ref_near(NodeId& id, int64_t& near) {
    uint64_t v = 0;
    if (!varint(v)) return false;
    if (v == 0) return u64(id.value);
    const int64_t at = near + unzigzag((v - 1) >> 34 ? 0 : v - 1);
    if ((v - 1) >> 34 || at < 0 || at >= static_cast<int64_t>(nodes->size())) [[unlikely]]
      return bad_ref();
    id = (*nodes)[static_cast<size_t>(at)].id;
    near = at;
    return true;
  }
  bool ref(NodeId& id) {
    uint64_t v = 0;
    if (!varint(v)) return false;
    if (v == 0) return u64(id.value);
    if (v - 1 >= nodes->size()) [[unlikely]]
      return bad_ref();
    id = (*nodes)[static_cast<size_t>(v - 1)].id;
    return true;
  }

 private:
  [[gnu::noinline, gnu::cold]] bool short_input() { return fail(fmt::format("unexpected end of input at byte {}", pos_)); }
  // The failures of the readers inlined into every loop, kept out of them.
  [[gnu::noinline, gnu::cold]] bool too_many(uint64_t n) {
    return fail(fmt::format("unexpected end of input: {} entries claimed at byte {}, {} byte(s) left", n, pos_,
                            remaining()));
  }
  [[gnu::noinline, gnu::cold]] bool bad_variant(uint32_t v, uint32_t k) {
    return fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", v, k));
  }
  [[gnu::noinline, gnu::cold]] bool bad_ref() {
    return fail(fmt::format("a node reference out of range at byte {}", pos_));
  }
  std::string_view buf_;
  size_t pos_ = 0;
  std::string error_;
  std::vector<std::string_view>& texts_;
  std::vector<tarv_core::SharedText>& shared_;
};

class KeyReader {
 public:
  bool get(Reader& r, NodeId& id) {
    uint64_t v = 0;
    if (!r.varint(v)) return false;
    if (v == 0) return r.u64(id.value);
    const uint64_t size = r.nodes->size();
    if (next_ > size || v - 1 >= size - next_) return r.fail("a table key out of range");
    next_ += v - 1;
    id = (*r.nodes)[static_cast<size_t>(next_)].id;
    ++next_;
    return true;
  }

 private:
  uint64_t next_ = 0;
};

// Makes a cell's payload where the cell holds it, in place of the empty one
// the cell was made with: no payload is made elsewhere to be moved in and
// let go, once per cell of every record read.
template <typename Make>
void make_payload(CellPayload& slot, Make&& make) {
  slot.~CellPayload();
  try {
    ::new (static_cast<void*>(&slot)) CellPayload(make());
  } catch (...) {
    ::new (static_cast<void*>(&slot)) CellPayload();
    throw;
  }
}

// A JSON payload stored as its template and numbers: at most two holes,
// places ascending, inside the template and not splitting a character.
bool read_spelt(Reader& r, CellPayload& p) {
  std::string_view tmpl;
  size_t number = 0;
  uint32_t head = 0;
  if (!r.text_view(tmpl, &number) || !r.varint(head)) return false;
  const uint32_t holes = head & 3;
  const bool same = head & 4;
  if (holes > 2 || head > 6)
    return r.fail(fmt::format("invalid value: integer `{}`, expected at most 2 numbers", head));
  std::vector<SpeltPlaces>& places = *r.spelt_places;
  if (places.size() <= number) places.resize(number + 1);
  SpeltPlaces& last = places[number];
  if (same && last.holes != holes) return r.fail("numbers at the places of a template not spelt before");
  tarv_core::Hole hole[2];
  uint32_t before = r.spelt_first;
  for (uint32_t i = 0; i < holes; ++i) {
    uint64_t step = 0;
    if (same)
      hole[i].at = last.at[i];
    else if (!r.varint(hole[i].at))
      return false;
    if (!r.varint(step)) return false;
    if (step >> 34) return r.fail("a spelt number out of range");
    const int64_t value = int64_t{before} + unzigzag(step);
    if (value < 0 || value > int64_t{UINT32_MAX}) return r.fail("a spelt number out of range");
    hole[i].value = static_cast<uint32_t>(value);
    before = hole[i].value;
    last.at[i] = hole[i].at;
    const uint32_t at = hole[i].at;
    if ((i > 0 && at < hole[i - 1].at) || at > tmpl.size() ||
        (at < tmpl.size() && (static_cast<unsigned char>(tmpl[at]) & 0xC0) == 0x80))
      return r.fail("number outside its template");
  }
  last.holes = holes;
  if (holes > 0) r.spelt_first = hole[0].value;
  const tarv_core::SharedText& shared = r.shared(number);
  constexpr auto kJson = tarv_core::PayloadKind::Json;
  make_payload(p, [&] {
    switch (holes) {
      case 0: return CellPayload::spelt(kJson, shared, {});
      case 1: return CellPayload::spelt(kJson, shared, {hole[0]});
      default: return CellPayload::spelt(kJson, shared, {hole[0], hole[1]});
    }
  });
  return true;
}

// A DOC text as `write_doc` writes it, joined from the file's text; without
// the file it reads empty. The record's docs take at most `doc_budget`
// bytes from the file.
bool read_doc(Reader& r, CellPayload& p, CodeTexts& texts) {
  uint64_t n = 0;
  if (!r.count(n, 2)) return false;
  std::string_view file;
  const bool joined = texts.file_text(file);
  const uint64_t most = doc_budget(file.size());
  // Joined in the worker's buffer, then copied once at its length.
  thread_local std::string doc;
  doc.clear();
  uint64_t found = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t v = 0;
    if (!r.varint(v)) return false;
    const uint64_t length = v >> 1;
    if (v & 1) {
      std::string_view bytes;
      if (!r.bytes(static_cast<size_t>(std::min<uint64_t>(length, SIZE_MAX)), bytes) || !r.utf8(bytes)) return false;
      if (joined) doc.append(bytes);
      continue;
    }
    uint64_t step = 0;
    if (!r.varint(step)) return false;
    const uint64_t at = r.doc_end + static_cast<uint64_t>(unzigzag(step));
    r.doc_end = at + length;
    if (!joined) continue;
    found += length;
    if (at > file.size() || length > file.size() - at || found > file.size())
      return r.fail("DOC text outside its file");
    r.doc_found += length;
    if (r.doc_found > most) return r.fail("DOC texts larger than their file allows");
    const std::string_view piece = file.substr(static_cast<size_t>(at), static_cast<size_t>(length));
    if (!r.utf8(piece)) return false;
    doc.append(piece);
  }
  make_payload(p, [&] { return CellPayload(tarv_core::PayloadKind::Text, std::string(doc)); });
  trim(doc, kKeptBytes);
  return true;
}

// One cell. With `texts`, a CODE text written inline is left empty and its
// bytes put in `*code`, and one written as its place is read through
// `texts`.
bool read_cell(Reader& r, Cell& c, std::optional<std::string_view>& code, CodeTexts* texts) {
  uint32_t kind = 0;
  if (!r.varint(c.cell_type.value) || !r.varint(kind)) return false;
  const bool is_code = c.cell_type == ct::CODE;
  if (kind == kPlaceKind && texts && is_code) {
    uint64_t step = 0, length = 0;
    if (!r.varint(step) || !r.varint(length)) return false;
    const uint64_t offset = r.code_end + static_cast<uint64_t>(unzigzag(step));
    r.code_end = offset + length;
    std::optional<CellPayload> p = texts->at(offset, length);
    if (!p) return r.fail("CODE text outside its file");
    c.payload = std::move(*p);
    return true;
  }
  if (kind == kSpeltKind && (c.cell_type == ct::POSITION || c.cell_type == ct::EVIDENCE))
    return read_spelt(r, c.payload);
  if (kind == kPiecesKind && texts && c.cell_type == ct::DOC) return read_doc(r, c.payload, *texts);
  if (kind >= tarv_core::kPayloadKindCount)
    return r.fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", kind,
                              tarv_core::kPayloadKindCount));
  const auto k = static_cast<tarv_core::PayloadKind>(kind);
  std::string_view view;
  if (k == tarv_core::PayloadKind::Bytes || is_code) {
    if (!r.inline_bytes(view)) return false;
    if (k != tarv_core::PayloadKind::Bytes && !r.utf8(view)) return false;
  } else if (!r.text_view(view)) {
    return false;
  }
  if (is_code) {
    if (texts && k == tarv_core::PayloadKind::Text) {
      c.payload = CellPayload::text(std::string());
      code = view;
      return true;
    }
    make_payload(c.payload, [&] { return CellPayload(k, std::string(view)); });
    return true;
  }
  make_payload(c.payload, [&] { return cells::stored_payload(c.cell_type, k, view); });
  return true;
}

// The least bytes a cell, node and edge take.
constexpr size_t kLeastCell = 3, kLeastNode = 3, kLeastEdge = 5;

template <typename Cells>
bool read_cells(Reader& r, Cells& cells, CodeTexts* texts) {
  uint64_t n = 0;
  if (!r.count(n, kLeastCell)) return false;
  cells.clear();
  cells.reserve(capped_reserve(n, sizeof(Cell)));
  std::vector<std::pair<size_t, std::string_view>>& codes = *r.codes;
  codes.clear();
  for (uint64_t i = 0; i < n; ++i) {
    std::optional<std::string_view> code;
    if (!read_cell(r, cells.emplace_back(), code, texts)) return false;
    if (code) codes.emplace_back(cells.size() - 1, *code);
  }
  if (codes.empty() || !texts) return true;  // codes are kept only with texts
  const Cell* pos = nullptr;
  for (const Cell& c : cells)
    if (c.cell_type == ct::POSITION) {
      pos = &c;
      break;
    }
  for (const auto& [i, text] : codes) cells[i].payload = texts->payload(text, pos);
  return true;
}

bool read_confidence(Reader& r, tarv_core::Confidence& c) {
  uint32_t o = 0;
  if (!r.variant(o, tarv_core::kConfidenceCount)) return false;
  c = static_cast<tarv_core::Confidence>(o);
  return true;
}

// A qname as `write_qname` writes it, after `last`, which it replaces;
// `rest` is set to the bytes it did not share, as they lie in the input.
bool read_qname(Reader& r, std::string& last, std::string_view& rest) {
  uint64_t shared = 0;
  if (!r.varint(shared) || !r.inline_bytes(rest)) return false;
  // The shared start ends at a character of the qname before, and the rest
  // is whole characters: the joined text is valid UTF-8 too.
  if (shared > last.size() || (shared < last.size() && (static_cast<unsigned char>(last[shared]) & 0xC0) == 0x80))
    return r.fail("a qname's shared start out of range");
  if (!r.utf8(rest)) return false;
  last.resize(static_cast<size_t>(shared));
  last.append(rest);
  return true;
}

// The qnames and kinds tables that the nodes leave: what the nodes carry is
// in `nav` already, `last` the last qname read.
struct NavLeft {
  uint64_t qnames = 0;
  uint64_t kinds = 0;
  std::string& last;
};

bool read_nodes(Reader& r, std::vector<tarv_core::Node>& nodes, CodeNav& nav, NavLeft& left, CodeTexts* texts) {
  uint64_t n = 0, qnames = 0, kinds = 0;
  if (!r.count(n, kLeastNode) || !r.count(qnames, 2) || !r.count(kinds, 1)) return false;
  nodes.clear();
  nodes.reserve(capped_reserve(n, sizeof(tarv_core::Node)));
  nav.node_qnames.clear();
  nav.node_qnames.reserve(capped_reserve(qnames, sizeof(NodeId) + sizeof(std::string)));
  nav.node_kinds.clear();
  nav.node_kinds.reserve(capped_reserve(kinds, sizeof(NodeId) + sizeof(NodeKindId)));
  nav.node_names.clear();
  // Nearly every node with a qname has a name: the table is sized once.
  nav.node_names.reserve(capped_reserve(qnames, sizeof(NodeId) + sizeof(std::string)));
  tarv_core::RepoId repo;
  for (uint64_t i = 0; i < n; ++i) {
    tarv_core::Node& node = nodes.emplace_back();
    uint8_t head = 0;
    if (!r.byte(head)) return false;
    if (head & ~kNodeBits) return r.fail(fmt::format("invalid value: integer `{}`, expected a node's head", head));
    if ((head & kRepoBit) && !r.u64(repo.value)) return false;
    node.repo = repo;
    const bool stored = head & kIdBit;
    if (stored && !r.u64(node.id.value)) return false;
    if (!stored && (head & (kKindBit | kQnameBit)) != (kKindBit | kQnameBit))
      return r.fail("a node's id without its kind and qname");
    if ((head & kNameBit) && !(head & kQnameBit)) return r.fail("a node's name without its qname");
    NodeKindId kind;
    std::string_view rest;
    if ((head & kKindBit) && !r.varint(kind.value)) return false;
    if ((head & kQnameBit) && !read_qname(r, left.last, rest)) return false;
    if (!stored) node.id = node_id(repo, kind, left.last);
    if (head & kKindBit) {
      if (left.kinds++ == kinds) return r.fail("more kinds than the record holds");
      nav.node_kinds[node.id] = kind;
    }
    if (head & kQnameBit) {
      if (left.qnames++ == qnames) return r.fail("more qnames than the record holds");
      nav.node_qnames.insert_or_assign(node.id, left.last);
    }
    if (head & kNameBit) {
      // The name is the end of the rest, which lies in the input for the
      // whole read: the texts may name its bytes.
      uint64_t v = 0;
      if (!r.varint(v)) return false;
      const uint64_t before = v >> 1;
      if (before > rest.size() || (before < rest.size() && (static_cast<unsigned char>(rest[before]) & 0xC0) == 0x80))
        return r.fail("a name past its qname");
      const std::string_view name = rest.substr(static_cast<size_t>(before));
      nav.node_names[node.id].assign(name);
      if (v & 1) r.add_text(name);
    }
    if (!read_confidence(r, node.confidence) || !read_cells(r, node.cells, texts)) return false;
  }
  left.qnames = qnames - left.qnames;
  left.kinds = kinds - left.kinds;
  return true;
}

bool read_edges(Reader& r, std::vector<tarv_core::Edge>& edges) {
  uint64_t n = 0;
  if (!r.count(n, kLeastEdge)) return false;
  edges.clear();
  edges.reserve(capped_reserve(n, sizeof(tarv_core::Edge)));
  for (uint64_t i = 0; i < n; ++i) {
    tarv_core::Edge& e = edges.emplace_back();
    ++r.edge_to;
    if (!r.ref_near(e.from, r.edge_from) || !r.ref_near(e.to, r.edge_to) || !r.varint(e.category.value) || !read_confidence(r, e.confidence) ||
        !read_cells(r, e.cells, nullptr))
      return false;
  }
  return true;
}

bool read_mount(Reader& r, Mount& m);

struct StoredIn {
  Reader& r;
  bool text(std::string& t) { return r.text(t); }
  bool number(uint32_t& n) { return r.varint(n); }
  bool opt(std::optional<std::string>& o) { return r.opt(o); }
  bool mount(Mount& m) { return read_mount(r, m); }
};

bool read_qualifier(Reader& r, CallQualifier& q) {
  uint32_t i = 0;
  if (!r.variant(i, kCallQualifierVariants)) return false;
  StoredIn in{r};
  return record_fields::read_at(in, q, i);
}

bool read_mount(Reader& r, Mount& m) {
  uint32_t i = 0;
  if (!r.variant(i, kMountVariants)) return false;
  StoredIn in{r};
  return record_fields::read_at(in, m, i);
}

bool read_fact(Reader& r, NavFact& f) {
  uint32_t i = 0;
  if (!r.variant(i, kNavFactVariants)) return false;
  StoredIn in{r};
  return record_fields::read_at(in, f, i);
}

bool read_import(Reader& r, ImportStmt& s) {
  uint32_t i = 0;
  if (!r.text(s.from_module) || !r.variant(i, kImportTargetVariants)) return false;
  StoredIn in{r};
  return record_fields::read_at(in, s.target, i) && r.varint(s.line);
}

bool read_call(Reader& r, CallSite& c) {
  uint64_t step = 0;
  if (!r.ref_near(c.from, r.caller) || !read_qualifier(r, c.qualifier) || !r.varint(step)) return false;
  const int64_t line = int64_t{r.call_line} + unzigzag(step >> 34 ? 0 : step);
  if (step >> 34 || line < 0 || line > int64_t{UINT32_MAX}) return r.fail("a call's line out of range");
  c.line = r.call_line = static_cast<uint32_t>(line);
  return true;
}

bool read_unresolved(Reader& r, UnresolvedRef& u) {
  return r.ref(u.from) && r.ref(u.from_module) && read_qualifier(r, u.qualifier) && r.varint(u.category.value) &&
         r.varint(u.line);
}

template <typename T, typename Read>
bool read_list(Reader& r, std::vector<T>& v, size_t least, Read read) {
  uint64_t n = 0;
  if (!r.count(n, least)) return false;
  v.clear();
  v.reserve(capped_reserve(n, sizeof(T)));
  for (uint64_t i = 0; i < n; ++i)
    if (!read(r, v.emplace_back())) return false;
  return true;
}

// Every value reader replaces what a repeated key read before.
bool read_value(Reader& r, std::string& s) { return r.text(s); }
bool read_value(Reader& r, NodeKindId& k) { return r.varint(k.value); }
bool read_value(Reader& r, NodeId& id) { return r.ref(id); }
bool read_value(Reader& r, std::vector<NodeId>& v) {
  return read_list(r, v, 1, [](Reader& r, NodeId& id) {
    ++r.child_near;
    return r.ref_near(id, r.child_near);
  });
}
bool read_value(Reader& r, TextMap& m) {
  uint64_t n = 0;
  if (!r.count(n, 2)) return false;
  m.clear();
  m.reserve(capped_reserve(n, 2 * sizeof(std::string)));
  for (uint64_t i = 0; i < n; ++i) {
    std::string_view k, v;
    if (!r.text_view(k) || !r.text_view(v)) return false;
    // The value is made with its entry, not assigned into an empty one.
    auto [it, fresh] = m.try_emplace(absl::string_view(k.data(), k.size()), v);
    if (!fresh) it->second.assign(v);
  }
  return true;
}
bool read_value(Reader& r, std::vector<NavFact>& v) { return read_list(r, v, 1, read_fact); }

template <typename V>
bool read_table(Reader& r, absl::flat_hash_map<NodeId, V>& m) {
  uint64_t n = 0;
  if (!r.count(n, 2)) return false;
  m.clear();
  m.reserve(capped_reserve(n, sizeof(NodeId) + sizeof(V)));
  KeyReader keys;
  for (uint64_t i = 0; i < n; ++i) {
    NodeId id;
    if (!keys.get(r, id) || !read_value(r, m[id])) return false;
  }
  return true;
}

// The entries of a table of ids no node carries, `n` of them, added to `m`.
template <typename V, typename Read>
bool read_foreign(Reader& r, uint64_t n, absl::flat_hash_map<NodeId, V>& m, Read read) {
  for (uint64_t i = 0; i < n; ++i) {
    NodeId id;
    if (!r.u64(id.value) || !read(m[id])) return false;
  }
  return true;
}

// The names table as `write_name_table` writes it, `qnames` read before.
bool read_name_table(Reader& r, absl::flat_hash_map<NodeId, std::string>& m,
                     const absl::flat_hash_map<NodeId, std::string>& qnames) {
  uint64_t n = 0;
  if (!r.count(n, 2)) return false;
  m.reserve(m.size() + capped_reserve(n, sizeof(NodeId) + sizeof(std::string)));
  KeyReader keys;
  for (uint64_t i = 0; i < n; ++i) {
    NodeId id;
    uint64_t v = 0;
    if (!keys.get(r, id) || !r.varint(v)) return false;
    std::string& name = m[id];
    if (v == 0) {
      if (!r.text(name)) return false;
      continue;
    }
    const uint64_t length = (v - 1) >> 1;
    auto q = qnames.find(id);
    if (q == qnames.end() || length > q->second.size())
      return r.fail("a name past its qname");
    // The qnames stay as they are for the rest of the read: the texts may
    // name their bytes.
    const std::string_view tail = std::string_view(q->second).substr(q->second.size() - static_cast<size_t>(length));
    if (!tail.empty() && (static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) return r.fail("a name past its qname");
    name.assign(tail);
    if ((v - 1) & 1) r.add_text(tail);
  }
  return true;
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
      const std::string* qname = nullptr;
      if (w.place_of(n.id) == i) {
        if (auto k = nav.node_kinds.find(n.id); k != nav.node_kinds.end()) kind = &k->second;
        if (auto q = nav.node_qnames.find(n.id); q != nav.node_qnames.end()) qname = &q->second;
      }
      const bool computed = kind && qname && node_id(n.repo, *kind, *qname) == n.id;
      // The name rides with the qname when it lies in the bytes written.
      size_t shared = 0;
      const std::string* name = nullptr;
      if (qname) {
        shared = shared_start(last_qname, *qname);
        if (auto m = nav.node_names.find(n.id);
            m != nav.node_names.end() && m->second.size() <= qname->size() - shared && qname->ends_with(m->second))
          name = &m->second;
      }
      carried[i] = name != nullptr;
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

// A decoded record takes about thirteen times its stored bytes, in many small
// blocks that outlive the read, so a worker reading record after record grows
// its heap by them: a page at a time, a system call each that takes the
// process's memory map lock. One block of about twice that, taken and given
// back before the read, grows the heap in one step, and the record's blocks
// (and the next one's first) are carved from it. Kept below the sizes the
// allocator maps on their own or trims its heap on the return of.
constexpr size_t kGrowthPerByte = 32;
constexpr size_t kMostGrowth = size_t{120} << 10;

thread_local void* volatile t_growth = nullptr;

void grow_heap_for(size_t stored_bytes) {
  const size_t n = std::min(stored_bytes, kMostGrowth / kGrowthPerByte) * kGrowthPerByte;
  if (n < 4096) return;
  void* p = std::malloc(n);
  t_growth = p;  // kept from being elided with its free
  std::free(p);
  t_growth = nullptr;
}

bool read_record(std::string_view bytes, FileParse& fp, CodeTexts* code, std::string& error) {
  grow_heap_for(bytes.size());
  thread_local std::vector<std::string_view> texts;
  thread_local std::vector<tarv_core::SharedText> shared;
  thread_local std::string last_qname;
  bool ok = false;
  {
    Reader r(bytes, texts, shared);
    r.nodes = &fp.nodes;
    thread_local std::vector<std::pair<size_t, std::string_view>> codes;
    r.codes = &codes;
    thread_local std::vector<SpeltPlaces> spelt_places;
    spelt_places.clear();
    r.spelt_places = &spelt_places;
    CodeNav& nav = fp.nav;
    last_qname.clear();
    NavLeft left{0, 0, last_qname};
    ok = read_nodes(r, fp.nodes, nav, left, code) && read_edges(r, fp.edges) &&
         read_list(r, fp.imports, 4, read_import) && read_list(r, fp.calls, 3, read_call) &&
         read_list(r, fp.unresolved, 5, read_unresolved) &&
         read_foreign(r, left.qnames, nav.node_qnames,
                      [&](std::string& q) {
                        std::string_view rest;
                        return read_qname(r, last_qname, rest) && (q = last_qname, true);
                      }) &&
         read_name_table(r, nav.node_names, nav.node_qnames) &&
         read_foreign(r, left.kinds, nav.node_kinds, [&](NodeKindId& k) { return read_value(r, k); }) &&
         read_table(r, nav.parents) && read_table(r, nav.children) && read_table(r, nav.field_types) &&
         read_table(r, nav.local_types) && read_table(r, nav.facts) && read_table(r, nav.return_types) &&
         read_table(r, nav.method_sigs);
    if (ok) {
      uint64_t n = 0;
      ok = r.count(n, 1);
      fp.accessors.clear();
      fp.accessors.reserve(capped_reserve(n, sizeof(NodeId)));
      for (uint64_t i = 0; ok && i < n; ++i) {
        NodeId id;
        ok = r.ref(id);
        fp.accessors.insert(id);
      }
    }
    if (ok && r.remaining() != 0) ok = r.fail("trailing bytes after a record");
    if (!ok) error = r.error().empty() ? std::string("damaged record") : r.error();
  }
  shared.clear();  // templates are let go with the record's cells
  trim(texts, kKeptBytes);
  trim(last_qname, kKeptBytes);
  return ok;
}

}  // namespace stored
}  // namespace

void write_stored(std::string& out, const FileParse& fp, const std::string* file) {
  stored::write_record(out, fp, file);
}

bool read_stored(std::string_view bytes, FileParse& fp, CodeTexts* code, std::string& error) {
  return stored::read_record(bytes, fp, code, error);
}

}  // namespace tarv_code_domain
