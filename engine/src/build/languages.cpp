#include "engine/src/build/languages.h"

#include <array>
#include <utility>

#include "code-domain/src/node_kind.h"
#include "engine/src/build/extract.h"
#include "engine/src/build/walk.h"
#include "parsers/code/angular/src/parse.h"
#include "parsers/code/c_cpp/src/parse.h"
#include "parsers/code/clojure/src/parse.h"
#include "parsers/code/csharp/src/parse.h"
#include "parsers/code/dart/src/parse.h"
#include "parsers/code/elixir/src/parse.h"
#include "parsers/code/extractors/src/grpc/grpc.h"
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

route::ParserContext load_go(const std::vector<walk::WalkedFile>& files) {
  std::vector<std::pair<std::string_view, std::string_view>> views;
  views.reserve(files.size());
  for (const auto& f : files) views.emplace_back(f.path, f.text);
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
  return fp;
}

// Lookup order: a row with a marker before the row whose extension it shares.
// Rows with `has_parser` and no adapter are languages whose parser is still
// to come: their files are named as parsed files but routed to nothing.
constexpr std::array<Language, 23> kTable{{
    // word         extensions                                 marker           group         parser
    {"go",          "go",                                      "",              "go",         true, &parse_go, &load_go},
    {"python",      "py pyi",                                  "",              "python",     true,
     &plain<tarv_parser_python::parse_file>},
    {"angular",     "ts",                                      ".component.ts", "typescript", true,
     &plain<tarv_parser_angular::parse_file>},
    {"typescript",  "ts mts cts js mjs cjs",                   "",              "typescript", true,
     &plain<tarv_parser_typescript::parse_file>},
    {"react",       "tsx jsx",                                 "",              "typescript", true,
     &plain<tarv_parser_react::parse_file>},
    {"vue",         "vue",                                     "",              "typescript", true,
     &plain<tarv_parser_vue::parse_file>},
    {"kotlin",      "kt kts",                                  "",              "java",       true,
     &plain<tarv_parser_kotlin::parse_file>},
    {"java",        "java",                                    "",              "java",       true,
     &plain<tarv_parser_java::parse_file>},
    {"scala",       "scala sc",                                "",              "scala",      true,
     &plain<tarv_parser_scala::parse_file>},
    {"clojure",     "clj cljs cljc",                           "",              "clojure",    true,
     &plain<tarv_parser_clojure::parse_file>},
    {"csharp",      "cs",                                      "",              "csharp",     true,
     &plain<tarv_parser_csharp::parse_file>},
    {"php",         "php",                                     "",              "php",        true,
     &plain<tarv_parser_php::parse_file>},
    {"ruby",        "rb rake",                                 "",              "ruby",       true,
     &plain<tarv_parser_ruby::parse_file>},
    {"rust",        "rs",                                      "",              "rust",       true,
     &plain<tarv_parser_rust::parse_file>},
    {"c_cpp",       "c h cc hh cpp cxx hpp hxx inl ipp tpp",   "",              "c_cpp",      true,
     &plain<tarv_parser_c_cpp::parse_routed>},
    {"swift",       "swift",                                   "",              "swift",      true,
     &plain<tarv_parser_swift::parse_file>},
    {"dart",        "dart",                                    "",              "dart",       true,
     &plain<tarv_parser_dart::parse_file>},
    {"elixir",      "ex exs",                                  "",              "elixir",     true,
     &plain<tarv_parser_elixir::parse_file>},
    {"solidity",    "sol",                                     "",              "solidity",   true,
     &plain<tarv_parser_solidity::parse_file>},
    {"terraform",   "tf",                                      "",              "terraform",  true,
     &plain<tarv_parser_terraform::parse_file>},
    // Files the build reads as a language without a parser of their own.
    {"proto",       "proto",                                   "",              "proto",      false, nullptr, nullptr,
     &extract_proto},
    {"avro",        "avsc",                                    "",              "avro",       false},
    {"graphql",     "graphql gql",                             "",              "graphql",    false},
}};

bool lists(std::string_view words, std::string_view word) {
  while (!words.empty()) {
    size_t sp = words.find(' ');
    if (words.substr(0, sp) == word) return true;
    if (sp == std::string_view::npos) break;
    words.remove_prefix(sp + 1);
  }
  return false;
}

}  // namespace

std::span<const Language> table() { return kTable; }

const Language* by_word(std::string_view word) {
  for (const Language& l : kTable)
    if (l.word == word) return &l;
  return nullptr;
}

std::string_view extension_of(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

const Language* of_path(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  std::string_view ext = extension_of(cut == std::string_view::npos ? path : path.substr(cut + 1));
  if (ext.empty()) return nullptr;
  for (const Language& l : kTable) {
    if (!lists(l.extensions, ext)) continue;
    if (!l.marker.empty() && path.find(l.marker) == std::string_view::npos) continue;
    return &l;
  }
  return nullptr;
}

const route::ParserTable& builtin_parsers() {
  static const route::ParserTable parsers = [] {
    route::ParserTable t;
    for (const Language& l : kTable)
      if (l.has_parser && l.parse) t.emplace_back(l.word, l.parse);
    return t;
  }();
  return parsers;
}

route::ParserContexts load_contexts(const std::vector<walk::WalkedFile>& files) {
  route::ParserContexts out;
  for (const Language& l : kTable)
    if (l.load_context) out.contexts.push_back(l.load_context(files));
  return out;
}

}  // namespace tarv_engine::languages
