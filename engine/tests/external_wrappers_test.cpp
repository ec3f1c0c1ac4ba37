#include "engine/src/pipeline/grafts/wrapper_pass.h"

#include <gtest/gtest.h>

#include "engine/src/pipeline/steps/extract.h"
#include "engine/src/pipeline/grafts/infer_wrappers.h"

namespace tarv_engine::external::wrappers {
namespace external_wrappers_test {

std::vector<std::string> hits(std::string_view text, std::string_view name, bool receiver) {
  std::vector<std::string> out;
  for (const Hit& h : call_hits(text, name, receiver))
    out.push_back(std::string(h.method.value_or("-")) + "@" + std::to_string(h.start) + "(" + std::to_string(h.open));
  return out;
}

TEST(WrapperScanTest, CallHits) {
  using V = std::vector<std::string>;
  EXPECT_EQ(hits(R"(client.get("/a"); client.fetch("/b"); myclient.get("/c"); client.get ("/d"))", "client", true),
            (V{"GET@0(10"}));
  EXPECT_EQ(hits(R"(x = client.DELETE(u))", "client", true), (V{"DELETE@4(17"}));
  EXPECT_EQ(hits("apiGet<User>(\"/u\") apiGet[T](u) apiGet<\nUser>(u) apiGet<a=b>(u) $apiGet(u)", "apiGet", false),
            (V{"-@0(12", "-@19(28"}));
  EXPECT_TRUE(hits("apiGet(u)", "", false).empty());
  std::string many;
  for (int i = 0; i < 40; ++i) many += "send(\"t\");\n";
  EXPECT_EQ(call_hits(many, "send", false).size(), 32u);
}

TEST(WrapperScanTest, OnePassFindsWhatEachNamesSearchFinds) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += "send(\"t\"); resend(x);\n";
  const std::vector<std::string> texts = {
      "apiGet<User>(\"/u\") apiGet[T](u) apiGet<\nUser>(u) $apiGet(u) apiGetter(u) xapiGet(u) apiGet (u)",
      "api.get(\"/a\"); xapi.get(\"/no\"); \\send(\"o\"); get(1) api(2) $x(3) _y(4) y_(5)",
      many,
      "",
      "apiGet",
  };
  // Names that prefix or end one another, identifier bytes beside them,
  // names that are not identifiers, an empty one and a repeated one.
  const std::vector<std::string_view> names = {"apiGet", "get", "api", "$apiGet", "api.get", "\\send", "send",
                                               "",       "_y",  "y",   "$x",      "apiGet",  "resend", "missing"};
  const CallFinder finder(names);
  for (const std::string& text : texts) {
    std::vector<std::vector<std::string>> one_pass(names.size()), each(names.size());
    for (const auto& [i, found] : finder.find(text))
      for (const Hit& h : found) one_pass[i].push_back(std::to_string(h.start) + "(" + std::to_string(h.open));
    for (size_t i = 0; i < names.size(); ++i)
      for (const Hit& h : call_hits(text, names[i], false))
        each[i].push_back(std::to_string(h.start) + "(" + std::to_string(h.open));
    EXPECT_EQ(one_pass, each) << text;
  }
}

TEST(WrapperScanTest, ArgumentsAndLiterals) {
  EXPECT_EQ(arg_region(R"x("a)", b(c), {d}) + 1)x", 0).args, R"x("a)", b(c), {d})x");
  EXPECT_EQ(*arg_region("x)", 0).close, 1u);
  EXPECT_FALSE(arg_region("never closed", 0).close);
  EXPECT_EQ(split_args(R"("a,b", f(x, y), [1, 2],)"),
            (std::vector<std::string_view>{R"("a,b")", " f(x, y)", " [1, 2]", ""}));
  EXPECT_EQ(split_args(""), std::vector<std::string_view>{""});
  struct Case {
    std::string_view arg;
    std::optional<std::string_view> text;
    char quote = '"';
  };
  const std::vector<Case> cases = {
      {R"( "x" )", "x"},           {R"(path: "x")", "x"},   {R"(path="x")", "x"},
      {R"(a == "x")", std::nullopt}, {":users", "users", ':'}, {R"(f"x{y}")", "x{y}"},
      {R"('a\'b')", R"(a\'b)", '\''}, {R"("x" + y)", std::nullopt}, {"x", std::nullopt},
      {"`/u/${id}`", "/u/${id}", '`'}, {R"(a::b "x")", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto lit = literal(c.arg);
    ASSERT_EQ(lit.has_value(), c.text.has_value()) << c.arg;
    if (lit) {
      EXPECT_EQ(std::pair(lit->text, lit->quote), std::pair(*c.text, c.quote)) << c.arg;
    }
  }
}

TEST(WrapperScanTest, CommentsAndDefinitions) {
  const std::vector<std::pair<std::string_view, bool>> commented = {
      {"  // ", true},   {"x # ", true},         {" * ", true},        {"-- ", true},
      {"a /* b ", true}, {"a /* b */ c", false}, {R"(s = "#" + )", false}, {"x#y ", false},
      {"a = 1; ", false}, {R"(s = "//"; )", false},
  };
  for (const auto& [prefix, want] : commented) EXPECT_EQ(is_commented(prefix), want) << prefix;
  struct Case {
    std::string_view prefix, args, after;
    bool want;
  };
  const std::vector<Case> definitions = {
      {"def ", "path", ":\n", true},
      {"export function ", "p", " {", true},
      {"  async ", "p: string", ": Promise<void> {", true},
      {"  ", "", " {", true},
      {"  ", "\"/x\"", " {", false},
      {"x = ", "a::b", ": 1", false},
      {"x = ", "\"/x\"", ";", false},
  };
  for (const auto& c : definitions) EXPECT_EQ(is_definition(c.prefix, c.args, c.after), c.want) << c.prefix << c.args;
}

std::unique_ptr<WrapperPass> scan_one(const tc::LoadedConfig& config, std::string_view path, std::string_view text,
                                      build::wrappers::InferredWrappers inferred = {}) {
  std::vector<std::pair<std::string_view, std::string_view>> files{{path, text}};
  std::vector<std::string> log;
  return WrapperPass::scan(&config, std::move(inferred), files, log);
}

std::string describe(const Read& r) {
  struct {
    std::string operator()(const read::Commented&) const { return "commented"; }
    std::string operator()(const read::NonLiteral&) const { return "nonliteral"; }
    std::string operator()(const read::Invalid&) const { return "invalid"; }
    std::string operator()(const read::Http& h) const {
      return h.method + " " + h.path + (h.raw ? " raw=" + *h.raw : "") + (h.template_ ? " template=" + *h.template_ : "");
    }
    std::string operator()(const read::Topic& t) const { return "topic " + t.name; }
    std::string operator()(const read::Entity& e) const { return "entity " + e.name; }
  } v;
  return std::visit(v, r);
}

TEST(WrapperScanTest, SitesReadTheirLiteralArguments) {
  const auto config = tc::parse_str(
      "version = 1\n"
      "[[wrapper]]\ncall = \"apiGet\"\nkind = \"http\"\nmethod = \"get\"\npath_arg = 0\n"
      "[[wrapper]]\ncall = \"bad name\"\nkind = \"http\"\n"
      "[[wrapper]]\ncall = \"publish\"\nkind = \"queue_producer\"\ntopic_arg = 0\norigin = \"human\"\n"
      "[[wrapper]]\ncall = \"loadDoc\"\nkind = \"data_entity\"\nname_arg = 1\n");
  ASSERT_EQ(config.errors.size(), 1u);
  const std::string text =
      "apiGet(`/users/${id}`)\n"
      "apiGet(\"https://api.example.com/orders?x=1\")\n"
      "apiGet(\"/a/${oops\")\n"
      "apiGet(path)\n"
      "// apiGet(\"/commented\")\n"
      "function apiGet(path) {}\n"
      "publish(f\"orders.{id}\")\n"
      "publish(\"orders.created\")\n"
      "loadDoc(db, \"a/b\")\n"
      "loadDoc(db, \"" + std::string(129, 'x') + "\")\n"
      "loadDoc(db, \"users\")\n";
  const auto pass = scan_one(config, "web/app.ts", text);
  ASSERT_TRUE(pass);
  ASSERT_EQ(pass->stanzas.size(), 3u);
  EXPECT_EQ(pass->stanzas[1].ordinal, 3u);  // the dropped second stanza still counts
  ASSERT_EQ(pass->files.size(), 1u);
  std::vector<std::string> reads;
  for (const Site& s : pass->files[0].sites) reads.push_back(std::to_string(s.line) + " " + describe(s.read));
  EXPECT_EQ(reads, (std::vector<std::string>{
                       "0 GET /users/${\xE2\x80\xA6} template=/users/${id}",
                       "1 GET /orders raw=https://api.example.com/orders?x=1",
                       "2 invalid",
                       "3 nonliteral",
                       "4 commented",
                       "6 nonliteral",
                       "7 topic orders.created",
                       "8 invalid",
                       "9 invalid",
                       "10 entity users",
                   }));
  EXPECT_EQ(pass->declared.n, (std::array<uint64_t, 12>{3, 10, 0, 0, 2, 1, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(pass->stanzas[1].origin_cell().payload.str(), R"({"provenance":"overlay:human","rule":"wrapper#3"})");
}

TEST(WrapperScanTest, ManyStanzasFindTheSameSitesAsFew) {
  const std::string real =
      "[[wrapper]]\ncall = \"api.get\"\nkind = \"http\"\nmethod = \"GET\"\npath_arg = 0\n"
      "[[wrapper]]\ncall = \"client\"\nkind = \"http\"\nreceiver = true\n"
      "[[wrapper]]\ncall = \"\\\\send\"\nkind = \"queue_producer\"\ntopic_arg = 0\n"
      "[[wrapper]]\ncall = \"load\"\nkind = \"data_entity\"\nname_arg = 0\nlanguages = [\"typescript\"]\n"
      "[[wrapper]]\ncall = \"load\"\nkind = \"data_entity\"\nname_arg = 0\nlanguages = [\"python\"]\n";
  std::string filler;
  for (int i = 0; i < 40; ++i)
    filler += "[[wrapper]]\ncall = \"unused" + std::to_string(i) + "\"\nkind = \"http\"\nmethod = \"GET\"\npath_arg = 0\n";
  const std::string text =
      "api.get(\"/a\"); xapi.get(\"/no\"); api.getter(\"/no\")\n"
      "client.post(\"/b\"); client.fetch(\"/no\")\n"
      "\\send(\"orders\"); load(\"users\"); loader(\"no\")\n";
  auto sites = [&](const std::string& stanzas) {
    const auto config = tc::parse_str("version = 1\n" + stanzas);
    EXPECT_TRUE(config.errors.empty()) << config.errors.front();
    const auto pass = scan_one(config, "web/app.ts", text);
    std::vector<std::string> out;
    if (!pass) return out;
    for (const auto& f : pass->files)
      for (const Site& s : f.sites)
        out.push_back(std::to_string(s.offset) + " " + pass->stanzas[s.stanza].decl().call + " " + describe(s.read));
    return out;
  };
  const auto few = sites(real);
  EXPECT_EQ(few, (std::vector<std::string>{"0 api.get GET /a", "50 client POST /b", "89 \\send topic orders",
                                           "106 load entity users"}));
  EXPECT_EQ(sites(filler + real), few);
  EXPECT_EQ(sites(real + filler), few);
}

TEST(WrapperScanTest, InferredWrappersAndTheDeclaredOnesThatShadowThem) {
  const auto config = tc::parse_str(
      "version = 1\n[[wrapper]]\ncall = \"findUser\"\nkind = \"data_entity\"\nname_arg = 0\n");
  build::wrappers::InferredWrappers inferred;
  inferred.wrappers.push_back({"findUser", "data_entity", {"go"}, "nosql", "store/a.go", 3, 1, 0});
  inferred.wrappers.push_back({"loadDoc", "data_entity", {"go"}, "nosql", "store/b.go", 9, 2, 1});
  inferred.skipped_ambiguous = 2;
  const auto pass = scan_one(config, "main.go", "x := loadDoc(ctx, \"orders\")\ny := findUser(\"users\")\n",
                             std::move(inferred));
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->shadowed_by_overlay, 1u);
  EXPECT_EQ((std::array<uint64_t, 3>{pass->wrappers, pass->direct, pass->forwarding}), (std::array<uint64_t, 3>{2, 1, 1}));
  ASSERT_EQ(pass->stanzas.size(), 2u);
  EXPECT_EQ(pass->stanzas[1].origin_cell().payload.str(),
            R"({"provenance":"inferred:wrapper","rule":"inferred:loadDoc","def":"store/b.go:10"})");
  EXPECT_EQ(pass->declared.n[Counters::kSites], 1u);
  EXPECT_EQ(pass->inferred.n[Counters::kSites], 1u);
  // Nothing declared and nothing inferred: no pass.
  const auto empty = tc::parse_str("version = 1\n");
  EXPECT_FALSE(scan_one(empty, "main.go", "findUser(\"x\")"));
}

TEST(WrapperScanTest, GoParameterNames) {
  using infer_wrappers::param_name;
  EXPECT_EQ(param_name(" name string"), "name");
  EXPECT_EQ(param_name("\n\t// the collection\n\tcoll string // name\n"), "coll");
  EXPECT_EQ(param_name("ctx context.Context"), "ctx");
  EXPECT_EQ(param_name(""), "");
}

// Sites are placed in the Go function whose lines hold them, on every line of
// the file; a site outside any function, or past the end, has no owner.
TEST(WrapperScanTest, GoSitesFindTheirOwningFunction) {
  const std::string text =
      "package store\n"
      "\n"
      "func findOne(ctx string, coll string) {\n"
      "\tdb.Collection(coll)\n"
      "}\n"
      "\n"
      "var x = 1\n"
      "\n"
      "func (s *Store) byName(name string) {\n"
      "\tdb.Collection(name)\n"
      "\tdb.Collection(other)\n"
      "}\n";
  auto parsed = extract::parse_one(text, "store/store.go", "go");
  ASSERT_TRUE(std::holds_alternative<tarv_code_domain::FileParse>(parsed));
  const auto& parse = std::get<tarv_code_domain::FileParse>(parsed);
  const build::wrappers::GoFile file{"store/store.go", text, &parse};
  auto at = [&](std::string_view needle, size_t from = 0) { return text.find(needle, from); };
  const std::vector<build::wrappers::Site> sites{{at("coll)"), "coll"},
                                                 {at("name)"), "name"},
                                                 {at("other)"), "other"},
                                                 {at("x = 1"), "x"},
                                                 {text.size() + 10, "coll"}};
  const auto [found, unplaced] = infer_wrappers::go_wrapper_sources().owner_candidates(file, sites);
  EXPECT_EQ(found, (std::vector<build::wrappers::Candidate>{{"findOne", "store/store.go", 1, 2},
                                                            {"byName", "store/store.go", 0, 8}}));
  EXPECT_EQ(unplaced, 3u);
  // Asked again, as it is for each wrapper the file calls, the file answers
  // from the lookups it kept.
  EXPECT_EQ(infer_wrappers::go_wrapper_sources().owner_candidates(file, std::span(sites).subspan(1, 2)),
            (std::pair<std::vector<build::wrappers::Candidate>, uint64_t>{{{"byName", "store/store.go", 0, 8}}, 1}));
  // Without a parse nothing is placed.
  const build::wrappers::GoFile bare{"store/store.go", text, nullptr};
  EXPECT_EQ(infer_wrappers::go_wrapper_sources().owner_candidates(bare, sites).second, sites.size());
}

}  // namespace external_wrappers_test
}  // namespace tarv_engine::external::wrappers
