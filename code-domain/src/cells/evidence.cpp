#include "code-domain/src/cells/evidence.h"

#include <array>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/spelt.h"
#include "core/src/json_reader.h"

namespace tarv_code_domain::cells {

namespace json = tarv_core::json;
using evidence::Basis;

namespace {

constexpr std::array<Basis, 5> kBases{Basis::site, Basis::from_node, Basis::to_node, Basis::file, Basis::none};

constexpr std::array<json::Field, 5> kFields{{
    {"emitter", true},
    {"rule", false},
    {"file", false},
    {"line", false},
    {"basis", false},
}};

std::array<std::string_view, 5> basis_names() {
  std::array<std::string_view, 5> out;
  for (size_t i = 0; i < kBases.size(); ++i) out[i] = evidence::basis_name(kBases[i]);
  return out;
}

template <typename Text>
void write_record(json::Writer& w, std::string_view emitter, const std::optional<Text>& rule,
                  const std::optional<Text>& file, std::optional<uint32_t> line, Basis basis) {
  w.begin_object().member("emitter", emitter);
  if (rule) w.member("rule", *rule);
  if (file) w.member("file", *file);
  if (line) w.member_u64("line", *line);
  w.member("basis", evidence::basis_name(basis)).end_object();
}

bool is_evidence_text(const tarv_core::Cell& cell) {
  return cell.cell_type == cell_type::EVIDENCE && !cell.payload.is_bytes();
}

}  // namespace

std::string to_payload(const Evidence& ev) {
  json::Writer w;
  w.reserve(128);
  write_record(w, ev.emitter, ev.rule, ev.file, ev.line, ev.basis);
  return w.take();
}

tarv_core::Cell to_cell(const Evidence& ev) {
  thread_local json::Writer w;
  w.clear();
  write_record(w, ev.emitter, ev.rule, ev.file, ev.line, ev.basis);
  return tarv_core::Cell{cell_type::EVIDENCE, evidence_payload(w.text())};
}

tarv_core::CellPayload evidence_payload(std::string_view json) {
  constexpr std::string_view kLine = "\"line\":";
  if (json.find(kLine) == std::string_view::npos) return spell(tarv_core::PayloadKind::Json, json, {});
  return spell(tarv_core::PayloadKind::Json, json, {kLine});
}

SiteEvidence::SiteEvidence(std::string_view emitter, std::optional<std::string_view> rule,
                           std::optional<std::string_view> file)
    : emitter_(emitter) {
  if (rule) rule_.emplace(*rule);
  if (file) file_.emplace(*file);
  json::Writer w;
  write_record(w, emitter_, rule_, file_, uint32_t{0}, Basis::site);
  const tarv_core::CellPayload p = evidence_payload(w.text());
  if (!p.is_spelt()) return;
  const tarv_core::CellPayload::Spelling s = p.spelling();
  if (s.holes != 1) return;
  tmpl_ = tarv_core::make_shared_text(s.tmpl);
  hole_ = s.hole[0].at;
}

tarv_core::Cell SiteEvidence::at(uint32_t line) const {
  if (!tmpl_) {
    Evidence ev(emitter_);
    ev.rule = rule_;
    ev.file = file_;
    ev.line = line;
    ev.basis = Basis::site;
    return to_cell(ev);
  }
  return tarv_core::Cell{cell_type::EVIDENCE,
                         tarv_core::CellPayload::spelt(tarv_core::PayloadKind::Json, tmpl_, {tarv_core::Hole{hole_, line}})};
}

bool SiteEvidence::writes(const Evidence& ev) const {
  return ev.emitter == emitter_ && ev.rule == rule_ && ev.file == file_;
}

std::optional<Evidence> read_evidence(std::string_view payload) {
  auto doc = json::parse(payload);
  if (!doc) return std::nullopt;
  static const std::array<std::string_view, 5> kNames = basis_names();
  Evidence ev;
  json::RecordShape shape("struct Evidence", kFields, false, 1);
  auto err = json::read_record(*doc, shape, [&](size_t i, const json::Value& v) -> std::optional<json::Error> {
    switch (i) {
      case 0: return json::read_string_into(v, ev.emitter);
      case 1: return json::read_opt_string_into(v, ev.rule);
      case 2: return json::read_opt_string_into(v, ev.file);
      case 3: return json::read_opt_u32_into(v, ev.line);
      default: {
        auto b = json::read_variant(v, kNames);
        if (!b) return b.error();
        ev.basis = kBases[*b];
        return std::nullopt;
      }
    }
  });
  if (err) return std::nullopt;
  return ev;
}

template <>
std::optional<Evidence> read<Evidence>(const tarv_core::Cell& cell) {
  if (!is_evidence_text(cell)) return std::nullopt;
  thread_local std::string scratch;
  return read_evidence(cell.payload.view_in(scratch));
}

bool line_is_only_hole(const tarv_core::CellPayload& payload, const EvidenceView& view) {
  if (!payload.is_spelt()) return false;
  const tarv_core::CellPayload::Spelling s = payload.spelling();
  constexpr std::string_view kLine = "\"line\":";
  return s.holes == 1 && view.line && *view.line == s.hole[0].value && s.hole[0].at >= kLine.size() &&
         s.tmpl.substr(s.hole[0].at - kLine.size(), kLine.size()) == kLine;
}

std::optional<LineTemplate> read_line_template(const tarv_core::Cell& cell) {
  const std::optional<EvidenceView> view = read_view(cell);
  if (!view) return std::nullopt;
  const tarv_core::CellPayload::Spelling s = cell.payload.spelling();
  if (s.holes != 0 && !line_is_only_hole(cell.payload, *view)) return std::nullopt;
  return LineTemplate{*view, s.holes, s.holes ? s.hole[0].at : 0};
}

std::optional<EvidenceView> read_view(const tarv_core::Cell& cell) {
  if (!is_evidence_text(cell)) return std::nullopt;
  thread_local std::string scratch;
  const std::string_view whole = cell.payload.view_in(scratch);
  std::string_view t = whole;
  EvidenceView out;
  auto lit = [&](std::string_view s) {
    if (!t.starts_with(s)) return false;
    t.remove_prefix(s.size());
    return true;
  };
  auto text = [&](std::string_view& v) {
    size_t i = 0;
    for (; i < t.size() && t[i] != '"'; ++i) {
      auto c = static_cast<unsigned char>(t[i]);
      if (c < 0x20 || c >= 0x7f || c == '\\') return false;
    }
    if (i == t.size()) return false;
    v = t.substr(0, i);
    t.remove_prefix(i + 1);
    return true;
  };
  if (!lit("{\"emitter\":\"") || !text(out.emitter)) return std::nullopt;
  std::string_view v;
  if (lit(",\"rule\":\"")) {
    if (!text(v)) return std::nullopt;
    out.rule = v;
  }
  if (lit(",\"file\":\"")) {
    if (!text(v)) return std::nullopt;
    out.file = v;
  }
  if (lit(",\"line\":")) {
    size_t n = 0;
    uint64_t value = 0;
    while (n < t.size() && n < 11 && t[n] >= '0' && t[n] <= '9') value = value * 10 + static_cast<uint64_t>(t[n++] - '0');
    if (n == 0 || n == 11 || (n > 1 && t[0] == '0') || value > UINT32_MAX) return std::nullopt;
    out.line = static_cast<uint32_t>(value);
    t.remove_prefix(n);
  }
  if (!lit(",\"basis\":\"") || !text(v)) return std::nullopt;
  bool known = false;
  for (Basis b : kBases)
    if (evidence::basis_name(b) == v) {
      out.basis = b;
      known = true;
    }
  if (!known || t != "}") return std::nullopt;
  if (cell.payload.is_spelt()) {
    // The texts read from the scratch spelling, as views into the payload.
    auto keep = [&](std::string_view& part) {
      auto in_payload = template_part(cell.payload, whole, part);
      if (in_payload) part = *in_payload;
      return in_payload.has_value();
    };
    if (!keep(out.emitter) || (out.rule && !keep(*out.rule)) || (out.file && !keep(*out.file))) return std::nullopt;
  }
  return out;
}

void write_view(tarv_core::Cell& cell, const EvidenceView& rec, json::Writer& scratch) {
  scratch.clear();
  write_record(scratch, rec.emitter, rec.rule, rec.file, rec.line, rec.basis);
  cell.cell_type = cell_type::EVIDENCE;
  cell.payload = evidence_payload(scratch.text());
}

std::optional<uint32_t> view_template(const EvidenceView& rec, json::Writer& scratch) {
  scratch.clear();
  scratch.begin_object().member("emitter", rec.emitter);
  if (rec.rule) scratch.member("rule", *rec.rule);
  if (rec.file) scratch.member("file", *rec.file);
  uint32_t at = 0;
  if (rec.line) {
    // The first "line": of the text is this key's (a string's quotes are
    // escaped), so the hole goes right after it; a payload cannot hold a
    // hole that far in and is then kept whole.
    scratch.key("line");
    if (scratch.text().size() > UINT16_MAX) return std::nullopt;
    at = static_cast<uint32_t>(scratch.text().size());
    scratch.raw("");
  }
  scratch.member("basis", evidence::basis_name(rec.basis)).end_object();
  return at;
}

}  // namespace tarv_code_domain::cells
