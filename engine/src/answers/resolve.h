#pragma once
// Turning text into located nodes: a failure or change signal (stack trace,
// diff, test ids) into the nodes it names, and a symbol into the document
// sections that govern it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/src/answers/absence.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/locator.h"

namespace tarv_engine::answers {

absence::Answer<LocatedNode> resolve_signal_located_with_live(const MergedGraph& graph, const LiveSet& live,
                                                              std::string_view text, std::string_view kind,
                                                              std::optional<uint64_t> top_k,
                                                              const std::optional<std::string>& scope);
std::string resolve_json(const MergedGraph& graph, const LiveSet& live, std::string_view text, std::string_view kind,
                         std::optional<uint64_t> top_k, const std::optional<std::string>& scope);

// The note of a signal that resolved to nothing: what the signal held.
std::string signal_note(std::string_view text, std::string_view kind);

absence::Answer<LocatedNode> governing_docs_with_live(const MergedGraph& graph, const LiveSet& live,
                                                      std::string_view qname,
                                                      const std::optional<std::string>& scope);
std::string governing_docs_json(const MergedGraph& graph, const LiveSet& live, std::string_view qname,
                                const std::optional<std::string>& scope);

}  // namespace tarv_engine::answers
