#include "engine/src/route.h"

#include <algorithm>

#include "code-domain/src/node_kind.h"
#include "code-domain/src/repo/project_roots.h"
#include "engine/src/cache.h"
#include "engine/src/extract.h"
#include "engine/src/parallel.h"

// Language parsers. Each is compiled in when its component is part of the
// build (CMake defines TARV_PARSER_<NAME>).
#if defined(TARV_PARSER_GO)
#include "parsers/code/go/src/parse.h"
#endif
#if defined(TARV_PARSER_TYPESCRIPT)
#include "parsers/code/typescript/src/parse.h"
#endif
#if defined(TARV_PARSER_VUE)
#include "parsers/code/vue/src/parse.h"
#endif
#if defined(TARV_PARSER_ANGULAR)
#include "parsers/code/angular/src/parse.h"
#endif
#if defined(TARV_PARSER_REACT)
#include "parsers/code/react/src/parse.h"
#endif

namespace tarv_engine::route {

using tarv_code_domain::FileParse;
using tarv_core::NodeId;
using tarv_core::RepoId;

struct GoTable {
#if defined(TARV_PARSER_GO)
  tarv_parser_go::GoModules modules;
#endif
  std::string context_key;
};

namespace {

// Every parser's result type is a FileParse or the record's ParseError.
template <typename R>
ParseOutcome outcome_of(R&& r) {
  if (auto* fp = std::get_if<FileParse>(&r)) return std::move(*fp);
  return std::get<tarv_code_domain::ParseError>(r).message();
}

#if defined(TARV_PARSER_GO)
ParseOutcome parse_go(std::string_view src, std::string_view path, std::string_view qname, const ParseContext& ctx) {
  static const tarv_parser_go::GoModules kNoModules = tarv_parser_go::GoModules::root_only("");
  const tarv_parser_go::GoModules& mods = ctx.go ? ctx.go->modules : kNoModules;
  return outcome_of(tarv_parser_go::parse_file_with_modules(src, path, qname, mods, ctx.repo));
}
#endif
#if defined(TARV_PARSER_TYPESCRIPT)
ParseOutcome parse_typescript(std::string_view src, std::string_view path, std::string_view qname,
                              const ParseContext& ctx) {
  return outcome_of(tarv_parser_typescript::parse_file(src, path, qname, ctx.repo));
}
#endif
#if defined(TARV_PARSER_VUE)
ParseOutcome parse_vue(std::string_view src, std::string_view path, std::string_view qname, const ParseContext& ctx) {
  return outcome_of(tarv_parser_vue::parse_file(src, path, qname, ctx.repo));
}
#endif
#if defined(TARV_PARSER_ANGULAR)
ParseOutcome parse_angular(std::string_view src, std::string_view path, std::string_view qname,
                           const ParseContext& ctx) {
  return outcome_of(tarv_parser_angular::parse_file(src, path, qname, ctx.repo));
}
#endif
#if defined(TARV_PARSER_REACT)
ParseOutcome parse_react(std::string_view src, std::string_view path, std::string_view qname,
                         const ParseContext& ctx) {
  return outcome_of(tarv_parser_react::parse_file(src, path, qname, ctx.repo));
}
#endif

}  // namespace

// The parser table: language word -> entry function.
const ParserTable& builtin_parsers() {
  static const ParserTable table = [] {
    ParserTable t;
#if defined(TARV_PARSER_GO)
    t.emplace_back("go", &parse_go);
#endif
#if defined(TARV_PARSER_TYPESCRIPT)
    t.emplace_back("typescript", &parse_typescript);
#endif
#if defined(TARV_PARSER_VUE)
    t.emplace_back("vue", &parse_vue);
#endif
#if defined(TARV_PARSER_ANGULAR)
    t.emplace_back("angular", &parse_angular);
#endif
#if defined(TARV_PARSER_REACT)
    t.emplace_back("react", &parse_react);
#endif
    return t;
  }();
  return table;
}

namespace {

// The language words that have a parser in this system; the plan names
// their files by path, whether or not the parser is built in.
constexpr std::string_view kParserWords[] = {"go",     "typescript", "python", "java",    "kotlin",   "scala",
                                             "clojure", "csharp",    "php",    "ruby",    "rust",     "c_cpp",
                                             "dart",   "swift",      "elixir", "solidity", "terraform", "vue",
                                             "angular", "react"};

struct FileOutcome {
  enum class Kind : uint8_t { Unrouted, Parsed, Reused, Failed } kind = Kind::Unrouted;
  std::string lang;
  FileParse parse;
  std::string error;
  // The cache's copy of a fresh parse, made on the worker rather than on the
  // calling thread.
  std::optional<cache::CacheEntry> entry;
};

}  // namespace

bool has_parser(std::string_view lang) {
  return std::find(std::begin(kParserWords), std::end(kParserWords), lang) != std::end(kParserWords);
}

ParseFn parser_for(std::string_view lang, const ParserTable& table) {
  for (const auto& [word, fn] : table)
    if (word == lang) return fn;
  return nullptr;
}

ModuleQnames ModuleQnames::plan(const std::vector<walk::WalkedFile>& files) {
  ModuleQnames p;
  p.qnames.reserve(files.size());
  // First the plain qname of every file that keeps one, counting clashes.
  absl::flat_hash_map<std::string, uint32_t> uses;
  std::vector<std::pair<const std::string*, std::string>> plain;
  for (const auto& f : files) {
    auto lang = extract::detect_language(f.path);
    if (!lang || !has_parser(*lang) || *lang == "c_cpp") {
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

std::shared_ptr<const GoTable> go_table(const std::vector<walk::WalkedFile>& files) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& f : files) {
    std::string_view p = f.path;
    if (p != "go.mod" && !p.ends_with("/go.mod")) continue;
    auto module = tarv_code_domain::project_roots::go_module_path(f.text);
    if (!module) continue;
    std::string dir(p.size() > 6 ? p.substr(0, p.size() - 7) : std::string_view());
    entries.emplace_back(std::move(dir), std::move(*module));
  }
  auto t = std::make_shared<GoTable>();
#if defined(TARV_PARSER_GO)
  t->modules = tarv_parser_go::GoModules::from_entries(std::move(entries));
  t->context_key = t->modules.context_key();
#else
  // Without the Go parser nothing reads the table; its key still keeps cached
  // records honest should the parser appear.
  std::sort(entries.begin(), entries.end());
  for (const auto& [dir, module] : entries) {
    if (!t->context_key.empty()) t->context_key.push_back(';');
    t->context_key += dir + "=" + module;
  }
#endif
  return t;
}

std::string go_context_key(const GoTable* table) { return table ? table->context_key : std::string(); }

RouteResult route_files(const std::vector<walk::WalkedFile>& files, const ModuleQnames& plan,
                        const ParseContext& ctx, cache::ParseCache* cache, const ParserTable& table) {
  std::vector<size_t> order(files.size());
  for (size_t i = 0; i < files.size(); ++i) order[i] = i;
  const cache::ParseCache* lookup_cache = cache;
  std::vector<FileOutcome> outcomes = parallel::par_map_ordered(order, [&](size_t i) {
    FileOutcome o;
    const walk::WalkedFile& f = files[i];
    auto lang = extract::detect_language(f.path);
    ParseFn fn = lang && has_parser(*lang) ? parser_for(*lang, table) : nullptr;
    if (!fn) return o;
    o.lang = std::string(*lang);
    std::string qname = plan.qname_of(f.path);
    uint64_t hash = 0;
    if (lookup_cache) {
      hash = cache::content_hash(f.text);
      if (const cache::CacheEntry* e = lookup_cache->lookup(f.path, hash, o.lang, qname)) {
        o.kind = FileOutcome::Kind::Reused;
        o.parse = e->parse;
        return o;
      }
    }
    ParseOutcome r = extract::parse_one_as(fn, f.text, f.path, o.lang, qname, ctx);
    if (auto* err = std::get_if<std::string>(&r)) {
      o.kind = FileOutcome::Kind::Failed;
      o.error = f.path + ": " + *err;
      return o;
    }
    o.kind = FileOutcome::Kind::Parsed;
    o.parse = std::move(std::get<FileParse>(r));
    if (lookup_cache) o.entry = cache::CacheEntry{hash, o.lang, std::move(qname), o.parse};
    return o;
  });

  RouteResult out;
  std::vector<std::string> reused;
  std::vector<std::pair<std::string, cache::CacheEntry>> fresh;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    FileOutcome& o = outcomes[i];
    switch (o.kind) {
      case FileOutcome::Kind::Unrouted: ++out.stats.unrouted; continue;
      case FileOutcome::Kind::Failed:
        ++out.stats.failed;
        out.errors.push_back(std::move(o.error));
        continue;
      case FileOutcome::Kind::Reused:
        ++out.stats.reused;
        if (cache) reused.push_back(files[i].path);
        break;
      case FileOutcome::Kind::Parsed:
        ++out.stats.parsed;
        if (cache) fresh.emplace_back(files[i].path, std::move(*o.entry));
        break;
    }
    out.parses.push_back({i, std::move(o.lang), std::move(o.parse)});
  }
  if (cache) cache->apply_build(std::move(reused), std::move(fresh));
  return out;
}

}  // namespace tarv_engine::route
