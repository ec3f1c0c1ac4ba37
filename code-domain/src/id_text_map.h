#pragma once
// Texts keyed by node id, for tables that hold one short text per node (its
// name, its qualified name). The texts are packed one after another in
// blocks the map owns, and the table's slots hold the id and one word that
// places its text: a slot is 16 bytes where one holding a view is 24 and one
// holding a string 40, and no text is an allocation of its own.
//
// A stored text never moves: a view of it stays good for as long as the map
// lives, through later inserts, replacements, erasures and moves of the map
// (a copy stores its texts anew). The room of a replaced or erased text is
// only given back when the map is cleared.
#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/handed_text.h"
#include "core/src/node_id.h"

namespace tarv_code_domain {

// A stored text as one word, for tables that pack their texts in blocks of
// their own: its address in the low 48 bits and its length in the high 16. A
// text of `kLongText` bytes or more keeps its length in the 8 bytes stored
// just before it. The empty text is 0.
namespace packed_text {

inline constexpr unsigned kPlaceBits = 48;
inline constexpr uint64_t kPlaceMask = (uint64_t{1} << kPlaceBits) - 1;
inline constexpr uint64_t kLongText = 0xFFFF;

inline std::string_view view(uint64_t word) noexcept {
  const char* at = reinterpret_cast<const char*>(static_cast<uintptr_t>(word & kPlaceMask));
  uint64_t length = word >> kPlaceBits;
  if (length == kLongText) std::memcpy(&length, at - sizeof length, sizeof length);
  return {at, static_cast<size_t>(length)};
}

// The bytes `text` takes in a block: a long text's length comes with it.
inline size_t stored_size(std::string_view text) noexcept {
  return text.size() + (text.size() >= kLongText ? sizeof(uint64_t) : 0);
}

// Writes `text` at `room`, which has `stored_size(text)` bytes, and gives
// the word that places it.
inline uint64_t write(char* room, std::string_view text) noexcept {
  if (text.empty()) return 0;
  uint64_t length = text.size();
  if (length >= kLongText) {
    std::memcpy(room, &length, sizeof length);
    room += sizeof length;
    length = kLongText;
  }
  std::memcpy(room, text.data(), text.size());
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(room)) | (length << kPlaceBits);
}

// Whether a block of `bytes` at `block` can be placed by words.
inline bool placeable(const void* block, size_t bytes) noexcept {
  return ((reinterpret_cast<uintptr_t>(block) + bytes) & ~kPlaceMask) == 0;
}

}  // namespace packed_text

// An entry as an `IdTextMap` hands it out, made for the reader: neither it
// nor its text can have its address taken.
struct HandedEntry {
  tarv_core::NodeId first;
  HandedText second;
  void operator&() const = delete;
};

class IdTextMap {
  // A stored text as one word (`packed_text`).
  using Slots = absl::flat_hash_map<tarv_core::NodeId, uint64_t>;

  static std::string_view text_of(uint64_t stored) noexcept { return packed_text::view(stored); }

 public:
  using key_type = tarv_core::NodeId;
  using mapped_type = std::string_view;
  using value_type = HandedEntry;
  using size_type = size_t;

  // Only read through: texts are written through the map's own calls. An
  // entry is handed out as a value made from its slot, so there is no `->`:
  // no address of an entry or of its text is kept by mistake.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = IdTextMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using pointer = void;

    const_iterator() = default;
    value_type operator*() const { return {at_->first, text_of(at_->second)}; }
    tarv_core::NodeId id() const { return at_->first; }
    std::string_view text() const { return text_of(at_->second); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++at_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

    // The entry's place, one pointer wide, for a reader that keeps many: it
    // reads the entry as the iterator does, while the map is not written.
    class Place {
     public:
      Place() = default;
      value_type operator*() const { return {slot_->first, text_of(slot_->second)}; }
      tarv_core::NodeId id() const { return slot_->first; }
      std::string_view text() const { return text_of(slot_->second); }
      // Where the entry lies, for a reader that fetches it ahead.
      const void* address() const { return slot_; }

     private:
      friend class const_iterator;
      explicit Place(const Slots::value_type* slot) : slot_(slot) {}
      const Slots::value_type* slot_ = nullptr;
    };
    Place place() const { return Place(&*at_); }

   private:
    friend class IdTextMap;
    explicit const_iterator(Slots::const_iterator at) : at_(at) {}
    Slots::const_iterator at_;
  };
  using iterator = const_iterator;

  // The text of one id, read and written in place: what `operator[]` answers.
  class TextRef {
   public:
    TextRef& operator=(std::string_view text) {
      map_->put(*slot_, text);
      return *this;
    }
    TextRef& assign(std::string_view text) { return *this = text; }
    operator std::string_view() const { return text_of(*slot_); }
    std::string_view view() const { return text_of(*slot_); }
    bool empty() const { return *slot_ == 0; }
    size_t size() const { return view().size(); }
    friend bool operator==(const TextRef& a, std::string_view b) { return a.view() == b; }

   private:
    friend class IdTextMap;
    TextRef(IdTextMap* map, uint64_t* slot) : map_(map), slot_(slot) {}
    IdTextMap* map_;
    uint64_t* slot_;
  };

  IdTextMap() = default;
  IdTextMap(std::initializer_list<std::pair<tarv_core::NodeId, std::string_view>> items);
  IdTextMap(const IdTextMap& other);
  IdTextMap& operator=(const IdTextMap& other);
  // A map moved from is left empty.
  IdTextMap(IdTextMap&& other) noexcept { swap(other); }
  IdTextMap& operator=(IdTextMap&& other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }
  void swap(IdTextMap& other) noexcept {
    slots_.swap(other.slots_);
    blocks_.swap(other.blocks_);
    std::swap(room_, other.room_);
    std::swap(left_, other.left_);
    std::swap(next_block_, other.next_block_);
    std::swap(block_bytes_, other.block_bytes_);
    std::swap(text_bytes_, other.text_bytes_);
  }

  const_iterator begin() const { return const_iterator(slots_.begin()); }
  const_iterator end() const { return const_iterator(slots_.end()); }
  const_iterator find(tarv_core::NodeId id) const { return const_iterator(slots_.find(id)); }
  // The stored text of `id`, or none when there is none.
  std::optional<std::string_view> find_text(tarv_core::NodeId id) const {
    auto it = slots_.find(id);
    if (it == slots_.end()) return std::nullopt;
    return text_of(it->second);
  }
  bool contains(tarv_core::NodeId id) const { return slots_.contains(id); }
  size_t count(tarv_core::NodeId id) const { return slots_.count(id); }
  void prefetch(tarv_core::NodeId id) const { slots_.prefetch(id); }
  size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  size_t capacity() const { return slots_.capacity(); }
  // The text of `id`; throws std::out_of_range when there is none.
  std::string_view at(tarv_core::NodeId id) const;

  // The text of `id`, an empty one inserted when there is none.
  TextRef operator[](tarv_core::NodeId id);
  // Stores `text` for `id`, replacing the one there.
  std::pair<const_iterator, bool> insert_or_assign(tarv_core::NodeId id, std::string_view text);
  // Stores `text` for `id` unless `id` has one.
  std::pair<const_iterator, bool> try_emplace(tarv_core::NodeId id, std::string_view text = {});
  std::pair<const_iterator, bool> emplace(tarv_core::NodeId id, std::string_view text) {
    return try_emplace(id, text);
  }
  size_t erase(tarv_core::NodeId id) { return slots_.erase(id); }
  void erase(const_iterator at) { slots_.erase(at.at_); }
  void reserve(size_t n) { slots_.reserve(n); }
  void clear();

  // Moves the texts into one block of their size, so that the map holds no
  // unused room. Views taken before are no longer good.
  void pack();
  // Puts every entry of `other` as `insert_or_assign` would, in its order,
  // and leaves `other` empty. When `other`'s blocks hold little unused room
  // they are taken over, texts in place; otherwise the texts are copied.
  // Views of `other`'s texts are not to be kept past the call.
  void absorb(IdTextMap&& other);

  // Bytes the texts' blocks hold, the unused room included.
  size_t block_bytes() const { return block_bytes_; }

  friend bool operator==(const IdTextMap& a, const IdTextMap& b);

 private:
  static size_t stored_size(std::string_view text) { return packed_text::stored_size(text); }
  // Where `text` is stored from now on.
  uint64_t store(std::string_view text);
  // Makes a block of exactly `bytes` the room the next texts are stored in.
  void make_room(size_t bytes);
  void put(uint64_t& slot, std::string_view text) {
    if (text_of(slot) != text) slot = store(text);
  }

  Slots slots_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* room_ = nullptr;
  size_t left_ = 0;
  size_t next_block_ = 0;
  size_t block_bytes_ = 0;
  size_t text_bytes_ = 0;  // stored in the blocks, replaced texts included
};

}  // namespace tarv_code_domain
