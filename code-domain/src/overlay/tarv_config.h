#pragma once
// A repository's overlay file `.tarv/overlay.toml`, read into one value.
//
// Loading never fails and never stops a build: a problem with the file as a
// whole (unreadable, not UTF-8, not TOML, a key or value the model does not
// take, a missing or unsupported `version`) leaves the configuration empty
// with exactly one message; a bad stanza or pattern is dropped by validation
// with exactly one located message, and the rest stays in effect.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/overlay/architecture_decl.h"
#include "code-domain/src/overlay/overlay_sections.h"

namespace tarv_code_domain::tarv_config {

// The name every message and locator gives the file, wherever its text
// came from.
inline constexpr std::string_view kOverlayFile = ".tarv/overlay.toml";

// The whole file. Every key is optional; the empty value (version 0,
// everything empty) is what an ignored file leaves.
struct TarvConfig {
  uint32_t version = 0;
  WalkConfig walk;
  std::vector<WithSpan<ProjectDecl>> project;
  EntrypointsConfig entrypoints;
  std::map<std::string, WithSpan<std::string>> constants;  // by name, byte order
  std::vector<WithSpan<RoutePrefixDecl>> route_prefix;
  std::vector<WithSpan<WrapperDecl>> wrapper;
  std::vector<WithSpan<EdgeDecl>> edge;
  std::vector<WithSpan<ConstraintDecl>> constraint;
  std::vector<WithSpan<DecisionDecl>> decision;
  std::vector<WithSpan<NoteDecl>> note;
  std::vector<WithSpan<ComponentDecl>> component;
  std::vector<WithSpan<LayerDecl>> layer;
};

// What every loader returns: the surviving configuration, one message per
// problem (each a sentence with its location), and where each line starts.
struct LoadedConfig {
  TarvConfig config;
  std::vector<std::string> errors;
  std::vector<size_t> line_starts{0};  // 0, then one past every line feed

  // (section, count) for walk (skip plus tests patterns), project,
  // entrypoints (qnames), constants, route_prefix, wrapper, edge,
  // constraint, decision, note, component, layer, in this order.
  std::array<std::pair<std::string_view, size_t>, 12> section_counts() const;
  // 1-based line of a byte offset (of a span's start), at most 2^32-1.
  uint32_t line_of(size_t offset) const;
  // ".tarv/overlay.toml:<line>" of a stanza's span start.
  std::string decl_of(size_t offset) const;
  // The checks of every section over `config`, in a fixed order: drops
  // each failing entry with one message. `text` is the text that was read
  // (after a byte-order mark), used to locate the `version` line.
  void validate(std::string_view text);
};

// Reads `<repo_root>/.tarv/overlay.toml`. Nothing when the file does not
// exist; otherwise a `LoadedConfig`, with the file's stanzas or its errors.
std::optional<LoadedConfig> load(const std::filesystem::path& repo_root);
// Reads overlay text from any source. Never fails.
LoadedConfig parse_str(std::string_view text);
// The result for a file that cannot be read at all.
LoadedConfig failed(std::string message);

// The rule functions of validation. Each returns the fault text, or
// nothing when the value passes.
using Fault = std::optional<std::string>;
Fault check_skip_pattern(std::string_view pattern);
Fault check_id(std::string_view id);
Fault check_model_name(std::string_view name);
bool is_constant_key(std::string_view key);

// Largest overlay file `load` reads; a bigger one is refused as unreadable.
inline constexpr size_t kMaxOverlayBytes = 16u << 20;

}  // namespace tarv_code_domain::tarv_config
