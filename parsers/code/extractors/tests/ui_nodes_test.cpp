// Vue, React and Angular building blocks as nodes under the module: one
// rendered "KIND name" per node, in emission order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code-domain/src/node_kind.h"
#include "parsers/code/extractors/src/angular/angular.h"
#include "parsers/code/extractors/src/react/react.h"
#include "parsers/code/extractors/src/vue/vue.h"

namespace tarv_code_extractors {
namespace ui_nodes_test {

namespace nk = tarv_code_domain::node_kind;
const tarv_core::NodeId kModule{9};
const tarv_core::RepoId kRepo{2};

std::string render(const react::UiNodes& out, std::string_view module_qname = "m") {
  std::string s;
  for (const auto& n : out.nodes) {
    const auto kind = out.nav.node_kinds.at(n.id);
    const std::string& name = std::string(out.nav.node_names.at(n.id));
    EXPECT_EQ(out.nav.node_qnames.at(n.id), std::string(module_qname) + "::" + name);
    EXPECT_EQ(out.nav.parents.at(n.id), kModule);
    EXPECT_EQ(n.id, tarv_core::NodeId::from_parts("code", kRepo, kind, out.nav.node_qnames.at(n.id)));
    if (!s.empty()) s += ", ";
    s += std::string(nk::name(kind)) + " " + name;
  }
  return s;
}

TEST(UiNodes, VueTable) {
  struct Case {
    std::string path, text, want;
  };
  const std::vector<Case> cases = {
      {"src/components/UserCard.vue", "", "COMPONENT UserCard"},
      {"src\\components\\UserCard.vue", "", "COMPONENT UserCard"},
      {"src/.vue", "", ""},
      {"a.ts",
       "export const Panel = defineComponent({\nexport default defineComponent({\nconst Split = defineComponent\n(",
       "COMPONENT Panel"},
      {"a.ts",
       "export function useCart() {\n  const useUser = () => {\nfunction user() {\nfunction useful() {\n"
       "const useX = create()\nconst useB = () => 1\nconst useA = () => 1\nconst useA = () => 2\n",
       "COMPOSABLE useA, COMPOSABLE useB, COMPOSABLE useCart, COMPOSABLE useUser"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(vue::extract_vue_nodes(c.text, c.path, "m", kModule, kRepo)), c.want) << c.text;
  // The file component and a same-named declaration share one id.
  auto same = vue::extract_vue_nodes("const Card = defineComponent({})", "Card.vue", "m", kModule, kRepo);
  ASSERT_EQ(same.nodes.size(), 2u);
  EXPECT_EQ(same.nodes[0].id, same.nodes[1].id);
}

TEST(UiNodes, ReactTable) {
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {"export default function Page() {\nfunction App() {\nconst Button: React.FC<Props> = (props) => {\n"
       "export const Card = ({ title }) => (\nfunction format() {\nconst total = items.reduce((a, b) => a + b)\n"
       "export default function () {\nreturn <div/>;\n",
       "COMPONENT App, COMPONENT Button, COMPONENT Card, COMPONENT Page"},
      {"function App() {\nexport function useAuth() {\n", "HOOK useAuth"},
      // Server components are async function declarations.
      {"export default async function Page({ params }) {\nexport async function Header() {\n"
       "async function Row() {\nexport async function generateMetadata() {\nreturn <div/>;\n",
       "COMPONENT Header, COMPONENT Page, COMPONENT Row"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(react::extract_react_nodes(c.text, "m", kModule, kRepo)), c.want);
  // Without a module qname the qnames begin with "::".
  EXPECT_EQ(render(react::extract_react_nodes("function useX() {", "", kModule, kRepo), ""), "HOOK useX");
}

TEST(UiNodes, AngularTable) {
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {"@Component({ selector: 'app-root', template: '<a (click)=\"go()\">x</a>' })\nexport class AppComponent {",
       "COMPONENT AppComponent"},
      {"@Injectable({ providedIn: 'root' }) export class ApiService {}", "SERVICE ApiService"},
      {"@Component({\n  a: 1\n})\n// note\n@Other()\nexport default abstract class Base {", "COMPONENT Base"},
      {"export class AuthGuard implements CanActivate {", "GUARD AuthGuard"},
      {"@Injectable()\nexport class AuthGuard implements CanActivate {", "SERVICE AuthGuard"},
      {"export const authGuard: CanActivateFn = () => true;", ""},
      {"@Pipe({name: 'b'})\nexport class B {}\n@Directive({})\nexport class A {}", "DIRECTIVE A, PIPE B"},
      {"@Component({ unclosed: 1\nexport class Lost {}", ""},
      {"@Component({})\nexport default class extends Base {}", ""},
      {"@Injectable()\nexport default class implements OnInit {}", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(render(angular::extract_angular_nodes(c.text, "m", kModule, kRepo)), c.want) << c.text;
}

// Crafted files stay linear: many unclosed argument lists, long runs of
// stacked decorators and many guard classes. Each row also pins the answer
// the line-by-line reading gives.
TEST(UiNodes, AngularCraftedFilesStayBounded) {
  auto repeat = [](std::string_view line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += line;
    return s;
  };
  std::string guards;
  for (int i = 0; i < 50000; ++i) guards += "export class G" + std::to_string(i) + "Guard {}\n";
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {repeat("@Injectable(\n", 100000), ""},
      // The last two lists close on the final `))`.
      {repeat("@Injectable(\n", 100000) + "))\nexport class Tail {}", "SERVICE Tail"},
      // Each unclosed list still lets a later, closed one be found.
      {repeat("@Injectable(\n", 50000) + "@Component({})\nexport class Late {}", "COMPONENT Late"},
      {repeat("@Injectable()\n", 100000) + "export class Shared {}", "SERVICE Shared"},
      {repeat("@Injectable()\n// note\n", 50000) + "let x = 1;\nexport class Missed {}", ""},
      {repeat("@Component({ template: '(' })\n", 50000) + "export class View {}", "COMPONENT View"},
      {repeat("@Pipe(\"", 50000), ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render(angular::extract_angular_nodes(c.text, "m", kModule, kRepo)), c.want) << c.text.substr(0, 40);
  EXPECT_EQ(angular::extract_angular_nodes(guards, "m", kModule, kRepo).nodes.size(), 50000u);
  EXPECT_EQ(angular::extract_angular_nodes(guards + "@Injectable()\nexport class G7Guard {}", "m", kModule, kRepo)
                .nodes.size(),
            50000u);
}

// The closer found for an argument list is the one a plain bracket and
// string count gives, also after an unclosed list has switched the search
// to its precomputed form.
TEST(UiNodes, AngularClosersAfterAnUnclosedList) {
  struct Case {
    std::string text, want;
  };
  const std::string unclosed = "@Directive(\n";
  const std::vector<Case> cases = {
      {"@Component({ a: \"x)\" })\nexport class Quoted {}", "COMPONENT Quoted"},
      {"@Component({ a: 'it\\'s)' })\nexport class Escaped {}", "COMPONENT Escaped"},
      {"@Component({ a: `(${b}` })\nexport class Backquote {}", "COMPONENT Backquote"},
      {"@Component([{(\n)}])\nexport class Nested {}", "COMPONENT Nested"},
      {"@Component(]\nexport class Early {}", "COMPONENT Early"},
      {"@Component({ a: \"\\\\\" })\nexport class Backslashes {}", "COMPONENT Backslashes"},
      {"@Component({ a: 'open )\nexport class Never {}", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render(angular::extract_angular_nodes(c.text, "m", kModule, kRepo)), c.want) << c.text;
    // The same file after an unclosed list of a later table entry.
    EXPECT_EQ(render(angular::extract_angular_nodes(c.text + "\n" + unclosed, "m", kModule, kRepo)), c.want)
        << c.text;
    // And with the unclosed list of the same decorator first.
    const std::string first = "@Component(\n" + c.text;
    const std::string once = render(angular::extract_angular_nodes(first, "m", kModule, kRepo));
    EXPECT_EQ(once, render(angular::extract_angular_nodes(first + "\n", "m", kModule, kRepo))) << c.text;
  }
}

}  // namespace ui_nodes_test
}  // namespace tarv_code_extractors
