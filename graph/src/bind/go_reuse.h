#pragma once
// What one Go build keeps for the next: per file, what the rest of the
// repository can see of it (its surface), the names it mentions, and what
// call binding made of its sites. A later build with the same context takes
// a file's call edges from here unless the edit can change them: the file's
// own record changed, a file of its package changed what it declares, or it
// mentions a function or package variable whose declaration appeared,
// disappeared or changed. An edit to anything else a binding may see through
// (types, methods, fields, embeds, routes), or a repository whose records do
// not key cleanly by file, binds every site again.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "code-domain/src/file_parse.h"

namespace tarv_graph::build::go_reuse {

// One thing a file declares: the hash of its name and of all it shows.
// `shaped` for what the fast path does not follow (types, methods, fields,
// routes, the file's imports); plain functions and package variables are not.
struct Item {
  uint64_t name = 0;
  uint64_t hash = 0;
  bool shaped = false;
  friend bool operator==(const Item&, const Item&) = default;
  friend auto operator<=>(const Item&, const Item&) = default;
};

struct FileFacts {
  std::string key;                  // the qname of the file's module node; empty when it has none
  uint64_t dir = 0;                 // hash of the file's package directory
  std::array<uint64_t, 2> record{};  // digest of the whole record
  std::vector<Item> surface;        // sorted
  // The low 32 bits of the hashes of the identifiers it writes, sorted and
  // unique: two names that share them only bind a file again for nothing.
  std::vector<uint32_t> mentions;
  friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

// The facts of one record. Reads only the record. `keyed` fills the key,
// the directory and the digest; `fill_surface` the surface and mentions.
FileFacts keyed(const tarv_code_domain::FileParse& record);
void fill_surface(const tarv_code_domain::FileParse& record, FileFacts& facts);
FileFacts facts_of(const tarv_code_domain::FileParse& record);


// Call binding's output for one file's sites, in each of the two batches
// the build binds (the sites outside and inside re-homed methods).
struct FileCalls {
  uint64_t froms = 0;                        // hash of the sites' callers, as merged
  std::array<std::vector<bool>, 2> unbound;  // per site of the batch, in order
  std::array<std::string_view, 2> edges;     // the bound sites' edges, compact, in order, in `Memo::keep`
  friend bool operator==(const FileCalls&, const FileCalls&) = default;
};

struct Memo {
  std::vector<FileFacts> files;
  std::vector<FileCalls> calls;  // beside `files`
  std::vector<std::shared_ptr<const std::string>> keep;  // the bytes the edge lists lie in
};

// The facts of `records`, taking the surface and mentions of a file whose
// record is as it was from `before` (moved out of it; its keys and digests
// stay for `plan`).
std::vector<FileFacts> facts_with(std::span<const tarv_code_domain::FileParse> records, Memo* before);

// The memo's bytes, in pieces to be written one after another.
std::vector<std::string> encode(const Memo& memo);
// The memo in `bytes` from `at` on; its edge lists point into `bytes`.
std::optional<Memo> decode(std::shared_ptr<const std::string> bytes, size_t at = 0);

// Per file of the current build: the index of its stored output to take, or
// none to bind it again. No plan when the edit reaches past what the rule
// follows; `why` then says what.
struct Plan {
  std::vector<std::optional<uint32_t>> reuse;
  size_t rebound = 0;
};
struct NoPlan {
  std::string why;
};
std::variant<Plan, NoPlan> plan(const Memo& before, std::span<const FileFacts> now);

// The compact bytes of `edges`, and back; none when the bytes are not such a list.
// The hash of the callers of a file's sites, in order.
uint64_t froms_hash(std::span<const tarv_code_domain::CallSite> sites);

std::string encode_edges(std::span<const tarv_core::Edge> edges);
std::optional<std::vector<tarv_core::Edge>> decode_edges(std::string_view bytes);

}  // namespace tarv_graph::build::go_reuse
