#include "parsers/code/angular/src/parse.h"

namespace tarv_parser_angular {

tarv_parser_typescript::ParseResult parse_file(std::string_view source, std::string_view path,
                                               std::string_view module_qname, tarv_core::RepoId repo) {
  return tarv_parser_typescript::parse_file(source, path, module_qname, repo);
}

}  // namespace tarv_parser_angular
