#pragma once
// The one normal form of HTTP paths. Clients and servers spell a route many
// ways ('/users/:id', '/users/{id}', '/users/<int:id>', '/users/[id]',
// templates with "${...}"); every HTTP comparison goes through this form so
// that two spellings of one route compare equal as text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarv_graph::resolvers::http {

// Placeholder shapes counted apart by the HTTP statistics.
enum class FoldKind { angle, star, bracket };

// "/" plus the non-empty segments, each placeholder as "{}"; "/" for a blank
// or all-slash path. Idempotent; no API prefix is stripped.
std::string normalise_http_path(std::string_view path);
// "{}" for a placeholder segment, else the segment unchanged.
std::string normalise_segment(std::string_view segment);
std::optional<FoldKind> fold_kind(std::string_view segment);
// What a route's last segment takes of a request when it is a catch-all: the
// rest of the path from one segment on ('[...slug]', '<path:p>', '{p:.+}'),
// or the rest even when empty ('*filepath', '{path...}', '{*path}', "*",
// "**", '[[...slug]]', '{p:.*}'). The normal form folds such a segment to one
// "{}" or keeps "*" and "**" as written, so a route's catch-all is read from
// its path as declared.
enum class CatchAll : uint8_t { none, nonempty, any };
CatchAll catchall_of(std::string_view segment);
// The non-empty segments of a path, in order, as views into it.
std::vector<std::string_view> path_segments(std::string_view path);

// The API prefixes in effect: TARV_API_PREFIXES (read at each call) or the
// default "protected", "api", "public", "internal", "v1", "v2", "v3".
std::vector<std::string> api_prefixes();
// The paths left when one, then two, leading prefix segments are removed;
// each keeps at least one segment.
std::vector<std::string> strip_api_prefixes(std::string_view path, const std::vector<std::string>& prefixes);

// ("GET", "/users/{id}") from "endpoint:get:/users/{id} @web"; none for
// anything that is not an endpoint qname.
std::optional<std::pair<std::string, std::string>> parse_endpoint_qname(std::string_view qname);

}  // namespace tarv_graph::resolvers::http
