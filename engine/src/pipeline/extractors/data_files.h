#pragma once
// The data files of a repository that no language parser reads: SQL
// migrations, Prisma schemas, Avro schemas and JSON Schema documents. Each
// goes to its file extractor under its synthetic module; a file whose
// extractor finds nothing adds nothing to the graph. Also the build's hooks
// into the data extractors: the walk's JSON admission and the collection
// call readers of wrapper inference.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "engine/src/pipeline/steps/parse_entry.h"
#include "engine/src/pipeline/steps/walk.h"
#include "engine/src/pipeline/grafts/wrappers.h"

namespace tarv_engine::build::data_files {

// The walk keeps a JSON file when it is a JSON Schema document.
bool admit_json(std::string_view path, std::string_view text);

// The provider all the repository's Prisma schemas agree on, if any.
std::optional<std::string> shared_prisma_provider(const std::vector<walk::WalkedFile>& files);

struct DataFile {
  std::string lang;     // "migration", "prisma" or "jsonschema"
  std::string emitter;  // the evidence emitter of its edges
  tarv_code_domain::FileParse parse;
};

// The record of a data file without a language, or none when the file is
// no data file or its extractor found nothing. Prints the file's marker line.
std::optional<DataFile> extract_data_file(const walk::WalkedFile& file, std::string_view module_qname,
                                          tarv_core::RepoId repo, const std::optional<std::string>& prisma_provider);

// The file extractor of ".avsc" files: the module node with the file's
// position, then the schema's types. Counts records and their fields into
// the context's notes.
route::ParseOutcome extract_avro(std::string_view src, std::string_view path, std::string_view qname,
                                 const route::ParseContext& ctx);

// Adds the protobuf message and enum types of a ".proto" file to its record,
// and counts messages and their fields into `tally` when given.
void add_proto_messages(tarv_code_domain::FileParse& fp, std::string_view src, std::string_view path,
                        tarv_core::NodeId module, tarv_core::RepoId repo, route::SchemaTally* tally);

// The build's "[schema-fields]" line of a repository's tally; none when no
// schema file added to it.
std::optional<std::string> schema_fields_line(const route::SchemaTally& tally);

// The readers of document-store collection calls for wrapper inference.
const wrappers::WrapperSources& wrapper_sources();

}  // namespace tarv_engine::build::data_files
