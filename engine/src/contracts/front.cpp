// The revision front of the contract comparison: the working tree is built
// (on the repository's parse cache) while the revision's tree is written out
// to a temporary directory and git lists its renames; that tree is built
// beside it under the repository's own identity, so both builds give every
// node the same id. With client
// repositories both sides are multi-repository builds in which the clients
// keep their working trees.
#include <filesystem>
#include <future>
#include <system_error>

#include <fmt/format.h>

#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/contracts/contract_breaks.h"
#include "engine/src/history/delta.h"
#include "engine/src/history/git_rev.h"
#include "graph/src/moves.h"
#include "graph/src/view.h"

namespace tarv_engine::contract_breaks {

namespace fs = std::filesystem;
using tarv_core::Result;

namespace {

using Inputs = std::vector<std::pair<std::string, std::string>>;

// One side's multi-repository build on the repositories' parse caches. The
// working trees' side saves what it changed; the revision's side reads the
// caches as the working side left them and writes nothing, so a call leaves
// the repository's cache holding its working tree.
Result<build::GenerateResult> build_side(const Inputs& inputs, bool write_back) {
  build::BuildOptions opts;
  opts.write_back = write_back;
  return build::generate_many_inner(inputs, true, opts);
}

GraphDelta delta_of(const build::GenerateResult& old_b, const build::GenerateResult& new_b,
                    const std::vector<git_rev::RenamePair>& renames) {
  const tarv_graph::view::GraphView old_view(old_b.graph), new_view(new_b.graph);
  auto moves = new_view.moves_from(old_view, renames);
  std::vector<tarv_activation::algo::delta::Move> pairs;
  for (const auto& m : moves.nodes) pairs.emplace_back(m.from_id, m.to_id);
  auto side = [](const tarv_graph::view::GraphView& view) {
    tarv_activation::algo::delta::DeltaSide s;
    for (const tarv_graph::view::NodeRef n : view.nodes()) s.nodes.push_back(&n.record());
    for (const auto& e : view.edges()) s.edges.push_back(&e);
    return s;
  };
  tarv_activation::algo::delta::DeltaSide before = side(old_view), after = side(new_view);
  tarv_activation::algo::delta::DeltaOptions opts;
  opts.moves = pairs;
  return tarv_activation::algo::delta::graph_delta(before, after, opts);
}

Result<ContractBreaks> answer(std::string_view base, const build::GenerateResult& old_b,
                              const build::GenerateResult& new_b, const std::vector<git_rev::RenamePair>& renames,
                              const BreakOptions& options) {
  GraphDelta delta = delta_of(old_b, new_b, renames);
  return breaks_of(base, {old_b.graph, old_b.parse_errors.size()}, {new_b.graph, new_b.parse_errors.size()}, delta,
                   options);
}

// The revision's tree written out; its path must be UTF-8 to be built.
Result<git_rev::Materialized> tree_of(std::string_view repo, const git_rev::Rev& rev) {
  auto tree = git_rev::materialize_rev(fs::path(std::string(repo)), rev, git_rev::TreeScope::Checkout);
  if (!tree.ok()) return tree;
  std::string tmp = tree->root.path().string();
  if (!tarv_core::unicode::is_valid_utf8(tmp))
    return Result<git_rev::Materialized>::failure(
        fmt::format("temp dir is not valid UTF-8: {}", tarv_core::unicode::to_valid_utf8(tmp)));
  return tree;
}

// The revision's tree and renames, made beside the working tree's build:
// both only read the repository. A return before they are collected waits
// for them, and the tree's directory goes with its result.
struct RevJobs {
  std::future<Result<git_rev::Materialized>> tree;
  std::future<std::vector<git_rev::RenamePair>> renames;
};
RevJobs start_rev_jobs(std::string_view repo, const git_rev::Rev& rev) {
  return {std::async(std::launch::async, [repo, &rev] { return tree_of(repo, rev); }),
          std::async(std::launch::async,
                     [repo, &rev] { return git_rev::declared_renames(fs::path(std::string(repo)), rev); })};
}

// One repository: the working tree on the repository's parse cache, whose
// changed entries are saved, and the revision on a copy of it in memory.
// Nothing else is written (no build snapshot of either side).
Result<ContractBreaks> compare_alone(std::string_view repo, std::string_view base, const git_rev::Rev& rev,
                                     const BreakOptions& options) {
  RevJobs jobs = start_rev_jobs(repo, rev);
  auto built = delta::build_both(repo, std::move(jobs.tree));
  if (!built.ok()) return built.error();
  return answer(base, built->base, built->work, jobs.renames.get(), options);
}

// With clients: two multi-repository builds, the clients on their working
// trees on both sides; the revision's build writes nothing.
Result<ContractBreaks> compare_with(std::string_view repo, std::string_view base, const git_rev::Rev& rev,
                                    const std::vector<std::string>& clients, const BreakOptions& options) {
  RevJobs jobs = start_rev_jobs(repo, rev);
  Inputs inputs{{std::string(repo), std::string(repo)}};
  for (const std::string& c : clients) inputs.emplace_back(c, c);
  auto new_b = build_side(inputs, true);
  if (!new_b.ok()) return new_b.error();
  Result<build::GenerateResult> old_b = Result<build::GenerateResult>::failure("");
  {
    auto tree = jobs.tree.get();
    if (!tree.ok()) return Result<ContractBreaks>::failure(tree.error().message);
    inputs.front().first = tree->root.path().string();
    old_b = build_side(inputs, false);
  }
  if (!old_b.ok()) return old_b.error();
  return answer(base, *old_b, *new_b, jobs.renames.get(), options);
}

bool is_dir(std::string_view p) {
  std::error_code ec;
  return fs::is_directory(fs::path(std::string(p)), ec);
}

}  // namespace

Result<ContractBreaks> contract_breaks_vs_rev(std::string_view repo, std::string_view base,
                                              const BreakOptions& options) {
  if (auto m = check_mode(options); !m.ok()) return Result<ContractBreaks>::failure(m.error().message);
  if (!is_dir(repo)) return Result<ContractBreaks>::failure(fmt::format("not a directory: {}", repo));
  auto rev = git_rev::resolve_rev(fs::path(std::string(repo)), base);
  if (!rev.ok()) return Result<ContractBreaks>::failure(rev.error().message);
  return compare_alone(repo, base, *rev, options);
}

Result<ContractBreaks> contract_breaks_vs_rev_with(std::string_view repo, std::string_view base,
                                                   const std::vector<std::string>& clients,
                                                   const BreakOptions& options) {
  if (clients.empty()) return contract_breaks_vs_rev(repo, base, options);
  if (auto m = check_mode(options); !m.ok()) return Result<ContractBreaks>::failure(m.error().message);
  if (!is_dir(repo)) return Result<ContractBreaks>::failure(fmt::format("not a directory: {}", repo));
  std::vector<fs::path> seen;
  std::error_code ec;
  fs::path canon = fs::canonical(fs::path(std::string(repo)), ec);
  if (!ec) seen.push_back(canon);
  std::vector<std::string> kept;
  for (const std::string& c : clients) {
    std::error_code cec;
    fs::path cc = fs::canonical(fs::path(c), cec);
    if (!is_dir(c) || cec) return Result<ContractBreaks>::failure(fmt::format("not a directory: {}", c));
    if (std::find(seen.begin(), seen.end(), cc) != seen.end()) continue;
    seen.push_back(cc);
    kept.push_back(c);
  }
  if (kept.empty()) {
    auto out = contract_breaks_vs_rev(repo, base, options);
    if (out.ok()) tarv_core::diag::line(fmt::format("[contract-breaks] clients={} built_twice=0", clients.size()));
    return out;
  }
  auto rev = git_rev::resolve_rev(fs::path(std::string(repo)), base);
  if (!rev.ok()) return Result<ContractBreaks>::failure(rev.error().message);
  auto out = compare_with(repo, base, *rev, kept, options);
  if (out.ok())
    tarv_core::diag::line(fmt::format("[contract-breaks] clients={} built_twice={}", clients.size(), kept.size()));
  return out;
}

}  // namespace tarv_engine::contract_breaks
