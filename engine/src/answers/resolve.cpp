#include "engine/src/answers/resolve.h"

#include <cctype>
#include <memory>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "activation/src/blast_radius.h"
#include "activation/src/profile.h"
#include "code-domain/src/edge_category.h"
#include "core/src/pool.h"
#include "core/src/split.h"
#include "core/src/unicode.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/scope.h"
#include "engine/src/answers/warm.h"
#include "graph/src/signal.h"

namespace tarv_engine::answers {

namespace {

using tarv_core::NodeId;

// The sources of the DOCUMENTS edges into each node, each source once, in
// the order of the graph's edge scan. Kept with the graph, so a question
// about one symbol does not read every edge.
using DocSources = absl::flat_hash_map<NodeId, std::vector<NodeId>>;

std::shared_ptr<const DocSources> doc_sources(const MergedGraph& graph) {
  return graph.derived().get<DocSources>("answers.doc-sources", graph.shape(), [&] {
    DocSources out;
    absl::flat_hash_set<std::pair<NodeId, NodeId>> seen;
    for (const auto& e : graph.all_edges())
      if (e.category == tarv_code_domain::edge_category::DOCUMENTS && seen.emplace(e.to, e.from).second)
        out[e.to].push_back(e.from);
    return out;
  });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool python_frame(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  line.remove_prefix(i);
  if (!line.starts_with("File \"")) return false;
  size_t close = line.find('"', 6);
  if (close == std::string_view::npos) return false;
  size_t at = line.find("line ", close);
  return at != std::string_view::npos && at + 5 < line.size() && is_digit(line[at + 5]);
}

bool token_frame(std::string_view tok) {
  std::optional<tarv_graph::signal::TokenPath> t = tarv_graph::signal::token_path(tok);
  if (!t) return false;
  std::string_view head = t->path;
  if (head.empty() || head.find('.') == std::string_view::npos || head.ends_with('.')) return false;
  std::string_view rest = t->rest;
  size_t second = rest.find(':');
  if (second != std::string_view::npos) rest = rest.substr(0, second);
  return !rest.empty() && is_digit(rest[0]);
}

uint64_t count_frames(std::string_view text) {
  uint64_t n = 0;
  for (auto line : tarv_core::text::lines_of(text, tarv_core::text::FinalCr::Drop)) {
    if (python_frame(line)) {
      ++n;
      continue;
    }
    size_t i = 0;
    const uint64_t known = n;
    while (i < line.size()) {
      auto sep = [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '(' || c == ')'; };
      while (i < line.size() && sep(line[i])) ++i;
      size_t j = i;
      while (j < line.size() && !sep(line[j])) ++j;
      if (j > i && token_frame(line.substr(i, j - i))) ++n;
      i = j;
    }
    if (n == known && tarv_graph::signal::named_line_frame(line)) ++n;
  }
  return n;
}

void log_and(absence::Absence& a, std::string_view primitive) { absence::log(a, primitive); }

// The ranking of resolved nodes: the code's weights, both ways, every node kept.
tarv_activation::ActivationConfig rank_config() {
  auto config = tarv_activation::profile::code_tables().activation_config(std::nullopt);
  config.direction = tarv_activation::algo::Walk::Both;
  config.top_k = UINT64_MAX;
  return config;
}

}  // namespace

void build_resolve_indexes(const MergedGraph& graph) {
  const std::vector<int> parts = {0, 1};
  tarv_core::pool::par_map_ordered(parts, [&](int part) {
    if (part == 0) tarv_graph::signal::build_file_index(graph);
    else tarv_activation::blast::build_rank_indexes(graph, rank_config());
    return 0;
  });
}

std::string signal_note(std::string_view text, std::string_view kind) {
  std::string effective(kind);
  std::string suffix;
  if (kind == "auto") {
    suffix = " (auto-detected)";
    std::string_view trimmed = tarv_core::unicode::trim(text);
    if (text.find("+++ ") != std::string_view::npos || text.find("--- a/") != std::string_view::npos ||
        text.find("\n@@ ") != std::string_view::npos) {
      effective = "diff";
    } else if ((text.find("File \"") != std::string_view::npos && text.find("line ") != std::string_view::npos) ||
               text.find(".go:") != std::string_view::npos || text.find("\n  at ") != std::string_view::npos) {
      effective = "stacktrace";
    } else if (trimmed.find("::") != std::string_view::npos && !tarv_core::unicode::contains_white_space(trimmed)) {
      effective = "test";
    } else {
      effective = "stacktrace";
    }
  } else if (kind != "stacktrace" && kind != "test" && kind != "diff") {
    return "`" + std::string(kind) + "` is not a signal kind (stacktrace, test, diff or auto), so nothing was resolved";
  }
  uint64_t count = 0;
  std::string one, many;
  if (effective == "diff") {
    bool counting = false;
    for (auto line : tarv_core::text::lines_of(text, tarv_core::text::FinalCr::Drop)) {
      if (line.starts_with("+++ ")) {
        std::string_view path = line.substr(4);
        if (size_t tab = path.find('\t'); tab != std::string_view::npos) path = path.substr(0, tab);
        counting = tarv_core::unicode::trim(path) != "/dev/null";
        continue;
      }
      if (counting && !line.empty() && line[0] == '+') ++count;
    }
    one = "added line";
    many = "added lines";
    if (count == 0) {
      for (auto line : tarv_core::text::lines_of(text, tarv_core::text::FinalCr::Drop))
        if (line.find('.') != std::string_view::npos) ++count;
      one = "path";
      many = "paths";
    }
  } else if (effective == "test") {
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      size_t j = i;
      while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
      if (j > i && text.substr(i, j - i).find("::") != std::string_view::npos) ++count;
      i = j;
    }
    one = "test id";
    many = "test ids";
  } else {
    count = count_frames(text);
    one = "stack frame";
    many = "stack frames";
  }
  return "the " + effective + " signal" + suffix + " held " + std::to_string(count) + " " + (count == 1 ? one : many) +
         "; none resolved to a node in this graph";
}

absence::Answer<LocatedNode> resolve_signal_located_with_live(const MergedGraph& graph, const LiveSet& live,
                                                              std::string_view text, std::string_view kind,
                                                              std::optional<uint64_t> top_k,
                                                              const std::optional<std::string>& scope) {
  std::vector<NodeId> seeds = tarv_graph::signal::resolve_signal(graph, text, kind);
  Locator locator(graph);
  size_t before_scope = seeds.size();
  if (scope) {
    const Scope resolved = scope_of(graph, *scope);
    uint64_t unlocatable = apply_scope(seeds, locator, resolved, [](NodeId id) { return id; });
    log_scope("resolve", resolved.path, before_scope, seeds.size(), unlocatable);
  }
  absence::Answer<LocatedNode> answer;
  if (seeds.empty()) {
    log_live_annotation("resolve", 0, 0);
    if (scope && before_scope > 0) {
      answer.absence = absence::scope_emptied(graph, "resolve", text, before_scope, *scope);
    } else {
      answer.absence = absence::build(graph, text, "no_signal_match", signal_note(text, kind), {}, std::nullopt);
      log_and(*answer.absence, "resolve");
    }
    return answer;
  }
  // The seeds' PageRank from one another, over their neighbourhood only:
  // the same scores as a whole-graph run, at the cost of the part of the
  // graph they reach.
  absl::flat_hash_map<NodeId, double> score;
  for (const auto& [id, s] : tarv_activation::blast::rank_candidates(graph, rank_config(), seeds, seeds))
    score.emplace(id, s);
  size_t live_rows = 0;
  for (NodeId id : seeds) {
    auto it = score.find(id);
    bool is_live = live.contains(id);
    live_rows += is_live;
    answer.results.push_back(LocatedNode::of(locator.locate(id), it == score.end() ? 0.0 : it->second, is_live));
  }
  size_t resolved_rows = answer.results.size();
  if (top_k && *top_k <= answer.results.size()) {
    answer.results.resize(*top_k);
    live_rows = 0;
    for (const auto& r : answer.results) live_rows += r.live;
  }
  log_live_annotation("resolve", answer.results.size(), live_rows);
  if (answer.results.empty()) {
    std::string note = "top_k 0 kept none of the " + std::to_string(resolved_rows) + " resolved " +
                       (resolved_rows == 1 ? "node" : "nodes");
    answer.absence = absence::build(graph, text, "no_match", note, {}, std::nullopt);
    log_and(*answer.absence, "resolve");
  }
  return answer;
}

std::string resolve_json(const MergedGraph& graph, const LiveSet& live, std::string_view text, std::string_view kind,
                         std::optional<uint64_t> top_k, const std::optional<std::string>& scope) {
  return resolve_signal_located_with_live(graph, live, text, kind, top_k, scope).to_json(write_located_node);
}

absence::Answer<LocatedNode> governing_docs_with_live(const MergedGraph& graph, const LiveSet& live,
                                                      std::string_view qname,
                                                      const std::optional<std::string>& scope) {
  find::FindOptions fo;
  fo.top_k = 3;
  auto found = find::search(graph, qname, fo);
  absence::Answer<LocatedNode> answer;
  if (found.rows.empty() || (found.rows[0].match != "exact_qname" && found.rows[0].match != "exact_name")) {
    log_live_annotation("governing_docs", 0, 0);
    std::vector<std::string> qnames;
    for (const auto& r : found.rows) qnames.push_back(r.qname);
    answer.absence = absence::unknown_symbol(graph, "governing_docs", qname, {"DOCUMENTS"}, qnames);
    return answer;
  }
  NodeId target = found.rows[0].id;
  Locator locator(graph);
  const auto docs = doc_sources(graph);
  if (auto it = docs->find(target); it != docs->end())
    for (NodeId from : it->second) answer.results.push_back(LocatedNode::of(locator.locate(from), 0.0, live.contains(from)));
  size_t before_scope = answer.results.size();
  if (scope) {
    const Scope resolved = scope_of(graph, *scope);
    uint64_t unlocatable =
        apply_scope(answer.results, locator, resolved, [](const LocatedNode& r) { return r.id; });
    log_scope("governing_docs", resolved.path, before_scope, answer.results.size(), unlocatable);
  }
  size_t live_rows = 0;
  for (const auto& r : answer.results) live_rows += r.live;
  log_live_annotation("governing_docs", answer.results.size(), live_rows);
  if (answer.results.empty()) {
    if (scope && before_scope > 0) {
      answer.absence = absence::scope_emptied(graph, "governing_docs", qname, before_scope, *scope);
    } else {
      Located t = locator.locate(target);
      answer.absence = absence::build(graph, qname, "no_edges", "no DOCUMENTS edge reaches `" + t.qname +
                                                                    "` in this graph",
                                      {"DOCUMENTS"}, t.file);
      log_and(*answer.absence, "governing_docs");
    }
  }
  return answer;
}

std::string governing_docs_json(const MergedGraph& graph, const LiveSet& live, std::string_view qname,
                                const std::optional<std::string>& scope) {
  return governing_docs_with_live(graph, live, qname, scope).to_json(write_located_node);
}

}  // namespace tarv_engine::answers
