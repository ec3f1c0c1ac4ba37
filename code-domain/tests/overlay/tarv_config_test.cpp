#include "code-domain/src/overlay/tarv_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/src/unicode.h"

namespace overlay_tarv_config_test {

using namespace tarv_code_domain::tarv_config;

namespace {

std::string counts_of(const LoadedConfig& lc) {
  std::string out;
  for (const auto& [name, n] : lc.section_counts()) {
    if (!out.empty()) out += ' ';
    out += std::to_string(n);
  }
  return out;
}

const char* const kNone = "0 0 0 0 0 0 0 0 0 0 0 0";
const std::string kIgnored = "; the whole file is ignored";
const std::string kTopKeys =
    "one of `version`, `walk`, `project`, `entrypoints`, `constants`, `route_prefix`, `wrapper`, `edge`, "
    "`constraint`, `decision`, `note`, `component`, `layer`";

struct Case {
  const char* name;
  std::string text;
  std::vector<std::string> errors;
  const char* counts;  // section_counts in their fixed order
};

// Whole-file problems: one message, nothing kept.
std::vector<Case> whole_file_cases() {
  const std::string F = ".tarv/overlay.toml";
  return {
      {"empty file", "", {F + ": `version = 1` is missing; the whole file is ignored"}, kNone},
      {"comments only", "# nothing\n\n", {F + ": `version = 1` is missing; the whole file is ignored"}, kNone},
      {"version 0 on line 3", "# c\n\n  version = 0\n", {F + ":3: `version = 1` is missing; the whole file is ignored"}, kNone},
      {"version 2 ignores valid sections", "version = 2\n[walk]\nskip = [\"a\"]\n",
       {F + ":1: version = 2 is not supported (this tarv reads version 1); the whole file is ignored"}, kNone},
      {"version line only before headers", "[walk]\nskip = []\n",
       {F + ": `version = 1` is missing; the whole file is ignored"}, kNone},
      {"version as string", "\nversion = \"1\"\n", {F + ":2: invalid type: string \"1\", expected u32" + kIgnored}, kNone},
      {"version negative", "version = -1\n", {F + ":1: invalid value: integer `-1`, expected u32" + kIgnored}, kNone},
      {"version float", "version = 1.0\n", {F + ":1: invalid type: floating point `1.0`, expected u32" + kIgnored}, kNone},
      {"misspelt top-level key", "version = 1\n\nedges = []\n",
       {F + ":3: unknown field `edges`, expected " + kTopKeys + kIgnored}, kNone},
      {"line feed in a message", "version = 1\n\"a\\nb\" = 1\n",
       {F + ":2: unknown field `a; b`, expected " + kTopKeys + kIgnored}, kNone},
      {"toml syntax error", "version = 1\n[walk\n", {F + ":2: expected `]` to close the header" + kIgnored}, kNone},
      {"duplicate key", "version = 1\nversion = 1\n", {F + ":2: duplicate key `version`" + kIgnored}, kNone},
      // Core sections.
      {"walk unknown key", "version = 1\n[walk]\nskip = []\nignore = []\n",
       {F + ":4: unknown field `ignore`, expected `skip` or `tests`" + kIgnored}, kNone},
      {"walk as string", "version = 1\nwalk = \"src\"\n",
       {F + ":2: invalid type: string \"src\", expected struct WalkConfig" + kIgnored}, kNone},
      {"skip as string", "version = 1\n[walk]\nskip = \"src\"\n",
       {F + ":3: invalid type: string \"src\", expected a sequence" + kIgnored}, kNone},
      {"entrypoints as string", "version = 1\nentrypoints = \"x\"\n",
       {F + ":2: invalid type: string \"x\", expected struct EntrypointsConfig" + kIgnored}, kNone},
      {"qnames of mixed types", "version = 1\n[entrypoints]\nqnames = [\"a\", 1]\n",
       {F + ":3: invalid type: integer `1`, expected a string" + kIgnored}, kNone},
      {"project without path", "version = 1\n\n[[project]]\nlabel = \"web\"\n", {F + ":3: missing field `path`" + kIgnored}, kNone},
      {"project as single table", "version = 1\n[project]\npath = \"web\"\n",
       {F + ":2: invalid type: map, expected a sequence" + kIgnored}, kNone},
      {"positional project empty", "version = 1\nproject = [[]]\n",
       {F + ":2: invalid length 0, expected struct ProjectDecl with 2 elements" + kIgnored}, kNone},
      {"route_prefix as single table", "version = 1\n[route_prefix]\nscope = \".\"\nprefix = \"/api\"\n",
       {F + ":2: invalid type: map, expected a sequence" + kIgnored}, kNone},
      {"route_prefix without scope", "version = 1\n[[route_prefix]]\nprefix = \"/api\"\n",
       {F + ":2: missing field `scope`" + kIgnored}, kNone},
      {"route_prefix extra key", "version = 1\n[[route_prefix]]\nscope = \".\"\nprefix = \"/a\"\npath = \"x\"\n",
       {F + ":5: unknown field `path`, expected one of `scope`, `prefix`, `origin`" + kIgnored}, kNone},
      {"route_prefix positional too short", "version = 1\nroute_prefix = [[\"svc\"]]\n",
       {F + ":2: invalid length 1, expected struct RoutePrefixDecl with 3 elements" + kIgnored}, kNone},
      {"route_prefix element a string", "version = 1\nroute_prefix = [\"svc\"]\n",
       {F + ":2: invalid type: string \"svc\", expected struct RoutePrefixDecl" + kIgnored}, kNone},
      {"origin capitalised", "version = 1\n[[route_prefix]]\nscope = \".\"\nprefix = \"/a\"\norigin = \"Human\"\n",
       {F + ":5: unknown variant `Human`, expected `llm` or `human`" + kIgnored}, kNone},
      {"origin neither string nor table", "version = 1\n[[edge]]\nfrom = \"a\"\nto = \"b\"\ncategory = \"CALLS\"\norigin = 1\n",
       {F + ":6: wanted string or table" + kIgnored}, kNone},
      {"constant not a string", "version = 1\n[constants]\nPORT = 8080\n",
       {F + ":3: invalid type: integer `8080`, expected a string" + kIgnored}, kNone},
      {"dotted constant unquoted", "version = 1\n[constants]\napi.base = \"x\"\n",
       {F + ":3: invalid type: map, expected a string" + kIgnored}, kNone},
      {"wrapper without kind", "version = 1\n[[wrapper]]\ncall = \"get\"\n", {F + ":2: missing field `kind`" + kIgnored}, kNone},
      {"wrapper without call and kind", "version = 1\n[[wrapper]]\nreceiver = true\n",
       {F + ":2: missing field `call`" + kIgnored}, kNone},
      {"wrapper receiver a string", "version = 1\n[[wrapper]]\ncall = \"c\"\nkind = \"http\"\nreceiver = \"yes\"\n",
       {F + ":5: invalid type: string \"yes\", expected a boolean" + kIgnored}, kNone},
      {"wrapper negative position", "version = 1\n[[wrapper]]\ncall = \"c\"\nkind = \"http\"\npath_arg = -1\n",
       {F + ":5: invalid value: integer `-1`, expected usize" + kIgnored}, kNone},
      {"wrapper languages a string", "version = 1\n[[wrapper]]\ncall = \"c\"\nkind = \"http\"\nlanguages = \"go\"\n",
       {F + ":5: invalid type: string \"go\", expected a sequence" + kIgnored}, kNone},
      {"wrapper unknown key", "version = 1\n[[wrapper]]\ncall = \"c\"\nkind = \"http\"\nverb = \"GET\"\n",
       {F + ":5: unknown field `verb`, expected one of `call`, `receiver`, `kind`, `method`, `method_arg`, `path_arg`, "
            "`topic_arg`, `broker`, `flavor`, `name_arg`, `languages`, `origin`" + kIgnored},
       kNone},
      {"wrapper positional without kind", "version = 1\nwrapper = [[\"api.get\"]]\n",
       {F + ":2: invalid length 2, expected struct WrapperDecl with 12 elements" + kIgnored}, kNone},
      {"wrapper as single table", "version = 1\n[wrapper]\ncall = \"c\"\n",
       {F + ":2: invalid type: map, expected a sequence" + kIgnored}, kNone},
      // Architecture sections.
      {"edge unknown key", "version = 1\n\n[[edge]]\nfrom = \"a\"\nto = \"b\"\ncategory = \"CALLS\"\ncolour = \"red\"\n",
       {F + ":7: unknown field `colour`, expected one of `from`, `to`, `category`, `note`, `origin`" + kIgnored}, kNone},
      {"edge without category", "version = 1\n\n[[edge]]\nfrom = \"a\"\nto = \"b\"\n",
       {F + ":3: missing field `category`" + kIgnored}, kNone},
      {"edge positional too short", "version = 1\nedge = [[\"a\", \"b\"]]\n",
       {F + ":2: invalid length 2, expected struct EdgeDecl with 5 elements" + kIgnored}, kNone},
      {"constraint categories a string",
       "version = 1\n[[constraint]]\nid = \"r\"\nkind = \"no_cycle\"\ncategories = \"CALLS\"\n",
       {F + ":5: invalid type: string \"CALLS\", expected a sequence" + kIgnored}, kNone},
      {"decision with origin", "version = 1\n[[decision]]\nid = \"d\"\ntext = \"t\"\norigin = \"human\"\n",
       {F + ":5: unknown field `origin`, expected one of `id`, `anchor`, `scope`, `title`, `status`, `text`" + kIgnored},
       kNone},
      {"note without text", "version = 1\n[[note]]\nanchor = \"a\"\n", {F + ":2: missing field `text`" + kIgnored}, kNone},
      {"note without anchor and text", "version = 1\n[[note]]\nid = \"n\"\n", {F + ":2: missing field `anchor`" + kIgnored}, kNone},
      {"component as single table", "version = 1\n[component]\nname = \"api\"\npaths = [\"src\"]\n",
       {F + ":2: invalid type: map, expected a sequence" + kIgnored}, kNone},
      {"component positional too short", "version = 1\ncomponent = [[\"api\"]]\n",
       {F + ":2: invalid length 1, expected struct ComponentDecl with 5 elements" + kIgnored}, kNone},
      {"layer strict a string", "version = 1\n[[layer]]\nname = \"l\"\ncomponents = [\"a\"]\nstrict = \"yes\"\n",
       {F + ":5: invalid type: string \"yes\", expected a boolean" + kIgnored}, kNone},
  };
}

// Files that load: the validation pass drops what breaks a rule.
std::vector<Case> validation_cases() {
  const std::string F = ".tarv/overlay.toml";
  return {
      {"clean file",
       "version = 1\n[walk]\nskip = [\"vendor/\", \"*.gen.go\"]\ntests = [\"tests/\"]\n"
       "[[project]]\npath = \"web\"\nlabel = \"shop\"\n[entrypoints]\nqnames = [\"pkg.mod::*\", \"Svc::handle\"]\n"
       "[constants]\nAPI_BASE = \"/v1\"\n\"cfg.port\" = \"80\"\n_x = \"\"\n"
       "[[route_prefix]]\nscope = \"services/orders\"\nprefix = \"/api\"\norigin = { human = {} }\n"
       "[[wrapper]]\ncall = \"client.get\"\nkind = \"http\"\nreceiver = true\npath_arg = 0\n",
       {}, "3 1 2 3 1 1 0 0 0 0 0 0"},
      {"positional forms", "version = 1\nwalk = [[\"a\"]]\nentrypoints = [[\"x\"]]\nproject = [[\"web\", \"shop\"]]\n"
       "route_prefix = [[\"services/orders\", \"/api\"]]\nedge = [{from = \"a\", to = \"b\", category = \"CALLS\"}]\n",
       {}, "1 1 1 0 1 0 1 0 0 0 0 0"},
      {"dotted keys spell a section too", "version = 1\nwalk.skip = [\"a\"]\nentrypoints.qnames = [\"x\"]\n"
       "constants = { A = \"1\" }\n", {}, "1 0 1 1 0 0 0 0 0 0 0 0"},
      {"walk patterns",
       "version = 1\n[walk]\nskip = [\"   \", \"src/{a,b\", \"# comment\", \"ok\"]\ntests = [\"   \", \"[z-a]\"]\n",
       {F + ": [walk] skip \"   \": empty pattern (pattern dropped)",
        F + ": [walk] skip \"src/{a,b\": not a valid gitignore pattern: error parsing glob 'src/{a,b': unclosed "
            "alternate group; missing '}' (maybe escape '{' with '[{]'?) (pattern dropped)",
        F + ": [walk] tests \"   \": empty pattern (pattern dropped)",
        F + ": [walk] tests \"[z-a]\": not a valid gitignore pattern: error parsing glob '[z-a]': invalid range; 'z' > "
            "'a' (pattern dropped)"},
       "2 0 0 0 0 0 0 0 0 0 0 0"},
      {"projects",
       "version = 1\nproject = [\n"
       "  {path = \".\"}, {path = \"./\"}, {path = \"/\"}, {path = \"  \"},\n"
       "  {path = \"a/../b\"}, {path = \"..\"},\n"
       "  {path = \"..a/b\"}, {path = \"a/./b\"},\n"
       "  {path = \"web\"}, {path = \"./web/\"},\n"
       "  {path = \"shop\", label = \" \"}, {path = \"shop\", label = \"\"}, {path = \"shop\"},\n"
       "]\n",
       {F + ":3: [[project]] path \".\" names the repo root (stanza dropped)",
        F + ":3: [[project]] path \"./\" names the repo root (stanza dropped)",
        F + ":3: [[project]] path \"/\" names the repo root (stanza dropped)",
        F + ":3: [[project]] path \"  \" names the repo root (stanza dropped)",
        F + ":4: [[project]] path \"a/../b\" leaves the repo (stanza dropped)",
        F + ":4: [[project]] path \"..\" leaves the repo (stanza dropped)",
        F + ":6: [[project]] duplicate path \"web\" (stanza dropped)",
        F + ":7: [[project]] label is empty (stanza dropped)",
        F + ":7: [[project]] label is empty (stanza dropped)"},
       "0 4 0 0 0 0 0 0 0 0 0 0"},
      {"entrypoint qnames",
       "version = 1\n[entrypoints]\nqnames = [\n\"pkg.mod::*\",\n\"::*\",\n\"a::*::*\",\n\"*\",\n\"pkg*\",\n\"a b\",\n\"\",\n\"Svc::h\"]\n",
       {F + ":5: [entrypoints] qname \"::*\" must be exact or end in `<prefix>::*` (pattern dropped)",
        F + ":6: [entrypoints] qname \"a::*::*\" must be exact or end in `<prefix>::*` (pattern dropped)",
        F + ":7: [entrypoints] qname \"*\" must be exact or end in `<prefix>::*` (pattern dropped)",
        F + ":8: [entrypoints] qname \"pkg*\" must be exact or end in `<prefix>::*` (pattern dropped)",
        F + ":9: [entrypoints] qname \"a b\" must be non-empty with no whitespace (pattern dropped)",
        F + ":10: [entrypoints] qname \"\" must be non-empty with no whitespace (pattern dropped)"},
       "0 0 2 0 0 0 0 0 0 0 0 0"},
      {"constants by key order",
       "version = 1\n[constants]\n\"my-key\" = \"a\"\nAPI_BASE = \"b\"\n\"2fast\" = \"c\"\n\"\" = \"d\"\n\"cfg.port\" = \"e\"\n",
       {F + ":6: [constants] key \"\" must match [A-Za-z_][A-Za-z0-9_.]* (dropped)",
        F + ":5: [constants] key \"2fast\" must match [A-Za-z_][A-Za-z0-9_.]* (dropped)",
        F + ":3: [constants] key \"my-key\" must match [A-Za-z_][A-Za-z0-9_.]* (dropped)"},
       "0 0 0 2 0 0 0 0 0 0 0 0"},
      {"route prefixes",
       "version = 1\nroute_prefix = [\n[\".\", \"/api\"],\n[\".\", \"api\"],\n[\".\", \"\"],\n[\".\", \"/api orders\"]]\n",
       {F + ":4: [[route_prefix]] prefix \"api\" must start with '/' and contain no whitespace (stanza dropped)",
        F + ":5: [[route_prefix]] prefix \"\" must start with '/' and contain no whitespace (stanza dropped)",
        F + ":6: [[route_prefix]] prefix \"/api orders\" must start with '/' and contain no whitespace (stanza dropped)"},
       "0 0 0 0 1 0 0 0 0 0 0 0"},
      {"edges",
       "version = 1\nedge = [\n"
       "{from = \"a\", to = \"b\", category = \"CALLS\"},\n"
       "{from = \"a\", to = \"b\", category = \"DEFINES\"},\n"
       "{from = \"a\", to = \"b\", category = \"calls\"},\n"
       "{from = \"a\", to = \"b\", category = \"CALLS \"},\n"
       "{from = \" \", to = \"b\", category = \"nope\"},\n"
       "{from = \"a\", to = \"b\", category = \"CO_CHANGES\"},\n"
       "{from = \" a \", to = \"b\", category = \"CALLS\"},\n"
       "{from = \"a\", to = \"b\", category = \"CALLS\"}]\n",
       {F + ":4: [[edge]] category \"DEFINES\" is not declarable (DEFINES / CONTAINS are structural, CO_CHANGES is "
            "history-owned) (stanza dropped)",
        F + ":5: [[edge]] category \"calls\" is not an edge category name (stanza dropped)",
        F + ":6: [[edge]] category \"CALLS \" is not an edge category name (stanza dropped)",
        F + ":7: [[edge]] from and to must be non-empty qnames (stanza dropped)",
        F + ":8: [[edge]] category \"CO_CHANGES\" is not declarable (DEFINES / CONTAINS are structural, CO_CHANGES is "
            "history-owned) (stanza dropped)"},
       "0 0 0 0 0 0 3 0 0 0 0 0"},
      {"components and layers",
       "version = 1\ncomponent = [\n"
       "{name = \"bad\", paths = [\"../shared\"]},\n"          // 3
       "{name = \"bad\", paths = [\"lib\"]},\n"                // 4: survives, the first was dropped
       "{name = \"api\", paths = [\"src/api\", \"./src/api/\"]},\n"  // 5
       "{name = \"api\", paths = [\"src/api\"]},\n"            // 6: survives
       "{name = \"api\", paths = [\"x\"]},\n"                  // 7
       "{name = \"web\", paths = [\"src/api/\"]},\n"           // 8
       "{name = \"root\", paths = [\"./\"]},\n"                // 9
       "{name = \"root2\", paths = [\"/\"]},\n"                // 10
       "{name = \"e\", paths = []},\n"                         // 11
       "{name = \"f\", paths = [\" \"]},\n"                    // 12
       "{name = \"g\", paths = [\"...\", \"src\"]},\n"         // 13: survives
       "{name = \"tab\\there\", paths = [\"t\"]},\n"           // 14
       "{name = \"   \", paths = [\"t\"]},\n"                  // 15
       "]\nlayer = [\n"
       "{name = \"l1\", components = [\"api\"]},\n"           // 18: survives
       "{name = \"l2\", components = [\"api\"]},\n"            // 19
       "{name = \"l3\", components = [\"e\"]},\n"              // 20
       "{name = \"l4\", components = [\"g\", \"g\"]},\n"       // 21
       "{name = \"l1\", components = [\"g\"]},\n"              // 22
       "{name = \"l5\", components = []},\n"                   // 23
       "{name = \"api\", components = [\"g\"]},\n"             // 24: survives (own namespace)
       "]\n",
       {F + ":3: [[component]] path \"../shared\" leaves the repo (stanza dropped)",
        F + ":5: [[component]] path \"src/api\" is listed twice (stanza dropped)",
        F + ":7: [[component]] duplicate name \"api\" (stanza dropped)",
        F + ":8: [[component]] path \"src/api\" is already claimed by component \"api\" (stanza dropped)",
        F + ":10: [[component]] path \".\" is already claimed by component \"root\" (stanza dropped)",
        F + ":11: [[component]] paths must name at least one path or project label (stanza dropped)",
        F + ":12: [[component]] a path is empty (use \".\" for the repo root) (stanza dropped)",
        F + ":14: [[component]] name \"tab\\there\" must be 1..=118 chars with no control chars (stanza dropped)",
        F + ":15: [[component]] name \"   \" must be 1..=118 chars with no control chars (stanza dropped)",
        F + ":19: [[layer]] component \"api\" is already in layer \"l1\" (stanza dropped)",
        F + ":20: [[layer]] component \"e\" is not a declared [[component]] (stanza dropped)",
        F + ":21: [[layer]] component \"g\" is listed twice (stanza dropped)",
        F + ":22: [[layer]] duplicate name \"l1\" (stanza dropped)",
        F + ":23: [[layer]] components must name at least one [[component]] (stanza dropped)"},
       "0 0 0 0 0 0 0 0 0 0 4 2"},
      {"layer before its component", "version = 1\nlayer = [{name = \"l\", components = [\"c\"]}]\n"
       "component = [{name = \"c\", paths = [\"c\"]}]\n", {}, "0 0 0 0 0 0 0 0 0 0 1 1"},
      {"constraints",
       "version = 1\ncomponent = [\n{name = \"a\", paths = [\"a\"]},\n{name = \"b\", paths = [\"b\"]},\n"
       "{name = \"c\", paths = []},\n]\n"
       "constraint = [\n"
       "{id = \"r1\", kind = \"allow\", from = \"a\", to = \"b\"},\n"                     // 8: survives
       "{id = \"r2\", kind = \"allow\", from = \"a\", to = \"a\"},\n"                     // 9
       "{id = \"r3\", kind = \"allow\", from = \"a\", to = \"b\", scope = \"\"},\n"       // 10
       "{id = \"r4\", kind = \"allow\", from = \"x\", to = \"y\"},\n"                     // 11
       "{id = \"r5\", kind = \"allow\", from = \"a\", to = \"c\"},\n"                     // 12
       "{id = \"r6\", kind = \"allow\", from = \"a\"},\n"                                 // 13
       "{id = \"r7\", kind = \"forbid_edge\", from = \"a\", to = \" \"},\n"               // 14
       "{id = \"r8\", kind = \"forbid_edge\", from = \"p\", to = \"q\"},\n"               // 15: survives
       "{id = \"r9\", kind = \"invariant\", text = \"   \"},\n"                           // 16
       "{id = \"r10\", kind = \"invariant\", text = \"always\"},\n"                       // 17: survives
       "{id = \"r11\", kind = \"no_cycle\", categories = [\"CALLS\", \"DEFINES\"]},\n"  // 18: survives
       "{id = \"r12\", kind = \"no_cycle\", categories = [\"calls\"]},\n"                 // 19
       "{id = \"r13\", kind = \"layer\"},\n"                                              // 20
       "{id = \"r14\", kind = \"Allow\"},\n"                                              // 21
       "{id = \"component:web\", kind = \"no_cycle\"},\n"                                 // 22
       "{id = \"layer:\", kind = \"no_cycle\"},\n"                                        // 23
       "{id = \"r1\", kind = \"no_cycle\"},\n"                                            // 24
       "{id = \"r2\", kind = \"no_cycle\"},\n"                                            // 25: survives
       "{id = \" \", kind = \"no_cycle\"},\n"                                             // 26: survives
       "{id = \"\", kind = \"no_cycle\"},\n"                                              // 27
       "]\n",
       {F + ":5: [[component]] paths must name at least one path or project label (stanza dropped)",
        F + ":9: [[constraint]] kind allow from \"a\" to itself: a component always uses itself (stanza dropped)",
        F + ":10: [[constraint]] kind allow takes no `scope` (from / to are component names) (stanza dropped)",
        F + ":11: [[constraint]] kind allow names \"x\", which is not a declared [[component]] (stanza dropped)",
        F + ":12: [[constraint]] kind allow names \"c\", which is not a declared [[component]] (stanza dropped)",
        F + ":13: [[constraint]] kind allow needs `from` and `to` (component names) (stanza dropped)",
        F + ":14: [[constraint]] kind forbid_edge needs `from` and `to` (stanza dropped)",
        F + ":16: [[constraint]] kind invariant needs `text` (stanza dropped)",
        F + ":19: [[constraint]] category \"calls\" is not an edge category name (stanza dropped)",
        F + ":20: [[constraint]] kind \"layer\" is declared through [[layer]], not [[constraint]] (stanza dropped)",
        F + ":21: [[constraint]] kind \"Allow\" is not one of forbid_edge | no_cycle | invariant | allow (stanza dropped)",
        F + ":22: [[constraint]] id \"component:web\" uses the reserved \"component:\" prefix (stanza dropped)",
        F + ":23: [[constraint]] id \"layer:\" uses the reserved \"layer:\" prefix (stanza dropped)",
        F + ":24: [[constraint]] duplicate id \"r1\" (stanza dropped)",
        F + ":27: [[constraint]] id \"\" must be 1..=128 chars with no control chars (stanza dropped)"},
       "0 0 0 0 0 0 0 6 0 0 2 0"},
      {"decisions and notes",
       "version = 1\ndecision = [\n"
       "{id = \"D1\", title = \" \"},\n"          // 3
       "{id = \"D1\", text = \"body\"},\n"        // 4: survives
       "{id = \"D1\", title = \"again\"},\n"      // 5
       "{id = \"D2\", status = \"open\"},\n"      // 6
       "{id = \"r1\", title = \" \", text = \"t\"},\n"  // 7: survives
       "]\nnote = [\n"
       "{anchor = \"a\", text = \"t\"},\n"        // 10: survives
       "{anchor = \"a\", text = \"t\"},\n"        // 11: survives (no id, never duplicates)
       "{anchor = \" \", text = \"\"},\n"         // 12
       "{anchor = \"a\", text = \"   \"},\n"      // 13
       "{id = \"note#1\", anchor = \"a\", text = \"t\"},\n"  // 14
       "{id = \"Note#1\", anchor = \"a\", text = \"t\"},\n"  // 15: survives
       "{id = \"Note#1\", anchor = \"a\", text = \"t\"},\n"  // 16
       "{id = \"D1\", anchor = \"a\", text = \"t\"},\n"      // 17: survives (own id space)
       "]\n",
       {F + ":3: [[decision]] needs `title` or `text` (stanza dropped)",
        F + ":5: [[decision]] duplicate id \"D1\" (stanza dropped)",
        F + ":6: [[decision]] needs `title` or `text` (stanza dropped)",
        F + ":12: [[note]] anchor must be a non-empty qname (stanza dropped)",
        F + ":13: [[note]] text must be 1..=4096 chars (got 3) (stanza dropped)",
        F + ":14: [[note]] id \"note#1\" uses the reserved \"note#\" prefix (stanza dropped)",
        F + ":16: [[note]] duplicate id \"Note#1\" (stanza dropped)"},
       "0 0 0 0 0 0 0 0 2 4 0 0"},
      {"problems follow section order, not file order",
       "version = 1\n[[note]]\nanchor = \"\"\ntext = \"t\"\n[[wrapper]]\ncall = \"a b\"\nkind = \"http\"\n"
       "[walk]\nskip = [\" \"]\n",
       {F + ": [walk] skip \" \": empty pattern (pattern dropped)",
        F + ":5: [[wrapper]] call \"a b\" must be a bare callee name (no whitespace or parens) (stanza dropped)",
        F + ":2: [[note]] anchor must be a non-empty qname (stanza dropped)"},
       kNone},
  };
}

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    LoadedConfig lc = parse_str(c.text);
    EXPECT_EQ(lc.errors, c.errors) << c.name;
    EXPECT_EQ(counts_of(lc), c.counts) << c.name;
  }
}

}  // namespace

TEST(TarvConfig, WholeFileProblemsIgnoreTheFile) { run_cases(whole_file_cases()); }

TEST(TarvConfig, ValidationDropsBadEntries) { run_cases(validation_cases()); }

TEST(TarvConfig, WrapperRules) {
  struct Row {
    const char* keys;  // the stanza after `call = "c"`
    const char* fault;  // empty when the stanza survives
  };
  const Row rows[] = {
      {"kind = \"http\"\nreceiver = true\npath_arg = 1", ""},
      {"kind = \"http\"\npath_arg = 8\nmethod = \"get\"", ""},
      {"kind = \"http\"\npath_arg = 0\nmethod_arg = 1\nlanguages = [\"python\", \"c_sharp2\"]", ""},
      {"kind = \"queue_consumer\"\ntopic_arg = 0\nbroker = \"kafka\"", ""},
      {"kind = \"data_entity\"\nname_arg = 0", ""},
      {"kind = \"data_entity\"\nname_arg = 0\nflavor = \"graph\"", ""},
      {"kind = \"HTTP\"", "kind \"HTTP\" is not one of http | queue_producer | queue_consumer | data_entity"},
      {"kind = \"http\"\npath_arg = 9", "path_arg must be <= 8"},
      {"kind = \"http\"\nname_arg = 12\npath_arg = 9", "path_arg must be <= 8"},
      {"kind = \"http\"\nlanguages = [\"Python\"]", "language \"Python\" is not an engine language name"},
      {"kind = \"http\"\nlanguages = [\"\"]", "language \"\" is not an engine language name"},
      {"kind = \"http\"\nlanguages = [\"1c\"]", "language \"1c\" is not an engine language name"},
      {"kind = \"http\"\nmethod = \"FETCH\"",
       "method \"FETCH\" is not one of GET | POST | PUT | PATCH | DELETE | HEAD | OPTIONS"},
      {"kind = \"http\"\nreceiver = true\nmethod = \"GET\"",
       "receiver = true takes no method / method_arg (the member verb is the method)"},
      {"kind = \"http\"\npath_arg = 0\nmethod = \"GET\"\nmethod_arg = 1", "kind http needs exactly one of method / method_arg"},
      {"kind = \"http\"\npath_arg = 0", "kind http needs exactly one of method / method_arg"},
      {"kind = \"http\"\nmethod = \"GET\"", "kind http needs path_arg (or receiver = true)"},
      {"kind = \"http\"", "kind http needs path_arg (or receiver = true)"},
      {"kind = \"http\"\ntopic_arg = 0", "kind http takes no topic_arg / broker"},
      {"kind = \"queue_consumer\"\nreceiver = true\ntopic_arg = 0", "receiver = true requires kind http"},
      {"kind = \"queue_consumer\"\nreceiver = true\nflavor = \"sql\"",
       "kind queue_consumer takes no flavor / name_arg (those are kind data_entity's)"},
      {"kind = \"queue_producer\"\ntopic_arg = 0\npath_arg = 1", "kind queue_producer takes no method / method_arg / path_arg"},
      {"kind = \"queue_producer\"", "kind queue_producer needs topic_arg"},
      {"kind = \"data_entity\"\nreceiver = true", "receiver = true requires kind http"},
      {"kind = \"data_entity\"\ntopic_arg = 0",
       "kind data_entity takes no method / method_arg / path_arg / topic_arg / broker"},
      {"kind = \"data_entity\"", "kind data_entity needs name_arg"},
      {"kind = \"data_entity\"\nname_arg = 0\nflavor = \"SQL\"", "flavor \"SQL\" is not one of sql | nosql | graph"},
  };
  for (const Row& r : rows) {
    LoadedConfig lc = parse_str(std::string("version = 1\n[[wrapper]]\ncall = \"c\"\n") + r.keys + "\n");
    std::vector<std::string> want;
    if (*r.fault) want.push_back(std::string(".tarv/overlay.toml:2: [[wrapper]] ") + r.fault + " (stanza dropped)");
    EXPECT_EQ(lc.errors, want) << r.keys;
    EXPECT_EQ(lc.config.wrapper.size(), *r.fault ? 0u : 1u) << r.keys;
  }
  for (const char* call : {"f(x)", "a b", ""}) {
    LoadedConfig lc = parse_str(std::string("version = 1\n[[wrapper]]\ncall = \"") + call + "\"\nkind = \"http\"\n");
    ASSERT_EQ(lc.errors.size(), 1u);
    EXPECT_NE(lc.errors[0].find("must be a bare callee name"), std::string::npos) << call;
  }
}

TEST(TarvConfig, LimitsCountCharacters) {
  auto chars = [](size_t n, const char* unit) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  EXPECT_FALSE(check_id(chars(128, "\xC3\xA9")));
  EXPECT_TRUE(check_id(chars(129, "a")));
  EXPECT_FALSE(check_id(" "));
  EXPECT_EQ(check_id("a\x7F"), "id \"a\\u{7f}\" must be 1..=128 chars with no control chars");
  EXPECT_TRUE(check_id("a\xC2\x85"));  // U+0085 is a C1 control
  EXPECT_FALSE(check_model_name(chars(118, "n")));
  EXPECT_EQ(check_model_name(chars(119, "n")),
            "name \"" + chars(119, "n") + "\" must be 1..=118 chars with no control chars");
  // A note of 4096 characters passes, multi-byte or not; 4097 does not.
  for (const char* unit : {"x", "\xE2\x82\xAC"}) {
    LoadedConfig ok = parse_str("version = 1\n[[note]]\nanchor = \"a\"\ntext = \"" + chars(4096, unit) + "\"\n");
    EXPECT_TRUE(ok.errors.empty());
  }
  LoadedConfig too_long = parse_str("version = 1\n[[note]]\nanchor = \"a\"\ntext = \"" + chars(4097, "x") + "\"\n");
  EXPECT_EQ(too_long.errors,
            std::vector<std::string>{".tarv/overlay.toml:2: [[note]] text must be 1..=4096 chars (got 4097) (stanza dropped)"});
}

TEST(TarvConfig, SpansLinesAndRecords) {
  const std::string body =
      "version = 1\n"
      "[entrypoints]\n"
      "qnames = [\"a\",\n  \"b\"]\n"
      "[constants]\n"
      "ZETA = \"z\"\n"
      "ALPHA = \"a\"\n"
      "[[route_prefix]]\nscope = \".\"\nprefix = \"/api\"\n"
      "[[project]]\npath = \"./web/\"\n"
      "[[component]]\nname = \"api\"\npaths = [\"./src/api/\", \"/\", \" lib \"]\n"
      "[[wrapper]]\ncall = \"db.find\"\nkind = \"data_entity\"\nname_arg = 0\n"
      "[[layer]]\nname = \"l\"\ncomponents = [\"api\"]\n"
      "[[edge]]\nfrom = \"a\"\nto = \"b\"\ncategory = \"CO_CHANGES\"\n";
  // The same text with a byte-order mark and CRLF line ends reads alike:
  // lines do not move, and spans count from after the mark.
  std::string crlf;
  for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& text : {body, "\xEF\xBB\xBF" + body, "\xEF\xBB\xBF" + crlf}) {
    LoadedConfig lc = parse_str(text);
    ASSERT_EQ(lc.errors.size(), 1u);  // the CO_CHANGES edge
    EXPECT_EQ(lc.errors[0].substr(0, 22), ".tarv/overlay.toml:23:");
    const TarvConfig& c = lc.config;
    const std::string& t = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
    ASSERT_EQ(c.entrypoints.qnames.size(), 2u);
    EXPECT_EQ(lc.line_of(c.entrypoints.qnames[1].start), 4u);
    EXPECT_EQ(t.substr(c.entrypoints.qnames[1].start, c.entrypoints.qnames[1].end - c.entrypoints.qnames[1].start),
              "\"b\"");
    ASSERT_EQ(c.constants.size(), 2u);
    EXPECT_EQ(c.constants.begin()->first, "ALPHA");  // by name
    EXPECT_EQ(lc.line_of(c.constants.begin()->second.start), 7u);
    ASSERT_EQ(c.route_prefix.size(), 1u);
    EXPECT_EQ(c.route_prefix[0].start, t.find("[[route_prefix]]"));
    EXPECT_EQ(c.route_prefix[0].value.origin, Origin::llm);
    EXPECT_EQ(lc.decl_of(c.route_prefix[0].start), ".tarv/overlay.toml:8");
    EXPECT_EQ(c.project[0].value.path, "./web/");  // held as written
    EXPECT_EQ(c.project[0].value.rel_path(), "web");
    EXPECT_EQ(c.component[0].value.rel_paths(), (std::vector<std::string_view>{"src/api", ".", "lib"}));
    EXPECT_EQ(c.wrapper[0].value.entity_flavor(), "nosql");
    EXPECT_FALSE(c.layer[0].value.strict);
    EXPECT_EQ(lc.section_counts()[0].first, "walk");
    EXPECT_EQ(lc.section_counts()[11].first, "layer");
  }
}

TEST(TarvConfig, LineRule) {
  LoadedConfig lc = parse_str("version = 1\n\nx");
  EXPECT_EQ(lc.errors.size(), 1u);  // x is not TOML
  EXPECT_EQ(lc.line_starts, (std::vector<size_t>{0, 12, 13}));
  EXPECT_EQ(lc.line_of(0), 1u);
  EXPECT_EQ(lc.line_of(11), 1u);
  EXPECT_EQ(lc.line_of(12), 2u);
  EXPECT_EQ(lc.line_of(1000), 3u);
  EXPECT_EQ(lc.decl_of(12), ".tarv/overlay.toml:2");
  LoadedConfig f = failed("boom");
  EXPECT_EQ(f.errors, std::vector<std::string>{"boom"});
  EXPECT_EQ(f.line_starts, std::vector<size_t>{0});
}

TEST(TarvConfig, OriginForms) {
  auto origin_of = [](const std::string& value) {
    LoadedConfig lc = parse_str("version = 1\n[[route_prefix]]\nscope = \".\"\nprefix = \"/a\"\norigin = " + value + "\n");
    return std::make_pair(lc.config.route_prefix.empty() ? Origin::llm : lc.config.route_prefix[0].value.origin, lc.errors);
  };
  using Errors = std::vector<std::string>;
  EXPECT_EQ(origin_of("\"human\""), std::make_pair(Origin::human, Errors{}));
  EXPECT_EQ(origin_of("{ human = {} }"), std::make_pair(Origin::human, Errors{}));
  EXPECT_EQ(origin_of("\"llm\""), std::make_pair(Origin::llm, Errors{}));
  EXPECT_EQ(origin_of("{ human = 1 }").second,
            Errors{".tarv/overlay.toml:5: invalid type: integer `1`, expected an empty table; the whole file is ignored"});
  EXPECT_EQ(origin_of("{}").second,
            Errors{".tarv/overlay.toml:5: wanted exactly 1 element, found 0 elements; the whole file is ignored"});
}

TEST(TarvConfig, EntityFlavorAndCategoryId) {
  WrapperDecl w;
  EXPECT_EQ(w.entity_flavor(), "nosql");
  for (auto [flavor, want] : {std::pair<const char*, const char*>{"graph", "graph"}, {"sql", "sql"}, {"SQL", nullptr},
                              {"mysql", nullptr}, {" sql", nullptr}}) {
    w.flavor = flavor;
    if (want) EXPECT_EQ(w.entity_flavor(), want);
    else EXPECT_FALSE(w.entity_flavor()) << flavor;
  }
  EdgeDecl e;
  e.category = "DEFINES";
  EXPECT_EQ(e.category_id(), 1u);
  e.category = "CO_CHANGES";
  EXPECT_EQ(e.category_id(), 36u);
  e.category = "calls";
  EXPECT_FALSE(e.category_id());
}

TEST(TarvConfig, Load) {
  char tmpl[] = "/tmp/tarv_overlay_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path root = tmpl;
  EXPECT_FALSE(load(root));  // no overlay file: nothing to say
  std::filesystem::create_directories(root / ".tarv");
  auto write = [&](const std::string& bytes) {
    std::ofstream(root / ".tarv" / "overlay.toml", std::ios::binary) << bytes;
  };
  write("version = 1\n[walk]\nskip = [\"vendor/\"]\n");
  auto ok = load(root);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->errors.empty());
  EXPECT_EQ(ok->config.walk.skip, std::vector<std::string>{"vendor/"});
  write("version = 1\n# caf\xE9\n");
  EXPECT_EQ(load(root)->errors, std::vector<std::string>{".tarv/overlay.toml: not valid UTF-8; the whole file is ignored"});
  std::filesystem::remove(root / ".tarv" / "overlay.toml");
  std::filesystem::create_directory(root / ".tarv" / "overlay.toml");
  auto dir = load(root);
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->errors, std::vector<std::string>{".tarv/overlay.toml: cannot read: Is a directory"});
  std::filesystem::remove(root / ".tarv" / "overlay.toml");
  ASSERT_EQ(mkfifo((root / ".tarv" / "overlay.toml").c_str(), 0600), 0);
  EXPECT_EQ(load(root)->errors, std::vector<std::string>{".tarv/overlay.toml: cannot read: not a regular file"});
  std::filesystem::remove_all(root);
}

TEST(TarvConfig, TestPathsAndRelPath) {
  WalkConfig none;
  EXPECT_FALSE(none.tests_matcher());
  none.tests = {"# only a comment"};
  EXPECT_FALSE(none.tests_matcher());

  struct Row {
    std::vector<std::string> patterns;
    const char* path;
    bool want;
  };
  const Row rows[] = {
      {{"tests/", "!tests/fixtures/"}, "tests/a.py", true},
      {{"tests/", "!tests/fixtures/"}, "pkg/tests/a.py", true},
      {{"tests/", "!tests/fixtures/"}, "tests/fixtures/b.py", false},
      {{"tests/", "!tests/fixtures/"}, "pkg/tests/fixtures/b.py", true},
      {{"tests/", "!tests/fixtures/"}, "pkg/test/a.py", false},
      {{"/tests/"}, "tests/a.py", true},
      {{"/tests/"}, "pkg/tests/a.py", false},
      {{"tests/a.py"}, "pkg/tests/a.py", false},
      {{"*_test.go"}, "cmd/x/y_test.go", true},
      {{"Tests/"}, "tests/a.py", false},
      {{"tests/"}, ".\\tests\\a.py", true},
      {{"tests/"}, "./tests/a.py", true},
      {{"tests/"}, "/tests/a.py", true},
      {{"tests/"}, "././tests/a.py", true},
      {{"*"}, "", false},
      {{"*"}, "./", false},
      {{"*"}, "/", false},
  };
  for (const Row& r : rows) {
    WalkConfig w;
    w.tests = r.patterns;
    auto m = w.tests_matcher();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->matches(r.path), r.want) << r.patterns.front() << " vs " << r.path;
    EXPECT_EQ(m->len(), r.patterns.size());
  }

  const std::pair<const char*, const char*> rel[] = {
      {"  ./src/api/  ", "src/api"}, {"./", ""}, {".", "."},       {"//x//", "x"},      {"././a", "./a"},
      {".//a", "a"},                 {"../x", "../x"}, {"a\\b", "a\\b"}, {"/srv/app", "srv/app"},
  };
  for (auto [in, want] : rel) EXPECT_EQ(rel_path_of(in), want) << in;
}

TEST(TarvConfig, QuotedForm) {
  const std::pair<const char*, const char*> rows[] = {
      {"a\tb", "\"a\\tb\""},
      {"\x1b[0m", "\"\\u{1b}[0m\""},
      {"zero\xE2\x80\x8Bwidth", "\"zero\\u{200b}width\""},
      {"e\xCC\x81", "\"e\\u{301}\""},
      {"q\"b\\'", "\"q\\\"b\\\\'\""},
      {"\r\n", "\"\\r\\n\""},
      {"caf\xC3\xA9 \xE2\x80\x83", "\"caf\xC3\xA9 \\u{2003}\""},
  };
  for (auto [in, want] : rows) EXPECT_EQ(tarv_core::unicode::quoted(in), want);
  EXPECT_EQ(tarv_core::unicode::quoted(std::string_view("\0", 1)), "\"\\0\"");
}

}  // namespace overlay_tarv_config_test
