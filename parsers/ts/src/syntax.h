#pragma once
// A thin C++ layer over the tree-sitter runtime: owning parser and tree
// handles, a by-value node view and a cursor. No queries: parsers walk the
// tree themselves, with explicit stacks or the cursor, never by recursion to
// the depth of the input.
#include <tree_sitter/api.h>

#include <absl/container/inlined_vector.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "parsers/ts/src/allocator.h"
#include "parsers/ts/src/languages.h"
#include "third_party/tree-sitter/node_children.h"

namespace tarv_ts {

struct Point {
  uint32_t row = 0;     // 0-based
  uint32_t column = 0;  // 0-based, in bytes
};

// A node of a parsed tree. Cheap to copy; valid while its Tree lives.
class Node {
 public:
  Node() : node_{} {}
  explicit Node(TSNode n) : node_(n) {}

  // The accessors that only read the node's own fields are written here
  // as the runtime writes them: the walks ask them for every node they pass,
  // and a call into the runtime's library for each cost more than the read.
  bool is_null() const { return node_.id == nullptr; }
  explicit operator bool() const { return !is_null(); }

  std::string_view kind() const { return ts_node_type(node_); }
  TSSymbol symbol() const { return tarv_ts_node_symbol(node_); }
  bool is_named() const { return ts_node_is_named(node_); }
  bool is_error() const { return ts_node_is_error(node_); }
  bool is_missing() const { return ts_node_is_missing(node_); }
  bool has_error() const { return ts_node_has_error(node_); }

  uint32_t start_byte() const { return node_.context[0]; }
  uint32_t end_byte() const { return ts_node_end_byte(node_); }
  Point start() const { return {node_.context[1], node_.context[2]}; }
  Point end() const { auto p = ts_node_end_point(node_); return {p.row, p.column}; }
  uint32_t start_row() const { return node_.context[1]; }
  uint32_t end_row() const { return ts_node_end_point(node_).row; }

  // The node's bytes in `source` (the text the tree was parsed from).
  std::string_view text(std::string_view source) const {
    uint32_t b = start_byte(), e = end_byte();
    if (b > source.size() || e > source.size() || b > e) return {};
    return source.substr(b, e - b);
  }

  uint32_t child_count() const { return ts_node_child_count(node_); }
  Node child(uint32_t i) const { return Node(ts_node_child(node_, i)); }
  uint32_t named_child_count() const { return ts_node_named_child_count(node_); }
  Node named_child(uint32_t i) const { return Node(ts_node_named_child(node_, i)); }

  Node field(std::string_view name) const {
    if (is_null()) return Node();
    return field(ts_language_field_id_for_name(ts_node_language(node_), name.data(),
                                               static_cast<uint32_t>(name.size())));
  }
  // The runtime's answer, found without its call per child.
  Node field(TSFieldId id) const { return Node(tarv_ts_node_child_by_field_id(node_, id)); }
  // Field name of the i-th child, or empty.
  std::string_view field_name_for_child(uint32_t i) const {
    const char* f = ts_node_field_name_for_child(node_, i);
    return f ? std::string_view(f) : std::string_view();
  }

  Node parent() const { return Node(ts_node_parent(node_)); }
  Node next_sibling() const { return Node(ts_node_next_sibling(node_)); }
  Node prev_sibling() const { return Node(ts_node_prev_sibling(node_)); }
  Node next_named_sibling() const { return Node(ts_node_next_named_sibling(node_)); }
  Node prev_named_sibling() const { return Node(ts_node_prev_named_sibling(node_)); }

  TSNode raw() const { return node_; }
  bool operator==(const Node& o) const { return node_.tree == o.node_.tree && node_.id == o.node_.id; }

 private:
  TSNode node_;
};

// A tree cursor; owns its tree-sitter cursor state.
class Cursor {
 public:
  explicit Cursor(Node n) : c_(ts_tree_cursor_new(n.raw())) {}
  ~Cursor() { ts_tree_cursor_delete(&c_); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  Node node() const { return Node(ts_tree_cursor_current_node(&c_)); }
  std::string_view field_name() const {
    const char* f = ts_tree_cursor_current_field_name(&c_);
    return f ? std::string_view(f) : std::string_view();
  }
  TSFieldId field_id() const { return ts_tree_cursor_current_field_id(&c_); }
  bool goto_first_child() { return ts_tree_cursor_goto_first_child(&c_); }
  bool goto_next_sibling() { return ts_tree_cursor_goto_next_sibling(&c_); }
  bool goto_parent() { return ts_tree_cursor_goto_parent(&c_); }
  void reset(Node n) { ts_tree_cursor_reset(&c_, n.raw()); }

 private:
  mutable TSTreeCursor c_;
};

class Tree {
 public:
  Tree() = default;
  explicit Tree(TSTree* t) : t_(t) {}
  // A tree whose blocks go back with the open arena is not walked to be freed.
  ~Tree() { if (t_ && !allocator::arena_holds(t_)) ts_tree_delete(t_); }
  Tree(Tree&& o) noexcept : t_(std::exchange(o.t_, nullptr)) {}
  Tree& operator=(Tree&& o) noexcept {
    if (this != &o) { if (t_ && !allocator::arena_holds(t_)) ts_tree_delete(t_); t_ = std::exchange(o.t_, nullptr); }
    return *this;
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  Node root() const { return Node(ts_tree_root_node(t_)); }
  explicit operator bool() const { return t_ != nullptr; }

 private:
  TSTree* t_ = nullptr;
};

// A time budget for every parse the calling thread runs while it lives (the
// build sets one around each file, whichever parser the file goes to),
// counted in the thread's processor time, not the clock's. A parse that has
// used it up is cancelled through the runtime's progress callback and
// `Parser::parse` returns nothing; `cancelled()` then
// tells the budget apart from other failures. An inner budget holds while
// it lives.
class ParseBudget {
 public:
  explicit ParseBudget(uint64_t ms);  // 0: no budget
  ~ParseBudget();
  ParseBudget(const ParseBudget&) = delete;
  ParseBudget& operator=(const ParseBudget&) = delete;

  bool cancelled() const { return cancelled_; }
  // Whether a parse was refused for nesting deeper than `kMaxNesting`.
  bool too_deep() const { return too_deep_; }
  // The memory bound (`parse_memory_bound`) a parse was refused for
  // passing, in bytes, or 0.
  uint64_t memory_passed() const { return memory_passed_; }
  // Whether a budget is set on the calling thread.
  static bool active();
  // Called by the runtime while parsing: true cancels the parse.
  static bool expired(TSParseState* state);
  // The runtime's reader of the text under a budget (`payload` a
  // std::string_view): a piece at a time, nothing more once it is spent.
  static const char* read_piece(void* payload, uint32_t byte, TSPoint point, uint32_t* bytes_read);
  // Notes on the calling thread's budget, if any, that a parse was refused
  // for its nesting.
  static void note_too_deep();
  // Notes that a parse passed the memory bound `bytes`.
  static void note_memory_passed(uint64_t bytes);

 private:
  friend class Parser;

  // Whether the thread's processor time has reached the deadline.
  bool spent() const;

  int64_t deadline_ns_ = 0;
  // Until the coarse clock shows this, the budget cannot be spent (0: no
  // such bound, read the thread's clock).
  int64_t coarse_until_ns_ = 0;
  bool cancelled_ = false;
  bool too_deep_ = false;
  uint64_t memory_passed_ = 0;
  uint32_t asks_ = 0;
  // The last piece of the text handed out to the runtime.
  uint32_t piece_start_ = 0, piece_end_ = 0;
  ParseBudget* saved_ = nullptr;
};

// The deepest bracket nesting a parse takes. The runtime's parse stack and
// the tree, and the records made from them, grow with the depth of the
// input, close to a kilobyte a level: two megabytes of nested brackets took
// nearly a gigabyte for one file. No real source file comes near this depth
// (generated code nests a few hundred levels); one that goes past it is
// refused before any tree is made, which holds a file to about a tenth of a
// gigabyte.
inline constexpr uint32_t kMaxNesting = uint32_t{1} << 17;

// The deepest nesting of (), [] and {} in `source`, stopping once it passes
// `cap`. Brackets inside strings and comments count too: the scan knows no
// grammar, and the cap leaves room for them.
uint32_t bracket_depth(std::string_view source, uint32_t cap);

// The most memory the runtime may take for one parse of `source_bytes` of
// text, inside an arena (see `allocator::ParseBound`).
uint64_t parse_memory_bound(size_t source_bytes);
// The largest bound, whatever the size of the text.
inline constexpr uint64_t kMaxParseMemory = uint64_t{1} << 30;

class Parser {
 public:
  Parser() : p_(new_parser()) {}
  explicit Parser(Grammar g) : Parser() { set_language(g); }
  ~Parser() { ts_parser_delete(p_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  bool set_language(Grammar g) {
    const TSLanguage* l = language(g);
    if (!ts_parser_set_language(p_, l)) return false;
    lang_ = l;
    return true;
  }
  // Parses UTF-8 text. Returns nothing when the runtime gives up (no
  // language set, or the input is larger than 4 GiB), when the calling
  // thread's budget runs out, when the text nests deeper than
  // `kMaxNesting`, or when, inside an arena, the parse takes more memory
  // than `parse_memory_bound` allows.
  std::optional<Tree> parse(std::string_view source) {
    if (source.size() > UINT32_MAX) return std::nullopt;
    if (bracket_depth(source, kMaxNesting) > kMaxNesting) {
      ParseBudget::note_too_deep();
      return std::nullopt;
    }
    TSTree* t = parse_bounded(source);
    if (!t) return std::nullopt;
    return Tree(t);
  }

 private:
  // A runtime parser, on the runtime's own heap (see allocator.h).
  static TSParser* new_parser();
  // The parse under the calling thread's ParseBudget: null once it runs out.
  TSTree* parse_budgeted(std::string_view source);
  // The parse under its memory bound: null when it passes it.
  TSTree* parse_bounded(std::string_view source);

  TSParser* p_;
  const TSLanguage* lang_ = nullptr;
};

// Pre-order walk without recursion, on one cursor. `visit` returns true to
// descend into the node's children, false to skip them. It takes the node,
// or the node and its depth below `root` (0 for `root`), or those and the
// cursor standing on the node (for its field name or id, looked up only when
// asked): walks that keep per-level state (ancestors, open regions) read the
// depth here rather than walking again.
//
// The walk counts the children still to come at each level: the runtime's
// step to a next sibling is its dearest, most of all the one that finds
// none, so the walk climbs to the parent once the last child is behind it,
// and asks no child of a node that has none.
template <typename Visit>
void walk_preorder(Node root, Visit&& visit) {
  if (root.is_null()) return;
  Cursor c(root);
  absl::InlinedVector<uint32_t, 32> left;  // per level below `root`
  auto at = [&](Node n) -> bool {
    const auto depth = static_cast<uint32_t>(left.size());
    if constexpr (std::is_invocable_r_v<bool, Visit&, Node, uint32_t, const Cursor&>)
      return visit(n, depth, std::as_const(c));
    else if constexpr (std::is_invocable_r_v<bool, Visit&, Node, uint32_t>)
      return visit(n, depth);
    else
      return visit(n);
  };
  Node n = c.node();
  for (;;) {
    const uint32_t kids = at(n) ? n.child_count() : 0;
    if (kids > 0 && c.goto_first_child()) {
      left.push_back(kids - 1);
    } else {
      for (;;) {
        if (left.empty()) return;
        if (left.back() > 0 && c.goto_next_sibling()) {
          --left.back();
          break;
        }
        c.goto_parent();
        left.pop_back();
      }
    }
    n = c.node();
  }
}

// Post-order walk without recursion, on one cursor: `visit(node)` sees every
// node under `root` (root included) after all of its children.
template <typename Visit>
void walk_postorder(Node root, Visit&& visit) {
  if (root.is_null()) return;
  Cursor c(root);
  uint32_t depth = 0;
  for (;;) {
    while (c.goto_first_child()) ++depth;
    for (;;) {
      visit(c.node());
      if (depth == 0) return;
      if (c.goto_next_sibling()) break;
      c.goto_parent();
      --depth;
    }
  }
}

// --- Child and text helpers every parser shares. ---
//
// Indexing children one by one (`child(i)`) or stepping through siblings
// costs time proportional to the position in the runtime, so whole listings
// are read in one pass (`ChildList`). The listings that need a child's field
// or stop at the first match use one thread-local cursor, reset per call (a
// fresh cursor per call allocates). Most nodes have a handful of children, so
// the inline vector keeps the listing off the heap too. A listing finishes
// before it returns, so nested listings never share a cursor position.
using Kids = absl::InlinedVector<Node, 8>;

// The children of one node read in one pass over the runtime's own child
// arrays: a cursor pays its bookkeeping at every step, a lookup by index
// steps over every child before the one it gives. The list is exactly what
// a cursor visits below the node (hidden nodes' children in their place,
// aliases and extras as the cursor gives them). Its buffer is kept from one
// fill to the next.
class ChildList {
 public:
  ChildList() = default;
  ChildList(const ChildList&) = delete;
  ChildList& operator=(const ChildList&) = delete;

  // Lists the named children of `n`, or with `named_only` false all of
  // them. False, with the list empty, when the runtime's listing gave up
  // (hidden nodes nested beyond what it follows): the caller then lists them
  // through the cursor.
  bool fill(Node n, bool named_only);
  uint32_t size() const { return size_; }
  Node operator[](uint32_t i) const { return Node(data_[i]); }

 private:
  static constexpr uint32_t kInline = 16;
  TSNode inline_[kInline];
  std::unique_ptr<TSNode[]> heap_;
  uint32_t heap_size_ = 0;
  const TSNode* data_ = inline_;
  uint32_t size_ = 0;
};

// Pushes the named children of `n` (or all of them) onto `out`, in source
// order or, with `reversed`, last first (for a walk whose next node is the
// last one pushed). False, with nothing pushed, when the listing gave up.
template <typename Out>
bool append_children(Node n, bool named_only, Out& out, bool reversed = false) {
  ChildList list;
  if (!list.fill(n, named_only)) return false;
  if (reversed)
    for (uint32_t i = list.size(); i-- > 0;) out.push_back(list[i]);
  else
    for (uint32_t i = 0; i < list.size(); ++i) out.push_back(list[i]);
  return true;
}

// The named children of `n`, in source order.
Kids named_children(Node n);
// Every child of `n`, named or not, in source order.
Kids all_children(Node n);
// The named children of `n` that stand under field `field`, in source order.
Kids field_children(Node n, TSFieldId field);

// The node's source text, or the empty text when it is not valid UTF-8 (or
// the node is null).
std::string_view text_of(Node n, std::string_view source);

// Whether one of the node's anonymous children (a keyword or punctuation)
// has exactly the kind `token`.
bool has_token(Node n, std::string_view token);

// The first named child whose kind is not "comment", or a null node.
Node first_named_non_comment(Node n);

// The first named child of kind `kind`, in source order, or a null node.
Node first_named_child_of_kind(Node n, std::string_view kind);

// Rows stored in records are 32-bit and 0-based; tree-sitter rows already are.
inline uint32_t row_of(Node n) { return n.start_row(); }

// Grammar contract helpers: whether a node kind or field name exists.
inline bool has_kind(Grammar g, std::string_view kind, bool named = true) {
  return ts_language_symbol_for_name(language(g), kind.data(), static_cast<uint32_t>(kind.size()), named) != 0;
}
inline TSFieldId field_id(Grammar g, std::string_view name) {
  return ts_language_field_id_for_name(language(g), name.data(), static_cast<uint32_t>(name.size()));
}

}  // namespace tarv_ts
