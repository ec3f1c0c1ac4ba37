#pragma once
// YAML streams hold several documents separated by `---` lines; the
// line-based readers of deployment descriptors read one document at a time.
#include <optional>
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

}  // namespace tarv_code_extractors::iac
