#pragma once
// What one call of the Go parser was given (`FileCtx`, read-only for every
// step), the accumulator the steps append to (`Acc`), and the per-file
// records the route code shares (field prefixes, GORM evidence). One of each
// per parse call; six members of the accumulator become the FileParse.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "parsers/code/go/src/go_modules.h"
#include "parsers/code/go/src/go_syntax.h"
#include "parsers/code/go/src/router_vocab.h"
#include "parsers/code/go/src/scope_types.h"
#include "parsers/kit/src/file_ctx.h"
#include "parsers/kit/src/utf8_ranges.h"

namespace tarv_parser_go {

using tarv_code_domain::CallQualifier;
using tarv_code_domain::CodeNav;
using tarv_code_domain::Mount;
using tarv_code_domain::NavFact;
using tarv_core::NodeId;
using tarv_core::RepoId;

// (struct type name, field name)
using FieldKey = std::pair<std::string, std::string>;

// Which struct fields hold routers in this file, and under which prefix.
struct FieldPrefixes {
  std::map<uint32_t, VarTypes> fn_var_types;  // body start byte -> its variable types
  // The bodies' listings made by the prefix scan, one after another, and
  // where each body's stands (body start byte -> offset, length): the
  // function walk reads them there, so that no body is listed twice.
  std::vector<Node> listed;
  std::map<uint32_t, std::pair<size_t, size_t>> listed_at;

  // The listing of the body starting at `start`, when the scan made one.
  std::optional<BodyNodes> listing(uint32_t start) const;
  std::map<FieldKey, Mount> prefixes;         // resolved mounts
  std::map<FieldKey, RouterType> router_fields;
  std::set<FieldKey> group_fields;
  // The field names of `router_fields` and `group_fields`, so that a
  // selector is matched against them with one probe however many the file
  // declares (`index_field_names` fills it once both are complete).
  absl::flat_hash_set<std::string> field_names;

  bool is_router(std::string_view type, std::string_view field) const;
  void index_field_names();
};

struct GormFile {
  std::set<std::string> models;
  std::set<std::string> tables;
  uint64_t table_cells = 0;
  bool imports_gorm = false;
  bool has_gorm_tags = false;
};

enum class DiContainer : uint8_t { Wire, Fx, Dig };

// What the parse call was given; read-only for every walker.
struct FileCtx : tarv_parser_kit::FileCtx {
  const GoModules* modules = nullptr;
  // Whether the text can name a router type at all (`may_name_router_types`).
  bool router_types = true;
  // Where the bytes the body walks look for stand in the text.
  const ByteIndex* bytes = nullptr;
  // The valid UTF-8 of the text, for receivers too long to rebuild.
  const tarv_parser_kit::Utf8Ranges* utf8 = nullptr;
};

struct Acc : tarv_code_domain::FileParse {
  std::optional<NodeId> module_id;
  std::vector<std::string> type_params;
  std::optional<std::pair<std::string, std::string>> receiver;  // (variable, type) while routes walk a method
  GormFile gorm;
  absl::flat_hash_set<NodeId> recorded_ids;
  absl::flat_hash_set<NodeId> endpoint_ids;
  absl::flat_hash_set<std::pair<NodeId, NodeId>> data_access_seen;
  absl::flat_hash_set<std::pair<NodeId, NodeId>> defined;  // DEFINES edges pushed
  std::map<std::string, DiContainer> di_imports;
  // How many entries of `di_imports` are dig containers, kept as they are
  // set: a call on any other name is a container's when one is.
  size_t dig_imports = 0;
  absl::flat_hash_set<std::pair<NodeId, std::string>> injects_seen;
  absl::flat_hash_set<std::string> external_packages;
  // The local names net/http is imported under, and whether it is imported
  // with a dot: its Get and Post there are requests the code makes.
  std::set<std::string, std::less<>> net_http_names;
  bool net_http_dot = false;
  absl::flat_hash_set<uint32_t> literal_handlers;
  absl::flat_hash_set<std::pair<uint32_t, NodeId>> literal_route_pairs;
  FieldPrefixes field_prefixes;
  std::map<std::string, std::string> import_aliases;
  // The listing buffer the function bodies reuse, so that each body's
  // listing does not grow a list of its own.
  std::vector<Node> body_nodes;
  // The function parts of a body's calls, reused from body to body likewise.
  std::vector<CallFunction> call_parts;

  // Summary counters, printed at the end of the file.
  uint64_t handled_by_refs = 0, literal_bodies = 0, literal_calls = 0, route_literal_skipped = 0;
  uint64_t pkgvar_calls = 0, pkgvar_literal_bodies = 0, pkgvar_literal_calls = 0, pkgvar_vars = 0;
  uint64_t receiver_method_handlers = 0, route_registrations = 0, routes_positioned = 0;
  uint64_t form_handle = 0, form_any = 0, form_match = 0, form_pattern = 0;
  std::set<uint32_t> field_form_sites;
  std::set<std::string> route_nodes, route_paths;
  uint64_t mounts_param = 0, mounts_field = 0, mounts_args = 0, mounts_assigns = 0, mount_owners_foreign = 0;
};

}  // namespace tarv_parser_go
