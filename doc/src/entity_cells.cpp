#include "doc/src/entity_cells.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/naming/secret_names.h"
#include "core/src/line_copies.h"
#include "core/src/unicode.h"
#include "doc/src/position.h"

namespace tarv_doc {

namespace cell_type = tarv_code_domain::cell_type;
using tarv_core::Cell;
using tarv_core::CellPayload;

namespace {

thread_local const tarv_core::SharedText* tl_shared = nullptr;

// How far back from a code's start its line is searched for an earlier
// copy; a line longer than that (a bundled script on one line) is indexed.
constexpr size_t kSearchedColumns = 4096;

// The long lines of the file the thread parses, indexed as they are met and
// kept while its scope stands. The text is held, so that no later file can
// take its place at the same address.
struct LongLines {
  tarv_core::SharedText text;
  std::vector<size_t> starts;  // every line's first byte
  std::vector<std::pair<size_t, std::unique_ptr<const tarv_core::LineCopies>>> copies;  // by line start
};

thread_local LongLines tl_long_lines;

// Whether the `size` bytes at `b` of `file` also start earlier on their
// line, a line that starts more than `kSearchedColumns` before `b`.
bool copied_earlier_on_long_line(const tarv_core::SharedText& file, size_t b, size_t size) {
  LongLines& lines = tl_long_lines;
  const std::string_view text(*file);
  if (lines.text.get() != file.get()) {
    lines = LongLines{file, {0}, {}};
    for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
      lines.starts.push_back(i + 1);
  }
  const auto line = std::upper_bound(lines.starts.begin(), lines.starts.end(), b) - 1;
  const size_t from = *line;
  const size_t end = line + 1 != lines.starts.end() ? *(line + 1) - 1 : text.size();
  // Code that runs past the line's end holds its line break where no copy
  // starting earlier on the line could.
  if (b + size > end) return false;
  auto it = std::find_if(lines.copies.begin(), lines.copies.end(), [&](const auto& c) { return c.first == from; });
  if (it == lines.copies.end()) {
    lines.copies.emplace_back(from, std::make_unique<const tarv_core::LineCopies>(text.substr(from, end - from)));
    it = lines.copies.end() - 1;
  }
  return it->second->first_copy(b - from, size) < b - from;
}

// CODE `code`, bytes [b, b + size) of `source`, as a slice of the file the
// thread parses when `source` is its text, and when the build's sharing
// would slice it at the same place: that sharing takes the first copy of
// the code that starts on the code's first line, so a copy starting earlier
// on that line (a repeated short declaration) keeps the text owned, and the
// sharing decides as before.
std::optional<CellPayload> code_slice(std::string_view source, uint32_t b, std::string_view code) {
  const tarv_core::SharedText* file = tl_shared;
  if (!file || !*file || (*file)->data() != source.data() || (*file)->size() != source.size()) return std::nullopt;
  if (code.size() != source.size() && b > 0) {
    const size_t near = b > kSearchedColumns ? b - kSearchedColumns : 0;
    const size_t line = source.substr(near, b - near).rfind('\n');
    if (line != std::string_view::npos || near == 0) {
      const size_t from = line == std::string_view::npos ? 0 : near + line + 1;
      if (from < b && source.substr(from, b - from + code.size() - 1).find(code) != std::string_view::npos)
        return std::nullopt;
    } else if (copied_earlier_on_long_line(*file, b, code.size())) {
      return std::nullopt;
    }
  }
  return CellPayload::slice(tarv_core::PayloadKind::Text, *file, b, code.size());
}

}  // namespace

SharedSourceScope::SharedSourceScope(const tarv_core::SharedText& file) : saved_(tl_shared) { tl_shared = &file; }

// The long lines' indexes go with the scope; an outer one indexes again.
SharedSourceScope::~SharedSourceScope() {
  tl_shared = saved_;
  tl_long_lines = LongLines{};
}

CellPayload code_text(std::string_view source, std::string_view code) {
  if (!code.empty() && code.data() >= source.data() && code.data() + code.size() <= source.data() + source.size())
    if (std::optional<CellPayload> shared = code_slice(source, static_cast<uint32_t>(code.data() - source.data()), code))
      return std::move(*shared);
  return CellPayload::text(code);
}

std::vector<Cell> entity_cells(tarv_ts::Node first, tarv_ts::Node last, std::string_view source,
                               std::string_view path, std::optional<std::string> doc, tarv_ts::Node redacted_value) {
  std::string_view code;
  uint32_t b = first.start_byte(), e = last.end_byte();
  if (b <= e && e <= source.size()) {
    code = source.substr(b, e - b);
    if (!tarv_core::unicode::is_valid_utf8(code)) code = {};
  }
  std::optional<CellPayload> code_payload;
  std::string text;
  uint32_t vb = redacted_value.is_null() ? 0 : redacted_value.start_byte();
  uint32_t ve = redacted_value.is_null() ? 0 : redacted_value.end_byte();
  if (!code.empty() && !redacted_value.is_null() && b <= vb && vb <= ve && ve <= e) {
    text.reserve(code.size() - (ve - vb) + tarv_code_domain::kRedacted.size());
    text.append(code.substr(0, vb - b)).append(tarv_code_domain::kRedacted).append(code.substr(ve - b));
  } else if (!code.empty()) {
    code_payload = code_text(source, code);
  }
  std::vector<Cell> cells;
  cells.reserve(3);
  cells.push_back(Cell{cell_type::CODE, code_payload ? std::move(*code_payload) : CellPayload::text(std::move(text))});
  cells.push_back(Cell{cell_type::POSITION, CellPayload::json(position_json_span(first, last, path))});
  if (doc) cells.push_back(Cell{cell_type::DOC, CellPayload::text(std::move(*doc))});
  return cells;
}

}  // namespace tarv_doc
