#pragma once
// Go type aliases (type ID = string) let two method signatures spell one
// type in different words. Before signatures are compared, every alias name
// a signature mentions is replaced by its target, recursively, as seen from
// the file that declares the method. Names are matched as words only: a
// package qualifier in front of a name is not compared.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "graph/src/bind/go_packages.h"

namespace tarv_graph::build {

struct AliasDef {
  std::string name;
  std::string target;  // as written
  NodeId module;       // the declaring file
  bool is_test = false;
};

struct AliasTable {
  // (package directory, alias name) -> its declarations, lowest file id first.
  std::map<std::pair<std::string, std::string>, std::vector<AliasDef>> defs;
  // Every alias name; a word outside it is never looked up. Every word of
  // every signature is asked for, as written and without a copy.
  absl::flat_hash_set<std::string> names;
  // (package directory, type name) of every STRUCT and INTERFACE that bears
  // an alias's name: only those can shadow one.
  std::set<std::pair<std::string, std::string>> types;

  static AliasTable build(const RepoGraph& graph, const GoPackages& packages);
};

// The "[go-alias]" values of one build.
struct AliasReport {
  std::string label;  // the smallest directory declaring an alias
  uint64_t aliases = 0, packages = 0, sigs_rewritten = 0, interface = 0, ambiguous = 0, shadowed = 0;
};

// Why a nested expansion gave up. `Length`: splicing an expansion in would
// take the text past `kMaxAliasText` bytes.
enum class AliasFailure : uint8_t { Cycle, Budget, Length };

// The longest text an expansion splices an alias into. An alias may name
// another several times, so a few short declarations could otherwise spell
// a text that grows exponentially with their depth; no real signature comes
// near it.
inline constexpr size_t kMaxAliasText = 8 << 10;

// An expanded text and how many alias levels it went through.
struct Expanded {
  std::string text;
  uint32_t level = 0;
};

class AliasResolver {
 public:
  AliasResolver(AliasTable table, const GoPackages& packages, const RepoGraph& graph)
      : table_(std::move(table)), packages_(packages), graph_(graph) {}

  // Rewrites every alias word of `text` seen from `scope`. Only with
  // `nested` set can it fail; a top-level call keeps an unexpandable word
  // as written and rewrites the rest.
  std::optional<Expanded> expand(std::string_view text, const AliasScope& scope, uint32_t budget, bool nested,
                                 AliasFailure* failure = nullptr);

  const AliasTable& table() const { return table_; }
  uint64_t ambiguous = 0;
  uint64_t shadowed = 0;

 private:
  struct Memo {
    bool failed = false;
    AliasFailure why = AliasFailure::Cycle;  // when failed
    Expanded value;
  };
  std::optional<Expanded> expand_def(const AliasDef& d, uint32_t budget, AliasFailure* failure);

  AliasTable table_;
  const GoPackages& packages_;
  const RepoGraph& graph_;
  std::vector<std::pair<NodeId, std::string>> stack_;
  absl::flat_hash_map<std::pair<NodeId, std::string>, Memo> memo_;
};

// The signatures an alias expansion rewrites, worked out without changing
// the graph; no report when the repository declares no alias. It reads the
// navigation and symbol tables and the package model, never the edges, so
// it may run while edges are appended.
struct AliasRewrites {
  std::optional<AliasReport> report;
  std::vector<std::pair<NodeId, std::string>> sigs;  // in id order
};
AliasRewrites plan_go_alias_sigs(const RepoGraph& graph, const GoPackages& packages);

// Puts the planned signatures in place and counts those of interface
// methods; answers the report.
std::optional<AliasReport> apply_go_alias_sigs(RepoGraph& graph, AliasRewrites rewrites);

// Builds the alias table and rewrites the recorded method signatures that
// mention an alias: the plan, then its application.
std::optional<AliasReport> resolve_go_alias_sigs(RepoGraph& graph, const GoPackages& packages);

}  // namespace tarv_graph::build
