#pragma once
// Code-first GraphQL schemas: the root operation types (Query, Mutation,
// Subscription) and the schema fields that TypeScript decorator classes
// (NestJS, type-graphql), Python classes (strawberry, graphene) and C#
// classes (HotChocolate) declare, each with the line where it stands. A
// line- and needle-based scan, not a parse; each language family plugs its
// import rule, roots and fields into one frame, which also keeps the
// counters the debug line reports.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarv_code_extractors::graphql {

enum class GqlFramework : uint8_t {
  Nest = 0,
  TypeGraphql = 1,
  Strawberry = 2,
  Graphene = 3,
  HotChocolate = 4,
  None = 255,
};

// "@nestjs/graphql", "type-graphql", "strawberry", "graphene",
// "hotchocolate" or "none".
std::string_view import_word(GqlFramework f);

// A name and its 0-based line.
using NameLine = std::pair<std::string, uint32_t>;
// A root operation type ("Query", "Mutation", "Subscription") and its line.
using RootLine = std::pair<std::string_view, uint32_t>;

struct DecoratorScan {
  std::vector<NameLine> hits;  // root hits, then field hits, stably by line
  std::vector<std::string_view> roots;
  uint64_t needles = 0;
  uint64_t fields = 0;
  uint64_t rejected_lang = 0;
  uint64_t rejected_import = 0;
  uint64_t rejected_position = 0;
  GqlFramework framework = GqlFramework::None;
};

DecoratorScan decorator_scan(std::string_view text, std::string_view lang);

// The file's lines: split at "\n", one trailing "\r" dropped from each; a
// final line feed starts no further line.
std::vector<std::string_view> code_lines(std::string_view text);
// Decorator needles that do not begin their line's text.
uint64_t misplaced_needles(const std::vector<std::string_view>& lines);

// What one language family found in a file with its framework.
struct FamilyScan {
  std::vector<RootLine> roots;  // each root once, at its first line
  std::vector<NameLine> fields;  // stably sorted by line
};

// ---- Python: strawberry and graphene ----------------------------------------

std::optional<GqlFramework> py_framework(const std::vector<std::string_view>& lines);
FamilyScan py_roots_and_fields(const std::vector<std::string_view>& lines, GqlFramework framework);
// The name a Python member shows in the schema.
std::string schema_name(std::string_view name, const std::optional<std::string>& explicit_name, bool auto_camel);

// ---- C#: HotChocolate -------------------------------------------------------

struct CsScan {
  uint64_t needles = 0;
  bool hotchocolate = false;
  uint64_t rejected_position = 0;
  FamilyScan found;
};

CsScan cs_scan(std::string_view text);
bool cs_imports_hotchocolate(std::string_view text);
// The text with comments, literals and preprocessor lines blanked.
std::string cs_mask(std::string_view text);
FamilyScan hc_roots_and_fields(std::string_view text, std::string_view masked);

}  // namespace tarv_code_extractors::graphql
