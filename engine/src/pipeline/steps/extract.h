#pragma once
// Per-file extraction: which language a file is in, how its module is named,
// and the dispatch of one file's text to its language parser. Languages,
// their groups and their parsers are the language table's (languages.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/cell.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "core/src/result.h"
#include "engine/src/pipeline/steps/parse_entry.h"
#include "engine/src/pipeline/extractors/ui_nav.h"

namespace tarv_engine::extract {

// The language word of a path, from its extension or file name; none for a
// file of no known language. The words key a build's language groups.
std::optional<std::string_view> detect_language(std::string_view path);

// The build group a language word is built in: the TypeScript front ends
// with TypeScript, Kotlin with Java; every other word by itself.
std::string_view build_group(std::string_view lang);

// Module qname of a path: the last extension dropped, "/" and "\" written
// "::". "src/app/user.service.ts" gives "src::app::user.service".
std::string path_to_qname(std::string_view path);

// Module qname of a file without a parser and of every C and C++ file: the
// directory segments joined by "::", then "::" and the file name with its
// extension, so a header and its source never share a qname.
std::string synthetic_module_qname(std::string_view path);

// Extends every table of `target` with the entries of `source`; an entry of
// `source` replaces the target's entry for the same id, except that child
// lists are extended, so a node recorded under an existing parent joins its
// children instead of replacing them.
void merge_nav(tarv_code_domain::CodeNav& target, const tarv_code_domain::CodeNav& source);

// What the cross-cutting extractors counted for one file, summed by the
// repository build.
struct ExtractCounters {
  uint64_t ts_client_calls_skipped = 0;
  ui_nav::NavCounters nav;
};

// Runs the extractors that apply to every parsed source file over one
// file's record, in their fixed order: service classes, the server routes
// of the TypeScript family, GraphQL resolvers, operations and (TypeScript
// family) client hosts, gRPC client stubs, tRPC procedures, calls and
// client hosts of the TypeScript family, configuration reads, flags and
// commands, data sources and entities, queue consumers and producers,
// WebSocket handlers and clients, event emitters and handlers, scheduled
// jobs, then the anchoring of extracted
// nodes to their owners and the rehoming of module-level reads. One needle
// scan of the text decides which line-scanning extractors run at all. Edges the extractors
// and anchoring add without evidence carry their emitter.
void apply_cross_cutting_extractors(tarv_code_domain::FileParse& parse, std::string_view source,
                                    std::string_view path, std::string_view lang, tarv_core::NodeId module_id,
                                    tarv_core::RepoId repo, ExtractCounters* counters = nullptr);

// The scheduled jobs of one file (source or YAML) added to its record: job
// nodes, their SCHEDULES edges from the module (evidence "extractor:cron")
// and the references to their handlers.
void apply_cron(tarv_code_domain::FileParse& parse, std::string_view source, std::string_view path,
                tarv_core::NodeId module_id, tarv_core::RepoId repo);

// One file as the build parses it: the parser `fn` of the file's language,
// then the cross-cutting extractors. An exception inside any of it comes
// back as the failure text; a parse that outruns its time budget (see
// `parse_budget_ms`) as "parse cancelled after <n> ms".
route::ParseOutcome parse_one_as(route::ParseFn fn, std::string_view source, std::string_view path,
                                 std::string_view lang, std::string_view module_qname,
                                 const route::ParseContext& ctx, ExtractCounters* counters = nullptr);

// Turns every CODE text cell of `parse` that is a stretch of `file` into a
// slice of it, so the record's code shares the one file text instead of
// holding copies; the bytes stay what they were. A node's code is looked for
// where its POSITION says it starts (or as the whole file); code that is not
// found there, such as a redacted declaration, keeps its own bytes.
// Its POSITION and EVIDENCE cells become spelt payloads of the same bytes
// first (`spell_records`).
void share_code_text(tarv_code_domain::FileParse& parse, const tarv_core::SharedText& file);
// Spells the JSON POSITION and EVIDENCE cells of `parse` (one a node and one
// an edge, most of them) around their lines, so a file's share one template
// instead of each holding its own text.
void spell_records(tarv_code_domain::FileParse& parse);

// `share_code_text` node by node, for nodes of one file that come from
// elsewhere than a parse record (a decoded build snapshot).
class CodeSharer {
 public:
  explicit CodeSharer(tarv_core::SharedText file) : file_(std::move(file)) {}
  void share(tarv_core::Node& node);
  // CODE text `code` of a node whose POSITION cell is `pos` (null for none)
  // as a slice of the file, when the file holds it there; none otherwise.
  std::optional<tarv_core::CellPayload> slice_of(std::string_view code, const tarv_core::Cell* pos);

 private:
  // Bytes [start, end) of the 0-based `row`; an empty range past the end.
  std::pair<size_t, size_t> line_span(int64_t row);

  tarv_core::SharedText file_;
  std::vector<size_t> line_starts_;  // filled on first use
};

// The budget of one file's parse in milliseconds of the parsing thread's
// processor time, so that a busy machine cancels nothing an idle one would
// parse; 0 for none. Set by TARV_PARSE_BUDGET_MS (0 turns it off), else a
// few seconds, more for a larger file: a file of deeply nested code can otherwise hold a worker for
// many seconds and much memory.
uint64_t parse_budget_ms(size_t source_bytes);

// One file's text parsed in isolation by the parser `lang` names ("js" is
// the TypeScript parser's), with its module qname derived from the path
// (synthetic for "c_cpp") and Go modules taken as root-only. Fails with
// "unsupported language: <lang>" for a name without a built parser, else
// with the parser's own message. Reads and writes no file.
route::ParseOutcome parse_one(std::string_view source, std::string_view path, std::string_view lang);

// The answer of `parse_file_to_json`: the nodes of `parse_one`'s record as
// a JSON array of {"id", "kind", "name", "qname", "confidence"}, in the
// record's node order; or `parse_one`'s failure text.
tarv_core::Result<std::string> parse_file_to_json(std::string_view source, std::string_view path,
                                                  std::string_view lang);

}  // namespace tarv_engine::extract
