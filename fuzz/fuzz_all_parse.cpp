// Every language's parser on arbitrary text: the first byte picks the
// language and its file extension, the rest is the file. No parser crashes,
// and a file that parses gives the same record twice.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "fuzz/all_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto [row, path] = tarv_fuzz::pick(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const tarv_engine::route::ParseContext ctx{tarv_core::RepoId{0}};
  auto a = row->parse(text, *path, "src::fuzz", ctx);
  auto b = row->parse(text, *path, "src::fuzz", ctx);
  if (a.index() != b.index()) std::abort();
  if (const auto* fa = std::get_if<tarv_code_domain::FileParse>(&a))
    if (!(*fa == std::get<tarv_code_domain::FileParse>(b))) std::abort();
  return 0;
}
