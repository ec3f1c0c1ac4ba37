#pragma once
// What the annotations of one unit declare: which documentation framework
// (by the file's gates and the unit's annotations), the response statuses
// with their types, a summary, an operation id and whether the operation is
// hidden. Routes are not read here.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/code/extractors/src/openapi_annot/scan.h"

namespace tarv_code_extractors::openapi_annot {

enum class Family : uint8_t { Java, CSharp, TypeScript, Go, Ruby };

// The family of a file and which of its frameworks' markers the text holds.
struct Gates {
  Family family = Family::Java;
  bool springdoc = false, springfox = false;
  bool swashbuckle = false, apiexplorer = false;
  bool nestjs = false, swaggo = false, rswag = false;
};

// Nothing for another language or a file without any marker.
std::optional<Gates> gates_of(std::string_view language, std::string_view source);

struct Decl {
  std::vector<std::string> statuses;
  std::vector<std::pair<std::string, std::string>> response_types;
  std::optional<std::string> summary;
  std::optional<std::string> operation_id;
  bool hidden = false;

  void response(const std::optional<std::string>& status, const std::optional<std::string>& type);
  // The type declared for `status`, if any.
  std::optional<std::string> type_of(std::string_view status) const;
};

// "200", "2XX", "default", "404" of StatusCodes.Status404NotFound, "200" of
// HttpStatus.OK; nothing for anything else.
std::optional<std::string> status_of(const Tok& tok);

// The framework name and declaration of an operation unit; nothing for a
// unit that declares no operation.
std::optional<std::pair<std::string_view, Decl>> interpret(const Gates& gates, const Unit& unit);

}  // namespace tarv_code_extractors::openapi_annot
