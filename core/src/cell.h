#pragma once
// Cells: the typed pieces of data that hang on nodes and edges.
//
// A payload is one of three variants. Its bytes are either owned by the
// payload or a slice of one shared, immutable file text: a node's code is
// the stretch of its file it was parsed from, so the nodes of one file share
// that file's text instead of each holding a copy. Readers see one byte
// string either way (`view()`); equality, order and hashing are on those
// bytes, so an owned payload and a slice with the same bytes are the same
// payload.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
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

class CellPayload {
 public:
  PayloadKind kind = PayloadKind::Text;

  CellPayload() noexcept : owned_() {}
  CellPayload(PayloadKind k, std::string bytes) noexcept : kind(k), owned_(std::move(bytes)) {}
  CellPayload(const CellPayload& o) : kind(o.kind), sliced_(o.sliced_) {
    if (sliced_)
      new (&slice_) Slice(o.slice_);
    else
      new (&owned_) std::string(o.owned_);
  }
  CellPayload(CellPayload&& o) noexcept : kind(o.kind), sliced_(o.sliced_) {
    if (sliced_) {
      new (&slice_) Slice(std::move(o.slice_));
      o.clear_slice();
    } else {
      new (&owned_) std::string(std::move(o.owned_));
    }
  }
  CellPayload& operator=(const CellPayload& o) {
    if (this == &o) return *this;
    if (sliced_ == o.sliced_) {
      if (sliced_)
        slice_ = o.slice_;
      else
        owned_ = o.owned_;
    } else {
      CellPayload copy(o);
      reset();
      construct_from(std::move(copy));
    }
    kind = o.kind;
    return *this;
  }
  CellPayload& operator=(CellPayload&& o) noexcept {
    if (this == &o) return *this;
    if (sliced_ == o.sliced_) {
      if (sliced_) {
        slice_ = std::move(o.slice_);
        o.clear_slice();
      } else {
        owned_ = std::move(o.owned_);
      }
    } else {
      reset();
      construct_from(std::move(o));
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
  static CellPayload slice(PayloadKind k, SharedText file, size_t offset, size_t length) {
    if (!file) return {k, std::string()};
    offset = offset < file->size() ? offset : file->size();
    length = length < file->size() - offset ? length : file->size() - offset;
    if (offset > UINT32_MAX || length > UINT32_MAX) return {k, file->substr(offset, length)};
    CellPayload p;
    p.kind = k;
    p.owned_.~basic_string();
    new (&p.slice_) Slice{std::move(file), static_cast<uint32_t>(offset), static_cast<uint32_t>(length)};
    p.sliced_ = true;
    return p;
  }
  // Text payload of `bytes` when they lie inside `file` (a view into it), as
  // a slice of it; otherwise a copy.
  static CellPayload text_in(const SharedText& file, std::string_view bytes) {
    if (file && !bytes.empty() && bytes.data() >= file->data() && bytes.data() + bytes.size() <= file->data() + file->size())
      return slice(PayloadKind::Text, file, static_cast<size_t>(bytes.data() - file->data()), bytes.size());
    return text(std::string(bytes));
  }

  // The payload's bytes: UTF-8 for Text and Json (Json holds one JSON
  // document); any bytes for Bytes. Valid while the payload lives.
  std::string_view view() const noexcept {
    return sliced_ ? std::string_view(slice_.text->data() + slice_.offset, slice_.length) : std::string_view(owned_);
  }
  size_t size() const noexcept { return sliced_ ? slice_.length : owned_.size(); }
  bool empty() const noexcept { return size() == 0; }
  // A copy of the bytes as an owned string.
  std::string str() const { return std::string(view()); }
  // The bytes as an owned string, moved out when the payload owns them.
  std::string take() && {
    if (sliced_) return std::string(view());
    return std::move(owned_);
  }

  // Replaces the bytes with an owned copy of `bytes` (the owned buffer is reused).
  void assign(std::string_view bytes) {
    if (!sliced_) {
      owned_.assign(bytes.data(), bytes.size());
      return;
    }
    set(std::string(bytes));
  }
  // Replaces the bytes with `bytes`, owned.
  void set(std::string bytes) noexcept {
    if (sliced_) {
      slice_.~Slice();
      new (&owned_) std::string(std::move(bytes));
      sliced_ = false;
      return;
    }
    owned_ = std::move(bytes);
  }

  // The shared file text a slice reads from; null for owned bytes.
  const std::string* shared_text() const noexcept { return sliced_ ? slice_.text.get() : nullptr; }
  bool is_slice() const noexcept { return sliced_; }

  bool is_text() const { return kind == PayloadKind::Text; }
  bool is_json() const { return kind == PayloadKind::Json; }
  bool is_bytes() const { return kind == PayloadKind::Bytes; }

  friend bool operator==(const CellPayload& a, const CellPayload& b) noexcept {
    return a.kind == b.kind && a.view() == b.view();
  }
  // Variant ordinal, then the bytes as unsigned bytes (a prefix sorts first).
  friend std::strong_ordering operator<=>(const CellPayload& a, const CellPayload& b) noexcept {
    if (a.kind != b.kind) return a.kind <=> b.kind;
    return a.view().compare(b.view()) <=> 0;
  }
  template <typename H>
  friend H AbslHashValue(H h, const CellPayload& p) {
    return H::combine(std::move(h), static_cast<uint8_t>(p.kind), p.view());
  }

 private:
  struct Slice {
    SharedText text;
    uint32_t offset = 0;
    uint32_t length = 0;
  };

  void reset() noexcept {
    if (sliced_)
      slice_.~Slice();
    else
      owned_.~basic_string();
  }
  // Takes over `o`'s storage; `this` holds none.
  void construct_from(CellPayload&& o) noexcept {
    sliced_ = o.sliced_;
    if (sliced_) {
      new (&slice_) Slice(std::move(o.slice_));
      o.clear_slice();
    } else {
      new (&owned_) std::string(std::move(o.owned_));
    }
  }
  // A moved-from slice becomes empty owned bytes, so it reads as empty
  // rather than through a null text.
  void clear_slice() noexcept {
    slice_.~Slice();
    new (&owned_) std::string();
    sliced_ = false;
  }

  bool sliced_ = false;
  union {
    std::string owned_;
    Slice slice_;
  };
};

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
