// The file frame, modules, functions, imports and call sites.
#include "parsers/code/elixir/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_elixir::testing {
namespace declarations_test {

using namespace tarv_parser_testing::snippets;
constexpr std::string_view kFile = "lib::my_app::accounts";
const SnippetParser parse_ex{parse_file, kFile, "lib/my_app/accounts.ex"};
std::string q(std::string_view rest) { return parse_ex.q(rest); }

TEST(ElixirFrame, EmptyFileHasOnlyTheModule) {
  auto r = parse_ex("");
  ASSERT_EQ(r.fp.nodes.size(), 1u);
  EXPECT_EQ(r.fp.nodes[0].id, id_of(nk::MODULE, kFile));
  EXPECT_EQ(r.fp.nav.node_names.at(id_of(nk::MODULE, kFile)), "accounts");
  EXPECT_TRUE(r.fp.edges.empty() && r.fp.imports.empty() && r.fp.calls.empty() && r.fp.unresolved.empty());
  EXPECT_EQ(r.err, "");
}

TEST(ElixirDeclarations, NamingTable) {
  struct Case {
    const char* src;
    std::vector<std::string> nodes;  // after the MODULE
  } cases[] = {
      {"defmodule MyApp.Accounts do\n  def list, do: Repo.all(User)\nend",
       {"PACKAGE lib::my_app::accounts::MyApp.Accounts", "FUNCTION lib::my_app::accounts::MyApp.Accounts::list"}},
      {"defmodule Outer do\n  defmodule Inner do\n    defp f(x), do: x\n  end\n  def g(), do: 1\nend",
       {"PACKAGE lib::my_app::accounts::Outer", "PACKAGE lib::my_app::accounts::Outer::Inner",
        "FUNCTION lib::my_app::accounts::Outer::Inner::f", "FUNCTION lib::my_app::accounts::Outer::g"}},
      {"defmodule M do\n  def handle(:a), do: 1\n  def handle(:b), do: 2\n  defp handle(_), do: 3\nend",
       {"PACKAGE lib::my_app::accounts::M", "FUNCTION lib::my_app::accounts::M::handle",
        "FUNCTION lib::my_app::accounts::M::handle", "FUNCTION lib::my_app::accounts::M::handle"}},
      {"def top(x), do: x", {"FUNCTION lib::my_app::accounts::top"}},
      {"defmodule M do\n  defmacro m, do: 1\n  defdelegate d(x), to: X\nend", {"PACKAGE lib::my_app::accounts::M"}},
      // A guard does not hide the function it guards.
      {"defmodule M do\n  def f(x) when x > 0, do: x\n  defp g(a, b) when is_map(a) and is_list(b) do\n    a\n  end\n"
       "  def h when true, do: 1\nend",
       {"PACKAGE lib::my_app::accounts::M", "FUNCTION lib::my_app::accounts::M::f", "FUNCTION lib::my_app::accounts::M::g",
        "FUNCTION lib::my_app::accounts::M::h"}},
      {"defmodule do\nend", {}},
      // `__MODULE__.X` inside a module is that module's X; at the top there
      // is no module to stand for, and the name stays as written.
      {"defmodule Outer do\n  defmodule __MODULE__.Helpers do\n    def h, do: 1\n  end\nend\n"
       "defmodule __MODULE__.Top do\nend",
       {"PACKAGE lib::my_app::accounts::Outer", "PACKAGE lib::my_app::accounts::Outer::Helpers",
        "FUNCTION lib::my_app::accounts::Outer::Helpers::h", "PACKAGE lib::my_app::accounts::__MODULE__.Top"}},
  };
  for (const auto& c : cases) {
    auto r = parse_ex(c.src);
    std::vector<std::string> got = r.nodes();
    got.erase(got.begin());
    EXPECT_EQ(got, c.nodes) << c.src;
  }
  auto r = parse_ex("defmodule MyApp.Accounts do\n  defmodule User do\n    def f, do: 1\n  end\nend");
  NodeId accounts = id_of(nk::PACKAGE, q("MyApp.Accounts"));
  EXPECT_EQ(r.fp.nav.node_names.at(accounts), "Accounts");
  EXPECT_THAT(r.edges(), ElementsAre("CONTAINS lib::my_app::accounts -> lib::my_app::accounts::MyApp.Accounts",
                                     "CONTAINS lib::my_app::accounts::MyApp.Accounts -> "
                                     "lib::my_app::accounts::MyApp.Accounts::User",
                                     "DEFINES lib::my_app::accounts::MyApp.Accounts::User -> "
                                     "lib::my_app::accounts::MyApp.Accounts::User::f"));
}

TEST(ElixirDeclarations, Imports) {
  auto r = parse_ex(
      "defmodule M do\n  use MyAppWeb, :controller\n  alias MyApp.Repo\n  alias MyApp.{A, B}\n  import Ecto.Query, only: [from: 2]\n"
      "  require Logger\n  alias MyApp.Accounts.User, as: U\n  alias MyApp.Other, warn: false\n"
      "  alias MyApp.{\n    Accounts.User,\n    Repo,\n  }\n  import MyApp.{Helpers, Format}\n  alias MyApp.{A, b()}\n"
      "  alias __MODULE__.Sub\n  alias __MODULE__.{C, D}\n  alias __MODULE__\nend\nalias __MODULE__.Top");
  std::vector<std::string> got;
  for (const auto& i : r.fp.imports) {
    EXPECT_EQ(i.from_module, kFile);
    // `import` brings every function of the module: a wildcard symbol.
    if (const auto* s = std::get_if<tarv_code_domain::ImportTarget::Symbol>(&i.target.v))
      got.push_back(s->module + "." + s->name + "@" + std::to_string(i.line));
    else if (const auto& m = std::get<tarv_code_domain::ImportTarget::Module>(i.target.v); m.alias)
      got.push_back(m.path + " as " + *m.alias + "@" + std::to_string(i.line));
    else
      got.push_back(m.path + "@" + std::to_string(i.line));
  }
  // `as:` renames the alias: the module is then known by that name alone.
  // `MyApp.{A, B}` names each module it holds; braces holding anything
  // else stay as written. `__MODULE__` is the enclosing module's name.
  EXPECT_THAT(got, ElementsAre("MyAppWeb@1", "MyApp.Repo@2", "MyApp.A@3", "MyApp.B@3", "Ecto.Query.*@4",
                               "MyApp.Accounts.User as U@6", "MyApp.Other@7", "MyApp.Accounts.User@8", "MyApp.Repo@8",
                               "MyApp.Helpers.*@12", "MyApp.Format.*@12", "MyApp.{A, b()}@13", "M.Sub@14", "M.C@15",
                               "M.D@15", "M@16", "__MODULE__.Top@18"));
}

TEST(ElixirCalls, QualifiersTable) {
  struct Case {
    const char* body;
    std::vector<std::string> calls;
  } cases[] = {
      {"%User{} |> User.changeset(attrs) |> Repo.insert()",
       {"Attribute { base: \"Repo\", name: \"insert\" }", "Attribute { base: \"User\", name: \"changeset\" }"}},
      {"if x, do: g(x), else: h(x)", {"Bare(\"h\")", "Bare(\"g\")"}},
      {"Enum.map(xs, fn x -> y(x) end)", {"Attribute { base: \"Enum\", name: \"map\" }"}},
      {"MyApp.Accounts.get_user!(id)", {"Attribute { base: \"MyApp.Accounts\", name: \"get_user!\" }"}},
      {"conn |> put_status(404)", {"Bare(\"put_status\")"}},
      {"case x do\n  _ -> validate(x)\n end", {"Bare(\"validate\")"}},
      // An anonymous function's call names no function.
      {"f = &Enum.count/1\nf.(x)\nbuild(x).(1)", {"Bare(\"build\")", "Attribute { base: \"Enum\", name: \"count\" }"}},
  };
  for (const auto& c : cases) {
    auto r = parse_ex(std::string("def f(x) do\n  ") + c.body + "\nend");
    EXPECT_EQ(r.calls_from(id_of(nk::FUNCTION, q("f"))), c.calls) << c.body;
  }
  auto kw = parse_ex("defmodule M do\n  def list, do: Repo.all(User)\nend");
  EXPECT_TRUE(kw.fp.calls.empty());
  // The calls of a guarded clause are its body's, not its guard's.
  auto guarded = parse_ex("def f(x) when is_map(x) do\n  validate(x)\nend");
  EXPECT_EQ(guarded.calls_from(id_of(nk::FUNCTION, q("f"))), std::vector<std::string>{"Bare(\"validate\")"});
  // `__MODULE__` calls the enclosing module by its name, nesting included.
  auto current = parse_ex(
      "defmodule A.B do\n  defmodule C do\n    def f do\n      __MODULE__.g()\n      __MODULE__.D.h()\n    end\n  end\nend\n"
      "def top do\n  __MODULE__.x()\nend");
  EXPECT_EQ(current.calls_from(id_of(nk::FUNCTION, q("A.B::C::f"))),
            (std::vector<std::string>{"Attribute { base: \"A.B.C.D\", name: \"h\" }",
                                      "Attribute { base: \"A.B.C\", name: \"g\" }"}));
  EXPECT_EQ(current.calls_from(id_of(nk::FUNCTION, q("top"))),
            std::vector<std::string>{"Attribute { base: \"__MODULE__\", name: \"x\" }"});
  auto lines = parse_ex("def f do\n  a()\n  b()\nend");
  EXPECT_THAT(lines.sites_from(id_of(nk::FUNCTION, q("f"))), ElementsAre("Bare(\"b\")@2", "Bare(\"a\")@1"));
}

}  // namespace declarations_test
}  // namespace tarv_parser_elixir::testing
