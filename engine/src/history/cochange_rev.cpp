// Co-change of the paths a working tree changed against a git revision: the
// working tree built in memory, without a parse cache, nothing written.
#include <filesystem>
#include <system_error>
#include <variant>

#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/history/cochange.h"
#include "engine/src/history/git_rev.h"

namespace tarv_engine::cochange {

tarv_core::Result<Cochange> cochange_vs_rev(std::string_view repo_path, std::string_view base,
                                            const CochangeParams& params) {
  using Failure = tarv_core::Result<Cochange>;
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::path(repo_path), ec))
    return Failure::failure(fmt::format("not a directory: {}", repo_path));
  auto rev = git_rev::resolve_rev(repo_path, base);
  if (!rev) return Failure::failure(rev.error().message);
  auto changed = git_rev::changed_files(repo_path, *rev);
  if (!changed) return Failure::failure(changed.error().message);
  auto built = build::generate_one_inner(repo_path, repo_path, nullptr, build::BuildOptions{});
  if (!built) return built.error();
  const build::GenerateResult& work = built.value();
  std::vector<std::string> query = normalise(*changed);
  Rules rules = pairwise_rules(work.graph, query, params.min_confidence_permille, params.min_support);
  MultiStats stats =
      multi_rules(work.graph, work.roots, query, params.min_confidence_permille, params.min_support, rules);
  Cochange out = answer(work.graph, query, std::move(rules), params, stats, std::string(base));
  if (out.absence) out.absence->unparsed_files = work.parse_errors.size();
  return out;
}

}  // namespace tarv_engine::cochange
