#include "engine/src/pipeline/extractors/config_files.h"

#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/naming.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "engine/src/pipeline/steps/extract.h"
#include "parsers/code/extractors/src/cli/cli.h"
#include "parsers/code/extractors/src/config/config.h"
#include "parsers/code/extractors/src/iac/iac.h"
#include "parsers/code/extractors/src/packages/packages.h"
#include "parsers/code/extractors/src/schemas/schemas.h"
#include "parsers/code/extractors/src/secrets_flags/secrets_flags.h"

namespace tarv_engine::config_files {

namespace {

namespace ex = tarv_code_extractors;
using tarv_code_domain::FileParse;
using Family = ex::prefilter::Family;

template <typename Item>
void append(std::vector<Item>& into, std::vector<Item>&& from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

template <typename Result>
void merge(FileParse& fp, Result&& r) {
  append(fp.nodes, std::move(r.nodes));
  append(fp.edges, std::move(r.edges));
  extract::merge_nav(fp.nav, r.nav);
}

void merge_cli(FileParse& fp, ex::cli::CliNodes&& r) {
  append(fp.nodes, std::move(r.nodes));
  append(fp.unresolved, std::move(r.handler_refs));
  extract::merge_nav(fp.nav, r.nav);
}

std::string_view file_name(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void sites_of(const ex::config::ConfigNodes& r, std::string_view source,
              std::vector<ex::anchor::Site>& out) {
  for (const auto& [id, offset] : r.anchors)
    out.push_back({std::nullopt, id, tarv_code_domain::line_of(source, offset)});
}

}  // namespace

Kind kind_of(std::string_view path) {
  namespace ascii = tarv_core::ascii;
  const std::string_view name = file_name(path);
  if (ex::packages::is_manifest_path(path)) return Kind::Manifest;
  if (name.ends_with(".yaml") || name.ends_with(".yml")) return Kind::Yaml;
  if (name == ".env" || name.starts_with(".env.")) return Kind::Dotenv;
  if (ascii::iequals(name, "dockerfile") || ascii::iends_with(name, ".dockerfile") ||
      ascii::istarts_with(name, "dockerfile."))
    return Kind::Dockerfile;
  if (ascii::iends_with(name, ".json") && ex::config::is_dotnet_settings_path(path)) return Kind::Settings;
  return Kind::None;
}

std::string_view word_of(Kind kind) {
  switch (kind) {
    case Kind::Manifest: return "manifest";
    case Kind::Yaml: return "yaml";
    case Kind::Dotenv: return "dotenv";
    case Kind::Dockerfile: return "dockerfile";
    case Kind::Settings: return "appsettings";
    case Kind::None: break;
  }
  return "";
}

route::ParseOutcome extract_routed(std::string_view text, std::string_view path, std::string_view module_qname,
                                   const route::ParseContext& ctx) {
  namespace nk = tarv_code_domain::node_kind;
  const Kind kind = kind_of(path);
  const tarv_core::RepoId repo = ctx.repo;
  const tarv_core::NodeId module = tarv_core::NodeId::from_parts("code", repo, nk::MODULE, module_qname);
  FileParse fp;
  switch (kind) {
    case Kind::Manifest: {
      merge(fp, ex::packages::extract_for_path(text, path, module, repo));
      ex::cli::CliNodes bins = ex::cli::extract_manifest_binaries(text, path, module, repo);
      if (auto line = ex::cli::manifest_marker(path, bins)) tarv_core::diag::line(*line);
      merge_cli(fp, std::move(bins));
      break;
    }
    case Kind::Yaml:
      merge(fp, ex::config::extract_yaml_env_defs(text, module, repo));
      merge(fp, ex::iac::extract_yaml(text, module, repo));
      break;
    case Kind::Dotenv: merge(fp, ex::config::extract_dotenv_defs(text, module, repo)); break;
    case Kind::Dockerfile:
      merge(fp, ex::config::extract_dockerfile_defs(text, module, repo));
      merge(fp, ex::iac::extract_dockerfile(text, path, module, repo));
      break;
    case Kind::Settings: merge(fp, ex::config::extract_settings_json_defs(text, path, module, repo)); break;
    case Kind::None: break;
  }
  if (fp.nodes.empty()) return fp;
  // The module node stands for the whole file, from its first line, as a schema file's does.
  fp.nodes.insert(fp.nodes.begin(), tarv_core::Node{module, repo, tarv_core::Confidence::Strong,
                                                    {ex::schemas::file_position_cell(path, text)}});
  fp.nav.record(module, file_name(path), module_qname, nk::MODULE, std::nullopt);
  return fp;
}

void apply_code_extractors(FileParse& parse, std::string_view source, std::string_view path, std::string_view lang,
                           tarv_core::NodeId module, tarv_core::RepoId repo,
                           const ex::prefilter::FileNeedles& needles, std::vector<ex::anchor::Site>& config_reads,
                           std::vector<ex::anchor::Site>& flag_reads) {
  namespace ev = tarv_code_domain::evidence;
  if (needles.has(Family::CliDecl)) {
    const std::string_view word = lang == "kotlin" ? std::string_view("java") : lang;
    ex::cli::CliNodes commands = ex::cli::extract_cli_command_nodes(source, word, module, repo);
    if (auto line = ex::cli::decl_marker(word, commands, path)) tarv_core::diag::line(*line);
    merge_cli(parse, std::move(commands));
  }
  if (needles.has(Family::CliInvocation))
    merge_cli(parse, ex::cli::extract_cli_invocation_nodes(source, module, repo));
  if (needles.has(Family::ConfigRead)) {
    ex::config::ConfigNodes reads = ex::config::extract_config_reads(source, path, module, repo);
    ev::stamp_missing(reads.edges, "extractor:config");
    sites_of(reads, source, config_reads);
    merge(parse, std::move(reads));
  }
  ex::config::ConfigNodes secrets, flags;
  if (needles.has(Family::Secret)) secrets = ex::secrets_flags::extract_secret_refs(source, path, module, repo);
  if (needles.has(Family::Flag)) flags = ex::secrets_flags::extract_feature_flags(source, path, module, repo);
  ev::stamp_missing(secrets.edges, "extractor:secrets_flags");
  ev::stamp_missing(flags.edges, "extractor:secrets_flags");
  if (auto line = ex::secrets_flags::marker({&secrets, &flags}, lang))
    tarv_core::diag::line(*line + " path=" + std::string(path));
  sites_of(flags, source, flag_reads);
  merge(parse, std::move(secrets));
  merge(parse, std::move(flags));
}

}  // namespace tarv_engine::config_files
