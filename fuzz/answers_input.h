#pragma once
// The answers index fuzzer's input and the file it stands for. A small Go
// service is built and saved once; its layout stays on disk, with the
// index file's header (magic, version, manifest hash), the graph's lengths
// and the sections' raw bytes read out of it. An input is a selector byte
// (which section, modulo their count) and the raw bytes that replace that
// section; the file around them (each section packed again, the body's
// hash) is written here, so that every input passes the checks that turn
// away a damaged or foreign file and reaches the section's decoder.
#include <lz4.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/answers/stored.h"
#include "engine/src/persist/persist.h"
#include "engine/src/pipeline/steps/driver.h"
#include "store/src/container.h"

namespace tarv_fuzz::answers_input {

namespace fs = std::filesystem;
namespace stored = tarv_engine::answers::stored;

// Magic, version and padding, then the manifest's hash (16 hex digits):
// the part of the header an input keeps; the body's hash follows.
inline constexpr size_t kKeptHeader = 32;
inline constexpr size_t kHeader = 48;

struct Frame {
  fs::path repo;
  fs::path layout;
  std::string header;  // the first kKeptHeader bytes of the file
  std::vector<uint64_t> lengths;
  std::vector<std::pair<std::string, std::string>> sections;  // name, raw bytes
  bool ok = false;
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The service, built and saved under a new temporary directory; `ok` is
// false when any step fails.
inline Frame make_frame() {
  Frame f;
  std::string dir = (fs::temp_directory_path() / "tarv-fuzz-index-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return f;
  f.repo = dir;
  auto write = [&](const char* rel, std::string_view text) { std::ofstream(f.repo / rel) << text; };
  write("go.mod", "module example.com/pay\n");
  write("main.go",
        "package main\n\nfunc main() { p := NewPayer(); settle(p, 3) }\n\n"
        "func settle(p Payer, n int) { for i := 0; i < n; i++ { p.Charge(i) } }\n\nfunc neverCalled() {}\n");
  write("payer.go",
        "package main\n\ntype Payer interface { Charge(cents int) error }\n\n"
        "type Receipt struct { Cents int; Ok bool }\n\n"
        "type cardPayer struct { receipts []Receipt }\n\n"
        "func NewPayer() Payer { return &cardPayer{} }\n\n"
        "func (c *cardPayer) Charge(cents int) error { c.receipts = append(c.receipts, Receipt{cents, true}); return nil }\n\n"
        "func (c *cardPayer) refund() int { return len(c.receipts) }\n");
  auto built = tarv_engine::build::generate_one_opts(f.repo.string(), false, {});
  if (!built) return f;
  const auto& r = built.value();
  f.layout = tarv_engine::persist::default_layout_dir(f.repo);
  if (tarv_engine::persist::persist_graph(r.graph, r.labels, r.roots, r.parse_errors, f.layout, "fuzz")) return f;
  const std::string file = slurp(f.layout / stored::kStoredFile);
  if (file.size() < kHeader) return f;
  f.header = file.substr(0, kKeptHeader);
  stored::Reader in(std::string_view(file).substr(kHeader));
  for (uint64_t v : in.array<uint64_t>()) f.lengths.push_back(v);
  const uint64_t count = in.u64();
  for (uint64_t i = 0; i < count && in.ok(); ++i) {
    const std::string name(in.text());
    const uint64_t raw = in.u64(), block = in.u64();
    const auto ends = in.array<uint64_t>();
    const std::string_view packed = in.text();
    if (!in.ok() || block == 0) return f;
    std::string bytes(raw, '\0');
    uint64_t from = 0;
    for (size_t b = 0; b < ends.size(); ++b) {
      const uint64_t size = std::min(block, raw - b * block);
      if (ends[b] < from || ends[b] > packed.size() ||
          LZ4_decompress_safe(packed.data() + from, bytes.data() + b * block, static_cast<int>(ends[b] - from),
                              static_cast<int>(size)) != static_cast<int>(size))
        return f;
      from = ends[b];
    }
    f.sections.emplace_back(name, std::move(bytes));
  }
  f.ok = in.done() && !f.sections.empty();
  return f;
}

// The index file with section `which` (modulo their count) holding `raw`,
// each section packed as one block.
inline std::string file_of(const Frame& f, uint8_t which, std::string_view raw) {
  stored::Writer w;
  w.array(std::span<const uint64_t>(f.lengths));
  w.u64(f.sections.size());
  const size_t chosen = which % f.sections.size();
  for (size_t i = 0; i < f.sections.size(); ++i) {
    const std::string_view bytes = i == chosen ? raw : std::string_view(f.sections[i].second);
    std::string packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(bytes.size()))), '\0');
    const int n = LZ4_compress_default(bytes.data(), packed.data(), static_cast<int>(bytes.size()),
                                       static_cast<int>(packed.size()));
    packed.resize(n > 0 ? static_cast<size_t>(n) : 0);
    w.text(f.sections[i].first);
    w.u64(bytes.size());
    w.u64(bytes.empty() ? 8 : (bytes.size() + 7) / 8 * 8);
    const std::vector<uint64_t> ends = bytes.empty() ? std::vector<uint64_t>{} : std::vector<uint64_t>{packed.size()};
    w.array(std::span<const uint64_t>(ends));
    w.text(packed);
  }
  const std::string body = w.take();
  return f.header + tarv_store::container::hex_xxhash64(body) + body;
}

// The input whose file is the saved one: section `which` as it stands.
inline std::string input_of(const Frame& f, uint8_t which) {
  return std::string(1, static_cast<char>(which)) + f.sections[which % f.sections.size()].second;
}

}  // namespace tarv_fuzz::answers_input
