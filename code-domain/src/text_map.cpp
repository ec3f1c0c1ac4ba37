#include "code-domain/src/text_map.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace tarv_code_domain {

namespace {

// The places are 32-bit: a map of one scope's texts stays far below it.
uint32_t checked(size_t n) {
  if (n > UINT32_MAX) throw std::length_error("TextMap: past 4 GiB");
  return static_cast<uint32_t>(n);
}

}  // namespace

TextMap::TextMap(const TextMap& other) {
  if (!other.empty()) block_ = other.rebuilt(other.size(), other.live_bytes());
}

TextMap& TextMap::operator=(const TextMap& other) {
  if (this != &other) TextMap(other).swap(*this);
  return *this;
}

TextMap::TextMap(std::initializer_list<value_type> entries) {
  reserve(entries.size());
  for (const auto& [k, v] : entries) try_emplace(k, v);
}

void TextMap::release() noexcept {
  ::operator delete(block_);
  block_ = nullptr;
}

size_t TextMap::live_bytes() const {
  size_t live = 0;
  for (size_t i = 0; i < size(); ++i) live += entries()[i].key_len + entries()[i].value_len;
  return live;
}

char* TextMap::rebuilt(size_t entry_room, size_t text_room) const {
  const size_t bytes = sizeof(Head) + entry_room * sizeof(Entry) + text_room;
  char* block = static_cast<char*>(::operator new(bytes));
  Head& h = *reinterpret_cast<Head*>(block);
  h = Head{0, checked(entry_room), 0, checked(text_room)};
  auto* out = reinterpret_cast<Entry*>(block + sizeof(Head));
  char* texts_out = block + sizeof(Head) + entry_room * sizeof(Entry);
  const size_t n = size();
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = entries()[i];
    Entry& o = out[i];
    o.key_len = e.key_len;
    o.value_len = e.value_len;
    o.key_at = h.text_size;
    std::memcpy(texts_out + h.text_size, texts() + e.key_at, e.key_len);
    h.text_size += e.key_len;
    o.value_at = h.text_size;
    std::memcpy(texts_out + h.text_size, texts() + e.value_at, e.value_len);
    h.text_size += e.value_len;
  }
  h.size = static_cast<uint32_t>(n);
  return block;
}

void TextMap::make_room(size_t entries_wanted, size_t text_wanted) {
  if (block_ && entries_wanted <= head().entry_room && text_wanted <= head().text_room) return;
  // Each room doubles when it is short, and stays as it is otherwise.
  auto grown = [](size_t wanted, size_t room, size_t least) {
    return wanted <= room ? room : std::max({wanted, 2 * room, least});
  };
  grow_to(grown(entries_wanted, block_ ? head().entry_room : 0, 2),
          grown(text_wanted, block_ ? head().text_room : 0, 16));
}

void TextMap::grow_to(size_t entry_room, size_t text_room) {
  const Head h{block_ ? head().size : 0, checked(entry_room), block_ ? head().text_size : 0, checked(text_room)};
  char* block = static_cast<char*>(::operator new(sizeof(Head) + entry_room * sizeof(Entry) + text_room));
  if (block_) {
    // Entries and texts move as they are: every place stays good.
    std::memcpy(block + sizeof(Head), entries(), h.size * sizeof(Entry));
    std::memcpy(block + sizeof(Head) + entry_room * sizeof(Entry), texts(), h.text_size);
  }
  *reinterpret_cast<Head*>(block) = h;
  ::operator delete(block_);
  block_ = block;
}

void TextMap::reserve(size_t n) { make_room(std::max(n, size()), text_bytes()); }

void TextMap::reserve(size_t n, size_t text) {
  if (block_ && n <= head().entry_room && text <= head().text_room) return;
  // Exactly the room asked for, where `make_room` would double.
  grow_to(std::max({n, size(), block_ ? size_t{head().entry_room} : 0}),
          std::max({text, text_bytes(), block_ ? size_t{head().text_room} : 0}));
}

size_t TextMap::lower_bound(std::string_view key) const {
  size_t lo = 0, hi = size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (key_of(entries()[mid]) < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

TextMap::const_iterator TextMap::find(std::string_view key) const {
  const size_t at = lower_bound(key);
  if (at < size() && key_of(entries()[at]) == key) return {this, at};
  return end();
}

std::string_view TextMap::at(std::string_view key) const {
  const auto it = find(key);
  if (it == end()) throw std::out_of_range("TextMap::at: no such key");
  return it->second;
}

bool TextMap::owns(std::string_view text) const {
  if (!block_ || text.empty()) return false;
  const char* from = texts();
  return std::less_equal<const char*>()(from, text.data()) &&
         std::less<const char*>()(text.data(), from + head().text_room);
}

uint32_t TextMap::append(std::string_view text) {
  Head& h = head();
  const uint32_t at = h.text_size;
  if (!text.empty()) std::memcpy(texts() + at, text.data(), text.size());
  h.text_size = checked(size_t{at} + text.size());
  return at;
}

std::pair<TextMap::const_iterator, bool> TextMap::try_emplace(std::string_view key, std::string_view value) {
  const size_t at = lower_bound(key);
  if (at < size() && key_of(entries()[at]) == key) return {{this, at}, false};
  if (owns(key) || owns(value)) {
    // Texts read from this map would move with the room they are in.
    const std::string k(key), v(value);
    return try_emplace(k, v);
  }
  // The room is made first, so a failed allocation leaves the map as it was.
  make_room(size_t{size()} + 1, size_t{text_bytes()} + key.size() + value.size());
  Entry e;
  e.key_len = checked(key.size());
  e.value_len = checked(value.size());
  e.key_at = append(key);
  e.value_at = value.empty() ? e.key_at : append(value);
  Entry* list = entries();
  const size_t n = size();
  std::memmove(list + at + 1, list + at, (n - at) * sizeof(Entry));
  list[at] = e;
  ++head().size;
  return {{this, at}, true};
}

std::pair<TextMap::const_iterator, bool> TextMap::insert_or_assign(std::string_view key, std::string_view value) {
  auto [it, fresh] = try_emplace(key, value);
  if (!fresh) assign(it, value);
  return {it, fresh};
}

void TextMap::assign(const_iterator it, std::string_view value) {
  const size_t at = it.at_;
  if (value.size() <= entries()[at].value_len) {
    // The new value fits where the old one was (the empty one always does).
    // `value` may be a view of the old one: the bytes move within it.
    Entry& e = entries()[at];
    if (!value.empty()) std::memmove(texts() + e.value_at, value.data(), value.size());
    e.value_len = static_cast<uint32_t>(value.size());
    return;
  }
  if (owns(value)) {
    const std::string copy(value);
    assign(it, copy);
    return;
  }
  make_room(size(), size_t{text_bytes()} + value.size());
  Entry& e = entries()[at];
  e.value_at = append(value);
  e.value_len = static_cast<uint32_t>(value.size());
}

void TextMap::assign(std::span<const value_type> list) {
  size_t text = 0;
  bool ascending = true;
  for (size_t i = 0; i < list.size(); ++i) {
    text += list[i].first.size() + list[i].second.size();
    if (i > 0 && !(list[i - 1].first < list[i].first)) ascending = false;
  }
  if (list.empty()) {
    release();
    return;
  }
  if (ascending) {
    // Keys in order, as a stored map is written: the entries are laid down
    // one after another, each text after the one before, with no search.
    const size_t n = list.size();
    const Head head{checked(n), checked(n), checked(text), checked(text)};
    char* block = static_cast<char*>(::operator new(sizeof(Head) + n * sizeof(Entry) + text));
    *reinterpret_cast<Head*>(block) = head;
    auto* out = reinterpret_cast<Entry*>(block + sizeof(Head));
    char* texts_out = block + sizeof(Head) + n * sizeof(Entry);
    uint32_t at = 0;
    for (size_t i = 0; i < n; ++i) {
      const auto& [k, v] = list[i];
      Entry& e = out[i];
      e.key_at = at;
      e.key_len = static_cast<uint32_t>(k.size());
      if (!k.empty()) std::memcpy(texts_out + at, k.data(), k.size());
      at += e.key_len;
      e.value_at = at;
      e.value_len = static_cast<uint32_t>(v.size());
      if (!v.empty()) std::memcpy(texts_out + at, v.data(), v.size());
      at += e.value_len;
    }
    ::operator delete(block_);
    block_ = block;
    return;
  }
  TextMap made;
  made.reserve(list.size(), text);
  for (const auto& [k, v] : list) made.insert_or_assign(k, v);
  swap(made);
}

void TextMap::pack() {
  if (!block_) return;
  if (empty()) {
    release();
    return;
  }
  const size_t live = live_bytes();
  const Head& h = head();
  if (h.entry_room == h.size && h.text_room == live && h.text_size == live) return;
  char* block = rebuilt(size(), live);
  ::operator delete(block_);
  block_ = block;
}

bool operator==(const TextMap& a, const TextMap& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a.entry(i) != b.entry(i)) return false;
  return true;
}

}  // namespace tarv_code_domain
