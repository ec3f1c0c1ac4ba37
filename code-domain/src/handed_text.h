#pragma once
// A text a table hands out as a view made for the reader.
#include <string_view>

namespace tarv_code_domain {

// A view, made for the reader, whose own address cannot be taken, so that no
// pointer to it outlives the entry it came with. Its bytes stay where the
// table keeps them.
struct HandedText : std::string_view {
  HandedText() = default;
  HandedText(std::string_view text) noexcept : std::string_view(text) {}  // NOLINT: a view converts in
  void operator&() const = delete;
};

}  // namespace tarv_code_domain
