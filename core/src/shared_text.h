#pragma once
// A shared, immutable text: one source file's bytes, or one template that
// many payloads spell. Cells hold millions of handles to a few thousand
// texts, so a handle is one pointer wide and the counts live with the text.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tarv_core {

namespace detail {

// The text and its counts. `weak` counts the weak handles, plus one for all
// the strong ones together: the text goes with the last strong handle, the
// block with the last handle of either kind.
struct TextBlock {
  explicit TextBlock(std::string s) : text(std::move(s)) {}
  ~TextBlock() {}
  std::atomic<uint32_t> strong{1};
  std::atomic<uint32_t> weak{1};
  union {
    std::string text;
  };
};

inline void release_weak(TextBlock* b) noexcept {
  if (b->weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
}

inline void release_strong(TextBlock* b) noexcept {
  if (b->strong.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  b->text.~basic_string();
  release_weak(b);
}

}  // namespace detail

class WeakText;

// A counted handle to a text; null or shared, never changed once made.
class SharedText {
 public:
  SharedText() noexcept = default;
  SharedText(std::nullptr_t) noexcept {}  // NOLINT: null converts in
  SharedText(const SharedText& o) noexcept : b_(o.b_) {
    if (b_) b_->strong.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  SharedText& operator=(const SharedText& o) noexcept {
    SharedText(o).swap(*this);
    return *this;
  }
  SharedText& operator=(SharedText&& o) noexcept {
    SharedText(std::move(o)).swap(*this);
    return *this;
  }
  ~SharedText() {
    if (b_) detail::release_strong(b_);
  }

  void reset() noexcept { SharedText().swap(*this); }
  void swap(SharedText& o) noexcept { std::swap(b_, o.b_); }

  const std::string* get() const noexcept { return b_ ? &b_->text : nullptr; }
  const std::string& operator*() const noexcept { return b_->text; }
  const std::string* operator->() const noexcept { return &b_->text; }
  explicit operator bool() const noexcept { return b_ != nullptr; }
  // The strong handles to this text; 0 for a null handle.
  uint32_t use_count() const noexcept { return b_ ? b_->strong.load(std::memory_order_relaxed) : 0; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept { return a.b_ == b.b_; }
  friend bool operator==(const SharedText& a, std::nullptr_t) noexcept { return a.b_ == nullptr; }

 private:
  friend class WeakText;
  friend SharedText make_shared_text(std::string text);
  explicit SharedText(detail::TextBlock* b) noexcept : b_(b) {}

  detail::TextBlock* b_ = nullptr;
};

// A new text holding `text`.
inline SharedText make_shared_text(std::string text) { return SharedText(new detail::TextBlock(std::move(text))); }
inline SharedText make_shared_text(std::string_view text) { return make_shared_text(std::string(text)); }
inline SharedText make_shared_text(const char* text) { return make_shared_text(std::string(text)); }

// Sees a text without keeping it alive: `lock` gives it while some strong
// handle still holds it, null after.
class WeakText {
 public:
  WeakText() noexcept = default;
  WeakText(const SharedText& s) noexcept : b_(s.b_) {  // NOLINT: as a weak pointer is made
    if (b_) b_->weak.fetch_add(1, std::memory_order_relaxed);
  }
  WeakText(const WeakText& o) noexcept : b_(o.b_) {
    if (b_) b_->weak.fetch_add(1, std::memory_order_relaxed);
  }
  WeakText(WeakText&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  WeakText& operator=(WeakText o) noexcept {
    std::swap(b_, o.b_);
    return *this;
  }
  ~WeakText() {
    if (b_) detail::release_weak(b_);
  }

  SharedText lock() const noexcept {
    if (!b_) return {};
    uint32_t n = b_->strong.load(std::memory_order_relaxed);
    while (n != 0)
      if (b_->strong.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
        return SharedText(b_);
    return {};
  }

 private:
  detail::TextBlock* b_ = nullptr;
};

}  // namespace tarv_core
