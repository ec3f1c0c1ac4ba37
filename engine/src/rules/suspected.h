#pragma once
// Suspected edges: cross-service edges the build probably missed. The build's
// own cross edges teach which pairings exist (a kind of node talks to another
// kind under a category); a node of the first kind that talks to nobody is
// an orphan, and a node of the second kind whose channel reads like the
// orphan's is a candidate. Candidates are scored from the channel match,
// link prediction around both ends, co-change of their files and whether the
// target is unpaired too; the best three per orphan become gap rows, each
// with a paste-ready `[[edge]]` stanza.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/cell.h"
#include "core/src/ids.h"
#include "core/src/node_id.h"
#include "engine/src/answers/locator.h"
#include "engine/src/rules/gaps.h"

namespace tarv_engine::suspected {

// One token of a channel: a lower-case word, or a parameter position that
// matches anything.
struct Tok {
  enum class Kind : uint8_t { Word, Wild };
  Kind kind = Kind::Wild;
  std::string word;

  static Tok Word(std::string w) { return {Kind::Word, std::move(w)}; }
  static Tok Wild() { return {Kind::Wild, {}}; }
  bool is_wild() const { return kind == Kind::Wild; }
  friend bool operator==(const Tok&, const Tok&) = default;
};

std::vector<Tok> tokens(std::string_view channel);

struct SplitChannel {
  std::optional<std::string> method;
  std::vector<Tok> tokens;
};
// With `is_http`, a leading run of capitals and a blank is the method.
SplitChannel split_channel(std::string_view channel, bool is_http);

struct NodeRef {
  std::string channel;
  std::string_view qname;
  std::span<const tarv_core::Cell> cells;
  tarv_core::NodeId id;
  tarv_core::RepoId repo;
  tarv_core::NodeKindId kind;
};

// Whether the node may be an orphan or a target at all.
bool pairable(const NodeRef& node);

struct Triple {
  uint64_t support = 0;
  tarv_core::NodeKindId from_kind;
  tarv_core::EdgeCategoryId category;
  tarv_core::NodeKindId to_kind;
};

struct SuspectedStats {
  uint64_t triples = 0;
  uint64_t orphans = 0;
  uint64_t candidates = 0;
  uint64_t kept = 0;
  std::map<std::string, uint64_t> by;  // category name -> rows kept

  // "[suspected] triples={} orphans={} candidates={} kept={} by={}".
  std::string text() const;
};

// Escaped for a TOML basic string.
std::string toml_escape(std::string_view text);

// The suspected-edge rows of the graph (unordered; the report sorts them).
std::vector<gaps::GapRow> compute(const tarv_graph::merged::MergedGraph& graph, const answers::Locator& locator,
                                  gaps::Ids& ids, SuspectedStats& stats);

}  // namespace tarv_engine::suspected
