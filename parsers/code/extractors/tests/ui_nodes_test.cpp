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

}  // namespace ui_nodes_test
}  // namespace tarv_code_extractors
