#pragma once
// The canonical compact binary form of the per-file parse record (the parse
// cache keeps its own denser form, file_parse_stored.h): the general rules of the core records (little-endian, 8-byte
// counts and lengths, 4-byte variant numbers) plus one tag byte for an
// optional (0 absent, 1 present).
//
// Writing is canonical: the CodeNav maps by ascending id, inner text maps by
// ascending key bytes, accessors ascending, lists in stored order; so equal
// records give equal bytes whatever their hash order in memory. Reading
// accepts any order (a repeated key replaces the earlier entry).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/cell.h"
#include "core/src/compact.h"

namespace tarv_code_domain {

using tarv_core::CompactReader;
using tarv_core::CompactWriter;

size_t compact_size(const ImportTarget& t);
size_t compact_size(const ImportStmt& s);
size_t compact_size(const CallQualifier& q);
size_t compact_size(const CallSite& c);
size_t compact_size(const UnresolvedRef& u);
size_t compact_size(const Mount& m);
size_t compact_size(const NavFact& f);
size_t compact_size(const CodeNav& nav);
size_t compact_size(const FileParse& fp);

void compact_write(CompactWriter& w, const ImportTarget& t);
void compact_write(CompactWriter& w, const ImportStmt& s);
void compact_write(CompactWriter& w, const CallQualifier& q);
void compact_write(CompactWriter& w, const CallSite& c);
void compact_write(CompactWriter& w, const UnresolvedRef& u);
void compact_write(CompactWriter& w, const Mount& m);
void compact_write(CompactWriter& w, const NavFact& f);
void compact_write(CompactWriter& w, const CodeNav& nav);
void compact_write(CompactWriter& w, const FileParse& fp);

// Variant numbers out of range fail with "invalid value: integer `N`,
// expected variant index 0 <= i < K" (K = 2, 5, 3, 12 for ImportTarget,
// CallQualifier, Mount, NavFact).
bool compact_read(CompactReader& r, ImportTarget& t);
bool compact_read(CompactReader& r, ImportStmt& s);
bool compact_read(CompactReader& r, CallQualifier& q);
bool compact_read(CompactReader& r, CallSite& c);
bool compact_read(CompactReader& r, UnresolvedRef& u);
bool compact_read(CompactReader& r, Mount& m);
bool compact_read(CompactReader& r, NavFact& f);
bool compact_read(CompactReader& r, CodeNav& nav);
bool compact_read(CompactReader& r, FileParse& fp);

// One table keyed by id, as `compact_write(CodeNav)` lists each of its
// maps: a count, then (id, value) by ascending id.
using IdTexts = absl::flat_hash_map<NodeId, std::string>;
using IdKinds = absl::flat_hash_map<NodeId, NodeKindId>;
using IdIds = absl::flat_hash_map<NodeId, NodeId>;
using IdLists = absl::flat_hash_map<NodeId, std::vector<NodeId>>;
size_t compact_size(const IdTexts& m);
size_t compact_size(const IdKinds& m);
size_t compact_size(const IdIds& m);
size_t compact_size(const IdLists& m);
void compact_write(CompactWriter& w, const IdTexts& m);
void compact_write(CompactWriter& w, const IdKinds& m);
void compact_write(CompactWriter& w, const IdIds& m);
void compact_write(CompactWriter& w, const IdLists& m);
bool compact_read(CompactReader& r, IdTexts& m);
bool compact_read(CompactReader& r, IdKinds& m);
bool compact_read(CompactReader& r, IdIds& m);
bool compact_read(CompactReader& r, IdLists& m);

// The canonical bytes of `fp`, sized first and written into one allocation.
std::string encode_file_parse(const FileParse& fp);
// Reads one record from the start of `bytes` (bytes after it are ignored);
// on failure returns nothing and sets `error`.
std::optional<FileParse> decode_file_parse(std::string_view bytes, std::string& error);

}  // namespace tarv_code_domain
