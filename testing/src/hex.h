#pragma once

// Byte helpers for golden-byte tests: "0A FF 01" is easier to read and diff
// than escaped string literals.

#include <string>
#include <string_view>

namespace tarv_testing {

// Upper-case hex, one space between bytes.
inline std::string hex(std::string_view b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : b) {
    if (!s.empty()) s += ' ';
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Inverse of hex(); spaces are skipped.
inline std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i < h.size();) {
    if (h[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

}  // namespace tarv_testing
