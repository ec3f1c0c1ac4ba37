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

}  // namespace tarv_core
