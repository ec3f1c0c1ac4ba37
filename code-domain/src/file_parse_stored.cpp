#include "code-domain/src/file_parse_stored.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "code-domain/src/cells/spelt.h"
#include "code-domain/src/file_parse_stored_form.h"
#include "code-domain/src/record_fields.h"
#include "core/src/codec_text.h"
#include "core/src/compact.h"
#include "core/src/zigzag.h"

namespace tarv_code_domain::stored {

// Inside a namespace of its own: the build compiles several sources as one.
namespace {

using tarv_core::capped_reserve;
using tarv_core::unzigzag;

// No list in a record is longer (nor could the input hold it).
constexpr uint64_t kMaxCount = uint64_t{1} << 32;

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
    if (!slot || *slot != text) slot = tarv_core::make_shared_text(text);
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
  size_t number = 0;
  if (k == tarv_core::PayloadKind::Bytes || is_code) {
    if (!r.inline_bytes(view)) return false;
    if (k != tarv_core::PayloadKind::Bytes && !r.utf8(view)) return false;
  } else if (!r.text_view(view, &number)) {
    return false;
  }
  if (c.cell_type == ct::IMPORTS && k == tarv_core::PayloadKind::Json) {
    // Every node of a file lists the same libraries: the nodes share one
    // text, as the parse gave them.
    const tarv_core::SharedText& shared = r.shared(number);
    make_payload(c.payload, [&] { return CellPayload::slice(k, shared, 0, shared->size()); });
    return true;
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
  nav.node_qnames.reserve(capped_reserve(qnames, sizeof(NodeId) + sizeof(std::string_view)));
  nav.node_kinds.clear();
  nav.node_kinds.reserve(capped_reserve(kinds, sizeof(NodeId) + sizeof(NodeKindId)));
  nav.node_names.clear();
  // Nearly every node with a qname has a name: the table is sized once.
  nav.node_names.reserve(capped_reserve(qnames, sizeof(NodeId) + sizeof(std::string_view)));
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
  bool flag(bool& b) { return record_fields::read_flag(*this, b); }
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
  // The texts are read first, so the map is made in room of its size.
  thread_local std::vector<TextMap::value_type> read;
  read.clear();
  read.reserve(capped_reserve(n, 32));
  for (uint64_t i = 0; i < n; ++i) {
    std::string_view k, v;
    if (!r.text_view(k) || !r.text_view(v)) return false;
    read.emplace_back(k, v);
  }
  m.assign(read);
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

bool read_table(Reader& r, IdTextMap& m) {
  uint64_t n = 0;
  if (!r.count(n, 2)) return false;
  m.clear();
  m.reserve(capped_reserve(n, sizeof(NodeId) + sizeof(std::string_view)));
  KeyReader keys;
  for (uint64_t i = 0; i < n; ++i) {
    NodeId id;
    std::string_view text;
    if (!keys.get(r, id) || !r.text_view(text)) return false;
    m.insert_or_assign(id, text);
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

// The qnames no node carries, as `write_qname_table` writes them.
bool read_foreign_qnames(Reader& r, uint64_t n, IdTextMap& m, std::string& last) {
  for (uint64_t i = 0; i < n; ++i) {
    NodeId id;
    std::string_view rest;
    if (!r.u64(id.value) || !read_qname(r, last, rest)) return false;
    m.insert_or_assign(id, last);
  }
  return true;
}

// The names table as `write_name_table` writes it, `qnames` read before.
bool read_name_table(Reader& r, IdTextMap& m, const IdTextMap& qnames) {
  uint64_t n = 0;
  if (!r.count(n, 2)) return false;
  m.reserve(m.size() + capped_reserve(n, sizeof(NodeId) + sizeof(std::string_view)));
  KeyReader keys;
  for (uint64_t i = 0; i < n; ++i) {
    NodeId id;
    uint64_t v = 0;
    if (!keys.get(r, id) || !r.varint(v)) return false;
    if (v == 0) {
      std::string_view name;
      if (!r.text_view(name)) return false;
      m.insert_or_assign(id, name);
      continue;
    }
    const uint64_t length = (v - 1) >> 1;
    auto q = qnames.find(id);
    if (q == qnames.end() || length > q.text().size())
      return r.fail("a name past its qname");
    // The qnames stay as they are for the rest of the read: the texts may
    // name their bytes.
    const std::string_view tail = q.text().substr(q.text().size() - static_cast<size_t>(length));
    if (!tail.empty() && (static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) return r.fail("a name past its qname");
    m.insert_or_assign(id, tail);
    if ((v - 1) & 1) r.add_text(tail);
  }
  return true;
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
         read_foreign_qnames(r, left.qnames, nav.node_qnames, last_qname) &&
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

}  // namespace
}  // namespace tarv_code_domain::stored

namespace tarv_code_domain {

bool read_stored(std::string_view bytes, FileParse& fp, CodeTexts* code, std::string& error) {
  return stored::read_record(bytes, fp, code, error);
}

}  // namespace tarv_code_domain
