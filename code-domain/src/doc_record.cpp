#include "code-domain/src/doc_record.h"

#include <array>

namespace tarv_code_domain {

namespace json = tarv_core::json;

namespace {

constexpr std::array<std::string_view, 4> kKindNames{"File", "Confluence", "Notion", "Wiki"};

constexpr std::array<json::Field, 3> kRecordFields{{{"rel_path", true}, {"text", true}, {"provenance", true}}};
constexpr std::array<json::Field, 4> kProvenanceFields{
    {{"kind", true}, {"url", false}, {"container", false}, {"version", false}}};

std::optional<json::Error> read_provenance(const json::Value& v, DocProvenance& out) {
  json::RecordShape shape("struct DocProvenance", kProvenanceFields);
  return json::read_record(v, shape, [&](size_t i, const json::Value& f) -> std::optional<json::Error> {
    switch (i) {
      case 0: {
        auto k = json::read_variant(f, kKindNames);
        if (!k) return k.error();
        out.kind = static_cast<DocSourceKind>(*k);
        return std::nullopt;
      }
      case 1: return json::read_opt_string_into(f, out.url);
      case 2: return json::read_opt_string_into(f, out.container);
      default: return json::read_opt_string_into(f, out.version);
    }
  });
}

}  // namespace

std::string_view doc_source_kind_name(DocSourceKind k) { return kKindNames[static_cast<size_t>(k)]; }

DocRecord DocRecord::for_file(std::string rel_path, std::string text) {
  return DocRecord{std::move(rel_path), std::move(text), DocProvenance{}};
}

json::Result<DocRecord> read_doc_record(std::string_view line) {
  return json::read_document<DocRecord>(line, [](const json::Value& v) -> json::Result<DocRecord> {
    DocRecord rec;
    json::RecordShape shape("struct DocRecord", kRecordFields);
    auto err = json::read_record(v, shape, [&](size_t i, const json::Value& f) -> std::optional<json::Error> {
      switch (i) {
        case 0: return json::read_string_into(f, rec.rel_path);
        case 1: return json::read_string_into(f, rec.text);
        default: return read_provenance(f, rec.provenance);
      }
    });
    if (err) return *err;
    return rec;
  });
}

}  // namespace tarv_code_domain
