#pragma once
// Cells a person or an agent writes for one repository: entries of the
// CONSTRAINT, DECISION and CONV cells and VECTOR embeddings. A write lands
// in the repository's side files (`.tarv/cells.jsonl`, `.tarv/vectors.jsonl`,
// inputs of the next build) and, when the default layout is fresh, in that
// layout too, so a load serves it without a rebuild.
//
// Writers of one repository exclude each other with an advisory lock on
// `.tarv/cells.lock`, held on an open descriptor: the operating system drops
// it when its holder exits or crashes, so a lock is never broken from a live
// writer and no writer ever deletes another's. The file itself stays; the
// process id written into it is for people looking, nothing reads it.
//
// Every string of a user entry except its structural members (id, source,
// status) passes through the credential redactor before it is stored.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "code-domain/src/external_inputs.h"
#include "core/src/ids.h"
#include "core/src/node_id.h"
#include "core/src/result.h"
#include "graph/src/cells.h"
#include "graph/src/merged.h"
#include "store/src/error.h"
#include "store/src/layout.h"

namespace tarv_store::cells {

using error::StoreError;
using tarv_code_domain::external_inputs::CellRow;
using tarv_code_domain::external_inputs::CellWrite;
using tarv_code_domain::external_inputs::VectorRow;
using tarv_graph::cells::CellTarget;

// Masks the credentials it recognises: (masked text, masks made).
using Redactor = std::function<std::pair<std::string, size_t>(std::string_view)>;
// The redactor writes use unless given one: the credential mask for
// untrusted text.
const Redactor& default_redactor();

// CONSTRAINT, DECISION, CONV, VECTOR.
bool is_writable(tarv_core::CellTypeId type);
// The cell type's name for ids 1..25, "?" for any other.
std::string cell_name(tarv_core::CellTypeId type);
StoreError not_writable(tarv_core::CellTypeId type);

// (qname, cell, entry "source", entry "id"); a non-string member reads "".
std::array<std::string, 4> row_key(const CellRow& row);
// The next CONV id of (qname, source): one past the largest all-digit id.
std::string next_conv_id(const std::vector<CellRow>& rows, std::string_view qname, std::string_view source);

// The writer lock of one repository, held while the object lives.
class CellsLock {
 public:
  static std::variant<CellsLock, StoreError> take(const std::filesystem::path& repo_path);
  ~CellsLock();
  CellsLock(CellsLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  CellsLock& operator=(CellsLock&&) = delete;
  CellsLock(const CellsLock&) = delete;
  CellsLock& operator=(const CellsLock&) = delete;

 private:
  explicit CellsLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// One side file in memory.
struct Sidecar {
  bool vectors = false;
  std::filesystem::path repo_path;
  std::filesystem::path path;
  std::vector<CellRow> cells;
  std::vector<VectorRow> vector_rows;

  static std::variant<Sidecar, StoreError> read(const std::filesystem::path& repo_path, tarv_core::CellTypeId type);
  // Sorts the rows and replaces the file; the number of rows written.
  static std::variant<size_t, StoreError> save(Sidecar& sidecar);
};

enum class WriteThrough : uint8_t { Applied = 0, NoGmap = 1, GmapStale = 2, NodeMissing = 3, MultiRepo = 4 };
std::string_view write_through_word(WriteThrough w);

// The default layout opened for a write-through, or why it was not.
struct Layout {
  struct Opened {
    std::filesystem::path dir;
    std::filesystem::path repo_path;
    tarv_graph::merged::MergedGraph graph;
    layout::LayoutMeta meta;
    tarv_graph::cells::QnameIndex index;
  };
  std::variant<Opened, WriteThrough> state;

  static Layout open(const std::filesystem::path& repo_path, const std::optional<std::filesystem::path>& layout_dir,
                     std::optional<tarv_core::RepoId> repo);
  static std::variant<WriteThrough, StoreError> finish(Layout& layout, const std::optional<CellTarget>& target);
};

struct CellWriteOutcome {
  std::string qname;
  std::string cell;
  std::optional<std::string> kind;
  std::optional<std::string> hint;
  std::optional<std::string> entry_id;
  std::optional<std::string> entry;  // compact JSON text
  uint64_t rows = 0;
  std::string target = "pending";
  std::optional<std::string> tier;
  std::optional<uint64_t> node;
  WriteThrough write_through = WriteThrough::NoGmap;
  uint64_t redacted = 0;

  void set_target(const CellTarget& target);
  // One compact object, the twelve keys in this order.
  std::string to_json() const;
};

std::variant<CellWriteOutcome, StoreError> write_cell(const std::filesystem::path& repo_path,
                                                      const std::optional<std::filesystem::path>& layout_dir,
                                                      std::optional<tarv_core::RepoId> repo, const CellWrite& write,
                                                      const Redactor& redact = default_redactor());

struct CellRemoval {
  std::string qname;
  std::string source;
  std::string entry_id;
  std::optional<std::string> kind;
  std::optional<std::string> hint;
  tarv_core::CellTypeId cell_type;

  static CellRemoval entry(std::string_view qname, tarv_core::CellTypeId type, std::string_view source,
                           std::string_view entry_id);
  static CellRemoval with_hint(CellRemoval removal, std::optional<std::string> hint);
  static CellRemoval with_kind(CellRemoval removal, std::optional<std::string> kind);
};

// Nothing when the side file holds no such entry.
std::variant<std::optional<CellWriteOutcome>, StoreError> remove_cell_entry(
    const std::filesystem::path& repo_path, const std::optional<std::filesystem::path>& layout_dir,
    std::optional<tarv_core::RepoId> repo, const CellRemoval& removal);

// Removes the entry (or the vector) from every copy of the addressed node.
// A cell type outside the writable ones is refused.
tarv_core::Result<CellTarget> apply_cell_removal(tarv_graph::merged::MergedGraph& graph,
                                                 const tarv_graph::cells::QnameIndex& index,
                                                 const CellRemoval& removal);

// Redacts every string of `entry` except its top-level "id", "source" and
// "status": a string under a secret-looking member name is masked whole, any
// other has its credentials masked. The number of masks made.
size_t redact_entry(tarv_core::json::Value& entry, const Redactor& redact);

}  // namespace tarv_store::cells
