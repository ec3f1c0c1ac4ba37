#pragma once
// The places where a language build plugs its own model into the shared
// binders. Each is an interface with one question; the null objects below
// never answer, and are what the drivers without a model of their own pass.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "code-domain/src/evidence.h"
#include "code-domain/src/file_parse.h"
#include "graph/src/types.h"

namespace tarv_graph {

using tarv_code_domain::evidence::Evidence;
using tarv_core::NodeId;
using types::RepoGraph;

// A callee found by a language's own call resolver, with the evidence of its
// rule. Call binding stamps the site's line on it and makes the edge.
using HookAnswer = std::pair<NodeId, Evidence>;

// Asked for a call site whose caller has a home module and that no built-in
// strategy bound (Go packages, C/C++ scopes, Swift module types, Rust paths).
class CallHook {
 public:
  virtual ~CallHook() = default;
  virtual std::optional<HookAnswer> resolve(const RepoGraph& graph, const tarv_code_domain::CallSite& site) const = 0;
  // Whether `resolve` may be called from several threads at once, with the
  // same answers and totals as one call after another.
  virtual bool concurrent() const { return false; }
  // Whether a plain call `f(...)` may bind to `target`, the declaration its
  // name reaches through the caller's imports or module. A language whose
  // plain calls name only some kinds of declaration refuses the others, and
  // the site goes on to `resolve`.
  virtual bool plain_callee(const RepoGraph&, NodeId) const { return true; }
};

class NoCallHook final : public CallHook {
 public:
  std::optional<HookAnswer> resolve(const RepoGraph&, const tarv_code_domain::CallSite&) const override {
    return std::nullopt;
  }
  bool concurrent() const override { return true; }
  static const NoCallHook& instance() {
    static const NoCallHook hook;
    return hook;
  }
};

// A method a type has without declaring it (Go: promoted through an embedded
// field), for method-level implements. Asked from several threads at once.
class InheritedMethodHook {
 public:
  virtual ~InheritedMethodHook() = default;
  virtual std::optional<NodeId> method(NodeId type, std::string_view name) const = 0;
};

class NoInheritedMethodHook final : public InheritedMethodHook {
 public:
  std::optional<NodeId> method(NodeId, std::string_view) const override { return std::nullopt; }
  static const NoInheritedMethodHook& instance() {
    static const NoInheritedMethodHook hook;
    return hook;
  }
};

// What the Go package model answers for an import path: not a package
// directory of the repository, a directory holding only the importer, or
// the file module the import binds to.
struct GoImportAnswer {
  enum class Kind { NotPackage, OnlyImporter, Found };
  Kind kind = Kind::NotPackage;
  NodeId module;  // set for Found
};

// The Go build's package model, as far as import binding asks it.
class GoImportModel {
 public:
  virtual ~GoImportModel() = default;
  virtual GoImportAnswer import_target(std::string_view path, NodeId importer) const = 0;
};

class NoGoImportModel final : public GoImportModel {
 public:
  GoImportAnswer import_target(std::string_view, NodeId) const override { return {}; }
  static const NoGoImportModel& instance() {
    static const NoGoImportModel model;
    return model;
  }
};

// Turns (importing module qname, specifier as written) into a module qname.
// Must be safe to call from several build threads at once.
using PathResolver = std::function<std::optional<std::string>(std::string_view importer, std::string_view spec)>;

}  // namespace tarv_graph
