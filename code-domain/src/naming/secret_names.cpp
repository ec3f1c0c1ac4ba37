#include "code-domain/src/naming/secret_names.h"

#include <array>
#include <string>

namespace tarv_code_domain {

bool is_secret_name(std::string_view name) {
  // The underscored fragments are also matched written in one word
  // (`privateKey`), as "APIKEY" is beside "API_KEY".
  static constexpr std::array<std::string_view, 16> kFragments{
      "SECRET",     "PASSWORD",   "PASSWD",      "TOKEN",      "APIKEY",    "API_KEY",
      "PRIVATE_KEY", "PRIVATEKEY", "CREDENTIAL", "ACCESS_KEY", "ACCESSKEY", "SESSION_KEY",
      "SESSIONKEY", "SALT",       "SIGNING",     "PASSPHRASE"};
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view f : kFragments)
    if (upper.find(f) != std::string::npos) return true;
  return false;
}

bool is_secret_query_name(std::string_view name) {
  if (is_secret_name(name)) return true;
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "sig" || lower == "key" || lower.ends_with("signature");
}

bool holds_connection_secret(std::string_view value) {
  std::string upper(value);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view word : {"PASSWORD=", "PWD=", "ACCOUNTKEY=", "SHAREDACCESSKEY=", "SECRET="})
    if (upper.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace tarv_code_domain
