#include "code-domain/src/cells/spelt.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/evidence.h"
#include "code-domain/src/cells/position.h"

namespace tarv_code_domain::cells {

namespace {

// A direct-mapped cache of the templates this thread made last: cells of one
// file mostly come in runs, so a fixed set of slots keeps most templates
// shared without a table that grows with the graph. 64 slots left a graph
// of 800k evidence records with a third more template bytes than 1024.
struct TemplateCache {
  static constexpr size_t kSlots = 1024;
  std::array<tarv_core::SharedText, kSlots> slots;

  tarv_core::SharedText get(std::string_view text) {
    tarv_core::SharedText& slot = slots[std::hash<std::string_view>()(text) % kSlots];
    if (!slot || *slot != text) slot = tarv_core::make_shared_text(text);
    return slot;
  }
};

thread_local TemplateCache t_templates;

}  // namespace

size_t plain_u32(std::string_view s, uint32_t& value) {
  size_t n = 0;
  uint64_t v = 0;
  while (n < s.size() && n < 11 && s[n] >= '0' && s[n] <= '9') v = v * 10 + static_cast<uint64_t>(s[n++] - '0');
  if (n == 0 || n == 11 || (n > 1 && s[0] == '0') || v > UINT32_MAX) return 0;
  value = static_cast<uint32_t>(v);
  return n;
}

tarv_core::CellPayload spell(tarv_core::PayloadKind kind, std::string_view bytes,
                             std::initializer_list<std::string_view> keys) {
  if (keys.size() > 2) return {kind, std::string(bytes)};
  tarv_core::Hole holes[2];
  size_t cut[2] = {0, 0};  // digits cut at each hole
  size_t from = 0;
  size_t n = 0;
  for (std::string_view key : keys) {
    const size_t at = bytes.find(key, from);
    if (at == std::string_view::npos) return {kind, std::string(bytes)};
    const size_t start = at + key.size();
    uint32_t value = 0;
    const size_t len = plain_u32(bytes.substr(start), value);
    if (len == 0) return {kind, std::string(bytes)};
    // Places are in the template, where the earlier numbers are cut out.
    holes[n] = tarv_core::Hole{static_cast<uint32_t>(start - (n ? cut[0] : 0)), value};
    cut[n] = len + (n ? cut[0] : 0);
    from = start + len;
    ++n;
  }
  thread_local std::string t_tmpl;
  std::string& tmpl = t_tmpl;
  tmpl.clear();
  size_t last = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t start = holes[i].at + (i ? cut[i - 1] : 0);
    tmpl.append(bytes.substr(last, start - last));
    last = start + (cut[i] - (i ? cut[i - 1] : 0));
  }
  tmpl.append(bytes.substr(last));
  tarv_core::SharedText shared = t_templates.get(tmpl);
  switch (n) {
    case 0: return tarv_core::CellPayload::spelt(kind, std::move(shared), {});
    case 1: return tarv_core::CellPayload::spelt(kind, std::move(shared), {holes[0]});
    default: return tarv_core::CellPayload::spelt(kind, std::move(shared), {holes[0], holes[1]});
  }
}

tarv_core::CellPayload stored_payload(tarv_core::CellTypeId type, tarv_core::PayloadKind kind, std::string_view bytes) {
  if (kind == tarv_core::PayloadKind::Json) {
    if (type == cell_type::POSITION) return position_payload(bytes);
    if (type == cell_type::EVIDENCE) return evidence_payload(bytes);
  }
  return {kind, std::string(bytes)};
}

std::optional<std::string_view> template_part(const tarv_core::CellPayload& p, std::string_view text,
                                              std::string_view part) {
  if (!p.is_spelt()) return part;
  const tarv_core::CellPayload::Spelling s = p.spelling();
  size_t at = static_cast<size_t>(part.data() - text.data());
  size_t end = at + part.size();
  // Past each hole the template is shorter by that hole's digits.
  size_t shift = 0;
  for (uint32_t i = 0; i < s.holes; ++i) {
    const size_t hole = s.hole[i].at + shift;  // where the hole's digits start in `text`
    const size_t digits = std::to_string(s.hole[i].value).size();
    if (end <= hole) break;
    if (at < hole + digits) return std::nullopt;
    shift += digits;
  }
  return s.tmpl.substr(at - shift, part.size());
}

}  // namespace tarv_code_domain::cells
