// Every scanner meets text cut off anywhere: an open quote, bracket, comment
// or heredoc at the very end must run out cleanly (the sanitizer build
// turns any read past the text into a failure).
#include <gtest/gtest.h>

#include <string>

#include "code-domain/src/code_nav.h"
#include "parsers/code/extractors/src/kit/code_map.h"
#include "parsers/code/extractors/src/constants/constants.h"
#include "parsers/code/extractors/src/services/services.h"
#include "parsers/code/extractors/src/ts_routes/ts_routes.h"

namespace tarv_code_extractors {
namespace truncation_test {

const std::string kSample =
    "@Controller('users')\n#[Attr(\"x\")]\n[Api] public class A<T> : B, I where T : C { }\n"
    "/* c */ // d\nconst R = { a: { b: '/x', c: [`y`, \"z\"] } };\n"
    "app.get('/a', (req) => f(1, ')'), h)\nserver.route({ method: ['GET'], path: '/p' })\n"
    "Bun.serve({ routes: { '/b': { GET: x } } })\n"
    "defmodule A do\n  use GenServer\n  x = ~S(a) <> \"\"\"\nh #{1}\n\"\"\" <> ?a\nend\n"
    "impl S { pub async fn a() {} pub fn b() {} }\nlet r = br##\"q\"##; 'c' '\\u{1F600}' '\xc3\xa9'\n"
    "class P:\n    def f(self): pass\ntype X struct {}\nfunc (x *X) M() {}\n@Injectable({ a: [1] })\nclass S {}\n";

TEST(TruncationTest, EveryPrefixThroughEveryScanner) {
  const tarv_code_domain::CodeNav nav;
  for (size_t n = 0; n <= kSample.size(); ++n) {
    std::string_view t(kSample.data(), n);
    (void)cli::CodeMap::new_(t);
    (void)cli::CodeMap::script(t, 0);
    for (const char* lang : {"typescript", "go", "python", "ruby", "elixir", "php", "c_cpp", "java"})
      (void)constants::ConstTable::scan_file(t, lang);
    (void)ts_routes::extract_ts_backend_routes(t, "src/routes/app/api/x/route.ts", tarv_core::NodeId(1),
                                               tarv_core::RepoId(1));
    for (const char* lang : {"php", "dart", "scala", "csharp", "ruby", "elixir", "typescript", "java", "rust", "go",
                             "python"})
      (void)services::extract_service_nodes(t, lang, nav, tarv_core::NodeId(1), tarv_core::RepoId(1));
  }
  SUCCEED();
}

}  // namespace truncation_test
}  // namespace tarv_code_extractors
