#include "engine/src/arch.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "core/src/unicode.h"

namespace tarv_engine::arch {

std::vector<std::string> path_components(std::string_view root) {
  std::error_code ec;
  std::filesystem::path canon = std::filesystem::canonical(std::filesystem::path(root), ec);
  std::string text = ec ? std::string(root) : canon.string();
  text = tarv_core::unicode::to_valid_utf8(text);
  while (!text.empty() && text.back() == '/') text.pop_back();
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find('/', i);
    if (j == std::string::npos) j = text.size();
    std::string_view part(text.data() + i, j - i);
    if (!part.empty() && part != "." && part != "..") out.emplace_back(part);
    i = j + 1;
  }
  return out;
}

namespace {

std::string label_at(const std::vector<std::string>& comps, size_t depth) {
  if (comps.empty()) return "repo";
  size_t d = std::min(depth, comps.size());
  std::string out;
  for (size_t k = comps.size() - d; k < comps.size(); ++k) {
    if (!out.empty()) out.push_back('/');
    out += comps[k];
  }
  return out;
}

}  // namespace

std::map<tarv_core::RepoId, std::string> repo_label_map(
    const std::vector<std::pair<tarv_core::RepoId, std::string>>& repos) {
  struct Entry {
    tarv_core::RepoId id;
    std::vector<std::string> comps;
    size_t depth = 1;
  };
  std::vector<Entry> entries;
  std::set<tarv_core::RepoId> seen;
  for (const auto& [id, root] : repos) {
    if (!seen.insert(id).second) continue;
    entries.push_back({id, path_components(root), 1});
  }
  for (int pass = 0; pass < 16; ++pass) {
    std::vector<std::string> labels;
    labels.reserve(entries.size());
    for (const auto& e : entries) labels.push_back(label_at(e.comps, e.depth));
    std::vector<bool> marked(entries.size(), false);
    bool any = false;
    for (size_t a = 0; a < entries.size(); ++a)
      for (size_t b = a + 1; b < entries.size(); ++b)
        if (labels[a] == labels[b]) marked[a] = marked[b] = any = true;
    if (!any) break;
    bool changed = false;
    for (size_t k = 0; k < entries.size(); ++k) {
      if (marked[k] && entries[k].depth < entries[k].comps.size()) {
        ++entries[k].depth;
        changed = true;
      }
    }
    if (!changed) break;
  }
  std::map<tarv_core::RepoId, std::string> out;
  std::set<std::string> held;
  for (const auto& e : entries) {
    std::string label = label_at(e.comps, e.depth);
    if (held.count(label)) label += "#" + std::to_string(e.id.value % 1000);
    held.insert(label);
    out[e.id] = label;
  }
  return out;
}

}  // namespace tarv_engine::arch
