#pragma once
// A small map of texts to texts (the locals of one scope, the fields of one
// type), kept compact: one block holds the entries, sorted by key, and the
// texts one after another, each entry the places of its two texts. A scope
// holds a few entries, so a lookup is a binary search; the map is one
// pointer, and one allocation however many entries it holds, where a hash
// map of strings is a slot of 64 bytes an entry and an allocation for each
// long text.
//
// Entries are met in key order. A view read from the map holds until the
// map is next written.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "code-domain/src/handed_text.h"

namespace tarv_code_domain {

class TextMap {
  struct Entry {
    uint32_t key_at = 0;
    uint32_t key_len = 0;
    uint32_t value_at = 0;
    uint32_t value_len = 0;
  };

 public:
  using key_type = std::string_view;
  using mapped_type = std::string_view;
  using value_type = std::pair<std::string_view, std::string_view>;
  using size_type = size_t;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = TextMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    // What `->` reaches: the entry, made for the reader, whose texts cannot
    // have their addresses taken, so that no pointer to one outlives it.
    struct pointer {
      struct Handed {
        HandedText first, second;
      } pair;
      const Handed* operator->() const { return &pair; }
    };

    const_iterator() = default;
    value_type operator*() const { return map_->entry(at_); }
    pointer operator->() const {
      const value_type e = map_->entry(at_);
      return {{e.first, e.second}};
    }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++at_;
      return old;
    }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator& operator+=(difference_type n) {
      at_ = static_cast<size_t>(static_cast<difference_type>(at_) + n);
      return *this;
    }
    const_iterator operator+(difference_type n) const {
      const_iterator out = *this;
      return out += n;
    }
    difference_type operator-(const const_iterator& o) const {
      return static_cast<difference_type>(at_) - static_cast<difference_type>(o.at_);
    }
    value_type operator[](difference_type n) const { return *(*this + n); }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

   private:
    friend class TextMap;
    const_iterator(const TextMap* map, size_t at) : map_(map), at_(at) {}
    const TextMap* map_ = nullptr;
    size_t at_ = 0;
  };
  using iterator = const_iterator;

  TextMap() = default;
  TextMap(const TextMap& other);
  TextMap(TextMap&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  TextMap& operator=(const TextMap& other);
  TextMap& operator=(TextMap&& other) noexcept {
    TextMap(std::move(other)).swap(*this);
    return *this;
  }
  ~TextMap() { release(); }
  // Entries in order; a repeated key keeps its first value, as a hash map's
  // list constructor does.
  TextMap(std::initializer_list<value_type> entries);

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  size_t size() const { return block_ ? head().size : 0; }
  bool empty() const { return size() == 0; }
  void clear() { release(); }
  void reserve(size_t entries);
  // Room for `entries` entries and `text_bytes` bytes of their texts in
  // all, so that filling the map to that allocates nothing more.
  void reserve(size_t entries, size_t text_bytes);

  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }
  size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  // The value of `key`, or none.
  std::optional<std::string_view> find_text(std::string_view key) const {
    const auto it = find(key);
    if (it == end()) return std::nullopt;
    return it->second;
  }
  // The value of `key`; throws std::out_of_range when it is not there.
  std::string_view at(std::string_view key) const;

  // Adds `key` with `value` unless it is there; the entry and whether it is
  // new.
  std::pair<const_iterator, bool> try_emplace(std::string_view key, std::string_view value = {});
  // Adds `key` with `value`, or gives the entry there `value`.
  std::pair<const_iterator, bool> insert_or_assign(std::string_view key, std::string_view value);
  // Gives the entry at `it` the value `value`.
  void assign(const_iterator it, std::string_view value);
  // Holds just `entries`, a later one replacing an earlier one of its key,
  // in room of exactly their size (a decoder's texts, read first).
  void assign(std::span<const value_type> entries);

  // The texts' bytes the map holds, read or not: what `pack` leaves them at
  // is what its entries read.
  size_t text_bytes() const { return block_ ? head().text_size : 0; }
  // Keeps only the texts the entries read, each entry's key and value one
  // after another, in room of exactly their size.
  void pack();

  void swap(TextMap& other) noexcept { std::swap(block_, other.block_); }
  friend bool operator==(const TextMap& a, const TextMap& b);

 private:
  // The block's head; the entries and then the texts follow it.
  struct Head {
    uint32_t size = 0;
    uint32_t entry_room = 0;
    uint32_t text_size = 0;
    uint32_t text_room = 0;
  };
  const Head& head() const { return *reinterpret_cast<const Head*>(block_); }
  Head& head() { return *reinterpret_cast<Head*>(block_); }
  const Entry* entries() const { return reinterpret_cast<const Entry*>(block_ + sizeof(Head)); }
  Entry* entries() { return reinterpret_cast<Entry*>(block_ + sizeof(Head)); }
  const char* texts() const { return block_ + sizeof(Head) + head().entry_room * sizeof(Entry); }
  char* texts() { return block_ + sizeof(Head) + head().entry_room * sizeof(Entry); }

  value_type entry(size_t at) const {
    const Entry& e = entries()[at];
    return {std::string_view(texts() + e.key_at, e.key_len), std::string_view(texts() + e.value_at, e.value_len)};
  }
  std::string_view key_of(const Entry& e) const { return std::string_view(texts() + e.key_at, e.key_len); }
  // Room for `entries` entries and `text` bytes of texts in all, the ones
  // held kept; the texts' places stay as they were.
  void make_room(size_t entries, size_t text);
  // A block of exactly this room, which holds what the map holds.
  void grow_to(size_t entry_room, size_t text_room);
  // A new block of exactly this room, with this map's entries and the
  // texts they read, packed; the map is left as it is.
  char* rebuilt(size_t entry_room, size_t text_room) const;
  // The bytes of the texts the entries read.
  size_t live_bytes() const;
  void release() noexcept;
  // The first entry whose key is not below `key`.
  size_t lower_bound(std::string_view key) const;
  // Whether `text` is a view of this map's texts.
  bool owns(std::string_view text) const;
  // Where `text`, not a view of this map, is written after the texts; the
  // room must be there.
  uint32_t append(std::string_view text);

  char* block_ = nullptr;
};

}  // namespace tarv_code_domain
