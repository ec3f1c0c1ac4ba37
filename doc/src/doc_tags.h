#pragma once
// Tag-style doc comments ('@param amount the amount'), split into one record
// per tag for parsers that keep doc tags apart from the doc text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarv_doc {

struct DocTag {
  std::string tag;                  // word after '@', or the default tag
  std::optional<std::string> name;  // bound name of param, return and inheritdoc
  std::string text;                 // white space collapsed, at most 500 bytes

  // Puts a bound name back in front of the text.
  void unbind_name();

  bool operator==(const DocTag&) const = default;
};

namespace is_tag_name {
// An ASCII letter, then ASCII letters, digits, '-' or '_'.
bool ident(std::string_view text);
}  // namespace is_tag_name

// One DocTag per tag line; untagged text before the first tag goes under
// `default_tag`, other untagged lines continue the tag before them.
std::vector<DocTag> split_doc_tags(const std::vector<std::string>& lines, std::string_view default_tag);

// A DocTag from a tag word and its raw body.
DocTag finish_tag(std::string_view tag, std::string_view body);

}  // namespace tarv_doc
