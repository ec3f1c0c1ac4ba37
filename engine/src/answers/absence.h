#pragma once
// Why an answer is empty. List answers travel as {results, absence}; an
// absence names the reason, what was looked for, the edge mechanisms the
// answer relied on, their known extraction gaps and what the caller may have
// meant.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json_writer.h"
#include "engine/src/answers/coverage.h"
#include "graph/src/merged.h"

namespace tarv_engine::absence {

using tarv_graph::merged::MergedGraph;

struct Absence {
  std::string tier = "FACT";
  std::string reason;
  std::string query;
  std::string note;
  std::vector<std::string> mechanisms;
  std::vector<coverage::CoverageNote> caveats;
  std::vector<std::string> suggestions;
  uint64_t nodes_searched = 0;
  uint64_t unparsed_files = 0;
};

void write_absence(tarv_core::json::Writer& w, const std::optional<Absence>& absence);

// The number of distinct node ids over every repository graph's node list.
uint64_t nodes_searched(const MergedGraph& graph);

Absence build(const MergedGraph& graph, std::string_view query, std::string_view reason, std::string_view note,
              std::vector<std::string> mechanisms, const std::optional<std::string>& file);
void log(const Absence& absence, std::string_view primitive);
Absence empty(const MergedGraph& graph, std::string_view primitive, std::string_view query, std::string_view reason,
              std::string_view note, std::vector<std::string> mechanisms, const std::optional<std::string>& file);
Absence scope_emptied(const MergedGraph& graph, std::string_view primitive, std::string_view query, uint64_t count,
                      std::string_view scope);
// `found_qnames`: the qnames of a name search's rows, in rank order.
Absence unknown_symbol(const MergedGraph& graph, std::string_view primitive, std::string_view query,
                       std::vector<std::string> mechanisms, const std::vector<std::string>& found_qnames);
Absence unserved_channel(const MergedGraph& graph, std::string_view query, std::string_view note,
                         std::vector<std::string> mechanisms, std::vector<std::string> suggestions);

// The {results, absence} envelope.
template <typename T>
struct Answer {
  std::vector<T> results;
  std::optional<Absence> absence;

  // The absence step runs only when `results` is empty.
  static Answer from_results(std::vector<T> results, const std::function<Absence()>& absence_step) {
    Answer a;
    a.results = std::move(results);
    if (a.results.empty()) a.absence = absence_step();
    return a;
  }

  template <typename WriteRow>
  std::string to_json(WriteRow write_row) const {
    tarv_core::json::Writer w;
    w.begin_object().key("results").begin_array();
    for (const auto& r : results) write_row(w, r);
    w.end_array().key("absence");
    write_absence(w, absence);
    w.end_object();
    return w.take();
  }
};

}  // namespace tarv_engine::absence
