#pragma once
// Cells: the typed pieces of data that hang on nodes and edges.
//
// A payload is one of three variants. Its bytes are held in one of three
// storages, chosen for memory on a large graph:
// - owned: a string of its own;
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
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "core/src/ids.h"

namespace tarv_core {

// Variant of a cell payload; the value is the ordinal the encodings store and
// the canonical order compares.
enum class PayloadKind : uint8_t { Text = 0, Json = 1, Bytes = 2 };

inline constexpr uint32_t kPayloadKindCount = 3;

// The text of one source file as the build read it, shared by every payload
// that slices it and kept alive by them.
using SharedText = std::shared_ptr<const std::string>;

// A decimal number put into a template at byte `at` of the template.
struct Hole {
  uint32_t at = 0;
  uint32_t value = 0;
};

class CellPayload {
 public:
  PayloadKind kind = PayloadKind::Text;

  CellPayload() noexcept : owned_() {}
  CellPayload(PayloadKind k, std::string bytes) noexcept : kind(k), owned_(std::move(bytes)) {}
  CellPayload(const CellPayload& o) : kind(o.kind) { copy_from(o); }
  CellPayload(CellPayload&& o) noexcept : kind(o.kind) { move_from(std::move(o)); }
  CellPayload& operator=(const CellPayload& o) {
    if (this == &o) return *this;
    if (store_ == Store::Owned && o.store_ == Store::Owned) {
      owned_ = o.owned_;
    } else if (o.store_ != Store::Owned) {
      reset();
      copy_from(o);  // shares a text: cannot fail
    } else {
      CellPayload copy(o);  // may fail before this payload is let go
      reset();
      move_from(std::move(copy));
    }
    kind = o.kind;
    return *this;
  }
  CellPayload& operator=(CellPayload&& o) noexcept {
    if (this == &o) return *this;
    if (store_ == Store::Owned && o.store_ == Store::Owned) {
      owned_ = std::move(o.owned_);
    } else {
      reset();
      move_from(std::move(o));
    }
    kind = o.kind;
    return *this;
  }
  ~CellPayload() { reset(); }

  static CellPayload text(std::string s) { return {PayloadKind::Text, std::move(s)}; }
  static CellPayload json(std::string s) { return {PayloadKind::Json, std::move(s)}; }
  static CellPayload bytes(std::string b) { return {PayloadKind::Bytes, std::move(b)}; }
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
    return text(std::string(bytes));
  }
  // The bytes of `tmpl` with each hole's number spelt in decimal at its
  // place, sharing the template. Holes come in ascending places inside the
  // template; more than two, or places out of order, give an owned copy of
  // the same bytes, and so does a null template (an empty payload).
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
      case Store::Owned: return owned_;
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
  // The bytes as an owned string, moved out when the payload owns them.
  std::string take() && {
    if (store_ == Store::Owned) return std::move(owned_);
    return str();
  }

  // Replaces the bytes with an owned copy of `bytes` (the owned buffer is reused).
  void assign(std::string_view bytes) {
    if (store_ == Store::Owned) {
      owned_.assign(bytes.data(), bytes.size());
      return;
    }
    set(std::string(bytes));
  }
  // Replaces the bytes with `bytes`, owned.
  void set(std::string bytes) noexcept {
    if (store_ != Store::Owned) {
      reset();
      new (&owned_) std::string(std::move(bytes));
      store_ = Store::Owned;
      return;
    }
    owned_ = std::move(bytes);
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

 private:
  enum class Store : uint8_t { Owned, Slice, Spelt };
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

  void reset() noexcept {
    switch (store_) {
      case Store::Owned: owned_.~basic_string(); break;
      case Store::Slice: slice_.~Slice(); break;
      case Store::Spelt:
        delete spelt_.kept.load(std::memory_order_relaxed);
        spelt_.~Spelt();
        break;
    }
  }
  // Copies `o`'s storage (not a spelt payload's kept text); `this` holds none.
  void copy_from(const CellPayload& o) {
    store_ = o.store_;
    holes_ = o.holes_;
    at_[0] = o.at_[0];
    at_[1] = o.at_[1];
    switch (store_) {
      case Store::Owned: new (&owned_) std::string(o.owned_); break;
      case Store::Slice: new (&slice_) Slice(o.slice_); break;
      case Store::Spelt: new (&spelt_) Spelt{o.spelt_.tmpl, {o.spelt_.value[0], o.spelt_.value[1]}, nullptr}; break;
    }
  }
  // Takes over `o`'s storage, leaving it empty owned bytes (a moved-from
  // payload reads as empty rather than through a null text); `this` holds none.
  // Cells move by the million while a graph is built or loaded, so this stays
  // inline and writes only what it must. A spelt payload's kept text changes
  // hands with plain loads and stores: both payloads belong to the mover, and
  // no reader may spell either while it moves.
  void move_from(CellPayload&& o) noexcept {
    store_ = o.store_;
    holes_ = o.holes_;
    at_[0] = o.at_[0];
    at_[1] = o.at_[1];
    switch (store_) {
      case Store::Owned: new (&owned_) std::string(std::move(o.owned_)); return;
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
    new (&o.owned_) std::string();
    o.store_ = Store::Owned;
    o.holes_ = 0;
  }
  template <typename Text>
  static CellPayload sliced(PayloadKind k, Text&& file, size_t offset, size_t length) {
    if (!file) return {k, std::string()};
    offset = offset < file->size() ? offset : file->size();
    length = length < file->size() - offset ? length : file->size() - offset;
    if (offset > UINT32_MAX || length > UINT32_MAX) return {k, file->substr(offset, length)};
    return CellPayload(SliceTag{}, k, std::forward<Text>(file), static_cast<uint32_t>(offset),
                       static_cast<uint32_t>(length));
  }
  struct SliceTag {};
  template <typename Text>
  CellPayload(SliceTag, PayloadKind k, Text&& file, uint32_t offset, uint32_t length) noexcept
      : kind(k), slice_{std::forward<Text>(file), offset, length} {
    store_ = Store::Slice;
  }
  // Whether `holes` can be kept as a spelt payload's: at most two, in
  // ascending places inside the template, each place one the payload can
  // hold.
  static bool holes_fit(const std::string& tmpl, std::initializer_list<Hole> holes) noexcept {
    if (holes.size() > 2) return false;
    uint32_t last = 0;
    for (const Hole& h : holes) {
      if (h.at < last || h.at > tmpl.size() || h.at > UINT16_MAX) return false;
      last = h.at;
    }
    return true;
  }
  struct SpeltTag {};
  // Only for holes that fit.
  template <typename Text>
  CellPayload(SpeltTag, PayloadKind k, Text&& tmpl, std::initializer_list<Hole> holes) noexcept
      : kind(k), spelt_{std::forward<Text>(tmpl), {0, 0}, nullptr} {
    store_ = Store::Spelt;
    holes_ = static_cast<uint8_t>(holes.size());
    uint32_t i = 0;
    for (const Hole& h : holes) {
      at_[i] = static_cast<uint16_t>(h.at);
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

  Store store_ = Store::Owned;
  uint8_t holes_ = 0;
  uint16_t at_[2] = {0, 0};
  union {
    std::string owned_;
    Slice slice_;
    Spelt spelt_;
  };
};

static_assert(sizeof(CellPayload) <= 40);

struct Cell {
  CellTypeId cell_type;
  CellPayload payload;

  friend bool operator==(const Cell&, const Cell&) = default;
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

// Hash of a cell consistent with equality; `seed` chains it into a record's hash.
size_t hash_cell(const Cell& c, size_t seed = 0);

}  // namespace tarv_core

template <>
struct std::hash<tarv_core::Cell> {
  size_t operator()(const tarv_core::Cell& c) const noexcept { return tarv_core::hash_cell(c); }
};
