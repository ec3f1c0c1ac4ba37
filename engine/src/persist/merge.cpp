#include "engine/src/persist/merge.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/build_stamp.h"
#include "core/src/diag.h"
#include "core/src/file_read.h"
#include "core/src/json_reader.h"
#include "core/src/under_root.h"
#include "core/src/unicode.h"
#include "engine/src/pipeline/steps/profile_passes.h"
#include "engine/src/persist/persist.h"
#include "engine/src/pipeline/steps/repo_labels.h"
#include "graph/src/view.h"

namespace tarv_engine::merge {

namespace fs = std::filesystem;
using tarv_core::RepoId;

namespace {

std::string path_text(const fs::path& p) { return tarv_core::unicode::to_valid_utf8(p.native()); }

bool plain_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

std::string ms(const tarv_activation::passes::Duration& d) {
  return fmt::format("{:.1f}ms", static_cast<double>(d.secs) * 1e3 + static_cast<double>(d.nanos) / 1e6);
}

std::string ms(std::chrono::steady_clock::duration d) {
  return fmt::format("{:.1f}ms", std::chrono::duration<double, std::milli>(d).count());
}

// The stamp the member's manifest records, empty when there is none.
std::string recorded_stamp(const fs::path& dir) {
  auto m = tarv_store::layout::read_manifest_lenient(dir);
  return m ? m->build_stamp : std::string();
}

tarv_core::Result<Loaded> load_member(const MergeMember& m) {
  using tarv_core::Error;
  Loaded out;
  if (m.kind == MergeMember::Kind::Repo) {
    const fs::path dir = tarv_store::layout::default_gmap_dir(m.path);
    auto loaded = persist::load_or_rebuild(dir, fs::path(m.path), true);
    if (auto* e = std::get_if<persist::LoadError>(&loaded))
      return Error::io(fmt::format("member '{}': {}", m.name, e->display()));
    persist::Loaded& l = std::get<persist::Loaded>(loaded);
    auto extras = tarv_store::layout::read_layout_extras(dir);
    if (!l.rebuild_reason) {
      if (!extras) return Error::io(fmt::format("member '{}': {}", m.name, extras.error().display()));
      out.build_stamp = recorded_stamp(dir);
    } else {
      out.build_stamp = std::string(tarv_core::build_stamp());
    }
    if (extras) out.extras = std::move(extras).value();
    out.result = std::move(l.result);
  } else {
    auto read = persist::read_layout(m.path);
    if (auto* e = std::get_if<tarv_store::error::StoreError>(&read))
      return Error::io(fmt::format("member '{}': {}", m.name, persist::LoadError::from_store(m.path, *e).display()));
    auto extras = tarv_store::layout::read_layout_extras(m.path);
    if (!extras) return Error::io(fmt::format("member '{}': {}", m.name, extras.error().display()));
    out.extras = std::move(extras).value();
    out.build_stamp = recorded_stamp(m.path);
    out.result = std::move(std::get<persist::LayoutLoad>(read).result);
  }
  out.result.graph.undo_pass_mutations();
  return out;
}

// The qnames of a member's gRPC service nodes.
std::set<std::string> grpc_services(const Loaded& l) {
  std::set<std::string> out;
  for (const tarv_graph::view::NodeRef n : tarv_graph::view::GraphView(l.result.graph).nodes()) {
    if (n.kind() != tarv_code_domain::node_kind::GRPC_SERVICE) continue;
    if (std::optional<std::string_view> q = n.qname_if()) out.emplace(*q);
  }
  return out;
}

bool made_by_a_pass(const tarv_core::Edge& e) {
  auto ev = tarv_code_domain::evidence::Evidence::of(e);
  if (!ev) return false;
  return ev->emitter.rfind("resolver:", 0) == 0 || ev->emitter.rfind("pass:", 0) == 0;
}

}  // namespace

std::optional<std::string> check_names(const std::vector<MergeMember>& members) {
  if (members.empty()) return std::string("no members to merge");
  std::set<std::string> seen;
  for (const MergeMember& m : members) {
    if (m.name.empty() || m.name.front() == '.' || !std::all_of(m.name.begin(), m.name.end(), plain_char))
      return fmt::format("member name {} must be a plain name ([A-Za-z0-9._-], no leading '.')",
                         persist::debug_quoted(m.name));
    if (!seen.insert(m.name).second) return fmt::format("two members are named '{}'", m.name);
  }
  return std::nullopt;
}

std::vector<RepoId> member_repos(const Loaded& loaded) {
  std::vector<RepoId> out;
  std::set<RepoId> seen;
  auto add = [&](RepoId id) {
    if (seen.insert(id).second) out.push_back(id);
  };
  const tarv_graph::view::GraphView view(loaded.result.graph);
  for (size_t gi = 0; gi < view.graph_count(); ++gi) add(view.repo_of(gi));
  for (const auto& [id, _] : loaded.result.roots) add(id);
  for (const auto& [id, _] : loaded.result.labels) add(id);
  return out;
}

tarv_core::Result<MergeResult> merge_layouts(const std::vector<MergeMember>& members) {
  const auto start = std::chrono::steady_clock::now();
  if (auto e = check_names(members)) return tarv_core::Error::invalid_argument(std::move(*e));

  std::vector<Loaded> loaded;
  loaded.reserve(members.size());
  for (const MergeMember& m : members) {
    auto l = load_member(m);
    if (!l) return std::move(l).take_error();
    loaded.push_back(std::move(l).value());
  }

  std::map<RepoId, size_t> owner;
  for (size_t i = 0; i < loaded.size(); ++i)
    for (RepoId id : member_repos(loaded[i])) {
      auto [it, fresh] = owner.emplace(id, i);
      if (!fresh && it->second != i)
        return tarv_core::Error::invalid_argument(fmt::format(
            "members '{}' and '{}' both hold repo {}: layouts built separately from one checkout identity (two "
            "worktrees of one clone, or two non-git dirs with the same basename) share a RepoId; build them "
            "together, or give each a distinct identity",
            members[it->second].name, members[i].name, id.value));
    }

  MergeResult out;
  std::vector<std::set<std::string>> services;
  for (const Loaded& l : loaded) services.push_back(grpc_services(l));
  for (size_t i = 0; i < loaded.size(); ++i) {
    std::set<std::string> others;
    for (size_t j = 0; j < loaded.size(); ++j)
      if (j != i)
        for (const std::string& q : services[j])
          if (!services[i].count(q)) others.insert(q);
    if (!others.empty())
      out.caveats.push_back(fmt::format(
          "grpc client needles are per-member: {} proto services from other members were not applied to member '{}'",
          others.size(), members[i].name));
  }
  for (size_t i = 0; i < loaded.size(); ++i)
    if (!loaded[i].build_stamp.empty() && loaded[i].build_stamp != tarv_core::build_stamp())
      out.caveats.push_back(fmt::format("member '{}' was built by another tarv build ({}); its graphs are that build's",
                                        members[i].name, loaded[i].build_stamp));
  for (const std::string& c : out.caveats) tarv_core::diag::linef("[merge] caveat: {}", c);

  std::vector<std::pair<RepoId, std::string>> label_roots;
  std::vector<std::pair<RepoId, std::string>> stored_labels;
  std::vector<tarv_core::Edge> kept;
  tarv_graph::view::GraphWriter into(out.graph);
  size_t gmap_members = 0;
  for (size_t i = 0; i < loaded.size(); ++i) {
    Loaded& l = loaded[i];
    const MergeMember& m = members[i];
    gmap_members += m.kind == MergeMember::Kind::Gmap;
    for (RepoId id : member_repos(l)) {
      auto root = l.result.roots.find(id);
      std::error_code ec;
      if (root != l.result.roots.end() && fs::is_directory(root->second, ec)) {
        label_roots.emplace_back(id, root->second);
      } else if (auto label = l.result.labels.find(id); label != l.result.labels.end()) {
        stored_labels.emplace_back(id, label->second);
      }
    }
    for (const auto& [id, root] : l.result.roots) out.roots.emplace(id, root);
    out.parse_errors.insert(out.parse_errors.end(), l.result.parse_errors.begin(), l.result.parse_errors.end());
    tarv_graph::view::GraphWriter from(l.result.graph);
    for (auto& g : from.take_graphs()) into.append_graph(std::move(g));
    for (auto& e : from.take_cross_edges())
      if (!made_by_a_pass(e)) kept.push_back(std::move(e));
    for (auto& f : l.extras.foreign) {
      f.name = fmt::format("{}-{}", m.name, f.name);
      out.foreign.push_back(std::move(f));
    }
    out.members.push_back({m.name, m.kind == MergeMember::Kind::Gmap ? "gmap" : "repo", l.build_stamp});
  }
  const size_t kept_count = kept.size();

  tarv_activation::passes::PassReport report = profile::run_code_passes(out.graph);
  into.append_cross_edges(std::move(kept));
  out.graph.sort_cross_edges();

  out.labels = arch::repo_label_map(label_roots);
  for (const auto& [id, label] : stored_labels) {
    bool taken = false;
    for (const auto& [other, text] : out.labels)
      if (text == label && other != id) taken = true;
    out.labels[id] = taken ? fmt::format("{}#{}", label, id.value % 1000) : label;
  }

  const tarv_graph::view::GraphView view = into.view();
  out.node_count = view.node_count();
  out.edge_count = view.edge_count();

  tarv_core::diag::linef(
      "[merge] members={} (gmap={} repo={}) repos={} code_shards={} foreign_shards={} cross_edges={} "
      "kept_member_edges={} labels_stored={}",
      members.size(), gmap_members, members.size() - gmap_members, owner.size(), view.graph_count(),
      out.foreign.size(), view.cross_edges().size(), kept_count, stored_labels.size());
  auto slowest = report.slowest();
  tarv_core::diag::linef("[timing] build repos={} resolve={} post={} finalize={} total={} slowest_pass={}",
                         owner.size(), ms(report.stage_totals[0]), ms(report.stage_totals[1]),
                         ms(report.stage_totals[2]), ms(std::chrono::steady_clock::now() - start),
                         slowest ? fmt::format("{}({})", slowest->first, ms(slowest->second)) : std::string("-"));
  return out;
}

std::optional<std::string> persist_merge(const MergeResult& result, const fs::path& out, std::string_view writer) {
  const auto start = std::chrono::steady_clock::now();
  auto fail = [&](const std::string& why) {
    return fmt::format("{}: persist merge to {}: {}", writer, path_text(out), why);
  };
  if (auto e = tarv_store::layout::make_layout_dir(out)) return fail(e->message);
  if (auto e = persist::write_self_ignore(out)) return fail(*e);

  // Only names a shard of this directory can have: nothing with a separator
  // or a leading dot, so a crafted manifest cannot aim a removal elsewhere.
  std::set<std::string> previous;
  auto text = tarv_core::file_read::read_unlinked(out / tarv_store::layout::kManifestFile, 64u << 20);
  if (text.status == tarv_core::file_read::ReadStatus::Ok) {
    auto doc = tarv_core::json::parse(text.text);
    if (doc) {
      auto take = [&](const tarv_core::json::Value* entry) {
        const tarv_core::json::Value* p = entry ? entry->find("path") : nullptr;
        const std::string* s = p ? p->as_string() : nullptr;
        if (!s || s->size() < 5 || s->compare(s->size() - 5, 5, ".gmap") != 0) return;
        if (s->find('/') != std::string::npos || s->find('\\') != std::string::npos || s->front() == '.') return;
        previous.insert(*s);
      };
      if (const auto* shards = doc->find("shards"); shards && shards->is_array())
        for (const auto& e : shards->items) take(&e);
      take(doc->find("cross"));
    }
  }

  const tarv_store::layout::LayoutMeta meta = persist::layout_meta(result.labels, result.roots, result.parse_errors, out);
  auto written = tarv_store::layout::write_merged_sharded_extras(result.graph, meta, result.foreign, result.members, out);
  if (!written) return fail(written.error().display());
  const std::set<std::string> now = persist::manifest_files(*written);
  const tarv_store::layout::WriteRoot where = tarv_store::layout::write_root(out);
  for (const std::string& name : previous) {
    if (now.count(name)) continue;
    struct stat st {};
    const bool present = ::lstat((out / name).c_str(), &st) == 0;
    std::optional<tarv_core::under_root::Fault> fault;
    if (present) fault = tarv_core::under_root::remove_file(where.root, where.rel / name);
    if (!present || fault)
      tarv_core::diag::linef("[merge] warning: could not remove {} from {}: {}", name, path_text(out),
                             fault ? fault->text() : std::string("No such file or directory"));
  }
  tarv_core::diag::linef("[merge] wrote {} writer={} shards={} foreign={} members={}", path_text(out), writer,
                         written->shards.size(), result.foreign.size(), result.members.size());
  tarv_core::diag::line(persist::persist_marker(writer, std::chrono::steady_clock::now() - start, out));
  return std::nullopt;
}

}  // namespace tarv_engine::merge
