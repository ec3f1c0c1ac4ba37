#pragma once
// Small naming helpers that parsers and extractors share: qnames made from a
// file path, the module part of a member qname, and the line of an offset.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarv_code_domain {

// 'docs/api/readme.md' gives 'docs::api::readme'; '\' counts as '/'. The
// stem drops the last extension only ('c.tar.gz' gives 'c.tar').
std::string dir_stem_qname(std::string_view path);

// The module qname of a member qname whose last segment is `name` followed
// by '.' and a member: ('pkg::models.User', 'models') gives 'pkg::models'.
std::optional<std::string> bare_module_qname(std::string_view qname, std::string_view name);

// The 0-based line of a byte offset (clamped to the text), saturating.
// Within a `LineScope` over a text that holds `text`, answered from that
// scope's table of line feeds.
uint32_t line_of(std::string_view text, size_t offset);

// Names the text of the file the calling thread reads while it lives: a
// file's scanners ask `line_of` once per site, and on a long file each
// count from its start would cost the whole text. The table of its line
// feeds is made on the first ask; an inner scope holds while it lives.
class LineScope {
 public:
  explicit LineScope(std::string_view text);
  ~LineScope();
  LineScope(const LineScope&) = delete;
  LineScope& operator=(const LineScope&) = delete;

  // The number of line feeds in [0, end) of the scope's text.
  size_t feeds_before(size_t end);

 private:
  friend uint32_t line_of(std::string_view text, size_t offset);

  std::string_view text_;
  std::vector<size_t> feeds_;
  bool built_ = false;
  LineScope* saved_;
};

}  // namespace tarv_code_domain
