#include "engine/src/passes/docs_graph.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/naming/naming.h"
#include "code-domain/src/node_kind.h"
#include "code-domain/src/snapshots/dir.h"
#include "core/src/diag.h"
#include "core/src/file_read.h"
#include "core/src/json_writer.h"
#include "core/src/rel_path.h"
#include "core/src/split.h"
#include "core/src/under_root.h"
#include "core/src/unicode.h"

namespace tarv_engine::docs {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace uni = tarv_core::unicode;
namespace ep = tarv_code_domain::endpoint;
using tarv_code_domain::DocSourceKind;
using tarv_core::NodeId;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string slashed(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

using tarv_core::text::split;

// Lines at line feeds, a carriage return before one dropped; a final line
// feed adds no empty line.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t at = text.find('\n', start);
    std::string_view line = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (at != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::optional<std::string> slug(std::string_view heading) {
  while (!heading.empty() && heading.front() == '#') heading.remove_prefix(1);
  heading = uni::trim(heading);
  std::string out;
  for (char c : heading) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

std::string source_word(DocSourceKind k) { return ascii_lower(tarv_code_domain::doc_source_kind_name(k)); }

std::string escaped(std::string_view s) {
  std::string out;
  tarv_core::json::append_escaped(out, s);
  return out;
}

std::string file_stem(std::string_view rel_path) {
  size_t slash = rel_path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
  size_t dot = name.rfind('.');
  std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  if (stem.empty() || !uni::is_valid_utf8(stem)) return "doc";
  return std::string(stem);
}

// The path as a document key: its directories and its file name, extension
// kept, joined with "::".
std::string path_key(std::string_view rel_path) {
  std::string out;
  for (char c : rel_path) {
    if (c == '/' || c == '\\') out += "::";
    else out += c;
  }
  return out;
}

enum Class : size_t { Root, ProjectRoot, Docs, Ai, Adr, ProjectDocs, Feature, SpecKit, kClasses };

std::optional<Class> from_sdd(std::optional<SddClass> c) {
  if (!c) return std::nullopt;
  return *c == SddClass::Feature ? Feature : SpecKit;
}

std::optional<Class> classify(std::string_view rel_path, const std::vector<std::string_view>& roots) {
  std::string p = slashed(rel_path);
  std::string_view pv = p;
  if (ascii_lower(p).find("license") != std::string::npos) return std::nullopt;
  size_t slash = pv.rfind('/');
  if (slash == std::string_view::npos) {
    if (is_wellknown_name(pv)) return Root;
  } else {
    std::string_view d = pv.substr(0, slash);
    std::string_view f = pv.substr(slash + 1);
    if (std::find(roots.begin(), roots.end(), d) != roots.end() && is_wellknown_name(f)) return ProjectRoot;
  }
  if (pv.starts_with("docs/")) return Docs;
  if (pv.starts_with(".ai/")) return Ai;
  if (is_adr_path(pv)) return Adr;
  for (std::string_view r : roots)
    if (pv.starts_with(r) && pv.substr(r.size()).starts_with("/docs/")) return ProjectDocs;
  if (auto c = from_sdd(sdd_rule(pv))) return c;
  for (std::string_view r : roots)
    if (pv.size() > r.size() && pv.starts_with(r) && pv[r.size()] == '/')
      if (auto c = from_sdd(sdd_rule(pv.substr(r.size() + 1)))) return c;
  return std::nullopt;
}

constexpr std::string_view kDocsManifest = "manifest.jsonl";

tarv_code_domain::snapshots::SnapshotDir docs_snapshot_dir(const std::filesystem::path& root) {
  return {root, "docs-snapshot", "[docs]"};
}

}  // namespace

std::vector<DocRecord> FileDocSource::collect() const {
  std::vector<DocRecord> out;
  out.reserve(files_.size());
  for (const auto& [path, text] : files_) out.push_back(DocRecord::for_file(path, text));
  return out;
}

SnapshotDocSource SnapshotDocSource::for_repo(const std::filesystem::path& root) {
  return SnapshotDocSource(root, docs_snapshot_dir(root).path() / kDocsManifest);
}

std::vector<DocRecord> SnapshotDocSource::collect() const {
  namespace snap = tarv_code_domain::snapshots;
  namespace fr = tarv_core::file_read;
  // The snapshot is read under the root: a link on the way (a linked .tarv,
  // snapshot directory or manifest) is refused like a file that cannot be
  // read, and gives nothing, quietly.
  const snap::SnapshotDir dir = docs_snapshot_dir(root_);
  if (snap::probe(dir).presence != snap::Presence::Present) return {};
  fr::ReadResult read = tarv_core::under_root::read_file(root_, dir.rel() / kDocsManifest, kMaxManifestBytes);
  if (read.status != fr::ReadStatus::Ok || !uni::is_valid_utf8(read.text)) return {};
  std::vector<DocRecord> out;
  for (std::string_view line : text_lines(read.text)) {
    if (uni::is_blank(line)) continue;
    auto rec = tarv_code_domain::read_doc_record(line);
    // The row's path becomes the file of its sections: one that is absolute
    // or climbs out with ".." would send a reader outside the repository.
    if (rec && (rec->rel_path.empty() || tarv_core::rel_path::is_confined(rec->rel_path))) out.push_back(std::move(rec).value());
  }
  return out;
}

std::vector<DocRecord> collect_docs(std::vector<std::pair<std::string, std::string>> files,
                                    const std::filesystem::path& root) {
  std::vector<DocRecord> out = FileDocSource(std::move(files)).collect();
  for (auto& r : SnapshotDocSource::for_repo(root).collect()) out.push_back(std::move(r));
  return out;
}

std::pair<std::string, bool> bound_section(std::string_view text) {
  std::string_view t = uni::trim(text);
  if (t.size() <= kMaxSectionBytes) return {std::string(t), false};
  std::string_view cut = t.substr(0, uni::floor_char_boundary(t, kMaxSectionBytes));
  size_t lf = cut.rfind('\n');
  if (lf != std::string_view::npos) cut = cut.substr(0, lf);
  return {std::string(uni::trim_end(cut)), true};
}

std::vector<DocChunk> chunk_markdown(std::string_view text) {
  std::vector<std::string_view> lines = text_lines(text);
  std::vector<DocChunk> out;
  std::vector<std::string_view> current;
  uint32_t first = 0;
  uint32_t last_nonblank = 0;
  bool has_nonblank = false;
  std::optional<std::string> heading;
  std::optional<std::string_view> fence;
  uint64_t unnamed = 0;
  absl::flat_hash_set<std::string> used;
  absl::flat_hash_map<std::string, uint64_t> suffixes;

  auto flush = [&] {
    uint32_t last = has_nonblank ? last_nonblank : first;
    std::string joined;
    for (size_t i = 0; i < current.size(); ++i) {
      if (i) joined += '\n';
      joined.append(current[i]);
    }
    auto [bounded, truncated] = bound_section(joined);
    if (bounded.empty()) return;
    std::string name;
    if (heading) {
      name = *heading;
    } else {
      name = unnamed == 0 ? "overview" : "section-" + std::to_string(unnamed);
      ++unnamed;
    }
    std::string base = name;
    while (used.contains(name)) name = base + "-" + std::to_string(++suffixes[base]);
    used.insert(name);
    out.push_back(DocChunk{std::move(name), std::move(bounded), first, last, truncated});
  };

  for (size_t i = 0; i < lines.size(); ++i) {
    auto row = static_cast<uint32_t>(std::min<size_t>(i, UINT32_MAX));
    std::string_view line = lines[i];
    std::string_view t = uni::trim_start(line);
    if (fence) {
      if (t.starts_with(*fence)) fence.reset();
    } else if (t.starts_with("```") || t.starts_with("~~~")) {
      fence = t.substr(0, 3);
    } else if (t.starts_with("# ") || t.starts_with("## ")) {
      flush();
      current.clear();
      first = row;
      has_nonblank = false;
      heading = slug(t);
    }
    current.push_back(line);
    if (!uni::is_blank(line)) {
      last_nonblank = row;
      has_nonblank = true;
    }
  }
  flush();
  if (out.empty()) {
    auto [bounded, truncated] = bound_section(text);
    if (!bounded.empty()) {
      uint32_t last = 0;
      for (size_t i = 0; i < lines.size(); ++i)
        if (!uni::is_blank(lines[i])) last = static_cast<uint32_t>(std::min<size_t>(i, UINT32_MAX));
      out.push_back(DocChunk{"overview", std::move(bounded), 0, last, truncated});
    }
  }
  return out;
}

bool is_wellknown_name(std::string_view name) {
  std::string l = ascii_lower(name);
  std::string_view lv = l;
  if (lv.starts_with("readme") && lv.ends_with(".md")) return true;
  for (std::string_view n : {"claude.md", "agents.md", "changelog.md", "code_rules.md", "architecture.md",
                             "contributing.md", "code_of_conduct.md"})
    if (lv == n) return true;
  return false;
}

bool is_adr_path(std::string_view path) {
  std::string l = ascii_lower(slashed(path));
  if (!std::string_view(l).ends_with(".md")) return false;
  std::vector<std::string_view> pieces = split(l, '/');
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    std::string_view p = pieces[i];
    if (p == "doc" || p == "docs" || p == "architecture") continue;
    if (p == "adr" || p == "adrs" || p == "decisions") return i < 3;
    return false;
  }
  return false;
}

std::optional<SddClass> sdd_rule(std::string_view path) {
  if (!std::string_view(ascii_lower(path)).ends_with(".md")) return std::nullopt;
  std::vector<std::string_view> pieces = split(path, '/');
  if (pieces.size() == 3 && pieces[0] == "features" && !pieces[1].empty() && pieces[2].size() >= 4)
    return SddClass::Feature;
  if (pieces.size() >= 3 && pieces[0] == "specs") {
    std::string_view s = pieces[1];
    size_t digits = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
    if (digits < 3 || digits + 1 >= s.size() || s[digits] != '-') return std::nullopt;
    for (size_t i = 2; i < pieces.size(); ++i)
      if (pieces[i].empty()) return std::nullopt;
    return SddClass::SpecKit;
  }
  return std::nullopt;
}

std::optional<tarv_graph::types::RepoGraph> build_docs_graph(
    std::span<const DocRecord> docs, tarv_core::RepoId repo,
    std::span<const tarv_code_domain::project_roots::ProjectRoot> roots) {
  std::vector<std::string_view> root_dirs;
  for (const auto& r : roots)
    if (!r.dir.empty()) root_dirs.push_back(r.dir);

  // Made apart and joined into the repository graph at the end.
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  tarv_code_domain::CodeNav nav;
  absl::flat_hash_map<std::string, NodeId> spaces;
  // Each document key taken, with the path of the document that took it.
  absl::flat_hash_map<std::string, std::string> taken_keys;
  std::array<uint64_t, kClasses> classes{};
  uint64_t sections = 0, documents = 0, dir_scoped = 0, long_sections = 0, longest = 0, truncated = 0, repeated = 0;

  for (const DocRecord& doc : docs) {
    DocSourceKind kind = doc.provenance.kind;
    if (kind == DocSourceKind::File) {
      auto c = classify(doc.rel_path, root_dirs);
      if (!c) continue;
      ++classes[*c];
    }
    std::string word = source_word(kind);
    std::string key;
    std::string key_prefix;  // what the document key holds before the document's own name
    std::optional<NodeId> space;
    if (const auto& container = doc.provenance.container) {
      std::string space_qname = "docspace::" + word + "::" + *container;
      if (auto it = spaces.find(space_qname); it != spaces.end()) {
        space = it->second;
      } else {
        NodeId id = NodeId::from_parts("code", repo, nk::DOC_SPACE, space_qname);
        std::string origin = "{\"provenance\":\"documentation\",\"source\":\"" + escaped(word) + "\",\"container\":\"" +
                             escaped(*container) + "\"}";
        nodes.push_back(tarv_core::Node{id, repo, tarv_core::Confidence::Strong,
                                          {tarv_core::Cell{ct::ORIGIN, tarv_core::CellPayload::json(origin)}}});
        nav.record(id, *container, space_qname, nk::DOC_SPACE, std::nullopt);
        spaces.emplace(space_qname, id);
        space = id;
      }
      key_prefix = (kind == DocSourceKind::Notion || kind == DocSourceKind::Wiki) ? word + "::" + *container + "::"
                                                                                  : *container + "::";
      key = key_prefix + file_stem(doc.rel_path);
    } else {
      key = tarv_code_domain::dir_stem_qname(doc.rel_path);
    }
    std::vector<DocChunk> chunks = chunk_markdown(doc.text);
    if (chunks.empty()) continue;
    // A document met twice (a repository file that is also a snapshot row)
    // would repeat every section id: the first record, the file, is kept.
    // Another document whose name gives a key already taken (a page of one
    // name elsewhere in its space, a page in a second format) is keyed by
    // its path instead, with the directories, then with the extension too.
    std::optional<std::string> chosen;
    bool repeat = false;
    for (std::string candidate : {key, key_prefix + tarv_code_domain::dir_stem_qname(doc.rel_path),
                                  key_prefix + path_key(doc.rel_path)}) {
      auto [it, fresh] = taken_keys.try_emplace(candidate, doc.rel_path);
      if (fresh) {
        chosen = std::move(candidate);
        break;
      }
      if (it->second == doc.rel_path) {
        repeat = true;
        break;
      }
    }
    if (repeat || !chosen) {
      ++repeated;
      continue;
    }
    key = std::move(*chosen);
    ++documents;
    sections += chunks.size();
    if (kind == DocSourceKind::File && doc.rel_path.find_first_of("/\\") != std::string::npos) ++dir_scoped;
    // The address an outside tool gave may carry a credential in its user
    // information or its query (`?token=`).
    std::string origin = kind == DocSourceKind::File
                             ? std::string("{\"provenance\":\"documentation\"}")
                             : "{\"provenance\":\"documentation\",\"source\":\"" + escaped(word) + "\",\"url\":\"" +
                                   escaped(ep::mask_url_credentials(doc.provenance.url.value_or(""))) + "\"}";
    for (DocChunk& chunk : chunks) {
      if (chunk.text.size() > 500) {
        ++long_sections;
        longest = std::max<uint64_t>(longest, chunk.text.size());
      }
      if (chunk.truncated) ++truncated;
      std::string qname = "docs::" + key + "::" + chunk.name;
      NodeId id = NodeId::from_parts("code", repo, nk::DOC_SECTION, qname);
      std::string position = "{\"file\":\"" + escaped(doc.rel_path) + "\",\"start_line\":" +
                             std::to_string(chunk.first_row) + ",\"end_line\":" + std::to_string(chunk.last_row) + "}";
      nodes.push_back(tarv_core::Node{id, repo, tarv_core::Confidence::Strong,
                                        {tarv_core::Cell{ct::CODE, tarv_core::CellPayload::text(std::move(chunk.text))},
                                         tarv_core::Cell{ct::POSITION, tarv_core::CellPayload::json(position)},
                                         tarv_core::Cell{ct::ORIGIN, tarv_core::CellPayload::json(origin)}}});
      nav.record(id, chunk.name, qname, nk::DOC_SECTION, space);
      if (space)
        edges.push_back(
            tarv_core::Edge{*space, id, tarv_code_domain::edge_category::CONTAINS, tarv_core::Confidence::Strong, {}}
                .with_cell(tarv_code_domain::evidence::Evidence("docs:" + word).to_cell()));
    }
  }

  if (sections != 0)
    tarv_core::diag::linef("[docs] sections={} from {} doc(s) (rows 0-indexed, end inclusive) dir_scoped={}", sections,
                           documents, dir_scoped);
  if (classes[ProjectRoot] + classes[ProjectDocs] + classes[Feature] + classes[SpecKit] != 0)
    tarv_core::diag::linef(
        "[docs] scope: project_root={} project_docs={} feature={} spec_kit={} (root={} docs={} ai={} adr={})",
        classes[ProjectRoot], classes[ProjectDocs], classes[Feature], classes[SpecKit], classes[Root], classes[Docs],
        classes[Ai], classes[Adr]);
  if (long_sections != 0)
    tarv_core::diag::linef(
        "[docs] section text: {} sections longer than {} bytes kept whole (longest={} bytes, truncated_at_64k={})",
        long_sections, 500, longest, truncated);
  if (repeated != 0) tarv_core::diag::linef("[docs] repeated documents skipped={}", repeated);
  if (nodes.empty()) return std::nullopt;
  return tarv_graph::types::RepoGraph{repo, std::move(nodes), std::move(edges), std::move(nav), {}, {}, {}, {}};
}

std::optional<tarv_graph::types::RepoGraph> repo_docs_graph(
    std::vector<std::pair<std::string, std::string>> walked, const std::filesystem::path& root,
    std::span<const tarv_code_domain::project_roots::ProjectRoot> roots, tarv_core::RepoId repo) {
  return build_docs_graph(collect_docs(std::move(walked), root), repo, roots);
}

}  // namespace tarv_engine::docs
