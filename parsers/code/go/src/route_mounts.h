#pragma once
// Where Go router values are mounted: group paths assigned to struct fields
// (resolved per file into field prefixes), and the route scope of one
// function body (router variables, parameters, fields and their mounts).
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/code/go/src/file_ctx.h"
#include "parsers/code/go/src/steps.h"

namespace tarv_parser_go {

// A chain of Group prefixes and where it starts.
struct GroupPath {
  std::vector<std::string> segments;
  std::optional<FieldKey> base_field;
  std::optional<Mount> base_mount;
  // A chain followed past `kMaxGroupPath`: it names a router but gives no
  // prefix, and neither does any group or field made from it.
  bool past_bound = false;

  GroupPath then(std::string segment) const;
  friend bool operator==(const GroupPath&, const GroupPath&) = default;
};

// The longest path a chain of groups is followed to, in bytes, and the most
// groups a chain of the prefix scan holds: a group past either gives no
// prefix, and no route is recorded on it. Each variable of a chain holds its
// own copy of the chain's path, so an unbounded chain of groups would take
// the square of its length; real group paths are a few short segments.
inline constexpr size_t kMaxGroupPath = 256;
inline constexpr size_t kMaxGroupSegments = 32;

using FieldGroups = std::map<FieldKey, std::vector<GroupPath>>;
using GroupVars = std::map<std::string, GroupPath>;
using PrefixMemo = std::map<FieldKey, std::optional<Mount>>;

// The mount with `segment` joined onto its path member.
Mount mount_then(const Mount& m, std::string_view segment);
// Whether the path member of a mount lies within `kMaxGroupPath`.
bool within_group_bound(const Mount& m);

// A function's variable types, worked out on first use: the prefix scan
// passes over most functions without asking.
class LazyVarTypes {
 public:
  LazyVarTypes(Node decl, BodyNodes body_nodes, std::string_view src)
      : decl_(decl), body_nodes_(body_nodes), src_(src) {}
  const VarTypes& get();
  // The types, when something asked for them.
  std::optional<VarTypes> take() { return std::move(types_); }

 private:
  Node decl_;
  BodyNodes body_nodes_;
  std::string_view src_;
  std::optional<VarTypes> types_;
};

std::optional<FieldKey> field_key(Node n, std::string_view src, LazyVarTypes& var_types);
std::optional<GroupPath> group_call_path(Node n, std::string_view src, LazyVarTypes& var_types,
                                         const GroupVars& group_vars);
std::optional<GroupPath> group_value(Node n, std::string_view src, LazyVarTypes& var_types,
                                     const GroupVars& group_vars);
void scan_field_groups(BodyNodes body_nodes, std::string_view src, LazyVarTypes& var_types, GroupVars& group_vars,
                       FieldGroups& field_groups, const ByteIndex* index = nullptr);
std::optional<Mount> resolve_field_prefix(const FieldKey& key, const FieldGroups& field_groups, PrefixMemo& memo,
                                          std::set<FieldKey>& visiting);

// Parameter name to mount: a root-router parameter is an unprefixed router,
// a group parameter gets its prefix from the callers.
std::map<std::string, Mount> seed_param_mounts(Node decl, std::string_view fn_qname, std::string_view src);

class RouteScope {
 public:
  // `router_params` false skips the parameters, when none can be a router.
  RouteScope(const RouteFn& fn, const FieldPrefixes& prefixes, const std::map<std::string, std::string>& aliases,
             std::string_view src, bool router_params = true, const ByteIndex* index = nullptr);

  std::optional<Mount> receiver_mount(Node n);
  std::optional<Mount> value_mount(Node n, bool allow_fields);
  // `past_bound`, when given, is set when the group's chain runs past
  // `kMaxGroupPath`.
  std::optional<Mount> group_mount(Node n, bool* past_bound = nullptr);
  Mount typed_field_mount(const std::string& type, const std::string& field);
  std::optional<std::string> owner(std::string_view type) const;
  // (type name if known, field name) of a selector on a plain variable.
  std::optional<std::pair<std::optional<std::string>, std::string>> field_key(Node n);

  std::string_view src() const { return src_; }
  // Whether a '(' stands in the node's bytes: a router value is a variable
  // holding one or a call, so with no such variable a statement without a
  // parenthesis holds none.
  bool holds_paren(Node n) { return parens_.occurs_in(n.start_byte(), n.end_byte()); }
  // Whether a second '(' stands in the node's bytes.
  bool holds_two_parens(Node n) {
    const uint32_t b = n.start_byte(), e = n.end_byte();
    const size_t first = parens_.at_or_after(b);
    return first < e && parens_.occurs_in(first + 1, e);
  }

  const RouteFn& function;
  std::map<std::string, Mount> vars;
  // Variables holding a group whose chain ran past `kMaxGroupPath`: no
  // route on them is recorded, nor a group made from them placed.
  std::set<std::string> past_bound;

 private:
  const VarTypes& var_types();

  const FieldPrefixes& field_prefixes_;
  const std::map<std::string, std::string>& import_aliases_;
  std::string_view src_;
  ByteFinder parens_;
  const VarTypes* scanned_var_types_ = nullptr;
  std::optional<VarTypes> lazy_var_types_;
};

void record_field_mounts(Node n, RouteScope& scope, Acc& ctx);
bool record_mount_fact(Acc& ctx, NodeId owner, NavFact fact);

}  // namespace tarv_parser_go
