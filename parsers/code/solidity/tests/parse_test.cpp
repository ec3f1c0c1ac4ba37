// Contracts and their members, heritage, imports, call sites, emits,
// NatSpec tags and the summary line.
#include <string>

#include "parsers/code/solidity/src/parse.h"
#include "parsers/code/solidity/src/steps.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_solidity::testing {
namespace parse_test {

using namespace tarv_parser_testing::snippets;
constexpr std::string_view kQname = "contracts::Token";
const SnippetParser parse_sol{parse_file, kQname, "contracts/Token.sol"};

const NodeId kModule = id_of(nk::MODULE, kQname);

TEST(SolidityParse, EmptyFileHasOnlyTheModule) {
  auto r = parse_sol("");
  ASSERT_EQ(r.fp.nodes.size(), 1u);
  EXPECT_EQ(r.fp.nodes[0].id, kModule);
  EXPECT_EQ(r.fp.nodes[0].cells.size(), 2u);
  EXPECT_EQ(r.fp.nav.node_names.at(kModule), "Token");
  EXPECT_EQ(r.err, "");
}

TEST(SolidityParse, DeclarationsTable) {
  auto r = parse_sol(R"(pragma solidity ^0.8.0;
struct Point { uint x; }
enum Side { Buy, Sell }
error Bad();
function free() {}
interface IToken { function f() external; }
library SafeMath { function add(uint a, uint b) internal pure returns (uint) { return a + b; } }
contract Token is ERC20, IERC20Metadata {
  event Transfer(address from, address to);
  struct Slot { uint v; }
  enum State { On }
  uint256 constant FEE = 30;
  /// The fee in basis points.
  uint256 constant DOC_FEE = 30;
  uint256 public total;
  address owner = msg.sender;
  string constant apiKey = "sk-123";
  string private secretToken = getToken();
  modifier onlyOwner() { check(); _; }
  constructor() { init(); }
  function f(uint) public {}
  function f(address) public {}
}
contract { function lost() {} }
)");
  EXPECT_EQ(r.nodes(), (std::vector<std::string>{
                           "MODULE contracts::Token", "STRUCT contracts::Token::Point", "ENUM contracts::Token::Side",
                           "INTERFACE contracts::Token::IToken", "METHOD contracts::Token::IToken::f",
                           "PACKAGE contracts::Token::SafeMath", "METHOD contracts::Token::SafeMath::add",
                           "CLASS contracts::Token::Token", "EVENT_EMITTER contracts::Token::Token::Transfer",
                           "STRUCT contracts::Token::Token::Slot", "ENUM contracts::Token::Token::State",
                           "STATE_VAR contracts::Token::Token::DOC_FEE", "STATE_VAR contracts::Token::Token::total",
                           "STATE_VAR contracts::Token::Token::owner",
                           "STATE_VAR contracts::Token::Token::secretToken", "METHOD contracts::Token::Token::f",
                           "METHOD contracts::Token::Token::f"}));
  NodeId token = id_of(nk::CLASS, "contracts::Token::Token");
  EXPECT_TRUE(r.has_edge(kModule, token, ec::DEFINES));
  EXPECT_EQ(r.edge_count(token, id_of(nk::METHOD, "contracts::Token::Token::f"), ec::DEFINES), 2u);
  EXPECT_TRUE(r.has_edge(id_of(nk::PACKAGE, "contracts::Token::SafeMath"),
                         id_of(nk::METHOD, "contracts::Token::SafeMath::add"), ec::DEFINES));
  EXPECT_EQ(r.refs_from(token, ec::INHERITS_FROM), (std::vector<std::string>{"Bare(\"ERC20\")"}));
  EXPECT_EQ(r.refs_from(token, ec::IMPLEMENTS), (std::vector<std::string>{"Bare(\"IERC20Metadata\")"}));
  // Modifiers and constructors make no node and record no calls.
  EXPECT_TRUE(r.fp.calls.empty());
  // A secret-looking name keeps its value out of the record.
  EXPECT_EQ(r.cell(r.node(nk::STATE_VAR, "contracts::Token::Token::secretToken"), ct::CODE),
            "string private secretToken = <redacted>;");
}

TEST(SolidityParse, HeritageTable) {
  auto r = parse_sol(R"(interface Token {}
contract C is Ownable, IERC20, Token, Item, I, Lib.Base {}
)");
  NodeId c = id_of(nk::CLASS, "contracts::Token::C");
  EXPECT_EQ(r.refs_from(c, ec::INHERITS_FROM),
            (std::vector<std::string>{"Bare(\"Ownable\")", "Bare(\"Item\")", "Bare(\"I\")", "Bare(\"Base\")"}));
  EXPECT_EQ(r.refs_from(c, ec::IMPLEMENTS),
            (std::vector<std::string>{"Bare(\"IERC20\")", "Bare(\"Token\")"}));
}

TEST(SolidityParse, ImportsRecordTheQuotedSource) {
  auto r = parse_sol(R"(import "./A.sol";
import {B, C as D} from "./lib/B.sol";
import * as E from '../E.sol';
import "@openzeppelin/contracts/token/ERC20/ERC20.sol" as F;
import "https://user:tok@example.com/lib/G.sol";
)");
  std::vector<std::string> got;
  for (const auto& i : r.fp.imports)
    got.push_back(std::get<tarv_code_domain::ImportTarget::Module>(i.target.v).path + "@" + std::to_string(i.line));
  EXPECT_EQ(got, (std::vector<std::string>{"./A.sol@0", "./lib/B.sol@1", "../E.sol@2",
                                           "@openzeppelin/contracts/token/ERC20/ERC20.sol@3",
                                           "https://***@example.com/lib/G.sol@4"}));
}

TEST(SolidityParse, CallsAndEmits) {
  auto r = parse_sol(R"(contract C {
  function transfer(address to, uint amount) public {
    _mint(to, amount);
    token.transfer(to, amount);
    IERC20(addr).transfer(x);
    this.f();
    super.g();
    emit Transfer(msg.sender, to, amount);
    emit Lib.Done();
  }
})");
  NodeId t = id_of(nk::METHOD, "contracts::Token::C::transfer");
  EXPECT_EQ(r.sites_from(t), (std::vector<std::string>{
                                 R"(SuperMethod("g")@6)", R"(SelfMethod("f")@5)",
                                 R"x(Attribute { base: "IERC20(addr)", name: "transfer" }@4)x",
                                 R"(SelfMethod("IERC20")@4)", R"(Attribute { base: "token", name: "transfer" }@3)",
                                 R"(SelfMethod("_mint")@2)"}));
  EXPECT_TRUE(r.has_edge(t, id_of(nk::EVENT_EMITTER, "contracts::Token::C::Transfer"), ec::EVENT_FLOWS));
  EXPECT_TRUE(r.has_edge(t, id_of(nk::EVENT_EMITTER, "contracts::Token::C::Lib.Done"), ec::EVENT_FLOWS));
}

// Braces before the arguments set a call's value or gas; the call still
// names the function before them.
TEST(SolidityParse, CallOptionsKeepTheCalledFunction) {
  struct Case {
    const char* call;
    const char* site;
  } cases[] = {
      {"target.call{value: v}(data)", R"(Attribute { base: "target", name: "call" })"},
      {"_timelock.executeBatch{value: msg.value, gas: 5}(a)",
       R"(Attribute { base: "_timelock", name: "executeBatch" })"},
      {"this.f{gas: 1}()", R"(SelfMethod("f"))"},
      {"super.g{value: 1}()", R"(SuperMethod("g"))"},
      {"pay{value: 1}()", R"(SelfMethod("pay"))"},
  };
  for (const auto& c : cases) {
    auto r = parse_sol(std::string("contract C { function f() public { ") + c.call + "; } }");
    EXPECT_EQ(r.sites_from(id_of(nk::METHOD, "contracts::Token::C::f")),
              (std::vector<std::string>{std::string(c.site) + "@0"}))
        << c.call;
  }
}

// A library has no instance: a bare call in it names a function of the
// library (or a type of the file), which the graph binds by name, while a
// self call would look for a contract around it and find none.
TEST(SolidityParse, BareCallsInALibraryAreBareSites) {
  auto r = parse_sol(R"(library Math {
  function avg(uint a, uint b) internal pure returns (uint) { return add(a, b) / 2; }
  function add(uint a, uint b) internal pure returns (uint) { return a + b; }
}
contract C { function f() public { add(1, 2); this.g(); } })");
  EXPECT_EQ(r.sites_from(id_of(nk::METHOD, "contracts::Token::Math::avg")),
            (std::vector<std::string>{R"(Bare("add")@1)"}));
  EXPECT_EQ(r.sites_from(id_of(nk::METHOD, "contracts::Token::C::f")),
            (std::vector<std::string>{R"(SelfMethod("g")@4)", R"(SelfMethod("add")@4)"}));
}

TEST(SolidityNatspec, TagsTable) {
  struct Case {
    const char* src;
    const char* node;
    const char* tags;  // the DOC_TAGS payload, or "<none>"
  } cases[] = {
      {"contract C {\n/// @param amount the amount\nfunction burn(uint256 amount) public {}\n}", "METHOD C::burn",
       R"({"style":"natspec","tags":[{"tag":"param","name":"amount","text":"the amount"}]})"},
      {"contract C {\n/// @param amount the amount\nfunction burn(uint256 value) public {}\n}", "METHOD C::burn",
       R"({"style":"natspec","tags":[{"tag":"param","text":"amount the amount"}]})"},
      {"contract C {\n/** Burns tokens. */\nfunction burn() public {}\n}", "METHOD C::burn",
       R"({"style":"natspec","tags":[{"tag":"notice","text":"Burns tokens."}]})"},
      {"contract C {\n/// @return ok done\nfunction f() public returns (bool ok) {}\n"
       "/// @return ok done\nfunction g() public returns (bool) {}\n}",
       "METHOD C::g", R"({"style":"natspec","tags":[{"tag":"return","text":"ok done"}]})"},
      {"contract C {\n/// @notice Sent.\n/// @dev Internal.\n/// @param from sender\nevent Sent(address from);\n}",
       "EVENT_EMITTER C::Sent",
       R"({"style":"natspec","tags":[{"tag":"notice","text":"Sent."},{"tag":"dev","text":"Internal."},{"tag":"param","name":"from","text":"sender"}]})"},
      {"contract C {\n/// @notice Says \"hi\" \\ bye\nfunction say() public {}\n}", "METHOD C::say",
       R"({"style":"natspec","tags":[{"tag":"notice","text":"Says \"hi\" \\ bye"}]})"},
      {"contract C {\n// Plain note.\n/// @notice Mints.\nfunction mint() public {}\n}", "METHOD C::mint",
       R"({"style":"natspec","tags":[{"tag":"notice","text":"Mints."}]})"},
      {"contract C {\n/**/\nfunction a() public {}\n// plain\nfunction b() public {}\n}", "METHOD C::b", "<none>"},
  };
  for (const auto& c : cases) {
    auto r = parse_sol(c.src);
    std::string_view spec = c.node;
    size_t sp = spec.find(' ');
    tarv_core::NodeKindId kind = spec.substr(0, sp) == "METHOD" ? nk::METHOD : nk::EVENT_EMITTER;
    const tarv_core::Node* n = nullptr;
    for (const auto& x : r.fp.nodes)
      if (x.id == id_of(kind, "contracts::Token::" + std::string(spec.substr(sp + 1)))) n = &x;
    EXPECT_EQ(r.cell(n, ct::DOC_TAGS), c.tags) << c.src;
  }
  auto counted = parse_sol(
      "/// @title T\n/// @author A\ncontract C {\n/// @param amount the amount\n/// @custom:x y\n"
      "function burn(uint256 amount) public {}\n}");
  EXPECT_EQ(counted.err,
            "[natspec] tags=4 (param=1 return=0 notice=0 dev=0 other=3) nodes=2 path=contracts/Token.sol\n");
  EXPECT_EQ(parse_sol("contract C { /**/ function a() public {} }").err, "");
}

// A comment is the doc of the declaration it stands before: not when it
// ends the line of the previous declaration, nor when a modifier (which
// makes no node) stands between them.
TEST(SolidityNatspec, CommentsOfOtherDeclarationsAreNotDocs) {
  struct Case {
    const char* src;
    const char* node;
    const char* doc;  // the DOC payload, or "<none>"
  } cases[] = {
      {"contract C {\nuint a; // note on a\nfunction f() public {}\n}", "METHOD C::f", "<none>"},
      {"contract C {\nuint a; /// @notice on a\nfunction f() public {}\n}", "METHOD C::f", "<none>"},
      {"contract C {\nuint a; // note on a\n/// @notice Fee.\nfunction f() public {}\n}", "METHOD C::f",
       "@notice Fee."},
      {"contract C {\n/// @param x cap\nmodifier m(uint x) { _; }\nfunction f() public {}\n}", "METHOD C::f",
       "<none>"},
      {"contract C {\n/// Starts.\nconstructor() {}\nfunction f() public {}\n}", "METHOD C::f", "<none>"},
      {"import \"./A.sol\"; // for A\ncontract D {}", "CLASS D", "<none>"},
      {"contract C {\n/// Total.\nuint total; function f() public {}\n}", "STATE_VAR C::total", "Total."},
      {"contract C { function f() public {} /// @dev g\nfunction g() public {}\n}", "METHOD C::g", "<none>"},
  };
  for (const auto& c : cases) {
    auto r = parse_sol(c.src);
    std::string_view spec = c.node;
    size_t sp = spec.find(' ');
    std::string_view kind = spec.substr(0, sp);
    tarv_core::NodeKindId k = kind == "METHOD" ? nk::METHOD : kind == "CLASS" ? nk::CLASS : nk::STATE_VAR;
    const tarv_core::Node* n = r.node(k, "contracts::Token::" + std::string(spec.substr(sp + 1)));
    ASSERT_NE(n, nullptr) << c.src;
    EXPECT_EQ(r.cell(n, ct::DOC), c.doc) << c.src;
    if (c.doc == std::string_view("<none>")) {
      EXPECT_EQ(r.cell(n, ct::DOC_TAGS), "<none>") << c.src;
    }
  }
  // An undocumented literal constant stays out, whatever ends the line above.
  EXPECT_TRUE(parse_sol("contract C {\nuint a; /// on a\nuint constant B = 1;\n}").qnames(nk::STATE_VAR) ==
              std::vector<std::string>{"contracts::Token::C::a"});
}

TEST(SolidityParse, StateVariableValues) {
  struct Case {
    const char* decl;
    bool node;
  } cases[] = {
      {"uint256 constant FEE = 30;", false},     {"bool on = true;", false},
      {"string name = \"x\";", false},           {"bytes h = hex\"00ff\";", false},
      {"uint256 total;", true},                  {"uint256 twice = FEE * 2;", true},
      {"/// Doc.\nuint256 constant D = 1;", true}, {"// Plain comment.\nuint256 constant E = 1;", true},
  };
  for (const auto& c : cases) {
    auto r = parse_sol(std::string("contract C {\n") + c.decl + "\n}");
    EXPECT_EQ(r.qnames(nk::STATE_VAR).size(), c.node ? 1u : 0u) << c.decl;
  }
}

// Cut anywhere, or with bytes that are not UTF-8, a file still parses to a
// record with its module node first.
TEST(SolidityParse, TruncatedAndInvalidInputsStillParse) {
  const std::string text = R"(import {A} from "./A.sol";
/// @title Vault
contract Vault is Ownable, IVault {
  /// @notice Moved.
  event Moved(address indexed to, uint256 amount);
  mapping(address => uint256) public balances;
  /// @param to receiver
  function move(address to, uint256 amount) external onlyOwner returns (bool ok) {
    balances[to] += amount;
    emit Moved(to, amount);
    return IERC20(token).transfer(to, amount);
  }
})";
  for (size_t cut = 0; cut < text.size(); cut += 2) {
    std::string src = text.substr(0, cut);
    if (cut % 3 == 0 && !src.empty()) src[cut / 2] = '\xff';
    auto r = parse_sol(src);
    ASSERT_FALSE(r.fp.nodes.empty()) << cut;
    EXPECT_EQ(r.fp.nodes[0].id, kModule) << cut;
  }
}

TEST(SolidityParse, DeepNestingDoesNotExhaustTheStack) {
  std::string src = "contract C { function f() public { x = ";
  for (int i = 0; i < 20000; ++i) src += "(";
  src += "g(1)";
  for (int i = 0; i < 20000; ++i) src += ")";
  src += "; } }";
  auto r = parse_sol(src);
  EXPECT_EQ(r.sites_from(id_of(nk::METHOD, "contracts::Token::C::f")).size(), 1u);
}

}  // namespace parse_test
}  // namespace tarv_parser_solidity::testing
