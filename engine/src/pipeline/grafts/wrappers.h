#pragma once
// Inferred entity wrappers. Go code often reaches a document database
// through small functions that take the collection name as a parameter and
// pass it on to a collection call, so the entity a call touches is only
// visible at that function's call sites. Inference finds such functions in up
// to three levels: direct wrappers (level 1), then functions that forward one
// of their own parameters, at the wrapped position, to a wrapper of the level
// before (levels 2 and 3). The set goes to the wrapper pass, which mints the
// entities at the wrappers' call sites together with the overlay's declared
// wrappers.
//
// Reading call sites and function parameters belongs to the data extractors
// and the overlay application; both are reached through `WrapperSources`,
// and the wrapper pass through `WrapperPassFactory`. Their defaults find
// nothing and make no pass.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "code-domain/src/file_parse.h"
#include "code-domain/src/overlay/tarv_config.h"
#include "engine/src/pipeline/grafts/file_modules.h"
#include "engine/src/pipeline/steps/lang_build.h"
#include "engine/src/pipeline/steps/route.h"

namespace tarv_engine::build::wrappers {

using Files = std::span<const std::pair<std::string_view, std::string_view>>;

// One Go file of the repository and its parse record, when it has one.
struct GoFile {
  std::string_view path;
  std::string_view text;
  const tarv_code_domain::FileParse* parse = nullptr;
  // What the call-site readers keep of the file between their calls in one
  // inference (its line and owner lookups), made on first use. A file is
  // read by one task at a time.
  mutable std::shared_ptr<const void> reader_memo = nullptr;
};

// A call site: byte offset into the file text, and the collection name or
// forwarded identifier written there.
using Site = std::pair<size_t, std::string>;

// A function that may be a wrapper: it owns a site and the site's name is
// its parameter at `arg_pos`.
struct Candidate {
  std::string name;
  std::string path;
  size_t arg_pos = 0;
  uint32_t line = 0;  // 0-based line of the function's declaration
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

struct InferredWrapper {
  std::string name;
  std::string target_kind = "data_entity";
  std::vector<std::string> languages{"go"};
  std::string framework = "nosql";
  std::string path;
  uint32_t line = 0;
  uint32_t level = 1;  // 1: direct; 2 or 3: forwarding
  size_t arg_pos = 0;
  friend bool operator==(const InferredWrapper&, const InferredWrapper&) = default;
};

struct InferredWrappers {
  std::vector<InferredWrapper> wrappers;
  uint64_t skipped_ambiguous = 0;  // candidates `admit` turned away
  uint64_t skipped_unparsed = 0;   // sites no function of their file takes as a parameter
};

// (wrapper name, argument position) of one admitted wrapper.
using Admitted = std::pair<std::string, size_t>;

// Admits candidates in order: a name seen before (at any level) is skipped;
// a name of at most two characters, or one that two or more Go functions or
// methods carry, is turned away; any other joins `set` at `level`.
// `name_counts` views names its caller keeps alive.
std::vector<Admitted> admit(std::span<const Candidate> candidates, uint32_t level, InferredWrappers& set,
                            absl::flat_hash_set<std::string>& seen,
                            const absl::flat_hash_map<std::string_view, uint32_t>& name_counts);

// Whether `text` holds `needle` anywhere (an empty needle is held by every
// text).
bool holds(std::string_view text, std::string_view needle);

// Whether the text is a plain identifier.
bool is_ident(std::string_view text);

// Whether a position is commented out, from its line's text before it: the
// trimmed line starts with a comment leader, or a block comment opened on
// the line is still open.
bool is_commented(std::string_view line_prefix);

// The text of the line that holds `offset`, up to it; empty when the offset
// is past the text or splits a character.
std::string_view line_prefix(std::string_view text, size_t offset);

// The call-site readers inference uses.
class WrapperSources {
 public:
  virtual ~WrapperSources() = default;
  // Collection calls that take the collection name through a parameter,
  // sorted by offset, then name.
  virtual std::vector<Site> collection_param_calls(std::string_view text) const;
  // The candidates of the sites' owning functions, and the number of sites
  // left without an owner (all of them for a file without a parse).
  virtual std::pair<std::vector<Candidate>, uint64_t> owner_candidates(const GoFile& file,
                                                                      std::span<const Site> sites) const;
  // Offsets of the call hits of `name` in the text.
  virtual std::vector<size_t> call_hits(std::string_view text, std::string_view name) const;
  // Whether a hit is the name's definition rather than a call.
  virtual bool is_definition(std::string_view line_prefix, std::string_view name) const;
  // The argument texts of the call at a hit; nothing when they cannot be
  // split.
  virtual std::optional<std::vector<std::string>> call_args(std::string_view text, size_t offset) const;

  // The calls of a forwarding level's wrapper names in one file's text.
  class CallSearch {
   public:
    virtual ~CallSearch() = default;
    // (name index, the `call_hits` of that name) for each name the text is
    // searched for, by index.
    virtual std::vector<std::pair<size_t, std::vector<size_t>>> calls(std::string_view text) const = 0;
  };
  // The search of one level, made once for all its files. By default a text
  // is searched for each name it holds.
  virtual std::unique_ptr<CallSearch> call_search(std::span<const std::string_view> names) const;
};

// Infers the repository's wrappers from its walked files and Go parse
// records. A failing file is appended to `errors` once per level it fails at.
// `modules`: the files' modules when the caller has worked them out.
InferredWrappers infer_entity_wrappers(Files files, const std::vector<tarv_code_domain::FileParse>* go_parses,
                                       const route::ModuleQnames& plan, tarv_core::RepoId repo,
                                       std::vector<std::string>& errors, const WrapperSources& sources,
                                       const std::vector<grafts::FileModule>* modules = nullptr);

// The wrapper pass of one repository: mints nodes at wrapper call sites.
class WrapperPass {
 public:
  virtual ~WrapperPass() = default;
  virtual void mint(bool second_phase, lang_build::Groups& parses, Files files, tarv_core::RepoId repo,
                    const route::ModuleQnames& plan, std::vector<std::string>& errors) = 0;
  virtual void report(std::string_view label) const = 0;
};

class WrapperPassFactory {
 public:
  virtual ~WrapperPassFactory() = default;
  // The pass of the overlay's declared and the inferred wrappers, or none.
  virtual std::unique_ptr<WrapperPass> scan(const tarv_code_domain::tarv_config::LoadedConfig* overlay,
                                            InferredWrappers inferred, Files files,
                                            std::vector<std::string>& errors) const;
};

const WrapperSources& no_wrapper_sources();
const WrapperPassFactory& no_wrapper_pass();

}  // namespace tarv_engine::build::wrappers
