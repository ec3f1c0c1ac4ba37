// Recognising JSON contracts by content, and the per-repository counts.
#include <algorithm>

#include <fmt/format.h>

#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/contracts/contracts.h"

namespace tarv_code_extractors::contracts {

namespace uni = tarv_core::unicode;

namespace {

// The sniff reads a head window and, in long texts, a tail window.
constexpr size_t kWindow = 8192;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

std::string json_str(std::string_view text) { return tarv_core::json::quote(text); }

std::optional<size_t> key_pos(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return std::nullopt;
  for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + needle.size())) {
    const std::string_view after = uni::trim_start(haystack.substr(at + needle.size()));
    if (!after.empty() && after[0] == ':') return at;
  }
  return std::nullopt;
}

ContractKind sniff_json_contract(std::string_view text) {
  std::string_view body = text;
  while (body.starts_with(kUtf8Bom)) body.remove_prefix(kUtf8Bom.size());
  body = uni::trim_start(body);
  if (body.empty() || body[0] != '{') return ContractKind::none;

  const std::string_view head = text.substr(0, uni::floor_char_boundary(text, std::min(kWindow, text.size())));
  std::string_view tail;
  if (text.size() > 2 * kWindow) tail = text.substr(uni::floor_char_boundary(text, text.size() - kWindow));
  auto in_windows = [&](std::string_view quoted) {
    return key_pos(head, quoted).has_value() || key_pos(tail, quoted).has_value();
  };
  if (in_windows("\"openapi\"") || in_windows("\"swagger\""))
    return key_pos(text, "\"paths\"") ? ContractKind::openapi : ContractKind::none;
  if (in_windows("\"asyncapi\""))
    return key_pos(text, "\"channels\"") ? ContractKind::asyncapi : ContractKind::none;
  if (in_windows("\"interactions\"") && in_windows("\"consumer\"") && in_windows("\"provider\""))
    return ContractKind::pact;
  return ContractKind::none;
}

void ContractCounts::record(const ContractNodes& r) {
  if (r.nodes.empty() || r.kind == ContractKind::none) return;
  const uint64_t n = r.nodes.size();
  switch (r.kind) {
    case ContractKind::openapi: openapi += n; break;
    case ContractKind::asyncapi: asyncapi += n; break;
    case ContractKind::pact: pact += n; break;
    case ContractKind::feature_yaml: feature_yaml += n; break;
    case ContractKind::none: break;
  }
  for (const auto& node : r.nodes) ids.insert(node.id);
  if (r.feature) {
    if (r.kind == ContractKind::feature_yaml) {
      feature_yaml_features.insert(*r.feature);
    } else {
      speckit_ops += n;
      speckit_features.insert(*r.feature);
    }
  }
  ++files;
  ops_with_fields += r.ops_with_fields;
  fields += r.fields;
  refs_resolved += r.refs_resolved;
  refs_external += r.refs_external;
}

std::vector<std::string> ContractCounts::lines() const {
  std::vector<std::string> out;
  const uint64_t ops = openapi + asyncapi + pact + feature_yaml;
  const uint64_t collided = ops > ids.size() ? ops - ids.size() : 0;
  if (ops != 0)
    out.push_back(fmt::format("[contract] files={} ops={} (openapi={} asyncapi={} pact={} feature_yaml={}) collided={}",
                              files, ops, openapi, asyncapi, pact, feature_yaml, collided));
  if (feature_yaml != 0)
    out.push_back(fmt::format("[sdd] framework={} features={} ops={}", "feature_yaml", feature_yaml_features.size(),
                              feature_yaml));
  if (speckit_ops != 0)
    out.push_back(fmt::format("[sdd] framework={} features={} ops={}", "speckit", speckit_features.size(), speckit_ops));
  if (ops_with_fields != 0)
    out.push_back(fmt::format("[contract] fields ops_with_fields={} fields={} refs_resolved={} refs_external={}",
                              ops_with_fields, fields, refs_resolved, refs_external));
  return out;
}

void ContractCounts::report() const {
  for (const std::string& l : lines()) tarv_core::diag::line(l);
}

}  // namespace tarv_code_extractors::contracts
