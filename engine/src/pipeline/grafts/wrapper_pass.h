#pragma once
// The wrapper pass: a repository's own helpers that make HTTP calls, send or
// receive messages or reach a data entity, declared in `[[wrapper]]` stanzas
// or inferred from its Go code. `scan` finds every call of each wrapper by
// plain text scanning and reads its literal arguments; `mint` turns the
// usable call sites into facts of the files' parse records, as an extractor
// would have, so they reach the graph builds and resolvers like any other.
//
// The scanners are bounded views over the text: argument regions stop after
// 2048 bytes, generic brackets after 256, and a file keeps at most 32 hits
// per verb and stanza.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/cell.h"
#include "engine/src/pipeline/grafts/wrappers.h"

namespace tarv_engine::external::wrappers {

namespace tc = tarv_code_domain::tarv_config;

enum class WrapperKind : uint8_t { Http = 0, QueueProducer = 1, QueueConsumer = 2, DataEntity = 3 };
std::optional<WrapperKind> wrapper_kind(std::string_view text);

// One usable wrapper: a declared stanza (by its ordinal among all
// `[[wrapper]]` stanzas of the file) or an inferred one (by its definition).
struct Stanza {
  std::optional<tc::WrapperDecl> owned;  // inferred stanzas own their declaration
  const tc::WrapperDecl* borrowed = nullptr;
  uint64_t ordinal = 0;
  std::string definition_file;
  uint32_t definition_line = 0;  // 0-based
  WrapperKind kind = WrapperKind::Http;

  bool inferred() const { return owned.has_value(); }
  const tc::WrapperDecl& decl() const { return owned ? *owned : *borrowed; }
  tarv_core::Cell origin_cell() const;
  tarv_code_domain::evidence::Evidence evidence(std::string_view file, uint32_t line) const;
  tarv_core::Confidence confidence() const;
};

struct Hit {
  std::optional<std::string_view> method;  // the member verb of a receiver call
  size_t start = 0;                         // the matched name
  size_t open = 0;                          // its opening parenthesis
};

struct ArgRegion {
  std::string_view args;
  std::optional<size_t> close;  // the closer's offset; none when the window ended first
};

struct Lit {
  std::string_view text;
  char quote = '"';  // the quote byte, or ':' for a symbol
};

namespace read {
struct Commented {};
struct NonLiteral {};
struct Invalid {};
struct Http {
  std::string method;
  std::string path;
  std::optional<std::string> raw;
  std::optional<std::string> template_;
};
struct Topic {
  std::string name;
};
struct Entity {
  std::string name;
};
}  // namespace read
using Read = std::variant<read::Commented, read::NonLiteral, read::Invalid, read::Http, read::Topic, read::Entity>;

struct Site {
  Read read;
  size_t stanza = 0;
  size_t offset = 0;
  uint32_t column = 0;  // 1-based byte column
  uint32_t line = 0;    // 0-based
  bool from_member = false;
};

struct FileSites {
  std::vector<Site> sites;
  std::string language;
  size_t file = 0;
};

// stanzas, sites, minted, duplicate, skipped_nonliteral, skipped_comment,
// skipped_invalid, http, queue_producer, queue_consumer, data_entity, receiver.
struct Counters {
  std::array<uint64_t, 12> n{};
  enum : size_t {
    kStanzas, kSites, kMinted, kDuplicate, kNonLiteral, kComment, kInvalid,
    kHttp, kQueueProducer, kQueueConsumer, kDataEntity, kReceiver
  };
  Counters& operator+=(const Counters& o) {
    for (size_t i = 0; i < n.size(); ++i) n[i] += o.n[i];
    return *this;
  }
};

struct CallIndex;

class WrapperPass : public build::wrappers::WrapperPass {
 public:
  // Nothing when there is no declared stanza and inference found and counted
  // nothing.
  static std::unique_ptr<WrapperPass> scan(const tc::LoadedConfig* config, build::wrappers::InferredWrappers inferred,
                                           build::wrappers::Files files, std::vector<std::string>& log);
  void mint(bool second_phase, build::lang_build::Groups& parses, build::wrappers::Files files,
            tarv_core::RepoId repo, const tarv_engine::route::ModuleQnames& plan,
            std::vector<std::string>& errors) override;
  void report(std::string_view label) const override;

  std::vector<Stanza> stanzas;
  std::vector<FileSites> files;
  Counters declared, inferred;
  uint64_t wrappers = 0, direct = 0, forwarding = 0, shadowed_by_overlay = 0, skipped_ambiguous = 0,
           skipped_unparsed = 0;
  bool has_declared = false;

 private:
  Counters& side(size_t stanza) { return stanzas[stanza].inferred() ? inferred : declared; }
  void scan_file(std::string_view path, std::string_view text, size_t index, const CallIndex& calls);
};

// The pass factory the post-cache grafts call.
const build::wrappers::WrapperPassFactory& overlay_wrapper_pass();

std::vector<Hit> call_hits(std::string_view text, std::string_view name, bool receiver);
// What `call_hits(text, name, false)` gives for each of many names, from one
// pass over a text: a search per name reads a file once for each of many
// wrappers. A name that is not a run of identifier bytes is searched alone.
class CallFinder {
 public:
  explicit CallFinder(std::span<const std::string_view> names);
  // (name index, its hits) for each name with a hit in `text`, by index.
  std::vector<std::pair<size_t, std::vector<Hit>>> find(std::string_view text) const;

 private:
  absl::flat_hash_map<std::string_view, size_t> words_;  // each name's first index
  std::vector<std::pair<size_t, std::string_view>> others_;
  std::vector<std::pair<size_t, size_t>> repeats_;  // (index, index of its first place)
};
ArgRegion arg_region(std::string_view text, size_t start);
std::vector<std::string_view> split_args(std::string_view args);
std::optional<Lit> literal(std::string_view arg);
bool is_commented(std::string_view line_prefix);
bool is_definition(std::string_view line_prefix, std::string_view args, std::string_view after);
bool typed_params(std::string_view args);
// The JSON string literal of a text.
std::string json_str(std::string_view text);

}  // namespace tarv_engine::external::wrappers
