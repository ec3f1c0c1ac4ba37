#include "code-domain/src/id_text_map.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tarv_code_domain {
namespace {

// Blocks grow from small, as most maps are one file's, to this.
constexpr size_t kFirstBlock = 256;
constexpr size_t kLargestBlock = size_t{64} << 10;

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
  for (const auto& [id, text] : other.slots_) slots_.emplace(id, store(text));
  return *this;
}

std::string_view IdTextMap::at(tarv_core::NodeId id) const {
  auto it = slots_.find(id);
  if (it == slots_.end()) throw std::out_of_range("IdTextMap::at: no text for the id");
  return it->second;
}

IdTextMap::TextRef IdTextMap::operator[](tarv_core::NodeId id) {
  auto [it, fresh] = slots_.try_emplace(id);
  return TextRef(this, &it->second);
}

std::pair<IdTextMap::const_iterator, bool> IdTextMap::insert_or_assign(tarv_core::NodeId id, std::string_view text) {
  auto [it, fresh] = slots_.try_emplace(id);
  put(it->second, text);
  return {it, fresh};
}

std::pair<IdTextMap::const_iterator, bool> IdTextMap::try_emplace(tarv_core::NodeId id, std::string_view text) {
  auto [it, fresh] = slots_.try_emplace(id);
  if (fresh) put(it->second, text);
  return {it, fresh};
}

void IdTextMap::clear() {
  slots_.clear();
  blocks_.clear();
  room_ = nullptr;
  left_ = 0;
  next_block_ = 0;
  block_bytes_ = 0;
}

std::string_view IdTextMap::store(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > left_) {
    next_block_ = next_block_ == 0 ? kFirstBlock : std::min(next_block_ * 2, kLargestBlock);
    const size_t size = std::max(text.size(), next_block_);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    room_ = blocks_.back().get();
    left_ = size;
    block_bytes_ += size;
  }
  std::memcpy(room_, text.data(), text.size());
  const std::string_view stored(room_, text.size());
  room_ += text.size();
  left_ -= text.size();
  return stored;
}

bool operator==(const IdTextMap& a, const IdTextMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [id, text] : a.slots_) {
    auto it = b.slots_.find(id);
    if (it == b.slots_.end() || it->second != text) return false;
  }
  return true;
}

}  // namespace tarv_code_domain
