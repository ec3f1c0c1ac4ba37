#include "code-domain/src/id_text_map.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace tarv_code_domain {
namespace {

// Blocks grow from small, as most maps are one file's, to this.
constexpr size_t kFirstBlock = 256;
constexpr size_t kLargestBlock = size_t{64} << 10;

}  // namespace

namespace {

// A block whose every address fits a slot's place bits.
std::unique_ptr<char[]> new_block(size_t bytes) {
  auto block = std::make_unique_for_overwrite<char[]>(bytes);
  if (!packed_text::placeable(block.get(), bytes)) throw std::bad_alloc();
  return block;
}

}  // namespace

IdTextMap::IdTextMap(std::initializer_list<std::pair<tarv_core::NodeId, std::string_view>> items) {
  slots_.reserve(items.size());
  for (const auto& [id, text] : items) insert_or_assign(id, text);
}

IdTextMap::IdTextMap(const IdTextMap& other) { *this = other; }

IdTextMap& IdTextMap::operator=(const IdTextMap& other) {
  if (this == &other) return *this;
  clear();
  slots_.reserve(other.size());
  size_t bytes = 0;
  for (const auto& [id, stored] : other.slots_) bytes += stored_size(text_of(stored));
  make_room(bytes);
  for (const auto& [id, stored] : other.slots_) slots_.emplace(id, store(text_of(stored)));
  return *this;
}

void IdTextMap::pack() {
  size_t bytes = 0;
  for (const auto& [id, stored] : slots_) bytes += stored_size(text_of(stored));
  if (blocks_.size() <= 1 && block_bytes_ == bytes) return;
  std::vector<std::unique_ptr<char[]>> old;
  old.swap(blocks_);
  room_ = nullptr;
  left_ = 0;
  block_bytes_ = 0;
  text_bytes_ = 0;
  make_room(bytes);
  for (auto& [id, stored] : slots_) stored = store(text_of(stored));
}

void IdTextMap::absorb(IdTextMap&& other) {
  if (this == &other) return;
  // The slot of an entry a few places ahead is asked for before that entry
  // is put: a merged table is far larger than the cache.
  auto put_all = [&](auto&& put) {
    constexpr size_t kAhead = 8;
    auto ahead = other.slots_.begin();
    for (size_t i = 0; i < kAhead && ahead != other.slots_.end(); ++i, ++ahead) slots_.prefetch(ahead->first);
    for (const auto& [id, stored] : other.slots_) {
      if (ahead != other.slots_.end()) {
        slots_.prefetch(ahead->first);
        ++ahead;
      }
      put(id, stored);
    }
  };
  if (other.text_bytes_ < other.block_bytes_ - other.block_bytes_ / 8) {
    put_all([&](tarv_core::NodeId id, uint64_t stored) { insert_or_assign(id, text_of(stored)); });
    other.clear();
    return;
  }
  // The blocks change hands before any view of them is put.
  blocks_.reserve(blocks_.size() + other.blocks_.size());
  for (auto& block : other.blocks_) blocks_.push_back(std::move(block));
  block_bytes_ += other.block_bytes_;
  text_bytes_ += other.text_bytes_;
  other.blocks_.clear();
  try {
    put_all([&](tarv_core::NodeId id, uint64_t stored) { slots_.insert_or_assign(id, stored); });
  } catch (...) {
    other.clear();
    throw;
  }
  other.clear();
}

std::string_view IdTextMap::at(tarv_core::NodeId id) const {
  auto it = slots_.find(id);
  if (it == slots_.end()) throw std::out_of_range("IdTextMap::at: no text for the id");
  return text_of(it->second);
}

IdTextMap::TextRef IdTextMap::operator[](tarv_core::NodeId id) {
  auto [it, fresh] = slots_.try_emplace(id, 0);
  return TextRef(this, &it->second);
}

std::pair<IdTextMap::const_iterator, bool> IdTextMap::insert_or_assign(tarv_core::NodeId id, std::string_view text) {
  auto [it, fresh] = slots_.try_emplace(id, 0);
  put(it->second, text);
  return {const_iterator(it), fresh};
}

std::pair<IdTextMap::const_iterator, bool> IdTextMap::try_emplace(tarv_core::NodeId id, std::string_view text) {
  auto [it, fresh] = slots_.try_emplace(id, 0);
  if (fresh) put(it->second, text);
  return {const_iterator(it), fresh};
}

void IdTextMap::clear() {
  slots_.clear();
  blocks_.clear();
  room_ = nullptr;
  left_ = 0;
  next_block_ = 0;
  block_bytes_ = 0;
  text_bytes_ = 0;
}

void IdTextMap::make_room(size_t bytes) {
  if (bytes == 0) return;
  blocks_.push_back(new_block(bytes));
  room_ = blocks_.back().get();
  left_ = bytes;
  block_bytes_ += bytes;
}

uint64_t IdTextMap::store(std::string_view text) {
  if (text.empty()) return 0;
  const size_t bytes = stored_size(text);
  if (bytes > left_) {
    next_block_ = next_block_ == 0 ? kFirstBlock : std::min(next_block_ * 2, kLargestBlock);
    const size_t size = std::max(bytes, next_block_);
    blocks_.push_back(new_block(size));
    room_ = blocks_.back().get();
    left_ = size;
    block_bytes_ += size;
  }
  const uint64_t stored = packed_text::write(room_, text);
  text_bytes_ += bytes;
  room_ += bytes;
  left_ -= bytes;
  return stored;
}

bool operator==(const IdTextMap& a, const IdTextMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [id, stored] : a.slots_) {
    auto it = b.slots_.find(id);
    if (it == b.slots_.end() || IdTextMap::text_of(it->second) != IdTextMap::text_of(stored)) return false;
  }
  return true;
}

}  // namespace tarv_code_domain
