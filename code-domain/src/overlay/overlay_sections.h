#pragma once
// The core sections of `.tarv/overlay.toml`: the walk, projects, entry
// points, route prefixes, constants and call wrappers, with the two small
// types every section uses (`WithSpan`, `Origin`) and the path helpers that
// turn declared paths into repository paths.
//
// The records hold texts exactly as written (after TOML unescaping); checks
// and normalisation happen where the texts are used, so a problem can always
// quote what the file says.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/glob.h"
#include "code-domain/src/overlay/toml_typed.h"

namespace tarv_code_domain::tarv_config {

namespace glob = tarv_core::glob;

// A declared value and the bytes it occupies in the overlay text (counted
// after a byte-order mark), so that every problem and every declared fact
// can name its line.
template <class T>
struct WithSpan {
  T value{};
  size_t start = 0;
  size_t end = 0;
};

// Who wrote a stanza. Consumers weigh a stanza by it.
enum class Origin : uint8_t { llm, human };

std::string_view origin_name(Origin o);

// Reads "llm" or "human", or the one-entry table form `{ human = {} }`.
toml::ReadResult read_origin(const toml::Document& d, const toml::Node& n, Origin& out);

// Normalised repository-relative form of a declared path: trimmed, one
// leading "./" removed, then every leading and trailing `/`. A part of the
// input; may be empty. Backslashes, "." and ".." parts stay as written.
std::string_view rel_path_of(std::string_view text);

// The declared test code of one repository: a compiled matcher over the
// `[walk] tests` patterns.
class TestPaths {
 public:
  explicit TestPaths(glob::Gitignore matcher) : matcher_(std::move(matcher)) {}
  // Whether a repository-relative file path lies in declared test code.
  // Backslashes count as `/`; leading "./" and `/` are ignored. The path,
  // or else its nearest parent directory that some pattern matches,
  // decides; a negated pattern there means no.
  bool matches(std::string_view path) const;
  // Number of patterns held, plain and negated together.
  size_t len() const { return matcher_.len(); }

 private:
  glob::Gitignore matcher_;
};

// `[walk]`: gitignore patterns, rooted at the repository, of paths the walk
// leaves out (`skip`) and of paths that hold test code (`tests`).
struct WalkConfig {
  std::vector<std::string> skip;
  std::vector<std::string> tests;

  // A matcher over `tests`, or nothing when no pattern is usable.
  std::optional<TestPaths> tests_matcher() const;
};

// One `[[project]]` stanza: a project root declared by hand.
struct ProjectDecl {
  std::string path;
  std::optional<std::string> label;

  std::string_view rel_path() const { return rel_path_of(path); }
};

// `[entrypoints]`: exact qualified names, or a prefix followed by "::*".
struct EntrypointsConfig {
  std::vector<WithSpan<std::string>> qnames;
};

// One `[[route_prefix]]` stanza: the routes of `scope` are reached under
// `prefix` (a gateway adds it).
struct RoutePrefixDecl {
  std::string scope;
  std::string prefix;
  Origin origin = Origin::llm;
};

// One `[[wrapper]]` stanza: a function of the repository's own that makes
// an HTTP call, sends or receives a message, or reaches a data entity.
// Argument positions count from 0.
struct WrapperDecl {
  std::string call;
  bool receiver = false;
  std::string kind;
  std::optional<std::string> method;
  std::optional<size_t> method_arg;
  std::optional<size_t> path_arg;
  std::optional<size_t> topic_arg;
  std::optional<std::string> broker;
  std::optional<std::string> flavor;
  std::optional<size_t> name_arg;
  std::vector<std::string> languages;
  Origin origin = Origin::llm;

  // "sql", "nosql" or "graph" (static texts); an absent flavor is "nosql";
  // any other text, compared exactly, gives nothing.
  std::optional<std::string_view> entity_flavor() const;
};

// Readers of the sections, as the file model calls them.
toml::ReadResult read_walk(const toml::Document& d, const toml::Node& n, WalkConfig& out);
toml::ReadResult read_entrypoints(const toml::Document& d, const toml::Node& n, EntrypointsConfig& out);
toml::ReadResult read_projects(const toml::Document& d, const toml::Node& n, std::vector<WithSpan<ProjectDecl>>& out);
toml::ReadResult read_route_prefixes(const toml::Document& d, const toml::Node& n,
                                     std::vector<WithSpan<RoutePrefixDecl>>& out);
toml::ReadResult read_wrappers(const toml::Document& d, const toml::Node& n, std::vector<WithSpan<WrapperDecl>>& out);

// Reads a list of stanzas: an array whose elements are read by `elem`, each
// kept with its own span.
template <class T, class F>
toml::ReadResult read_stanzas(const toml::Document& d, const toml::Node& n, std::vector<WithSpan<T>>& out, F&& elem) {
  return toml::read_seq(d, n, out, [&](const toml::Node& item, WithSpan<T>& v) -> toml::ReadResult {
    v.start = item.span.start;
    v.end = item.span.end;
    return elem(d, item, v.value);
  });
}

// Field readers shared by the record readers.
inline toml::ReadResult read_text(const toml::Node& n, std::string& out) { return toml::read_value(n, out); }
inline toml::ReadResult read_opt_text(const toml::Node& n, std::optional<std::string>& out) {
  std::string v;
  if (auto e = toml::read_value(n, v)) return e;
  out = std::move(v);
  return std::nullopt;
}

}  // namespace tarv_code_domain::tarv_config
