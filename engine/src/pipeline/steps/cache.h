#pragma once
// The incremental parse cache: the parse record of every source file of a
// repository, keyed by path and content hash, so an unchanged file is not
// parsed again. It lives in `<repo>/.tarv/graph/parse_cache.bin`.
//
// File layout (all integers little-endian):
//   magic "TARVPCv\n", u32 format version, u32 zero,
//   build stamp (u64 length + bytes), context texts (u64 count, each u64
//   length + bytes), u64 entry count, u64 XXH64 (seed 0) of the entry
//   section;
//   entry section: the dictionary the records are compressed against (a
//   varint length, at most 64 KiB, and its bytes; made of the starts of
//   records sampled evenly in path order when every record is written
//   anew, and empty when they do not outweigh it eightfold; else the one
//   the file was read with), then the entries in
//   ascending byte order of their paths, each
//   with its numbers as varints (seven bits a byte, the low ones first) and
//   its texts and bytes as a varint length and the bytes: the path as the
//   length it shares with the path before it (cut at a character) and the
//   rest, u64 content hash (the low half of the text's XXH3-128, the
//   checksum the walk takes), language word text, module qname (as the
//   path: the length it shares with the module qname before it), side
//   bytes (what the build counts of the file beside its record; empty for
//   most), constants size, record size, block size, and the parse record in
//   its stored form (file_parse_stored.h) followed by the constants bytes
//   (the string constants the file declares, in the router's encoding;
//   empty for most) as one LZ4 block of that size, compressed against the
//   dictionary: the record size counts both. A CODE text that is a slice
//   of the file is stored as its place in the file, not its bytes, and a
//   DOC text as the places of the comment lines it joins: the key's
//   content hash vouches for the text they are read from again. A spelt
//   POSITION or EVIDENCE is stored as its template and numbers, so that
//   reading it back spells nothing.
// Every record is a block of its own, so a re-run decompresses and decodes
// only the records it uses, each on the worker that routes its file, and
// writes the records it did not touch back as the bytes it read, with the
// dictionary they were read with. Equal caches written anew give equal
// bytes.
//
// A cache written by another engine build or for another build context is
// worth nothing: its entries could differ from what this engine would parse.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "core/src/atomic_file.h"
#include "core/src/cell.h"

namespace tarv_engine::cache {

inline constexpr std::string_view kCacheRel = ".tarv/graph/parse_cache.bin";

// What the last build that used a cache did with it: paths in walk order
// (reused, reparsed) and in path order (evicted).
struct CacheDiff {
  std::vector<std::string> reused;
  std::vector<std::string> reparsed;
  std::vector<std::string> evicted;
};

struct CacheEntry {
  uint64_t content_hash = 0;
  std::string lang;
  std::string module_qname;
  tarv_code_domain::FileParse parse;
  // What the build counts of the file beside its record, in the router's
  // own binary encoding; the cache only keeps it.
  std::string side;
  // The string constants the file declares, in the router's encoding.
  std::string consts;
  friend bool operator==(const CacheEntry&, const CacheEntry&) = default;
};

// The low half of the XXH3-128 of a file's text (`walk::text_sum`), the key
// half of an entry.
uint64_t content_hash(std::string_view text);

// An entry as the file stores it: the key fields and the record as one
// compressed block. Made on the worker that parsed the file.
struct PackedEntry {
  uint64_t content_hash = 0;
  std::string lang;
  std::string module_qname;
  std::string side;
  uint32_t record_size = 0;  // the block's bytes once decompressed
  uint32_t consts_size = 0;  // the constants' bytes at the end of those
  std::string block;         // LZ4 block of the stored record and the constants

  // With `file`, the text the record was parsed from, CODE texts that are
  // slices of it are stored as their places there. `consts`: the file's
  // constants bytes, kept in the block after the record.
  static PackedEntry pack(uint64_t content_hash, std::string lang, std::string module_qname,
                          const tarv_code_domain::FileParse& parse, std::string side = {},
                          const std::string* file = nullptr, std::string_view consts = {});
};

// An entry found for a file whose language word is known only once it is
// read: the word it was stored under and its side text with the record.
struct Hit {
  std::string lang;
  std::string side;
  tarv_code_domain::FileParse parse;
};

// A cache file written ahead of its use: the bytes stand in a temporary file
// beside the cache file until `commit` puts them in its place. Dropped
// uncommitted, it removes the temporary file and leaves the old cache as it
// was. Nothing to write commits as success.
class StagedSave {
 public:
  StagedSave() = default;
  // Returns the error text of a failed write or rename.
  std::optional<std::string> commit();

 private:
  friend class ParseCache;
  std::string root_;
  tarv_core::atomic_file::AtomicWriter writer_;
  std::optional<std::string> error_;
  bool pending_ = false;
};

class ParseCache {
 public:
  ParseCache() = default;

  // Reads the repository's cache file. A missing, damaged, truncated or
  // foreign file gives an empty cache and an "[incremental]" line; never
  // fails.
  static ParseCache load(std::string_view repo_path);

  // Writes the cache file when an entry or the context changed since it was
  // loaded (temporary file, then rename; `.tarv/graph/` gets its
  // self-ignoring `.gitignore`). Returns the error text of a failed write.
  std::optional<std::string> save_changed(std::string_view repo_path);

  // The first half of `save_changed`: writes the file's bytes, when the
  // cache changed, to a temporary file that `StagedSave::commit` renames
  // into place. Changes the cache only by packing the records parsed since
  // it was read against the dictionary, in their places, so a build that
  // no longer looks records up can write it while it goes on; the cache
  // must outlive the call, not the staged save.
  StagedSave stage_save(std::string_view repo_path);

  // Deletes the repository's cache file; a missing file is success.
  static std::optional<std::string> purge(std::string_view repo_path);

  // The build context the entries were parsed under. When `texts` differ
  // from the stored ones every entry is dropped and `texts` are kept.
  // Returns whether entries were dropped.
  bool check_context(const std::vector<std::string>& texts, std::string_view repo_label);

  // The record of `path` when its hash, language and module qname match,
  // decoded now. A record that does not decode is a miss. Safe to call from
  // several threads at once. With `file`, the file's text walked now, the
  // record is decoded as the build keeps it: the CODE texts stored as places
  // in the file slices of `file`, POSITION and EVIDENCE spelt. Without it, a
  // record holding such places is a miss. With `consts`, a hit sets it to
  // the entry's constants bytes.
  std::optional<tarv_code_domain::FileParse> lookup(std::string_view path, uint64_t hash, std::string_view lang,
                                                    std::string_view module_qname,
                                                    const tarv_core::SharedText* file = nullptr,
                                                    std::string* consts = nullptr) const;
  // The same for a file of no language: any stored word matches, and the
  // hit names it.
  std::optional<Hit> lookup_any(std::string_view path, uint64_t hash, std::string_view module_qname) const;

  // Records one build's use: `reused` paths were served from the cache,
  // `fresh` ones were parsed now (their entries replace old ones), every
  // other entry is evicted. Sets the diff.
  void apply_build(std::vector<std::string> reused, std::vector<std::pair<std::string, CacheEntry>> fresh);
  void apply_build(std::vector<std::string> reused, std::vector<std::pair<std::string, PackedEntry>> fresh);

  const std::optional<CacheDiff>& diff() const { return diff_; }
  size_t size() const { return slots_.size(); }
  bool changed() const { return dirty_; }
  // Every entry decoded (once, then kept until the cache changes); an entry
  // whose record does not decode is left out. Without the files, CODE texts
  // stored as places in them read empty.
  const std::map<std::string, CacheEntry, std::less<>>& entries() const;
  const std::vector<std::string>& context() const { return context_; }

  // The file's bytes, and the reverse; `decode` checks every record and
  // fails with a reason.
  std::string encode() const;
  static std::optional<ParseCache> decode(std::string_view bytes, std::string& error);

 private:
  // One entry: the key fields, and the compressed record either in the
  // bytes the cache was read from or in `owned`.
  struct Slot {
    uint64_t content_hash = 0;
    std::string lang;
    std::string module_qname;
    std::string side;
    uint32_t record_size = 0;
    uint32_t consts_size = 0;
    std::string_view read;  // into `file_`, when `owned` is unused
    std::string owned;
    bool is_owned = false;
    // Packed without the file's dictionary, by the worker that parsed it.
    bool plain = false;
    std::string_view block() const { return is_owned ? std::string_view(owned) : read; }
  };

  // Indexes the file's entries without decoding their records; `check`
  // decodes every record too.
  // `bytes` lie in what `owner` keeps alive.
  static std::optional<ParseCache> read(std::shared_ptr<const void> owner, std::string_view bytes, bool check,
                                        std::string& error);
  // The entry of `path` when its hash and module qname match.
  const Slot* slot_of(std::string_view path, uint64_t hash, std::string_view module_qname) const;
  // The file's header, given the checksum of its entry section.
  std::string header(uint64_t body_hash) const;
  // Packs every plain slot's record against the dictionary, which is made
  // anew when every slot is plain (none is left when it would not pay).
  void pack_against_dict();
  // The file's bytes of the slots as they are packed.
  std::string encode_as_is() const;
  std::string_view dict_of(const Slot& s) const { return s.plain ? std::string_view() : std::string_view(dict_); }
  // Hands `sink` the entry section piece by piece, in file order.
  template <typename Sink>
  void each_body_piece(Sink&& sink) const;
  void changed_now();

  std::map<std::string, Slot, std::less<>> slots_;
  std::shared_ptr<const void> file_;  // keeps the bytes the slots were read from
  std::string dict_;                  // what the slots not plain are compressed against
  std::vector<std::string> context_;
  bool dirty_ = false;
  std::optional<CacheDiff> diff_;
  mutable std::shared_ptr<std::map<std::string, CacheEntry, std::less<>>> view_;  // `entries()`
};

}  // namespace tarv_engine::cache
