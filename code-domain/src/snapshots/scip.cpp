#include "code-domain/src/snapshots/scip.h"

#include <tuple>

#include "code-domain/src/snapshots/records.h"

namespace tarv_code_domain::snapshots {

namespace json = tarv_core::json;
using records::FieldError;

namespace {

constexpr std::string_view kDocuments = "documents.jsonl";
constexpr std::string_view kSymbols = "symbols.jsonl";

constexpr json::Field kScipMetaFields[] = {{"version"},   {"generator"}, {"tool"},
                                       {"tool_version"}, {"project_root"}, {"documents"},
                                       {"symbols"},   {"skipped_documents"}, {"data_hash"}};
constexpr json::Field kDocFields[] = {{"path"}, {"language"}, {"source_hash"}, {"defs"}, {"refs"}};
constexpr json::Field kDefFields[] = {{"s"}, {"line"}, {"name"}};
constexpr json::Field kRefFields[] = {{"s"}, {"line"}, {"call", false}, {"write", false}, {"import", false}};
constexpr json::Field kSymbolFields[] = {{"id"}, {"symbol"}, {"implements", false}};

FieldError read_def(records::Cursor& c, ScipDefRow& d) {
  const json::RecordShape shape("struct ScipDefRow", kDefFields, true);
  return c.record(shape, [&](size_t i) -> FieldError {
    if (i == 0) return records::read_u32_into(c, d.s);
    if (i == 1) return records::read_u32_into(c, d.line);
    return records::read_string_into(c, d.name);
  });
}

FieldError read_ref(records::Cursor& c, ScipRefRow& r) {
  const json::RecordShape shape("struct ScipRefRow", kRefFields, true, 2);
  return c.record(shape, [&](size_t i) -> FieldError {
    switch (i) {
      case 0: return records::read_u32_into(c, r.s);
      case 1: return records::read_u32_into(c, r.line);
      case 2: return records::read_bool_into(c, r.call);
      case 3: return records::read_bool_into(c, r.write);
      default: return records::read_bool_into(c, r.import);
    }
  });
}

std::string label(std::string_view file, size_t row) { return std::string(file) + ":" + std::to_string(row); }

std::string list_text(const std::vector<uint32_t>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(v[i]);
  }
  return out + "]";
}

// Empty, rooted (slash, backslash or a drive letter) or holding a ".."
// component.
bool is_repo_relative(std::string_view p) {
  if (p.empty() || p[0] == '/' || p[0] == '\\') return false;
  if (p.size() >= 2 && p[1] == ':') return false;
  size_t start = 0;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/' || p[i] == '\\') {
      if (p.substr(start, i - start) == "..") return false;
      start = i + 1;
    }
  }
  return true;
}

}  // namespace

SnapshotDir scip_dir(const std::filesystem::path& repo) { return {repo, "scip-snapshot", "[scip]"}; }

FieldError read_scip_meta(records::Cursor& c, ScipMeta& m) {
  const json::RecordShape shape("struct ScipMeta", kScipMetaFields, true);
  return c.record(shape, [&](size_t i) -> FieldError {
    switch (i) {
      case 0: return records::read_u32_into(c, m.version);
      case 1: return records::read_string_into(c, m.generator);
      case 2: return records::read_string_into(c, m.tool);
      case 3: return records::read_string_into(c, m.tool_version);
      case 4: return records::read_string_into(c, m.project_root);
      case 5: return records::read_u64_into(c, m.documents);
      case 6: return records::read_u64_into(c, m.symbols);
      case 7: return records::read_u64_into(c, m.skipped_documents);
      default: return records::read_string_into(c, m.data_hash);
    }
  });
}

FieldError read_scip_document(records::Cursor& c, ScipDocumentRecord& d) {
  const json::RecordShape shape("struct ScipDocumentRecord", kDocFields, true);
  return c.record(shape, [&](size_t i) -> FieldError {
    switch (i) {
      case 0: return records::read_string_into(c, d.path);
      case 1: return records::read_string_into(c, d.language);
      case 2: return records::read_string_into(c, d.source_hash);
      case 3: return records::read_list_into<ScipDefRow>(c, d.defs, read_def);
      default: return records::read_list_into<ScipRefRow>(c, d.refs, read_ref);
    }
  });
}

FieldError read_scip_symbol(records::Cursor& c, ScipSymbolRecord& s) {
  const json::RecordShape shape("struct ScipSymbolRecord", kSymbolFields, true, 2);
  return c.record(shape, [&](size_t i) -> FieldError {
    if (i == 0) return records::read_u32_into(c, s.id);
    if (i == 1) return records::read_string_into(c, s.symbol);
    return records::read_list_into<uint32_t>(c, s.implements, records::read_u32_into);
  });
}

Status check_scip(const std::vector<ScipDocumentRecord>& documents, const std::vector<ScipSymbolRecord>& symbols) {
  const uint64_t count = symbols.size();
  const std::string n = std::to_string(count);
  for (size_t i = 0; i < symbols.size(); ++i) {
    const ScipSymbolRecord& s = symbols[i];
    const std::string at = label(kSymbols, i + 1);
    if (s.id != i) return at + ": id " + std::to_string(s.id) + " (ids run 0.." + n + " in row order)";
    if (i > 0 && symbols[i - 1].symbol >= s.symbol)
      return at + ": symbol " + quoted_text(s.symbol) + " does not sort after " + quoted_text(symbols[i - 1].symbol);
    for (uint32_t x : s.implements)
      if (x >= count) return at + ": implements id " + std::to_string(x) + " out of range (symbols=" + n + ")";
    for (size_t k = 0; k + 1 < s.implements.size(); ++k)
      if (s.implements[k] >= s.implements[k + 1]) return at + ": implements " + list_text(s.implements) + " is not strictly ascending";
  }
  for (size_t i = 0; i < documents.size(); ++i) {
    const ScipDocumentRecord& d = documents[i];
    const std::string at = label(kDocuments, i + 1);
    if (!is_repo_relative(d.path)) return at + ": path " + quoted_text(d.path) + " is not repo-relative";
    if (i > 0 && documents[i - 1].path >= d.path)
      return at + ": path " + quoted_text(d.path) + " does not sort after " + quoted_text(documents[i - 1].path);
    for (const ScipDefRow& r : d.defs)
      if (r.s >= count) {
        return at + ": def at line " + std::to_string(r.line) + " names symbol " + std::to_string(r.s) +
               " out of range (symbols=" + n + ")";
      }
    for (const ScipRefRow& r : d.refs)
      if (r.s >= count) {
        return at + ": ref at line " + std::to_string(r.line) + " names symbol " + std::to_string(r.s) +
               " out of range (symbols=" + n + ")";
      }
    for (size_t k = 1; k < d.defs.size(); ++k) {
      const ScipDefRow& a = d.defs[k - 1];
      const ScipDefRow& b = d.defs[k];
      if (std::tie(b.line, b.s, b.name) < std::tie(a.line, a.s, a.name))
        return at + ": defs of " + quoted_text(d.path) + " are not sorted by (line, s, name)";
    }
    for (size_t k = 1; k < d.refs.size(); ++k) {
      const ScipRefRow& a = d.refs[k - 1];
      const ScipRefRow& b = d.refs[k];
      if (std::tie(b.line, b.s, b.call, b.write, b.import) < std::tie(a.line, a.s, a.call, a.write, a.import))
        return at + ": refs of " + quoted_text(d.path) + " are not sorted by (line, s, call, write, import)";
    }
  }
  return std::nullopt;
}

namespace {

Checked<ScipSnapshot> read_scip_dir(const SnapshotDir& dir) {
  using R = Checked<ScipSnapshot>;
  Checked<std::string> meta_bytes = read_required(dir, kMetaFile);
  if (!meta_bytes) return R::failure(meta_bytes.error().message);
  json::Result<ScipMeta> meta = records::read_row<ScipMeta>(*meta_bytes, read_scip_meta);
  if (!meta) return R::failure(std::string(kMetaFile) + ": " + json_error_text(*meta_bytes, meta.error()));
  if (meta->version != 1)
    return R::failure(std::string(kMetaFile) + ": version " + std::to_string(meta->version) + " (reader wants 1)");
  Checked<std::string> doc_bytes = read_required(dir, kDocuments);
  if (!doc_bytes) return R::failure(doc_bytes.error().message);
  Checked<std::string> sym_bytes = read_required(dir, kSymbols);
  if (!sym_bytes) return R::failure(sym_bytes.error().message);
  const std::string_view parts[] = {*doc_bytes, *sym_bytes};
  const std::string hash = data_hash(parts);
  if (hash != meta->data_hash) return R::failure("data_hash mismatch: " + hash + " != meta " + meta->data_hash);
  Checked<std::vector<ScipDocumentRecord>> docs =
      parse_jsonl<ScipDocumentRecord>(kDocuments, *doc_bytes, read_scip_document);
  if (!docs) return R::failure(docs.error().message);
  Checked<std::vector<ScipSymbolRecord>> syms = parse_jsonl<ScipSymbolRecord>(kSymbols, *sym_bytes, read_scip_symbol);
  if (!syms) return R::failure(syms.error().message);
  if (docs->size() != meta->documents || syms->size() != meta->symbols) {
    return R::failure("row counts documents=" + std::to_string(docs->size()) + " symbols=" +
                      std::to_string(syms->size()) + " != meta documents=" + std::to_string(meta->documents) +
                      " symbols=" + std::to_string(meta->symbols));
  }
  if (Status s = check_scip(*docs, *syms)) return R::failure(*s);
  return ScipSnapshot{std::move(*meta), std::move(*docs), std::move(*syms)};
}

}  // namespace

std::optional<ScipSnapshot> read_scip(const std::filesystem::path& repo) {
  const SnapshotDir dir = scip_dir(repo);
  Opened o = probe(dir);
  if (o.presence == Presence::Absent) return std::nullopt;
  if (o.presence == Presence::Refused) {
    report_incomplete(dir, o.reason);
    return std::nullopt;
  }
  Checked<ScipSnapshot> r = read_scip_dir(dir);
  if (!r) {
    report_incomplete(dir, r.error().message);
    return std::nullopt;
  }
  return std::move(*r);
}

}  // namespace tarv_code_domain::snapshots
