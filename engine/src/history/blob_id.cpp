// git's blob ids of working-tree bytes. Hashing is on the path of every
// comparison against a revision (each unchanged file's bytes are checked
// against the revision's id before they are reused), so SHA-1 runs on the
// processor's SHA instructions where it has them, picked once at run time;
// the portable code serves every other processor and SHA-256.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TARV_SHA1_X86 1
#endif

#include "engine/src/history/git_rev.h"

namespace tarv_engine::blob_id {

namespace {

uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint32_t load_be(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

using State = std::array<uint32_t, 8>;

void sha1_portable(State& state, const uint8_t* b, size_t blocks) {
  for (; blocks > 0; --blocks, b += 64) {
    std::array<uint32_t, 80> w{};
    for (size_t i = 0; i < 16; ++i) w[i] = load_be(b + 4 * i);
    for (size_t i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], bb = state[1], c = state[2], d = state[3], e = state[4];
    for (size_t i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (bb & c) | (~bb & d);
        k = 0x5A827999u;
      } else if (i < 40) {
        f = bb ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (i < 60) {
        f = (bb & c) | (bb & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = bb ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotl(bb, 30);
      bb = a;
      a = t;
    }
    state[0] += a;
    state[1] += bb;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

void sha256_portable(State& state, const uint8_t* b, size_t blocks) {
  static constexpr std::array<uint32_t, 64> k = {
      0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
      0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
      0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
      0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
      0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
      0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
      0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
      0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u};
  for (; blocks > 0; --blocks, b += 64) {
    std::array<uint32_t, 64> w{};
    for (size_t i = 0; i < 16; ++i) w[i] = load_be(b + 4 * i);
    for (size_t i = 16; i < 64; ++i) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    State v = state;
    for (size_t i = 0; i < 64; ++i) {
      uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
      uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
      uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
      uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
      uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      uint32_t t2 = s0 + maj;
      v[7] = v[6];
      v[6] = v[5];
      v[5] = v[4];
      v[4] = v[3] + t1;
      v[3] = v[2];
      v[2] = v[1];
      v[1] = v[0];
      v[0] = t1 + t2;
    }
    for (size_t i = 0; i < 8; ++i) state[i] += v[i];
  }
}

#ifdef TARV_SHA1_X86

#define TARV_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four of SHA-1's eighty rounds, `G` counting the groups of four: the
// message words of the group are added into `e`, the state saved into
// `e_next` for the group after, and the schedule advanced for the words
// three groups ahead.
template <int G>
TARV_SHA_TARGET inline __attribute__((always_inline)) void sha1_group(__m128i& abcd, __m128i& e, __m128i& e_next,
                                                                      __m128i (&m)[4]) {
  if constexpr (G == 0) {
    e = _mm_add_epi32(e, m[0]);
  } else {
    e = _mm_sha1nexte_epu32(e, m[G % 4]);
  }
  e_next = abcd;
  if constexpr (G >= 3 && G <= 18) m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], m[G % 4]);
  abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
  if constexpr (G >= 1 && G <= 16) m[(G + 3) % 4] = _mm_sha1msg1_epu32(m[(G + 3) % 4], m[G % 4]);
  if constexpr (G >= 2 && G <= 17) m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], m[G % 4]);
}

template <int... G>
TARV_SHA_TARGET inline __attribute__((always_inline)) void sha1_rounds(__m128i& abcd, __m128i& e0, __m128i& e1,
                                                                       __m128i (&m)[4],
                                                                       std::integer_sequence<int, G...>) {
  // Even groups add into e0 and leave the state in e1; odd groups the reverse.
  ((G % 2 == 0 ? sha1_group<G>(abcd, e0, e1, m) : sha1_group<G>(abcd, e1, e0, m)), ...);
}

TARV_SHA_TARGET void sha1_shani(State& state, const uint8_t* b, size_t blocks) {
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data())), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, b += 64) {
    const __m128i abcd_saved = abcd;
    const __m128i e_saved = e0;
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i)), byte_swap);
    __m128i e1;
    sha1_rounds(abcd, e0, e1, m, std::make_integer_sequence<int, 20>{});
    // The last group left the state in e0.
    e0 = _mm_sha1nexte_epu32(e0, e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

bool cpu_has_sha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool sse41 = (c & bit_SSE4_1) != 0, ssse3 = (c & bit_SSSE3) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return sse41 && ssse3 && (b & (1u << 29)) != 0;
}

#endif

using Blocks = void (*)(State&, const uint8_t*, size_t);

Blocks pick_sha1(bool portable) {
#ifdef TARV_SHA1_X86
  static const bool accelerated = cpu_has_sha();
  if (accelerated && !portable) return sha1_shani;
#endif
  (void)portable;
  return sha1_portable;
}

// SHA-1 and SHA-256 share the block framing: 64-byte blocks, a 0x80 byte,
// zeros, and the bit length big-endian.
class Hasher {
 public:
  Hasher(Format f, bool portable) : format_(f), blocks_(f == Format::Sha1 ? pick_sha1(portable) : sha256_portable) {
    if (f == Format::Sha1) {
      state_ = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u, 0, 0, 0};
    } else {
      state_ = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
    }
  }

  void update(std::string_view data) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    size_t n = data.size();
    length_ += n;
    if (fill_ > 0) {
      size_t take = std::min(n, size_t{64} - fill_);
      std::memcpy(block_.data() + fill_, p, take);
      fill_ += take;
      p += take;
      n -= take;
      if (fill_ < 64) return;
      blocks_(state_, block_.data(), 1);
      fill_ = 0;
    }
    if (n >= 64) {
      blocks_(state_, p, n / 64);
      p += n / 64 * 64;
      n %= 64;
    }
    std::memcpy(block_.data(), p, n);
    fill_ = n;
  }

  std::string hex() {
    const uint64_t bits = length_ * 8;
    // The 0x80 byte, zeros up to 56 bytes into a block, the bit length.
    std::array<uint8_t, 72> pad{};
    pad[0] = 0x80;
    const size_t zeros = (fill_ < 56 ? 55 - fill_ : 119 - fill_);
    for (int i = 0; i < 8; ++i) pad[1 + zeros + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    update(std::string_view(reinterpret_cast<const char*>(pad.data()), 1 + zeros + 8));
    const size_t words = format_ == Format::Sha1 ? 5 : 8;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(words * 8);
    for (size_t w = 0; w < words; ++w)
      for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(state_[w] >> shift) & 0xf]);
    return out;
  }

 private:
  Format format_;
  Blocks blocks_;
  State state_{};
  std::array<uint8_t, 64> block_{};
  size_t fill_ = 0;
  uint64_t length_ = 0;
};

std::string header(uint64_t size) { return "blob " + std::to_string(size) + std::string(1, '\0'); }

std::string hash_blob(Format format, std::string_view bytes, bool portable) {
  Hasher h(format, portable);
  h.update(header(bytes.size()));
  h.update(bytes);
  return h.hex();
}

}  // namespace

std::optional<Format> format_of(std::string_view oid) {
  if (oid.size() == 40) return Format::Sha1;
  if (oid.size() == 64) return Format::Sha256;
  return std::nullopt;
}

std::string of_bytes(Format format, std::string_view bytes) { return hash_blob(format, bytes, false); }

std::string of_bytes_portable(Format format, std::string_view bytes) { return hash_blob(format, bytes, true); }

std::optional<std::string> of_lf_bytes(Format format, std::string_view bytes) {
  if (bytes.find("\r\n") == std::string_view::npos) return std::nullopt;
  std::string lf;
  lf.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != '\r' || i + 1 == bytes.size() || bytes[i + 1] != '\n') lf.push_back(bytes[i]);
  return of_bytes(format, lf);
}

WorkEntry read_entry(const std::filesystem::path& path, Format format) {
  return read_entry_at(AT_FDCWD, path.c_str(), format);
}

WorkEntry read_entry_at(int dir_fd, const char* name, Format format, bool hash) {
  WorkEntry out;
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return out;
  if (S_ISDIR(st.st_mode)) {
    out.kind = WorkEntry::Kind::Directory;
    return out;
  }
  if (S_ISLNK(st.st_mode)) {
    out.kind = WorkEntry::Kind::Symlink;
    if (!hash) return out;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
    ssize_t n = ::readlinkat(dir_fd, name, target.data(), target.size());
    if (n >= 0 && static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      out.oid = of_bytes(format, target);
    }
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.kind = WorkEntry::Kind::Other;
    return out;
  }
  out.kind = WorkEntry::Kind::File;
  out.executable = (st.st_mode & S_IXUSR) != 0;
  out.size = static_cast<uint64_t>(st.st_size);
  if (!hash) return out;
  // Non-blocking and without following a link: something swapped in since
  // the lstat is refused by the fstat below, never waited on.
  int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return out;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return out;
  }
  const uint64_t size = static_cast<uint64_t>(opened.st_size);
  Hasher h(format, false);
  h.update(header(size));
  uint64_t seen = 0;
  std::array<char, 65536> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    seen += static_cast<uint64_t>(n);
    if (seen > size) break;
    h.update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  if (seen == size) out.oid = h.hex();
  return out;
}

}  // namespace tarv_engine::blob_id

