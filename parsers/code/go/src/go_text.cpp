#include "parsers/code/go/src/go_text.h"

#include "core/src/unicode.h"

namespace tarv_parser_go {

namespace uc = tarv_core::unicode;

std::string_view trim_ws(std::string_view s) { return uc::trim(s); }

void append_without_ws(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!uc::is_white_space(b)) out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    uc::Decoded d = uc::decode(s, i);
    if (!d.ok || !uc::is_white_space(d.cp)) out.append(s.substr(i, d.len));
    i += d.len;
  }
}

}  // namespace tarv_parser_go
