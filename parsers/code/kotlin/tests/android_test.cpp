// Android components.
#include "parsers/code/kotlin/src/parse.h"
#include "parsers/code/kotlin/tests/trace_lines.h"
#include "parsers/testing/src/row_renderings.h"

namespace android_test {

using namespace tarv_parser_testing::rows;
using namespace kt;
namespace {
const auto parse = snippet_parser<Parsed>(tarv_parser_kotlin::parse_file, "p::File", "src/File.kt");
}  // namespace

TEST(KotlinAndroid, Components) {
  struct Row {
    const char* src;
    const char* cls;
    bool component;
  };
  const Row rows[] = {
      {"import androidx.appcompat.app.AppCompatActivity\nclass Main : AppCompatActivity()", "p::Main", true},
      {"import android.app.Service\nclass Sync : android.app.Service()", "p::Sync", true},
      {"class Main : AppCompatActivity()", "p::Main", false},
      {"import androidx.appcompat.app.AppCompatActivity\nclass Home : BaseActivity()", "p::Home", false},
      {"@AndroidEntryPoint\nclass Home : BaseActivity()", "p::Home", true},
      {"@HiltViewModel\nclass VM @Inject constructor(val r: Repo) : ViewModel()", "p::VM", true},
      {"import android.app.Service\nobject O : Service()", "p::O", false},
      // A class declared again adds no node: the role goes on the first one.
      {"import android.app.Service\nclass A\nfun f() {}\nclass A : Service()", "p::A", true},
      {"import android.app.Service\nobject A\nfun f() {}\nclass A : Service()", "p::A", true},
      // Every class of the file sees the same imports.
      {"import a.X\nimport android.app.Service\nclass A : Service()\nclass B : Service()", "p::B", true},
      {"import a.X\nimport b.Y\nclass A : Service()\nclass B : Service()", "p::B", false},
  };
  for (const auto& r : rows) {
    auto p = parse(r.src);
    const tarv_core::Node* n = p.node(nk::CLASS, r.cls);
    ASSERT_NE(n, nullptr) << r.src;
    EXPECT_EQ(cell(n, ct::ROLE), r.component ? R"({"roles":["COMPONENT"]})" : "<none>") << r.src;
  }
  trace_lines({});
  parse("@AndroidEntryPoint\nclass A : AppCompatActivity()\n@AndroidEntryPoint\nclass B : Fragment()");
  EXPECT_EQ(trace_lines({})[5], "[kotlin/retrofit] endpoints=0 components=2 spring_clients=0 repo=r");
}

}  // namespace android_test
