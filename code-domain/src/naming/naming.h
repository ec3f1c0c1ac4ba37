#pragma once
// Small naming helpers that parsers and extractors share: qnames made from a
// file path, the module part of a member qname, and the line of an offset.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarv_code_domain {

// 'docs/api/readme.md' gives 'docs::api::readme'; '\' counts as '/'. The
// stem drops the last extension only ('c.tar.gz' gives 'c.tar').
std::string dir_stem_qname(std::string_view path);

// The module qname of a member qname whose last segment is `name` followed
// by '.' and a member: ('pkg::models.User', 'models') gives 'pkg::models'.
std::optional<std::string> bare_module_qname(std::string_view qname, std::string_view name);

// The 0-based line of a byte offset (clamped to the text), saturating.
uint32_t line_of(std::string_view text, size_t offset);

}  // namespace tarv_code_domain
