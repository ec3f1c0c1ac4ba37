#include "parsers/code/dart/src/secrets.h"

#include "code-domain/src/endpoint.h"

namespace tarv_parser_dart {

bool is_secret_name(std::string_view name) {
  std::string up(name);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view w : {"SECRET", "PASSWORD", "PASSWD", "TOKEN", "APIKEY", "API_KEY", "PRIVATE_KEY",
                             "CREDENTIAL", "ACCESS_KEY", "SESSION_KEY", "SALT", "SIGNING"})
    if (up.find(w) != std::string::npos) return true;
  return false;
}

std::string recorded_value(std::string_view name, std::string_view value) {
  if (is_secret_name(name)) return "<redacted>";
  return tarv_code_domain::endpoint::mask_url_credentials(value);
}

}  // namespace tarv_parser_dart
