#pragma once
// The architecture stanzas of `.tarv/overlay.toml`: declared edges,
// constraints, decisions, notes, components and layers. Each record lists
// its keys in declared order, which is also the order of its positional
// form and of the key list in the reader's messages.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/overlay/overlay_sections.h"
#include "core/src/ids.h"

namespace tarv_code_domain::tarv_config {

// One `[[edge]]` stanza: an edge the build cannot see.
struct EdgeDecl {
  std::string from;
  std::string to;
  std::string category;
  std::optional<std::string> note;
  Origin origin = Origin::llm;

  // The id (1..36) of the category whose name equals `category` byte for
  // byte, or nothing. Structural and history categories are not excluded.
  std::optional<tarv_core::EdgeCategoryId> category_id() const;
};

// One `[[constraint]]` stanza: forbid_edge, no_cycle, invariant or allow.
struct ConstraintDecl {
  std::string id;
  std::string kind;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::vector<std::string> categories;
  std::optional<std::string> scope;
  std::optional<std::string> anchor;
  std::optional<std::string> text;
  Origin origin = Origin::llm;
};

// One `[[decision]]` stanza: a recorded architecture decision.
struct DecisionDecl {
  std::string id;
  std::optional<std::string> anchor;
  std::optional<std::string> scope;
  std::optional<std::string> title;
  std::optional<std::string> status;
  std::optional<std::string> text;
};

// One `[[note]]` stanza: free text about the thing named by `anchor`.
struct NoteDecl {
  std::optional<std::string> id;
  std::string anchor;
  std::string text;
  std::optional<std::string> by;
};

// One `[[component]]` stanza: a named part of the repository, by the paths
// (or project labels) it owns.
struct ComponentDecl {
  std::string name;
  std::vector<std::string> paths;
  std::optional<std::string> anchor;
  std::optional<std::string> text;
  Origin origin = Origin::llm;

  // `paths` through `rel_path_of`, an empty result read as "." (the
  // repository root); same length and order. Views into `paths`.
  std::vector<std::string_view> rel_paths() const;
};

// One `[[layer]]` stanza: a group of declared components.
struct LayerDecl {
  std::string name;
  std::vector<std::string> components;
  bool strict = false;
};

// Readers of the six stanza lists: an array of tables, of inline tables, or
// of positional arrays; each stanza keeps the span the reader reports for it.
toml::ReadResult read_architecture_section(const toml::Document& d, const toml::Node& n,
                                           std::vector<WithSpan<EdgeDecl>>& out);
toml::ReadResult read_architecture_section(const toml::Document& d, const toml::Node& n,
                                           std::vector<WithSpan<ConstraintDecl>>& out);
toml::ReadResult read_architecture_section(const toml::Document& d, const toml::Node& n,
                                           std::vector<WithSpan<DecisionDecl>>& out);
toml::ReadResult read_architecture_section(const toml::Document& d, const toml::Node& n,
                                           std::vector<WithSpan<NoteDecl>>& out);
toml::ReadResult read_architecture_section(const toml::Document& d, const toml::Node& n,
                                           std::vector<WithSpan<ComponentDecl>>& out);
toml::ReadResult read_architecture_section(const toml::Document& d, const toml::Node& n,
                                           std::vector<WithSpan<LayerDecl>>& out);

}  // namespace tarv_code_domain::tarv_config
