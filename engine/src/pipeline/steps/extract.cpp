#include "engine/src/pipeline/steps/extract.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/evidence.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/imports.h"
#include "code-domain/src/naming/naming.h"
#include "code-domain/src/node_kind.h"
#include "core/src/confidence.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/shared_text.h"
#include "doc/src/entity_cells.h"
#include "engine/src/pipeline/extractors/config_files.h"
#include "engine/src/pipeline/languages/languages.h"
#include "engine/src/pipeline/extractors/messaging.h"
#include "engine/src/pipeline/steps/parallel.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/graphql/graphql.h"
#include "parsers/code/extractors/src/data_entities/data_entities.h"
#include "parsers/code/extractors/src/data_sources/data_sources.h"
#include "parsers/code/extractors/src/cron/cron.h"
#include "parsers/code/extractors/src/grpc/grpc.h"
#include "parsers/code/extractors/src/openapi_annot/openapi_annot.h"
#include "parsers/code/extractors/src/prefilter/prefilter.h"
#include "parsers/code/extractors/src/services/services.h"
#include "parsers/code/extractors/src/trpc/trpc.h"
#include "parsers/code/extractors/src/ts_routes/ts_routes.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_engine::extract {

std::optional<std::string_view> detect_language(std::string_view path) {
  const languages::Language* l = languages::of_path(path);
  if (!l) return std::nullopt;
  return l->word;
}

std::string_view build_group(std::string_view lang) {
  const languages::Language* l = languages::by_word(lang);
  return l ? l->group : lang;
}

std::string path_to_qname(std::string_view path) {
  size_t name_start = path.find_last_of("/\\");
  name_start = name_start == std::string_view::npos ? 0 : name_start + 1;
  std::string_view ext = languages::extension_of(path.substr(name_start));
  std::string_view stem = ext.empty() ? path : path.substr(0, path.size() - ext.size() - 1);
  std::string out;
  out.reserve(stem.size() + 8);
  for (char c : stem) {
    if (c == '/' || c == '\\')
      out += "::";
    else
      out.push_back(c);
  }
  return out;
}

std::string synthetic_module_qname(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (!seg.empty()) {
      if (!out.empty()) out += "::";
      out += seg;
    }
    i = j + 1;
  }
  return out;
}

void merge_nav(tarv_code_domain::CodeNav& target, const tarv_code_domain::CodeNav& source) {
  auto extend = [](auto& into, const auto& from) {
    for (const auto& [k, v] : from) into.insert_or_assign(k, v);
  };
  extend(target.node_names, source.node_names);
  extend(target.node_qnames, source.node_qnames);
  extend(target.node_kinds, source.node_kinds);
  extend(target.parents, source.parents);
  for (const auto& [parent, kids] : source.children) {
    auto& list = target.children[parent];
    list.insert(list.end(), kids.begin(), kids.end());
  }
  extend(target.field_types, source.field_types);
  extend(target.local_types, source.local_types);
  extend(target.facts, source.facts);
  extend(target.return_types, source.return_types);
  extend(target.method_sigs, source.method_sigs);
}

namespace {

namespace ex = tarv_code_extractors;

bool serves_ts_routes(std::string_view lang) {
  return lang == "typescript" || lang == "js" || lang == "vue" || lang == "angular" || lang == "react";
}

// What the line-scanning extractors hand over for anchoring and rehoming:
// the sites of the nodes they found, and the data, configuration and flag
// reads they tied to the module.
struct ScannedSites {
  std::vector<ex::anchor::Anchor> anchors;
  std::vector<ex::anchor::Site> data_access;
  std::vector<tarv_core::NodeId> data_keep;
  std::vector<ex::anchor::Site> config_reads;
  std::vector<ex::anchor::Site> flag_reads;
};

template <typename Item>
void append_items(std::vector<Item>& into, std::vector<Item>&& from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Every record of the repository stays alive until its graphs are built, and
// its cell and child lists move into the merged graph whole, so the slack of
// lists grown by doubling would cost memory for that long: a complete
// record's lists are fitted to their length.
void fit_to_size(tarv_code_domain::FileParse& fp) {
  fp.nodes.shrink_to_fit();
  fp.edges.shrink_to_fit();
  fp.imports.shrink_to_fit();
  fp.calls.shrink_to_fit();
  fp.unresolved.shrink_to_fit();
  for (auto& n : fp.nodes) n.cells.shrink_to_fit();
  for (auto& e : fp.edges) e.cells.shrink_to_fit();
  tarv_code_domain::CodeNav& nav = fp.nav;
  for (auto& [_, kids] : nav.children) kids.shrink_to_fit();
  for (auto& [_, facts] : nav.facts) facts.shrink_to_fit();
}

// A file whose plain qname another file shares keeps its extension in its
// qname (`lib::x.ts` beside `lib::x.js`), and its parser names the MODULE by
// that last segment. The module is named by the file's stem instead, so the
// qname reads as stem and extension and the import binders see the shared
// stem as one (`lib::x` with the extensions ts and js).
void name_module_by_stem(tarv_code_domain::FileParse& fp, std::string_view path, std::string_view lang,
                         std::string_view module_qname, tarv_core::NodeId module) {
  if (lang == "c_cpp" || module_qname == path_to_qname(path) || module_qname != synthetic_module_qname(path)) return;
  auto name = fp.nav.node_names.find(module);
  if (name == fp.nav.node_names.end()) return;
  std::string_view file = path.substr(path.find_last_of("/\\") + 1);
  std::string_view ext = languages::extension_of(file);
  if (ext.empty() || name.text() != file) return;
  fp.nav.node_names.insert_or_assign(module, file.substr(0, file.size() - ext.size() - 1));
}

// tRPC procedures and calls, and the hosts of the client links (recorded on
// the module as client-host facts of the "rpc" kind).
void apply_trpc(tarv_code_domain::FileParse& parse, std::string_view source, std::string_view path,
                tarv_core::NodeId module_id, tarv_core::RepoId repo, const ex::prefilter::FileNeedles& needles,
                ScannedSites& sites) {
  using ex::prefilter::Family;
  ex::trpc::TrpcNodes procedures, calls;
  if (needles.has(Family::TrpcRouter)) procedures = ex::trpc::extract_trpc_procedure_nodes(source, module_id, repo);
  if (needles.has(Family::TrpcCall)) calls = ex::trpc::extract_trpc_call_nodes(source, module_id, repo);
  if (!procedures.nodes.empty() || !calls.nodes.empty())
    tarv_core::diag::linef("[trpc] routers={} procedures={} calls={} callers={} anchors={} path={}",
                           procedures.routers, procedures.nodes.size(), calls.nodes.size(), calls.callers,
                           procedures.anchors.size() + calls.anchors.size(), path);
  for (ex::trpc::TrpcNodes* r : {&procedures, &calls}) {
    append_items(parse.nodes, std::move(r->nodes));
    append_items(sites.anchors, std::move(r->anchors));
    merge_nav(parse.nav, r->nav);
  }
  if (needles.has(Family::TrpcLink))
    for (auto& [host, line] : ex::trpc::trpc_client_hosts(source))
      parse.nav.record_fact(module_id, tarv_code_domain::NavFact::ClientHost{"rpc", std::move(host), line});
}

// GraphQL resolvers and operations, and the endpoints of the GraphQL clients
// of the TypeScript family (recorded on the module as client-host facts of
// the "graphql" kind).
void apply_graphql(tarv_code_domain::FileParse& parse, std::string_view source, std::string_view path,
                   std::string_view lang, tarv_core::NodeId module_id, tarv_core::RepoId repo,
                   const ex::prefilter::FileNeedles& needles, ScannedSites& sites) {
  using ex::prefilter::Family;
  namespace gq = ex::graphql;
  gq::GraphqlNodes resolvers, operations;
  // Under the debug switch every file is scanned, for the scan's counters.
  if (needles.has(Family::GraphqlResolver) || gq::graphql_debug())
    resolvers = gq::extract_graphql_resolver_nodes(source, lang, module_id, repo);
  if (needles.has(Family::GraphqlOperation))
    operations = gq::extract_graphql_operation_nodes(source, path, module_id, repo);
  for (gq::GraphqlNodes* r : {&resolvers, &operations}) {
    append_items(parse.nodes, std::move(r->nodes));
    append_items(sites.anchors, std::move(r->anchors));
    merge_nav(parse.nav, r->nav);
  }
  if (serves_ts_routes(lang) && needles.has(Family::GraphqlClientHost))
    for (auto& [host, line] : gq::graphql_client_hosts(source))
      parse.nav.record_fact(module_id, tarv_code_domain::NavFact::ClientHost{"graphql", std::move(host), line});
}

// The storage services a file uses, then the data entities it reads,
// writes or declares; every access site goes to the rehoming of the
// module's ACCESSES_DATA edges, and every declared entity keeps its edge.
void apply_data(tarv_code_domain::FileParse& parse, std::string_view source, std::string_view path,
                tarv_core::NodeId module_id, tarv_core::RepoId repo, const ex::prefilter::FileNeedles& needles,
                ScannedSites& sites) {
  namespace ev = tarv_code_domain::evidence;
  if (needles.has(ex::prefilter::Family::DataSource)) {
    ex::data_sources::DataSourceNodes sources =
        ex::data_sources::extract_data_source_nodes(source, path, module_id, repo);
    ev::stamp_missing(sources.edges, "extractor:data_sources");
    append_items(parse.nodes, std::move(sources.nodes));
    append_items(parse.edges, std::move(sources.edges));
    merge_nav(parse.nav, sources.nav);
  }
  auto [entities, access] = ex::data_entities::extract_data_entity_access(source, module_id, repo, &needles,
                                                                          ex::data_entities::lexicon_for_path(path));
  if (entities.nodes.empty()) return;
  ev::stamp_missing(entities.edges, "extractor:data_entities");
  append_items(parse.nodes, std::move(entities.nodes));
  append_items(parse.edges, std::move(entities.edges));
  merge_nav(parse.nav, entities.nav);
  // Line feeds before each offset, counted once for the file.
  std::vector<size_t> feeds;
  for (size_t i = source.find('\n'); i != std::string_view::npos; i = source.find('\n', i + 1)) feeds.push_back(i);
  for (const auto& s : access.sites) {
    const size_t line = static_cast<size_t>(std::lower_bound(feeds.begin(), feeds.end(), s.at) - feeds.begin());
    std::optional<std::string> mode;
    if (s.mode == 0) mode = "read";
    else if (s.mode == 1) mode = "write";
    sites.data_access.push_back({std::move(mode), s.entity, static_cast<uint32_t>(std::min<size_t>(line, UINT32_MAX))});
  }
  append_items(sites.data_keep, std::move(access.declared));
}

}  // namespace

void apply_cron(tarv_code_domain::FileParse& parse, std::string_view source, std::string_view path,
                tarv_core::NodeId module_id, tarv_core::RepoId repo) {
  ex::cron::CronNodes jobs = ex::cron::extract_cron_nodes(source, path, module_id, repo);
  tarv_code_domain::evidence::stamp_missing(jobs.edges, "extractor:cron");
  append_items(parse.nodes, std::move(jobs.nodes));
  append_items(parse.edges, std::move(jobs.edges));
  append_items(parse.unresolved, std::move(jobs.unresolved));
  merge_nav(parse.nav, jobs.nav);
}

void apply_cross_cutting_extractors(tarv_code_domain::FileParse& parse, std::string_view source,
                                    std::string_view path, std::string_view lang, tarv_core::NodeId module_id,
                                    tarv_core::RepoId repo, ExtractCounters* counters) {
  namespace ev = tarv_code_domain::evidence;
  namespace ec = tarv_code_domain::edge_category;

  // One scan of the text tells which line-scanning extractors can find
  // anything here; each of them hands over the sites of what it found.
  const ex::prefilter::FileNeedles needles = ex::prefilter::scan(source);
  ScannedSites sites;

  ex::services::ServicesOut services = ex::services::extract_service_nodes(source, lang, parse.nav, module_id, repo);
  ev::stamp_missing(services.edges, "extractor:services");
  append_items(parse.nodes, std::move(services.nodes));
  append_items(parse.edges, std::move(services.edges));
  merge_nav(parse.nav, services.nav);

  if (serves_ts_routes(lang)) {
    ex::ts_routes::TsRouteNodes routes = ex::ts_routes::extract_ts_backend_routes(source, path, module_id, repo);
    if (!routes.nodes.empty())
      tarv_core::diag::linef("[ts-routes] routes={} positioned={} any={} path={}", routes.nodes.size(),
                             routes.positioned, routes.any, path);
    if (counters) counters->ts_client_calls_skipped += routes.client_calls_skipped;
    append_items(parse.nodes, std::move(routes.nodes));
    append_items(parse.unresolved, std::move(routes.unresolved));
    merge_nav(parse.nav, routes.nav);
  }

  apply_graphql(parse, source, path, lang, module_id, repo, needles, sites);
  if (needles.has(ex::prefilter::Family::GrpcClientSuffix)) {
    ex::grpc::GrpcNodes clients = ex::grpc::extract_grpc_client_nodes(source, path, module_id, repo);
    append_items(parse.nodes, std::move(clients.nodes));
    append_items(sites.anchors, std::move(clients.anchors));
    merge_nav(parse.nav, clients.nav);
  }
  if (serves_ts_routes(lang)) apply_trpc(parse, source, path, module_id, repo, needles, sites);
  config_files::apply_code_extractors(parse, source, path, lang, module_id, repo, needles, sites.config_reads,
                                      sites.flag_reads);

  apply_data(parse, source, path, module_id, repo, needles, sites);
  const auto queue_callbacks =
      build::messaging::apply_extractors(parse, source, path, module_id, repo, needles, sites.anchors);
  if (needles.has(ex::prefilter::Family::Cron)) apply_cron(parse, source, path, module_id, repo);
  if (ui_nav::serves_ui_nav(lang)) {
    ui_nav::NavCounters nav;
    ui_nav::apply_ui_nav(parse, source, path, lang, module_id, repo, nav);
    if (counters) counters->nav += nav;
  }

  // API operations declared by annotations: their own nodes, no edges.
  ex::contracts::ContractNodes annotated = ex::openapi_annot::extract_annotated_ops(source, path, lang, parse, module_id, repo);
  append_items(parse.nodes, std::move(annotated.nodes));
  merge_nav(parse.nav, annotated.nav);

  const size_t before = parse.edges.size();
  const ev::Evidence anchor_record("extractor:anchor");
  ex::anchor::attach(parse, path, module_id, sites.anchors, &anchor_record);
  const tarv_core::Cell anchor_evidence = anchor_record.to_cell();
  for (size_t i = before; i < parse.edges.size(); ++i)
    if (!parse.edges[i].cell(tarv_code_domain::cell_type::EVIDENCE)) parse.edges[i].cells.push_back(anchor_evidence);
  build::messaging::bind_callbacks(parse, path, module_id, queue_callbacks);
  ex::anchor::rehome_to_owner(parse, path, module_id, ec::ACCESSES_DATA, sites.data_access, sites.data_keep,
                              "extractor:data_entities");
  ex::anchor::rehome_to_owner(parse, path, module_id, ec::READS_CONFIG, sites.config_reads, {}, "extractor:config");
  ex::anchor::rehome_to_owner(parse, path, module_id, ec::READS_CONFIG, sites.flag_reads, {},
                              "extractor:secrets_flags");
}

namespace {

// Offset of the first occurrence of `code` that starts in [from, to) of
// `text`; npos when there is none.
size_t find_starting_in(std::string_view text, std::string_view code, size_t from, size_t to) {
  if (code.size() > text.size()) return std::string_view::npos;
  to = std::min(to, text.size() - code.size() + 1);
  const char first = code.front();
  for (size_t at = from; at < to;) {
    const void* hit = std::memchr(text.data() + at, first, to - at);
    if (!hit) break;
    at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (text.compare(at, code.size(), code) == 0) return at;
    ++at;
  }
  return std::string_view::npos;
}

}  // namespace

std::pair<size_t, size_t> CodeSharer::line_span(int64_t row) {
  const std::string_view text(*file_);
  if (line_starts_.empty()) {
    line_starts_.push_back(0);
    for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
      line_starts_.push_back(i + 1);
  }
  if (row < 0 || static_cast<size_t>(row) >= line_starts_.size()) return {0, 0};
  const size_t r = static_cast<size_t>(row);
  return {line_starts_[r], r + 1 < line_starts_.size() ? line_starts_[r + 1] : text.size()};
}

void CodeSharer::share(tarv_core::Node& node) {
  namespace ct = tarv_code_domain::cell_type;
  if (!file_ || file_->empty()) return;
  for (auto& c : node.cells) {
    if (c.cell_type != ct::CODE || !c.payload.is_text() || c.payload.is_slice() || c.payload.empty()) continue;
    if (std::optional<tarv_core::CellPayload> shared =
            slice_of(*tarv_code_domain::cells::text_of(c), node.cell(ct::POSITION)))
      c.payload = std::move(*shared);
  }
}

std::optional<tarv_core::CellPayload> CodeSharer::slice_of(std::string_view code, const tarv_core::Cell* pos) {
  if (!file_ || file_->empty() || code.empty()) return std::nullopt;
  const std::string_view text(*file_);
  if (code.size() == text.size()) {
    if (code != text) return std::nullopt;
    return tarv_core::CellPayload::slice(tarv_core::PayloadKind::Text, file_, 0, text.size());
  }
  if (!pos) return std::nullopt;
  const std::optional<uint32_t> line = tarv_code_domain::cells::compact_position(*pos).start_line;
  if (!line) return std::nullopt;
  // Rows are 0-based; the row before is tried too, for a 1-based line.
  const int64_t start_row = *line;
  for (int64_t row : {start_row, start_row - 1}) {
    const auto [from, to] = line_span(row);
    const size_t at = find_starting_in(text, code, from, to);
    if (at != std::string_view::npos)
      return tarv_core::CellPayload::slice(tarv_core::PayloadKind::Text, file_, at, code.size());
  }
  return std::nullopt;
}

void share_code_text(tarv_code_domain::FileParse& parse, const tarv_core::SharedText& file) {
  spell_records(parse);
  if (!file || file->empty()) return;
  CodeSharer sharer(file);
  for (auto& node : parse.nodes) sharer.share(node);
}

void spell_records(tarv_code_domain::FileParse& parse) {
  namespace ct = tarv_code_domain::cell_type;
  namespace cells = tarv_code_domain::cells;
  for (auto& node : parse.nodes)
    for (auto& c : node.cells)
      if (c.cell_type == ct::POSITION && c.payload.is_json() && !c.payload.is_spelt())
        c.payload = cells::position_payload(*cells::stored_text(c));
  for (auto& edge : parse.edges)
    for (auto& c : edge.cells)
      if (c.cell_type == ct::EVIDENCE && c.payload.is_json() && !c.payload.is_spelt())
        c.payload = cells::evidence_payload(*cells::stored_text(c));
}

uint64_t parse_budget_ms(size_t source_bytes) {
  if (const char* env = std::getenv("TARV_PARSE_BUDGET_MS"); env && *env) {
    uint64_t ms = 0;
    auto [end, ec] = std::from_chars(env, env + std::strlen(env), ms);
    if (ec == std::errc() && *end == '\0') return ms;
  }
  // Ordinary files parse in well under a second even at a megabyte: two
  // seconds and two more per megabyte leave them a wide margin.
  return 2000 + source_bytes / 512;
}

route::ParseOutcome parse_one_as(route::ParseFn fn, std::string_view source, std::string_view path,
                                 std::string_view lang, std::string_view module_qname,
                                 const route::ParseContext& ctx, ExtractCounters* counters) {
  const uint64_t budget_ms = parse_budget_ms(source.size());
  bool cancelled = false, too_deep = false;
  uint64_t memory_passed = 0;
  auto result = parallel::quiet([&]() -> route::ParseOutcome {
    // The syntax trees of the file die with the parser's call: their blocks
    // go back all at once when it returns.
    tarv_ts::allocator::Arena arena;
    tarv_ts::ParseBudget budget(budget_ms);
    route::ParseOutcome r = fn(source, path, module_qname, ctx);
    cancelled = budget.cancelled();
    too_deep = budget.too_deep();
    memory_passed = budget.memory_passed();
    if (auto* fp = std::get_if<tarv_code_domain::FileParse>(&r)) {
      tarv_core::NodeId module =
          tarv_core::NodeId::from_parts("code", ctx.repo, tarv_code_domain::node_kind::MODULE, module_qname);
      name_module_by_stem(*fp, path, lang, module_qname, module);
      apply_cross_cutting_extractors(*fp, source, path, lang, module, ctx.repo, counters);
      // What the parser asserted without saying why carries the parser's
      // name, before the record is cached.
      std::string emitter = "parser:" + std::string(lang);
      tarv_code_domain::evidence::stamp_missing(fp->nodes, emitter);
      tarv_code_domain::evidence::stamp_missing(fp->edges, emitter);
      tarv_code_domain::attach_imports_cell(*fp, lang);
      fit_to_size(*fp);
    }
    return r;
  });
  // A cancelled parse is that file's failure, whatever the parser made of it.
  if (cancelled) return fmt::format("parse cancelled after {} ms", budget_ms);
  if (too_deep) return fmt::format("parse refused: brackets nest deeper than {} levels", tarv_ts::kMaxNesting);
  if (memory_passed) return fmt::format("parse refused: the parser took more than {} MiB", memory_passed >> 20);
  if (!result) return "parser failure: " + result.failure().message;
  return std::move(result).value();
}

route::ParseOutcome parse_one(std::string_view source, std::string_view path, std::string_view lang) {
  // "js" is the TypeScript parser's second word; it names no row of its own.
  std::string_view word = lang == "js" ? std::string_view("typescript") : lang;
  const languages::Language* row = languages::by_word(word);
  route::ParseFn fn = row ? languages::parser_of(*row) : nullptr;
  if (!fn) return "unsupported language: " + std::string(lang);
  std::string qname = word == "c_cpp" ? synthetic_module_qname(path) : path_to_qname(path);
  // A file parsed alone belongs to no repository: its ids use RepoId 0, and
  // no parser has repository knowledge (Go modules are taken as root-only).
  route::ParseContext ctx{tarv_core::RepoId(0), nullptr};
  return parse_one_as(fn, source, path, word, qname, ctx);
}

namespace {

std::string nodes_json(const tarv_code_domain::FileParse& fp) {
  std::string out;
  out.reserve(64 + fp.nodes.size() * 96);
  out.push_back('[');
  bool first = true;
  for (const auto& n : fp.nodes) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"id\":";
    tarv_core::json::append_u64(out, n.id.value);
    out += ",\"kind\":";
    auto kind = fp.nav.node_kinds.find(n.id);
    tarv_core::json::append_u64(out, kind == fp.nav.node_kinds.end() ? 0 : kind->second.value);
    out += ",\"name\":";
    auto name = fp.nav.node_names.find(n.id);
    tarv_core::json::append_string(out, name == fp.nav.node_names.end() ? std::string_view() : name.text());
    out += ",\"qname\":";
    auto qname = fp.nav.node_qnames.find(n.id);
    tarv_core::json::append_string(out, qname == fp.nav.node_qnames.end() ? std::string_view() : qname.text());
    out += ",\"confidence\":\"";
    out += tarv_core::confidence_text(n.confidence);
    out += "\"}";
  }
  out.push_back(']');
  return out;
}

}  // namespace

tarv_core::Result<std::string> parse_file_to_json(std::string_view source, std::string_view path,
                                                  std::string_view lang) {
  // The text is parsed from one shared copy, as in a build: the entities
  // slice their code out of it (nested declarations would otherwise each
  // copy the stretch around them), and the scanners take the lines of their
  // sites from one table.
  const tarv_core::SharedText text = tarv_core::make_shared_text(source);
  const tarv_code_domain::LineScope lines(*text);
  const tarv_doc::SharedSourceScope shared(text);
  route::ParseOutcome r = parse_one(*text, path, lang);
  if (auto* err = std::get_if<std::string>(&r)) return tarv_core::Error{std::move(*err)};
  return nodes_json(std::get<tarv_code_domain::FileParse>(r));
}

}  // namespace tarv_engine::extract
