#pragma once
// An edge of the graph, with the canonical total order that every sorted edge
// list (cross edges, layouts) follows.
//
// Whole edges, cells included, are set members: two edges that differ in one
// cell, or only in the order of their cells, are different edges. Equality,
// hashing and the canonical order all cover every field for that reason.
#include <algorithm>
#include <compare>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/src/cell.h"
#include "core/src/confidence.h"
#include "core/src/node_id.h"

namespace tarv_core {

// The cells of an edge. Nearly every edge carries exactly one, so the first
// is held inside the list itself and only a longer list takes a heap block.
// The list's tag is its last byte, so that an edge can keep its own small
// fields in the bytes after it.
class EdgeCells {
 public:
  using value_type = Cell;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Cell&;
  using const_reference = const Cell&;
  using pointer = Cell*;
  using const_pointer = const Cell*;
  using iterator = Cell*;
  using const_iterator = const Cell*;

  EdgeCells() noexcept : raw_{} {}
  EdgeCells(std::initializer_list<Cell> cells) : raw_{} { append(cells.begin(), cells.end()); }
  template <typename It>
    requires(!std::is_integral_v<It>)
  EdgeCells(It first, It last) : raw_{} {
    append(first, last);
  }
  EdgeCells(const EdgeCells& o) : raw_{} { append(o.begin(), o.end()); }
  EdgeCells(EdgeCells&& o) noexcept : raw_{} { take(std::move(o)); }
  EdgeCells& operator=(const EdgeCells& o) {
    if (this != &o) {
      EdgeCells copy(o);
      release();
      take(std::move(copy));
    }
    return *this;
  }
  // Edge lists are filled by moving edges over default ones, by the million:
  // a move into place writes only what it must.
  EdgeCells& operator=(EdgeCells&& o) noexcept {
    if (this != &o) {
      release();
      take(std::move(o));
    }
    return *this;
  }
  EdgeCells& operator=(std::initializer_list<Cell> cells) { return *this = EdgeCells(cells); }
  ~EdgeCells() { release(); }

  size_t size() const noexcept { return tag_ == kHeap ? heap_.size : tag_; }
  bool empty() const noexcept { return size() == 0; }
  size_t capacity() const noexcept { return tag_ == kHeap ? heap_.capacity : 1; }
  Cell* data() noexcept { return tag_ == kHeap ? heap_.data : &one_; }
  const Cell* data() const noexcept { return tag_ == kHeap ? heap_.data : &one_; }
  Cell* begin() noexcept { return data(); }
  Cell* end() noexcept { return data() + size(); }
  const Cell* begin() const noexcept { return data(); }
  const Cell* end() const noexcept { return data() + size(); }
  const Cell* cbegin() const noexcept { return begin(); }
  const Cell* cend() const noexcept { return end(); }
  Cell& operator[](size_t i) noexcept { return data()[i]; }
  const Cell& operator[](size_t i) const noexcept { return data()[i]; }
  Cell& front() noexcept { return data()[0]; }
  const Cell& front() const noexcept { return data()[0]; }
  Cell& back() noexcept { return data()[size() - 1]; }
  const Cell& back() const noexcept { return data()[size() - 1]; }

  void push_back(const Cell& c) { emplace_back(c); }
  void push_back(Cell&& c) { emplace_back(std::move(c)); }
  template <typename... Args>
  Cell& emplace_back(Args&&... args) {
    if (tag_ == kEmpty) {
      new (&one_) Cell(std::forward<Args>(args)...);
      tag_ = kOne;
      return one_;
    }
    Cell made(std::forward<Args>(args)...);  // may name a cell of this list
    if (size() == capacity()) grow(size() + 1);
    Cell* at = new (heap_.data + heap_.size) Cell(std::move(made));
    ++heap_.size;
    return *at;
  }
  void pop_back() noexcept {
    if (tag_ == kHeap) {
      heap_.data[--heap_.size].~Cell();
    } else if (tag_ == kOne) {
      one_.~Cell();
      tag_ = kEmpty;
    }
  }
  Cell* insert(const Cell* pos, Cell c) {
    const size_t at = static_cast<size_t>(pos - begin());
    emplace_back(std::move(c));
    std::rotate(begin() + at, end() - 1, end());
    return begin() + at;
  }
  Cell* erase(const Cell* pos) { return erase(pos, pos + 1); }
  Cell* erase(const Cell* first, const Cell* last) {
    const size_t at = static_cast<size_t>(first - begin()), n = static_cast<size_t>(last - first);
    std::move(begin() + at + n, end(), begin() + at);
    for (size_t i = 0; i < n; ++i) pop_back();
    return begin() + at;
  }
  void clear() noexcept {
    while (!empty()) pop_back();
  }
  void resize(size_t n) {
    while (size() > n) pop_back();
    reserve(n);
    while (size() < n) emplace_back();
  }
  void reserve(size_t n) {
    if (n > capacity()) grow(n);
  }
  // Gives back the room a list does not use; one cell moves back inside.
  void shrink_to_fit() {
    if (tag_ != kHeap || heap_.size == heap_.capacity) return;
    EdgeCells fitted(std::make_move_iterator(begin()), std::make_move_iterator(end()));
    release();
    take(std::move(fitted));
  }
  void swap(EdgeCells& o) noexcept {
    EdgeCells t(std::move(o));
    o = std::move(*this);
    *this = std::move(t);
  }

  friend bool operator==(const EdgeCells& a, const EdgeCells& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static constexpr uint8_t kEmpty = 0, kOne = 1, kHeap = 2;
  struct Heap {
    Cell* data;
    uint32_t size;
    uint32_t capacity;
  };

  template <typename It>
  void append(It first, It last) {
    if constexpr (std::is_base_of_v<std::forward_iterator_tag, typename std::iterator_traits<It>::iterator_category>)
      reserve(size() + static_cast<size_t>(std::distance(first, last)));
    for (; first != last; ++first) emplace_back(*first);
  }
  // Room for `n` cells, the list's cells moved there.
  void grow(size_t n) {
    const size_t cap = std::max<size_t>(n, 2 * size());
    if (cap > UINT32_MAX) throw std::length_error("edge cell list too long");
    auto* fresh = static_cast<Cell*>(::operator new(cap * sizeof(Cell)));
    const size_t count = size();
    Cell* from = data();
    for (size_t i = 0; i < count; ++i) {
      new (fresh + i) Cell(std::move(from[i]));
      from[i].~Cell();
    }
    if (tag_ == kHeap) ::operator delete(heap_.data);
    heap_ = Heap{fresh, static_cast<uint32_t>(count), static_cast<uint32_t>(cap)};
    tag_ = kHeap;
  }
  // Lets go of the cells and their room, leaving none; the tag is left as it was.
  void release() noexcept {
    if (tag_ == kOne) {
      one_.~Cell();
    } else if (tag_ == kHeap) {
      for (uint32_t i = 0; i < heap_.size; ++i) heap_.data[i].~Cell();
      ::operator delete(heap_.data);
    }
  }
  // Takes over `o`'s cells and room; `this` holds none. `o` is left empty.
  void take(EdgeCells&& o) noexcept {
    tag_ = o.tag_;
    if (o.tag_ == kOne) {
      new (&one_) Cell(std::move(o.one_));
      o.one_.~Cell();
    } else if (o.tag_ == kHeap) {
      heap_ = o.heap_;
    }
    o.tag_ = kEmpty;
  }

  union {
    Cell one_;
    Heap heap_;
    unsigned char raw_[sizeof(Cell)];  // a list made empty holds zeros
  };
  uint8_t tag_ = kEmpty;
};

static_assert(sizeof(EdgeCells) == 40);

struct Edge {
  Edge() = default;
  Edge(NodeId from, NodeId to, EdgeCategoryId category, Confidence confidence = Confidence::Strong,
       EdgeCells cells = {}) noexcept
      : from(from), to(to), cells(std::move(cells)), confidence(confidence), category(category) {}

  NodeId from;
  NodeId to;
  // in attachment order; the order is significant
  [[no_unique_address]] EdgeCells cells;
  // Kept in the list's spare bytes.
  Confidence confidence = Confidence::Strong;
  EdgeCategoryId category;

  // The first cell of `type` in list order, or null.
  const Cell* cell(CellTypeId type) const {
    for (const Cell& c : cells)
      if (c.cell_type == type) return &c;
    return nullptr;
  }

  // Appends `c` (never replacing a cell of the same type) and hands the edge
  // back, so an edge can be built in one expression.
  Edge with_cell(Cell c) && {
    cells.push_back(std::move(c));
    return std::move(*this);
  }
  Edge with_cell(Cell c) const& {
    Edge e = *this;
    e.cells.push_back(std::move(c));
    return e;
  }

  friend bool operator==(const Edge& a, const Edge& b) {
    return a.from == b.from && a.to == b.to && a.category == b.category && a.confidence == b.confidence &&
           a.cells == b.cells;
  }
  template <typename H>
  friend H AbslHashValue(H h, const Edge& e) {
    h = H::combine(std::move(h), e.from, e.to, e.category, static_cast<uint8_t>(e.confidence));
    return H::combine_contiguous(std::move(h), e.cells.data(), e.cells.size());
  }
};

// Edge lists grow by moving their records: a move that may throw would make
// them copy every cell instead.
static_assert(std::is_nothrow_move_constructible_v<Edge>);
static_assert(sizeof(Edge) == 56);

// The canonical order: from, to, category, confidence ordinal, then the cell
// lists lexicographically (cell type, payload ordinal, payload bytes; a prefix
// list sorts first). Equal under this order means equal in every field, so any
// sort gives the same sequence.
std::strong_ordering canonical_edge_cmp(const Edge& a, const Edge& b);

// `canonical_edge_cmp(a, b) < 0`, for std::sort.
struct CanonicalEdgeLess {
  bool operator()(const Edge& a, const Edge& b) const { return canonical_edge_cmp(a, b) < 0; }
};

size_t hash_edge(const Edge& e);

}  // namespace tarv_core

template <>
struct std::hash<tarv_core::Edge> {
  size_t operator()(const tarv_core::Edge& e) const noexcept { return tarv_core::hash_edge(e); }
};
