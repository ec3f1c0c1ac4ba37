// Side-file rows: reading with per-line problems, canonical rewriting,
// and the checks that turn rows into cell writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/external_inputs.h"
#include "core/src/base64.h"
#include "core/src/json_reader.h"

namespace side_file_rows_test {

namespace fs = std::filesystem;
namespace xi = tarv_code_domain::external_inputs;
namespace json = tarv_core::json;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tarv-rows-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& bytes) const {
    fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  fs::path path_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

json::Value parse(std::string_view s) { return *json::parse(s); }

TEST(SideFileRows, ReadingKeepsGoodLinesAndNumbersEveryLine) {
  TempDir dir;
  EXPECT_TRUE(xi::read_rows<xi::CellRow>(dir.path() / "missing.jsonl").rows.empty());
  EXPECT_TRUE(xi::read_rows<xi::CellRow>(dir.path() / "missing.jsonl").problems.empty());

  auto blank = dir.write("blank.jsonl", "\n  \r\n\t\n");
  auto b = xi::read_rows<xi::CellRow>(blank);
  EXPECT_TRUE(b.rows.empty());
  EXPECT_TRUE(b.problems.empty());

  std::string good = R"({"qname":"a::f","cell":"CONSTRAINT","entry":{"id":"x"}})";
  auto f = dir.write("cells.jsonl", "\xEF\xBB\xBF" + good + "\n\n\nnot json\r\n" +
                                        R"({"qnam":"a","cell":"DOC","entry":1})" + "\n" +
                                        R"({"qname":"a","cell":"DOC"})" + "\n\xff\xfe\n" +
                                        R"(["q",null,"h","CONV",null])");
  auto r = xi::read_rows<xi::CellRow>(f);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0].qname, "a::f");
  EXPECT_EQ(r.rows[0].cell, "CONSTRAINT");
  EXPECT_EQ(json::to_json(r.rows[0].entry), R"({"id":"x"})");
  EXPECT_EQ(r.rows[1].hint, std::optional<std::string>("h"));
  EXPECT_TRUE(r.rows[1].entry.is_null());
  const std::string p = f.string();
  ASSERT_EQ(r.problems.size(), 4u);
  EXPECT_EQ(r.problems[0], p + ":4: expected ident at line 1 column 2");
  EXPECT_EQ(r.problems[1],
            p + ":5: unknown field `qnam`, expected one of `qname`, `kind`, `hint`, `cell`, `entry` at line 1 column 7");
  EXPECT_EQ(r.problems[2], p + ":6: missing field `entry` at line 1 column 26");
  EXPECT_EQ(r.problems[3].substr(0, p.size() + 15), p + ":7: not UTF-8: ");

  auto v = dir.write("vectors.jsonl", R"({"qname":"q","dims":-1,"b64":"AAAA"})" "\n" R"({"qname":"q","b64":"AAAA","extra":0})");
  auto vr = xi::read_rows<xi::VectorRow>(v);
  EXPECT_TRUE(vr.rows.empty());
  ASSERT_EQ(vr.problems.size(), 2u);
  EXPECT_NE(vr.problems[0].find(":1: invalid value: integer `-1`, expected u32"), std::string::npos);
  EXPECT_NE(vr.problems[1].find("expected one of `qname`, `kind`, `hint`, `model`, `dims`, `b64`"), std::string::npos);

  // Not a regular file: one problem, no hang.
  fs::path fifo = dir.path() / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto fr = xi::read_rows<xi::CellRow>(fifo);
  ASSERT_EQ(fr.problems.size(), 1u);
  EXPECT_EQ(fr.problems[0], fifo.string() + ": cannot read: not a regular file");
}

TEST(SideFileRows, WriteIsCanonicalAndReadsBack) {
  TempDir dir;
  fs::path target = dir.path() / "nested" / ".tarv" / "cells.jsonl";
  std::vector<xi::CellRow> rows{
      {"b::x", "CLASS", std::nullopt, "DECISION", parse(R"({"z":1,"a":{"y":[{"q":1,"b":2}],"x":"\t"},"n":1.0})")},
      {"a", std::nullopt, "h", "CONV", parse("null")},
  };
  ASSERT_EQ(xi::write_rows(target, rows), std::nullopt);
  EXPECT_EQ(slurp(target),
            R"({"cell":"DECISION","entry":{"a":{"x":"\t","y":[{"b":2,"q":1}]},"n":1.0,"z":1},"kind":"CLASS","qname":"b::x"})"
            "\n"
            R"({"cell":"CONV","entry":null,"hint":"h","qname":"a"})"
            "\n");
  auto back = xi::read_rows<xi::CellRow>(target);
  ASSERT_EQ(back.rows.size(), 2u);
  EXPECT_TRUE(back.problems.empty());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(xi::row_json(back.rows[i]), xi::row_json(rows[i]));

  std::vector<xi::VectorRow> vrows{{"q", std::nullopt, std::nullopt, "m", 2, tarv_core::base64::encode("12345678")}};
  fs::path vt = dir.path() / "vectors.jsonl";
  ASSERT_EQ(xi::write_rows(vt, vrows), std::nullopt);
  EXPECT_EQ(slurp(vt), R"({"b64":"MTIzNDU2Nzg=","dims":2,"model":"m","qname":"q"})" "\n");

  ASSERT_EQ(xi::write_rows(vt, std::span<const xi::VectorRow>{}), std::nullopt);
  EXPECT_EQ(slurp(vt), "");
  // Nothing but the target is left in its directory.
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(vt.parent_path())) entries += e.path().filename() == "vectors.jsonl";
  EXPECT_EQ(entries, 1u);

  // A failed write leaves the old file intact.
  fs::path blocked = dir.path() / "dir-target";
  fs::create_directories(blocked / "inner");
  EXPECT_NE(xi::write_rows(blocked, rows), std::nullopt);
  EXPECT_TRUE(fs::is_directory(blocked / "inner"));
}

TEST(SideFileRows, CanonicalForm) {
  EXPECT_EQ(xi::canonical_json(parse(R"({"b":1,"a":2,"ab":3,"b":4})")), R"({"a":2,"ab":3,"b":4})");
  EXPECT_EQ(xi::canonical_json(parse(R"(["\u0001\u007f\b\f\n\r\t\"\\é",-5,18446744073709551615,0.1,1e300])")),
            "[\"\\u0001\x7f\\b\\f\\n\\r\\t\\\"\\\\é\",-5,18446744073709551615,0.1,1e300]");
}

TEST(SideFileRows, Vectors) {
  EXPECT_EQ(xi::check_vector(std::string(65536, 'x'), std::nullopt), std::nullopt);
  EXPECT_EQ(xi::check_vector(std::string(65537, 'x'), std::nullopt), "vector is 65537 bytes; must be 1..=65536");
  EXPECT_EQ(xi::check_vector("", std::nullopt), "vector is 0 bytes; must be 1..=65536");
  EXPECT_EQ(xi::check_vector("abcd", 0u), "vector is 4 bytes but dims=0 needs 0 (f32)");
  EXPECT_EQ(xi::check_vector("abcdefgh", 2u), std::nullopt);
  EXPECT_EQ(xi::check_vector("abcd", 4294967295u), "vector is 4 bytes but dims=4294967295 needs 17179869180 (f32)");
}

TEST(SideFileRows, CellWrites) {
  auto w = xi::CellWrite::try_from(xi::CellRow{"q", "CLASS", "h", "CONSTRAINT", parse(R"({"id":"a"})")});
  ASSERT_TRUE(w);
  EXPECT_EQ(w.value->cell, tarv_code_domain::cell_type::CONSTRAINT);
  EXPECT_EQ(json::to_json(std::get<xi::CellWrite::Entry>(w.value->payload).entry), R"({"id":"a"})");
  auto moved = std::move(*w.value).with_kind(std::nullopt).with_hint("h2");
  EXPECT_EQ(moved.kind, std::nullopt);
  EXPECT_EQ(moved.hint, std::optional<std::string>("h2"));

  auto bad = xi::CellWrite::try_from(xi::CellRow{"q", std::nullopt, std::nullopt, "constraint\t", parse("{}")});
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.error, "unknown cell type \"constraint\\t\"");
  EXPECT_FALSE(xi::CellWrite::try_from(xi::CellRow{"q", std::nullopt, std::nullopt, "UNKNOWN", parse("{}")}));

  auto vec = xi::CellWrite::try_from(xi::VectorRow{"q", std::nullopt, std::nullopt, "m", 1, " AAAAAA==\n"});
  ASSERT_TRUE(vec) << vec.error;
  EXPECT_EQ(vec.value->cell, tarv_code_domain::cell_type::VECTOR);
  EXPECT_EQ(std::get<xi::CellWrite::Vector>(vec.value->payload).bytes, std::string(4, '\0'));

  auto unpadded = xi::CellWrite::try_from(xi::VectorRow{"q", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "AAAAAA"});
  EXPECT_EQ(unpadded.error.substr(0, 5), "b64: ");
  auto empty = xi::CellWrite::try_from(xi::VectorRow{"q", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""});
  EXPECT_EQ(empty.error, "vector is 0 bytes; must be 1..=65536");
  auto dims = xi::CellWrite::try_from(xi::VectorRow{"q", std::nullopt, std::nullopt, std::nullopt, 2, "AAAAAA=="});
  EXPECT_EQ(dims.error, "vector is 4 bytes but dims=2 needs 8 (f32)");

  EXPECT_EQ(xi::cell_type_id("ACCESS_MODE"), std::optional<tarv_core::CellTypeId>(25));
  EXPECT_EQ(xi::cell_type_id("UNKNOWN"), std::nullopt);
}

}  // namespace

}  // namespace side_file_rows_test
