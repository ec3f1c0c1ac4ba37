#include "core/src/diag.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace tarv_core::diag {

void line(std::string_view text) {
  std::string buf;
  buf.reserve(text.size() + 1);
  buf.append(text);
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

bool debug_switch(std::string_view area) {
  static std::mutex mu;
  static std::map<std::string, bool, std::less<>> cache;
  std::lock_guard lock(mu);
  if (auto it = cache.find(area); it != cache.end()) return it->second;
  std::string var = "TARV_" + std::string(area) + "_DEBUG";
  bool on = env_flag(var.c_str());
  cache.emplace(std::string(area), on);
  return on;
}

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace tarv_core::diag
