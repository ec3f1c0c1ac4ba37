#include "code-domain/src/external_inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "core/src/atomic_file.h"
#include "core/src/base64.h"
#include "core/src/file_read.h"
#include "core/src/json_writer.h"
#include "core/src/under_root.h"
#include "core/src/unicode.h"

namespace tarv_code_domain::external_inputs {

namespace json = tarv_core::json;
namespace uc = tarv_core::unicode;

namespace {

// Side files are outside input: read from regular files only, up to a cap
// far above any real file (a vector row is under 90 KB).
constexpr uint64_t kMaxSideFileBytes = uint64_t{1} << 30;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The file's bytes; nothing with `missing` set when it does not exist, else
// the reason it cannot be read.
struct FileRead {
  std::string bytes;
  bool missing = false;
  std::optional<std::string> error;
};

// With `root`, the file is reached below it without following a link: a
// side file that points out of the repository is not read.
FileRead read_whole(const std::filesystem::path& path, const std::optional<std::filesystem::path>& root) {
  namespace fr = tarv_core::file_read;
  FileRead out;
  fr::ReadResult r = root ? tarv_core::under_root::read_file(*root, path.lexically_relative(*root), kMaxSideFileBytes)
                          : fr::read_regular(path, kMaxSideFileBytes);
  switch (r.status) {
    case fr::ReadStatus::Ok: out.bytes = std::move(r.text); break;
    case fr::ReadStatus::Missing: out.missing = true; break;
    case fr::ReadStatus::NotRegular:
      out.error = r.mode == S_IFLNK || r.mode == 0 ? std::string("a symbolic link, not a regular file")
                                                   : std::string("not a regular file");
      break;
    case fr::ReadStatus::TooLarge: out.error = fmt::format("file is larger than {} bytes", kMaxSideFileBytes); break;
    case fr::ReadStatus::Unreadable: out.error = errno_text(r.error ? r.error : EIO); break;
  }
  return out;
}

constexpr std::array<json::Field, 5> kCellRowFields{
    {{"qname", true}, {"kind", false}, {"hint", false}, {"cell", true}, {"entry", true}}};
constexpr std::array<json::Field, 6> kVectorRowFields{
    {{"qname", true}, {"kind", false}, {"hint", false}, {"model", false}, {"dims", false}, {"b64", true}}};

template <typename Row>
json::Result<Row> parse_row(std::string_view line);

template <>
json::Result<CellRow> parse_row<CellRow>(std::string_view line) {
  return json::read_document<CellRow>(line, [](const json::Value& v) -> json::Result<CellRow> {
    CellRow row;
    json::RecordShape shape("struct CellRow", kCellRowFields, true);
    auto err = json::read_record(v, shape, [&](size_t i, const json::Value& f) -> std::optional<json::Error> {
      switch (i) {
        case 0: return json::read_string_into(f, row.qname);
        case 1: return json::read_opt_string_into(f, row.kind);
        case 2: return json::read_opt_string_into(f, row.hint);
        case 3: return json::read_string_into(f, row.cell);
        default: row.entry = f; return std::nullopt;
      }
    });
    if (err) return *err;
    return row;
  });
}

template <>
json::Result<VectorRow> parse_row<VectorRow>(std::string_view line) {
  return json::read_document<VectorRow>(line, [](const json::Value& v) -> json::Result<VectorRow> {
    VectorRow row;
    json::RecordShape shape("struct VectorRow", kVectorRowFields, true);
    auto err = json::read_record(v, shape, [&](size_t i, const json::Value& f) -> std::optional<json::Error> {
      switch (i) {
        case 0: return json::read_string_into(f, row.qname);
        case 1: return json::read_opt_string_into(f, row.kind);
        case 2: return json::read_opt_string_into(f, row.hint);
        case 3: return json::read_opt_string_into(f, row.model);
        case 4: return json::read_opt_u32_into(f, row.dims);
        default: return json::read_string_into(f, row.b64);
      }
    });
    if (err) return *err;
    return row;
  });
}

template <typename Row>
RowsRead<Row> read_rows_impl(const std::filesystem::path& path, const std::optional<std::filesystem::path>& root) {
  RowsRead<Row> out;
  const std::string shown = path.string();
  FileRead file = read_whole(path, root);
  if (file.missing) return out;
  if (file.error) {
    out.problems.push_back(fmt::format("{}: cannot read: {}", shown, *file.error));
    return out;
  }
  std::string_view text = tarv_core::unicode::drop_bom(file.bytes);
  size_t start = 0;
  for (size_t line_no = 1;; ++line_no) {
    size_t end = text.find('\n', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (auto bad = uc::validate_utf8(piece)) {
      out.problems.push_back(fmt::format("{}:{}: not UTF-8: {}", shown, line_no, bad->describe()));
    } else if (std::string_view t = uc::trim(piece); !t.empty()) {
      auto row = parse_row<Row>(t);
      if (row) {
        out.rows.push_back(std::move(*row));
      } else {
        out.problems.push_back(fmt::format("{}:{}: {}", shown, line_no, json::describe(t, row.error())));
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

template <typename Row>
std::optional<std::string> write_rows_impl(const std::filesystem::path& path, std::span<const Row> rows,
                                           const std::optional<std::filesystem::path>& root) {
  tarv_core::atomic_file::WriteOptions opts;
  opts.root = root;
  tarv_core::atomic_file::AtomicWriter w;
  if (auto e = w.open(path, opts)) return e;
  std::string line;
  for (const Row& row : rows) {
    line = row_json(row);
    line.push_back('\n');
    if (auto e = w.write(line)) return e;
  }
  return w.commit();
}

void sort_members(std::vector<json::Member>& members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  // A key given twice keeps its last value, as map-based readers do.
  size_t out = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
}

// Parsed values nest at most 128 deep, so plain recursion stays bounded.
void canonicalise(json::Value& v) {
  if (v.is_object()) {
    sort_members(v.members);
    for (auto& m : v.members) canonicalise(m.value);
  } else if (v.is_array()) {
    for (auto& item : v.items) canonicalise(item);
  }
}

}  // namespace

template <>
RowsRead<CellRow> read_rows<CellRow>(const std::filesystem::path& path,
                                     const std::optional<std::filesystem::path>& root) {
  return read_rows_impl<CellRow>(path, root);
}
template <>
RowsRead<VectorRow> read_rows<VectorRow>(const std::filesystem::path& path,
                                         const std::optional<std::filesystem::path>& root) {
  return read_rows_impl<VectorRow>(path, root);
}

json::Result<CellRow> parse_cell_row(std::string_view line) { return parse_row<CellRow>(line); }
json::Result<VectorRow> parse_vector_row(std::string_view line) { return parse_row<VectorRow>(line); }

std::string row_json(const CellRow& row) {
  // Keys in byte order: cell, entry, hint, kind, qname.
  json::Writer w;
  w.begin_object().member("cell", row.cell).key("entry").raw(canonical_json(row.entry));
  if (row.hint) w.member("hint", *row.hint);
  if (row.kind) w.member("kind", *row.kind);
  w.member("qname", row.qname).end_object();
  return w.take();
}

std::string row_json(const VectorRow& row) {
  // Keys in byte order: b64, dims, hint, kind, model, qname.
  json::Writer w;
  w.begin_object().member("b64", row.b64);
  if (row.dims) w.member_u64("dims", *row.dims);
  if (row.hint) w.member("hint", *row.hint);
  if (row.kind) w.member("kind", *row.kind);
  if (row.model) w.member("model", *row.model);
  w.member("qname", row.qname).end_object();
  return w.take();
}

std::optional<std::string> write_rows(const std::filesystem::path& path, std::span<const CellRow> rows,
                                      const std::optional<std::filesystem::path>& root) {
  return write_rows_impl(path, rows, root);
}

std::optional<std::string> write_rows(const std::filesystem::path& path, std::span<const VectorRow> rows,
                                      const std::optional<std::filesystem::path>& root) {
  return write_rows_impl(path, rows, root);
}

JsonValue canonical(const JsonValue& value) {
  JsonValue out = value;
  canonicalise(out);
  return out;
}

std::string canonical_json(const JsonValue& value) { return json::to_json(canonical(value)); }

std::optional<std::string> check_vector(std::string_view bytes, std::optional<uint32_t> dims) {
  const size_t n = bytes.size();
  if (n == 0 || n > kMaxVectorBytes) return fmt::format("vector is {} bytes; must be 1..={}", n, kMaxVectorBytes);
  if (dims && n != uint64_t{*dims} * 4) {
    return fmt::format("vector is {} bytes but dims={} needs {} (f32)", n, *dims, uint64_t{*dims} * 4);
  }
  return std::nullopt;
}

std::optional<tarv_core::CellTypeId> cell_type_id(std::string_view name) { return cell_type::cell_type_id(name); }

Checked<CellWrite> CellWrite::try_from(const CellRow& row) {
  auto id = cell_type_id(row.cell);
  if (!id) return Checked<CellWrite>::fail("unknown cell type " + uc::quoted(row.cell));
  CellWrite w;
  w.qname = row.qname;
  w.kind = row.kind;
  w.hint = row.hint;
  w.payload = Entry{row.entry};
  w.cell = *id;
  return Checked<CellWrite>::ok(std::move(w));
}

Checked<CellWrite> CellWrite::try_from(const VectorRow& row) {
  std::string error;
  auto bytes = tarv_core::base64::decode(uc::trim(row.b64), error);
  if (!bytes) return Checked<CellWrite>::fail("b64: " + error);
  if (auto e = check_vector(*bytes, row.dims)) return Checked<CellWrite>::fail(std::move(*e));
  CellWrite w;
  w.qname = row.qname;
  w.kind = row.kind;
  w.hint = row.hint;
  w.payload = Vector{std::move(*bytes), row.model, row.dims};
  w.cell = cell_type::VECTOR;
  return Checked<CellWrite>::ok(std::move(w));
}

}  // namespace tarv_code_domain::external_inputs
