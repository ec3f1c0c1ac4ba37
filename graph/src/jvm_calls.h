#pragma once
// Java and Kotlin calls that reach what a class does not declare itself: a
// member it inherits from a superclass, else from an interface (a class's
// member wins over an interface's), called on a typed or constructed
// receiver or on a method's own object (`m()`, `this.m()`, `super.m()`,
// Kotlin's `super<T>.m()` on T and, in an inner class, `super@Outer.m()` on
// what Outer inherits, Java's `I.super.m()` on I and `Outer.super.m()` on
// Outer's superclass), or, from a Java nested class or a Kotlin inner
// class, on an enclosing class's object; else, in Kotlin, an extension function of the
// receiver's type. A member, own or inherited, always wins over an
// extension and, in Kotlin, over a top-level function of the name, and the
// superclasses are known only once reference binding has bound the
// heritage clauses; so these calls are bound after it, from the calls left
// unbound, and call binding leaves a Kotlin plain call in a class that
// names a supertype, or in an inner class, for them.
#include <cstdint>
#include <optional>
#include <string_view>

#include "code-domain/src/file_parse.h"
#include "graph/src/lookups.h"
#include "graph/src/types.h"

namespace tarv_graph::calls {

// Whether the qname scope `scope` is the package `package` ("::"-joined),
// or a directory path ending in it: a JVM module's qname begins with its
// source root.
bool scope_is_package(std::string_view scope, std::string_view package);

// The one extension function `name` of the type whose simple name is `type`
// (`fun Foo.ext()`) that `caller`, in `home`, sees: a top-level one declared
// in its own package or imported by name or by a wildcard, or a member one
// of a class the caller lies in. Extensions of types outside the repository
// bind alike.
std::optional<NodeId> extension_target(const RepoGraph& graph, const NearScope& near, NodeId home, NodeId caller,
                                       std::string_view type, std::string_view name);

// The simple name of the type the extension function `fn` extends, as its
// declaration writes it; none for any other function.
std::optional<std::string_view> extended_type(const RepoGraph& graph, NodeId fn);
// Whether `site` calls on its caller's own `this`, written or not: a plain
// name(...) or this.name(...). In an extension function that is a call on
// the receiver.
bool on_this(const tarv_code_domain::CallSite& site);
// The type the receiver type text `text` names from `caller` in `home`, as
// receiver typing finds it.
std::optional<NodeId> receiver_type_node(const RepoGraph& graph, NodeId caller, NodeId home, std::string_view text,
                                         GlobalNames& names);

// Binds the calls of Java and Kotlin callers left in
// `graph.unresolved_calls` that are made on a typed receiver, on a Java
// constructed one (`new Kid().m()`), on a method's own object where its
// class does not declare the name, or that a Kotlin extension function
// makes on its receiver: to the member the class inherits from its nearest
// superclass, else from the nearest interface above it (rule
// "inherited_method"); in a Java nested class, else to the member of the
// innermost enclosing class that declares it (rule "self_method") or
// inherits it; for a Kotlin plain call, else to what call binding binds by
// name, under its rule; else, for a Kotlin caller, when no supertype
// declares the name, to the extension function the caller sees (rule
// "extension_function"). The rules other than "inherited_method" are
// counted in `tally`. Answers the number bound.
uint64_t resolve_jvm_receivers(RepoGraph& graph, const NearScope* near, EvidenceTally& tally);

}  // namespace tarv_graph::calls
