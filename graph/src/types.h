#pragma once
// The graph of one language group of one repository, as the binders build it:
// the merged parses, their navigation index, the symbol table the binders
// consult, and the call sites and references no binder could settle yet.
//
// Plain records on purpose: every binder reads and writes the fields it
// needs, one at a time on the group's build thread. A node's kind, name,
// qname and parent live in `nav`; an id without a kind there matches no kind
// test anywhere in the build.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>
#include <absl/strings/string_view.h>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "code-domain/src/handed_text.h"
#include "code-domain/src/id_text_map.h"
#include "code-domain/src/site_list.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_graph::types {

using tarv_core::NodeId;
using tarv_core::RepoId;

// The key form for looking a text up in a map keyed by std::string.
inline absl::string_view key(std::string_view s) { return absl::string_view(s.data(), s.size()); }

// Short name -> declaration, per scope. The names are packed one after
// another in blocks the map owns, and a slot holds the word that places its
// name and the id: 16 bytes, where a slot holding a string is 40, and no
// name is an allocation of its own. Names are looked up by any text.
//
// A stored name never moves: a view of it stays good for as long as the map
// lives, through later inserts, erasures and moves of the map (a copy stores
// its names anew). The room of an erased name is only given back when the
// map is cleared. Entries are handed out as values made from their slots.
class NameMap {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return absl::Hash<absl::string_view>{}(key(s)); }
    size_t operator()(uint64_t word) const { return (*this)(tarv_code_domain::packed_text::view(word)); }
  };
  struct Eq {
    using is_transparent = void;
    static std::string_view text(std::string_view s) { return s; }
    static std::string_view text(uint64_t word) { return tarv_code_domain::packed_text::view(word); }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return text(a) == text(b);
    }
  };
  using Slots = absl::flat_hash_map<uint64_t, NodeId, Hash, Eq>;

  // Any text a caller looks a name up by.
  template <typename K>
  static std::string_view text_of(const K& k) {
    if constexpr (std::is_convertible_v<const K&, std::string_view>)
      return std::string_view(k);
    else
      return std::string_view(k.data(), k.size());
  }

  template <bool Const>
  class Iter {
    using At = std::conditional_t<Const, Slots::const_iterator, Slots::iterator>;
    using Id = std::conditional_t<Const, const NodeId&, NodeId&>;

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<tarv_code_domain::HandedText, NodeId>;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    // What `->` reaches: the name, made for the reader, and the slot's id.
    struct pointer {
      struct Entry {
        tarv_code_domain::HandedText first;
        Id second;
      } entry;
      const Entry* operator->() const { return &entry; }
    };

    Iter() = default;
    template <bool C = Const, typename = std::enable_if_t<C>>
    Iter(const Iter<false>& other) : at_(other.at_) {}  // NOLINT: an iterator converts to a const one
    value_type operator*() const { return {tarv_code_domain::packed_text::view(at_->first), at_->second}; }
    pointer operator->() const { return {{tarv_code_domain::packed_text::view(at_->first), at_->second}}; }
    Iter& operator++() {
      ++at_;
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++at_;
      return old;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.at_ == b.at_; }

   private:
    friend class NameMap;
    friend class Iter<true>;
    explicit Iter(At at) : at_(at) {}
    At at_;
  };

 public:
  using key_type = std::string_view;
  using mapped_type = NodeId;
  using value_type = std::pair<tarv_code_domain::HandedText, NodeId>;
  using size_type = size_t;
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  NameMap() = default;
  NameMap(std::initializer_list<std::pair<std::string_view, NodeId>> items) {
    for (const auto& [name, id] : items) try_emplace(name, id);
  }
  NameMap(const NameMap& other) { *this = other; }
  NameMap& operator=(const NameMap& other) {
    if (this == &other) return *this;
    clear();
    size_t bytes = 0;
    for (const auto& [word, id] : other.slots_) bytes += tarv_code_domain::packed_text::stored_size(Eq::text(word));
    reserve(other.size(), bytes);
    for (const auto& [word, id] : other.slots_) slots_.emplace(store(Eq::text(word)), id);
    return *this;
  }
  // A map moved from is left empty.
  NameMap(NameMap&& other) noexcept
      : slots_(std::move(other.slots_)), block_(std::exchange(other.block_, nullptr)) {}
  NameMap& operator=(NameMap&& other) noexcept {
    if (this != &other) NameMap(std::move(other)).swap(*this);
    return *this;
  }
  ~NameMap() { release(); }
  void swap(NameMap& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(block_, other.block_);
  }

  iterator begin() { return iterator(slots_.begin()); }
  iterator end() { return iterator(slots_.end()); }
  const_iterator begin() const { return const_iterator(slots_.begin()); }
  const_iterator end() const { return const_iterator(slots_.end()); }
  size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  size_t capacity() const { return slots_.capacity(); }
  // Bytes the names' blocks hold, the unused room and erased names included.
  size_t block_bytes() const {
    size_t n = 0;
    for (const char* b = block_; b; b = reinterpret_cast<const Head*>(b)->before)
      n += reinterpret_cast<const Head*>(b)->room;
    return n;
  }
  void reserve(size_t entries) { slots_.reserve(entries); }
  // Room for `entries` names of `name_bytes` bytes in all, so that filling
  // the map to that allocates nothing more.
  void reserve(size_t entries, size_t name_bytes) {
    slots_.reserve(entries);
    if (name_bytes > left()) add_block(name_bytes);
  }
  void clear() {
    slots_.clear();
    release();
  }

  template <typename K>
  iterator find(const K& name) {
    return iterator(slots_.find(text_of(name)));
  }
  template <typename K>
  const_iterator find(const K& name) const {
    return const_iterator(slots_.find(text_of(name)));
  }
  template <typename K>
  bool contains(const K& name) const {
    return slots_.contains(text_of(name));
  }
  template <typename K>
  size_t count(const K& name) const {
    return contains(name) ? 1 : 0;
  }
  // The id of `name`; throws std::out_of_range when it is not there.
  template <typename K>
  const NodeId& at(const K& name) const {
    auto it = slots_.find(text_of(name));
    if (it == slots_.end()) throw std::out_of_range("NameMap::at: no such name");
    return it->second;
  }

  // Adds `name` with `id` unless it is there; the entry and whether it is new.
  template <typename K>
  std::pair<iterator, bool> try_emplace(const K& name, NodeId id = {}) {
    const std::string_view text = text_of(name);
    // The room comes first, so that the table is never left half written; a
    // name already there needs none.
    const size_t bytes = tarv_code_domain::packed_text::stored_size(text);
    if (bytes > left()) {
      if (auto at = slots_.find(text); at != slots_.end()) return {iterator(at), false};
      grow(bytes);
    }
    bool fresh = false;
    auto it = slots_.lazy_emplace(text, [&](const Slots::constructor& make) {
      fresh = true;
      make(store(text), id);
    });
    return {iterator(it), fresh};
  }
  template <typename K>
  std::pair<iterator, bool> emplace(const K& name, NodeId id) {
    return try_emplace(name, id);
  }
  // Adds `name` with `id`, or gives the entry there `id`.
  template <typename K>
  std::pair<iterator, bool> insert_or_assign(const K& name, NodeId id) {
    auto made = try_emplace(name, id);
    if (!made.second) made.first.at_->second = id;
    return made;
  }
  // The id of `name`, a zero one inserted when there is none.
  template <typename K>
  NodeId& operator[](const K& name) {
    return try_emplace(name).first.at_->second;
  }
  template <typename K>
  size_t erase(const K& name) {
    return slots_.erase(text_of(name));
  }
  void erase(const_iterator at) { slots_.erase(at.at_); }

  friend bool operator==(const NameMap& a, const NameMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [word, id] : a.slots_) {
      auto it = b.slots_.find(Eq::text(word));
      if (it == b.slots_.end() || it->second != id) return false;
    }
    return true;
  }

 private:
  // Each block begins with its head: the block before it and the room it
  // has and uses; the names follow.
  struct Head {
    char* before = nullptr;
    uint32_t room = 0;
    uint32_t used = 0;
  };
  // A first block with its head is one small allocation: most maps hold a
  // few short names.
  static constexpr size_t kFirstBlock = 40;
  static constexpr size_t kLargestBlock = size_t{16} << 10;

  Head& head() const { return *reinterpret_cast<Head*>(block_); }
  size_t left() const { return block_ ? head().room - head().used : 0; }
  // Room for a name of `bytes` met while the map grows: the next block of a
  // growing run, or one of just the name's size when that is larger.
  void grow(size_t bytes) {
    const size_t next = block_ ? std::min<size_t>(size_t{head().room} * 2, kLargestBlock) : kFirstBlock;
    add_block(std::max(bytes, next));
  }
  // Makes a block of exactly `room` bytes the room names go to.
  void add_block(size_t room) {
    if (room > UINT32_MAX) throw std::length_error("NameMap: names too long");
    char* made = static_cast<char*>(::operator new(sizeof(Head) + room));
    if (!tarv_code_domain::packed_text::placeable(made, sizeof(Head) + room)) {
      ::operator delete(made);
      throw std::bad_alloc();
    }
    new (made) Head{block_, static_cast<uint32_t>(room), 0};
    block_ = made;
  }
  // Where `text` is stored from now on; the room must be there.
  uint64_t store(std::string_view text) noexcept {
    if (text.empty()) return 0;
    Head& h = head();
    const uint64_t word = tarv_code_domain::packed_text::write(block_ + sizeof(Head) + h.used, text);
    h.used += static_cast<uint32_t>(tarv_code_domain::packed_text::stored_size(text));
    return word;
  }
  void release() noexcept {
    while (block_) {
      char* before = head().before;
      ::operator delete(block_);
      block_ = before;
    }
  }

  Slots slots_;
  char* block_ = nullptr;  // the newest block, the others chained behind it
};

// The name index. There is deliberately no repository-wide short-name map:
// the few lookups that need one build it for the length of their run.
struct SymbolTable {
  // Module qname (and the unambiguous extension-less alias) -> MODULE id.
  NameMap modules;
  // MODULE or PACKAGE id -> child name -> child, any kind.
  absl::flat_hash_map<NodeId, NameMap> module_members;
  // CLASS, STRUCT or ENUM id -> METHOD name -> method.
  absl::flat_hash_map<NodeId, NameMap> type_members;
  // INTERFACE id -> METHOD name -> method; only interfaces with methods.
  absl::flat_hash_map<NodeId, NameMap> interface_members;
  // Importing MODULE id -> local name -> the node the import bound. A
  // FUNCTION or METHOD has a table of its own for the imports made in its
  // body (Python's), read over its module's.
  absl::flat_hash_map<NodeId, NameMap> import_bindings;
  // Declaration under a package shared by several files -> its file's MODULE.
  // Build time only: stores keep the other maps and restore this one empty.
  absl::flat_hash_map<NodeId, NodeId> home_modules;

  friend bool operator==(const SymbolTable&, const SymbolTable&) = default;
};

struct RepoGraph {
  RepoId repo;
  // At most one record per id, in order of first appearance.
  std::vector<tarv_core::Node> nodes;
  // Parser edges in file order, then whatever the binders append; repeats allowed.
  std::vector<tarv_core::Edge> edges;
  tarv_code_domain::CodeNav nav;
  SymbolTable symbols;
  tarv_code_domain::SiteList unresolved_calls;
  std::vector<tarv_code_domain::UnresolvedRef> unresolved_refs;
  // Members read through an accessor (TS get/set, Kotlin custom getters).
  absl::flat_hash_set<NodeId> accessors;

  friend bool operator==(const RepoGraph&, const RepoGraph&) = default;
};

// Why a build driver gave no graph. The drivers of this component always
// succeed; the variant exists for drivers that can refuse a group.
struct GraphError {
  struct ModuleQnameCollision {
    std::string qname;
    friend bool operator==(const ModuleQnameCollision&, const ModuleQnameCollision&) = default;
  };
  ModuleQnameCollision v;

  // "module qname collision: <qname>".
  std::string display() const { return "module qname collision: " + v.qname; }
  friend bool operator==(const GraphError&, const GraphError&) = default;
};

}  // namespace tarv_graph::types
