#pragma once
// Cells: the typed pieces of data that hang on nodes and edges.
//
// A payload is one of three variants. Its bytes are held in one of three
// storages, chosen for memory on a large graph:
// - owned: bytes of its own, in the payload itself when they are few;
// - a slice of one shared, immutable file text: a node's code is the stretch
//   of its file it was parsed from, so the nodes of one file share that
//   file's text instead of each holding a copy;
// - spelt: a shared template with up to two decimal numbers put in at fixed
//   places. A node's position differs from its file's other nodes' only in
//   its two lines, and an edge's evidence from its neighbours' only in its
//   line, so one template per file serves them all and the cell itself
//   holds no heap of its own.
// Readers see one byte string in every storage; equality, order and hashing
// are on those bytes, so payloads with the same bytes are the same payload
// whatever holds them. `view()` of a spelt payload spells it once and keeps
// the text with the payload; readers that run over every cell of a graph
// use `view_in()` or `append_to()` instead, which keep nothing.
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "core/src/ids.h"
#include "core/src/shared_text.h"

namespace tarv_core {

// Variant of a cell payload; the value is the ordinal the encodings store and
// the canonical order compares.
enum class PayloadKind : uint8_t { Text = 0, Json = 1, Bytes = 2 };

inline constexpr uint32_t kPayloadKindCount = 3;

// A decimal number put into a template at byte `at` of the template.
struct Hole {
  uint32_t at = 0;
  uint32_t value = 0;
};

class CellPayload {
 public:
  CellPayload() noexcept : small_{} {}
  CellPayload(PayloadKind k, std::string_view bytes) : kind(k) { init_owned(bytes); }
  CellPayload(PayloadKind k, const std::string& bytes) : CellPayload(k, std::string_view(bytes)) {}
  CellPayload(PayloadKind k, const char* bytes) : CellPayload(k, std::string_view(bytes)) {}
  CellPayload(const CellPayload& o) { copy_from(o); }
  CellPayload(CellPayload&& o) noexcept { move_from(std::move(o)); }
  CellPayload& operator=(const CellPayload& o) {
    if (this == &o) return *this;
    if (o.store_ != Store::Heap) {
      reset();
      copy_from(o);  // bytes in place, or a shared text: cannot fail
    } else {
      CellPayload copy(o);  // may fail before this payload is let go
      reset();
      move_from(std::move(copy));
    }
    return *this;
  }
  CellPayload& operator=(CellPayload&& o) noexcept {
    if (this == &o) return *this;
    reset();
    move_from(std::move(o));
    return *this;
  }
  ~CellPayload() { reset(); }

  static CellPayload text(std::string_view s) { return {PayloadKind::Text, s}; }
  static CellPayload json(std::string_view s) { return {PayloadKind::Json, s}; }
  static CellPayload bytes(std::string_view b) { return {PayloadKind::Bytes, b}; }
  // Bytes [offset, offset + length) of `file`, shared rather than copied.
  // A range outside the text is clamped to it; a null text gives an empty
  // payload; a range too long to slice is copied.
  static CellPayload slice(PayloadKind k, const SharedText& file, size_t offset, size_t length) {
    return sliced(k, file, offset, length);
  }
  static CellPayload slice(PayloadKind k, SharedText&& file, size_t offset, size_t length) {
    return sliced(k, std::move(file), offset, length);
  }
  // Text payload of `bytes` when they lie inside `file` (a view into it), as
  // a slice of it; otherwise a copy.
  static CellPayload text_in(const SharedText& file, std::string_view bytes) {
    if (file && !bytes.empty() && bytes.data() >= file->data() && bytes.data() + bytes.size() <= file->data() + file->size())
      return slice(PayloadKind::Text, file, static_cast<size_t>(bytes.data() - file->data()), bytes.size());
    return text(bytes);
  }
  // The bytes of `tmpl` with each hole's number spelt in decimal at its
  // place, sharing the template. Holes come in ascending places inside the
  // template; more than two, places out of order or too far in, give an
  // owned copy of the same bytes, and so does a null template (an empty
  // payload).
  // A template the caller holds is shared without a copy of its handle
  // being made on the way: readers make millions of payloads from a few
  // templates each.
  static CellPayload spelt(PayloadKind k, const SharedText& tmpl, std::initializer_list<Hole> holes) {
    if (tmpl && holes_fit(*tmpl, holes)) return CellPayload(SpeltTag{}, k, tmpl, holes);
    return spelt_owned(k, tmpl.get(), holes);
  }
  static CellPayload spelt(PayloadKind k, SharedText&& tmpl, std::initializer_list<Hole> holes) {
    if (tmpl && holes_fit(*tmpl, holes)) return CellPayload(SpeltTag{}, k, std::move(tmpl), holes);
    return spelt_owned(k, tmpl.get(), holes);
  }

  // The payload's bytes: UTF-8 for Text and Json (Json holds one JSON
  // document); any bytes for Bytes. Valid while the payload lives. A spelt
  // payload is spelt out on the first call and keeps that text.
  std::string_view view() const noexcept {
    switch (store_) {
      case Store::Small: return std::string_view(small_.data, small_.size);
      case Store::Heap: return std::string_view(heap_.data, heap_.size);
      case Store::Slice: return std::string_view(slice_.text->data() + slice_.offset, slice_.length);
      case Store::Spelt: break;
    }
    return spelt_view();
  }
  // The bytes, spelt into `scratch` when the payload is spelt and has not
  // kept its text; valid while both live and `scratch` is not changed.
  std::string_view view_in(std::string& scratch) const {
    if (store_ != Store::Spelt) return view();
    if (const std::string* kept = spelt_.kept.load(std::memory_order_acquire)) return *kept;
    scratch.clear();
    append_spelling(scratch);
    return scratch;
  }
  // Appends the bytes to `out`.
  void append_to(std::string& out) const {
    if (store_ == Store::Spelt)
      append_spelling(out);
    else
      out.append(view());
  }
  size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  // A copy of the bytes as an owned string.
  std::string str() const {
    std::string out;
    append_to(out);
    return out;
  }
  // The bytes as a string of their own.
  std::string take() && { return str(); }

  // Replaces the bytes with an owned copy of `bytes`, which may lie in this
  // payload's own.
  void assign(std::string_view bytes) {
    CellPayload next(kind, bytes);
    reset();
    move_from(std::move(next));
  }
  // The shared file text a slice reads from; null for other storages.
  const std::string* shared_text() const noexcept { return store_ == Store::Slice ? slice_.text.get() : nullptr; }
  bool is_slice() const noexcept { return store_ == Store::Slice; }
  bool is_spelt() const noexcept { return store_ == Store::Spelt; }
  // A spelt payload's parts: its template, the number of holes and each
  // hole's place and number.
  struct Spelling {
    std::string_view tmpl;
    uint32_t holes = 0;
    Hole hole[2];
  };
  Spelling spelling() const noexcept;
  // The template a spelt payload shares; null for other storages.
  const std::string* template_text() const noexcept { return store_ == Store::Spelt ? spelt_.tmpl.get() : nullptr; }

  bool is_text() const { return kind == PayloadKind::Text; }
  bool is_json() const { return kind == PayloadKind::Json; }
  bool is_bytes() const { return kind == PayloadKind::Bytes; }

  friend bool operator==(const CellPayload& a, const CellPayload& b) noexcept {
    if (a.kind != b.kind) return false;
    if (a.store_ != Store::Spelt && b.store_ != Store::Spelt) return a.view() == b.view();
    return equal_bytes(a, b);
  }
  // Variant ordinal, then the bytes as unsigned bytes (a prefix sorts first).
  friend std::strong_ordering operator<=>(const CellPayload& a, const CellPayload& b) noexcept {
    if (a.kind != b.kind) return a.kind <=> b.kind;
    if (a.store_ != Store::Spelt && b.store_ != Store::Spelt) return a.view().compare(b.view()) <=> 0;
    return compare_bytes(a, b);
  }
  template <typename H>
  friend H AbslHashValue(H h, const CellPayload& p) {
    if (p.store_ != Store::Spelt) return H::combine(std::move(h), static_cast<uint8_t>(p.kind), p.view());
    thread_local std::string scratch;  // the spelling, kept nowhere
    return H::combine(std::move(h), static_cast<uint8_t>(p.kind), p.view_in(scratch));
  }

  // The farthest place in a template a hole can be kept at.
  static constexpr uint32_t kMaxPlace = (1u << 13) - 1;

 private:
  // Owned bytes are kept in place up to `kSmall` of them, in a block of
  // their own beyond.
  enum class Store : uint8_t { Small, Heap, Slice, Spelt };
  static constexpr size_t kSmall = 23;
  struct Small {
    char data[kSmall];
    uint8_t size;
  };
  struct Heap {
    char* data;
    size_t size;
  };
  struct Slice {
    SharedText text;
    uint32_t offset = 0;
    uint32_t length = 0;
  };
  struct Spelt {
    SharedText tmpl;
    uint32_t value[2] = {0, 0};
    // The spelt text once `view()` asked for it; set once, by whichever
    // reader gets there first.
    mutable std::atomic<std::string*> kept{nullptr};
  };

  template <typename Text>
  static CellPayload sliced(PayloadKind k, Text&& file, size_t offset, size_t length) {
    if (!file) return {k, std::string_view()};
    offset = offset < file->size() ? offset : file->size();
    length = length < file->size() - offset ? length : file->size() - offset;
    if (offset > UINT32_MAX || length > UINT32_MAX) return {k, std::string_view(*file).substr(offset, length)};
    return CellPayload(SliceTag{}, k, std::forward<Text>(file), static_cast<uint32_t>(offset),
                       static_cast<uint32_t>(length));
  }
  struct SliceTag {};
  template <typename Text>
  CellPayload(SliceTag, PayloadKind k, Text&& file, uint32_t offset, uint32_t length) noexcept
      : slice_{std::forward<Text>(file), offset, length}, kind(k), store_(Store::Slice) {}
  // Whether `holes` can be kept as a spelt payload's: at most two, in
  // ascending places inside the template, each place one the payload can
  // hold.
  static bool holes_fit(const std::string& tmpl, std::initializer_list<Hole> holes) noexcept {
    if (holes.size() > 2) return false;
    uint32_t last = 0;
    for (const Hole& h : holes) {
      if (h.at < last || h.at > tmpl.size() || h.at > kMaxPlace) return false;
      last = h.at;
    }
    return true;
  }
  struct SpeltTag {};
  // Only for holes that fit.
  template <typename Text>
  CellPayload(SpeltTag, PayloadKind k, Text&& tmpl, std::initializer_list<Hole> holes) noexcept
      : spelt_{std::forward<Text>(tmpl), {0, 0}, nullptr}, kind(k), store_(Store::Spelt) {
    holes_ = static_cast<uint32_t>(holes.size());
    uint32_t i = 0;
    for (const Hole& h : holes) {
      set_at(i, h.at);
      spelt_.value[i] = h.value;
      ++i;
    }
  }
  // The bytes of a spelt payload whose holes do not fit (or of no template:
  // an empty payload), owned.
  static CellPayload spelt_owned(PayloadKind k, const std::string* tmpl, std::initializer_list<Hole> holes);
  void append_spelling(std::string& out) const;
  std::string_view spelt_view() const noexcept;
  static bool equal_bytes(const CellPayload& a, const CellPayload& b) noexcept;
  static std::strong_ordering compare_bytes(const CellPayload& a, const CellPayload& b) noexcept;

  uint32_t at(uint32_t i) const noexcept { return i == 0 ? at0_ : at1_; }
  void set_at(uint32_t i, uint32_t v) noexcept {
    if (i == 0)
      at0_ = v;
    else
      at1_ = v;
  }
  // Takes `bytes` as this payload's own; `this` holds none.
  void init_owned(std::string_view bytes) {
    if (bytes.size() <= kSmall) {
      new (&small_) Small{};
      if (!bytes.empty()) std::memcpy(small_.data, bytes.data(), bytes.size());
      small_.size = static_cast<uint8_t>(bytes.size());
      store_ = Store::Small;
      return;
    }
    char* data = new char[bytes.size()];
    std::memcpy(data, bytes.data(), bytes.size());
    new (&heap_) Heap{data, bytes.size()};
    store_ = Store::Heap;
  }
  // Lets go of the storage, leaving none (not even empty bytes).
  void reset() noexcept {
    switch (store_) {
      case Store::Small: break;
      case Store::Heap: delete[] heap_.data; break;
      case Store::Slice: slice_.~Slice(); break;
      case Store::Spelt:
        delete spelt_.kept.load(std::memory_order_relaxed);
        spelt_.~Spelt();
        break;
    }
  }
  void copy_head(const CellPayload& o) noexcept {
    kind = o.kind;
    store_ = o.store_;
    holes_ = o.holes_;
    at0_ = o.at0_;
    at1_ = o.at1_;
  }
  // Copies `o`'s storage (not a spelt payload's kept text); `this` holds none.
  void copy_from(const CellPayload& o) {
    switch (o.store_) {
      case Store::Small: new (&small_) Small(o.small_); break;
      case Store::Heap:
        kind = o.kind;
        store_ = Store::Small;  // holds nothing until the copy is made
        holes_ = 0;
        at0_ = 0;
        at1_ = 0;
        init_owned(std::string_view(o.heap_.data, o.heap_.size));
        return;
      case Store::Slice: new (&slice_) Slice(o.slice_); break;
      case Store::Spelt: new (&spelt_) Spelt{o.spelt_.tmpl, {o.spelt_.value[0], o.spelt_.value[1]}, nullptr}; break;
    }
    copy_head(o);
  }
  // Takes over `o`'s storage, leaving it empty owned bytes (a moved-from
  // payload reads as empty rather than through a null text); `this` holds none.
  // Cells move by the million while a graph is built or loaded, so this stays
  // inline and writes only what it must. A spelt payload's kept text changes
  // hands with plain loads and stores: both payloads belong to the mover, and
  // no reader may spell either while it moves.
  void move_from(CellPayload&& o) noexcept {
    copy_head(o);
    switch (store_) {
      case Store::Small:
        new (&small_) Small(o.small_);
        o.small_.size = 0;
        return;
      case Store::Heap: new (&heap_) Heap(o.heap_); break;
      case Store::Slice:
        new (&slice_) Slice(std::move(o.slice_));
        o.slice_.~Slice();  // a null text now
        break;
      case Store::Spelt:
        new (&spelt_) Spelt{std::move(o.spelt_.tmpl), {o.spelt_.value[0], o.spelt_.value[1]},
                            o.spelt_.kept.load(std::memory_order_relaxed)};
        o.spelt_.~Spelt();  // a null template; the kept text is this payload's now
        break;
    }
    new (&o.small_) Small{};
    o.store_ = Store::Small;
    o.holes_ = 0;
  }

  union {
    Small small_;
    Heap heap_;
    Slice slice_;
    Spelt spelt_;
  };

 public:
  // Kept with the storage's tag and the holes' places in the bytes after the
  // storage, where a cell keeps its type too.
  PayloadKind kind : 2 = PayloadKind::Text;

 private:
  Store store_ : 2 = Store::Small;
  uint32_t holes_ : 2 = 0;
  uint32_t at0_ : 13 = 0;
  uint32_t at1_ : 13 = 0;
};

static_assert(sizeof(CellPayload) == 32);

struct Cell {
  Cell() = default;
  Cell(CellTypeId type, CellPayload p) noexcept : payload(std::move(p)), cell_type(type) {}

  // The payload comes first, so that the type takes the spare bytes at its end.
  [[no_unique_address]] CellPayload payload;
  CellTypeId cell_type;

  friend bool operator==(const Cell& a, const Cell& b) noexcept {
    return a.cell_type == b.cell_type && a.payload == b.payload;
  }
  // Cell type, then payload: the order cells compare in within the canonical
  // edge order.
  friend std::strong_ordering operator<=>(const Cell& a, const Cell& b) {
    if (a.cell_type != b.cell_type) return a.cell_type <=> b.cell_type;
    return a.payload <=> b.payload;
  }
  template <typename H>
  friend H AbslHashValue(H h, const Cell& c) {
    return H::combine(std::move(h), c.cell_type, c.payload);
  }
};

static_assert(sizeof(Cell) == 32);

// Hash of a cell consistent with equality; `seed` chains it into a record's hash.
size_t hash_cell(const Cell& c, size_t seed = 0);

}  // namespace tarv_core

template <>
struct std::hash<tarv_core::Cell> {
  size_t operator()(const tarv_core::Cell& c) const noexcept { return tarv_core::hash_cell(c); }
};
