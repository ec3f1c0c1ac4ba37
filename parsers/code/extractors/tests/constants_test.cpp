#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>
#include <vector>

#include "parsers/code/extractors/src/constants/constants.h"

namespace tarv_code_extractors::constants {
namespace constants_test {

// "NAME=value" for every entry, conflicts after first values.
std::vector<std::string> rows(const ConstTable& t) {
  std::vector<std::string> out;
  for (const auto& [name, value] : t.entries()) out.push_back(name + "=" + value);
  return out;
}

ConstTable scanned(std::string_view text, std::string_view lang) { return ConstTable::scan_file(text, lang); }

TEST(ConstTableTest, ConflictsAndPins) {
  ConstTable repo;
  repo.merge_from(scanned("export const BASE = '/a';\n", "typescript"));
  repo.merge_from(scanned("export const BASE = '/b';\nexport const BASE2 = '/a';\n", "typescript"));
  repo.merge_from(scanned("export const BASE = '/a';\n", "typescript"));  // same value: no new conflict
  EXPECT_EQ(repo.files(), 3u);
  EXPECT_EQ(repo.conflicts(), 1u);
  EXPECT_EQ(repo.candidates("BASE"), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(repo.resolve_expr_strict("BASE"), std::nullopt);
  EXPECT_EQ(repo.resolve_expr("BASE"), "/a");
  EXPECT_TRUE(repo.pin("BASE", "/c"));
  EXPECT_EQ(repo.conflicts(), 0u);
  EXPECT_EQ(repo.resolve_expr_strict("BASE"), "/c");
  EXPECT_TRUE(repo.is_pinned("BASE"));
  EXPECT_EQ(rows(repo), (std::vector<std::string>{"BASE=/c", "BASE2=/a"}));
  // A value that conflicted before the pin conflicts again, once, after it.
  repo.merge_from(scanned("export const BASE = '/b';\n", "typescript"));
  repo.merge_from(scanned("export const BASE = '/b';\n", "typescript"));
  EXPECT_EQ(repo.candidates("BASE"), (std::vector<std::string>{"/c", "/b"}));
}

TEST(ConstTableTest, ValuesThatAreNoConstants) {
  const std::string v512(512, 'x');
  struct Case {
    std::string name;
    std::string value;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"DB_PASSWORD", "x", std::nullopt},
      {"authToken", "x", std::nullopt},
      {"jwtSigningSecret", "x", std::nullopt},
      {"URL", "postgres://app:pw@db:5432/main", "postgres://***@db:5432/main"},
      // A bare token as user information is a credential too.
      {"HOOK", "https://tok123@hooks.example.com/x", "https://***@hooks.example.com/x"},
      {"T1", "/a/${id}", std::nullopt},
      {"T2", "#{x}", std::nullopt},
      {"T3", "cost $HOME", std::nullopt},
      {"T4", "price $5", "price $5"},
      {"T5", "a\nb", std::nullopt},
      {"T6", "", std::nullopt},
      {"T7", v512, v512},
      {"T8", v512 + "x", std::nullopt},
  };
  for (const Case& c : cases) {
    ConstTable t;
    t.insert(c.name, c.value);
    EXPECT_EQ(t.get(c.name), c.stored) << c.name;
  }
  ConstTable t;
  EXPECT_FALSE(t.pin("API_KEY", "x"));
  EXPECT_FALSE(t.pin("X", "${y}"));
}

TEST(ConstTableTest, LookupKeys) {
  struct Case {
    const char* expr;
    std::optional<std::string> key;
  };
  const Case cases[] = {{"this.config.BASE_URL", "config.BASE_URL"},
                        {"Foo::BAR", "Foo.BAR"},
                        {"process.env.API_URL", std::nullopt},
                        {"os.environ", "os.environ"},
                        {"getBase()", "getBase"},
                        {" $@self.x ", "x"},
                        {"a.b-c", std::nullopt},
                        {"static.X", "X"}};
  for (const Case& c : cases) EXPECT_EQ(normalise_expr(c.expr), c.key) << c.expr;

  ConstTable t;
  t.bind("API_BASE", "/api");
  t.bind("Api.x", "/x");
  t.bind("settings.apiBase", "/s");
  EXPECT_EQ(t.resolve_identity("Settings.API_BASE"), "/api");
  EXPECT_EQ(t.resolve_identity("settings.apiBase"), "/s");
  EXPECT_EQ(t.resolve_identity("other.apiBase"), std::nullopt);
  EXPECT_EQ(t.resolve_identity("apiBase"), std::nullopt);
  EXPECT_EQ(t.resolve_expr("cfg.API_BASE"), "/api");
  EXPECT_EQ(t.resolve_expr_strict("cfg.API_BASE"), std::nullopt);
}

TEST(ConstTableTest, FoldingAndPinnedKeys) {
  ConstTable t;
  t.bind("API_BASE", "https://api.example.com");
  t.bind("lower", "/l");
  EXPECT_EQ(fold_interpolations("${API_BASE}/users/${id}", t), "https://api.example.com/users/${\u2026}");
  EXPECT_EQ(fold_interpolations("/users/${id}", t), std::nullopt);
  EXPECT_EQ(fold_interpolations("${lower}/x", t), "/l/x");   // the leading one is lenient
  EXPECT_EQ(fold_interpolations("/x/${lower}", t), std::nullopt);  // later ones must be constant-shaped
  EXPECT_EQ(fold_interpolations("${API_BASE}/${open", t), "https://api.example.com/${open");
  EXPECT_TRUE(t.pinned_keys_in("${API_BASE}").empty());
  ASSERT_TRUE(t.pin("API_BASE", "/v2"));
  EXPECT_EQ(t.pinned_keys_in("${API_BASE}/a/${API_BASE}/${x}"), std::vector<std::string>{"API_BASE"});
}

TEST(ConstScanTest, DeclarationForms) {
  struct Case {
    const char* lang;
    std::string text;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"typescript", "export const API_BASE = '/api';", {"API_BASE=/api"}},
      {"typescript", "String API_BASE = '/api';", {}},
      {"java", "String API_BASE = \"/api\";", {"API_BASE=/api"}},
      {"java", "API_BASE = \"/api\";", {}},
      {"typescript", "const A = '/a' as const;\nconst B = '/b' + x;\nconst C = '/c'; // note", {"A=/a", "C=/c"}},
      {"ruby", "BASE = '/r'.freeze", {"BASE=/r"}},
      {"typescript", "const P = 'a\\\\b';", {}},
      {"typescript", "if (x == 'a') y = '/b';\nlet n += '/c';\nconst f = (a) => '/d';", {}},
      {"python", "API: str = '/p'\ndef f():\n    INNER = '/i'\nlower = '/l'", {"API=/p"}},
      {"go",
       "const (\n\tA = \"/a\"\n\n\tB string = \"/b\"\n)\nC := \"/c\"\nd, e := \"/d\", \"/e\"\nvar F = \"/f\"",
       {"A=/a", "B=/b", "C=/c", "F=/f"}},
      {"c_cpp", "#define BASE \"/base\"\nstatic const char *URL = \"/url\";\nconst char NAMES[] = \"/n\";",
       {"BASE=/base", "NAMES=/n", "URL=/url"}},
      {"php", "define('API', '/php');\nconst OTHER = '/o';", {"API=/php", "OTHER=/o"}},
      {"elixir", "@base \"/ex\"\n@moduledoc \"Docs\"\n@doc \"x\"", {"base=/ex"}},
      {"java", "return X = \"/r\";\nimport Y = \"/i\";\nif Z = \"/z\"", {}},
      {"terraform", "locals { A = \"/a\" }", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(rows(ConstTable::scan_file(c.text, c.lang)), c.rows) << c.text;
}

TEST(ConstScanTest, ObjectLiterals) {
  const std::string text =
      "export const ROUTES = {\n"
      "  users: '/users',\n"
      "  admin: {\n"
      "    root: '/admin', // root\n"
      "  },\n"
      "  list: ['/a', { deep: '/no' }],\n"
      "};\n"
      "export const AFTER = '/after';\n";
  EXPECT_EQ(rows(ConstTable::scan_file(text, "typescript")),
            (std::vector<std::string>{"AFTER=/after", "ROUTES.admin.root=/admin", "ROUTES.users=/users",
                                      "root=/admin", "users=/users"}));
  // A runaway nesting drops the object and scanning goes back to declarations.
  std::string deep = "const O = {\n" + std::string(40, '[') + "\nconst LATER = '/later';\n";
  EXPECT_EQ(rows(ConstTable::scan_file(deep, "typescript")), std::vector<std::string>{"LATER=/later"});
  // Member objects count toward the same cap: a crafted nesting of named
  // members records no path of more than 32 names and lets go of the object.
  std::string named = "const O = {\n";
  for (int i = 0; i < 200; ++i) named += "a: { x: '/v',\n";
  named += "const LATER = '/later';\n";
  const ConstTable nested = ConstTable::scan_file(named, "typescript");
  EXPECT_EQ(nested.get("LATER"), "/later");
  for (const auto& [name, value] : nested.entries())
    EXPECT_LE(std::count(name.begin(), name.end(), '.'), 32) << name.size();
}

TEST(ConstScanTest, MembersOfSecretObjectsAreNotRecorded) {
  struct Case {
    std::string text;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"const SECRETS = {\n  stripe: 'sk_live_abc',\n};\nconst AFTER = '/after';\n", {"AFTER=/after"}},
      {"export const credentials = { github: 'ghp_abc' };\n", {}},
      {"const config = {\n  auth: { token: 't', header: 'Bearer' },\n  apiTokens: {\n    ci: 'abc',\n  },\n};\n",
       {"config.auth.header=Bearer", "header=Bearer"}},
  };
  for (const Case& c : cases) EXPECT_EQ(rows(ConstTable::scan_file(c.text, "typescript")), c.rows) << c.text;
}

TEST(ConstScanTest, Helpers) {
  EXPECT_FALSE(split_assign("a := 1"));
  EXPECT_FALSE(split_assign("a => b = c"));
  EXPECT_EQ(split_assign("x = 'y'")->right, " 'y'");
  EXPECT_EQ(decl_name("pub(crate) const NAME: &str", "rust"), "NAME");
  EXPECT_EQ(decl_name("let x", "swift"), "x");
  EXPECT_EQ(decl_name("String x", "swift"), std::nullopt);
  EXPECT_EQ(decl_name("final String x", "java"), "x");
  EXPECT_EQ(decl_name("var x string", "go"), "x");
  EXPECT_EQ(decl_name("x", "java"), std::nullopt);
  EXPECT_TRUE(terminal(" ;  /* c */"));
  EXPECT_FALSE(terminal(" ; x"));
}

TEST(ConstTableTest, CacheBytesRoundTrip) {
  const ConstTable file = scanned("export const BASE = '/a';\nexport const BASE = '/b';\nexport const X = 'y';\n", "typescript");
  ASSERT_EQ(rows(file), (std::vector<std::string>{"BASE=/a", "X=y", "BASE=/b"}));
  const std::string bytes = consts_bytes(file);
  // The count, then each name and value as an 8-byte length and its bytes.
  auto len = [](char n) { return std::string(1, n) + std::string(7, '\0'); };
  EXPECT_EQ(bytes, len(3) + len(4) + "BASE" + len(2) + "/a" + len(1) + "X" + len(1) + "y" + len(4) + "BASE" + len(2) + "/b");
  const std::optional<ConstTable> back = read_consts(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(rows(*back), rows(file));
  // Read back, a file table merges into the repository's as the scanned one.
  ConstTable a, b;
  a.merge_from(file);
  b.merge_from(*back);
  EXPECT_EQ(rows(a), rows(b));
  EXPECT_EQ(a.files(), b.files());
  EXPECT_EQ(a.conflicts(), b.conflicts());

  EXPECT_EQ(consts_bytes(ConstTable()), "");
  ASSERT_TRUE(read_consts("").has_value());
  EXPECT_EQ(read_consts("")->names(), 0u);
  for (const std::string& bad : {bytes.substr(0, bytes.size() - 1), bytes + "x", std::string(8, '\xff')})
    EXPECT_FALSE(read_consts(bad).has_value()) << bad.size();
}

}  // namespace constants_test
}  // namespace tarv_code_extractors::constants
