#pragma once
// Recognisers of test code shared by the test-edge and provenance passes:
// test file paths, test qnames, the name a test is named after, and the file
// a node's POSITION cell names. All rules are fixed; case folding is ASCII.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/cell.h"

namespace tarv_engine::passes {

enum class TestPathMatch : uint8_t { FilePattern, PythonPrefix, TestDirectory };

// Directory names that make every file below them a test path.
inline constexpr std::array<std::string_view, 10> kTestDirectoryNames = {
    "test", "tests", "__tests__", "e2e", "cypress", "integration_test", "testdata", "fixtures", "__fixtures__", "__mocks__"};

std::optional<TestPathMatch> is_test_path(std::string_view path);
bool is_test_qname(std::string_view qname);
// The name without a leading "test_" or a trailing "_test"/"_spec"/".test"/
// ".spec" (any ASCII case); the name itself when it has neither.
std::string_view strip_snake_test_affixes(std::string_view name);
// The snake rule, else the CamelCase suffixes and the "Test" prefix.
std::string_view strip_test_affixes(std::string_view name);
// The "file" of the first POSITION cell that names one, read without parsing.
std::optional<std::string> position_file(std::span<const tarv_core::Cell> cells);
// The same text, pointing into the cell.
std::optional<std::string_view> position_file_view(std::span<const tarv_core::Cell> cells);
// `position_file_view` for a scan of many nodes: a POSITION cell spelt on the
// template (and hole places) of the last one read gives the same file, a
// text of the template, without reading it again. Nodes of one file mostly
// come together and spell their positions on one template.
class PositionFiles {
 public:
  std::optional<std::string_view> operator()(std::span<const tarv_core::Cell> cells);

 private:
  tarv_core::CellPayload keep_;  // holds the template the answer points into
  tarv_core::CellTypeId type_;
  tarv_core::Hole at_[2] = {};
  uint32_t holes_ = 0;
  std::optional<std::string_view> file_;
};
// Equal under ASCII case folding.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace tarv_engine::passes
