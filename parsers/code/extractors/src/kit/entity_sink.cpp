#include "parsers/code/extractors/src/kit/entity_sink.h"

#include <array>

#include <unicode/uchar.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/jvm.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"

namespace tarv_code_extractors::data_entities {

namespace {

bool is_alphanumeric(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Stop words by length; names of ten or more bytes are never one.
constexpr std::array<std::string_view, 41> kStopWords = {
    "a",      "it",     "an",       "my",       "the",       "all",    "any",    "its",     "our",
    "his",    "her",    "this",     "that",     "them",      "self",   "here",   "what",    "null",
    "each",   "some",   "both",     "your",     "these",     "those",  "there",  "where",   "above",
    "below",  "which",  "async",    "await",    "every",     "their",  "within", "return",  "import",
    "export", "another", "callback", "provided", "undefined"};

}  // namespace

std::string_view flavor_word(DataEntityFlavor f) {
  switch (f) {
    case DataEntityFlavor::Sql: return "sql";
    case DataEntityFlavor::Nosql: return "nosql";
    case DataEntityFlavor::Graph: return "graph";
  }
  return "sql";
}

bool is_noise_entity_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return true;
  bool first = true, digits = true;
  for (size_t i = 0; i < name.size();) {
    const tarv_core::unicode::Decoded d = tarv_core::unicode::decode(name, i);
    if (!d.ok) return true;
    const char32_t cp = d.cp;
    const bool alnum = is_alphanumeric(cp);
    if (first && !alnum && cp != U'_') return true;
    if (!alnum && cp != U'_' && cp != U'-' && cp != U'.' && cp != U'/') return true;
    digits = digits && cp >= U'0' && cp <= U'9';
    first = false;
    i += d.len;
  }
  if (digits) return true;
  if (name.size() >= 10) return false;
  for (std::string_view w : kStopWords)
    if (tarv_core::ascii::iequals(name, w)) return true;
  return false;
}

std::optional<tarv_core::NodeId> EntitySink::emit(DataEntityFlavor flavor, std::string_view name) {
  namespace nk = tarv_code_domain::node_kind;
  if (is_noise_entity_name(name)) return std::nullopt;
  const std::string qname = tarv_code_domain::jvm::data_entity_qname(flavor_word(flavor), name);
  const tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo_, nk::DATA_ENTITY, qname);
  if (!seen_.emplace(static_cast<uint8_t>(flavor), std::string(name)).second) return id;
  nodes.push_back(tarv_core::Node{id, repo_, tarv_core::Confidence::Medium, {}});
  nav.record(id, name, qname, nk::DATA_ENTITY, module_);
  edges.push_back(tarv_core::Edge{module_, id, tarv_code_domain::edge_category::ACCESSES_DATA,
                                  tarv_core::Confidence::Medium, {}});
  return id;
}

}  // namespace tarv_code_extractors::data_entities
