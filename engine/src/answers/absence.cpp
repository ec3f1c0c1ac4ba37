#include "engine/src/answers/absence.h"

#include <cstdio>

#include <absl/container/flat_hash_set.h>

#include "core/src/unicode.h"
#include "engine/src/answers/scope.h"
#include "graph/src/view.h"

namespace tarv_engine::absence {

void write_absence(tarv_core::json::Writer& w, const std::optional<Absence>& absence) {
  if (!absence) {
    w.null();
    return;
  }
  const Absence& a = *absence;
  w.begin_object().member("tier", a.tier).member("reason", a.reason).member("query", a.query).member("note", a.note);
  w.key("mechanisms").begin_array();
  for (const auto& m : a.mechanisms) w.string(m);
  w.end_array().key("caveats").begin_array();
  for (const auto& c : a.caveats) coverage::write_note(w, c);
  w.end_array().key("suggestions").begin_array();
  for (const auto& s : a.suggestions) w.string(s);
  w.end_array();
  w.member_u64("nodes_searched", a.nodes_searched).member_u64("unparsed_files", a.unparsed_files).end_object();
}

uint64_t nodes_searched(const MergedGraph& graph) {
  const tarv_graph::view::GraphView view(graph);
  if (view.graph_count() == 1) {
    // A repository graph holds at most one record per id.
    return view.node_count();
  }
  // Distinct ids over several graphs: counted once per graph state.
  struct Count {
    uint64_t n = 0;
  };
  return graph.derived()
      .get<Count>("answers.nodes-searched", graph.shape(),
                  [&] {
                    absl::flat_hash_set<tarv_core::NodeId> seen;
                    for (const tarv_graph::view::NodeRef n : view.nodes()) seen.insert(n.id());
                    return Count{seen.size()};
                  })
      ->n;
}

Absence build(const MergedGraph& graph, std::string_view query, std::string_view reason, std::string_view note,
              std::vector<std::string> mechanisms, const std::optional<std::string>& file) {
  std::optional<std::vector<std::string>> languages;
  if (file) {
    if (auto lang = coverage::ext_to_language(*file)) languages = std::vector<std::string>{std::string(*lang)};
  }
  Absence a;
  a.reason = reason;
  a.query = query;
  a.note = note;
  a.caveats = coverage::caveats_for(graph, mechanisms, languages);
  a.mechanisms = std::move(mechanisms);
  a.nodes_searched = nodes_searched(graph);
  return a;
}

void log(const Absence& a, std::string_view primitive) {
  std::string mechanisms;
  for (const auto& m : a.mechanisms) {
    if (!mechanisms.empty()) mechanisms += ',';
    mechanisms += m;
  }
  if (mechanisms.empty()) mechanisms = "-";
  std::fprintf(stderr, "[absence] primitive=%.*s reason=%s mechanisms=%s caveats=%zu suggestions=%zu\n",
               static_cast<int>(primitive.size()), primitive.data(), a.reason.c_str(), mechanisms.c_str(),
               a.caveats.size(), a.suggestions.size());
}

Absence empty(const MergedGraph& graph, std::string_view primitive, std::string_view query, std::string_view reason,
              std::string_view note, std::vector<std::string> mechanisms, const std::optional<std::string>& file) {
  Absence a = build(graph, query, reason, note, std::move(mechanisms), file);
  log(a, primitive);
  return a;
}

Absence scope_emptied(const MergedGraph& graph, std::string_view primitive, std::string_view query, uint64_t count,
                      std::string_view scope) {
  std::string resolved = answers::resolve_scope(graph, scope);
  std::string phrase = "`" + std::string(scope) + "`";
  if (resolved != scope) phrase += " (path `" + resolved + "`)";
  std::string note = std::to_string(count) + (count == 1 ? " result" : " results") + " outside scope " + phrase;
  return empty(graph, primitive, query, "no_match", note, {}, std::nullopt);
}

Absence unknown_symbol(const MergedGraph& graph, std::string_view primitive, std::string_view query,
                       std::vector<std::string> mechanisms, const std::vector<std::string>& found_qnames) {
  std::string note =
      "no node has the qname or name `" + std::string(tarv_core::unicode::trim(query)) + "` in this graph";
  Absence a = build(graph, query, "unknown_symbol", note, std::move(mechanisms), std::nullopt);
  for (size_t i = 0; i < found_qnames.size() && i < 3; ++i) a.suggestions.push_back(found_qnames[i]);
  log(a, primitive);
  return a;
}

Absence unserved_channel(const MergedGraph& graph, std::string_view query, std::string_view note,
                         std::vector<std::string> mechanisms, std::vector<std::string> suggestions) {
  Absence a = build(graph, query, "unserved_channel", note, std::move(mechanisms), std::nullopt);
  a.suggestions = std::move(suggestions);
  log(a, "serves");
  return a;
}

}  // namespace tarv_engine::absence
