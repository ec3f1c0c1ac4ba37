#include "parsers/code/angular/src/parse.h"

#include "parsers/code/typescript/tests/fixture.h"

namespace {

using namespace ts_test;

TEST(AngularParse, SameRecordsAsTypeScript) {
  const char* src = "@Component({}) export class HomeComponent { constructor(private http: HttpClient) {} "
                    "load() { this.http.get('/x'); this.load(); } }\n";
  Parsed a = parse_with(tarv_parser_angular::parse_file, src, "src/home.component.ts", "src::home.component");
  Parsed t = parse(src, "src/home.component.ts", "src::home.component");
  EXPECT_EQ(a.fp, t.fp);
  EXPECT_EQ(a.err, t.err);
  EXPECT_GT(a.fp.nodes.size(), 3u);
}

}  // namespace
