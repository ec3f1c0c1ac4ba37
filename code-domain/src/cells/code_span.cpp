#include "code-domain/src/cells/code_span.h"

#include <xxhash.h>

#include <fmt/format.h>

#include "core/src/codec_text.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"
#include "core/src/rel_path.h"

namespace tarv_code_domain::code_span {

namespace {

char* put_varint(char* at, uint64_t v) {
  while (v >= 0x80) {
    *at++ = static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  *at++ = static_cast<char>(v);
  return at;
}

}  // namespace

uint64_t xxh64(std::string_view bytes) { return XXH64(bytes.data(), bytes.size(), 0); }

CodeSpan CodeSpan::of(std::string_view file, uint64_t start, std::string_view bytes) {
  const uint64_t len = bytes.size();
  const uint64_t end = start > UINT64_MAX - len ? UINT64_MAX : start + len;
  return CodeSpan{std::string(file), start, end, code_span::xxh64(bytes)};
}

namespace {

bool inside_char(std::string_view text, uint64_t at) {
  return at < text.size() && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80;
}

}  // namespace

std::optional<std::string_view> CodeSpan::slice(std::string_view source, bool source_utf8) const {
  if (end < start || end > source.size()) return std::nullopt;
  const std::string_view bytes = source.substr(start, end - start);
  if (code_span::xxh64(bytes) != xxh64) return std::nullopt;
  if (source_utf8) {
    if (!bytes.empty() && (inside_char(source, start) || inside_char(source, end))) return std::nullopt;
  } else if (!tarv_core::codec::utf8_ok(bytes)) {
    return std::nullopt;
  }
  return bytes;
}

std::string_view CodeSpan::encode_to(char (&buffer)[kEncodedMax], uint64_t file_index, uint64_t start, uint64_t end,
                                     uint64_t hash) {
  char* at = buffer;
  *at++ = '\x02';
  at = put_varint(at, file_index);
  at = put_varint(at, start);
  at = put_varint(at, end < start ? 0 : end - start);
  for (int i = 0; i < 8; ++i) *at++ = static_cast<char>(hash >> (8 * i));
  return std::string_view(buffer, static_cast<size_t>(at - buffer));
}

std::string CodeSpan::encode(uint64_t file_index) const {
  char buffer[kEncodedMax];
  return std::string(encode_to(buffer, file_index, start, end, xxh64));
}

namespace {

enum class VarintRead : uint8_t { ok, truncated, overflow };

// Reads the varint at `cursor` into `v`, moving the cursor past what it read.
VarintRead scan_varint(std::string_view bytes, size_t& cursor, uint64_t& v) {
  v = 0;
  for (int i = 0;; ++i) {
    if (cursor >= bytes.size()) return VarintRead::truncated;
    const auto b = static_cast<uint8_t>(bytes[cursor++]);
    if (i == 9 && b > 1) return VarintRead::overflow;
    v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return VarintRead::ok;
  }
}

// The message for a varint that failed to read, the cursor where it stopped.
std::string varint_error(VarintRead r, std::string_view what, size_t cursor) {
  if (r == VarintRead::truncated) return fmt::format("truncated varint ({}) at byte {}", what, cursor);
  return fmt::format("varint ({}) overflows u64", what);
}

}  // namespace

VarintOrError take_varint(std::string_view bytes, size_t& cursor, std::string_view what) {
  uint64_t v = 0;
  const VarintRead r = scan_varint(bytes, cursor, v);
  if (r == VarintRead::ok) return v;
  return varint_error(r, what, cursor);
}

namespace detail {

std::optional<std::string> decode_head(std::string_view payload, size_t& cursor, uint64_t& index) {
  if (payload.empty()) return std::string("not a CODE span payload (tag None)");
  if (payload[0] != '\x02')
    return fmt::format("not a CODE span payload (tag Some({}))", static_cast<uint8_t>(payload[0]));
  cursor = 1;
  // A span's fields are read on every load: a message is made only for one
  // that fails.
  if (const VarintRead r = scan_varint(payload, cursor, index); r != VarintRead::ok)
    return varint_error(r, "file", cursor);
  return std::nullopt;
}

std::string index_outside(uint64_t index, uint64_t table_size) {
  return fmt::format("file index {} outside the {}-entry strings table", index, table_size);
}

SpanRefOrError decode_tail(std::string_view payload, size_t cursor, uint64_t index, std::string_view file,
                           bool check_file) {
  // A stored path is joined to the repository root: it may not leave it.
  if (check_file && !tarv_core::rel_path::is_confined(file))
    return fmt::format("file index {} names a path outside the repository", index);
  uint64_t s = 0, n = 0;
  if (const VarintRead r = scan_varint(payload, cursor, s); r != VarintRead::ok)
    return varint_error(r, "start", cursor);
  if (const VarintRead r = scan_varint(payload, cursor, n); r != VarintRead::ok)
    return varint_error(r, "len", cursor);
  if (s > UINT64_MAX - n) return fmt::format("range {}+{} past u64", s, n);
  const size_t left = payload.size() - cursor;
  if (left < 8) return fmt::format("truncated payload: no 8-byte xxh64 at byte {}", cursor);
  if (left > 8) return fmt::format("{} trailing byte(s)", left - 8);
  uint64_t h = 0;
  for (int i = 0; i < 8; ++i) h |= static_cast<uint64_t>(static_cast<uint8_t>(payload[cursor + i])) << (8 * i);
  return SpanRef{file, s, s + n, h};
}

}  // namespace detail

std::string CodeSpan::to_json() const {
  std::string out = "{\"code_span\":{\"file\":";
  tarv_core::json::append_string(out, file);
  fmt::format_to(std::back_inserter(out), ",\"start\":{},\"end\":{},\"xxh64\":\"{:016x}\"}}}}", start, end, xxh64);
  return out;
}

tarv_core::CellPayload CodeSpan::to_payload() const { return tarv_core::CellPayload::json(to_json()); }

namespace {

using tarv_core::json::Kind;
using tarv_core::json::Value;

// The one member named `key`; nothing when it is missing or repeated (a
// repeated field makes the record ambiguous, as derived readers hold).
const Value* only_member(const Value& obj, std::string_view key) {
  const Value* found = nullptr;
  for (const auto& m : obj.members) {
    if (m.key != key) continue;
    if (found) return nullptr;
    found = &m.value;
  }
  return found;
}

// 16 characters of hexadecimal, a single leading plus allowed.
std::optional<uint64_t> parse_hash(const std::string& s) {
  if (s.size() != 16) return std::nullopt;
  size_t i = s[0] == '+' ? 1 : 0;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    uint64_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint64_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint64_t>(c - 'A' + 10);
    else
      return std::nullopt;
    v = (v << 4) | d;
  }
  return v;
}

}  // namespace

std::optional<CodeSpan> CodeSpan::from_payload(const tarv_core::CellPayload& payload) {
  constexpr std::string_view kPrefix = "{\"code_span\":";
  if (!payload.is_json() || payload.view().size() <= 12) return std::nullopt;
  if (payload.view().compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  auto doc = tarv_core::json::parse(payload.view());
  if (!doc || !doc->is_object()) return std::nullopt;
  const Value* span = only_member(*doc, "code_span");
  if (!span || !span->is_object()) return std::nullopt;
  const Value* file = only_member(*span, "file");
  const Value* start = only_member(*span, "start");
  const Value* end = only_member(*span, "end");
  const Value* hash = only_member(*span, "xxh64");
  // Plain non-negative integer literals only: no sign, fraction or exponent.
  if (!file || !file->is_string() || !start || start->kind != Kind::UInt || !end || end->kind != Kind::UInt ||
      !hash || !hash->is_string())
    return std::nullopt;
  std::optional<uint64_t> h = parse_hash(hash->text);
  if (!h || end->uint < start->uint) return std::nullopt;
  return CodeSpan{file->text, start->uint, end->uint, *h};
}

bool is_span_payload(const tarv_core::CellPayload& payload) { return CodeSpan::from_payload(payload).has_value(); }

}  // namespace tarv_code_domain::code_span
