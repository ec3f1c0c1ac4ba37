#pragma once
// The documentation graph of one repository: markdown documents (the
// repository's own files and the rows of its docs snapshot) cut into
// sections at level-1 and level-2 headings, one DOC_SECTION node per section
// and one DOC_SPACE node per external container.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/doc_record.h"
#include "code-domain/src/repo/project_roots.h"
#include "core/src/node_id.h"
#include "graph/src/types.h"

namespace tarv_engine::docs {

using tarv_code_domain::DocRecord;

// Section texts longer than this are cut at a line boundary.
inline constexpr size_t kMaxSectionBytes = 65536;
// The snapshot manifest is read whole only up to this size.
inline constexpr size_t kMaxManifestBytes = 64u << 20;

struct DocChunk {
  std::string name;
  std::string text;
  uint32_t first_row = 0;
  uint32_t last_row = 0;
  bool truncated = false;
  bool operator==(const DocChunk&) const = default;
};

class DocSource {
 public:
  virtual ~DocSource() = default;
  virtual std::vector<DocRecord> collect() const = 0;
};

// The repository's markdown files, as (relative path, text) pairs in walk order.
class FileDocSource : public DocSource {
 public:
  explicit FileDocSource(std::vector<std::pair<std::string, std::string>> files) : files_(std::move(files)) {}
  std::vector<DocRecord> collect() const override;

 private:
  std::vector<std::pair<std::string, std::string>> files_;
};

// `<root>/.tarv/docs-snapshot/manifest.jsonl`, one document record per line,
// written by an outside synchronisation tool and only ever read here. It is
// read from the root without following a link, as the other snapshots are:
// a `.tarv`, snapshot directory or manifest linked out of the repository is
// refused with a "[docs] snapshot incomplete" line.
class SnapshotDocSource : public DocSource {
 public:
  static SnapshotDocSource for_repo(const std::filesystem::path& root);
  std::vector<DocRecord> collect() const override;
  const std::filesystem::path& path() const { return path_; }

 private:
  SnapshotDocSource(std::filesystem::path root, std::filesystem::path p)
      : root_(std::move(root)), path_(std::move(p)) {}
  std::filesystem::path root_;
  std::filesystem::path path_;
};

// The file records first, then the snapshot rows.
std::vector<DocRecord> collect_docs(std::vector<std::pair<std::string, std::string>> files,
                                    const std::filesystem::path& root);

std::pair<std::string, bool> bound_section(std::string_view text);
std::vector<DocChunk> chunk_markdown(std::string_view text);
bool is_wellknown_name(std::string_view name);
bool is_adr_path(std::string_view path);
enum class SddClass : uint8_t { Feature, SpecKit };
std::optional<SddClass> sdd_rule(std::string_view path);

// Nothing when no node was made.
std::optional<tarv_graph::types::RepoGraph> build_docs_graph(std::span<const DocRecord> docs, tarv_core::RepoId repo,
                                                             std::span<const tarv_code_domain::project_roots::ProjectRoot> roots);

// The documentation graph of one repository as a build makes it: the walked
// markdown documents as (path, text) pairs, then the rows of the docs
// snapshot under `root`.
std::optional<tarv_graph::types::RepoGraph> repo_docs_graph(
    std::vector<std::pair<std::string, std::string>> walked, const std::filesystem::path& root,
    std::span<const tarv_code_domain::project_roots::ProjectRoot> roots, tarv_core::RepoId repo);

}  // namespace tarv_engine::docs
