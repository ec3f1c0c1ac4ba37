// A whole shard file: preamble, core, section table, then the shard decoder
// (interned evidence, code spans, the code section) on whatever opens, with
// no code source and with one that rehydrates the spans. The bytes go to a
// real file: the store opens shards without following links, so a
// /proc/self/fd link to an in-memory file would be refused before any check.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/store_source.h"
#include "store/src/code_section.h"

namespace {

// One scratch file per process, rewritten for every input.
struct Scratch {
  std::string path;
  Scratch() {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/fuzz-shard-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) {
      ::close(fd);
      path = name;
    }
  }
  ~Scratch() {
    if (!path.empty()) ::unlink(path.c_str());
  }
  bool put(const uint8_t* data, size_t size) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return ok;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarv_store;
  static const Scratch scratch;
  if (scratch.path.empty() || !scratch.put(data, size)) return 0;
  auto file = container::MmapContainer::open(scratch.path);
  if (file.ok()) {
    if (auto core = file->archived(); core.ok()) (void)core->to_owned();
    (void)code_section::decode_repo_graph_counted(*file, nullptr);
    static const tarv_fuzz::FixedSource source;
    (void)code_section::decode_repo_graph_counted(*file, &source);
  }
  return 0;
}
