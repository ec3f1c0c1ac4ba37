// Rows read from their bytes without a document tree: every refusal is the
// one a tree reader gives (syntax anywhere first, then the first reading
// failure, then trailing text), at the same place, and the nesting bound
// counts from the start of the row.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "code-domain/src/snapshots/history.h"
#include "code-domain/src/snapshots/scip.h"
#include "code-domain/src/snapshots/tests.h"

namespace snapshots_row_cursor_test {

namespace snap = tarv_code_domain::snapshots;
namespace json = tarv_core::json;

namespace {

std::string blame_error(const std::string& line) {
  auto got = snap::parse_jsonl<snap::BlameFile>("blame.jsonl", line, snap::read_blame_file);
  return got ? "" : got.error().message;
}

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(RowCursor, RefusalsComeInTheTreeReadersOrder) {
  struct Case {
    std::string line;
    std::string error;  // after "blame.jsonl:1: "
  } cases[] = {
      // A syntax failure after a reading failure still wins.
      {R"({"p":1,"runs":[})", "expected value at line 1 column 16"},
      {R"({"p":1,"runs":[])", "EOF while parsing an object at line 1 column 16"},
      {R"(["a",[[1,2,3],[4]],{"x":[1,}])", "expected value at line 1 column 28"},
      // A positional record's length is judged before its fields.
      {R"([1])", "invalid length 1, expected struct BlameFile with 2 elements at line 1 column 3"},
      {R"(["a",[],3])", "trailing characters at line 1 column 9"},
      // Members in input order; missing fields after the last one.
      {R"({"p":1,"zz":2,"runs":[]})", "invalid type: integer `1`, expected a string at line 1 column 6"},
      {R"({"zz":2,"p":1,"runs":[]})", "unknown field `zz`, expected `p` or `runs` at line 1 column 5"},
      {R"({"runs":[]})", "missing field `p` at line 1 column 11"},
      {R"({"p":"a","runs":[],"p":"b"})", "duplicate field `p` at line 1 column 22"},
      // Trailing text only once the row read.
      {R"({"p":1,"runs":[]} x)", "invalid type: integer `1`, expected a string at line 1 column 6"},
      {R"({"p":"a","runs":[[1,2,3]]} x)", "trailing characters at line 1 column 28"},
      // Containers where a scalar or a list belongs, and tuples.
      {R"({"p":"a","runs":{"a":[1]}})", "invalid type: map, expected a sequence at line 1 column 16"},
      {R"({"p":"a","runs":[[1,2,"x"],[1]]})", "invalid type: string \"x\", expected i64 at line 1 column 25"},
      {R"({"p":"a","runs":[[1,2,3,4]]})", "invalid length 4, expected a tuple of size 3 at line 1 column 26"},
      // Scalars are the core reader's.
      {R"({"p":"a","runs":[[1,2,1e400]]})", "number out of range at line 1 column 27"},
      {R"({"p":"a","runs":[[1,2,-9223372036854775809]]})",
       "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 42"},
      {R"({"p":"a\u00e9\ud800","runs":[]})", "lone leading surrogate in hex escape at line 1 column 19"},
      {"{\"p\":\"\xc3\xa9\",\"runs\":[]}", ""},
      {"{\"p\":\"\xff\",\"runs\":[]}", "invalid unicode code point at line 1 column 7"},
      // The nesting bound of 128 counts the row's own levels.
      {R"({"p":[)" + nested(126) + R"(],"runs":[]})", "invalid type: sequence, expected a string at line 1 column 5"},
      {R"({"p":[)" + nested(127) + R"(],"runs":[]})", "recursion limit exceeded at line 1 column 133"},
      {R"({"p":"a","runs":[[1,2,)" + nested(125) + "]]}", "invalid type: sequence, expected i64 at line 1 column 22"},
      {R"({"p":"a","runs":[[1,2,)" + nested(126) + "]]}", "recursion limit exceeded at line 1 column 148"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 129"},
  };
  for (const Case& c : cases) {
    const std::string want = c.error.empty() ? "" : "blame.jsonl:1: " + c.error;
    EXPECT_EQ(blame_error(c.line), want) << c.line;
  }
}

// Any text the core parser refuses is refused by every row reader with the
// same message at the same place: the cursor walks containers as that
// parser does. The texts are valid rows of each kind with bytes deleted,
// replaced or inserted.
TEST(RowCursor, SyntaxFailuresAreTheCoreParsers) {
  const std::vector<std::string> rows = {
      R"({"p":"a.go","runs":[[1,3,100],[4,4,-7]]})",
      R"({"c":"abc","t":12,"files":[{"p":"a.go","a":1,"d":null,"from":"b"}]})",
      R"(["x.go","go","h",[[0,1,"a"]],[[0,3],[1,4,true,false,true]]])",
      R"({"sf":"/x/a.py","rel":"a.py","lines":[[1,0],[2,5]]})",
      R"({"id":0,"symbol":"a\n\u00e9","implements":[1,2]})",
  };
  const std::string alphabet = "{}[],:\"\\ 0-1.eEtfn\t";
  uint64_t state = 7;
  auto next = [&](uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  size_t refused = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = rows[next(rows.size())];
    for (uint64_t k = 0, n = 1 + next(3); k < n; ++k) {
      const size_t at = next(text.size() + 1);
      const char ch = alphabet[next(alphabet.size())];
      switch (next(3)) {
        case 0: if (at < text.size()) text.erase(at, 1); break;
        case 1: if (at < text.size()) text[at] = ch; break;
        default: text.insert(at, 1, ch);
      }
    }
    if (text.find('\n') != std::string::npos) continue;
    if (text.find_first_not_of(" \t") == std::string::npos) continue;  // a blank line is skipped
    json::Result<json::Value> tree = json::parse(text);
    // Text after a whole value is judged after reading, as in a tree reader.
    if (tree || tree.error().message == "trailing characters") continue;
    ++refused;
    const std::string want = json::describe(text, tree.error());
    auto as = [&](auto read, auto* row) {
      using T = std::remove_pointer_t<decltype(row)>;
      auto got = snap::parse_jsonl<T>("f", text, read);
      return got ? std::string("(read)") : got.error().message.substr(5);
    };
    EXPECT_EQ(as(snap::read_blame_file, static_cast<snap::BlameFile*>(nullptr)), want) << text;
    EXPECT_EQ(as(snap::read_commit, static_cast<snap::HistoryCommit*>(nullptr)), want) << text;
    EXPECT_EQ(as(snap::read_scip_document, static_cast<snap::ScipDocumentRecord*>(nullptr)), want) << text;
    EXPECT_EQ(as(snap::read_lcov_record, static_cast<snap::LcovFileRecord*>(nullptr)), want) << text;
    EXPECT_EQ(as(snap::read_scip_symbol, static_cast<snap::ScipSymbolRecord*>(nullptr)), want) << text;
  }
  EXPECT_GT(refused, 1000u);
}

// A meta file spans lines; its refusals name the line and column.
TEST(RowCursor, MetaPositionsCountLines) {
  const std::string meta = "{\n  \"version\": 1,\n  \"generator\": 7\n}\n";
  auto got = snap::records::read_row<snap::HistoryMeta>(meta, snap::read_history_meta);
  ASSERT_FALSE(got);
  EXPECT_EQ(json::describe(meta, got.error()), "invalid type: integer `7`, expected a string at line 3 column 16");
}

}  // namespace

}  // namespace snapshots_row_cursor_test
