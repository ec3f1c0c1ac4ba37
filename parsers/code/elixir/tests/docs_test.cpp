// Module and function docs, structs and protocols.
#include "parsers/code/elixir/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_elixir::testing {
namespace docs_test {

using namespace tarv_parser_testing::snippets;
constexpr std::string_view kFile = "lib::my_app::accounts";
constexpr std::string_view kPath = "lib/my_app/accounts.ex";
const SnippetParser parse_ex{parse_file, kFile, kPath};
std::string q(std::string_view rest) { return parse_ex.q(rest); }

TEST(ElixirDocs, ModuleDocs) {
  auto r = parse_ex("defmodule M do\n  @moduledoc \"\"\"\n  Manages the\n    accounts.\n  \"\"\"\nend");
  EXPECT_EQ(cell_text(r.node(nk::PACKAGE, q("M")), ct::DOC), "Manages the accounts.");
  EXPECT_THAT(r.lines("[doc]"), ElementsAre("[doc] elixir attrs attached=0 moduledoc=1 hidden=0 path=" + std::string(kPath)));

  auto long_doc = parse_ex("defmodule M do\n  @moduledoc \"" + std::string(600, 'x') + "\"\nend");
  EXPECT_EQ(cell_text(long_doc.node(nk::PACKAGE, q("M")), ct::DOC), std::string(500, 'x'));

  auto hidden = parse_ex("# The module.\ndefmodule M do\n  @moduledoc false\nend");
  EXPECT_EQ(cell_text(hidden.node(nk::PACKAGE, q("M")), ct::DOC), "<none>");
  EXPECT_THAT(hidden.lines("[doc]"), ElementsAre("[doc] elixir attrs attached=0 moduledoc=0 hidden=1 path=" + std::string(kPath)));

  auto comment = parse_ex("# The module.\ndefmodule M do\nend");
  EXPECT_EQ(cell_text(comment.node(nk::PACKAGE, q("M")), ct::DOC), "The module.");
  EXPECT_THAT(comment.lines("[doc]"), IsEmpty());
}

TEST(ElixirDocs, FunctionDocsTable) {
  struct Case {
    const char* body;
    std::vector<std::string> docs;  // DOC of each FUNCTION record, in order
    const char* summary;
  } cases[] = {
      {"@doc \"Creates a user.\"\ndef create(attrs), do: attrs", {"Creates a user."}, "attached=1 moduledoc=0 hidden=0"},
      {"@doc \"Creates a user.\"\n@spec create(map) :: term\n# note\ndef create(attrs), do: attrs", {"Creates a user."},
       "attached=1 moduledoc=0 hidden=0"},
      {"@doc \"Dropped.\"\nalias Foo\n# Leading.\ndef f, do: 1", {"Leading."}, ""},
      {"@doc \"First.\"\ndef f(0), do: 0\n# Not used.\ndef f(n), do: n", {"First.", "<none>"}, "attached=1 moduledoc=0 hidden=0"},
      {"@doc false\ndef internal, do: 1", {"<none>"}, "attached=0 moduledoc=0 hidden=1"},
      {"@doc \"Positive.\"\ndef f(n) when n > 0, do: n\ndef f(n), do: -n", {"Positive.", "<none>"},
       "attached=1 moduledoc=0 hidden=0"},
      {"@doc \"Say \\\"hi\\\".\\nBye\"\ndef f, do: 1", {"Say \"hi\". Bye"}, "attached=1 moduledoc=0 hidden=0"},
      {"@doc ~S\"\"\"\nRaw #{x} doc.\n\"\"\"\ndef f, do: 1", {"Raw #{x} doc."}, "attached=1 moduledoc=0 hidden=0"},
      {"@doc true\ndef f, do: 1", {"<none>"}, ""},
      {"@doc \"\"\ndef f, do: 1", {"<none>"}, ""},
      // A doc above a callback is the callback's.
      {"@doc \"Invoked on start.\"\n@callback init(term) :: term\ndef start(x), do: x", {"<none>"}, ""},
      {"@doc \"Macro hook.\"\n@macrocallback m(term) :: Macro.t()\n@doc \"Own.\"\ndef g, do: 1", {"Own."},
       "attached=1 moduledoc=0 hidden=0"},
  };
  for (const auto& c : cases) {
    auto r = parse_ex(std::string("defmodule M do\n") + c.body + "\nend");
    std::vector<std::string> docs;
    for (const auto& n : r.fp.nodes)
      if (r.kind(n.id) == nk::FUNCTION) docs.push_back(cell_text(n, ct::DOC));
    EXPECT_EQ(docs, c.docs) << c.body;
    std::vector<std::string> want;
    if (*c.summary) want.push_back(std::string("[doc] elixir attrs ") + c.summary + " path=" + std::string(kPath));
    EXPECT_EQ(r.lines("[doc]"), want) << c.body;
  }
}

TEST(ElixirDocs, StructsAndProtocols) {
  auto r = parse_ex(
      "defmodule MyApp.User do\n  # Fields.\n  defstruct [:id, :name]\nend\n"
      "defprotocol MyApp.Printable do\n  @moduledoc \"Prints.\"\n  def print(x)\nend\ndefstruct [:top]");
  const auto* st = r.node(nk::STRUCT, q("MyApp.User::__struct__"));
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(cell_text(st, ct::DOC), "Fields.");
  EXPECT_EQ(r.fp.nav.node_names.at(st->id), "__struct__");
  EXPECT_TRUE(r.has_edge(id_of(nk::PACKAGE, q("MyApp.User")), st->id, ec::DEFINES));
  EXPECT_TRUE(r.has_node(nk::STRUCT, q("__struct__")));
  const auto* proto = r.node(nk::INTERFACE, q("MyApp.Printable"));
  ASSERT_NE(proto, nullptr);
  EXPECT_EQ(r.fp.nav.node_names.at(proto->id), "MyApp.Printable");
  EXPECT_EQ(cell_text(proto, ct::DOC), "Prints.");
  EXPECT_TRUE(r.has_edge(id_of(nk::MODULE, kFile), proto->id, ec::DEFINES));
  EXPECT_THAT(r.qnames(nk::FUNCTION), IsEmpty());
  EXPECT_THAT(r.lines("[doc]"), ElementsAre("[doc] elixir attrs attached=0 moduledoc=1 hidden=0 path=" + std::string(kPath)));
}

}  // namespace docs_test
}  // namespace tarv_parser_elixir::testing
