#pragma once
// The last step of the overlay loop and the only writer of a repository's
// `.tarv/overlay.toml`: merges chosen candidate stanzas, deletes the
// stanzas behind rotten-rule gap rows by their identity, checks that the
// result loads exactly as expected, shows the change as a unified diff and
// replaces the file atomically. Any failure leaves the file as it was, and
// two accepts on one repository take turns (an advisory lock is held from
// the read of the file to its replacement), so neither loses the other's
// stanzas.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/result.h"
#include "core/src/toml_edit.h"

namespace tarv_engine::overlay_loop::accept {

struct AcceptOptions {
  std::vector<std::string> only;    // stanza handles; empty: every stanza
  std::vector<std::string> remove;  // gap ids of orphaned_rule / redundant_rule rows
  std::string surface;
  bool dry_run = false;
};

struct AcceptSummary {
  std::map<std::string_view, uint64_t> added;  // per section, only sections with additions
  uint64_t removed = 0;
  uint64_t duplicates = 0;
  std::string file;
  bool dry_run = false;
  bool written = false;
  std::string diff;

  std::string to_json() const;
};

tarv_core::Result<AcceptSummary> accept(const std::string& repo_path, std::optional<std::string_view> candidate,
                                        const AcceptOptions& options);

// Replaces `path` (below `root`, reached without following links) with
// `text`: a fresh temporary file beside it, synced, then renamed over it.
std::optional<std::string> write_atomically(const std::filesystem::path& root, const std::filesystem::path& path,
                                            std::string_view text);

// ---- removal by identity ----

// What makes a declaration that declaration, whatever line it stands on.
struct EdgeIdentity {
  std::string from, to, category;
  bool operator==(const EdgeIdentity&) const = default;
};
struct DeclaredIdentity {
  std::string_view kind;  // "constraint", "decision" or "note"
  std::string id;
  bool operator==(const DeclaredIdentity&) const = default;
};
struct NoteIdentity {
  std::string anchor, text;
  bool operator==(const NoteIdentity&) const = default;
};
struct EntrypointIdentity {
  std::string qname;
  bool operator==(const EntrypointIdentity&) const = default;
};
using Identity = std::variant<EdgeIdentity, DeclaredIdentity, NoteIdentity, EntrypointIdentity>;

std::string display(const Identity& identity);
std::string_view section_of(const Identity& identity);
// Whether a table (of an array of tables, or inline) is a stanza of `identity`.
bool matches(const Identity& identity, const tarv_core::toml::EditDoc& doc, tarv_core::toml::NodeIndex table);
// How many declarations of a loaded configuration have this identity.
size_t kept_in(const Identity& identity, const tarv_code_domain::tarv_config::LoadedConfig& config);
// Delete every matching stanza; the number deleted.
tarv_core::Result<size_t> remove_tables(tarv_core::toml::EditDoc& doc, const Identity& identity);
tarv_core::Result<size_t> remove_pattern(tarv_core::toml::EditDoc& doc, const Identity& identity);

struct Removal {
  std::string text;
  uint64_t removed = 0;
  std::map<std::string_view, size_t> per_section;  // declarations removed
};

// Resolves gap ids against a fresh build of the repository and deletes
// their stanzas from `working`.
tarv_core::Result<Removal> remove_by_identity(const std::string& repo_path, const std::vector<std::string>& ids,
                                              std::string_view base, std::string_view working,
                                              std::string_view surface);

// ---- the diff ----

enum class OpKind : uint8_t { Keep, Del, Add };
struct Op {
  OpKind kind;
  std::string_view line;
};

// Unified diff of the overlay file with three lines of context; empty when
// both texts have the same lines.
std::string unified_diff(std::string_view old_text, bool existed, std::string_view new_text);

}  // namespace tarv_engine::overlay_loop::accept
