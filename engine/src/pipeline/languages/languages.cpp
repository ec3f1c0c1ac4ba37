#include "engine/src/pipeline/languages/languages.h"

#include <array>
#include <utility>

#include "code-domain/src/cells/position.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/extractors/data_files.h"
#include "engine/src/pipeline/steps/extract.h"
#include "engine/src/pipeline/steps/walk.h"
#include "parsers/code/angular/src/parse.h"
#include "parsers/code/c_cpp/src/parse.h"
#include "parsers/code/clojure/src/parse.h"
#include "parsers/code/csharp/src/parse.h"
#include "parsers/code/dart/src/parse.h"
#include "parsers/code/elixir/src/parse.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/graphql/graphql.h"
#include "parsers/code/extractors/src/grpc/grpc.h"
#include "parsers/code/extractors/src/prefilter/prefilter.h"
#include "parsers/code/go/src/parse.h"
#include "parsers/code/java/src/parse.h"
#include "parsers/code/kotlin/src/parse.h"
#include "parsers/code/php/src/parse.h"
#include "parsers/code/python/src/parse.h"
#include "parsers/code/react/src/parse.h"
#include "parsers/code/ruby/src/parse.h"
#include "parsers/code/rust/src/parse.h"
#include "parsers/code/scala/src/parse.h"
#include "parsers/code/solidity/src/parse.h"
#include "parsers/code/swift/src/parse.h"
#include "parsers/code/terraform/src/parse.h"
#include "parsers/code/typescript/src/parse.h"
#include "parsers/code/vue/src/parse.h"

namespace tarv_engine::languages {

namespace {

using route::ParseContext;
using route::ParseOutcome;
using tarv_code_domain::FileParse;

// Every parser's result is a FileParse or the record's ParseError.
template <typename R>
ParseOutcome outcome_of(R&& r) {
  if (auto* fp = std::get_if<FileParse>(&r)) return std::move(*fp);
  return std::get<tarv_code_domain::ParseError>(r).message();
}

// The adapter of a parser whose entry needs nothing but the file.
template <auto Entry>
ParseOutcome plain(std::string_view src, std::string_view path, std::string_view qname, const ParseContext& ctx) {
  return outcome_of(Entry(src, path, qname, ctx.repo));
}

// Go: the module table the parser's loader built, or a table without
// modules (every import then lies outside the repository).
ParseOutcome parse_go(std::string_view src, std::string_view path, std::string_view qname, const ParseContext& ctx) {
  static const tarv_parser_go::GoModules kNoModules = tarv_parser_go::GoModules::root_only("");
  const void* loaded = ctx.parsers ? ctx.parsers->value_of("go") : nullptr;
  const auto& mods = loaded ? *static_cast<const tarv_parser_go::GoModules*>(loaded) : kNoModules;
  return outcome_of(tarv_parser_go::parse_file_with_modules(src, path, qname, mods, ctx.repo));
}

// Kotlin: the declarations its grammar dropped go to the file's notes.
ParseOutcome parse_kotlin(std::string_view src, std::string_view path, std::string_view qname,
                          const ParseContext& ctx) {
  std::vector<std::string> ignored;
  std::vector<std::string>& losses = ctx.notes ? ctx.notes->losses : ignored;
  return outcome_of(tarv_parser_kotlin::parse_file_noting_losses(src, path, qname, ctx.repo, losses));
}

route::ParserContext load_go(const std::vector<walk::WalkedFile>& files) {
  std::vector<std::pair<std::string_view, std::string_view>> views;
  views.reserve(files.size());
  for (const auto& f : files) views.emplace_back(f.path, f.text());
  auto modules = std::make_shared<tarv_parser_go::GoModules>(tarv_parser_go::load_modules(views));
  std::string key = modules->context_key();
  return route::ParserContext{"go", std::move(modules), std::move(key)};
}

// A .proto file: its synthetic module node carrying the file's position,
// then the services and methods it declares.
ParseOutcome extract_proto(std::string_view src, std::string_view path, std::string_view qname,
                           const ParseContext& ctx) {
  namespace nk = tarv_code_domain::node_kind;
  const tarv_core::NodeId module = tarv_core::NodeId::from_parts("code", ctx.repo, nk::MODULE, qname);
  auto services = tarv_code_extractors::grpc::extract_grpc_service_nodes(src, path, module, ctx.repo);
  FileParse fp;
  fp.nodes.reserve(services.nodes.size() + 1);
  fp.nodes.push_back(tarv_core::Node{module, ctx.repo, tarv_core::Confidence::Strong, std::move(services.file_cells)});
  const size_t slash = path.find_last_of("/\\");
  fp.nav.record(module, slash == std::string_view::npos ? path : path.substr(slash + 1), qname, nk::MODULE,
                std::nullopt);
  for (auto& n : services.nodes) fp.nodes.push_back(std::move(n));
  fp.edges = std::move(services.edges);
  extract::merge_nav(fp.nav, services.nav);
  build::data_files::add_proto_messages(fp, src, path, module, ctx.repo, ctx.notes ? &ctx.notes->schema : nullptr);
  return fp;
}

// A GraphQL schema file: its synthetic module node carrying the file's
// position, then one resolver node per root type and field, contained in the
// module at its line.
ParseOutcome extract_graphql(std::string_view src, std::string_view path, std::string_view qname,
                             const ParseContext& ctx) {
  namespace nk = tarv_code_domain::node_kind;
  namespace ex = tarv_code_extractors;
  const tarv_core::NodeId module = tarv_core::NodeId::from_parts("code", ctx.repo, nk::MODULE, qname);
  auto resolvers = ex::graphql::extract_graphql_sdl_file_nodes(src, module, ctx.repo);
  FileParse fp;
  fp.nodes.reserve(resolvers.nodes.size() + 1);
  uint32_t last_row = ex::anchor::line_of(src, src.size());
  if (last_row > 0 && src.ends_with('\n')) --last_row;
  tarv_core::Cell position = tarv_code_domain::cells::to_cell(
      tarv_code_domain::cells::Position{std::string(path), 0, int64_t{last_row}});
  fp.nodes.push_back(tarv_core::Node{module, ctx.repo, tarv_core::Confidence::Strong, {std::move(position)}});
  const size_t slash = path.find_last_of("/\\");
  fp.nav.record(module, slash == std::string_view::npos ? path : path.substr(slash + 1), qname, nk::MODULE,
                std::nullopt);
  for (auto& n : resolvers.nodes) fp.nodes.push_back(std::move(n));
  extract::merge_nav(fp.nav, resolvers.nav);
  ex::anchor::attach(fp, path, module, resolvers.anchors);
  return fp;
}

// A .yaml or .yml file: scheduled jobs of CI workflows, Kubernetes CronJob
// manifests and Sidekiq-Cron schedules, under the file's synthetic module
// node. A file with nothing of these gives an empty record.
ParseOutcome extract_yaml(std::string_view src, std::string_view path, std::string_view qname,
                          const ParseContext& ctx) {
  namespace nk = tarv_code_domain::node_kind;
  const tarv_core::NodeId module = tarv_core::NodeId::from_parts("code", ctx.repo, nk::MODULE, qname);
  FileParse fp;
  if (tarv_code_extractors::prefilter::scan(src).has(tarv_code_extractors::prefilter::Family::Cron))
    extract::apply_cron(fp, src, path, module, ctx.repo);
  if (fp.nodes.empty()) return fp;
  tarv_code_domain::evidence::stamp_missing(fp.nodes, "extractor:cron");
  const size_t slash = path.find_last_of("/\\");
  fp.nodes.insert(fp.nodes.begin(), tarv_core::Node{module, ctx.repo, tarv_core::Confidence::Strong, {}});
  fp.nav.record(module, slash == std::string_view::npos ? path : path.substr(slash + 1), qname, nk::MODULE,
                std::nullopt);
  return fp;
}

constexpr std::array<FileExtractor, 1> kFileExtractors{{
    {"yaml", &extract_yaml},
}};

struct Adapter {
  std::string_view word;
  route::ParseFn parse;
  LoadContext load_context = nullptr;  // the parser's repository knowledge, if it needs any
  route::ParseFn extract = nullptr;    // a file extractor, for a language without a parser
  // The extractor reads nothing but the file's text, path and module qname,
  // and prints nothing while it reads: its records may be cached.
  bool cached = false;
};

// One adapter per row whose parser is built; rows with `has_parser` and no
// adapter are languages whose parser is still to come: their files are named
// as parsed files but routed to nothing.
constexpr Adapter kAdapters[] = {
    {"go", &parse_go, &load_go},
    {"python", &plain<tarv_parser_python::parse_file>},
    {"angular", &plain<tarv_parser_angular::parse_file>},
    {"typescript", &plain<tarv_parser_typescript::parse_file>},
    {"react", &plain<tarv_parser_react::parse_file>},
    {"vue", &plain<tarv_parser_vue::parse_file>},
    {"kotlin", &parse_kotlin},
    {"java", &plain<tarv_parser_java::parse_file>},
    {"scala", &plain<tarv_parser_scala::parse_file>},
    {"clojure", &plain<tarv_parser_clojure::parse_file>},
    {"csharp", &plain<tarv_parser_csharp::parse_file>},
    {"php", &plain<tarv_parser_php::parse_file>},
    {"ruby", &plain<tarv_parser_ruby::parse_file>},
    {"rust", &plain<tarv_parser_rust::parse_file>},
    {"c_cpp", &plain<tarv_parser_c_cpp::parse_routed>},
    {"swift", &plain<tarv_parser_swift::parse_file>},
    {"dart", &plain<tarv_parser_dart::parse_file>},
    {"elixir", &plain<tarv_parser_elixir::parse_file>},
    {"solidity", &plain<tarv_parser_solidity::parse_file>},
    {"terraform", &plain<tarv_parser_terraform::parse_file>},
    {"proto", nullptr, nullptr, &extract_proto, true},
    {"graphql", nullptr, nullptr, &extract_graphql},
    {"avro", nullptr, nullptr, &build::data_files::extract_avro, true},
};

const Adapter* adapter_of(const Language& row) {
  if (!row.has_parser) return nullptr;
  for (const Adapter& a : kAdapters)
    if (a.word == row.word) return &a;
  return nullptr;
}

}  // namespace

route::ParseFn extractor_of(const Language& row) {
  if (row.has_parser) return nullptr;
  for (const Adapter& a : kAdapters)
    if (a.word == row.word) return a.extract;
  return nullptr;
}

bool extractor_cached(const Language& row) {
  if (row.has_parser) return false;
  for (const Adapter& a : kAdapters)
    if (a.word == row.word) return a.cached;
  return false;
}

const FileExtractor* file_extractor_of(std::string_view path) {
  const std::string_view name = path.substr(path.find_last_of("/\\") + 1);
  const std::string_view ext = extension_of(name);
  if (ext == "yaml" || ext == "yml") return &kFileExtractors[0];
  return nullptr;
}

route::ParseFn parser_of(const Language& row) {
  const Adapter* a = adapter_of(row);
  return a ? a->parse : nullptr;
}

const route::ParserTable& builtin_parsers() {
  static const route::ParserTable parsers = [] {
    route::ParserTable t;
    for (const Language& l : table())
      if (const Adapter* a = adapter_of(l)) t.emplace_back(l.word, a->parse);
    return t;
  }();
  return parsers;
}

route::ParserContexts load_contexts(const std::vector<walk::WalkedFile>& files) {
  route::ParserContexts out;
  for (const Language& l : table())
    if (const Adapter* a = adapter_of(l); a && a->load_context) out.contexts.push_back(a->load_context(files));
  return out;
}

}  // namespace tarv_engine::languages
