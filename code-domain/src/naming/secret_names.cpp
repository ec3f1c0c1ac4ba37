#include "code-domain/src/naming/secret_names.h"

#include <array>
#include <string>

namespace tarv_code_domain {

bool is_secret_name(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kFragments{
      "SECRET",     "PASSWORD",   "PASSWD",      "TOKEN", "APIKEY", "API_KEY",    "PRIVATE_KEY",
      "CREDENTIAL", "ACCESS_KEY", "SESSION_KEY", "SALT",  "SIGNING", "PASSPHRASE"};
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view f : kFragments)
    if (upper.find(f) != std::string::npos) return true;
  return false;
}

}  // namespace tarv_code_domain
