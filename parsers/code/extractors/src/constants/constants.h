#pragma once
// The repository's string constants. Endpoint paths and topics are often
// built from named constants ('${API_BASE}/users'); later build steps resolve
// such names through this table and fold interpolations into literal paths.
// One table is scanned per file on the worker pool and the file tables are
// merged in file order, so a name's first value comes from the first file
// that declares it; further distinct values are kept as conflicts.
//
// Values of secret-looking names are never recorded, and credentials inside
// a URL are masked before a value is stored.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

namespace tarv_code_extractors::constants {

class ConstTable {
 public:
  // The constants one file declares, read from its text by the declaration
  // forms of its language word.
  static ConstTable scan_file(std::string_view text, std::string_view lang);

  void merge_from(const ConstTable& other);
  // Records `value` through the gate: nothing for a secret name or a value
  // `accept_value` refuses; the accepted (masked) value otherwise.
  void insert(std::string_view name, std::string_view value);
  // Records `value` unchanged.
  void bind(std::string_view name, std::string_view value);
  // Pins a name to one value, dropping its conflicts. False for a secret
  // name or a refused value.
  bool pin(std::string_view name, std::string_view value);

  std::optional<std::string> get(std::string_view name) const;
  bool is_pinned(std::string_view name) const { return pinned_.contains(std::string(name)); }
  // The first value, then the conflicting ones, of the expression's key.
  std::vector<std::string> candidates(std::string_view expr) const;
  // Lenient: the key's first value even when it conflicts, else the value
  // of its last segment.
  std::optional<std::string> resolve_expr(std::string_view expr) const;
  // The key's value only when it has exactly one.
  std::optional<std::string> resolve_expr_strict(std::string_view expr) const;
  // For a dotted or SCREAMING key only: its single value, else (dotted) the
  // single value of its SCREAMING last segment.
  std::optional<std::string> resolve_identity(std::string_view expr) const;
  // Pinned names the text's "${...}" interpolations use, each once.
  std::vector<std::string> pinned_keys_in(std::string_view text) const;

  // Each name's first value in name order, then each name's conflicting
  // values in name order.
  std::vector<std::pair<std::string, std::string>> entries() const;
  // The file table whose `entries()` these are: it merges as the scanned
  // one did.
  static ConstTable from_entries(const std::vector<std::pair<std::string, std::string>>& entries);
  // Conflicting values over all names that are not pinned.
  uint64_t conflicts() const;

  size_t names() const { return values_.size(); }
  uint64_t files() const { return files_; }
  const std::map<std::string, std::string>& values() const { return values_; }
  const std::map<std::string, std::vector<std::string>>& conflicting() const { return conflicting_; }

 private:
  std::map<std::string, std::string> values_;
  std::map<std::string, std::vector<std::string>> conflicting_;
  // A hash of every (name, value) ever added to a conflicting list, so that
  // recording a value for a name that many files share (a `title` key)
  // searches its list only on a hash match, never on every new value.
  absl::flat_hash_set<uint64_t> conflict_hashes_;
  uint64_t files_ = 0;
  std::set<std::string> pinned_;
};

// A file's table as the parse cache keeps it beside the file's entry: the
// count of `entries()`, then each name and value as a text; empty for none.
std::string consts_bytes(const ConstTable& t);
// The file table back from `consts_bytes`; nothing when the bytes do not
// read.
std::optional<ConstTable> read_consts(std::string_view bytes);

// The template with each "${...}" replaced by its constant, an unresolved
// one by "${…}"; nothing when no interpolation resolved.
std::optional<std::string> fold_interpolations(std::string_view tmpl, const ConstTable& table);

// 1 to 128 bytes of [A-Za-z_][A-Za-z0-9_]*.
bool valid_name(std::string_view name);
// A valid name starting with an upper-case letter, with no lower-case one.
bool screaming(std::string_view name);
bool is_secret_name(std::string_view name);
// The value as stored, or nothing when it is no constant (a template, a
// script variable, empty, over 512 bytes, multi-line).
std::optional<std::string> accept_value(std::string_view value);
// The lookup key of an expression: "this.config.BASE_URL" gives
// "config.BASE_URL", "Foo::BAR" gives "Foo.BAR"; environment reads give none.
std::optional<std::string> normalise_expr(std::string_view expr);
bool constant_shaped(std::string_view expr);

// ---- Line helpers of the scanner -------------------------------------------

struct Assign {
  std::string_view left;
  std::string_view right;
};
// The two sides of a plain assignment at the line's first '='.
std::optional<Assign> split_assign(std::string_view line);

struct Quoted {
  std::string_view value;
  std::string_view rest;
};
// A value in double, single or back quotes, without backslashes.
std::optional<Quoted> quoted(std::string_view text);
// Whether what follows a value ends the statement.
bool terminal(std::string_view rest);
std::optional<std::string> decl_name(std::string_view left, std::string_view lang);

// One entry per open bracket of an object literal: a member name, or
// nothing for an unnamed bracket.
using ObjectStack = std::vector<std::optional<std::string>>;
void scan_object(std::string_view line, ObjectStack& stack, ConstTable& table);

}  // namespace tarv_code_extractors::constants
