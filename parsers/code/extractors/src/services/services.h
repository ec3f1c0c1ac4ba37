#pragma once
// Service classes found by scanning a file's text: web controllers,
// injected services, background workers, real-time hubs and long-running
// processes. A class the language parser recorded gets a SERVICE node under
// its own qualified name, linked to its methods; role folding later merges
// that node into the class.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_code_extractors::services {

struct ServicesOut {
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  tarv_code_domain::CodeNav nav;  // only the new SERVICE nodes
};

ServicesOut extract_service_nodes(std::string_view text, std::string_view lang,
                                  const tarv_code_domain::CodeNav& nav, tarv_core::NodeId module,
                                  tarv_core::RepoId repo);

// (class name, kind word) of the rules that classify what they accept.
using Hit = std::pair<std::string, std::string>;

// ---- Class declaration scanner -------------------------------------------------

enum class DecoratorSyntax { Bracketed, HashBracketed, AtPrefixed };

struct ClassDecl {
  std::string name;
  std::vector<std::string> decorators;
  std::string header;  // from the byte after the name to where the header ends
  size_t offset = 0;   // start of the scanned segment holding the declaration
  friend bool operator==(const ClassDecl&, const ClassDecl&) = default;
};

std::vector<ClassDecl> class_decls(std::string_view text, DecoratorSyntax syntax,
                                   std::span<const std::string_view> modifiers, bool angle_generics);
std::vector<std::string> header_tokens(std::string_view header, bool angle_generics);
std::vector<std::string> words_after(std::span<const std::string> tokens, std::span<const std::string_view> keywords);
std::vector<std::string> csharp_bases(std::span<const std::string> tokens);
std::optional<size_t> matching_close(std::string_view text, size_t open);
// One attribute-list item to its attribute name ("System.SerializableAttribute"
// gives "Serializable").
std::optional<std::string> parse_deco(std::string_view item);

// ---- Elixir modules --------------------------------------------------------------

// (module alias, kind word) for each classified use directive written
// directly in a module body, in text order.
std::vector<Hit> elixir_scan(std::string_view text);
// The text with every byte of strings, heredocs, comments, character
// literals and sigils blanked (line feeds kept).
std::string elixir_code_mask(std::string_view text);
std::pair<std::optional<std::string>, size_t> elixir_alias(std::string_view text, size_t pos);

// ---- Line-scanned rules ----------------------------------------------------------

std::vector<Hit> ruby_classes(std::string_view text);
std::vector<std::string> injectable_classes(std::string_view text);
std::vector<std::string> annotated_classes(std::string_view text);
std::vector<std::string> rust_service_impls(std::string_view text);
std::vector<std::string> go_service_types(std::string_view text);
std::vector<std::string> python_service_classes(std::string_view text);

}  // namespace tarv_code_extractors::services
