#pragma once
// Parse routing: every walked file goes to the parser its language names, on
// the worker pool, with the module qname the naming plan gives it. A failure
// inside one file becomes that file's parse error and never stops the others.
//
// Which parser a file goes to is the language table's (languages.h): a word
// whose parser is not built is routed to nothing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"
#include "engine/src/pipeline/steps/parse_entry.h"
#include "engine/src/pipeline/extractors/ui_nav.h"
#include "engine/src/pipeline/steps/walk.h"
#include "parsers/code/extractors/src/constants/constants.h"
#include "parsers/code/extractors/src/contracts/contracts.h"
#include "parsers/code/extractors/src/kit/anchor.h"

namespace tarv_engine::cache {
class ParseCache;
}

namespace tarv_engine::route {

// The module qname of every walked file. A file of the "c_cpp" group, a file
// without a parser and every file whose plain qname another file shares get
// the synthetic qname (their extension kept); every other file its path
// without extension.
struct ModuleQnames {
  absl::flat_hash_map<std::string, std::string> qnames;  // path -> qname

  static ModuleQnames plan(const std::vector<walk::WalkedFile>& files);
  // The planned qname, or `path_to_qname` for a path the plan does not hold.
  std::string qname_of(std::string_view path) const;
  // The NodeId of the file's MODULE node in the "code" domain.
  static tarv_core::NodeId module_id(const ModuleQnames& plan, std::string_view path, tarv_core::RepoId repo);
};

// The MODULE id of a file without a parser: its synthetic module qname.
tarv_core::NodeId synthetic_module_id(tarv_core::RepoId repo, std::string_view path);

// Whether a language word is one a parser exists for in this system (built
// into this engine or not). Files of other words have no parser.
bool has_parser(std::string_view lang);

// The parsers built into this engine.
const ParserTable& builtin_parsers();
// The entry function of a language word in `table`, or null.
ParseFn parser_for(std::string_view lang, const ParserTable& table = builtin_parsers());

// The repository knowledge of every parser that needs some, loaded by each
// parser from the walked files.
ParserContexts parser_contexts(const std::vector<walk::WalkedFile>& files);

// One routed file's parse record.
struct RoutedParse {
  size_t file = 0;  // index into the walked files
  std::string lang;
  tarv_code_domain::FileParse parse;
};

struct RouteStats {
  uint64_t parsed = 0;    // parsed now
  uint64_t reused = 0;    // served from the parse cache
  uint64_t failed = 0;    // parse errors
  uint64_t unrouted = 0;  // walked files with no built parser
  // Calls on HTTP-client receivers that the route extractor left out, over
  // the files parsed now (cached files are not extracted again).
  uint64_t ts_client_calls_skipped = 0;
  // What the UI navigation extractors counted over the files parsed now.
  ui_nav::NavCounters nav;
  // What the schema file extractors counted, a reused file as when it was read.
  SchemaTally schema;
};

// What anchoring and rehoming made of the kept records' nodes and reads.
struct RecordCensus {
  tarv_code_extractors::anchor::AnchorStats anchored;
  tarv_code_extractors::anchor::AccessStats access;
  uint64_t page_qnamed = 0;
  RecordCensus& operator+=(const RecordCensus& o) {
    anchored += o.anchored;
    access += o.access;
    page_qnamed += o.page_qnamed;
    return *this;
  }
};

struct RouteResult {
  std::vector<RoutedParse> parses;  // walk order
  std::vector<std::string> errors;  // "<path>: <reason>", walk order
  RouteStats stats;
  // The contract files found, counted in walk order.
  tarv_code_extractors::contracts::ContractCounts contracts;
  // By walk index, with a cache: the string constants of each file parsed
  // now or served from the cache (the scan kept in its entry); unset for
  // the others.
  std::vector<std::optional<tarv_code_extractors::constants::ConstTable>> consts;
  // Over the kept records, each counted on the worker that made or decoded
  // it while it was fresh.
  RecordCensus census;
};

// The string constants `f` declares; none for a file of no language. A
// failure inside the scan costs that file's constants only.
tarv_code_extractors::constants::ConstTable file_constants(const walk::WalkedFile& f);

// Parses the walked files on the pool with the parsers of `table`. With a
// cache, unchanged files are served from it and the cache records this
// build's use (its diff).
RouteResult route_files(const std::vector<walk::WalkedFile>& files, const ModuleQnames& plan,
                        const ParseContext& ctx, cache::ParseCache* cache,
                        const ParserTable& table = builtin_parsers());

}  // namespace tarv_engine::route
