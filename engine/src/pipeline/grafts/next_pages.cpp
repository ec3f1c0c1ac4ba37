#include "engine/src/pipeline/grafts/next_pages.h"

#include <algorithm>
#include <map>

#include "absl/container/flat_hash_map.h"

#include "code-domain/src/evidence.h"
#include "core/src/diag.h"
#include "core/src/json_reader.h"
#include "core/src/unicode.h"
#include "engine/src/pipeline/steps/extract.h"
#include "engine/src/pipeline/steps/parallel.h"
#include "parsers/code/extractors/src/next_pages/next_pages.h"

namespace tarv_engine::build::next_pages {

namespace {

bool under_node_modules(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(start, slash - start) == "node_modules") return true;
    start = slash + 1;
  }
  return false;
}

}  // namespace

bool declares_next(std::string_view manifest) {
  manifest = tarv_core::unicode::drop_bom(manifest);  // as npm reads it
  auto parsed = tarv_core::json::parse(manifest);
  if (!parsed) return false;
  const tarv_core::json::Value& v = parsed.value();
  for (std::string_view section : {"dependencies", "devDependencies", "peerDependencies"}) {
    const auto* deps = v.find(section);
    if (deps && deps->is_object() && deps->find("next")) return true;
  }
  return false;
}

NextRoots NextRoots::from_files(std::span<const std::pair<std::string_view, std::string_view>> files) {
  NextRoots out;
  for (const auto& [path, text] : files) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name != "package.json" || under_node_modules(path)) continue;
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    out.roots.emplace_back(std::string(dir), declares_next(text));
  }
  std::sort(out.roots.begin(), out.roots.end());
  out.roots.erase(std::unique(out.roots.begin(), out.roots.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  out.roots.end());
  return out;
}

size_t NextRoots::next_count() const {
  return static_cast<size_t>(std::count_if(roots.begin(), roots.end(), [](const auto& r) { return r.second; }));
}

std::optional<std::string> NextRoots::rel_under_next_root(std::string_view path) const {
  // The roots are sorted by directory: the path's own directories are looked
  // up from the innermost out, so a file costs its depth, not the root count.
  auto root_at = [&](std::string_view dir) -> const std::pair<std::string, bool>* {
    auto it = std::lower_bound(roots.begin(), roots.end(), dir,
                               [](const auto& r, std::string_view d) { return std::string_view(r.first) < d; });
    return it != roots.end() && it->first == dir ? &*it : nullptr;
  };
  const std::pair<std::string, bool>* best = nullptr;
  for (size_t slash = path.size() < 2 ? std::string_view::npos : path.rfind('/', path.size() - 2);
       !best && slash != std::string_view::npos && slash > 0; slash = path.rfind('/', slash - 1))
    best = root_at(path.substr(0, slash));
  if (!best) best = root_at("");
  if (!best || !best->second) return std::nullopt;
  if (best->first.empty()) return std::string(path);
  return std::string(path.substr(best->first.size() + 1));
}

namespace {

class CodePageGrafter final : public PageGrafter {
 public:
  std::optional<std::string> page_route(std::string_view rel) const override {
    auto r = tarv_code_extractors::next_pages::page_route(rel);
    if (!r) return std::nullopt;
    return std::move(r->path);
  }
  std::optional<PageGraft> graft_page(std::string_view rel, std::string_view text, tarv_core::NodeId module,
                                      tarv_core::RepoId repo) const override {
    auto g = tarv_code_extractors::next_pages::graft_page(rel, text, module, repo);
    if (!g) return std::nullopt;
    tarv_code_domain::evidence::stamp_missing(g->out.nodes, "extractor:next_pages");
    PageGraft out;
    out.route = std::move(g->route.path);
    out.catch_all = g->route.catchall;
    out.app_dir = g->route.app_router;
    out.nodes = std::move(g->out.nodes);
    out.unresolved = std::move(g->out.refs);
    out.nav = std::move(g->out.nav);
    return out;
  }
};

}  // namespace

const PageGrafter& code_page_grafter() {
  static const CodePageGrafter grafter;
  return grafter;
}

}  // namespace tarv_engine::build::next_pages

namespace tarv_engine::build::grafts {

void graft_next_pages(std::span<const std::pair<std::string_view, std::string_view>> files,
                      lang_build::Groups& parses, const route::ModuleQnames& plan, tarv_core::RepoId repo,
                      std::vector<std::string>& errors, std::string_view label,
                      const next_pages::PageGrafter& grafter) {
  const auto roots = next_pages::NextRoots::from_files(files);
  const size_t nroots = roots.next_count();
  if (nroots == 0) return;
  uint64_t pages = 0, pages_dir = 0, app_dir = 0, catchall = 0;
  // The first record of each module per language group, made when a page of
  // that language is first met. Grafts only append nodes, so a record's first
  // node, and with it the index, never changes.
  std::map<std::string, absl::flat_hash_map<tarv_core::NodeId, size_t>, std::less<>> first_records;
  for (const auto& [path, text] : files) {
    auto rel = roots.rel_under_next_root(path);
    if (!rel) continue;
    auto route = parallel::quiet([&] { return grafter.page_route(*rel); });
    if (!route) {
      errors.push_back(std::string(path) + ": PANIC (next pages)");
      continue;
    }
    if (!route.value()) continue;
    auto lang = extract::detect_language(path);
    if (!lang) continue;
    auto group = parses.find(std::string(*lang));
    if (group == parses.end()) continue;
    const tarv_core::NodeId module = route::ModuleQnames::module_id(plan, path, repo);
    auto& records = group->second;
    auto [firsts, fresh] = first_records.try_emplace(group->first);
    if (fresh)
      for (size_t i = 0; i < records.size(); ++i)
        if (!records[i].nodes.empty()) firsts->second.try_emplace(records[i].nodes.front().id, i);
    auto found = firsts->second.find(module);
    if (found == firsts->second.end()) continue;
    tarv_code_domain::FileParse* target = &records[found->second];
    auto caught = parallel::quiet([&, &text = text] { return grafter.graft_page(*rel, text, module, repo); });
    if (!caught) {
      errors.push_back(std::string(path) + ": PANIC (next pages)");
      continue;
    }
    if (!caught.value()) continue;
    next_pages::PageGraft& g = *caught.value();
    ++pages;
    ++(g.app_dir ? app_dir : pages_dir);
    catchall += g.catch_all;
    for (auto& n : g.nodes) target->nodes.push_back(std::move(n));
    extract::merge_nav(target->nav, g.nav);
    for (auto& u : g.unresolved) target->unresolved.push_back(std::move(u));
  }
  tarv_core::diag::linef("[nav-pages] next roots={} pages={} (pages_dir={} app_dir={} catchall={}) repo={}", nroots,
                         pages, pages_dir, app_dir, catchall, label);
}

}  // namespace tarv_engine::build::grafts
