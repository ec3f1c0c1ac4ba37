#pragma once
// API operations declared by annotations in source code: springdoc and
// springfox (Java), Swashbuckle and the ASP.NET API explorer (C#), NestJS
// Swagger decorators, swaggo doc comments (Go) and rswag specs (Ruby). Each
// annotated declaration is tied to the HTTP routes it serves (from the
// parser's ROUTE nodes and HANDLED_BY edges, from NestJS route decorators,
// or from the routes Go and Ruby declare themselves), what several
// declarations say about one route is merged, and every route becomes one
// contract operation node like those of contract files, with a provenance
// that names the framework.
//
// A file of another language, or without any framework's marker text, costs
// a few substring searches and nothing else.
#include <string_view>

#include "code-domain/src/file_parse.h"
#include "parsers/code/extractors/src/kit/contract_nodes.h"

namespace tarv_code_extractors::openapi_annot {

// The operations of one parsed source file; `parent` is the file's module
// node. Writes one "[openapi-annot]" line per framework met. Never changes
// `parse`; the returned edge list is empty.
contracts::ContractNodes extract_annotated_ops(std::string_view source, std::string_view file,
                                               std::string_view language, const tarv_code_domain::FileParse& parse,
                                               tarv_core::NodeId parent, tarv_core::RepoId repo);

}  // namespace tarv_code_extractors::openapi_annot
