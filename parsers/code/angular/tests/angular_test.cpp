#include "parsers/code/angular/src/parse.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/typescript/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace angular_test {

namespace {

using namespace tarv_parser_testing;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;

TEST(AngularParse, SameRecordsAsTypeScript) {
  const char* src = "@Component({}) export class HomeComponent { constructor(private http: HttpClient) {} "
                    "load() { this.http.get('/x'); this.load(); } }\n";
  Parsed a = parse_with(tarv_parser_angular::parse_file, src, "src/home.component.ts", "src::home.component");
  Parsed t = parse_with(tarv_parser_typescript::parse_file, src, "src/home.component.ts", "src::home.component");
  EXPECT_EQ(a.fp, t.fp);
  EXPECT_EQ(a.err, t.err);
  EXPECT_GT(a.fp.nodes.size(), 3u);
}

}  // namespace

}  // namespace angular_test
