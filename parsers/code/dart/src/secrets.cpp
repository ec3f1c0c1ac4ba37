#include "parsers/code/dart/src/secrets.h"

#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/naming/secret_names.h"

namespace tarv_parser_dart {

std::string recorded_value(std::string_view name, std::string_view value) {
  if (tarv_code_domain::is_secret_name(name)) return std::string(tarv_code_domain::kRedacted);
  return tarv_code_domain::endpoint::mask_url_credentials(value);
}

}  // namespace tarv_parser_dart
