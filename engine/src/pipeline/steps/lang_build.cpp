#include "engine/src/pipeline/steps/lang_build.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/evidence.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "code-domain/src/recv_stats.h"
#include "core/src/diag.h"
#include "engine/src/pipeline/steps/extract.h"
#include "engine/src/pipeline/steps/group_reuse.h"
#include "engine/src/pipeline/steps/heap_trim.h"
#include "engine/src/pipeline/steps/parallel.h"
#include "graph/src/bind/c_cpp_build.h"
#include "graph/src/bind/go_build.h"
#include "graph/src/bind/rust_paths.h"
#include "graph/src/bind/swift_build.h"
#include "graph/src/build.h"
#include "graph/src/build_tasks.h"
#include "parsers/code/kotlin/src/parse.h"

namespace tarv_engine::build::lang_build {

using tarv_code_domain::FileParse;
using tarv_code_domain::evidence::Basis;
using tarv_code_domain::evidence::Evidence;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;

namespace {

std::optional<tarv_core::NodeKindId> kind_of(const RepoGraph& g, tarv_core::NodeId id) {
  auto it = g.nav.node_kinds.find(id);
  if (it == g.nav.node_kinds.end()) return std::nullopt;
  return it->second;
}

// Call targets that are client-side facts, not code: their CALLS edges are
// not counted as bound calls.
bool is_client_target(tarv_core::NodeKindId k) {
  switch (k.value) {
    case nk::ENDPOINT.value:
    case nk::GRPC_CLIENT.value:
    case nk::QUEUE_CONSUMER.value:
    case nk::QUEUE_PRODUCER.value:
    case nk::GRAPHQL_OPERATION.value:
    case nk::WS_CLIENT.value:
    case nk::EVENT_EMITTER.value:
    case nk::CLI_INVOCATION.value:
    case nk::RPC_CALL.value:
      return true;
    default:
      return false;
  }
}

bool counts_as_reference(std::string_view emitter, std::optional<std::string_view> rule) {
  if (emitter == "graph:refs" || emitter == "graph:nav") return true;
  if (emitter == "graph:go_packages") return rule && (*rule == "embed_package" || *rule == "embed_import");
  if (emitter == "graph:rust_paths") return rule && *rule == "enum_variant";
  return false;
}

// What the line tally needs of an edge's evidence record: whether its basis
// is `site` and whether it counts as a reference (neither without one). The
// writer's own spelling is read in place; anything else goes to the full
// reader.
struct EvidenceFacts {
  bool site = false, reference = false;
};

// The facts of the spelt records read so far, by their template and the
// place of their one hole: records that differ only in the line a hole
// spells have the same facts, so each template is spelt and read once. A
// record without a hole is its template, shared by every record that spells
// the same: it is kept under the template alone.
using FactsMemo = absl::flat_hash_map<std::pair<const char*, uint32_t>, EvidenceFacts>;
constexpr uint32_t kNoHole = UINT32_MAX;

EvidenceFacts evidence_facts(const tarv_core::Edge& e, FactsMemo& memo) {
  for (const auto& c : e.cells) {
    if (c.cell_type != tarv_code_domain::cell_type::EVIDENCE) continue;
    std::optional<std::pair<const char*, uint32_t>> key;
    bool whole = false;  // the key stands for the record's bytes
    if (c.payload.is_spelt() && !c.payload.is_bytes()) {
      const tarv_core::CellPayload::Spelling s = c.payload.spelling();
      if (s.holes <= 1) {
        whole = s.holes == 0;
        key.emplace(s.tmpl.data(), whole ? kNoHole : s.hole[0].at);
        if (auto it = memo.find(*key); it != memo.end()) return it->second;
      }
    }
    if (auto v = tarv_code_domain::cells::read_view(c)) {
      const EvidenceFacts facts{v->basis == Basis::site, counts_as_reference(v->emitter, v->rule)};
      if (key && (whole || tarv_code_domain::cells::line_is_only_hole(c.payload, *v))) memo.emplace(*key, facts);
      return facts;
    }
    auto ev = tarv_code_domain::cells::read<Evidence>(c);
    if (!ev) return {};
    std::optional<std::string_view> rule;
    if (ev->rule) rule = *ev->rule;
    return EvidenceFacts{ev->basis == Basis::site, counts_as_reference(ev->emitter, rule)};
  }
  return {};
}

RepoGraph build_with_table(std::string_view lang, std::vector<FileParse> parses, const BuildContext& ctx,
                           const c_includes::IncludeResolver* includes) {
  namespace gb = tarv_graph::build;
  if (lang == "typescript") {
    const TsAliasSet* aliases = ctx.aliases;
    tarv_graph::PathResolver r = [aliases](std::string_view importer, std::string_view spec) -> std::optional<std::string> {
      static const TsAliasSet kNone;
      return resolve_ts_source_aliased(importer, spec, aliases ? *aliases : kNone);
    };
    return gb::build_ts_like(ctx.repo, std::move(parses), r, true, ctx.project_dirs, ctx.package_names);
  }
  if (lang == "go") {
    // An incremental build keeps the implements steps' output beside the
    // group graphs.
    std::optional<gb::GoKeptStore> kept;
    if (auto* store = ctx.reuse) {
      constexpr std::string_view kName = "go.implements";
      kept.emplace();
      kept->read = [store, kName](const gb::GoKeptKey& key) { return store->read_kept(kName, {key.lo, key.hi}); };
      kept->write = [store, kName](const gb::GoKeptKey& key, std::string_view payload) {
        store->write_kept(kName, {key.lo, key.hi}, payload);
      };
      kept->held = [store, kName] { return store->holds_kept(kName); };
    }
    // The typed tables the calls have served are freed on the trimming
    // thread, beside the build's last steps, and their pages handed back
    // there, as the build would have done after freeing them itself; where
    // the implements steps' output is kept, the build frees them itself.
    const gb::GoTypedRelease release = [](gb::GoTypedTables typed) {
      heap_trim::release_later_given_back(std::move(typed));
    };
    auto [graph, report] =
        gb::build_go_passes(ctx.repo, std::move(parses), ctx.go_module_dirs, kept ? &*kept : nullptr, &release);
    for (const auto& line : gb::go_report_lines(graph, report)) tarv_core::diag::line(line);
    tarv_core::diag::line(gb::go_timing_line(report));
    return std::move(graph);
  }
  if (lang == "rust") return gb::build_rust(ctx.repo, std::move(parses), ctx.crates);
  if (lang == "python") return gb::build_python(ctx.repo, std::move(parses), ctx.project_dirs);
  if (lang == "ruby") return gb::build_ruby(ctx.repo, std::move(parses), ctx.project_dirs);
  if (lang == "java" || lang == "kotlin" || lang == "scala" || lang == "clojure" || lang == "csharp" ||
      lang == "php" || lang == "elixir")
    return gb::build_dotted(ctx.repo, std::move(parses), ctx.project_dirs);
  tarv_graph::PathResolver r = [](std::string_view importer, std::string_view spec) {
    return resolve_relative_source(importer, spec);
  };
  if (lang == "c_cpp" && includes) {
    tarv_graph::PathResolver inc = [includes](std::string_view importer, std::string_view spec) {
      return includes->resolve(importer, spec);
    };
    return gb::build_c_cpp(std::move(parses), ctx.repo, inc);
  }
  if (lang == "swift") return gb::build_swift(std::move(parses), ctx.repo, r);
  if (lang == "dart") {
    // Lives as long as `ctx`, which outlives the build.
    std::span<const DartPackage> packages = ctx.dart_packages;
    tarv_graph::PathResolver dart = [packages](std::string_view importer, std::string_view spec) {
      return resolve_dart_source(importer, spec, packages);
    };
    return gb::build_ts_like(ctx.repo, std::move(parses), dart, false, ctx.project_dirs, ctx.package_names);
  }
  // Rust gets its own builder; until then, and for every other word,
  // relative imports only and no inheritance binding.
  return gb::build_ts_like(ctx.repo, std::move(parses), r, false, ctx.project_dirs, ctx.package_names);
}

}  // namespace

std::string_view matrix_row(std::string_view lang) {
  return extract::build_group(lang) == "typescript" ? std::string_view("typescript") : lang;
}

HeritageTally HeritageTally::of(std::string_view lang, const RepoGraph& graph) {
  HeritageTally t{std::string(lang), 0, 0};
  if (!graph.nav.node_kinds.empty()) {
    // Counted in chunks on the pool, the chunk counts summed.
    constexpr size_t kChunk = 16384;
    std::vector<uint64_t> bound((graph.edges.size() + kChunk - 1) / kChunk);
    tarv_graph::build::tasks::for_chunks(bound.size(), 1, [&](size_t first, size_t last) {
      for (size_t c = first; c < last; ++c) {
        const size_t end = std::min(graph.edges.size(), (c + 1) * kChunk);
        for (size_t i = c * kChunk; i < end; ++i) {
          const auto& e = graph.edges[i];
          if (e.category != ec::INHERITS_FROM && e.category != ec::IMPLEMENTS) continue;
          if (!kind_of(graph, e.to)) continue;
          auto from = kind_of(graph, e.from);
          if (from && *from == nk::METHOD) continue;
          ++bound[c];
        }
      }
    });
    for (uint64_t n : bound) t.bound += n;
  }
  for (const auto& u : graph.unresolved_refs)
    if (u.category == ec::INHERITS_FROM || u.category == ec::IMPLEMENTS) ++t.unresolved;
  return t;
}

LineTally LineTally::of(const RepoGraph& graph) {
  // Reading an edge's evidence parses its cell, so the edges are counted in
  // chunks on the pool and the chunk counts summed.
  constexpr size_t kChunk = 16384;
  std::vector<LineTally> parts((graph.edges.size() + kChunk - 1) / kChunk);
  tarv_graph::build::tasks::for_chunks(parts.size(), 1, [&](size_t first, size_t last) {
    FactsMemo memo;
    for (size_t c = first; c < last; ++c) {
      LineTally& t = parts[c];
      const size_t end = std::min(graph.edges.size(), (c + 1) * kChunk);
      for (size_t i = c * kChunk; i < end; ++i) {
        const auto& e = graph.edges[i];
        if (e.category == ec::IMPORTS) {
          ++t.imports;
          t.imports_site += evidence_facts(e, memo).site;
        } else if (e.category == ec::CALLS) {
          auto k = kind_of(graph, e.to);
          if (k && is_client_target(*k)) continue;
          ++t.calls;
          t.calls_site += evidence_facts(e, memo).site;
        } else if (const EvidenceFacts ev = evidence_facts(e, memo); ev.reference) {
          ++t.refs;
          t.refs_site += ev.site;
        }
      }
    }
  });
  LineTally t;
  for (const auto& p : parts) {
    t.calls += p.calls;
    t.calls_site += p.calls_site;
    t.imports += p.imports;
    t.imports_site += p.imports_site;
    t.refs += p.refs;
    t.refs_site += p.refs_site;
  }
  return t;
}

absl::flat_hash_map<EdgeKey, uint64_t> unattributed_parse_edges(std::span<const FileParse> parses) {
  absl::flat_hash_map<EdgeKey, uint64_t> out;
  for (const auto& p : parses)
    for (const auto& e : p.edges)
      if (!tarv_code_domain::evidence::detail::has_evidence(e.cells)) ++out[EdgeKey{e.from, e.to, e.category}];
  return out;
}

void stamp_graph_edges(std::vector<tarv_core::Edge>& edges, absl::flat_hash_map<EdgeKey, uint64_t> unattributed) {
  if (unattributed.empty()) {
    tarv_code_domain::evidence::stamp_missing(edges, "graph:build");
    return;
  }
  std::optional<tarv_core::Cell> cell;
  for (auto& e : edges) {
    if (tarv_code_domain::evidence::detail::has_evidence(e.cells)) continue;
    auto it = unattributed.find(EdgeKey{e.from, e.to, e.category});
    if (it != unattributed.end() && it->second > 0) {
      --it->second;
      continue;
    }
    if (!cell) cell = Evidence("graph:build").to_cell();
    e.cells.push_back(*cell);
  }
}

std::optional<std::string> heritage_marker(std::vector<HeritageTally> tallies, std::string_view repo) {
  bool any = std::any_of(tallies.begin(), tallies.end(), [](const auto& t) { return t.bound || t.unresolved; });
  if (!any) return std::nullopt;
  std::stable_sort(tallies.begin(), tallies.end(), [](const auto& a, const auto& b) { return a.lang < b.lang; });
  std::string bound, unresolved;
  for (const auto& t : tallies) {
    if (!bound.empty()) bound += ' ';
    if (!unresolved.empty()) unresolved += ' ';
    bound += fmt::format("{}={}", t.lang, t.bound);
    unresolved += fmt::format("{}={}", t.lang, t.unresolved);
  }
  return fmt::format("[heritage] refs bound: {} unresolved: {} repo={}", bound, unresolved, repo);
}

namespace {

// A service declared in several .proto files (a vendored copy, a test copy)
// is one node, and each file defines its methods again: the definition is
// kept once, at its first file.
void keep_first_definitions(std::vector<tarv_core::Edge>& edges) {
  absl::flat_hash_set<EdgeKey> seen;
  std::erase_if(edges, [&](const tarv_core::Edge& e) {
    return e.category == ec::DEFINES && !seen.insert(EdgeKey{e.from, e.to, e.category}).second;
  });
}

}  // namespace

LangBuild build_one(std::string lang, std::vector<FileParse> parses, const BuildContext& ctx) {
  LangBuild out;
  out.lang = lang;
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  const auto t_start = Clock::now();
  auto unattributed = unattributed_parse_edges(parses);
  tarv_code_domain::recv_stats::reset();
  std::optional<c_includes::IncludeResolver> resolver;
  uint64_t angle = 0;
  if (lang == "c_cpp") {
    resolver.emplace();
    resolver->modules = c_includes::c_cpp_module_qnames(parses);
    if (ctx.includes) resolver->roots = ctx.includes->roots;
    resolver->index_roots();
    for (const auto& p : parses)
      for (const auto& imp : p.imports)
        if (const auto* m = std::get_if<tarv_code_domain::ImportTarget::Module>(&imp.target.v))
          if (m->path.starts_with("<")) ++angle;
  }
  const auto t_bind = Clock::now();
  RepoGraph graph = build_with_table(lang, std::move(parses), ctx, resolver ? &*resolver : nullptr);
  const auto t_bound = Clock::now();
  out.recv = tarv_code_domain::recv_stats::take();
  if (resolver) {
    const c_includes::IncludeRoots none;
    const auto& inc = ctx.includes ? *ctx.includes : none;
    tarv_core::diag::linef(
        "[c-includes] search roots={} (compile_commands={} cmake={} conventional={}) angle={} bound_via_roots={} "
        "repo={}",
        inc.roots.size(), inc.compile_commands, inc.cmake, inc.conventional, angle, resolver->bound_via_roots,
        ctx.label);
  }
  if (lang == "proto") keep_first_definitions(graph.edges);
  stamp_graph_edges(graph.edges, std::move(unattributed));
  heap_trim::debug_line(fmt::format("group {} bound", lang));
  // Both tallies only read the graph.
  LineTally lines;
  tarv_graph::build::tasks::run_all([&] { out.heritage = HeritageTally::of(lang, graph); },
                                    [&] { lines = LineTally::of(graph); });
  if (lines.calls + lines.imports + lines.refs != 0)
    tarv_core::diag::linef("[evidence-lines] lang={} calls={} site={} imports={} site={} refs={} site={}", lang,
                           lines.calls, lines.calls_site, lines.imports, lines.imports_site, lines.refs,
                           lines.refs_site);
  const auto t_end = Clock::now();
  tarv_core::diag::linef("[timing] group {}: records={:.1f}ms bind={:.1f}ms after={:.1f}ms", lang, ms(t_start, t_bind),
                         ms(t_bind, t_bound), ms(t_bound, t_end));
  out.graph = std::move(graph);
  return out;
}

namespace {
// Written by a test before a build, read by the build's workers.
std::string& planted_failure() {
  static std::string lang;
  return lang;
}
bool& planted_out_of_memory() {
  static bool oom = false;
  return oom;
}
}  // namespace

void plant_group_failure(std::string lang, bool out_of_memory) {
  planted_failure() = std::move(lang);
  planted_out_of_memory() = out_of_memory;
}

tarv_core::Result<LanguageGraphs> build_language_graphs(Groups groups, const BuildContext& ctx) {
  using Group = std::pair<std::string, std::vector<FileParse>>;
  std::vector<Group> list;
  list.reserve(groups.size());
  for (auto& [lang, parses] : groups) list.emplace_back(lang, std::move(parses));
  groups.clear();
  std::sort(list.begin(), list.end(), [](const Group& a, const Group& b) { return a.first < b.first; });

  for (const auto& [lang, parses] : list)
    if (lang == "kotlin") tarv_parser_kotlin::trace(parses, ctx.label);

  LanguageGraphs out;
  tarv_code_domain::recv_stats::Rows fields;
  for (const auto& [lang, parses] : list) {
    uint64_t injects = 0, typed_fields = 0;
    for (const auto& p : parses) {
      for (const auto& u : p.unresolved) injects += u.category == ec::INJECTS;
      for (const auto& [owner, types] : p.nav.field_types) typed_fields += types.size();
    }
    out.injections.emplace_back(std::string(matrix_row(lang)), injects);
    fields.emplace_back(std::string(matrix_row(lang)), typed_fields);
  }

  // Kotlin is built with Java when there is Java.
  auto java = std::find_if(list.begin(), list.end(), [](const Group& g) { return g.first == "java"; });
  auto kotlin = std::find_if(list.begin(), list.end(),
                             [](const Group& g) { return g.first != "java" && extract::build_group(g.first) == "java"; });
  if (java != list.end() && kotlin != list.end()) {
    auto& into = java->second;
    for (auto& p : kotlin->second) into.push_back(std::move(p));
    list.erase(kotlin);
  }
  // The TypeScript family is one group, built last.
  std::vector<Group> ordered;
  std::vector<FileParse> ts;
  for (auto& g : list) {
    if (extract::build_group(g.first) == "typescript") {
      for (auto& p : g.second) ts.push_back(std::move(p));
    } else {
      ordered.push_back(std::move(g));
    }
  }
  if (!ts.empty()) ordered.emplace_back("typescript", std::move(ts));
  out.groups = ordered.size();

  auto results = parallel::par_map_owned(std::move(ordered), [&ctx](Group g) {
    return parallel::quiet([&] {
      if (!planted_failure().empty() && g.first == planted_failure()) {
        if (planted_out_of_memory()) throw std::bad_alloc();
        throw std::runtime_error("planted failure in the " + g.first + " group");
      }
      if (!ctx.reuse) return build_one(std::move(g.first), std::move(g.second), ctx);
      if (auto kept = ctx.reuse->reuse(g.first, g.second)) {
        LangBuild b;
        b.lang = std::move(g.first);
        b.graph = std::move(*kept);
        return b;
      }
      std::string lang = g.first;
      LangBuild b = build_one(std::move(g.first), std::move(g.second), ctx);
      if (auto* graph = std::get_if<RepoGraph>(&b.graph)) ctx.reuse->keep(lang, *graph);
      return b;
    });
  });

  tarv_code_domain::recv_stats::Rows recv;
  std::vector<HeritageTally> tallies;
  for (auto& r : results) {
    if (!r.ok()) {
      // Running out of memory is no defect of the build: it reaches the
      // caller as itself (a Python caller sees MemoryError).
      if (r.failure().out_of_memory) throw std::bad_alloc();
      return tarv_core::Error::internal(r.failure().message);
    }
    LangBuild& b = r.value();
    recv.emplace_back(b.lang, b.recv);
    if (auto* msg = std::get_if<std::string>(&b.graph)) {
      out.errors.push_back(std::move(*msg));
      continue;
    }
    out.graphs.push_back(std::move(std::get<RepoGraph>(b.graph)));
    if (b.heritage) tallies.push_back(std::move(*b.heritage));
  }
  if (out.groups > 0) {
    tarv_code_domain::recv_stats::flush_marker(recv, fields, ctx.label);
    if (auto line = heritage_marker(std::move(tallies), ctx.label)) tarv_core::diag::line(*line);
  }
  return out;
}

}  // namespace tarv_engine::build::lang_build
