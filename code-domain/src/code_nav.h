#pragma once
// Navigation record of one parsed file: per node id, what the repository
// build needs to find and bind declarations without re-reading the source
// (names, kinds, parents and children, declared types, signatures) plus typed
// facts that single languages record for their binders.
//
// Duplicates are settled the way the binders rely on: names, kinds and parents
// are overwritten by the last record, child lists keep every record, each
// distinct fact is kept once, and a local whose recorded types disagree ends
// with the empty type for good.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/src/ids.h"
#include "code-domain/src/id_text_map.h"
#include "code-domain/src/text_map.h"
#include "core/src/node_id.h"

namespace tarv_code_domain {

using tarv_core::NodeId;
using tarv_core::NodeKindId;

// How the path prefix of a router mount is obtained. The variant index is the
// number the encodings store.
struct Mount {
  // The prefix as written (empty for a router made without one).
  struct Literal {
    std::string prefix;
    friend bool operator==(const Literal&, const Literal&) = default;
  };
  // The prefix function `fn_qname` receives in parameter `index`, then `suffix`.
  struct Param {
    std::string fn_qname;
    uint32_t index = 0;
    std::string suffix;
    friend bool operator==(const Param&, const Param&) = default;
  };
  // The prefix of the router in field `field` of type `owner`, then `suffix`.
  struct Field {
    std::string owner;
    std::string field;
    std::string suffix;
    friend bool operator==(const Field&, const Field&) = default;
  };

  std::variant<Literal, Param, Field> v;

  Mount() = default;
  Mount(Literal x) : v(std::move(x)) {}
  Mount(Param x) : v(std::move(x)) {}
  Mount(Field x) : v(std::move(x)) {}

  size_t index() const { return v.index(); }
  friend bool operator==(const Mount&, const Mount&) = default;
};

inline constexpr uint32_t kMountVariants = 3;

// One typed navigation fact. Lines are 0-based rows. The variant index is the
// number the encodings store, so the order of the alternatives is fixed.
struct NavFact {
  // 0: function `name` declared by a prototype in namespace `ns` (C, C++).
  struct DeclaresFn {
    std::string ns;
    std::string name;
    friend bool operator==(const DeclaresFn&, const DeclaresFn&) = default;
  };
  // 1: `using namespace ns` inside scope `within`.
  struct UsingNamespace {
    std::string within;
    std::string ns;
    friend bool operator==(const UsingNamespace&, const UsingNamespace&) = default;
  };
  // 2: `using ns::name` inside scope `within`.
  struct UsingName {
    std::string within;
    std::string ns;
    std::string name;
    friend bool operator==(const UsingName&, const UsingName&) = default;
  };
  // 3: at `line` the node passes a router mounted as `mount` as argument `arg`
  // of the call to `callee` (Go).
  struct MountArg {
    uint32_t line = 0;
    std::string callee;
    uint32_t arg = 0;
    Mount mount;
    friend bool operator==(const MountArg&, const MountArg&) = default;
  };
  // 4: field `field` of type `owner` holds a router mounted as `mount` (Go).
  // Python records a Django include on the including module so: `owner` is
  // the included module as written (dotted, leading dots when relative),
  // `field` "urlpatterns", `mount` the literal route of the pattern. A mount
  // of another module's FastAPI router or Flask blueprint is recorded alike,
  // `field` the router's variable; a router's own prefix, and a route's
  // router with the route's path below it, carry an empty `owner` (or, for
  // a router the route's file imports, that router's module).
  struct FieldMount {
    std::string owner;
    std::string field;
    Mount mount;
    friend bool operator==(const FieldMount&, const FieldMount&) = default;
  };
  // 5: a function with internal linkage declared or defined in this C/C++ file.
  struct InternalFn {
    std::string name;
    friend bool operator==(const InternalFn&, const InternalFn&) = default;
  };
  // 6: a client of kind `via` set up at `line` to talk to `host`.
  struct ClientHost {
    std::string via;
    std::string host;
    uint32_t line = 0;
    friend bool operator==(const ClientHost&, const ClientHost&) = default;
  };
  // 7: an HTTP client of library `via` set up at `line` with base address
  // expression `expr`.
  struct ClientBase {
    std::string via;
    std::string expr;
    uint32_t line = 0;
    friend bool operator==(const ClientBase&, const ClientBase&) = default;
  };
  // 8: `name` is bound to the literal text `value` in this file.
  struct ValueLiteral {
    std::string name;
    std::string value;
    friend bool operator==(const ValueLiteral&, const ValueLiteral&) = default;
  };
  // 9: marker: the node is a method declared in a class body.
  struct ClassMethod {
    friend bool operator==(const ClassMethod&, const ClassMethod&) = default;
  };
  // 10: a name (leading `#` removed) settled for a function from itself and
  // its same-file callees.
  struct RefName {
    std::string name;
    friend bool operator==(const RefName&, const RefName&) = default;
  };
  // 11: type alias `name` stands for the type text `shape`.
  struct TypeAlias {
    std::string name;
    std::string shape;
    friend bool operator==(const TypeAlias&, const TypeAlias&) = default;
  };
  // 12: the node is an extension function of the type named `name` (its
  // simple name, as the declaration writes it: Kotlin's `fun Foo.bar()`).
  struct ExtensionOf {
    std::string name;
    friend bool operator==(const ExtensionOf&, const ExtensionOf&) = default;
  };
  // 13: marker: the node is a class whose objects hold an object of the
  // class around it, whose members its own calls reach (Kotlin's `inner
  // class`).
  struct InnerClass {
    friend bool operator==(const InnerClass&, const InnerClass&) = default;
  };
  // 14: marker: the node is a member of its class's companion object, which
  // Kotlin merges into the class; a nested class's plain calls reach it.
  struct CompanionMember {
    friend bool operator==(const CompanionMember&, const CompanionMember&) = default;
  };

  std::variant<DeclaresFn, UsingNamespace, UsingName, MountArg, FieldMount, InternalFn, ClientHost, ClientBase,
               ValueLiteral, ClassMethod, RefName, TypeAlias, ExtensionOf, InnerClass,
               CompanionMember>
      v;

  NavFact() = default;
  template <typename T>
    requires std::is_constructible_v<decltype(v), T&&>
  NavFact(T&& x) : v(std::forward<T>(x)) {}

  size_t index() const { return v.index(); }
  friend bool operator==(const NavFact&, const NavFact&) = default;
};

inline constexpr uint32_t kNavFactVariants = 15;

// The hash of a fact or a mount reads every field, as equality does.
size_t hash_value(const Mount& m);
size_t hash_value(const NavFact& f);

// Where the facts of the long fact lists of one record stand, so that a
// repeated fact is found with a probe rather than a read of its node's whole
// list (a module can hold a fact for every line of a generated file). Lists
// shorter than `kShortFacts` are read as they are and take no room here.
//
// The index follows a list as `add` grows it. A list that changed length
// otherwise (merged into, renamed, erased) has the facts it gained indexed
// on its next `add`, or is indexed again when it became shorter; a hit is
// always checked against the list itself. It is no part of the record: two
// records compare equal whatever their indexes hold.
class FactIndex {
 public:
  static constexpr size_t kShortFacts = 16;

  // Appends `fact` to `list`, the facts of `id`, unless an equal fact is
  // already listed there; true when it was appended.
  bool add(NodeId id, std::vector<NavFact>& list, NavFact fact);

  void clear();
  friend bool operator==(const FactIndex&, const FactIndex&) { return true; }

 private:
  // One listed fact: its hash, its node and its place in the node's list.
  struct Entry {
    size_t hash;
    NodeId id;
    uint32_t at;
  };
  // A fact looked for: found in an entry whose place in `list` holds an
  // equal fact.
  struct Probe {
    size_t hash;
    NodeId id;
    const std::vector<NavFact>* list;
    const NavFact* fact;
  };
  struct EntryHash {
    using is_transparent = void;
    size_t operator()(const Entry& e) const { return e.hash; }
    size_t operator()(const Probe& p) const { return p.hash; }
  };
  struct EntryEq {
    using is_transparent = void;
    bool operator()(const Entry& a, const Entry& b) const { return a.id == b.id && a.at == b.at; }
    bool operator()(const Probe& p, const Entry& e) const {
      return p.hash == e.hash && p.id == e.id && e.at < p.list->size() && (*p.list)[e.at] == *p.fact;
    }
    bool operator()(const Entry& e, const Probe& p) const { return (*this)(p, e); }
  };

  // Brings the entries of `id` up to date with `list`.
  void follow(NodeId id, const std::vector<NavFact>& list);
  // Drops the entries of `id`.
  void forget(NodeId id);

  absl::flat_hash_set<Entry, EntryHash, EntryEq> entries_;
  // Per indexed id, how many facts of its list `entries_` holds.
  absl::flat_hash_map<NodeId, uint32_t> indexed_;
};

// The hosts the ENDPOINT_HIT records of a file's node list name, kept by
// the endpoint naming so that a repeated client call site finds whether an
// earlier site of its endpoint named its host with a probe rather than a
// read of every node. It reads the list from where it stopped, starts over
// when the list moved or became shorter, and its answers are checked against
// the list. It is no part of the record: it is never compared or stored.
struct SiteHosts {
  const void* nodes = nullptr;  // the data of the list read, never read through
  size_t read = 0;              // how many nodes of it were read
  // Per node id and site (host "" for none, else "=" then the host; then,
  // for a record with a template, a NUL, "=" and the template): where the
  // first record naming it stands.
  absl::flat_hash_map<std::pair<NodeId, std::string>, uint32_t> first;

  void clear() { *this = SiteHosts{}; }
  friend bool operator==(const SiteHosts&, const SiteHosts&) { return true; }
};

struct CodeNav {
  // The ten tables, in the order the encodings write them.
  IdTextMap node_names;
  IdTextMap node_qnames;
  absl::flat_hash_map<NodeId, NodeKindId> node_kinds;
  absl::flat_hash_map<NodeId, NodeId> parents;
  absl::flat_hash_map<NodeId, std::vector<NodeId>> children;
  absl::flat_hash_map<NodeId, TextMap> field_types;
  absl::flat_hash_map<NodeId, TextMap> local_types;
  absl::flat_hash_map<NodeId, std::vector<NavFact>> facts;
  IdTextMap return_types;
  IdTextMap method_sigs;

  // Not tables: find repeated facts in long lists and the hosts of earlier
  // call sites.
  FactIndex fact_index;
  SiteHosts site_hosts;

  // Names, qname and kind replace earlier ones (empty texts are stored too).
  // With a parent: the parent replaces an earlier one and `id` is appended to
  // the parent's children without a search, so a repeated or moved record
  // stays listed where it was.
  void record(NodeId id, std::string_view name, std::string_view qname, NodeKindId kind,
              std::optional<NodeId> parent);
  // Appends `fact` unless an equal fact is already listed for `id`, with
  // one probe of `fact_index` however many facts `id` holds.
  void record_fact(NodeId id, NavFact fact);
  // Ignored when `field` or `type_name` is empty; the last type wins.
  void record_field_type(NodeId owner, std::string_view field, std::string_view type_name);
  // Ignored for an empty `variable`. A second, different type makes the
  // stored type empty, and an empty type never becomes non-empty again.
  void record_local_type(NodeId scope, std::string_view variable, std::string_view type_name);
  // Ignored when empty; the last text wins.
  void record_method_sig(NodeId id, std::string_view signature);
  void record_return_type(NodeId id, std::string_view type_name);

  // Packs the texts tight once a file's record is made: the names and
  // qnames, so that merging takes their blocks over rather than copying
  // them, and the field and local types, which live until binding is done.
  // The indexes are dropped; what is recorded later builds them again.
  void pack_texts();

  bool empty() const;
  friend bool operator==(const CodeNav&, const CodeNav&) = default;
};

}  // namespace tarv_code_domain
