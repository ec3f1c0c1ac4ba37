#pragma once
// Texts keyed by node id, for tables that hold one short text per node (its
// name, its qualified name). The texts are packed one after another in
// blocks the map owns, and the table's slots hold the id and a view of its
// text: a slot is 24 bytes where one holding a string is 40, and no text is
// an allocation of its own.
//
// A stored text never moves: a view of it stays good for as long as the map
// lives, through later inserts, replacements, erasures and moves of the map
// (a copy stores its texts anew). The room of a replaced or erased text is
// only given back when the map is cleared.
#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/node_id.h"

namespace tarv_code_domain {

class IdTextMap {
  using Slots = absl::flat_hash_map<tarv_core::NodeId, std::string_view>;

 public:
  using key_type = tarv_core::NodeId;
  using mapped_type = std::string_view;
  using value_type = Slots::value_type;
  using size_type = size_t;
  // Only read through: texts are written through the map's own calls.
  using const_iterator = Slots::const_iterator;
  using iterator = const_iterator;

  // The text of one id, read and written in place: what `operator[]` answers.
  class TextRef {
   public:
    TextRef& operator=(std::string_view text) {
      map_->put(*slot_, text);
      return *this;
    }
    TextRef& assign(std::string_view text) { return *this = text; }
    operator std::string_view() const { return *slot_; }
    std::string_view view() const { return *slot_; }
    bool empty() const { return slot_->empty(); }
    size_t size() const { return slot_->size(); }
    friend bool operator==(const TextRef& a, std::string_view b) { return a.view() == b; }

   private:
    friend class IdTextMap;
    TextRef(IdTextMap* map, std::string_view* slot) : map_(map), slot_(slot) {}
    IdTextMap* map_;
    std::string_view* slot_;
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

  const_iterator begin() const { return slots_.begin(); }
  const_iterator end() const { return slots_.end(); }
  const_iterator find(tarv_core::NodeId id) const { return slots_.find(id); }
  // The stored text of `id`, or null when there is none.
  const std::string_view* find_text(tarv_core::NodeId id) const {
    auto it = slots_.find(id);
    return it == slots_.end() ? nullptr : &it->second;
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
  void erase(const_iterator at) { slots_.erase(at); }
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
  // Where `text` is stored from now on.
  std::string_view store(std::string_view text);
  // Makes a block of exactly `bytes` the room the next texts are stored in.
  void make_room(size_t bytes);
  void put(std::string_view& slot, std::string_view text) {
    if (slot != text) slot = store(text);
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
