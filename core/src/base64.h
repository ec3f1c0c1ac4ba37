#pragma once
// Standard, padded Base64 (RFC 4648 alphabet), as vector cells and their side
// files carry bytes. Decoding is strict so that one byte string has exactly
// one text: canonical padding, no white space, no stray bits in the last
// symbol.
#include <optional>
#include <string>
#include <string_view>

namespace tarv_core::base64 {

std::string encode(std::string_view bytes);

// The bytes of `text`; on a malformed text returns nothing and sets `error`
// to the reason ("Invalid padding", "Invalid symbol 32, offset 2.", ...).
std::optional<std::string> decode(std::string_view text, std::string& error);

}  // namespace tarv_core::base64
