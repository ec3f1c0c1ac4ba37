#pragma once
// The call sites a build leaves unbound, kept compact for as long as the
// graph lives: a site is its caller, its line, its qualifier's variant and
// the places of its texts, 25 bytes where a CallSite is 88, and the texts
// lie one after another. The list is made of blocks, each with its own
// texts, so that sites gathered apart (on several threads, one run each)
// join without being copied.
//
// Sites are read as views, in the order they were added. A view holds until
// the list is next written.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"

namespace tarv_code_domain {

class SiteList {
 public:
  // One site as stored. `first` and `second` are the qualifier's texts in
  // its order: the one text of Bare, SelfMethod and SuperMethod (`second`
  // empty), else base or receiver, then name.
  struct View {
    NodeId from;
    uint32_t line = 0;
    uint8_t kind = 0;  // the qualifier's variant number
    std::string_view first;
    std::string_view second;

    bool two_texts() const { return SiteList::two_texts(kind); }
    // The member or plain name, as `CallQualifier::name`.
    std::string_view name() const { return two_texts() ? second : first; }
    // The site made again.
    CallSite site() const;
  };

 private:
  struct Texts {
    uint32_t at = 0;
    uint32_t first_len = 0;
    uint32_t second_len = 0;
  };
  struct Block {
    std::vector<NodeId> from;
    std::vector<uint32_t> lines;
    std::vector<uint8_t> kinds;
    std::vector<Texts> texts;
    // Not a string: a short string keeps its bytes inside itself, and they
    // would move with the block.
    std::vector<char> bytes;

    size_t size() const { return from.size(); }
    void reserve(size_t sites, size_t text_bytes);
    // False when the texts would pass the reach of a place.
    bool fits(size_t text_bytes) const;
    void push(NodeId caller, uint32_t line, uint8_t kind, std::string_view first, std::string_view second);
    void push(const CallSite& s);
    View view(size_t i) const;
  };

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = View;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = View;

    const_iterator() = default;
    View operator*() const { return list_->blocks_[block_].view(at_); }
    const_iterator& operator++() {
      if (++at_ == list_->blocks_[block_].size()) {
        ++block_;
        at_ = 0;
        skip_empty();
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.block_ == b.block_ && a.at_ == b.at_;
    }

   private:
    friend class SiteList;
    const_iterator(const SiteList* list, size_t block, size_t at) : list_(list), block_(block), at_(at) { skip_empty(); }
    // A block reserved and not yet filled holds no site.
    void skip_empty() {
      while (block_ < list_->blocks_.size() && list_->blocks_[block_].size() == 0) ++block_;
    }
    const SiteList* list_ = nullptr;
    size_t block_ = 0;
    size_t at_ = 0;
  };

  SiteList() = default;
  SiteList(const SiteList&) = default;
  SiteList& operator=(const SiteList&) = default;
  // A list moved from is left empty.
  SiteList(SiteList&& other) noexcept { swap(other); }
  SiteList& operator=(SiteList&& other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }
  // The sites in order, as one block.
  explicit SiteList(std::span<const CallSite> sites);
  SiteList(std::initializer_list<CallSite> sites) : SiteList(std::span<const CallSite>(sites.begin(), sites.size())) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return {this, 0, 0}; }
  const_iterator end() const { return {this, blocks_.size(), 0}; }
  // The site at `i`, and an iterator from there; `i` below `size()`.
  View operator[](size_t i) const;
  const_iterator iterator_at(size_t i) const;
  View back() const { return (*this)[size_ - 1]; }

  // A qualifier's texts in the order a view holds them (`second` empty for
  // the one-text variants), and their bytes.
  static std::pair<std::string_view, std::string_view> texts_of(const CallQualifier& q);
  // The kind a view holds for qualifier variant `T`.
  template <typename T>
  static constexpr uint8_t kind_of() {
    return kind_in<T>(static_cast<const decltype(CallQualifier::v)*>(nullptr));
  }
  // Whether qualifier variant `kind` has a second text (Attribute,
  // ComplexReceiver).
  static constexpr bool two_texts(uint8_t kind) { return kind >= 3; }
  static size_t text_size(const CallQualifier& q);
  // Room for `sites` more sites with `text_bytes` of texts, added one by one.
  void reserve(size_t sites, size_t text_bytes);
  // Adds `s` after the others.
  void push_back(const CallSite& s);
  // Adds a site read from a list (this one's included) after the others.
  void push_back(const View& v);
  // Adds `sites` after the others, as a block of their exact size.
  void append(std::span<const CallSite> sites);
  // Adds the sites of `other` after these, taking its blocks over, and
  // leaves `other` empty.
  void append(SiteList&& other);
  void clear();
  // Keeps the first `n` sites; the blocks past them are freed.
  void truncate(size_t n);
  void swap(SiteList& other) noexcept {
    blocks_.swap(other.blocks_);
    parts_.swap(other.parts_);
    starts_.swap(other.starts_);
    std::swap(size_, other.size_);
  }
  // Every site made again, in order; the list is left empty.
  std::vector<CallSite> take();
  std::vector<CallSite> to_vector() const;

  // A list filled in parts, each made on a thread of its own: `open_parts`
  // makes `n` empty parts in place of the list, `put_part` makes `part`
  // part `k` (distinct parts may be put side by side; nothing else may read
  // or write the list meanwhile), and `close_parts` makes the list of them,
  // in part order.
  void open_parts(size_t n);
  void put_part(size_t k, SiteList&& part);
  void close_parts();
  // Gives back the texts' unused room.
  void shrink_texts();

  // The callers of the sites, block by block, to be renamed in place: the
  // blocks may be worked on side by side.
  size_t block_count() const { return blocks_.size(); }
  std::span<NodeId> callers(size_t block) { return blocks_[block].from; }

  // The same sites in the same order, however they are split into blocks.
  friend bool operator==(const SiteList& a, const SiteList& b);

 private:
  template <typename T, typename... Ts>
  static constexpr uint8_t kind_in(const std::variant<Ts...>*) {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    for (uint8_t i = 0; i < sizeof...(Ts); ++i)
      if (same[i]) return i;
    return UINT8_MAX;
  }
  // The block the next site goes in: the last, or a new one where its texts
  // would pass the last's reach.
  Block& room_for(size_t text_bytes);
  void count();

  std::vector<Block> blocks_;  // only the last may be empty, reserved
  std::vector<SiteList> parts_;  // between `open_parts` and `close_parts`
  std::vector<size_t> starts_;  // of each block, among all sites
  size_t size_ = 0;
};

}  // namespace tarv_code_domain
