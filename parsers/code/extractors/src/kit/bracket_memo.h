#pragma once
// The bracket that closes an opening one, for scanners that ask about many
// openers of one text: counting the scanner's openers ("(", "[", "{" unless
// it names fewer) up and its closers down from the opener, stepping over
// what the language's `skip` calls opaque (strings, comments), the closer is
// where the count returns to zero.
//
// One scan settles every opener it meets outside opaque text: a scan started
// at such an opener would read the same bytes the same way, so the closer
// the stack pairs with it is the one that scan would find, and an opener
// still open when the scan stops (the text ends, or `skip` gives up on a
// string or comment that never closes) would not close either. A file of
// unclosed calls or objects is so read once, not once per opener asked.
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

namespace tarv_code_extractors::kit {

// What `skip(text, i)` says of the byte at i: plain code, opaque text that
// ends at `end`, or opaque text that never ends (the scan gives up).
struct Opaque {
  bool opaque = false;
  std::optional<size_t> end;
};

template <class Skip>
class BracketMemo {
 public:
  BracketMemo(std::string_view text, Skip skip, std::string_view opens = "([{", std::string_view closes = ")]}")
      : text_(text), skip_(std::move(skip)), opens_(opens), closes_(closes) {}

  std::optional<size_t> of(size_t open) {
    if (auto it = memo_.find(open); it != memo_.end()) return it->second;
    scan_from(open);
    if (auto it = memo_.find(open); it != memo_.end()) return it->second;
    return std::nullopt;  // `open` is no opener
  }

 private:
  void scan_from(size_t open) {
    std::vector<size_t> stack;
    for (size_t i = open; i < text_.size();) {
      const Opaque o = skip_(text_, i);
      if (o.opaque) {
        if (!o.end) break;
        i = *o.end;
        continue;
      }
      const char c = text_[i];
      if (opens_.find(c) != std::string_view::npos) {
        stack.push_back(i);
      } else if (closes_.find(c) != std::string_view::npos) {
        if (stack.empty()) return;
        memo_[stack.back()] = i;
        stack.pop_back();
        if (stack.empty()) return;
      }
      ++i;
    }
    for (size_t q : stack) memo_[q] = std::nullopt;
  }

  std::string_view text_;
  Skip skip_;
  std::string_view opens_, closes_;
  absl::flat_hash_map<size_t, std::optional<size_t>> memo_;
};

}  // namespace tarv_code_extractors::kit
