#pragma once
// Credentials never travel with a recorded URL: the user information of a
// URL ("user:password@", "token@") is replaced by "***" wherever a URL is
// written into a record, a cell or a shard. One helper so that every
// recorder masks alike.
#include <string>
#include <string_view>

namespace tarv_core {

// `text` with the user information of every "scheme://" URL in it replaced
// by "***"; the text unchanged when it holds none.
std::string mask_url_credentials(std::string_view text);

// `text` with the value of every query parameter (`?name=value`,
// `&name=value`) whose name `is_secret` accepts replaced by "***"; a value
// that only refers to one (`${token}`, `{token}`, `:token`) is kept. A query
// ends at `#`, white space or a quote. The text unchanged when none is found.
std::string mask_secret_query_values(std::string_view text, bool (*is_secret)(std::string_view name));

}  // namespace tarv_core
