#pragma once
// Architecture decision records: documentation files recognised as ADRs
// give every code node their sections document a DECISION entry.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/json_reader.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"

namespace tarv_engine::adr {

struct Section {
  std::string name;
  std::string qname;
  std::string text;
  tarv_core::NodeId id;
  uint64_t start_line = 0;
};

struct Adr {
  std::string file;
  std::string title;
  std::string section;
  std::optional<std::string> status;

  tarv_core::json::Value entry() const;
};

struct AdrStats {
  uint64_t accepted = 0;
  uint64_t proposed = 0;
  uint64_t superseded = 0;
  uint64_t deprecated = 0;
  uint64_t rejected = 0;
  uint64_t other = 0;
  uint64_t files = 0;
  uint64_t decisions = 0;
  uint64_t nodes = 0;
  uint64_t skipped = 0;

  void report() const;
};

std::optional<std::string> status_label(std::string_view line);
std::string status_word(std::string_view text);
std::optional<std::string> adr_status(const std::vector<Section>& sections);

struct Found {
  std::vector<Adr> adrs;
  std::map<tarv_core::NodeId, size_t> by_section;
};
Found find_adrs(const tarv_graph::merged::MergedGraph& graph, AdrStats& stats);

AdrStats fill_adr_decisions(tarv_graph::merged::MergedGraph& graph);

}  // namespace tarv_engine::adr
