#include "code-domain/src/doc_record.h"

#include <array>

#include "code-domain/src/snapshots/records.h"

namespace tarv_code_domain {

namespace json = tarv_core::json;
namespace records = snapshots::records;

namespace {

constexpr std::array<std::string_view, 4> kKindNames{"File", "Confluence", "Notion", "Wiki"};

constexpr std::array<json::Field, 3> kRecordFields{{{"rel_path", true}, {"text", true}, {"provenance", true}}};
constexpr std::array<json::Field, 4> kProvenanceFields{
    {{"kind", true}, {"url", false}, {"container", false}, {"version", false}}};

// A variant written as an object (`{"Wiki": null}`) is read from its own
// text: a variant fits in a few bytes, so a longer object is no variant and
// is not parsed.
constexpr size_t kMaxVariantObjectBytes = 4096;

records::FieldError read_kind(records::Cursor& c, std::string_view line, DocSourceKind& out) {
  return c.value([&](const json::Value& v) -> records::FieldError {
    std::optional<json::Value> tree;
    if (v.is_object() && v.end - v.start <= kMaxVariantObjectBytes) {
      json::Result<json::Value> parsed = json::parse(line.substr(v.start, v.end - v.start));
      if (!parsed) return json::type_error(v, "variant identifier");
      tree = std::move(*parsed);
    }
    json::Result<size_t> k = json::read_variant(tree ? *tree : v, kKindNames);
    if (!k) return json::Error{k.error().message, k.error().offset + (tree ? v.start : 0)};
    out = static_cast<DocSourceKind>(*k);
    return std::nullopt;
  });
}

records::FieldError read_provenance(records::Cursor& c, std::string_view line, DocProvenance& out) {
  json::RecordShape shape("struct DocProvenance", kProvenanceFields);
  return c.record(shape, [&](size_t i) -> records::FieldError {
    switch (i) {
      case 0: return read_kind(c, line, out.kind);
      case 1: return records::read_opt_string_into(c, out.url);
      case 2: return records::read_opt_string_into(c, out.container);
      default: return records::read_opt_string_into(c, out.version);
    }
  });
}

}  // namespace

std::string_view doc_source_kind_name(DocSourceKind k) { return kKindNames[static_cast<size_t>(k)]; }

DocRecord DocRecord::for_file(std::string rel_path, std::string text) {
  return DocRecord{std::move(rel_path), std::move(text), DocProvenance{}};
}

// Read straight into the record: a manifest line may be most of its file,
// and a document tree of it would cost many times its size.
json::Result<DocRecord> read_doc_record(std::string_view line) {
  return records::read_row<DocRecord>(line, [&](records::Cursor& c, DocRecord& rec) -> records::FieldError {
    json::RecordShape shape("struct DocRecord", kRecordFields);
    return c.record(shape, [&](size_t i) -> records::FieldError {
      switch (i) {
        case 0: return records::read_string_into(c, rec.rel_path);
        case 1: return records::read_string_into(c, rec.text);
        default: return read_provenance(c, line, rec.provenance);
      }
    });
  });
}

}  // namespace tarv_code_domain
