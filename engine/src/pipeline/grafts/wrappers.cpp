#include "engine/src/pipeline/grafts/wrappers.h"

#include <string.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/grafts/file_modules.h"
#include "engine/src/pipeline/steps/parallel.h"

namespace tarv_engine::build::wrappers {

using tarv_code_domain::FileParse;
namespace nk = tarv_code_domain::node_kind;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Whether each Go file's text holds `needle`, found on the pool: the texts
// are the whole repository's Go source, and most hold none.
std::vector<uint8_t> holding(const std::vector<GoFile>& files, std::string_view needle) {
  std::vector<size_t> order(files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  return parallel::par_map_ordered(order, [&](size_t i) -> uint8_t { return holds(files[i].text, needle) ? 1 : 0; });
}

// Sites of the collection calls that are not commented out.
std::vector<Site> direct_candidates(std::string_view text, const WrapperSources& sources) {
  std::vector<Site> kept;
  for (auto& site : sources.collection_param_calls(text))
    if (!is_commented(line_prefix(text, site.first))) kept.push_back(std::move(site));
  return kept;
}

// The calls among `hits` of `name` that are neither its definition nor
// commented out, with their argument texts.
std::vector<std::pair<size_t, std::vector<std::string>>> live_call_args(std::string_view text, std::string_view name,
                                                                        std::span<const size_t> hits,
                                                                        const WrapperSources& sources) {
  std::vector<std::pair<size_t, std::vector<std::string>>> out;
  for (size_t hit : hits) {
    const std::string_view prefix = line_prefix(text, hit);
    if (sources.is_definition(prefix, name) || is_commented(prefix)) continue;
    if (auto args = sources.call_args(text, hit)) out.emplace_back(hit, std::move(*args));
  }
  return out;
}

// Sites where a call passes a plain identifier at the wrapped position.
std::vector<Site> forwarding_candidates(const std::vector<std::pair<size_t, std::vector<std::string>>>& calls,
                                        size_t position) {
  std::vector<Site> out;
  for (const auto& [offset, args] : calls) {
    if (position >= args.size()) continue;
    const std::string_view arg = trim(args[position]);
    if (is_ident(arg)) out.emplace_back(offset, std::string(arg));
  }
  return out;
}

// Runs the share of a level of every file of `marked` (indexes into
// `files`, ascending), each under the per-file guard, on the pool:
// `sites_of(k)` gives the sites of the k-th marked file, which go to
// `owner_candidates`, the candidates to `level` in file order.
template <typename SitesOf>
void collect(const std::vector<GoFile>& files, const std::vector<size_t>& marked, const WrapperSources& sources,
             SitesOf&& sites_of, std::vector<Candidate>& level, InferredWrappers& set,
             std::vector<std::string>& errors) {
  std::vector<size_t> order(marked.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  auto shares = parallel::par_map_ordered(order, [&](size_t k) {
    return parallel::quiet([&] {
      const std::vector<Site> sites = sites_of(k);
      return sources.owner_candidates(files[marked[k]], sites);
    });
  });
  for (size_t k = 0; k < marked.size(); ++k) {
    auto& caught = shares[k];
    if (!caught) {
      errors.push_back(std::string(files[marked[k]].path) + ": PANIC (inferred wrappers)");
      continue;
    }
    auto& [candidates, unattributed] = caught.value();
    for (auto& c : candidates) level.push_back(std::move(c));
    set.skipped_unparsed += unattributed;
  }
}

}  // namespace

// The needle's first and last bytes are compared at 32 places at once,
// and only a place where both stand is compared whole: in source text that
// is rare, where a search on the first byte alone stops at every common
// letter. The places too near the end for a whole block are left to memmem.
bool holds(std::string_view text, std::string_view needle) {
  const size_t k = needle.size();
  if (k == 0) return true;
  if (text.size() < k) return false;
  if (k == 1) return std::memchr(text.data(), needle[0], text.size()) != nullptr;
  size_t from = 0;
#ifdef __SSE2__
  const char* p = text.data();
  const __m128i first = _mm_set1_epi8(needle.front());
  const __m128i last = _mm_set1_epi8(needle.back());
  // Where both ends stand among the sixteen places from `at`, a bit each.
  auto ends = [&](size_t at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + k - 1));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
  };
  // The sixteen places from `at` read up to byte `at + 15 + k - 1`, which is
  // within the text while 16 places are left; two blocks are tested at once.
  const size_t starts = text.size() - k + 1;
  for (; starts - from >= 32; from += 32) {
    for (uint32_t both = ends(from) | ends(from + 16) << 16; both != 0; both &= both - 1) {
      const size_t at = from + static_cast<size_t>(std::countr_zero(both));
      if (std::memcmp(p + at + 1, needle.data() + 1, k - 2) == 0) return true;
    }
  }
#endif
  const std::string_view rest = text.substr(from);
  return ::memmem(rest.data(), rest.size(), needle.data(), needle.size()) != nullptr;
}

bool is_ident(std::string_view text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!(alpha || (i > 0 && c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool is_commented(std::string_view line_prefix) {
  const std::string_view t = trim(line_prefix);
  for (std::string_view leader : {"//", "#", "*", "--", "/*"})
    if (t.starts_with(leader)) return true;
  const size_t open = line_prefix.rfind("/*");
  return open != std::string_view::npos && line_prefix.find("*/", open + 2) == std::string_view::npos;
}

std::string_view line_prefix(std::string_view text, size_t offset) {
  if (offset > text.size()) return {};
  if (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) return {};
  const size_t nl = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  const size_t start = (nl == std::string_view::npos || nl >= offset) ? 0 : nl + 1;
  return text.substr(start, offset - start);
}

std::vector<Admitted> admit(std::span<const Candidate> candidates, uint32_t level, InferredWrappers& set,
                            absl::flat_hash_set<std::string>& seen,
                            const absl::flat_hash_map<std::string_view, uint32_t>& name_counts) {
  std::vector<Admitted> out;
  for (const Candidate& c : candidates) {
    if (!seen.insert(c.name).second) continue;
    auto count = name_counts.find(c.name);
    if (c.name.size() <= 2 || (count != name_counts.end() && count->second >= 2)) {
      ++set.skipped_ambiguous;
      continue;
    }
    InferredWrapper w;
    w.name = c.name;
    w.path = c.path;
    w.line = c.line;
    w.level = level;
    w.arg_pos = c.arg_pos;
    set.wrappers.push_back(std::move(w));
    out.emplace_back(c.name, c.arg_pos);
  }
  return out;
}

std::vector<Site> WrapperSources::collection_param_calls(std::string_view) const { return {}; }
std::pair<std::vector<Candidate>, uint64_t> WrapperSources::owner_candidates(const GoFile&,
                                                                             std::span<const Site> sites) const {
  return {{}, sites.size()};
}
std::vector<size_t> WrapperSources::call_hits(std::string_view, std::string_view) const { return {}; }

namespace {

class HeldNameSearch final : public WrapperSources::CallSearch {
 public:
  HeldNameSearch(const WrapperSources& sources, std::span<const std::string_view> names)
      : sources_(sources), names_(names.begin(), names.end()) {}
  std::vector<std::pair<size_t, std::vector<size_t>>> calls(std::string_view text) const override {
    std::vector<std::pair<size_t, std::vector<size_t>>> out;
    for (size_t i = 0; i < names_.size(); ++i)
      if (holds(text, names_[i])) out.emplace_back(i, sources_.call_hits(text, names_[i]));
    return out;
  }

 private:
  const WrapperSources& sources_;
  std::vector<std::string_view> names_;
};

}  // namespace

std::unique_ptr<WrapperSources::CallSearch> WrapperSources::call_search(std::span<const std::string_view> names) const {
  return std::make_unique<HeldNameSearch>(*this, names);
}
bool WrapperSources::is_definition(std::string_view, std::string_view) const { return false; }
std::optional<std::vector<std::string>> WrapperSources::call_args(std::string_view, size_t) const {
  return std::nullopt;
}

std::unique_ptr<WrapperPass> WrapperPassFactory::scan(const tarv_code_domain::tarv_config::LoadedConfig*,
                                                      InferredWrappers, Files, std::vector<std::string>&) const {
  return nullptr;
}

const WrapperSources& no_wrapper_sources() {
  static const WrapperSources none;
  return none;
}

const WrapperPassFactory& no_wrapper_pass() {
  static const WrapperPassFactory none;
  return none;
}

InferredWrappers infer_entity_wrappers(Files files, const std::vector<FileParse>* go_parses,
                                       const route::ModuleQnames& plan, tarv_core::RepoId repo,
                                       std::vector<std::string>& errors, const WrapperSources& sources,
                                       const std::vector<grafts::FileModule>* modules) {
  InferredWrappers set;
  absl::flat_hash_map<tarv_core::NodeId, const FileParse*> by_module;
  if (go_parses)
    for (const FileParse& p : *go_parses)
      if (!p.nodes.empty()) by_module.insert_or_assign(p.nodes.front().id, &p);

  std::vector<GoFile> go_files;
  std::vector<grafts::FileModule> own;
  if (!modules) modules = &(own = grafts::file_modules(files, plan, repo));
  for (size_t i = 0; i < files.size(); ++i) {
    const grafts::FileModule& m = (*modules)[i];
    if (!m.lang || *m.lang != "go") continue;
    auto parse = by_module.find(m.module);
    go_files.push_back({files[i].first, files[i].second, parse == by_module.end() ? nullptr : parse->second});
  }
  if (go_files.empty()) return set;

  // Keyed by the records' own names, which outlive the inference. Counted
  // only once a level has candidates to admit, which most repositories never
  // have.
  absl::flat_hash_map<std::string_view, uint32_t> name_counts;
  bool counted = false;
  absl::flat_hash_set<std::string> seen;
  auto admit_level = [&](std::span<const Candidate> candidates, uint32_t level) {
    if (candidates.empty()) return std::vector<Admitted>();
    if (!counted && go_parses)
      for (const FileParse& p : *go_parses)
        for (const auto& node : p.nodes) {
          auto kind = p.nav.node_kinds.find(node.id);
          if (kind == p.nav.node_kinds.end() || (kind->second != nk::FUNCTION && kind->second != nk::METHOD)) continue;
          if (auto name = p.nav.node_names.find(node.id); name != p.nav.node_names.end()) ++name_counts[name.text()];
        }
    counted = true;
    return admit(candidates, level, set, seen, name_counts);
  };

  // The files are searched on the pool and collected from in file order.
  std::vector<Candidate> level1;
  const std::vector<uint8_t> direct = holding(go_files, "ollection");
  std::vector<size_t> marked;
  for (size_t i = 0; i < go_files.size(); ++i)
    if (direct[i]) marked.push_back(i);
  collect(
      go_files, marked, sources, [&](size_t k) { return direct_candidates(go_files[marked[k]].text, sources); },
      level1, set, errors);
  std::vector<Admitted> admitted = admit_level(level1, 1);

  for (uint32_t level = 2; level <= 3 && !admitted.empty(); ++level) {
    // Each file is searched once for all the level's names; its calls are
    // then taken wrapper by wrapper, in the order the wrappers were admitted.
    std::vector<std::string_view> names;
    for (const auto& [name, position] : admitted) names.push_back(name);
    const std::unique_ptr<WrapperSources::CallSearch> search = sources.call_search(names);
    std::vector<size_t> order(go_files.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto found = parallel::par_map_ordered(order, [&](size_t i) {
      return parallel::quiet([&] { return search->calls(go_files[i].text); });
    });
    // Per wrapper, the files searched for it in file order, with their
    // calls; a file whose search failed is searched for the wrapper within
    // its own guard, so that failure is told there.
    struct Share {
      size_t file;
      std::optional<std::vector<size_t>> hits;
    };
    std::vector<std::vector<Share>> shares(admitted.size());
    for (size_t i = 0; i < go_files.size(); ++i) {
      if (!found[i]) {
        for (size_t w = 0; w < names.size(); ++w)
          if (holds(go_files[i].text, names[w])) shares[w].push_back(Share{i, std::nullopt});
        continue;
      }
      for (auto& [w, hits] : found[i].value()) shares[w].push_back(Share{i, std::move(hits)});
    }
    found.clear();
    std::vector<Candidate> candidates;
    for (size_t w = 0; w < admitted.size(); ++w) {
      const auto& [name, position] = admitted[w];
      const std::vector<Share>& share = shares[w];
      marked.clear();
      for (const Share& s : share) marked.push_back(s.file);
      collect(
          go_files, marked, sources,
          [&, &name = name, position = position](size_t k) {
            const std::string_view text = go_files[share[k].file].text;
            const std::vector<size_t> hits = share[k].hits ? *share[k].hits : sources.call_hits(text, name);
            return forwarding_candidates(live_call_args(text, name, hits, sources), position);
          },
          candidates, set, errors);
    }
    admitted = admit_level(candidates, level);
  }

  std::stable_sort(set.wrappers.begin(), set.wrappers.end(), [](const InferredWrapper& a, const InferredWrapper& b) {
    return std::tie(a.name, a.path) < std::tie(b.name, b.path);
  });
  return set;
}

}  // namespace tarv_engine::build::wrappers
