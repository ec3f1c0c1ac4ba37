// Library names of imports, the local module index and the small qname
// helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/naming/imports.h"
#include "code-domain/src/naming/naming.h"
#include "code-domain/src/node_kind.h"

namespace naming_import_naming_test {

namespace cd = tarv_code_domain;
namespace nk = tarv_code_domain::node_kind;

namespace {

using Opt = std::optional<std::string>;

TEST(ImportNaming, LibraryNameRules) {
  struct Case {
    std::string_view lang, path;
    Opt name;
  } cases[] = {
      {"go", "fmt", std::nullopt},
      {"go", "net/http", std::nullopt},
      {"go", "a.b/c", "a.b/c"},
      {"go", "a.b/org/lib/sub", "a.b/org/lib"},
      {"go", "//", std::nullopt},
      {"rust", "std::io", std::nullopt},
      {"rust", "alloc::vec", std::nullopt},
      {"rust", "super::x", std::nullopt},
      {"rust", "Vec", std::nullopt},
      {"rust", "tokio", "tokio"},
      {"rust", "serde::de::Error", "serde"},
      {"dart", "package:http/http.dart", "http"},
      {"dart", "dart:async", std::nullopt},
      {"java", "java.util.List", "java.util"},
      {"kotlin", "Foo", "Foo"},
      // The parsers write package paths with "::".
      {"java", "java::util", "java.util"},
      {"kotlin", "io::ktor::server", "io.ktor"},
      {"csharp", "System::Collections", "System.Collections"},
      {"scala", "akka.actor", "akka.actor"},
      {"csharp", "global::Serilog", "Serilog"},
      {"csharp", "global::System::Text", "System.Text"},
      {"c_cpp", "<boost/asio.hpp>", "boost"},
      {"c_cpp", "utils.h", "utils.h"},
      {"c_cpp", "<>", std::nullopt},
      {"python", "os.path", "os"},
      {"javascript", " \"react\" ", "react"},
      {"js", "'lodash/fp'", "lodash"},
      {"typescript", "@scope/pkg/sub", "@scope/pkg"},
      {"vue", "@scope", "@scope"},
      {"vue", "@/components/Nav.vue", std::nullopt},
      {"react", "../x", std::nullopt},
      {"solidity", "@openzeppelin/contracts/token/ERC20.sol", "@openzeppelin/contracts"},
      {"ruby", "active_support/core_ext", "active_support"},
      {"php", "Foo::Bar", "Foo"},
      {"elixir", ".hidden", std::nullopt},
      {"swift", "::", std::nullopt},
      {"go", "  ", std::nullopt},
      // A rule that keeps nothing names no library.
      {"javascript", "/static/app.js", std::nullopt},
      {"c_cpp", "/usr/include/zlib.h", std::nullopt},
      {"dart", "package:", std::nullopt},
      {"rust", "::x", std::nullopt},
      // A path from the importing file's directory names no library.
      {"c_cpp", "./alloc.h", std::nullopt},
      {"c_cpp", "\"../ecc.h\"", std::nullopt},
      {"c_cpp", "..", std::nullopt},
      {"go", "./internal/x", std::nullopt},
      {"go", "../y", std::nullopt},
      {"go", ".::rel", std::nullopt},
      {"go", "github.com::pkg::errors", "github.com/pkg/errors"},
      {"c_cpp", ".hidden/x.h", ".hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(cd::library_name(c.path, c.lang), c.name) << c.lang << " " << c.path;
}

TEST(ImportNaming, LibraryNamesAreSortedCappedAndUnique) {
  std::vector<std::string> paths{"m", "l", "k", "j", "i", "h", "g", "f", "e", "d", "B", "A", "m"};
  std::vector<cd::ImportRef> refs;
  for (const auto& p : paths) refs.push_back({p, std::nullopt});
  EXPECT_EQ(cd::library_names(refs, "python"),
            (std::vector<std::string>{"A", "B", "d", "e", "f", "g", "h", "i", "j", "k"}));
}

TEST(ImportNaming, ImportsJsonEscapesEveryControlAsUnicode) {
  EXPECT_EQ(cd::imports_json({}), "[]");
  EXPECT_EQ(cd::imports_json({"express", "lodash"}), R"(["express","lodash"])");
  EXPECT_EQ(cd::imports_json({"a\"\\\n\t\x1f"}), R"(["a\"\\\u000a\u0009\u001f"])");
}

// Every leading and trailing run of a module's segments is local, and no
// other key: not a middle run, nor a key that merely shares bytes with a run.
TEST(ImportNaming, ModuleIndexKeys) {
  struct Row {
    std::string_view path;
    bool local;
  };
  auto check = [](const cd::LocalModuleIndex& idx, std::initializer_list<Row> rows) {
    for (const Row& r : rows) EXPECT_EQ(idx.is_local_path(r.path), r.local) << r.path;
  };
  cd::LocalModuleIndex idx;
  idx.add_node(nk::MODULE, std::nullopt, "crate::net::mod");
  check(idx, {{"crate", true},        {"crate::net", true}, {"crate::net::mod", true}, {"net::mod", true},
              {"mod", true},          {"net", true},        {"net/mod", true},         {"crate.net", true},
              {"crate.net.x", false}, {"::", false},        {"cra", false},            {"crate::ne", false},
              {"rate::net", false},   {"et::mod", false},   {"x::crate", false},       {"crate::mod", false}});

  cd::LocalModuleIndex deep;
  deep.add_node(nk::MODULE, std::nullopt, "a::bb::c::d");
  deep.add_node(nk::MODULE, std::nullopt, "a::b!::e");  // sorts between 'a::b' and 'a::bb'
  check(deep, {{"a::bb::c", true}, {"c::d", true}, {"bb::c::d", true}, {"a::b!", true}, {"b!::e", true},
               {"bb", false},      {"c", false},   {"bb::c", false},   {"a::b", false},  {"b", false},
               {"d::c", false},    {"a::bb::c::d::e", false}});

  cd::LocalModuleIndex pkg;
  pkg.add_node(nk::PACKAGE, "users", "svc::github.com/acme/users");
  check(pkg, {{"github::com::acme::users", true},  // leading run of the tail
              {"github", true},
              {"acme::users", true},
              {"svc::github", true},
              {"com", false},
              {"acme", false}});
  EXPECT_EQ(pkg.module_names.at("users"), 1u);

  // A MODULE named after its last segment's stem is indexed by its bare qname.
  cd::LocalModuleIndex m;
  m.add_node(nk::MODULE, "models", "pkg::models.py");
  check(m, {{"pkg::models", true}, {"models", true}, {"py", false}, {"models.py", false}});

  // A local crate is local as a whole only.
  cd::LocalModuleIndex crate;
  crate.add_local_crate("com.acme.core");
  check(crate, {{"com/acme/core", true}, {"com.acme", false}, {"core", false}});

  cd::LocalModuleIndex aliases;
  aliases.add_alias_prefix(" @app/* ");
  aliases.add_alias_prefix("~");
  aliases.add_alias_prefix("*");
  EXPECT_EQ(aliases.alias_prefixes, (std::set<std::string>{"@app/"}));
  EXPECT_TRUE(aliases.is_alias_import("'@app/util'"));
  EXPECT_TRUE(aliases.is_alias_import("~"));
  EXPECT_FALSE(aliases.is_alias_import("~/x"));
  cd::LocalModuleIndex exact;
  exact.add_alias_prefix("@app");
  EXPECT_FALSE(exact.is_alias_import("@app/util"));
}

TEST(ImportNaming, FilterDropsLocalNames) {
  cd::LocalModuleIndex idx;
  idx.add_local_crate("stdio");
  auto c = cd::filter_library_names({{"<stdio.h>", std::nullopt}, {"x.txt", std::nullopt}}, "c_cpp", idx);
  EXPECT_EQ(c.names, (std::vector<std::string>{"x.txt"}));
  EXPECT_EQ(c.local_only, 1u);

  // Java symbols: local by module key, else by a single declaration.
  std::vector<cd::ImportRef> user{{"com.acme.model", std::string_view("User")}};
  cd::LocalModuleIndex none;
  EXPECT_EQ(cd::filter_library_names(user, "java", none).names, (std::vector<std::string>{"com.acme"}));
  cd::LocalModuleIndex by_key;
  by_key.add_local_crate("com.acme");
  EXPECT_TRUE(cd::filter_library_names(user, "java", by_key).names.empty());
  cd::LocalModuleIndex once, twice;
  once.add_node(nk::CLASS, "User", "a::User");
  twice.add_node(nk::CLASS, "User", "a::User");
  twice.add_node(nk::STRUCT, "User", "b::User");
  EXPECT_TRUE(cd::filter_library_names(user, "java", once).names.empty());
  EXPECT_EQ(cd::filter_library_names(user, "java", twice).names, (std::vector<std::string>{"com.acme"}));

  // Aliases count for the JavaScript family only, and match the written path.
  cd::LocalModuleIndex al;
  al.add_alias_prefix("@app/*");
  std::vector<cd::ImportRef> js{{"@app/util", std::nullopt}, {"react", std::nullopt}};
  auto r = cd::filter_library_names(js, "typescript", al);
  EXPECT_EQ(r.names, (std::vector<std::string>{"react"}));
  EXPECT_EQ(r.local_only, 1u);
  EXPECT_EQ(cd::filter_library_names(js, "python", al).names.size(), 2u);

  // A name both local and external counts as external only.
  cd::LocalModuleIndex mixed;
  mixed.add_node(nk::CLASS, "A", "A");
  std::vector<cd::ImportRef> both{{"lib.x.A", std::string_view("A")}, {"lib.x.B", std::nullopt}};
  auto m = cd::filter_library_names(both, "kotlin", mixed);
  EXPECT_EQ(m.names, (std::vector<std::string>{"lib.x"}));
  EXPECT_EQ(m.local_only, 0u);
}

TEST(ImportNaming, AttachCells) {
  namespace ct = tarv_code_domain::cell_type;
  using tarv_core::Cell;
  using tarv_core::CellPayload;
  cd::FileParse parse;
  parse.nodes.resize(2);
  parse.nodes[1].cells = {Cell{ct::CODE, CellPayload::text("x")}};
  parse.imports = {
      {"m", cd::ImportTarget::Module{"@app/util", std::nullopt}, 0},
      {"m", cd::ImportTarget::Symbol{"react", "useState", std::nullopt, 0}, 1},
      {"m", cd::ImportTarget::Symbol{"sibling", "x", std::nullopt, 1}, 2},
  };
  cd::attach_imports_cell(parse, "typescript");
  Cell unfiltered{ct::IMPORTS, CellPayload::json(R"(["@app/util","react"])")};
  EXPECT_EQ(parse.nodes[0].cells, (std::vector<Cell>{unfiltered}));
  EXPECT_EQ(parse.nodes[1].cells, (std::vector<Cell>{Cell{ct::CODE, CellPayload::text("x")}, unfiltered}));
  // The file's nodes share one copy of the list.
  ASSERT_NE(parse.nodes[0].cells[0].payload.shared_text(), nullptr);
  EXPECT_EQ(parse.nodes[0].cells[0].payload.shared_text(), parse.nodes[1].cells[1].payload.shared_text());

  // A node holding two IMPORTS cells keeps one, in the place of the first.
  parse.nodes[1].cells.push_back(Cell{ct::DOC, CellPayload::text("d")});
  parse.nodes[1].cells.push_back(unfiltered);
  parse.nodes.emplace_back();
  cd::LocalModuleIndex idx;
  idx.add_alias_prefix("@app/*");
  auto n = cd::attach_imports_cell_filtered(parse, "typescript", idx);
  EXPECT_EQ(n.kept, 1u);
  EXPECT_EQ(n.local_only, 1u);
  Cell filtered{ct::IMPORTS, CellPayload::json(R"(["react"])")};
  EXPECT_EQ(parse.nodes[1].cells, (std::vector<Cell>{Cell{ct::CODE, CellPayload::text("x")}, filtered,
                                                     Cell{ct::DOC, CellPayload::text("d")}}));
  EXPECT_EQ(parse.nodes[2].cells, (std::vector<Cell>{filtered}));
  ASSERT_NE(parse.nodes[0].cells[0].payload.shared_text(), nullptr);
  EXPECT_EQ(parse.nodes[0].cells[0].payload.shared_text(), parse.nodes[2].cells[0].payload.shared_text());
}

// A memo of what each path gave answers as a fresh look-up does, also when
// the same memo moves on to another language or another index.
TEST(ImportNaming, MemoisedFilterGivesTheFreshNames) {
  cd::LocalModuleIndex idx, other;
  idx.add_alias_prefix("@app/*");
  idx.add_local_crate("lib.x");
  idx.add_node(nk::CLASS, "A", "A");
  other.add_local_crate("react");
  auto parse_of = [](std::vector<cd::ImportStmt> imports) {
    cd::FileParse p;
    p.nodes.resize(1);
    p.imports = std::move(imports);
    return p;
  };
  const std::vector<cd::ImportStmt> ts{{"m", cd::ImportTarget::Module{"@app/util", std::nullopt}, 0},
                                       {"m", cd::ImportTarget::Module{"react", std::nullopt}, 1},
                                       {"m", cd::ImportTarget::Module{"lib.x", std::nullopt}, 2}};
  const std::vector<cd::ImportStmt> kt{{"m", cd::ImportTarget::Symbol{"lib.x", "A", std::nullopt, 0}, 0},
                                       {"m", cd::ImportTarget::Symbol{"react", "A", std::nullopt, 0}, 1},
                                       {"m", cd::ImportTarget::Module{"org.y.z", std::nullopt}, 2}};
  struct Step {
    std::string_view lang;
    const std::vector<cd::ImportStmt>* imports;
    const cd::LocalModuleIndex* index;
  } steps[] = {{"typescript", &ts, &idx}, {"typescript", &ts, &idx}, {"python", &ts, &idx},
               {"kotlin", &kt, &idx},     {"kotlin", &kt, &other},  {"typescript", &ts, &other}};
  cd::ImportPathMemo memo;
  for (const Step& s : steps) {
    cd::FileParse fresh = parse_of(*s.imports), memoised = parse_of(*s.imports);
    auto a = cd::attach_imports_cell_filtered(fresh, s.lang, *s.index);
    auto b = cd::attach_imports_cell_filtered(memoised, s.lang, *s.index, memo);
    EXPECT_EQ(fresh.nodes[0].cells, memoised.nodes[0].cells) << s.lang;
    EXPECT_EQ(std::pair(a.kept, a.local_only), std::pair(b.kept, b.local_only)) << s.lang;
  }
}

TEST(ImportNaming, AddParseReadsTheNavigationRecord) {
  cd::FileParse parse;
  parse.nav.record(tarv_core::NodeId(1), "util", "src::util", nk::MODULE, std::nullopt);
  parse.nav.record(tarv_core::NodeId(2), "User", "src::util::User", nk::CLASS, tarv_core::NodeId(1));
  parse.nav.record(tarv_core::NodeId(3), "run", "src::util::User::run", nk::METHOD, tarv_core::NodeId(2));
  cd::LocalModuleIndex idx;
  idx.add_parse(parse);
  for (std::string_view key : {"src", "src::util", "util"}) EXPECT_TRUE(idx.is_local_path(key)) << key;
  EXPECT_FALSE(idx.is_local_path("src::util::User"));
  EXPECT_EQ(idx.decl_names, (absl::flat_hash_map<std::string, uint64_t>{{"User", 1}}));
  EXPECT_EQ(idx.module_names, (absl::flat_hash_map<std::string, uint64_t>{{"util", 1}}));

  // Without names the module keys are the same and no name is counted.
  cd::LocalModuleIndex keys;
  keys.names = false;
  keys.add_parse(parse);
  EXPECT_EQ(keys.leading, idx.leading);
  EXPECT_EQ(keys.trailing, idx.trailing);
  EXPECT_TRUE(keys.decl_names.empty() && keys.module_names.empty());
}

TEST(QnameHelpers, DirStemBareModuleLineOf) {
  struct Stem {
    std::string_view path, qname;
  } stems[] = {
      {"docs/api/readme.md", "docs::api::readme"}, {"openapi.yaml", "openapi"},
      {"a\\b\\c.tar.gz", "a::b::c.tar"},          {"docs/.env", "docs::.env"},
      {"docs/adr/0001-x.md", "docs::adr::0001-x"}, {"x/", "x::"},
  };
  for (const auto& s : stems) EXPECT_EQ(cd::dir_stem_qname(s.path), s.qname) << s.path;

  EXPECT_EQ(cd::bare_module_qname("pkg::models.User", "models"), Opt("pkg::models"));
  EXPECT_EQ(cd::bare_module_qname("models.User", "models"), Opt("models"));
  EXPECT_EQ(cd::bare_module_qname("models.User.x", "models"), std::nullopt);
  EXPECT_EQ(cd::bare_module_qname("pkg::models.", "models"), std::nullopt);
  EXPECT_EQ(cd::bare_module_qname("pkg::modelsX.User", "models"), std::nullopt);
  EXPECT_EQ(cd::bare_module_qname("pkg::m.User", ""), std::nullopt);

  EXPECT_EQ(cd::line_of("a\nb\nc", 0), 0u);
  EXPECT_EQ(cd::line_of("a\nb\nc", 2), 1u);
  EXPECT_EQ(cd::line_of("a\nb\nc\n", 1000), 3u);
}

// Within a scope over a long text, lines come from its table and agree with
// a count from the start: for the text itself, for views into it (counted
// from the view's own start), past the end, and for a text outside it.
TEST(Naming, LinesWithinAScopeAgreeWithACount) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += i % 7 == 0 ? "\n" : "line " + std::to_string(i) + "\n";
  const std::string other = "x\ny\n";
  auto count = [](std::string_view t, size_t at) {
    return static_cast<uint32_t>(std::count(t.begin(), t.begin() + std::min(at, t.size()), '\n'));
  };
  const std::string_view whole(text);
  const cd::LineScope scope(whole);
  for (size_t at : {size_t{0}, size_t{1}, size_t{5}, whole.size() / 2, whole.size() - 1, whole.size(), whole.size() + 9})
    EXPECT_EQ(cd::line_of(whole, at), count(whole, at)) << at;
  for (size_t from : {size_t{3}, size_t{700}, whole.size() / 3}) {
    const std::string_view view = whole.substr(from, 5000);
    for (size_t at : {size_t{0}, size_t{17}, size_t{4999}, size_t{6000}})
      EXPECT_EQ(cd::line_of(view, at), count(view, at)) << from << " " << at;
  }
  EXPECT_EQ(cd::line_of(other, 4), 2u);
  {
    const cd::LineScope inner(other);
    EXPECT_EQ(cd::line_of(whole, whole.size()), count(whole, whole.size()));
  }
  EXPECT_EQ(cd::line_of(whole.substr(10), 400), count(whole.substr(10), 400));
}

}  // namespace

}  // namespace naming_import_naming_test
