#pragma once
// Secrets fetched from a secret manager (Vault, AWS Secrets Manager, Google
// Secret Manager, Azure Key Vault) and feature flags evaluated through a flag
// SDK (LaunchDarkly, OpenFeature, Unleash, Flagsmith, Split), found by a small
// interpreter over a table of call forms. A secret becomes the CONFIG_KEY
// "config:secret:<provider>/<key>" (its value is never in the code and never
// stored), a flag "config:flag:<key>", each read by the file's module.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/code/extractors/src/kit/code_guard.h"
#include "parsers/code/extractors/src/kit/config_nodes.h"
#include "parsers/code/extractors/src/kit/secrets_marker.h"

namespace tarv_code_extractors::secrets_flags {

using config::ConfigNodes;
using tarv_core::NodeId;
using tarv_core::RepoId;

// How a key is taken from a call's arguments.
struct ArgRule {
  enum class Tag : uint8_t { Positional, Named, NamedOrFirst, SecondOrFirst, Chained } tag = Tag::Positional;
  size_t index = 0;                          // Positional, Chained
  std::span<const std::string_view> names;   // Named, NamedOrFirst
  std::string_view then;                     // Chained: the needle of the chained call
};

// A key shaping; nothing rejects the key.
using Shaping = std::optional<std::string> (*)(std::string_view literal);

std::optional<std::string> plain(std::string_view literal);
std::optional<std::string> vault_path(std::string_view literal);
std::optional<std::string> aws_ref(std::string_view literal);
std::optional<std::string> gcp_ref(std::string_view literal);

// One row of a scan table.
struct CallForm {
  std::string_view needle;  // ends with "(" for a call, else a type name
  std::string_view provider;
  std::span<const std::string_view> hints;  // the row applies when the lower-cased text holds one
  ArgRule rule;
  std::span<const std::string_view> mount_names;
  Shaping shaping = &plain;
};

struct Hit {
  std::string key;
  std::string_view provider;
  size_t offset = 0;
};

std::span<const CallForm> secret_table();
std::span<const CallForm> flag_table();

// Every needle of the two tables, for the build's pre-filter.
std::vector<std::string_view> secret_needles();
std::vector<std::string_view> flag_needles();

// The hits of `table` in `text`, in table order and text order.
std::vector<Hit> scan(std::string_view text, std::span<const CallForm> table, code_guard::LazyGuard& guard);

// The raw argument texts of the bracketed list that starts `s`, and the
// offset after its closer; nothing when it does not close within 2048 bytes.
std::optional<std::pair<std::vector<std::string_view>, size_t>> split_args(std::string_view s);

// The literal given to one of `names` as `name: "x"` / `name="x"` (a quoted
// key and a wrapping call such as a string-pointer helper allowed).
std::optional<std::string> named_literal(std::string_view text, std::span<const std::string_view> names);

ConfigNodes extract_secret_refs(std::string_view text, std::string_view path, NodeId module, RepoId repo);
ConfigNodes extract_feature_flags(std::string_view text, std::string_view path, NodeId module, RepoId repo);

}  // namespace tarv_code_extractors::secrets_flags
