#pragma once
// The build snapshot fuzzer's input and the snapshot file it stands for.
// The input holds what the decoding of a graph reads (the blocks before
// compression, the graph table's counts, the leading meta); the file around
// it (lead, block table, LZ4, the meta's compression, code file list,
// fingerprint, checksum, end mark) is written here, so that every input passes the checks that turn
// away a damaged or foreign file and reaches the decoders of the blocks.
//
// Input: a flags byte, then
// - with kRaw: two bytes of meta length (little-endian, cut to the body),
//   then the body (blocks and meta, the meta's raw length and its LZ4
//   bytes) as the file stores it; only the lead and the tail are written
//   here, so the meta's own checks are reached too;
// - otherwise: a byte of graph count (mod 4); per graph its repository
//   (one byte), its pieces (one byte, 1 + value mod 4), its nodes, edges,
//   calls and references (two bytes each); the cross edges (two bytes);
//   then chunks parted by kSeparator: the leading meta (labels, roots,
//   parse errors, pass log, as stored), per graph its ids block, its table
//   blocks and its pieces, then the cross edges' block. A missing chunk is
//   empty.
// With kCodeFile the meta lists kCodePath, and the decoding is given a walk
// that holds kCodeText for it, so that code slices can be read.
#include <lz4.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/pipeline/steps/build_snapshot.h"
#include "engine/src/pipeline/steps/walk.h"

namespace tarv_fuzz::snapshot_input {

namespace snapshot = tarv_engine::build::snapshot;
namespace walk = tarv_engine::walk;

inline constexpr uint8_t kRaw = 0x80;
inline constexpr uint8_t kCodeFile = 0x01;
inline constexpr std::string_view kSeparator = "\xF8\xF8SB";
inline constexpr std::string_view kCodePath = "a.go";
inline constexpr std::string_view kCodeText = "package a\n\n// F answers.\nfunc F() int { return 1 }\n";
inline constexpr snapshot::Fingerprint kFingerprint{7, 9};

// The file's frame and the decoder's order of blocks.
inline constexpr size_t kLeadSize = 16;
// A fuzzed graph is small: its names and its qnames are one block each,
// then the kinds, the parents, the children and the other symbols.
inline constexpr size_t kTableParts = 6;
inline constexpr size_t kMaxPieces = 4;

// The walk whose text the code slices read.
inline walk::WalkResult code_walk() {
  walk::WalkResult w;
  w.files.emplace_back(std::string(kCodePath), std::string(kCodeText), walk::FileClass::Source, nullptr,
                       walk::text_sum(kCodeText));
  return w;
}

struct Shape {
  uint64_t repo = 0, nodes = 0, edges = 0, calls = 0, refs = 0, pieces = 1;
};
struct Job {
  enum Kind : uint8_t { Ids, Tables, Piece, Cross } kind = Tables;
  size_t graph = 0, piece = 0;
};

inline std::vector<Job> jobs_of(const std::vector<Shape>& shapes) {
  std::vector<Job> jobs;
  for (size_t g = 0; g < shapes.size(); ++g) {
    jobs.push_back({Job::Ids, g, 0});
    for (size_t t = 0; t < kTableParts; ++t) jobs.push_back({Job::Tables, g, t});
    for (size_t p = 0; p < shapes[g].pieces; ++p) jobs.push_back({Job::Piece, g, p});
  }
  jobs.push_back({Job::Cross, 0, 0});
  return jobs;
}

// The blocks in the order the file stores them: costliest first.
inline std::vector<size_t> file_order(const std::vector<Job>& jobs, const std::vector<Shape>& shapes,
                                      uint64_t cross) {
  auto part = [](uint64_t size, uint64_t piece, uint64_t pieces) {
    return size * (piece + 1) / pieces - size * piece / pieces;
  };
  std::vector<uint64_t> costs;
  for (const Job& job : jobs) {
    if (job.kind == Job::Cross) {
      costs.push_back(cross);
      continue;
    }
    const Shape& s = shapes[job.graph];
    if (job.kind == Job::Ids) {
      costs.push_back(s.nodes / 8);
    } else if (job.kind == Job::Tables) {
      costs.push_back(job.piece < 2 ? s.nodes * 4 : s.nodes * 2);
    } else {
      costs.push_back(part(s.nodes, job.piece, s.pieces) + part(s.edges, job.piece, s.pieces) +
                      part(s.calls, job.piece, s.pieces) + part(s.refs, job.piece, s.pieces));
    }
  }
  std::vector<size_t> order(jobs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return costs[a] > costs[b]; });
  return order;
}

inline void put_u64(std::string& out, uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
inline uint64_t get_u64(std::string_view in, size_t at) {
  uint64_t v = 0;
  std::memcpy(&v, in.data() + at, sizeof v);
  return v;
}

// `raw` compressed as the file stores a block.
inline std::string pack(std::string_view raw) {
  std::string packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(raw.size()))), '\0');
  const int n = LZ4_compress_default(raw.data(), packed.data(), static_cast<int>(raw.size()),
                                     static_cast<int>(packed.size()));
  packed.resize(static_cast<size_t>(std::max(n, 0)));
  return packed;
}

// The lead, `body` (the blocks and `meta_size` bytes of meta after them),
// and the tail.
inline std::string frame(std::string_view body, uint64_t meta_size) {
  std::string file("TARVSNAP", 8);
  const uint32_t version = snapshot::kFormatVersion;
  file.append(reinterpret_cast<const char*>(&version), sizeof version);
  file.append(4, '\0');
  file.append(body);
  for (uint64_t v : {kFingerprint.lo, kFingerprint.hi, meta_size}) put_u64(file, v);
  put_u64(file, XXH3_64bits(file.data(), file.size()));
  file.append("TARVSEND", 8);
  return file;
}

// The snapshot file `input` stands for.
inline std::string file_of(std::string_view input) {
  if (input.empty()) return {};
  const uint8_t flags = static_cast<uint8_t>(input[0]);
  input.remove_prefix(1);
  if (flags & kRaw) {
    if (input.size() < 2) return {};
    const uint64_t meta = static_cast<uint8_t>(input[0]) | uint64_t{static_cast<uint8_t>(input[1])} << 8;
    input.remove_prefix(2);
    return frame(input, std::min<uint64_t>(meta, input.size()));
  }
  auto byte = [&]() -> uint64_t {
    if (input.empty()) return 0;
    const auto b = static_cast<uint8_t>(input[0]);
    input.remove_prefix(1);
    return b;
  };
  auto u16 = [&]() { return byte() | byte() << 8; };
  std::vector<Shape> shapes(byte() % 4);
  for (Shape& s : shapes) {
    s.repo = byte();
    s.pieces = 1 + byte() % kMaxPieces;
    s.nodes = u16();
    s.edges = u16();
    s.calls = u16();
    s.refs = u16();
  }
  const uint64_t cross = u16();
  auto chunk = [&]() {
    const size_t end = std::min(input.find(kSeparator), input.size());
    std::string_view c = input.substr(0, end);
    input.remove_prefix(std::min(input.size(), end + kSeparator.size()));
    return c;
  };
  std::string meta(chunk());
  // The chunks in job order.
  std::vector<std::string_view> raws;
  for (const Shape& s : shapes)
    for (size_t i = 0; i < 1 + kTableParts + s.pieces; ++i) raws.push_back(chunk());
  raws.push_back(chunk());

  put_u64(meta, shapes.size());
  for (const Shape& s : shapes)
    for (uint64_t v : {s.repo, s.nodes, s.edges, s.calls, s.refs, s.pieces}) put_u64(meta, v);
  put_u64(meta, cross);
  put_u64(meta, flags & kCodeFile ? 1 : 0);
  if (flags & kCodeFile) {
    put_u64(meta, kCodePath.size());
    meta.append(kCodePath);
    put_u64(meta, kCodeText.size());
    const walk::TextSum sum = walk::text_sum(kCodeText);
    put_u64(meta, sum.lo);
    put_u64(meta, sum.hi);
  }
  std::string body;
  for (size_t j : file_order(jobs_of(shapes), shapes, cross)) {
    const std::string packed = pack(raws[j]);
    body += packed;
    put_u64(meta, packed.size());
    put_u64(meta, raws[j].size());
  }
  // The meta is stored compressed behind its raw length.
  const size_t meta_at = body.size();
  put_u64(body, meta.size());
  body += pack(meta);
  return frame(body, body.size() - meta_at);
}

// The input in block form for a snapshot file written by the engine with
// kFingerprint, none when it has no such form (a repository past a byte,
// counts past two bytes, a chunk holding the separator).
inline std::optional<std::string> input_of(std::string_view file) {
  constexpr size_t kTail = 40;
  if (file.size() < kLeadSize + kTail) return std::nullopt;
  const size_t tail = file.size() - kTail;
  const uint64_t meta_size = get_u64(file, tail + 16);
  if (meta_size > tail - kLeadSize || meta_size < 8) return std::nullopt;
  // The meta, stored compressed behind its raw length.
  const uint64_t meta_raw = get_u64(file, tail - meta_size);
  if (meta_raw > (uint64_t{1} << 30)) return std::nullopt;
  std::string unpacked(static_cast<size_t>(meta_raw), '\0');
  if (LZ4_decompress_safe(file.data() + tail - meta_size + 8, unpacked.data(), static_cast<int>(meta_size - 8),
                          static_cast<int>(meta_raw)) != static_cast<int>(meta_raw))
    return std::nullopt;
  const std::string_view meta = unpacked;
  size_t at = 0;
  bool ok = true;
  auto u64 = [&]() -> uint64_t {
    if (meta.size() - at < 8) {
      ok = false;
      return 0;
    }
    at += 8;
    return get_u64(meta, at - 8);
  };
  auto skip = [&](uint64_t n) {
    if (n > meta.size() - at) ok = false;
    at = ok ? at + n : meta.size();
  };
  for (int table = 0; table < 2 && ok; ++table)
    for (uint64_t n = u64(); n > 0 && ok; --n) {
      u64();
      skip(u64());
    }
  for (uint64_t n = u64(); n > 0 && ok; --n) skip(u64());
  skip(16 * u64());
  if (!ok) return std::nullopt;
  const std::string_view lead = meta.substr(0, at);
  std::vector<Shape> shapes(u64());
  if (!ok || shapes.size() > 3) return std::nullopt;
  for (Shape& s : shapes)
    for (uint64_t* v : {&s.repo, &s.nodes, &s.edges, &s.calls, &s.refs, &s.pieces}) *v = u64();
  const uint64_t cross = u64();
  const uint64_t files = u64();
  for (uint64_t i = 0; i < files && ok; ++i) {
    const uint64_t path = u64();
    if (path != kCodePath.size()) return std::nullopt;
    skip(path + 24);
  }
  if (!ok || files > 1 || cross > UINT16_MAX) return std::nullopt;
  for (const Shape& s : shapes)
    if (s.repo > UINT8_MAX || s.pieces == 0 || s.pieces > kMaxPieces ||
        std::max({s.nodes, s.edges, s.calls, s.refs}) > UINT16_MAX)
      return std::nullopt;
  const std::vector<Job> jobs = jobs_of(shapes);
  std::vector<std::string> raws(jobs.size());
  size_t block = kLeadSize;
  for (size_t j : file_order(jobs, shapes, cross)) {
    const uint64_t len = u64(), raw = u64();
    if (!ok || len > tail - meta_size - block || raw > (uint64_t{1} << 30)) return std::nullopt;
    raws[j].resize(static_cast<size_t>(raw));
    const int got = LZ4_decompress_safe(file.data() + block, raws[j].data(), static_cast<int>(len),
                                        static_cast<int>(raw));
    if (got < 0 || static_cast<uint64_t>(got) != raw) return std::nullopt;
    block += len;
  }

  std::string input(1, static_cast<char>(files ? kCodeFile : 0));
  input += static_cast<char>(shapes.size());
  auto u16 = [&](uint64_t v) {
    input += static_cast<char>(v & 0xFF);
    input += static_cast<char>(v >> 8);
  };
  for (const Shape& s : shapes) {
    input += static_cast<char>(s.repo);
    input += static_cast<char>(s.pieces - 1);
    u16(s.nodes);
    u16(s.edges);
    u16(s.calls);
    u16(s.refs);
  }
  u16(cross);
  std::vector<std::string_view> chunks{lead};
  for (const std::string& raw : raws) chunks.push_back(raw);
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].find(kSeparator) != std::string_view::npos) return std::nullopt;
    if (i) input += kSeparator;
    input += chunks[i];
  }
  return input;
}

}  // namespace tarv_fuzz::snapshot_input
