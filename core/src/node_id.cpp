#include "core/src/node_id.h"

#include <bit>
#include <cstring>

// The streaming state lives on the caller's stack.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <fmt/format.h>

namespace tarv_core {

namespace {

// XXH64 with seed 0, written out for the one byte stream every producer
// hashes: "code", FF, repo (8 LE), FF, kind (4 LE), FF, qname. The 19 header
// bytes are assembled in registers and the qname is read in place, so nothing
// is copied and no load waits on a just-written stack buffer.
constexpr uint64_t P1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t P2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t P3 = 0x165667B19E3779F9ULL;
constexpr uint64_t P4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t P5 = 0x27D4EB2F165667C5ULL;

inline uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
inline uint64_t round(uint64_t acc, uint64_t input) { return rotl(acc + input * P2, 31) * P1; }
inline uint64_t merge(uint64_t acc, uint64_t v) { return (acc ^ round(0, v)) * P1 + P4; }

inline uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian hosts; see the static_assert below
}
inline uint32_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

static_assert(std::endian::native == std::endian::little);

constexpr size_t kHeader = 19;

struct CodeStream {
  uint64_t h0, h1, h2;  // stream bytes 0-7, 8-15, and 16-18 in the low three bytes
  const char* q;
  size_t len;  // whole stream

  CodeStream(RepoId repo, NodeKindId kind, std::string_view qname)
      : h0(0x000000FF65646F63ULL | (repo.value << 40)),
        h1((repo.value >> 24) | (uint64_t{0xFF} << 40) | (uint64_t{kind.value} << 48)),
        h2((kind.value >> 16) | (uint64_t{0xFF} << 16)),
        q(qname.data()),
        len(kHeader + qname.size()) {}

  // 8 bytes at `off` (a multiple of 8; off + 8 <= len).
  uint64_t word64(size_t off) const {
    if (off >= 24) return load64(q + (off - kHeader));
    if (off == 0) return h0;
    if (off == 8) return h1;
    // off == 16: qname bytes 0-4 complete the word (loaded, never staged on
    // the stack, which would stall the load behind the stores).
    const uint64_t tail5 = load32(q) | (uint64_t{static_cast<uint8_t>(q[4])} << 32);
    return h2 | (tail5 << 24);
  }
  uint32_t word32(size_t off) const {
    if (off >= 24) return load32(q + (off - kHeader));
    if (off == 0) return static_cast<uint32_t>(h0);
    if (off == 8) return static_cast<uint32_t>(h1);
    return static_cast<uint32_t>(h2 | (uint64_t{static_cast<uint8_t>(q[0])} << 24));
  }
  uint8_t byte(size_t i) const {
    if (i >= kHeader) return static_cast<uint8_t>(q[i - kHeader]);
    if (i < 8) return static_cast<uint8_t>(h0 >> (8 * i));
    if (i < 16) return static_cast<uint8_t>(h1 >> (8 * (i - 8)));
    return static_cast<uint8_t>(h2 >> (8 * (i - 16)));
  }
};

inline uint64_t avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= P2;
  h ^= h >> 29;
  h *= P3;
  h ^= h >> 32;
  return h;
}

inline uint64_t tail8(uint64_t h, uint64_t w) { return rotl(h ^ round(0, w), 27) * P1 + P4; }
inline uint64_t tail4(uint64_t h, uint32_t w) { return rotl(h ^ (uint64_t{w} * P1), 23) * P2 + P3; }
inline uint64_t tail1(uint64_t h, uint8_t b) { return rotl(h ^ (b * P5), 11) * P1; }

uint64_t code_hash(const CodeStream& s) {
  const size_t len = s.len;
  if (len < 32) {
    // Short names: the header words, then whatever the qname adds.
    uint64_t h = P5 + len;
    h = tail8(h, s.h0);
    h = tail8(h, s.h1);
    size_t off = 16;
    if (len >= 24) {
      h = tail8(h, s.word64(16));
      off = 24;
    }
    if (off + 4 <= len) {
      h = tail4(h, s.word32(off));
      off += 4;
    }
    for (; off < len; ++off) h = tail1(h, s.byte(off));
    return avalanche(h);
  }
  uint64_t v1 = P1 + P2, v2 = P2, v3 = 0, v4 = 0 - P1;
  // The first stripe holds the header words.
  v1 = round(v1, s.h0);
  v2 = round(v2, s.h1);
  v3 = round(v3, s.h2 | (load64(s.q) << 24));
  v4 = round(v4, load64(s.q + 5));
  // From stream offset 32 on, everything is qname bytes read in place.
  const char* p = s.q + (32 - kHeader);
  const char* const end = s.q + (len - kHeader);
  for (; end - p >= 32; p += 32) {
    v1 = round(v1, load64(p));
    v2 = round(v2, load64(p + 8));
    v3 = round(v3, load64(p + 16));
    v4 = round(v4, load64(p + 24));
  }
  uint64_t h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
  h = merge(h, v1);
  h = merge(h, v2);
  h = merge(h, v3);
  h = merge(h, v4);
  h += len;
  for (; end - p >= 8; p += 8) h = tail8(h, load64(p));
  if (end - p >= 4) {
    h = tail4(h, load32(p));
    p += 4;
  }
  for (; p < end; ++p) h = tail1(h, static_cast<uint8_t>(*p));
  return avalanche(h);
}

}  // namespace

RepoId RepoId::from_canonical(std::string_view canonical) {
  return RepoId(XXH64(canonical.data(), canonical.size(), 0));
}

NodeId NodeId::from_parts(std::string_view domain, RepoId repo, NodeKindId kind, std::string_view qname) {
  if (domain == "code") return NodeId(code_hash(CodeStream(repo, kind, qname)));
  // Any other domain: the pieces through a streaming state on the stack.
  unsigned char mid[15];
  mid[0] = 0xFF;
  for (int i = 0; i < 8; ++i) mid[1 + i] = static_cast<unsigned char>(repo.value >> (8 * i));
  mid[9] = 0xFF;
  for (int i = 0; i < 4; ++i) mid[10 + i] = static_cast<unsigned char>(kind.value >> (8 * i));
  mid[14] = 0xFF;
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  XXH64_update(&state, domain.data(), domain.size());
  XXH64_update(&state, mid, sizeof mid);
  XXH64_update(&state, qname.data(), qname.size());
  return NodeId(XXH64_digest(&state));
}

std::string debug_text(NodeId id) { return fmt::format("NodeId({})", id.value); }

}  // namespace tarv_core
