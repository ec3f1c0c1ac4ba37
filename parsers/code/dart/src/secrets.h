#pragma once
// What the Dart parser records of a value it copies out of the source: the
// value of a secret-looking name is withheld, and URL credentials are masked.
// TODO(shared): switch to code-domain's secret-name test once it lands.
#include <string>
#include <string_view>

namespace tarv_parser_dart {

// The name, upper-cased in ASCII, holds one of the secret words.
bool is_secret_name(std::string_view name);

// The text to record for `value` bound to `name`: "<redacted>" for a secret
// name, else the value with URL credentials masked.
std::string recorded_value(std::string_view name, std::string_view value);

}  // namespace tarv_parser_dart
