#include "graph/src/position.h"

#include "code-domain/src/cell_type.h"
#include "core/src/unicode.h"

namespace tarv_graph {

std::optional<std::string> position_file(std::span<const tarv_core::Cell> cells) {
  for (const auto& c : cells) {
    if (c.cell_type != tarv_code_domain::cell_type::POSITION || !c.payload.is_json()) continue;
    if (auto file = compact_payload_file(c.payload.data)) return file;
  }
  return std::nullopt;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the JSON string whose opening quote ends just before `i`.
std::optional<std::string> decode_string(std::string_view text, size_t i) {
  std::string out;
  while (i < text.size()) {
    char c = text[i++];
    if (c == '"') return out;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i >= text.size()) return std::nullopt;
    char e = text[i++];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        if (text.size() - i < 4) return std::nullopt;
        uint32_t cp = 0;
        for (size_t k = 0; k < 4; ++k) {
          int d = hex_digit(text[i + k]);
          if (d < 0) return std::nullopt;
          cp = cp * 16 + static_cast<uint32_t>(d);
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;
        i += 4;
        tarv_core::unicode::append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default: out.push_back(e);
    }
  }
  return std::nullopt;  // unterminated
}

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the string value of the key whose quoted text ends at `i` begins
// (just after its opening quote); npos when a colon and a string do not follow.
size_t value_start(std::string_view text, size_t i) {
  while (i < text.size() && is_json_blank(text[i])) ++i;
  if (i >= text.size() || text[i] != ':') return std::string_view::npos;
  ++i;
  while (i < text.size() && is_json_blank(text[i])) ++i;
  if (i >= text.size() || text[i] != '"') return std::string_view::npos;
  return i + 1;
}

}  // namespace

std::optional<std::string> payload_file(std::string_view payload) {
  constexpr std::string_view kKey = "\"file\"";
  size_t at = payload.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = value_start(payload, at + kKey.size());
  if (i == std::string_view::npos) return std::nullopt;
  return decode_string(payload, i);
}

std::optional<std::string> json_string_field(std::string_view text, std::string_view key) {
  std::string quoted;
  quoted.reserve(key.size() + 2);
  quoted.append(1, '"').append(key).append(1, '"');
  for (size_t at = text.find(quoted); at != std::string_view::npos; at = text.find(quoted, at + 1)) {
    size_t i = value_start(text, at + quoted.size());
    if (i != std::string_view::npos) return decode_string(text, i);
  }
  return std::nullopt;
}

std::optional<std::string> compact_payload_file(std::string_view payload) {
  constexpr std::string_view kKey = "\"file\":\"";
  size_t at = payload.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  return decode_string(payload, at + kKey.size());
}

std::optional<std::string_view> file_ext(std::string_view file) {
  size_t slash = file.rfind('/');
  std::string_view last = slash == std::string_view::npos ? file : file.substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return last.substr(dot + 1);
}

}  // namespace tarv_graph
