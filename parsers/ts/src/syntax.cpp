#include "parsers/ts/src/syntax.h"

#include <algorithm>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/src/unicode.h"
#include "parsers/ts/src/allocator.h"

namespace tarv_ts {
namespace {

// One cursor per thread, reset for each listing. Resetting keeps the
// cursor's stack storage, so listing children allocates nothing once the
// thread's first listing has run.
struct ThreadCursor {
  TSTreeCursor c;
  bool live = false;
  ~ThreadCursor() {
    if (live) ts_tree_cursor_delete(&c);
  }
  TSTreeCursor* at(Node n) {
    if (!live) {
      // Its stack outlives any one file's arena.
      allocator::ArenaPause pause;
      c = ts_tree_cursor_new(n.raw());
      live = true;
    } else {
      ts_tree_cursor_reset(&c, n.raw());
    }
    return &c;
  }
};

thread_local ThreadCursor tl_cursor;

// The cursor visits exactly the node's children, as many as its child count:
// the listing stops at the last of them rather than asking the runtime for a
// sibling beyond it, the dearest of its steps.
template <typename Keep>
Kids collect(Node n, Keep keep) {
  Kids out;
  if (n.is_null()) return out;
  uint32_t left = n.child_count();
  if (left == 0) return out;
  TSTreeCursor* c = tl_cursor.at(n);
  if (!ts_tree_cursor_goto_first_child(c)) return out;
  do {
    Node k(ts_tree_cursor_current_node(c));
    if (keep(k, c)) out.push_back(k);
  } while (--left > 0 && ts_tree_cursor_goto_next_sibling(c));
  return out;
}

// The first child `match` accepts, or a null node.
template <typename Match>
Node first_child(Node n, Match match) {
  if (n.is_null()) return Node();
  uint32_t left = n.child_count();
  if (left == 0) return Node();
  TSTreeCursor* c = tl_cursor.at(n);
  if (!ts_tree_cursor_goto_first_child(c)) return Node();
  do {
    Node k(ts_tree_cursor_current_node(c));
    if (match(k)) return k;
  } while (--left > 0 && ts_tree_cursor_goto_next_sibling(c));
  return Node();
}

}  // namespace

bool ChildList::fill(Node n, bool named_only) {
  size_ = 0;
  if (n.is_null()) return true;
  const uint32_t count = named_only ? n.named_child_count() : n.child_count();
  if (count == 0) return true;
  TSNode* at = inline_;
  if (count > kInline) {
    if (count > heap_size_) {
      heap_ = std::make_unique<TSNode[]>(count);
      heap_size_ = count;
    }
    at = heap_.get();
  }
  // The runtime's counts are kept as its children are summed up, so the
  // listing fills the buffer exactly; should it not, the caller lists the
  // children through the public calls.
  if (tarv_ts_node_children(n.raw(), named_only, at, count) != count) return false;
  data_ = at;
  size_ = count;
  return true;
}

Kids named_children(Node n) {
  Kids out;
  if (!n.is_null() && !append_children(n, true, out))
    return collect(n, [](Node k, TSTreeCursor*) { return k.is_named(); });
  return out;
}

Kids all_children(Node n) {
  Kids out;
  if (!n.is_null() && !append_children(n, false, out))
    return collect(n, [](Node, TSTreeCursor*) { return true; });
  return out;
}

Kids field_children(Node n, TSFieldId field) {
  return collect(n, [field](Node k, TSTreeCursor* c) {
    return k.is_named() && ts_tree_cursor_current_field_id(c) == field;
  });
}

std::string_view text_of(Node n, std::string_view source) {
  if (n.is_null()) return {};
  std::string_view t = n.text(source);
  return tarv_core::unicode::is_valid_utf8(t) ? t : std::string_view();
}

bool has_token(Node n, std::string_view token) {
  return !first_child(n, [token](Node k) { return !k.is_named() && k.kind() == token; }).is_null();
}

Node first_named_non_comment(Node n) {
  return first_child(n, [](Node k) { return k.is_named() && k.kind() != "comment"; });
}

Node first_named_child_of_kind(Node n, std::string_view kind) {
  return first_child(n, [kind](Node k) { return k.is_named() && k.kind() == kind; });
}

}  // namespace tarv_ts

// The parse budget.
#include <time.h>

namespace tarv_ts {

namespace {

thread_local ParseBudget* tl_budget = nullptr;

// The calling thread's processor time: a parse waiting for a core on a busy
// machine spends none of its budget, so the same tree parses the same way
// however loaded the machine is.
int64_t thread_cpu_ns() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The runtime asks every hundred or so steps; reading the thread's clock is
// a system call, so only every so many asks read it.
constexpr uint32_t kAsksPerClockRead = 8;

// Even one read in so many asks was a visible share of a build's processor
// time. A thread uses no more processor time than the clock measures
// passing, and the coarse clock (a read of memory the kernel keeps) lags the
// true one by less than a tick: while it shows less than the budget less
// that slack gone by, the thread's clock cannot show the budget spent, and
// is not read. Without the coarse clock every such ask reads it.
int64_t coarse_ns() {
#ifdef CLOCK_MONOTONIC_COARSE
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return -1;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
#else
  return -1;
#endif
}

// Two of the coarse clock's ticks and ten milliseconds more.
int64_t coarse_slack_ns() {
  static const int64_t slack = [] {
#ifdef CLOCK_MONOTONIC_COARSE
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) == 0)
      return 2 * (static_cast<int64_t>(res.tv_sec) * 1000000000 + res.tv_nsec) + 10000000;
#endif
    return int64_t{-1};
  }();
  return slack;
}

// Under a budget the text is handed out a few kilobytes at a time. The
// runtime asks about the budget only between its steps, and one step can
// read on and on: on a character no token starts with, the lexer is tried
// again at each following character, each try reading over the same run.
// Every try that reads past a piece asks for the next one, and so asks the
// budget; once it is spent the text ends there, and the parse is cancelled.
constexpr uint32_t kBudgetedPiece = 4096;

}  // namespace

const char* ParseBudget::read_piece(void* payload, uint32_t byte, TSPoint, uint32_t* bytes_read) {
  auto* text = static_cast<const std::string_view*>(payload);
  ParseBudget* b = tl_budget;
  *bytes_read = 0;
  if (byte >= text->size()) return "";
  const size_t left = text->size() - byte;
  if (!b) {
    *bytes_read = static_cast<uint32_t>(left);
    return text->data() + byte;
  }
  if (b->cancelled_ || b->spent()) {
    b->cancelled_ = true;
    // Nothing past the last piece is handed out any more. A piece that ends
    // inside a character is read again from that character's start, and the
    // runtime cannot take an empty answer to that: it gets the piece's rest.
    if (byte < b->piece_start_ || byte >= b->piece_end_) return "";
    *bytes_read = static_cast<uint32_t>(std::min<size_t>(left, b->piece_end_ - byte));
    return text->data() + byte;
  }
  *bytes_read = static_cast<uint32_t>(std::min<size_t>(left, kBudgetedPiece));
  b->piece_start_ = byte;
  b->piece_end_ = byte + *bytes_read;
  return text->data() + byte;
}

ParseBudget::ParseBudget(uint64_t ms) {
  if (ms == 0) return;
  const int64_t budget_ns = static_cast<int64_t>(ms) * 1000000;
  deadline_ns_ = thread_cpu_ns() + budget_ns;
  const int64_t slack = coarse_slack_ns(), now = coarse_ns();
  if (slack >= 0 && now >= 0 && budget_ns > slack) coarse_until_ns_ = now + (budget_ns - slack);
  saved_ = tl_budget;
  tl_budget = this;
}

ParseBudget::~ParseBudget() {
  if (deadline_ns_ != 0) tl_budget = saved_;
}

bool ParseBudget::active() { return tl_budget != nullptr; }

void ParseBudget::note_too_deep() {
  if (tl_budget) tl_budget->too_deep_ = true;
}

void ParseBudget::note_memory_passed(uint64_t bytes) {
  if (tl_budget) tl_budget->memory_passed_ = bytes;
}

namespace {

bool is_bracket(char c) {
  return c == '(' || c == '[' || c == '{' || c == ')' || c == ']' || c == '}';
}

}  // namespace

// Every file is scanned before its parse, so the scan passes over sixteen
// bytes at a time and steps only the brackets among them.
uint32_t bracket_depth(std::string_view source, uint32_t cap) {
  uint32_t depth = 0, deepest = 0;
  // One bracket; true once the nesting passes `cap`.
  auto take = [&](char c) {
    if (c == '(' || c == '[' || c == '{') return ++depth > deepest && (deepest = depth) > cap;
    if (depth > 0) --depth;
    return false;
  };
  const char* p = source.data();
  const size_t n = source.size();
  size_t i = 0;
#ifdef __SSE2__
  // '(' and ')' differ in the low bit only; '[' and '{', like ']' and '}',
  // in the 0x20 bit only.
  const __m128i low = _mm_set1_epi8(static_cast<char>(0xFE)), case_bit = _mm_set1_epi8(0x20);
  const __m128i parens = _mm_set1_epi8('('), openers = _mm_set1_epi8('{'), closers = _mm_set1_epi8('}');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i folded = _mm_or_si128(v, case_bit);
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(v, low), parens),
                                      _mm_or_si128(_mm_cmpeq_epi8(folded, openers), _mm_cmpeq_epi8(folded, closers)));
    for (auto bits = static_cast<uint32_t>(_mm_movemask_epi8(hits)); bits != 0; bits &= bits - 1)
      if (take(p[i + static_cast<size_t>(std::countr_zero(bits))])) return deepest;
  }
#endif
  for (; i < n; ++i)
    if (is_bracket(p[i]) && take(p[i])) return deepest;
  return deepest;
}

bool ParseBudget::spent() const {
  if (coarse_until_ns_ != 0) {
    const int64_t now = coarse_ns();
    if (now >= 0 && now < coarse_until_ns_) return false;
  }
  return thread_cpu_ns() >= deadline_ns_;
}

bool ParseBudget::expired(TSParseState*) {
  ParseBudget* b = tl_budget;
  if (!b) return false;
  if (b->cancelled_) return true;
  if (++b->asks_ % kAsksPerClockRead != 0) return false;
  if (!b->spent()) return false;
  b->cancelled_ = true;
  return true;
}

TSParser* Parser::new_parser() {
  allocator::install();
  return ts_parser_new();
}

TSTree* Parser::parse_budgeted(std::string_view source) {
  if (tl_budget) tl_budget->piece_start_ = tl_budget->piece_end_ = 0;
  TSInput input{&source, &ParseBudget::read_piece, TSInputEncodingUTF8, nullptr};
  TSParseOptions options{nullptr, &ParseBudget::expired};
  TSTree* t = ts_parser_parse_with_options(p_, nullptr, input, options);
  // A text cut short by the budget may still have finished as a tree.
  if (t && tl_budget && tl_budget->cancelled()) {
    ts_tree_delete(t);
    t = nullptr;
  }
  // A cancelled parse would otherwise be resumed by this parser's next call.
  if (!t) ts_parser_reset(p_);
  return t;
}

// The runtime holds at most about 170 bytes per byte of text for the largest
// real sources at hand (generated parsers, Unicode and encoding tables), and
// up to about 520 for the densest text a grammar takes (a list of one-digit
// numbers); ordinary files hold a few dozen, and the largest real file met
// took 220 MB. A kilobyte per byte, and room for small files, leaves about
// twice what the densest text needs. Every thread may hold a parse at its
// bound at once, so no bound passes a gibibyte, which a file of dense text
// past two mebibytes would need.
uint64_t parse_memory_bound(size_t source_bytes) {
  return std::min((uint64_t{64} << 20) + uint64_t{source_bytes} * 1024, kMaxParseMemory);
}

TSTree* Parser::parse_bounded(std::string_view source) {
  const uint64_t bound = parse_memory_bound(source.size());
  try {
    allocator::ParseBound scope(bound);
    return ParseBudget::active() ? parse_budgeted(source)
                                 : ts_parser_parse_string(p_, nullptr, source.data(),
                                                          static_cast<uint32_t>(source.size()));
  } catch (const allocator::BoundPassed&) {
    // The runtime parser stopped in the middle of a change: it is never
    // touched again, as deleting it could free blocks twice. What it took
    // goes back with the arena, or, for a parser made before the arena,
    // stays behind as it was before this parse. A fresh one takes its place,
    // as lasting as it was.
    const bool lasting = !allocator::arena_holds(p_);
    {
      std::optional<allocator::ArenaPause> pause;
      if (lasting) pause.emplace();
      p_ = new_parser();
    }
    if (lang_) ts_parser_set_language(p_, lang_);
    ParseBudget::note_memory_passed(bound);
    return nullptr;
  }
}

}  // namespace tarv_ts
