#include "engine/src/extract.h"

#include <algorithm>
#include <array>
#include <utility>

#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/parallel.h"

namespace tarv_engine::extract {

namespace {

std::string_view file_name(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The extension of a file name without its dot; a leading dot does not start
// one (".env" has none).
std::string_view extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Exact, case-sensitive extensions.
constexpr std::array<std::pair<std::string_view, std::string_view>, 46> kByExtension{{
    {"go", "go"},
    {"py", "python"},         {"pyi", "python"},
    {"ts", "typescript"},     {"mts", "typescript"},     {"cts", "typescript"},
    {"js", "typescript"},     {"mjs", "typescript"},     {"cjs", "typescript"},
    {"tsx", "react"},         {"jsx", "react"},
    {"vue", "vue"},
    {"kt", "kotlin"},         {"kts", "kotlin"},
    {"java", "java"},
    {"scala", "scala"},       {"sc", "scala"},
    {"clj", "clojure"},       {"cljs", "clojure"},       {"cljc", "clojure"},
    {"cs", "csharp"},
    {"php", "php"},
    {"rb", "ruby"},           {"rake", "ruby"},
    {"rs", "rust"},
    {"c", "c_cpp"},  {"h", "c_cpp"},   {"cc", "c_cpp"},  {"hh", "c_cpp"},  {"cpp", "c_cpp"}, {"cxx", "c_cpp"},
    {"hpp", "c_cpp"}, {"hxx", "c_cpp"}, {"inl", "c_cpp"}, {"ipp", "c_cpp"}, {"tpp", "c_cpp"},
    {"swift", "swift"},
    {"dart", "dart"},
    {"ex", "elixir"},         {"exs", "elixir"},
    {"sol", "solidity"},
    {"tf", "terraform"},
    {"proto", "proto"},
    {"avsc", "avro"},
    {"graphql", "graphql"},   {"gql", "graphql"},
}};

}  // namespace

std::optional<std::string_view> detect_language(std::string_view path) {
  std::string_view ext = extension(file_name(path));
  if (ext.empty()) return std::nullopt;
  // Angular components are TypeScript files the front end treats as such.
  if (ext == "ts" && path.find(".component.ts") != std::string_view::npos) return "angular";
  for (const auto& [e, lang] : kByExtension)
    if (e == ext) return lang;
  return std::nullopt;
}

std::string_view build_group(std::string_view lang) {
  if (lang == "vue" || lang == "react" || lang == "angular" || lang == "typescript") return "typescript";
  if (lang == "kotlin") return "java";
  return lang;
}

std::string path_to_qname(std::string_view path) {
  size_t name_start = path.find_last_of("/\\");
  name_start = name_start == std::string_view::npos ? 0 : name_start + 1;
  std::string_view ext = extension(path.substr(name_start));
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
  extend(target.children, source.children);
  extend(target.field_types, source.field_types);
  extend(target.local_types, source.local_types);
  extend(target.facts, source.facts);
  extend(target.return_types, source.return_types);
  extend(target.method_sigs, source.method_sigs);
}

void apply_cross_cutting_extractors(tarv_code_domain::FileParse&, std::string_view, std::string_view,
                                    std::string_view, tarv_core::NodeId, tarv_core::RepoId) {
  // No cross-cutting extractor is part of this engine yet; each one joins
  // here in its fixed place in the order.
}

route::ParseOutcome parse_one_as(route::ParseFn fn, std::string_view source, std::string_view path,
                                 std::string_view lang, std::string_view module_qname,
                                 const route::ParseContext& ctx) {
  auto result = parallel::quiet([&]() -> route::ParseOutcome {
    route::ParseOutcome r = fn(source, path, module_qname, ctx);
    if (auto* fp = std::get_if<tarv_code_domain::FileParse>(&r)) {
      tarv_core::NodeId module =
          tarv_core::NodeId::from_parts("code", ctx.repo, tarv_code_domain::node_kind::MODULE, module_qname);
      apply_cross_cutting_extractors(*fp, source, path, lang, module, ctx.repo);
      // What the parser asserted without saying why carries the parser's
      // name, before the record is cached.
      std::string emitter = "parser:" + std::string(lang);
      tarv_code_domain::evidence::stamp_missing(fp->nodes, emitter);
      tarv_code_domain::evidence::stamp_missing(fp->edges, emitter);
    }
    return r;
  });
  if (auto* failure = std::get_if<parallel::Failure>(&result)) return "parser failure: " + failure->message;
  return std::move(std::get<route::ParseOutcome>(result));
}

route::ParseOutcome parse_one(std::string_view source, std::string_view path, std::string_view lang) {
  static constexpr std::string_view kNames[] = {"go",    "js",     "typescript", "python",    "java",  "kotlin",
                                                "scala", "clojure", "csharp",    "php",       "ruby",  "rust",
                                                "c_cpp", "dart",   "swift",      "elixir",    "solidity",
                                                "terraform", "vue", "angular",   "react"};
  bool known = std::find(std::begin(kNames), std::end(kNames), lang) != std::end(kNames);
  std::string_view word = lang == "js" ? std::string_view("typescript") : lang;
  route::ParseFn fn = known ? route::parser_for(word) : nullptr;
  if (!fn) return "unsupported language: " + std::string(lang);
  std::string qname = word == "c_cpp" ? synthetic_module_qname(path) : path_to_qname(path);
  // A file parsed alone belongs to no repository: its ids use RepoId 0.
  route::ParseContext ctx{tarv_core::RepoId(0), nullptr};
  return parse_one_as(fn, source, path, word, qname, ctx);
}

}  // namespace tarv_engine::extract
