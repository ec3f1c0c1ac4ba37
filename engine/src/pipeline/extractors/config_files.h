#pragma once
// The configuration-family extractors inside a build: the files no parser
// reads that still define configuration, infrastructure, commands or
// dependencies (package manifests, YAML descriptors, `.env` files,
// Dockerfiles, .NET settings files), and the per-file stage that finds
// configuration reads, secrets, flags, CLI commands and process spawns in
// every parsed source file.
#include <string_view>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "core/src/ids.h"
#include "core/src/node_id.h"
#include "engine/src/pipeline/steps/parse_entry.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/prefilter/prefilter.h"

namespace tarv_engine::config_files {

// The family of a file no parser reads, by its name.
enum class Kind : uint8_t { None, Manifest, Yaml, Dotenv, Dockerfile, Settings };
Kind kind_of(std::string_view path);
// The word a family's records are built and stamped under ("manifest",
// "yaml", "dotenv", "dockerfile", "appsettings").
std::string_view word_of(Kind kind);

// The record of one such file: its MODULE node and what the family's
// extractors found under it; a record without nodes when they found nothing.
route::ParseOutcome extract_routed(std::string_view text, std::string_view path, std::string_view module_qname,
                                   const route::ParseContext& ctx);

// The configuration, secret, flag and CLI extractors over one parsed source
// file, in their fixed order; read and flag sites are handed back for
// rehoming to the functions that hold them.
void apply_code_extractors(tarv_code_domain::FileParse& parse, std::string_view source, std::string_view path,
                           std::string_view lang, tarv_core::NodeId module, tarv_core::RepoId repo,
                           const tarv_code_extractors::prefilter::FileNeedles& needles,
                           std::vector<tarv_code_extractors::anchor::Site>& config_reads,
                           std::vector<tarv_code_extractors::anchor::Site>& flag_reads);

}  // namespace tarv_engine::config_files
