#pragma once
// The small text readers the schedule scanners share: the schedule
// normaliser, bracketed argument lists, quoted literals, identifier paths,
// comment blanking for Ruby, Elixir and PHP, Ruby and Elixir key/value pairs
// and brace literals, one-line YAML scalars and clock times. All are pure,
// work on byte offsets, and answer nothing for text they do not accept.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarv_code_extractors::cron {

// ---- Schedules ---------------------------------------------------------------

// 5 to 7 whitespace-separated fields of ASCII letters, digits and * , - / ? #.
bool looks_like_cron_expr(std::string_view text);
// The canonical schedule: a cron text as written (trimmed), a macro expanded
// ("@daily" -> "0 0 * * *"), "@reboot", or "@every <duration>"; nothing for
// any other text.
std::optional<std::string> normalise_schedule(std::string_view text);

// ---- Argument lists and names ---------------------------------------------------

// Reads at most this many bytes of an argument list.
inline constexpr size_t kArgWindow = 4096;

struct BracketItems {
  std::vector<std::string_view> items;  // trimmed, quotes kept
  size_t end = 0;                       // just after the closing byte
};
// The top-level comma-separated items from `start` up to the closing byte
// `close` (one of ) ] }); nothing for an unbalanced or unterminated list or
// one that does not close within `kArgWindow` bytes.
std::optional<BracketItems> bracket_items(std::string_view text, size_t start, char close);

// The segments of a dotted identifier path ("app.tasks.cleanup").
std::optional<std::vector<std::string_view>> ident_path(std::string_view text);
// The first element of a one-line bracketed list, quotes removed.
std::optional<std::string_view> first_list_element(std::string_view text);
// The raw contents of the first quoted string (", ' or `; a backslash
// escapes the next byte).
std::optional<std::string_view> first_quoted(std::string_view text);
// The callable named at the start of the text; "anon" for an inline
// function or block.
std::optional<std::string_view> handler_identifier(std::string_view text);
// A shell command line after its leading `NAME=value` environment
// assignments (values quoted or not), so that the command's first word is
// the program and no assigned value, often a credential, is taken with it.
std::string_view after_assignments(std::string_view command);
// The command line with the value of every `NAME=value` whose name looks
// secret replaced by "<redacted>", wherever it stands in the line.
std::string mask_secret_assignments(std::string_view command);

inline bool is_ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A byte of a time zone's name (`America/New_York`, `Etc/GMT+5`).
inline bool is_zone_byte(char c) { return is_ident_byte(c) || c == '/' || c == '+' || c == '-'; }
// Whether a match at `at` is not preceded by an identifier byte.
inline bool at_ident_boundary(std::string_view text, size_t at) { return at == 0 || !is_ident_byte(text[at - 1]); }
// A non-empty run of identifier bytes not beginning with a digit.
bool is_identifier(std::string_view text);
// The identifier run starting at `at` (possibly empty).
std::string_view ident_run(std::string_view text, size_t at);
// An unsigned 32-bit decimal in the standard syntax: an optional '+', digits.
std::optional<uint32_t> parse_u32(std::string_view text);

// Every leading and trailing single or double quote removed.
std::string_view trim_quotes(std::string_view text);

// ---- Quoted literals and script text ---------------------------------------------

// The contents of a text that is exactly one quoted literal (", ' or `, the
// first unescaped closing quote being the last byte); not trimmed first.
std::optional<std::string_view> string_literal(std::string_view text);
// The text with every comment byte but line feeds turned into a space: `#`
// comments, and with `c_style` also `//` and `/* */` (a PHP `#[` stays).
std::string blank_comments(std::string_view text, bool c_style);
// The top-level comma-separated parts of an argument text.
std::optional<std::vector<std::string_view>> split_top_level(std::string_view text);
// One `key: v`, `:key => v`, `"key": v` or `"key" => v` pair, trimmed.
std::optional<std::pair<std::string_view, std::string_view>> ruby_pair(std::string_view text);
// The items of a brace literal `{ ... }` with nothing after it.
std::optional<std::vector<std::string_view>> ruby_hash_items(std::string_view text);
// The segments of a constant path such as `::Reports::Daily`.
std::optional<std::vector<std::string_view>> ruby_const_path(std::string_view text);
// The items of a bracketed list literal `[ ... ]` with nothing after it.
std::optional<std::vector<std::string_view>> ruby_or_php_list(std::string_view text);

// The scalar that starts a YAML value: a quoted text (no escapes), or the
// text up to a `#` or line end, trimmed.
std::optional<std::string_view> first_yaml_string(std::string_view text);

// An hour and minute from "13:00", "9:5" or "7"; with `words_allowed` also
// "noon", "midnight" and 12-hour texts such as "4:30 pm".
std::optional<std::pair<uint32_t, uint32_t>> clock_time(std::string_view text, bool words_allowed);

}  // namespace tarv_code_extractors::cron
