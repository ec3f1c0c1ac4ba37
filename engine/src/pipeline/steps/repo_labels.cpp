#include "engine/src/pipeline/steps/repo_labels.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "code-domain/src/cells/site.h"
#include "core/src/ascii.h"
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
    if (held.count(label)) {
      std::string base = label;
      label = base + "#" + std::to_string(e.id.value % 1000);
      // Ids that agree modulo 1000 must still not share a label (labels
      // key services and manifest entries).
      if (held.count(label)) label = base + "#" + std::to_string(e.id.value);
      // A root whose own name ends in "#<id>" may hold even that: the id is
      // repeated until the label is free.
      while (held.count(label)) label += "#" + std::to_string(e.id.value);
    }
    held.insert(label);
    out[e.id] = label;
  }
  return out;
}

namespace {

// The rest of `p` below the root `r` ("." is the repository root), or none
// when `p` does not lie under `r`.
std::optional<std::string_view> rest_under(std::string_view p, std::string_view r) {
  if (r == ".") {
    if (p == ".") return std::nullopt;
    return p;
  }
  if (p.size() > r.size() + 1 && p.starts_with(r) && p[r.size()] == '/') return p.substr(r.size() + 1);
  return std::nullopt;
}

}  // namespace

std::map<std::string, std::string> platform_host_owners(std::vector<std::pair<std::string, std::string>> projects) {
  using tarv_core::ascii::is_one_of;
  std::sort(projects.begin(), projects.end());
  std::vector<std::string_view> owners;
  for (const auto& [path, eco] : projects)
    if (is_one_of(eco, {"npm", "dart"})) owners.push_back(path);
  std::map<std::string, std::string> out;
  for (const auto& [h, eco] : projects) {
    if (!is_one_of(eco, {"cmake", "swift", "maven", "gradle"})) continue;
    std::optional<std::string_view> owner;
    auto depth = [](std::string_view o) { return o == "." ? size_t{0} : o.size(); };
    for (std::string_view o : owners)
      if (rest_under(h, o) && (!owner || depth(o) > depth(*owner))) owner = o;
    if (!owner) continue;
    std::string_view rest = *rest_under(h, *owner);
    std::string_view folder = rest.substr(0, rest.find('/'));
    if (!is_one_of(folder, {"ios", "macos", "linux", "android", "windows"})) continue;
    bool blocked = false;
    for (const auto& [between, _] : projects) {
      if (between == h || between == *owner) continue;
      if (rest_under(h, between) && rest_under(between, *owner) && !out.contains(between)) {
        blocked = true;
        break;
      }
    }
    if (!blocked) out.insert_or_assign(h, std::string(*owner));
  }
  return out;
}

std::optional<std::string> json_file(const tarv_core::Cell& cell) { return tarv_code_domain::cells::record_file(cell); }

}  // namespace tarv_engine::arch
