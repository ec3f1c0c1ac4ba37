#include "engine/src/pipeline/steps/route.h"

#include <algorithm>
#include <memory>
#include <set>
#include <tuple>

#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/naming.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/compact.h"
#include "doc/src/entity_cells.h"
#include "engine/src/pipeline/steps/cache.h"
#include "engine/src/pipeline/extractors/data_files.h"
#include "engine/src/pipeline/extractors/config_files.h"
#include "engine/src/pipeline/steps/extract.h"
#include "engine/src/pipeline/languages/languages.h"
#include "engine/src/pipeline/steps/parallel.h"
#include "engine/src/pipeline/steps/route_branches.h"
#include "graph/src/build_tasks.h"
#include "parsers/code/extractors/src/prisma/prisma.h"

namespace tarv_engine::route {

using tarv_code_domain::FileParse;
using tarv_code_extractors::constants::ConstTable;
using tarv_core::NodeId;
using tarv_core::RepoId;

namespace {

struct FileOutcome {
  enum class Kind : uint8_t { Unrouted, Parsed, Reused, Failed } kind = Kind::Unrouted;
  std::string lang;
  FileParse parse;
  std::string error;  // why it failed, without the path
  // The cache's packed copy of a fresh parse, made on the worker rather than
  // on the calling thread.
  std::optional<cache::PackedEntry> entry;
  extract::ExtractCounters counters;
  // What the parser or extractor noted beside the record; its losses count
  // only when the file is kept.
  FileNotes notes;
  // A contract file's result, for the per-repository counts.
  std::optional<tarv_code_extractors::contracts::ContractNodes> contract;
  // The string constants the file declares, when routing learnt them.
  std::optional<ConstTable> consts;
  RecordCensus census;  // of a kept record
};

bool kept(const FileOutcome& o) { return o.kind == FileOutcome::Kind::Parsed || o.kind == FileOutcome::Kind::Reused; }

// A JSON or YAML file through its contract extractors.
FileOutcome branch_file(Branched b) {
  FileOutcome o;
  o.lang = std::move(b.lang);
  o.contract = std::move(b.contract);
  if (b.parse) {
    o.kind = FileOutcome::Kind::Parsed;
    o.parse = std::move(*b.parse);
  }
  return o;
}

// A file of a language without a parser whose text a file extractor reads.
FileOutcome extract_file(std::string_view word, ParseFn extract, const walk::WalkedFile& f,
                         const ModuleQnames& plan, const ParseContext& ctx) {
  FileOutcome o;
  o.lang = std::string(word);
  ParseContext file_ctx = ctx;
  file_ctx.notes = &o.notes;
  auto r = parallel::quiet([&] { return extract(f.text(), f.path, plan.qname_of(f.path), file_ctx); });
  if (!r) {
    o.kind = FileOutcome::Kind::Failed;
    o.error = "extractor failure: " + r.failure().message;
    return o;
  }
  ParseOutcome out = std::move(r).value();
  if (auto* err = std::get_if<std::string>(&out)) {
    o.kind = FileOutcome::Kind::Failed;
    o.error = std::move(*err);
    return o;
  }
  o.kind = FileOutcome::Kind::Parsed;
  o.parse = std::move(std::get<FileParse>(out));
  const std::string emitter = "extractor:" + o.lang;
  tarv_code_domain::evidence::stamp_missing(o.parse.nodes, emitter);
  tarv_code_domain::evidence::stamp_missing(o.parse.edges, emitter);
  return o;
}

// A data file without a language (an SQL migration, a Prisma schema, a JSON
// Schema document): its extractor's record, or nothing when the file is no
// data file or its extractor found nothing.
FileOutcome extract_data(const walk::WalkedFile& f, const ModuleQnames& plan, const ParseContext& ctx,
                         const std::optional<std::string>& prisma_provider) {
  FileOutcome o;
  auto r = parallel::quiet(
      [&] { return build::data_files::extract_data_file(f, plan.qname_of(f.path), ctx.repo, prisma_provider); });
  if (!r) {
    o.kind = FileOutcome::Kind::Failed;
    o.error = "extractor failure: " + r.failure().message;
    return o;
  }
  std::optional<build::data_files::DataFile> d = std::move(r).value();
  if (!d) return o;
  o.kind = FileOutcome::Kind::Parsed;
  o.lang = std::move(d->lang);
  o.parse = std::move(d->parse);
  tarv_code_domain::evidence::stamp_missing(o.parse.nodes, d->emitter);
  tarv_code_domain::evidence::stamp_missing(o.parse.edges, d->emitter);
  return o;
}

// An Angular component template: its links, recorded from the module of the
// component source beside it ("nav template links"). Cheap and never
// cached, like the file extractors.
FileOutcome route_template(const walk::WalkedFile& f, const ModuleQnames& plan, const ParseContext& ctx) {
  FileOutcome o;
  auto component = ui_nav::template_component(f.path);
  if (!component) return o;
  const NodeId module = ModuleQnames::module_id(plan, *component, ctx.repo);
  auto r = parallel::quiet([&] { return ui_nav::template_links(f.text(), module, o.counters.nav); });
  if (!r) {
    o.kind = FileOutcome::Kind::Failed;
    o.error = "nav template links failure: " + r.failure().message;
    return o;
  }
  if (!r.value()) return o;
  o.kind = FileOutcome::Kind::Parsed;
  o.lang = "angular";
  o.parse = std::move(*r.value());
  return o;
}

// Nothing found stands for no record: a reader that made a record without
// nodes found nothing.
FileOutcome found_nodes(FileOutcome o) {
  if (o.kind == FileOutcome::Kind::Parsed && o.parse.nodes.empty()) o.kind = FileOutcome::Kind::Unrouted;
  return o;
}

template <typename Item>
void append_moved(std::vector<Item>& into, std::vector<Item>& from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Adds `from` to `into`, two records of one file. A node both hold (the
// file's module node) stays once, with the cells only the later copy
// carries added; an edge both hold stays once.
void absorb(FileParse& into, FileParse&& from) {
  absl::flat_hash_map<NodeId, size_t> at;
  for (size_t i = 0; i < into.nodes.size(); ++i) at.emplace(into.nodes[i].id, i);
  for (auto& n : from.nodes) {
    auto [it, fresh] = at.emplace(n.id, into.nodes.size());
    if (fresh) {
      into.nodes.push_back(std::move(n));
      continue;
    }
    tarv_core::Node& kept = into.nodes[it->second];
    for (auto& c : n.cells)
      if (!kept.cell(c.cell_type)) kept.cells.push_back(std::move(c));
  }
  auto key = [](const tarv_core::Edge& e) { return std::tuple(e.from.value, e.to.value, e.category); };
  std::set<std::tuple<uint64_t, uint64_t, tarv_core::EdgeCategoryId>> edges;
  for (const auto& e : into.edges) edges.insert(key(e));
  for (auto& e : from.edges)
    if (edges.insert(key(e)).second) into.edges.push_back(std::move(e));
  append_moved(into.imports, from.imports);
  append_moved(into.calls, from.calls);
  append_moved(into.unresolved, from.unresolved);
  extract::merge_nav(into.nav, from.nav);
  into.accessors.insert(from.accessors.begin(), from.accessors.end());
}

// One outcome of what every reader of a file made of it, in their order: the
// records of those that found something merged into the first one's, with
// its language word. A reader that failed beside one that found something
// costs only its own share, listed among the file's parse errors; when none
// found anything, the first failure is the file's.
FileOutcome merged(std::vector<FileOutcome> parts) {
  FileOutcome out;
  for (FileOutcome& p : parts) {
    out.counters.nav += p.counters.nav;
    out.notes.schema += p.notes.schema;
    if (p.contract) out.contract = std::move(p.contract);
    if (p.kind != FileOutcome::Kind::Parsed) continue;
    if (out.kind != FileOutcome::Kind::Parsed) {
      out.kind = FileOutcome::Kind::Parsed;
      out.lang = std::move(p.lang);
      out.parse = std::move(p.parse);
    } else {
      absorb(out.parse, std::move(p.parse));
    }
    append_moved(out.notes.losses, p.notes.losses);
  }
  for (FileOutcome& p : parts) {
    if (p.kind != FileOutcome::Kind::Failed) continue;
    if (out.kind == FileOutcome::Kind::Parsed) {
      out.notes.losses.push_back(std::move(p.error));
    } else if (out.kind == FileOutcome::Kind::Unrouted) {
      out.kind = FileOutcome::Kind::Failed;
      out.error = std::move(p.error);
    }
  }
  return out;
}

// A file of no language goes to every reader that applies to it: API
// contracts (JSON and YAML), scheduled jobs (YAML), configuration,
// infrastructure and manifests, Angular templates, then data files. A
// Kubernetes CronJob manifest is both a job and a configuration file.
FileOutcome route_unnamed(const walk::WalkedFile& f, const ModuleQnames& plan, const ParseContext& ctx,
                          const std::optional<std::string>& prisma_provider) {
  std::vector<FileOutcome> parts;
  auto b = parallel::quiet([&] { return route_branches(f, ctx.repo); });
  if (!b) {
    FileOutcome failed;
    failed.kind = FileOutcome::Kind::Failed;
    failed.error = "extractor failure: " + b.failure().message;
    parts.push_back(std::move(failed));
  } else if (std::optional<Branched> branched = std::move(b).value(); branched && branched->parse) {
    parts.push_back(branch_file(std::move(*branched)));
  }
  if (const languages::FileExtractor* fx = languages::file_extractor_of(f.path))
    parts.push_back(found_nodes(extract_file(fx->word, fx->extract, f, plan, ctx)));
  if (config_files::Kind kind = config_files::kind_of(f.path); kind != config_files::Kind::None)
    parts.push_back(
        found_nodes(extract_file(config_files::word_of(kind), &config_files::extract_routed, f, plan, ctx)));
  if (ui_nav::template_component(f.path)) parts.push_back(route_template(f, plan, ctx));
  parts.push_back(extract_data(f, plan, ctx, prisma_provider));
  if (parts.size() == 1) return std::move(parts.front());
  return merged(std::move(parts));
}

// A file of no language whose readers read nothing but the file: its record
// is kept in the parse cache. Those are JSON files that only the contract
// and JSON Schema extractors read, Dockerfiles and dotenv files. A reused
// Dockerfile or dotenv file does not print its "[config] defined=" summary
// again, as a reused source file does not print its extractors' lines.
// Manifests, settings files and YAML print their own lines as they are read,
// and a Prisma schema reads the provider the repository's other schemas
// declare: they are read again on every build.
bool caches_unnamed(const walk::WalkedFile& f) {
  if (languages::file_extractor_of(f.path) || ui_nav::template_component(f.path)) return false;
  switch (config_files::kind_of(f.path)) {
    case config_files::Kind::None: return tarv_core::ascii::iends_with(f.path, ".json");
    case config_files::Kind::Dockerfile:
    case config_files::Kind::Dotenv: return !tarv_code_extractors::prisma::is_prisma_schema(f.path);
    default: return false;
  }
}

// What the build counts of a file beside its record, kept with its cache
// entry so that a reused file counts as a read one does: the schema tally,
// then the contract result's kind, feature, counters and node ids. Empty
// when there is nothing to count.
std::string side_of(const FileOutcome& o) {
  const SchemaTally& t = o.notes.schema;
  if (t.empty() && !o.contract) return {};
  size_t size = 4 * 8 + 1;
  const auto* c = o.contract ? &*o.contract : nullptr;
  if (c) size += 1 + 1 + (c->feature ? 8 + c->feature->size() : 0) + 4 * 8 + 8 + 8 * c->nodes.size();
  std::string out(size, '\0');
  tarv_core::CompactWriter w(out.data());
  w.u64(t.proto_messages);
  w.u64(t.proto_fields);
  w.u64(t.avro_records);
  w.u64(t.avro_fields);
  w.u8(c ? 1 : 0);
  if (!c) return out;
  w.u8(static_cast<uint8_t>(c->kind));
  w.u8(c->feature ? 1 : 0);
  if (c->feature) w.text(*c->feature);
  w.u64(c->ops_with_fields);
  w.u64(c->fields);
  w.u64(c->refs_resolved);
  w.u64(c->refs_external);
  w.u64(c->nodes.size());
  for (const auto& n : c->nodes) w.u64(n.id.value);
  return out;
}

// Puts a side text back into `o`; false when it does not read.
bool read_side(std::string_view side, RepoId repo, FileOutcome& o) {
  if (side.empty()) return true;
  tarv_core::CompactReader r(side);
  SchemaTally& t = o.notes.schema;
  uint8_t has_contract = 0;
  if (!r.u64(t.proto_messages) || !r.u64(t.proto_fields) || !r.u64(t.avro_records) || !r.u64(t.avro_fields) ||
      !r.u8(has_contract))
    return false;
  if (!has_contract) return r.remaining() == 0;
  tarv_code_extractors::contracts::ContractNodes c;
  uint8_t kind = 0, has_feature = 0;
  uint64_t ids = 0;
  using tarv_code_extractors::contracts::ContractKind;
  if (!r.u8(kind) || !r.u8(has_feature)) return false;
  if (kind > static_cast<uint8_t>(ContractKind::feature_yaml) && kind != static_cast<uint8_t>(ContractKind::none))
    return false;
  c.kind = static_cast<ContractKind>(kind);
  if (has_feature && !r.text(c.feature.emplace())) return false;
  if (!r.u64(c.ops_with_fields) || !r.u64(c.fields) || !r.u64(c.refs_resolved) || !r.u64(c.refs_external) ||
      !r.u64(ids) || ids > r.remaining() / 8)
    return false;
  c.nodes.reserve(ids);
  for (uint64_t i = 0; i < ids; ++i) {
    uint64_t id = 0;
    if (!r.u64(id)) return false;
    c.nodes.push_back(tarv_core::Node{NodeId(id), repo, tarv_core::Confidence::Strong, {}});
  }
  if (r.remaining() != 0) return false;
  o.contract = std::move(c);
  return true;
}

}  // namespace

ConstTable file_constants(const walk::WalkedFile& f) {
  if (!f.language) return ConstTable();
  auto r = parallel::quiet([&] { return ConstTable::scan_file(f.text(), f.language->word); });
  return r ? std::move(r).value() : ConstTable();
}

namespace {

// A file whose record the cache may keep: served from `cache` when its
// entry holds, else read by `read` and, when read whole (no losses), packed
// for the cache. `lang` is the word the entry is stored under; empty for a
// file of no language, whose word its readers give.
template <typename Read>
FileOutcome cached_read(const walk::WalkedFile& f, std::string_view lang, std::string qname,
                        const cache::ParseCache* cache, RepoId repo, Read&& read) {
  if (!cache) return read();
  // The walk's checksum of the text: the entry's key, not hashed again.
  const uint64_t hash = f.sum.lo;
  std::optional<cache::Hit> hit = cache->lookup_any(f.path, hash, qname);
  if (hit && (lang.empty() || hit->lang == lang)) {
    FileOutcome o;
    if (read_side(hit->side, repo, o)) {
      o.kind = FileOutcome::Kind::Reused;
      o.lang = std::move(hit->lang);
      o.parse = std::move(hit->parse);
      return o;
    }
  }
  FileOutcome o = read();
  if (o.kind == FileOutcome::Kind::Parsed && o.notes.losses.empty())
    o.entry = cache::PackedEntry::pack(hash, o.lang, std::move(qname), o.parse, side_of(o));
  return o;
}
}  // namespace

bool has_parser(std::string_view lang) {
  const languages::Language* l = languages::by_word(lang);
  return l && l->has_parser;
}

const ParserTable& builtin_parsers() { return languages::builtin_parsers(); }

ParseFn parser_for(std::string_view lang, const ParserTable& table) {
  for (const auto& [word, fn] : table)
    if (word == lang) return fn;
  return nullptr;
}

ParserContexts parser_contexts(const std::vector<walk::WalkedFile>& files) {
  return languages::load_contexts(files);
}

ModuleQnames ModuleQnames::plan(const std::vector<walk::WalkedFile>& files) {
  ModuleQnames p;
  p.qnames.reserve(files.size());
  // First the plain qname of every file that keeps one, counting clashes.
  absl::flat_hash_map<std::string, uint32_t> uses;
  std::vector<std::pair<const std::string*, std::string>> plain;
  for (const auto& f : files) {
    const languages::Language* lang = f.language;
    if (!lang || !lang->has_parser || lang->word == "c_cpp") {
      p.qnames.insert_or_assign(f.path, extract::synthetic_module_qname(f.path));
      continue;
    }
    std::string q = extract::path_to_qname(f.path);
    ++uses[q];
    plain.emplace_back(&f.path, std::move(q));
  }
  for (auto& [path, q] : plain) {
    if (uses[q] > 1)
      p.qnames.insert_or_assign(*path, extract::synthetic_module_qname(*path));
    else
      p.qnames.insert_or_assign(*path, std::move(q));
  }
  return p;
}

std::string ModuleQnames::qname_of(std::string_view path) const {
  auto it = qnames.find(absl::string_view(path.data(), path.size()));
  if (it != qnames.end()) return it->second;
  return extract::path_to_qname(path);
}

NodeId ModuleQnames::module_id(const ModuleQnames& plan, std::string_view path, RepoId repo) {
  return NodeId::from_parts("code", repo, tarv_code_domain::node_kind::MODULE, plan.qname_of(path));
}

NodeId synthetic_module_id(RepoId repo, std::string_view path) {
  return NodeId::from_parts("code", repo, tarv_code_domain::node_kind::MODULE, extract::synthetic_module_qname(path));
}

RouteResult route_files(const std::vector<walk::WalkedFile>& files, const ModuleQnames& plan,
                        const ParseContext& ctx, cache::ParseCache* cache, const ParserTable& table) {
  std::vector<size_t> order(files.size());
  for (size_t i = 0; i < files.size(); ++i) order[i] = i;
  const cache::ParseCache* lookup_cache = cache;
  const std::optional<std::string> prisma_provider = build::data_files::shared_prisma_provider(files);
  // Each outcome is made in its own place, on the worker that routes its
  // file: gathering a record of this size after the map would cost a serial
  // move of every one, and an outcome is large enough that making them all
  // up front, empty, would be a serial stretch of its own.
  std::vector<std::unique_ptr<FileOutcome>> outcomes(files.size());
  auto route_one = [&](size_t i) {
    FileOutcome o;
    const walk::WalkedFile& f = files[i];
    // The file's scanners take the lines of their sites from one table.
    const tarv_code_domain::LineScope lines(f.text());
    const languages::Language* lang = f.language;
    ParseFn fn = lang && lang->has_parser ? parser_for(lang->word, table) : nullptr;
    if (!fn && lang) {
      if (ParseFn ex = languages::extractor_of(*lang)) {
        auto read = [&] { return extract_file(lang->word, ex, f, plan, ctx); };
        if (!languages::extractor_cached(*lang)) return read();
        return cached_read(f, lang->word, plan.qname_of(f.path), lookup_cache, ctx.repo, read);
      }
    }
    if (!lang) {
      auto read = [&] { return route_unnamed(f, plan, ctx, prisma_provider); };
      if (!caches_unnamed(f)) return read();
      return cached_read(f, {}, plan.qname_of(f.path), lookup_cache, ctx.repo, read);
    }
    if (!fn) return o;
    o.lang = std::string(lang->word);
    std::string qname = plan.qname_of(f.path);
    uint64_t hash = 0;
    if (lookup_cache) {
      hash = f.sum.lo;
      // Decoded straight into the form `share_code_text` gives a fresh parse.
      std::string consts;
      if (auto cached = lookup_cache->lookup(f.path, hash, o.lang, qname, &f.shared, &consts)) {
        o.kind = FileOutcome::Kind::Reused;
        o.parse = std::move(*cached);
        o.parse.nav.pack_texts();
        o.consts = tarv_code_extractors::constants::read_consts(consts);
        return o;
      }
    }
    ParseContext file_ctx = ctx;
    file_ctx.notes = &o.notes;
    // Entities slice their code out of the shared text as they are recorded.
    const tarv_doc::SharedSourceScope shared_source(f.shared);
    ParseOutcome r = extract::parse_one_as(fn, f.text(), f.path, o.lang, qname, file_ctx, &o.counters);
    if (auto* err = std::get_if<std::string>(&r)) {
      o.kind = FileOutcome::Kind::Failed;
      o.error = std::move(*err);
      return o;
    }
    o.kind = FileOutcome::Kind::Parsed;
    o.parse = std::move(std::get<FileParse>(r));
    o.parse.nav.pack_texts();
    extract::share_code_text(o.parse, f.shared);
    // A record that lists losses is parsed again on every build, which
    // reports them again.
    if (lookup_cache) {
      // Scanned here, the file's constants are kept with its entry.
      o.consts = file_constants(f);
      if (o.notes.losses.empty())
        o.entry = cache::PackedEntry::pack(hash, o.lang, std::move(qname), o.parse, {}, f.shared.get(),
                                           tarv_code_extractors::constants::consts_bytes(*o.consts));
    }
    return o;
  };
  // The files start largest first: a few files of megabytes (generated
  // tables) parse for most of a second each, and one met last would leave
  // the other workers idle while it runs. Outcomes keep their walk order.
  std::vector<uint64_t> cost(files.size());
  for (size_t i = 0; i < files.size(); ++i) cost[i] = files[i].text().size();
  parallel::par_map_costliest_first(order, cost, [&](size_t i) {
    FileOutcome& o = *(outcomes[i] = std::make_unique<FileOutcome>(route_one(i)));
    if (kept(o))
      o.census = RecordCensus{tarv_code_extractors::anchor::census(o.parse),
                              tarv_code_extractors::anchor::access_census(o.parse), ui_nav::page_qnamed(o.parse)};
    return true;
  });

  // The counts, messages and cache lists are gathered in walk order; the
  // records and constants, moved one after another, would be a serial
  // stretch of their own: they are moved into place on the pool after.
  RouteResult out;
  std::vector<size_t> kept_at;  // the walk index of each kept record
  kept_at.reserve(files.size());
  std::vector<std::string> reused;
  std::vector<std::pair<std::string, cache::PackedEntry>> fresh;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    FileOutcome& o = *outcomes[i];
    if (o.contract) out.contracts.record(*o.contract);
    switch (o.kind) {
      case FileOutcome::Kind::Unrouted:
        ++out.stats.unrouted;
        out.stats.nav += o.counters.nav;
        continue;
      case FileOutcome::Kind::Failed:
        ++out.stats.failed;
        out.errors.push_back(files[i].path + ": " + o.error);
        continue;
      case FileOutcome::Kind::Reused:
        ++out.stats.reused;
        out.stats.schema += o.notes.schema;
        if (cache) reused.push_back(files[i].path);
        break;
      case FileOutcome::Kind::Parsed:
        ++out.stats.parsed;
        out.stats.ts_client_calls_skipped += o.counters.ts_client_calls_skipped;
        out.stats.nav += o.counters.nav;
        out.stats.schema += o.notes.schema;
        if (cache && o.entry) fresh.emplace_back(files[i].path, std::move(*o.entry));
        break;
    }
    out.census += o.census;
    // What the parser could not read in a file it kept.
    for (const std::string& e : o.notes.losses) out.errors.push_back(files[i].path + ": " + e);
    kept_at.push_back(i);
  }
  out.parses.resize(kept_at.size());
  if (cache) out.consts.resize(files.size());
  // Where each kept record goes in `out.parses`; the outcomes are let go
  // there too, on the pool.
  constexpr uint32_t kNotKept = UINT32_MAX;
  std::vector<uint32_t> parse_at(files.size(), kNotKept);
  for (size_t k = 0; k < kept_at.size(); ++k) parse_at[kept_at[k]] = static_cast<uint32_t>(k);
  tarv_graph::build::tasks::for_chunks(outcomes.size(), 64, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      FileOutcome& o = *outcomes[i];
      if (cache && o.consts) out.consts[i] = std::move(o.consts);
      if (parse_at[i] != kNotKept) out.parses[parse_at[i]] = RoutedParse{i, std::move(o.lang), std::move(o.parse)};
      outcomes[i].reset();
    }
  });
  if (cache) cache->apply_build(std::move(reused), std::move(fresh));
  return out;
}

}  // namespace tarv_engine::route
