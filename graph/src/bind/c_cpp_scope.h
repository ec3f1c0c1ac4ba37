#pragma once
// The C and C++ namespace scope of one repository graph: includes, base
// classes, usings, prototypes, free function definitions, types and
// namespaces, and the simplified C++ name lookup that binds the call sites
// the generic call binder and the include scope left unbound.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/evidence.h"
#include "code-domain/src/file_parse.h"
#include "graph/src/bind/c_cpp_members.h"
#include "graph/src/types.h"

namespace tarv_graph::cpp_scope {

using tarv_code_domain::CallSite;
using tarv_code_domain::evidence::Evidence;
using tarv_core::NodeId;
using types::RepoGraph;

// `using namespace ns` (no name) or `using ns::name`, standing in `within`.
struct Using {
  std::string within;
  std::string ns;
  std::optional<std::string> name;
  NodeId module;
};

// A function declaration (prototype).
struct Proto {
  std::string ns;
  std::string dir;
  NodeId module;
};

// A free function definition; `external` when it stands in a source file
// and is not file-local.
struct FnDef {
  std::string dir;
  std::string ns;
  NodeId id;
  NodeId module;
  bool external = false;
};

// The outcome of every lookup: one target, several, or nothing.
struct Found {
  enum class Kind : uint8_t { One, Ambiguous, None };
  Kind kind = Kind::None;
  NodeId id;  // for One

  static Found one(NodeId id) { return {Kind::One, id}; }
  static Found ambiguous() { return {Kind::Ambiguous, {}}; }
  static Found none() { return {}; }
  bool is_one() const { return kind == Kind::One; }
  bool is_ambiguous() const { return kind == Kind::Ambiguous; }
  bool is_none() const { return kind == Kind::None; }

  // Sorted and deduplicated: none, the one id, or ambiguous.
  static Found of(std::vector<NodeId> ids);
  // Ambiguous as soon as one outcome is; else `of` of the single targets.
  static Found any(const std::vector<std::optional<Found>>& outcomes);
};

using ModuleSet = absl::flat_hash_set<NodeId>;

class CppScope {
 public:
  static CppScope build(const RepoGraph& graph, const build::MemberMap& members);

  // A CALLS target with its evidence, or none.
  std::optional<std::pair<NodeId, Evidence>> resolve(const RepoGraph& graph, const CallSite& site);

  // Whether a bare call's name is declared or defined, visibly, in one of
  // the named namespaces the caller stands in: such a name hides the
  // top-level functions of the same name.
  bool hides_top_level(const RepoGraph& graph, const CallSite& site);

  // "[cpp-scope] implicit_this=... ambiguous=...".
  std::string marker(uint64_t implicit_this) const;

  // The usings of the modules visible from one module, grouped by the
  // namespace they stand in, with the namespace each names resolved: the
  // using rules read the groups of a scope's prefixes instead of every
  // using of the repository, once per call.
  struct UsingIndex {
    absl::flat_hash_map<std::string, absl::flat_hash_set<std::string>> directives;
    absl::flat_hash_map<std::string, absl::flat_hash_map<std::string, std::vector<std::string>>> declarations;
  };
  const UsingIndex& using_index(NodeId module);
  absl::flat_hash_map<NodeId, UsingIndex> using_memo;

  // Lookups (see the comments in the implementation).
  std::shared_ptr<const ModuleSet> visible(NodeId module);
  bool declared(const ModuleSet& v, std::string_view ns, std::string_view name) const;
  Found external(const ModuleSet& v, std::string_view ns, std::string_view name) const;
  Found ns_function(const ModuleSet& v, std::string_view ns, std::string_view name) const;
  Found lookup_type(const ModuleSet& v, const UsingIndex& ui, std::string_view scope, std::string_view name) const;
  std::optional<Found> visible_type(const ModuleSet& v, std::string_view name) const;
  std::optional<std::string> resolve_ns(std::string_view within, std::string_view name) const;
  Found base_member(const RepoGraph& graph, NodeId cls, std::string_view name) const;

  std::vector<Using> usings;
  absl::flat_hash_map<NodeId, NodeId> def_module;
  absl::flat_hash_map<NodeId, std::vector<NodeId>> includes;
  absl::flat_hash_map<NodeId, std::vector<NodeId>> bases;
  absl::flat_hash_map<NodeId, std::shared_ptr<const ModuleSet>> visible_memo;
  std::map<std::string, std::vector<std::pair<NodeId, NodeId>>, std::less<>> types;
  std::set<std::string, std::less<>> namespaces;
  // Every "::"-suffix of a type name -> the names before it (net::io::Socket
  // gives io::Socket -> net and Socket -> net::io): the namespaces a using
  // directive must name for the type to be found through it.
  absl::flat_hash_map<std::string, std::vector<std::string>> type_prefixes;
  // Keyed by short name, then by namespace, so that a lookup of one
  // namespace's name never walks the namesakes of every other namespace.
  template <typename T>
  using ByNs = std::map<std::string, std::vector<T>, std::less<>>;
  std::map<std::string, ByNs<FnDef>, std::less<>> fndefs;
  std::map<std::string, ByNs<Proto>, std::less<>> protos;
  uint64_t qualified = 0, receiver_using = 0, prototype = 0, using_ = 0, ambiguous = 0;

 private:
  // The module a caller's lookups start from: where an out-of-line member
  // is defined, else the caller's own.
  std::optional<NodeId> module_of(const RepoGraph& graph, NodeId caller) const;
  // What the prototype and using rules make of a bare call.
  struct BareOutcome {
    enum class Rule : uint8_t { Prototype, Using, AmbiguousUsing };
    Rule rule;
    Found found;
  };
  BareOutcome bare(const ModuleSet& v, const UsingIndex& ui, std::string_view scope, std::string_view name) const;
  // (module, scope, name) -> outcome, filled by `resolve` like `visible_memo`.
  absl::flat_hash_map<std::tuple<NodeId, std::string, std::string>, BareOutcome> bare_memo;

  template <typename T>
  static const std::vector<T>* in_ns(const std::map<std::string, ByNs<T>, std::less<>>& table, std::string_view name,
                                     std::string_view ns);
  std::optional<std::pair<NodeId, Evidence>> settle(Found f);
  std::optional<std::pair<NodeId, Evidence>> answer(Found f, uint64_t& counter, std::string_view rule);
};

// The qname of a module up to its last "::" (its directory); empty without one.
std::string module_dir(const RepoGraph& graph, NodeId module);
// Inserts `ns` and every enclosing namespace of it.
void add_namespace(std::set<std::string, std::less<>>& set, std::string_view ns);
// The C++ scope a definition stands in ("net::io", "util", "").
std::string def_scope(const RepoGraph& graph, NodeId node);
// The METHOD `name` of the one type `found` names.
Found method_of(const RepoGraph& graph, Found found, std::string_view name);

// Bare calls inside methods to members of the enclosing class (or of its
// bases) become self calls. Returns how many were rewritten.
uint64_t implicit_this(const RepoGraph& graph, const CppScope& scope, std::vector<CallSite>& calls);

}  // namespace tarv_graph::cpp_scope
