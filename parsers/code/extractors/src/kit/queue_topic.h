#pragma once
// Where a queue call names its topic. A needle row of the queue tables says
// how the name is written at a match (a literal argument, a keyed value, a
// builder chain, the receiver, the declared function, the enclosing class,
// the function a lambda calls); this module reads it. Everything is a pure
// function of text: a rule that finds nothing yields a hit without a name,
// and the emitter then names the site as unresolved.
//
// The lexical toolkit here (argument splitting, bracket regions, literals)
// is shared with the consumer handler binding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/code/extractors/src/kit/code_guard.h"

namespace tarv_code_extractors::queue_topic {

enum class RuleKind : uint8_t {
  ArgLiteral,
  ArgIndex,
  ArgIndexOr,
  Keyed,
  KeyedOrArg,
  Chain,
  NoIdentity,
  Receiver,
  ArgReceiver,
  DeclaredSymbol,
  EnclosingSymbol,
  LambdaCallee,
};

// A rule with its arguments: an index, an index and a fallback, or a list of
// lower-case key words.
struct TopicRule {
  RuleKind kind = RuleKind::NoIdentity;
  uint32_t index = 0;
  uint32_t fallback = 0;
  std::span<const std::string_view> keys;

  // "ArgIndex(1)", "Keyed([\"topic\"])", "ArgIndexOr(1, 0)", "Receiver".
  std::string text() const;
  // The rules whose unnamed sites a constant resolver may name.
  bool reads_expressions() const;
};

enum class TopicForm : uint8_t { Literal, Arn, Url, Path };
std::string_view form_text(TopicForm form);

struct Folded {
  std::string name;
  TopicForm form = TopicForm::Literal;
  friend bool operator==(const Folded&, const Folded&) = default;
};

struct TopicHit {
  std::optional<std::string> topic;
  TopicForm form = TopicForm::Literal;
  std::optional<std::string> expr;  // only when `topic` is absent
  size_t offset = 0;
};

inline constexpr size_t kMaxHits = 32;
inline constexpr size_t kWindow = 2048;

// Every code occurrence of `needle` (at most 32) with what `rule` reads there.
std::vector<TopicHit> scan_guarded(std::string_view text, std::string_view needle, const TopicRule& rule,
                                   code_guard::LazyGuard& guard);

struct DeclaredLine {
  std::string_view line;
  std::string name;
};
// The first of the next five non-blank lines after the one holding `offset`
// that declares a name, with that name.
std::optional<DeclaredLine> declared_line(std::string_view text, size_t offset);

// A raw name normalised: noise trimmed, ARNs, queue URLs and cloud resource
// paths cut to their last part, the credentials of any other URL masked.
// Nothing for an empty, overlong or multi-line name.
std::optional<Folded> fold_topic(std::string_view raw);

// `text` escaped for a JSON string body (the engine's one escaper, so
// control characters are escaped too); ordinary text gains only a backslash
// before `"` and `\`.
std::string escape_json(std::string_view text);
// The longest prefix of at most `max_bytes` bytes that ends on a character
// boundary.
std::string_view clip(std::string_view text, size_t max_bytes);

// ---- Toolkit ---------------------------------------------------------------

// A bracket region as offsets into the text it was found in, and the
// opener that started it.
struct Region {
  size_t begin = 0;
  size_t end = 0;
  char opener = '(';
  std::string_view of(std::string_view text) const { return text.substr(begin, end - begin); }
};

bool is_ident(char c);
bool is_quote(char c);
// The pieces of `text` split at commas outside strings at bracket depth 0.
std::vector<std::string_view> split_args(std::string_view text);
// The text up to the closer of an opener already consumed (at most 2048
// bytes scanned); a prefix of `text`.
std::string_view region_body(std::string_view text);
// The argument region after a match ending at `after`.
std::optional<Region> opened_region(std::string_view text, size_t after, std::string_view needle);
// The builder chain after `start`, as offsets.
Region chain_region(std::string_view text, size_t start);
std::optional<size_t> depth0_arrow(std::string_view text);
std::optional<Folded> read_literal(std::string_view text, size_t pos);
std::optional<Folded> arg_literal(std::string_view region, size_t index);
bool empty_literal_arg(std::string_view region, size_t index);
std::optional<std::string> arg_expr(std::string_view region, size_t index);
std::optional<Folded> keyed_literal(std::string_view region, std::span<const std::string_view> keys);
std::optional<std::string> keyed_expr(std::string_view region, std::span<const std::string_view> keys);
std::optional<std::string> accept_symbol(std::string_view word);
std::optional<std::string> ident_at(std::string_view text);
std::string_view trim_noise(std::string_view text);

}  // namespace tarv_code_extractors::queue_topic
