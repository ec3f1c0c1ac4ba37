#pragma once
// The API contract extractors: OpenAPI and Swagger documents, AsyncAPI
// documents and Pact files in JSON or YAML, and the backend routes declared
// by feature YAML files. Every operation a contract declares becomes one
// DOC_SECTION node "contract::<dir::stem>::<key>" with CODE, POSITION and
// ORIGIN cells (the ORIGIN begins with "provenance":"contract" and names its
// "source") and, when the document describes bodies, a SCHEMA_FIELDS cell
// listing the request, response and payload fields the contract analyses
// compare.
//
// JSON files are recognised by content (`sniff_json_contract`), cheaply
// enough for the walk to ask about every JSON file; YAML files by a few line
// scans, building the document's value tree only when operations were found.
// Everything here is pure over one file and runs on the build's workers.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/code_nav.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "parsers/code/extractors/src/kit/contract_nodes.h"

namespace tarv_code_extractors::contracts {

// Per-repository tallies of the contract results kept while routing; printed
// once after routing and then dropped.
struct ContractCounts {
  absl::flat_hash_set<tarv_core::NodeId> ids;
  uint64_t files = 0;
  uint64_t openapi = 0, asyncapi = 0, pact = 0, feature_yaml = 0;
  uint64_t ops_with_fields = 0, fields = 0, refs_resolved = 0, refs_external = 0;
  std::set<std::string> feature_yaml_features;
  uint64_t speckit_ops = 0;
  std::set<std::string> speckit_features;

  // Adds one result; an empty or kindless one is ignored.
  void record(const ContractNodes& result);
  // The summary lines, in print order; none for a repository without contracts.
  std::vector<std::string> lines() const;
  // Prints `lines()` on standard error.
  void report() const;
};

// The contract kind of a JSON text, judged from a few quoted keys in its
// first and last 8 KiB; `none` for anything else. Never `feature_yaml`.
ContractKind sniff_json_contract(std::string_view text);

// The offset of the first occurrence of `needle` followed, after optional
// white space, by ":".
std::optional<size_t> key_pos(std::string_view haystack, std::string_view needle);

// `text` as a JSON string literal, quotes included.
std::string json_str(std::string_view text);

// One JSON contract file (OpenAPI, Swagger, AsyncAPI 2 or 3, Pact). `file` is
// the repository-relative path, `module` the file's synthetic module node
// (the parent of every operation), `repo` the repository id. A file that is
// no contract gives an empty record of kind `none`.
ContractNodes extract_json_contract(std::string_view text, std::string_view file, tarv_core::NodeId module,
                                    tarv_core::RepoId repo);

// One YAML file: a feature file's backend routes, an OpenAPI or Swagger
// document's operations or an AsyncAPI document's channel operations.
ContractNodes extract_yaml_contracts(std::string_view text, std::string_view file, tarv_core::NodeId module,
                                     tarv_core::RepoId repo);

}  // namespace tarv_code_extractors::contracts
