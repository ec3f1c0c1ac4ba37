#include "core/src/diag.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/src/unicode.h"

namespace tarv_core::diag {

void line(std::string_view text) {
  std::string buf;
  buf.reserve(text.size() + 1);
  // One diagnostic is one line: a control byte inside it (a line feed in a
  // repository's file name, say) is written as an escape, so no text can end
  // the line early or forge another one.
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f) {
      buf.push_back(ch);
    } else if (c == '\t') {
      buf.push_back('\t');
    } else if (c == '\n') {
      buf.append("\\n");
    } else if (c == '\r') {
      buf.append("\\r");
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      buf.append("\\x");
      buf.push_back(kHex[c >> 4]);
      buf.push_back(kHex[c & 0xf]);
    }
  }
  buf.push_back('\n');
  const char* p = buf.data();
  size_t left = buf.size();
  // One write in the normal case; the loop only finishes a short write.
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

bool debug_switch(std::string_view area, SwitchRule rule) {
  static std::mutex mu;
  static std::map<std::pair<std::string, SwitchRule>, bool, std::less<>> cache;
  std::lock_guard lock(mu);
  auto key = std::make_pair(std::string(area), rule);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::string var = "TARV_" + key.first + "_DEBUG";
  bool on;
  if (rule == SwitchRule::ExactlyOne) {
    on = env_flag(var.c_str());
  } else {
    const char* v = std::getenv(var.c_str());
    std::string_view text = v ? std::string_view(v) : std::string_view();
    on = !text.empty() && text != "0" && unicode::is_valid_utf8(text);
  }
  cache.emplace(std::move(key), on);
  return on;
}

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace tarv_core::diag
