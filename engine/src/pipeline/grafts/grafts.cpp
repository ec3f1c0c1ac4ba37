#include "engine/src/pipeline/grafts/grafts.h"

#include <algorithm>
#include <map>
#include <set>

#include "absl/container/flat_hash_set.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/naming/imports.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "engine/src/pipeline/grafts/file_modules.h"
#include "engine/src/pipeline/grafts/rekey.h"
#include "engine/src/pipeline/steps/walk.h"
#include "engine/src/pipeline/steps/repo_labels.h"
#include "graph/src/build_tasks.h"

namespace tarv_engine::build::grafts {

using tarv_code_domain::FileParse;
using tarv_core::NodeId;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;

namespace {

// The file a node is placed in: its own POSITION cell, else its ROUTE_METHOD
// or ENDPOINT_HIT cell, else its record's module file (worked out once).
class NodeFiles {
 public:
  explicit NodeFiles(const FileParse& parse) : parse_(parse) {}
  std::optional<std::string> of(const tarv_core::Node& node) {
    for (const auto& c : node.cells)
      if (c.cell_type == ct::POSITION)
        if (auto f = arch::json_file(c)) return f;
    for (const auto& c : node.cells)
      if (c.cell_type == ct::ROUTE_METHOD || c.cell_type == ct::ENDPOINT_HIT)
        if (auto f = arch::json_file(c)) return f;
    if (!module_) module_ = http_owner::module_file(parse_);
    return *module_;
  }

 private:
  const FileParse& parse_;
  std::optional<std::optional<std::string>> module_;
};

std::optional<std::string> owner_of(const http_owner::OwnerIndex& owners, const std::optional<std::string>& file) {
  if (!file) return std::nullopt;
  if (auto o = owners.owner_of(*file)) return std::string(*o);
  return std::nullopt;
}

bool has_imports_cell(const FileParse& p) {
  for (const auto& n : p.nodes)
    for (const auto& c : n.cells)
      if (c.cell_type == ct::IMPORTS) return true;
  return false;
}

// The directory a Python service lives in: the nearest one holding a file
// that only a deployable service or package has beside its code, else the
// file's own directory ("" at the top).
class PythonServiceDirs {
 public:
  explicit PythonServiceDirs(std::span<const std::pair<std::string_view, std::string_view>> files) {
    static constexpr std::string_view kMarkers[] = {"requirements.txt", "Dockerfile",   "Pipfile",
                                                    "setup.cfg",        "setup.py",     "pyproject.toml"};
    for (const auto& [path, text] : files)
      if (std::find(std::begin(kMarkers), std::end(kMarkers), name_of(path)) != std::end(kMarkers))
        marked_.insert(std::string(dir_of(path)));
  }
  std::string_view of(std::string_view file) const {
    const std::string_view own = dir_of(file);
    for (std::string_view dir = own;; dir = dir_of(dir)) {
      if (marked_.contains(std::string(dir))) return dir;
      if (dir.empty()) return own;
    }
  }

 private:
  static std::string_view dir_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  }
  static std::string_view name_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  }
  absl::flat_hash_set<std::string> marked_;
};

}  // namespace

void qualify_python_grpc_servers(Groups& parses,
                                 std::span<const std::pair<std::string_view, std::string_view>> files,
                                 tarv_core::RepoId repo) {
  auto py = parses.find("python");
  if (py == parses.end()) return;
  struct Server {
    FileParse* record;
    NodeId id;
    std::string qname;
    std::string file;
  };
  std::vector<Server> servers;
  for (FileParse& rec : py->second) {
    std::optional<NodeFiles> placed;
    for (const auto& node : rec.nodes) {
      auto k = rec.nav.node_kinds.find(node.id);
      if (k == rec.nav.node_kinds.end() || k->second != nk::GRPC_SERVER) continue;
      auto q = rec.nav.node_qnames.find(node.id);
      if (q == rec.nav.node_qnames.end() || tarv_code_domain::endpoint::split_owner(q.text()).owner) continue;
      if (!placed) placed.emplace(rec);
      if (auto f = placed->of(node)) servers.push_back({&rec, node.id, std::string(q.text()), std::move(*f)});
    }
  }
  if (servers.empty()) return;
  // Only names that two service directories serve are told apart: a single
  // server keeps its plain name.
  const PythonServiceDirs service_dirs(files);
  std::map<std::string_view, std::set<std::string_view>> dirs_of;
  for (const Server& s : servers) dirs_of[s.qname].insert(service_dirs.of(s.file));
  for (const Server& s : servers) {
    if (dirs_of[s.qname].size() < 2) continue;
    const std::string_view dir = service_dirs.of(s.file);
    if (dir.empty()) continue;
    std::string qname = tarv_code_domain::endpoint::with_owner(s.qname, http_owner::owner_token(dir));
    const NodeId id = NodeId::from_parts("code", repo, nk::GRPC_SERVER, qname);
    rekey::rekey_node(*s.record, s.id, id, qname);
  }
}

void client_hosts_cell(Groups& parses, const http_owner::OwnerIndex& owners, std::string_view label) {
  using Key = std::pair<std::string, std::optional<std::string>>;
  std::map<Key, std::set<std::string>> hosts;
  uint64_t graphql = 0, rpc = 0, sides = 0;
  for (auto& [lang, records] : parses) {
    for (const FileParse& rec : records) {
      if (rec.nav.facts.empty()) continue;
      NodeFiles files(rec);
      absl::flat_hash_set<NodeId> handled;
      for (const auto& node : rec.nodes) {
        auto f = rec.nav.facts.find(node.id);
        if (f == rec.nav.facts.end() || !handled.insert(node.id).second) continue;
        std::optional<std::optional<std::string>> owner;
        for (const auto& fact : f->second) {
          const auto* ch = std::get_if<tarv_code_domain::NavFact::ClientHost>(&fact.v);
          if (!ch || (ch->via != "graphql" && ch->via != "rpc")) continue;
          ++(ch->via == "graphql" ? graphql : rpc);
          if (!owner) owner = owner_of(owners, files.of(node));
          hosts[Key{ch->via, *owner}].insert(ch->host);
        }
      }
    }
  }
  if (!hosts.empty()) {
    std::vector<std::string> langs;
    for (const auto& [lang, records] : parses) langs.push_back(lang);
    std::sort(langs.begin(), langs.end());
    absl::flat_hash_set<NodeId> done;
    for (const auto& lang : langs) {
      for (FileParse& rec : parses[lang]) {
        NodeFiles files(rec);
        for (auto& node : rec.nodes) {
          auto k = rec.nav.node_kinds.find(node.id);
          if (k == rec.nav.node_kinds.end()) continue;
          std::string_view via = k->second == nk::GRAPHQL_OPERATION ? "graphql"
                                 : k->second == nk::RPC_CALL        ? "rpc"
                                                                    : "";
          if (via.empty() || done.contains(node.id)) continue;
          if (node.cell(ct::ENDPOINT_HIT)) {
            done.insert(node.id);
            continue;
          }
          auto entry = hosts.find(Key{std::string(via), owner_of(owners, files.of(node))});
          if (entry == hosts.end()) continue;
          tarv_core::json::Writer w;
          w.begin_object().member("via", via).key("hosts").begin_array();
          for (const auto& h : entry->second) w.string(h);
          w.end_array().end_object();
          node.cells.push_back(tarv_core::Cell{ct::ENDPOINT_HIT, tarv_core::CellPayload::json(w.take())});
          done.insert(node.id);
          ++sides;
        }
      }
    }
  }
  if (graphql + rpc != 0)
    tarv_core::diag::linef("[client-hosts] graphql={} rpc={} sides={} repo={}", graphql, rpc, sides, label);
}

void filter_imports(Groups& parses, std::span<const tarv_graph::rust_paths::RustCrate> crates,
                    const lang_build::TsAliasSet* ts_aliases, std::string_view label) {
  namespace tasks = tarv_graph::build::tasks;
  struct Entry {
    std::string_view lang;
    FileParse* rec;
  };
  std::vector<Entry> records;
  for (auto& [lang, group] : parses)
    for (FileParse& rec : group) records.push_back(Entry{lang, &rec});
  // Whether each record carries an IMPORTS cell, looked up once.
  const std::vector<char> carries = tasks::map_indexed(
      records.size(), 256, [&](size_t i) { return static_cast<char>(has_imports_cell(*records[i].rec)); });

  // Declared names are counted only when some file's symbols are looked up
  // among them.
  bool names = false;
  for (size_t i = 0; i < records.size() && !names; ++i)
    names = carries[i] && tarv_code_domain::looks_up_symbols(records[i].lang);

  // The records are indexed in runs on the pool, and the runs' indexes
  // joined.
  constexpr size_t kRun = 512;
  std::vector<tarv_code_domain::LocalModuleIndex> runs =
      tasks::map_indexed((records.size() + kRun - 1) / kRun, 1, [&](size_t r) {
        tarv_code_domain::LocalModuleIndex part;
        part.names = names;
        for (size_t i = r * kRun; i < std::min(records.size(), (r + 1) * kRun); ++i)
          if (carries[i]) part.add_parse(*records[i].rec);
        return part;
      });
  tarv_code_domain::LocalModuleIndex index;
  index.names = names;
  for (auto& part : runs) index.merge(std::move(part));
  decltype(runs)().swap(runs);
  for (const auto& c : crates) index.add_local_crate(c.name);
  if (ts_aliases)
    for (const auto& a : ts_aliases->entries)
      for (const auto& [pattern, target] : a.pairs) index.add_alias_prefix(pattern);

  // Each record's cells are its own and the index is only read: the records
  // are filtered on the pool and their counts summed in order.
  // Files import the same paths over and over: each run keeps what it made
  // of a path.
  std::vector<tarv_code_domain::FilteredCount> counts(records.size());
  tasks::for_chunks(records.size(), 64, [&](size_t begin, size_t end) {
    tarv_code_domain::ImportPathMemo memo;
    for (size_t i = begin; i < end; ++i)
      if (carries[i])
        counts[i] = tarv_code_domain::attach_imports_cell_filtered(*records[i].rec, records[i].lang, index, memo);
  });
  uint64_t kept = 0, dropped = 0, groups = 0;
  std::string_view counted;  // the last group counted; groups come in order
  for (size_t i = 0; i < records.size(); ++i) {
    if (!carries[i]) continue;
    kept += counts[i].kept;
    dropped += counts[i].local_only;
    if (groups == 0 || records[i].lang != counted) {
      counted = records[i].lang;
      ++groups;
    }
  }
  if (groups != 0)
    tarv_core::diag::linef("[imports] local-filter: kept {}, dropped {} intra-repo name(s) across {} language group(s) "
                           "repo={}",
                           kept, dropped, groups, label);
}

void report_rpc_needles(const Groups& parses, const rpc_needles::RpcNeedleStats& stats, size_t known,
                        std::string_view label) {
  uint64_t stubs = 0;
  for (const auto& [lang, records] : parses) {
    // A lambda may not name a structured binding in every compiler.
    const std::vector<FileParse>& group = records;
    for (uint64_t n : tarv_graph::build::tasks::map_indexed(group.size(), 64, [&](size_t i) {
           uint64_t k = 0;
           for (const auto& [id, kind] : group[i].nav.node_kinds) k += kind == nk::GRPC_CLIENT;
           return k;
         }))
      stubs += n;
  }
  if (stubs != 0 || known != 0)
    tarv_core::diag::linef("[grpc-client] {} stubs from {} known services (proto-needle +{}) repo={}", stubs, known,
                           stats.client_nodes, label);
  if (stats.server_nodes != 0)
    tarv_core::diag::linef("[grpc-server-impl] {} server markers from {} known services repo={}", stats.server_nodes,
                           known, label);
  if (stats.connect_procedures + stats.connect_calls + stats.twirp_procedures + stats.twirp_calls + stats.ambiguous +
          stats.unowned !=
      0)
    tarv_core::diag::linef(
        "[proto-rpc] connect procedures={} calls={} twirp procedures={} calls={} (ambiguous={} unowned={}) repo={}",
        stats.connect_procedures, stats.connect_calls, stats.twirp_procedures, stats.twirp_calls, stats.ambiguous,
        stats.unowned, label);
}

rpc_needles::RpcNeedleStats apply_post_cache(Groups& parses, const GraftInputs& in, std::vector<std::string>& errors) {
  static const GraftExtractors kNone;
  const GraftExtractors& x = in.extractors ? *in.extractors : kNone;

  std::optional<route::ModuleQnames> own_plan;
  if (!in.plan) {
    std::vector<walk::WalkedFile> paths;
    paths.reserve(in.files.size());
    for (const auto& [path, text] : in.files) paths.emplace_back(std::string(path), std::string());
    own_plan = route::ModuleQnames::plan(paths);
  }
  const route::ModuleQnames& plan = in.plan ? *in.plan : *own_plan;

  static const rpc_needles::RpcContext kNoServices;
  const rpc_needles::RpcContext& rpc = in.rpc_context ? *in.rpc_context : kNoServices;
  const rpc_needles::RpcExtractors& rpc_x = x.rpc ? *x.rpc : rpc_needles::no_rpc_extractors();

  std::vector<FileParse*> all;
  for (auto& [lang, records] : parses)
    for (FileParse& rec : records) all.push_back(&rec);
  static const endpoint_fold::ConstTable kNoConstants;
  const endpoint_fold::ConstTable& consts = in.consts ? *in.consts : kNoConstants;

  // The RPC pre-filters read only the texts: they scan while the steps
  // before the needles graft the records.
  std::vector<rpc_needles::RpcGates> gates;
  std::optional<rpc_needles::NeedleMemo> memo;
  auto scan = [&] {
    if (rpc.empty()) return;
    const bool twirp = rpc_needles::twirp_flag(in.files);
    if (!in.memo_root.empty())
      memo = rpc_needles::NeedleMemo::load(in.memo_root, in.files, in.sums,
                                           rpc_needles::memo_context(in.repo, rpc, twirp));
    gates = rpc_needles::scan_gates(in.files, twirp, rpc_x, memo ? &*memo : nullptr);
  };
  auto graft = [&] {
    // Wrappers: inferred from the Go files, then minted with the declared
    // ones around the folding steps.
    // The files' modules serve the wrappers and the folds alike.
    const std::vector<FileModule> modules = file_modules(in.files, plan, in.repo);
    auto go = parses.find("go");
    wrappers::InferredWrappers inferred = wrappers::infer_entity_wrappers(
        in.files, go == parses.end() ? nullptr : &go->second, plan, in.repo, errors,
        x.wrapper_sources ? *x.wrapper_sources : wrappers::no_wrapper_sources(), &modules);
    const auto& factory = x.wrapper_pass ? *x.wrapper_pass : wrappers::no_wrapper_pass();
    std::unique_ptr<wrappers::WrapperPass> pass = factory.scan(in.overlay, std::move(inferred), in.files, errors);
    if (pass) pass->mint(false, parses, in.files, in.repo, plan, errors);

    endpoint_fold::fold_repo(all, consts, in.repo, in.roots).report(in.label);

    if (x.pages) graft_next_pages(in.files, parses, plan, in.repo, errors, in.label, *x.pages);
    apply_event_const_names(in.files, parses, plan, in.repo, consts, errors, in.label, x.refolders, &modules);
    if (pass) {
      pass->mint(true, parses, in.files, in.repo, plan, errors);
      pass->report(in.label);
    }
  };
  tarv_graph::build::tasks::run_all(graft, scan);

  const rpc_needles::RpcNeedleStats stats =
      rpc_needles::apply_rpc_needles(parses, in.files, in.repo, plan, rpc, errors, rpc_x, gates, memo ? &*memo : nullptr);
  // The verdicts are written while the last steps graft the records: the
  // memo is only read from here on. A failure is told once both are done.
  std::optional<std::string> memo_error;
  auto save = [&] {
    if (memo) memo_error = memo->save();
  };
  auto finish = [&] {
    report_rpc_needles(parses, stats, rpc.services.size(), in.label);
    const auto owners = http_owner::OwnerIndex::from_roots(in.roots);
    http_owner::qualify_repo(all, owners, in.repo).report(in.label);
    qualify_python_grpc_servers(parses, in.files, in.repo);
    client_hosts_cell(parses, owners, in.label);
    filter_imports(parses, in.crates, in.ts_aliases, in.label);
  };
  tarv_graph::build::tasks::run_all(finish, save);
  if (memo_error)
    tarv_core::diag::linef("[incremental] {}: warning: failed to save the RPC search verdicts: {}", in.memo_root,
                           *memo_error);
  return stats;
}

}  // namespace tarv_engine::build::grafts
