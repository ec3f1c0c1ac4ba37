#pragma once
// Endpoint folding: client endpoints whose paths the parsers left as
// templates, relative paths or partial paths get the paths their calls
// really reach (constants folded in, client-builder and Dart base prefixes
// put in front), take the host their URL names, and calls to public hosts
// the repository does not configure are marked external.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "code-domain/src/cells/endpoint_hit.h"
#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "code-domain/src/repo/project_roots.h"
#include "core/src/json_reader.h"
#include "engine/src/pipeline/grafts/http_owner.h"
#include "parsers/code/extractors/src/constants/constants.h"

namespace tarv_engine::endpoint_fold {

using tarv_code_extractors::constants::ConstTable;
using Owner = std::optional<std::string>;

// ---- the hit record of one call site ---------------------------------------

// An ENDPOINT_HIT payload read whole, its members in document order.
using Fields = tarv_code_domain::cells::EndpointHit;

// ---- statistics --------------------------------------------------------------

struct FoldStats {
  uint64_t folded = 0, captured = 0, preset = 0, marked_external = 0, configured_sites = 0, by_wrapper = 0,
           by_base = 0;
  std::set<std::string> prefixes;
  std::map<std::string, std::string> unprefixed;  // project key -> why it has no Dart base

  void add(const FoldStats& other);
  // The "[endpoint-...]" lines that have something to say.
  void report(std::string_view repo) const;
};

// ---- prefixes ----------------------------------------------------------------

struct BuilderPrefix {
  std::string prefix_path;  // starts with '/', never ends with '/'
  std::string source_expr;
  std::vector<std::string> pinned_keys;  // ascending
  friend bool operator==(const BuilderPrefix&, const BuilderPrefix&) = default;
};

struct PrefixContext {
  http_owner::OwnerIndex owner_index;
  // (owner, type qname, method qname) -> the builder's prefix; a present key
  // without a value is a builder known to give none.
  std::map<std::tuple<Owner, std::string, std::string>, std::optional<BuilderPrefix>> builder_prefixes;
  std::map<std::pair<std::string, std::string>, std::set<Owner>> builder_owners;
  // The same builders keyed by the names a call site writes (the type's
  // and the method's last qname segment): the TypeScript parser records
  // "wrapper" and "wrapper_of" so, and two builders sharing the names merge
  // as two records of one key do.
  std::map<std::tuple<Owner, std::string, std::string>, std::optional<BuilderPrefix>> builder_names;
  std::map<std::pair<std::string, std::string>, std::set<Owner>> builder_name_owners;
  std::map<Owner, BuilderPrefix> dart_prefixes;
  std::map<std::string, std::string> unprefixed;

  static PrefixContext build(std::span<tarv_code_domain::FileParse* const> parses, const ConstTable& consts,
                             std::span<const tarv_code_domain::project_roots::ProjectRoot> roots);
  // The builder entry of (owner, type, method) when the key is present.
  const std::optional<BuilderPrefix>* lookup(const Owner& owner, const std::string& type,
                                             const std::string& method) const;
  // The entry of (owner, type name, method name) in `builder_names`.
  const std::optional<BuilderPrefix>* lookup_names(const Owner& owner, const std::string& type,
                                                   const std::string& method) const;
};

// (type qname, method qname) of a METHOD node under a type.
std::optional<std::pair<std::string, std::string>> builder_name(const tarv_code_domain::CodeNav& nav,
                                                                tarv_core::NodeId id);

// A Dart base value read.
struct Base {
  struct Path {
    std::string path;
    std::vector<std::string> pinned;
  };
  struct Root {};
  struct Inherited {};
  struct Unresolved {};
  std::variant<Path, Root, Inherited, Unresolved> v;
};
Base base_of_value(std::string_view value, std::vector<std::string> pinned);

// Names bound to literal values; a name bound to two values holds none.
struct DartValues {
  std::map<std::string, std::optional<std::string>, std::less<>> values;
  void insert(std::string_view name, std::string_view value);
};

// ---- folding -------------------------------------------------------------------

// Folds every client endpoint of the repository's parses (changed in place).
FoldStats fold_repo(std::span<tarv_code_domain::FileParse* const> parses, const ConstTable& consts,
                    tarv_core::RepoId repo, std::span<const tarv_code_domain::project_roots::ProjectRoot> roots);

// Whether a record holds an endpoint node: the only records folding and
// external marking change.
bool holds_endpoint(const tarv_code_domain::FileParse& parse);

// One file's endpoints, planned and applied.
FoldStats fold_endpoint_paths_with(tarv_code_domain::FileParse& parse, const ConstTable& consts,
                                   tarv_core::RepoId repo, const PrefixContext& ctx);

// ---- external hosts --------------------------------------------------------------

// User information, a numeric port and trailing dots removed; ASCII lower case.
std::string host_normal_form(std::string_view host);
// The registrable part of a host ("b.example.co.uk" gives "example.co.uk").
std::string site_of(std::string_view host);
void insert_site(std::set<std::string>& sites, std::string_view host);
// Whether the record's host is the authority written literally in its template.
bool host_is_literal(const Fields& f);
// Whether the record names a public host outside the configured sites.
bool is_external(const Fields& f, const std::set<std::string>& sites);

}  // namespace tarv_engine::endpoint_fold
