#include "engine/src/pipeline/grafts/infer_wrappers.h"

#include <algorithm>
#include <cstdint>

#include <absl/container/flat_hash_map.h>

#include "core/src/unicode.h"
#include "engine/src/pipeline/extractors/data_files.h"
#include "engine/src/pipeline/grafts/wrapper_pass.h"
#include "parsers/code/extractors/src/kit/anchor.h"

namespace tarv_engine::external::infer_wrappers {

namespace bw = build::wrappers;
namespace anchor = tarv_code_extractors::anchor;

namespace {

bool word_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skip_blanks(std::string_view text, size_t p) {
  while (p < text.size() && blank(text[p])) ++p;
  return p;
}

// The declared name and parameter pieces of the `func` line starting at `p`.
struct Declaration {
  std::string_view name;
  std::vector<std::string_view> params;
};

std::optional<Declaration> declaration_at(std::string_view text, size_t p) {
  p = skip_blanks(text, p + 4);
  if (p < text.size() && text[p] == '(') {  // a method's receiver
    const auto receiver = wrappers::arg_region(text, p + 1);
    if (!receiver.close) return std::nullopt;
    p = skip_blanks(text, *receiver.close + 1);
  }
  const size_t name_start = p;
  while (p < text.size() && word_byte(text[p])) ++p;
  if (p == name_start) return std::nullopt;
  const std::string_view name = text.substr(name_start, p - name_start);
  const auto hits = wrappers::call_hits(text.substr(name_start, p - name_start + 256), name, false);
  if (hits.empty() || hits.front().start != 0) return std::nullopt;
  const auto region = wrappers::arg_region(text, name_start + hits.front().open + 1);
  if (!region.close) return std::nullopt;
  Declaration d{name, wrappers::split_args(region.args)};
  if (!d.params.empty() && tarv_core::unicode::trim(d.params.back()).empty()) d.params.pop_back();
  return d;
}

// The lookups `owner_candidates` makes of one Go file.
struct FileLookups {
  anchor::SpanIndex owners;
  std::vector<size_t> line_starts{0};
  // The file's nodes by id, the first of an id winning, for the owners the
  // sites fall in.
  absl::flat_hash_map<tarv_core::NodeId, size_t> node_at;

  FileLookups(std::string_view text, const tarv_code_domain::FileParse& parse)
      : owners(anchor::build_owner_index(parse.nodes, parse.nav.node_kinds)) {
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') line_starts.push_back(i + 1);
    node_at.reserve(parse.nodes.size());
    for (size_t i = 0; i < parse.nodes.size(); ++i) node_at.try_emplace(parse.nodes[i].id, i);
  }
};

// The Go calls of a level's wrappers, all found in one pass over a text. A
// file that names a wrapper without calling it has no site for it, so only
// the files that call it are searched for it.
class GoCallSearch final : public bw::WrapperSources::CallSearch {
 public:
  explicit GoCallSearch(std::span<const std::string_view> names) : finder_(names) {}
  std::vector<std::pair<size_t, std::vector<size_t>>> calls(std::string_view text) const override {
    std::vector<std::pair<size_t, std::vector<size_t>>> out;
    for (auto& [name, hits] : finder_.find(text)) {
      std::vector<size_t> starts;
      starts.reserve(hits.size());
      for (const auto& h : hits) starts.push_back(h.start);
      out.emplace_back(name, std::move(starts));
    }
    return out;
  }

 private:
  wrappers::CallFinder finder_;
};

class GoWrapperSources : public bw::WrapperSources {
 public:
  std::unique_ptr<CallSearch> call_search(std::span<const std::string_view> names) const override {
    return std::make_unique<GoCallSearch>(names);
  }

  std::vector<bw::Site> collection_param_calls(std::string_view text) const override {
    return build::data_files::wrapper_sources().collection_param_calls(text);
  }

  std::pair<std::vector<bw::Candidate>, uint64_t> owner_candidates(const bw::GoFile& file,
                                                                  std::span<const bw::Site> sites) const override {
    std::vector<bw::Candidate> out;
    uint64_t unplaced = 0;
    // Most files that name a collection call hold no site: their owners are
    // not worked out.
    if (sites.empty()) return {out, 0};
    if (!file.parse) return {out, sites.size()};
    const auto& parse = *file.parse;
    // A file is asked again for each wrapper it calls: its lookups are made
    // once.
    if (!file.reader_memo) file.reader_memo = std::make_shared<const FileLookups>(file.text, parse);
    const FileLookups& lookups = *std::static_pointer_cast<const FileLookups>(file.reader_memo);
    const anchor::SpanIndex& owners = lookups.owners;
    const std::vector<size_t>& line_starts = lookups.line_starts;
    const absl::flat_hash_map<tarv_core::NodeId, size_t>& node_at = lookups.node_at;
    // The 0-based line of a byte offset: the line feeds before it.
    auto line_at = [&](size_t offset) {
      offset = std::min(offset, file.text.size());
      const auto n = std::upper_bound(line_starts.begin() + 1, line_starts.end(), offset) - (line_starts.begin() + 1);
      return static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(n), UINT32_MAX));
    };
    for (const bw::Site& site : sites) {
      const size_t offset = site.first;
      const std::string& ident = site.second;
      auto candidate = [&]() -> std::optional<bw::Candidate> {
        const auto owner = anchor::owner_of_line(owners, line_at(offset));
        if (!owner) return std::nullopt;
        auto found = node_at.find(*owner);
        if (found == node_at.end()) return std::nullopt;
        const tarv_core::Node* node = &parse.nodes[found->second];
        const auto span = anchor::position_span(node->cells);
        if (!span) return std::nullopt;
        for (uint32_t line = span->first; line <= span->second && line < line_starts.size(); ++line) {
          const std::string_view rest = file.text.substr(line_starts[line]);
          if (!rest.starts_with("func") || rest.size() < 5 || !blank(rest[4])) continue;
          auto decl = declaration_at(file.text, line_starts[line]);
          if (!decl) return std::nullopt;
          for (size_t i = 0; i < decl->params.size(); ++i)
            if (param_name(decl->params[i]) == ident) return bw::Candidate{std::string(decl->name), std::string(file.path), i, line};
          return std::nullopt;
        }
        return std::nullopt;
      }();
      if (candidate) out.push_back(std::move(*candidate));
      else ++unplaced;
    }
    return {out, unplaced};
  }

  std::vector<size_t> call_hits(std::string_view text, std::string_view name) const override {
    std::vector<size_t> out;
    for (const auto& h : wrappers::call_hits(text, name, false)) out.push_back(h.start);
    return out;
  }

  bool is_definition(std::string_view line_prefix, std::string_view) const override {
    return wrappers::is_definition(line_prefix, {}, {});
  }

  std::optional<std::vector<std::string>> call_args(std::string_view text, size_t offset) const override {
    size_t e = offset;
    while (e < text.size() && word_byte(text[e])) ++e;
    const std::string_view name = text.substr(offset, e - offset);
    const auto hits = wrappers::call_hits(text.substr(offset, e - offset + 256), name, false);
    if (hits.empty() || hits.front().start != 0) return std::nullopt;
    const auto region = wrappers::arg_region(text, offset + hits.front().open + 1);
    std::vector<std::string> out;
    for (auto piece : wrappers::split_args(region.args)) out.emplace_back(piece);
    return out;
  }
};

}  // namespace

std::string param_name(std::string_view param) {
  std::string joined;
  size_t start = 0;
  while (start <= param.size()) {
    size_t nl = param.find('\n', start);
    std::string_view line = param.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (auto c = line.find("//"); c != std::string_view::npos) line = line.substr(0, c);
    if (!joined.empty()) joined.push_back(' ');
    joined.append(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  const std::string_view t = tarv_core::unicode::trim(joined);
  size_t n = 0;
  while (n < t.size() && word_byte(t[n])) ++n;
  return std::string(t.substr(0, n));
}

const bw::WrapperSources& go_wrapper_sources() {
  static const GoWrapperSources sources;
  return sources;
}

}  // namespace tarv_engine::external::infer_wrappers
