#pragma once
// Call-site binding and calls inherited through superclasses. Each call site
// tries a fixed sequence of strategies (import bindings, own module, enclosing
// package, own class, imported base, receiver type) and then the language's
// hook; a bound site becomes one CALLS edge whose evidence names the rule.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "code-domain/src/site_list.h"
#include "graph/src/hooks.h"
#include "graph/src/lookups.h"
#include "graph/src/types.h"

namespace tarv_graph::calls {

class BareFieldGate;

// Calls bound to a member of an ENUM, for the enum-owned diagnostic line.
struct EnumHits {
  std::vector<NodeId> owners;  // one entry per bound call, repeats kept
  uint64_t self_method = 0;
  uint64_t attribute = 0;
  std::string ext(const RepoGraph& graph) const { return lowest_qname_ext(graph, owners); }
};

// Binds every call site in order; unbound ones move to `graph.unresolved_calls`.
// `near` decides between namesakes where a receiver's type name is repeated.
void resolve_calls(RepoGraph& graph, std::vector<tarv_code_domain::CallSite> calls, const CallHook& hook,
                   EvidenceTally& tally, const NearScope* near = nullptr);
// The same with the caller's unique-name index, so that several batches of
// sites over one symbol table build it once. The index must be of `graph`;
// so must `gate`, when given, be indexed over the graph's nodes as they are.
void resolve_calls_with(RepoGraph& graph, std::vector<tarv_code_domain::CallSite> calls, const CallHook& hook,
                        EvidenceTally& tally, GlobalNames& names, const BareFieldGate* gate = nullptr);
void resolve_calls_with(RepoGraph& graph, tarv_code_domain::SiteList calls, const CallHook& hook, EvidenceTally& tally,
                        GlobalNames& names, const BareFieldGate* gate = nullptr);
// The sites in compact form, in order; the ones `moves` marks go to `moved`
// instead, in order. Made on the pool, the sites' list freed as it goes.
tarv_code_domain::SiteList compact_sites(std::vector<tarv_code_domain::CallSite> sites,
                                         std::span<const uint8_t> moves = {},
                                         tarv_code_domain::SiteList* moved = nullptr);
// The same from a compact list, freed as it goes; its blocks come out as
// the sites' list would make them.
tarv_code_domain::SiteList compact_sites(tarv_code_domain::SiteList sites, std::span<const uint8_t> moves,
                                         tarv_code_domain::SiteList* moved);
// The sites of `lists`, one list after another, in compact form, in the
// blocks their concatenation would make; each list is freed once its sites
// are made.
tarv_code_domain::SiteList compact_sites(std::span<std::vector<tarv_code_domain::CallSite>* const> lists);

// The strategy for a plain name(...) call: import bindings of the home
// module, its members, then the members of the nearest enclosing PACKAGE.
std::optional<std::pair<NodeId, BindRule>> bare_call_target(const RepoGraph& graph, const types::NameMap* imports,
                                                            NodeId home, NodeId caller, std::string_view name);

// What call binding binds a plain call `site` to by name alone: the import
// bindings, the home module, its package, and for Kotlin a top-level
// function another file of the package declares. None for any other site.
// `gate` tells the caller's file; one gate serves a whole step's sites.
std::optional<std::pair<NodeId, BindRule>> plain_call_target(const RepoGraph& graph,
                                                             const tarv_code_domain::CallSite& site,
                                                             GlobalNames& names, BareFieldGate& gate);

// What a Java plain call `site` binds to through a static import, single or
// on demand, when no type around the caller declares its name; none for any
// other site.
std::optional<NodeId> static_import_call_target(const RepoGraph& graph, const tarv_code_domain::CallSite& site,
                                                GlobalNames& names, BareFieldGate& gate);

// Inheritance counters of the TypeScript build.
struct InheritStats {
  uint64_t self_bound = 0;
  uint64_t super_bound = 0;
  uint64_t ambiguous = 0;
  uint64_t abstract_implements = 0;
  // "[ts-inherit] calls bound through superclasses: ..."; none when all zero.
  std::optional<std::string> marker() const;
  void report() const;
};

// Class -> direct superclasses, from the CLASS -> CLASS INHERITS_FROM edges.
SupertypeMap superclasses(const RepoGraph& graph);
// Binds leftover self and super calls to the nearest superclass's method;
// with `declared_order`, to the first definer along Python's method
// resolution order of the class (see `MethodOrder`).
void resolve_inherited_calls(RepoGraph& graph, InheritStats& stats, bool declared_order = false);
// Binds leftover calls on a typed or constructed receiver (`u.greet()` with
// `u: Admin`, `Admin().greet()`) to the method the receiver's class
// inherits, the first definer along its method resolution order (Python's
// build). Answers the number bound.
uint64_t resolve_inherited_receivers(RepoGraph& graph, const NearScope* near = nullptr);

// Python's method resolution order (C3) of each class over its superclasses
// in the graph, its bases in the order their INHERITS_FROM edges were made
// (the order they are declared in). A class whose order is inconsistent,
// runs into a cycle or nests deeper than the bound has none.
class MethodOrder {
 public:
  explicit MethodOrder(const RepoGraph& graph);
  // The class itself first, then its superclasses; none as above.
  const std::vector<NodeId>* of(NodeId cls);
  // The method `method` of the first class after `cls` in its order that
  // declares one; without an order, the nearest definer's answer.
  NearestDefiner definer(const RepoGraph& graph, NodeId cls, std::string_view method);
  const SupertypeMap& supers() const { return supers_; }

 private:
  const std::vector<NodeId>* linearize(NodeId cls, int depth);
  absl::flat_hash_map<NodeId, std::vector<NodeId>> bases_;
  SupertypeMap supers_;
  absl::flat_hash_map<NodeId, std::optional<std::vector<NodeId>>> memo_;
  absl::flat_hash_set<NodeId> active_;
};

// Ruby's implicit receiver: a plain name(...) call in a method of a class is
// a call on self. Sites whose class declares the name become self calls, so
// that call binding binds them as such; the rest stay as they are.
void implicit_self_calls(const RepoGraph& graph, std::vector<tarv_code_domain::CallSite>& calls);
// Constant path (a Ruby class's or module's qname less its file's) -> the
// classes and modules that open it, in id order; `opened` below.
using RubyOpenings = absl::flat_hash_map<std::string, std::vector<NodeId>>;
RubyOpenings ruby_openings(const RepoGraph& graph);
// Binds Ruby's heritage references, a superclass or an included or
// prepended module, taken out of `refs`: the constant is looked up as Ruby
// does (see `resolve_ruby_scoped_calls`), and an INHERITS_FROM edge goes to
// the opening of the class or module it names that declares the most. One
// naming no class or module of the repository stays unbound.
void bind_ruby_heritage(RepoGraph& graph, const RubyOpenings& opened,
                        std::vector<tarv_code_domain::UnresolvedRef>& refs, EvidenceTally& tally);
// Binds leftover Ruby calls through the classes and modules that open a
// constant, found once for every step, in this order. First calls on a
// constant (`Utils.escape(x)`) as Ruby looks the constant up: in the
// enclosing classes and modules from the innermost outwards, then at the top
// level. The first scope that has the constant, in any file that opens it,
// decides; its one method of the name that a call on it reaches (a class's
// `def self.m`, a module's method) is the callee, and without one the call
// stays unbound. Then calls on self, `self.m` and a plain `m(...)`, in a
// method of a class or module: a module's own method for `self.m`, else the
// one method of the name, of the caller's kind (`def self.m` or an instance
// method), that the other files opening the same constant declare. Last,
// calls on a local or an instance variable whose recorded type names the
// classes of one constant path: the one instance method of the name that any
// opening of that class declares. Counted in `tally`. Last, the calls on self
// and on such an object that are still unbound reach the method the nearest
// ancestor declares, in Ruby's order: the included modules, the last included
// first, then the superclass and its ancestors. A `def self.m` reaches the
// `def self.m`s of its superclasses, an instance method and a call on an
// object the instance methods of every ancestor; a name that two openings of
// the nearest declaring ancestor declare stays unbound. Answers the number
// bound.
uint64_t resolve_ruby_scoped_calls(RepoGraph& graph, const RubyOpenings& opened, EvidenceTally& tally);
// A Ruby local's or instance variable's type written as a path
// (`Arel::SelectManager`, given by `Arel::SelectManager.new`) becomes its class name where every class of
// that name has that path, and no type otherwise: receiver typing finds a
// class by its name alone, and the path may name a class outside the
// repository that a namesake would stand in for.
void settle_ruby_local_types(RepoGraph& graph);

}  // namespace tarv_graph::calls
