#pragma once
// The Go repository build: the parsed Go files of one repository in, one
// bound repository graph out. Everything Go-specific happens here in a fixed
// order: merge, re-homing of methods declared away from their receiver type,
// symbol table, embedded types, the package model, imports, calls by package
// and receiver type, router mounts, package-type handlers, the remaining
// references, alias-normalised signatures, implicit interfaces and
// method-level implements.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "graph/src/bind/go_alias.h"
#include "graph/src/bind/go_iface.h"
#include "graph/src/bind/go_iface_kept.h"
#include "graph/src/bind/go_mounts.h"
#include "graph/src/bind/go_packages.h"
#include "graph/src/types.h"

namespace tarv_graph::build {

using tarv_code_domain::FileParse;
using tarv_core::RepoId;

// A method re-homed from its file to its receiver struct.
struct RehomedMethod {
  NodeId method;
  NodeId file;
  NodeId strukt;
};

struct SplitReceivers {
  std::vector<RehomedMethod> rehomed;
  uint64_t ambiguous = 0;
  uint64_t unmatched = 0;
};

// Moves methods the parser left under their file beneath their struct type,
// when the package declares exactly one STRUCT of the receiver's name.
SplitReceivers rehome_split_receivers(RepoGraph& graph);

// Handlers written Type.Method whose type is a struct of the route's package.
struct HandlerStats {
  uint64_t bound = 0, other_file = 0, promoted = 0, unbound = 0;
};
// Binds what it can of `refs` and answers the rest, in order.
std::vector<UnresolvedRef> bind_package_type_handlers(RepoGraph& graph, const GoPackages& packages,
                                                      std::vector<UnresolvedRef> refs, HandlerStats& stats);
// Handlers written pkg.Func, pkg an import of a repository package: the
// reference binder looks the name up in the one file the import is bound
// to, so a handler declared in another file of the package is bound here,
// through the package model, as a call of pkg.Func would be. Binds what it
// can of `refs` and answers the rest, in order.
std::vector<UnresolvedRef> bind_package_import_handlers(RepoGraph& graph, const GoPackages& packages,
                                                        std::vector<UnresolvedRef> refs);

struct GoBuildReport {
  std::optional<ImplicitReport> implicit;
  SplitReceivers receivers_split;
  std::optional<AliasReport> alias;
  uint64_t dirs = 0, multi_file = 0, dir_bound_imports = 0, sibling_calls = 0;
  uint64_t root_imports = 0, root_bound = 0;
  std::array<uint64_t, 4> receivers{};  // return, local, package_var, field_chain
  uint64_t typed_unbound = 0;
  go_mounts::MountStats mounts;
  uint64_t struct_embeds = 0, embed_structs = 0, embed_interfaces = 0, promoted_methods = 0, promoted_fields = 0,
           embed_ambiguous = 0, embed_calls = 0, field_hops = 0;
  HandlerStats handlers;
  // The typed tables as the binding read them, counted before the build
  // lets them go.
  uint64_t return_types = 0, local_scopes = 0, locals = 0, package_vars = 0;
  // Whether the implements steps' output was taken from the kept store
  // (none without a store).
  std::optional<bool> implements_reused;
  // Wall milliseconds of each step, in step order; printed apart from the
  // report's lines, which are the same from run to run.
  std::vector<std::pair<std::string_view, double>> step_ms;
};

// The field, local and return types, which only call binding reads: the
// build lets them go once the calls are bound. `rest` holds other tables the
// build has done with by then (the name index, the embeds, the package
// model), to be freed with them; it may come alone, the tables empty.
struct GoTypedTables {
  decltype(tarv_code_domain::CodeNav::field_types) field_types;
  decltype(tarv_code_domain::CodeNav::local_types) local_types;
  decltype(tarv_code_domain::CodeNav::return_types) return_types;
  std::shared_ptr<void> rest;
};
// Takes the tables the build has done with to free them off the build's
// path; it may be called more than once, from a worker. Without one the
// build frees them itself, on the pool.
using GoTypedRelease = std::function<void(GoTypedTables)>;

// `module_dirs`: the repository's go.mod directories ("/"-separated, "" for
// the root); implicit interfaces do not cross modules that do not import
// one another. With `kept`, the implements steps' output is taken from it
// when their inputs are those it was kept for, and kept there otherwise.
// With `release`, the typed tables are handed to it rather than freed here,
// unless `kept` holds an output: they are then freed beside its digest.
std::pair<RepoGraph, GoBuildReport> build_go_passes(RepoId repo, std::vector<FileParse> parses,
                                                    std::span<const std::string> module_dirs = {},
                                                    const GoKeptStore* kept = nullptr,
                                                    const GoTypedRelease* release = nullptr);

// The report's lines, in print order, under their conditions; the
// "[go-sigs]" line is computed from the finished graph.
std::vector<std::string> go_report_lines(const RepoGraph& graph, const GoBuildReport& report);

// "[timing] go build: <step>=..ms ...", the steps' wall times.
std::string go_timing_line(const GoBuildReport& report);

// Runs the passes, prints the report to standard error, answers the graph.
RepoGraph build_go(RepoId repo, std::vector<FileParse> parses, std::span<const std::string> module_dirs = {});

}  // namespace tarv_graph::build
