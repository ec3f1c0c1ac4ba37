// A whole shard file: preamble, core, section table, then the shard decoder
// (interned evidence, code spans, the code section) on whatever opens.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "store/src/code_section.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarv_store;
  const int fd = ::memfd_create("shard", 0);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto file = container::MmapContainer::open(path);
  if (file.ok()) {
    if (auto core = file->archived(); core.ok()) (void)core->to_owned();
    (void)code_section::decode_repo_graph_counted(*file, nullptr);
  }
  ::close(fd);
  return 0;
}
