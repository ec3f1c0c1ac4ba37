#include "parsers/code/extractors/src/data_sources/data_sources.h"

#include <algorithm>
#include <array>
#include <string>

#include "code-domain/src/edge_category.h"
#include "parsers/code/extractors/src/kit/code_guard.h"
#include "parsers/code/extractors/src/data_sources/mentions.h"

namespace tarv_code_extractors::data_sources {

namespace {

struct Library {
  std::string_view needle;
  uint32_t kind;  // 0 DATABASE .. 4 EMAIL_SERVICE, added to 23 for the node kind
  std::string_view name;
};

constexpr std::array<Library, 37> kLibraries = {{
    {"pg.", 0, "postgres"},
    {"psycopg", 0, "postgres"},
    {"mysql.", 0, "mysql"},
    {"sqlite", 0, "sqlite"},
    {"MongoClient", 0, "mongodb"},
    {"mongoose.", 0, "mongodb"},
    {"Prisma", 0, "prisma"},
    {"TypeORM", 0, "typeorm"},
    {"Sequelize", 0, "sequelize"},
    {"sqlalchemy", 0, "sqlalchemy"},
    {"diesel::", 0, "diesel"},
    {"sqlx::", 0, "sqlx"},
    {"ActiveRecord", 0, "activerecord"},
    {"Ecto.Repo", 0, "ecto"},
    {"gorm.", 0, "gorm"},
    {"database/sql", 0, "database_sql"},
    {"Redis", 1, "redis"},
    {"redis.", 1, "redis"},
    {"Memcached", 1, "memcached"},
    {"memcache", 1, "memcached"},
    {"S3Client", 2, "s3"},
    {"boto3.client('s3')", 2, "s3"},
    {"BlobServiceClient", 2, "azure_blob"},
    {"google-cloud-storage", 2, "gcs"},
    {"@google-cloud/storage", 2, "gcs"},
    {"Elasticsearch", 3, "elasticsearch"},
    {"OpenSearch", 3, "opensearch"},
    {"Algolia", 3, "algolia"},
    {"Meilisearch", 3, "meilisearch"},
    {"Typesense", 3, "typesense"},
    {"SendGrid", 4, "sendgrid"},
    {"Mailgun", 4, "mailgun"},
    {"nodemailer", 4, "nodemailer"},
    {"smtplib", 4, "smtp"},
    {"@aws-sdk/client-ses", 4, "ses"},
    {"postmark", 4, "postmark"},
    {"Resend", 4, "resend"},
}};

}  // namespace

std::span<const std::string_view> library_needles() {
  static const std::array<std::string_view, kLibraries.size()> needles = [] {
    std::array<std::string_view, kLibraries.size()> out{};
    for (size_t i = 0; i < kLibraries.size(); ++i) out[i] = kLibraries[i].needle;
    return out;
  }();
  return needles;
}

DataSourceNodes extract_data_source_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                          tarv_core::RepoId repo) {
  DataSourceNodes out;
  std::vector<std::string_view> recorded;
  code_guard::LazyGuard guard(path, text);
  Mentions mentions(path, text);
  for (const Library& lib : kLibraries) {
    if (std::find(recorded.begin(), recorded.end(), lib.name) != recorded.end()) continue;
    for (size_t at = text.find(lib.needle); at != std::string_view::npos; at = text.find(lib.needle, at + 1)) {
      if (!guard.check(at, code_guard::Predicate::IsCode)) continue;
      if (mentions.only_mentioned(at)) continue;
      recorded.push_back(lib.name);
      const std::string qname = "data_source:" + std::string(lib.name);
      const tarv_core::NodeKindId kind{23 + lib.kind};
      const tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, kind, qname);
      out.nodes.push_back(tarv_core::Node{id, repo, tarv_core::Confidence::Medium, {}});
      out.nav.record(id, lib.name, qname, kind, module);
      out.edges.push_back(tarv_core::Edge{module, id, tarv_code_domain::edge_category::ACCESSES_DATA,
                                          tarv_core::Confidence::Medium, {}});
      break;
    }
  }
  guard.report("data_sources");
  return out;
}

}  // namespace tarv_code_extractors::data_sources
