#include "engine/src/pipeline/extractors/data_files.h"

#include <fmt/format.h>

#include "core/src/ascii.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "engine/src/pipeline/steps/extract.h"
#include "parsers/code/extractors/src/data_entities/data_entities.h"
#include "parsers/code/extractors/src/migrations/migrations.h"
#include "parsers/code/extractors/src/prisma/prisma.h"
#include "parsers/code/extractors/src/schemas/schemas.h"

namespace tarv_engine::build::data_files {

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ex = tarv_code_extractors;
using tarv_code_domain::FileParse;

// A record holding only the file's module node, named by the file name.
FileParse module_record(std::string_view path, std::string_view qname, tarv_core::NodeId module,
                        tarv_core::RepoId repo, std::vector<tarv_core::Cell> cells = {}) {
  FileParse fp;
  fp.nodes.push_back(tarv_core::Node{module, repo, tarv_core::Confidence::Strong, std::move(cells)});
  const size_t slash = path.find_last_of("/\\");
  fp.nav.record(module, slash == std::string_view::npos ? path : path.substr(slash + 1), qname, nk::MODULE,
                std::nullopt);
  return fp;
}

// The position of a module node that stands for the whole file, as a schema file's.
tarv_core::Cell whole_file(const walk::WalkedFile& file) {
  return ex::schemas::file_position_cell(file.path, file.text());
}

template <typename Nodes>
void add_nodes(FileParse& fp, Nodes&& r) {
  for (auto& n : r.nodes) fp.nodes.push_back(std::move(n));
  for (auto& e : r.edges) fp.edges.push_back(std::move(e));
  extract::merge_nav(fp.nav, r.nav);
}

bool is_json_path(std::string_view path) { return tarv_core::ascii::iends_with(path, ".json"); }

class DataWrapperSources : public wrappers::WrapperSources {
 public:
  std::vector<wrappers::Site> collection_param_calls(std::string_view text) const override {
    std::vector<wrappers::Site> out;
    for (auto& [at, name] : ex::data_entities::collection_param_calls(text)) out.emplace_back(at, std::move(name));
    return out;
  }
};

}  // namespace

bool admit_json(std::string_view, std::string_view text) { return ex::schemas::sniff_json_schema(text); }

std::optional<std::string> shared_prisma_provider(const std::vector<walk::WalkedFile>& files) {
  std::vector<std::string_view> texts;
  for (const auto& f : files)
    if (ex::prisma::is_prisma_schema(f.path)) texts.push_back(f.text());
  if (texts.empty()) return std::nullopt;
  return ex::prisma::shared_provider(texts);
}

std::optional<DataFile> extract_data_file(const walk::WalkedFile& file, std::string_view module_qname,
                                          tarv_core::RepoId repo, const std::optional<std::string>& prisma_provider) {
  if (file.language) return std::nullopt;
  const tarv_core::NodeId module = tarv_core::NodeId::from_parts("code", repo, nk::MODULE, module_qname);
  if (ex::migrations::is_migration_path(file.path)) {
    ex::migrations::SqlMigration m = ex::migrations::extract_sql_migration(file.text(), file.path, module, repo);
    tarv_core::diag::line(m.marker(file.path));
    if (m.nodes.empty()) return std::nullopt;
    DataFile out{"migration", "extractor:migrations",
                 module_record(file.path, module_qname, module, repo, {whole_file(file)})};
    add_nodes(out.parse, m);
    return out;
  }
  if (ex::prisma::is_prisma_schema(file.path)) {
    ex::prisma::PrismaSchema s = ex::prisma::extract_prisma_models(file.text(), module, repo, prisma_provider);
    tarv_core::diag::line(s.marker(file.path));
    if (s.nodes.empty()) return std::nullopt;
    DataFile out{"prisma", "extractor:prisma",
                 module_record(file.path, module_qname, module, repo, {whole_file(file)})};
    add_nodes(out.parse, s);
    return out;
  }
  if (is_json_path(file.path) && ex::schemas::sniff_json_schema(file.text())) {
    ex::schemas::SchemaNodes s = ex::schemas::extract_json_schema_types(file.text(), file.path, module, repo);
    if (s.nodes.empty()) return std::nullopt;
    DataFile out{"jsonschema", "extractor:schemas", module_record(file.path, module_qname, module, repo, std::move(s.file_cells))};
    add_nodes(out.parse, s);
    return out;
  }
  return std::nullopt;
}

route::ParseOutcome extract_avro(std::string_view src, std::string_view path, std::string_view qname,
                                 const route::ParseContext& ctx) {
  const tarv_core::NodeId module = tarv_core::NodeId::from_parts("code", ctx.repo, nk::MODULE, qname);
  ex::schemas::SchemaNodes s = ex::schemas::extract_avro_records(src, path, module, ctx.repo);
  if (s.nodes.empty()) return FileParse{};
  if (ctx.notes) {
    ctx.notes->schema.avro_records += s.types;
    ctx.notes->schema.avro_fields += s.field_total;
  }
  FileParse fp = module_record(path, qname, module, ctx.repo, std::move(s.file_cells));
  add_nodes(fp, s);
  return fp;
}

void add_proto_messages(FileParse& fp, std::string_view src, std::string_view path, tarv_core::NodeId module,
                        tarv_core::RepoId repo, route::SchemaTally* tally) {
  ex::schemas::SchemaNodes s = ex::schemas::extract_proto_messages(src, path, module, repo);
  if (tally) {
    tally->proto_messages += s.types;
    tally->proto_fields += s.field_total;
  }
  add_nodes(fp, s);
}

std::optional<std::string> schema_fields_line(const route::SchemaTally& t) {
  if (t.empty()) return std::nullopt;
  return fmt::format("[schema-fields] proto_messages={} proto_fields={} avro_records={} avro_fields={}",
                     t.proto_messages, t.proto_fields, t.avro_records, t.avro_fields);
}

const wrappers::WrapperSources& wrapper_sources() {
  static const DataWrapperSources sources;
  return sources;
}

}  // namespace tarv_engine::build::data_files
