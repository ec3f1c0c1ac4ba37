#pragma once
// The one test of whether a name looks like it holds a secret. Values bound
// to such names are never recorded from code or configuration: wherever a
// record would carry the value of its own, it carries `kRedacted` instead.
#include <string_view>

namespace tarv_code_domain {

// What a recorded value of a secret-looking name reads.
inline constexpr std::string_view kRedacted = "<redacted>";

// Whether `name`, upper-cased (ASCII), contains one of "SECRET", "PASSWORD",
// "PASSWD", "TOKEN", "APIKEY", "API_KEY", "PRIVATE_KEY", "PRIVATEKEY",
// "CREDENTIAL", "ACCESS_KEY", "ACCESSKEY", "SESSION_KEY", "SESSIONKEY",
// "SALT", "SIGNING" or "PASSPHRASE".
bool is_secret_name(std::string_view name);

// The same for a URL's query parameter, which also names an API key by
// `key` alone (`?key=...`, as map and cloud APIs take it) and a signed URL's
// signature: `sig` (shared access signatures) and any name ending in
// "signature" (`X-Amz-Signature`, `X-Goog-Signature`), in any case.
bool is_secret_query_name(std::string_view name);

// Whether `value` carries a credential whatever the name it is bound to: a
// connection string's password or key ("Password=", "Pwd=", "AccountKey=",
// "SharedAccessKey=", "Secret=", in any case), or a URL's `password=`
// parameter.
bool holds_connection_secret(std::string_view value);

}  // namespace tarv_code_domain
