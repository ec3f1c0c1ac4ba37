#include <algorithm>
#include <cstdint>
#include <limits>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"
#include "core/src/nesting.h"
#include "parsers/code/extractors/src/schemas/schemas.h"

namespace tarv_code_extractors::schemas {

namespace {

constexpr uint32_t kMaxDepth = tarv_core::nesting::kMaxDepth;

bool ends_scalar(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ']' || c == '}'; }

}  // namespace

const Json* Json::get(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

bool is_valid_json(std::string_view text) { return static_cast<bool>(tarv_core::json::parse(text)); }

void JsonReader::skip_ws() {
  while (pos_ < s_.size()) {
    const char c = s_[pos_];
    if (c == '\n') {
      if (line_ != std::numeric_limits<uint32_t>::max()) ++line_;
    } else if (c != '\t' && c != '\r' && c != ' ') {
      return;
    }
    ++pos_;
  }
}

void JsonReader::skip_separators() {
  skip_ws();
  while (pos_ < s_.size() && s_[pos_] == ',') {
    ++pos_;
    skip_ws();
  }
}

std::optional<std::string> JsonReader::string() {
  const size_t open = pos_;
  size_t j = open + 1;
  while (j < s_.size() && s_[j] != '"') j += s_[j] == '\\' ? 2 : 1;
  if (j >= s_.size()) return std::nullopt;
  pos_ = j + 1;
  auto decoded = tarv_core::json::parse(s_.substr(open, j + 1 - open));
  if (!decoded || !decoded->is_string()) return std::nullopt;
  return std::move(decoded->text);
}

std::optional<Json> JsonReader::value(uint32_t depth) {
  if (depth > kMaxDepth) return std::nullopt;
  skip_ws();
  if (pos_ >= s_.size()) return std::nullopt;
  Json v;
  const char c = s_[pos_];
  if (c == '"') {
    auto s = string();
    if (!s) return std::nullopt;
    v.kind = Json::Kind::Str;
    v.text = std::move(*s);
    return v;
  }
  if (c == '[') {
    v.kind = Json::Kind::Array;
    ++pos_;
    for (;;) {
      skip_separators();
      if (pos_ >= s_.size()) return std::nullopt;
      if (s_[pos_] == ']') {
        ++pos_;
        return v;
      }
      auto item = value(depth + 1);
      if (!item) return std::nullopt;
      v.items.push_back(std::move(*item));
    }
  }
  if (c == '{') {
    v.kind = Json::Kind::Object;
    v.line = line_;
    ++pos_;
    for (;;) {
      skip_separators();
      if (pos_ >= s_.size()) return std::nullopt;
      if (s_[pos_] == '}') {
        v.end_line = line_;
        ++pos_;
        return v;
      }
      if (s_[pos_] != '"') return std::nullopt;
      auto key = string();
      if (!key) return std::nullopt;
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') return std::nullopt;
      ++pos_;
      auto member = value(depth + 1);
      if (!member) return std::nullopt;
      v.members.push_back(JsonMember{std::move(*key), std::move(*member)});
    }
  }
  const size_t start = pos_;
  while (pos_ < s_.size() && !ends_scalar(s_[pos_])) ++pos_;
  if (pos_ == start) return std::nullopt;
  v.kind = Json::Kind::Scalar;
  return v;
}

std::string json_string(std::string_view text) { return tarv_core::json::quote(text); }

tarv_core::Cell position_cell(std::string_view path, uint32_t start_line, uint32_t end_line) {
  return tarv_code_domain::cells::to_cell(
      tarv_code_domain::cells::Position{std::string(path), int64_t{start_line}, int64_t{end_line}});
}

tarv_core::Cell schema_fields_cell(std::string_view format, const std::vector<std::string>& fields,
                                   const std::vector<std::string>& reserved, bool truncated) {
  tarv_core::json::Writer w;
  w.begin_object().key("format").string(format).key("fields").begin_array();
  for (const auto& f : fields) w.raw(f);
  w.end_array();
  if (!reserved.empty()) {
    w.key("reserved").begin_array();
    for (const auto& r : reserved) w.string(r);
    w.end_array();
  }
  if (truncated) w.key("truncated").boolean(true);
  w.end_object();
  return {tarv_code_domain::cell_type::SCHEMA_FIELDS, tarv_core::CellPayload::json(w.take())};
}

tarv_core::Cell file_position_cell(std::string_view path, std::string_view text) {
  uint64_t lines = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++lines;
  const uint64_t last = lines == 0 ? 0 : lines - 1;
  return position_cell(path, 0, static_cast<uint32_t>(std::min<uint64_t>(last, UINT32_MAX)));
}

}  // namespace tarv_code_extractors::schemas
