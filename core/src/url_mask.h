#pragma once
// Credentials never travel with a recorded URL: the user information of a
// URL ("user:password@", "token@") is replaced by "***" wherever a URL is
// written into a record, a cell or a shard. One helper so that every
// recorder masks alike.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarv_core {

// The offset, in `rest` (the text after a URL's "://"), of the '@' that ends
// the URL's user information; none when it has none. The authority ends at
// the first '/', '?', '#', quote or white space, but a password may hold a
// '/', '?' or '#' as written ("db://user:pa/ss@host/db"): when the authority
// has no '@' yet reads "name:word" where the word is no port (nor a
// placeholder for one), the first '@' before the URL's end (white space, a
// quote or the next "://") and the last '@' of the host after it close the
// user information.
std::optional<size_t> url_userinfo_end(std::string_view rest);

// The offset in `url` of the first '/' at or after `from` (where a URL's text
// after its "://" starts) that follows the URL's user information, so a
// password's '/' is never taken for the path's; npos when there is none.
size_t url_path_start(std::string_view url, size_t from);

// `text` with the user information of every "scheme://" URL in it replaced
// by "***"; the text unchanged when it holds none.
std::string mask_url_credentials(std::string_view text);

// `text` with the value of every query parameter (`?name=value`,
// `&name=value`, and `#name=value` in a fragment) whose name `is_secret`
// accepts replaced by "***"; a value that only refers to one (`${token}`,
// `{token}`, `:token`) is kept. A query ends at `#`, white space or a quote,
// a fragment at those or a `?`. The text unchanged when none is found.
std::string mask_secret_query_values(std::string_view text, bool (*is_secret)(std::string_view name));

}  // namespace tarv_core
