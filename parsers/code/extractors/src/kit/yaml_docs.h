#pragma once
// YAML streams hold several documents separated by `---` lines; the
// line-based readers of deployment descriptors read one document at a time.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarv_code_extractors::iac {

// The documents of `text`, split at every line that starts with `---`: the
// piece before such a line ends before its line feed, and the next piece
// starts right after the three hyphens (the rest of the separator line).
std::vector<std::string_view> split_yaml_documents(std::string_view text);

// The text before a YAML comment, trimmed: a `#` that starts the text or
// follows white space, outside a quoted scalar.
std::string_view uncommented(std::string_view text);

// The value of `key` in a one-line flow mapping (`{name: web, labels: {a: b}}`),
// among its top-level members, without quotes; nothing when `flow` is no
// flow mapping or has no such member.
std::optional<std::string_view> flow_member(std::string_view flow, std::string_view key);

// Whether a trimmed line is a template action standing alone (`{{- if .Values.x }}`,
// `{{ toYaml . | nindent 4 }}`): a chart's templates are not YAML until
// rendered, and such a line neither opens nor closes a block.
bool template_line(std::string_view content);

// The key of a line holding only a key, as `web:` or `"web":`, or a key and
// an anchor, as `web: &web`.
std::optional<std::string_view> bare_key(std::string_view content);

// One line as the block readers see it: its indent (bytes of leading white
// space) and its content, trimmed and cut at a comment; a comment line or a
// template action has no content.
struct YamlLine {
  size_t indent = 0;
  std::string_view content;
};
YamlLine read_yaml_line(std::string_view raw);

// One entry of a `kind: List` document's `items:`, its lines as written but
// for the item's dash, which becomes a space so that the entry's keys line up
// at `column`.
struct ListItem {
  std::vector<std::string> lines;
  size_t column = 0;
};

// The entries of the top-level `items:` of a List, as `kubectl get -o yaml`
// writes them; each is a resource of its own.
std::vector<ListItem> list_items(const std::vector<std::string_view>& lines);

}  // namespace tarv_code_extractors::iac
