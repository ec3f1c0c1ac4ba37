#include "engine/src/answers/tier.h"

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/naming/binding_words.h"

namespace tarv_engine::why {

namespace {

std::string_view stage_of(std::string_view emitter) {
  size_t colon = emitter.find(':');
  return colon == std::string_view::npos ? emitter : emitter.substr(0, colon);
}

bool is_fact_stage(std::string_view s) {
  return s == "docs" || s == "scip" || s == "graph" || s == "parser" || s == "extractor";
}

// "provenance" of the first ORIGIN cell that states it as text.
std::string overlay_origin(const tarv_core::Edge& edge) {
  namespace cells = tarv_code_domain::cells;
  for (const auto& c : edge.cells) {
    if (c.cell_type != tarv_code_domain::cell_type::ORIGIN) continue;
    auto origin = cells::read<cells::Origin>(c);
    if (!origin) continue;
    if (const std::string* p = origin->get("provenance")) return *p;
  }
  return "overlay";
}

std::string overlay_note(const Evidence& ev, const tarv_core::Edge& edge) {
  if (ev.emitter == "overlay:edge") {
    std::string where = ".tarv/overlay.toml";
    if (ev.file) where = ev.line ? fmt::format("{}:{}", *ev.file, uint64_t(*ev.line) + 1) : *ev.file;
    return fmt::format("declared in {} by {}", where, overlay_origin(edge));
  }
  return fmt::format("matched by a declared `.tarv/overlay.toml` stanza{}",
                     ev.rule ? fmt::format(" ({})", *ev.rule) : std::string());
}

std::string scip_note(const Evidence& ev) {
  size_t colon = ev.emitter.find(':');
  std::string_view indexer =
      colon == std::string::npos ? std::string_view("index") : std::string_view(ev.emitter).substr(colon + 1);
  constexpr std::string_view kConfirms = "confirms:";
  if (ev.rule && ev.rule->starts_with(kConfirms)) {
    std::string_view rest = std::string_view(*ev.rule).substr(kConfirms.size());
    size_t slash = rest.find('/');
    std::string first = slash == std::string_view::npos
                            ? std::string(rest)
                            : fmt::format("{} ({})", rest.substr(0, slash), rest.substr(slash + 1));
    std::string at;
    if (ev.file) at = ev.line ? fmt::format(" at {}:{}", *ev.file, uint64_t(*ev.line) + 1) : " at " + *ev.file;
    return fmt::format("confirmed by a SCIP index ({}){}; first emitted by {}", indexer, at, first);
  }
  return fmt::format("resolved by a SCIP index ({})", indexer);
}

}  // namespace

std::pair<std::string_view, std::optional<std::string>> tier_of(const Evidence* evidence,
                                                                const tarv_core::Edge& edge) {
  if (!evidence) return {kDerived, "no evidence recorded"};
  const Evidence& ev = *evidence;
  std::string_view stage = stage_of(ev.emitter);
  if (stage == "pass" || stage == "resolver") return {kDerived, std::nullopt};
  if (stage == "overlay") return {kHeuristic, overlay_note(ev, edge)};
  if (stage == "history") return {kHeuristic, "files change together in git history; not a code reference"};
  if (!is_fact_stage(stage)) return {kDerived, fmt::format("unknown emitter stage `{}`", stage)};

  if (ev.rule && tarv_code_domain::binding_words::is_name_only(ev.emitter, *ev.rule))
    return {kHeuristic, fmt::format("name-only binding ({})", *ev.rule)};
  if (ev.basis == tarv_code_domain::evidence::Basis::none) return {kDerived, "no location recorded"};
  if (stage == "scip") return {kFact, scip_note(ev)};
  if (stage == "graph" && edge.confidence != tarv_core::Confidence::Strong)
    return {kDerived, fmt::format("inferred binding ({}, {} confidence)", ev.rule ? *ev.rule : std::string("-"),
                                  edge.confidence == tarv_core::Confidence::Medium ? "medium" : "weak")};
  return {kFact, std::nullopt};
}

}  // namespace tarv_engine::why
