// The TypeScript parser on arbitrary text: never crashes, and a file that
// parses gives the same record twice.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "parsers/code/typescript/src/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto a = tarv_parser_typescript::parse_file(text, "src/fuzz.ts", "src::fuzz", tarv_core::RepoId{0});
  auto b = tarv_parser_typescript::parse_file(text, "src/fuzz.ts", "src::fuzz", tarv_core::RepoId{0});
  if (a.index() != b.index()) std::abort();
  if (const auto* fa = std::get_if<tarv_code_domain::FileParse>(&a))
    if (!(*fa == std::get<tarv_code_domain::FileParse>(b))) std::abort();
  return 0;
}
