#include "parsers/code/extractors/src/kit/queue_topic.h"

#include <algorithm>

#include <fmt/format.h>

#include "code-domain/src/naming/endpoint.h"
#include "core/src/ascii.h"
#include "core/src/json_writer.h"
#include "core/src/split.h"
#include "core/src/unicode.h"
#include "core/src/url_mask.h"

namespace tarv_code_extractors::queue_topic {

namespace ascii = tarv_core::ascii;
namespace uni = tarv_core::unicode;

namespace {

bool is_byte_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_opener(char c) { return c == '(' || c == '[' || c == '{'; }
bool is_closer(char c) { return c == ')' || c == ']' || c == '}'; }
bool has_template_mark(std::string_view s) { return s.find_first_of("${}") != std::string_view::npos; }

size_t skip_byte_space(std::string_view t, size_t i) {
  while (i < t.size() && is_byte_space(t[i])) ++i;
  return i;
}

// Offset just past the string that opens at `i` (its closing quote), or the
// text's end when it never closes.
size_t skip_string(std::string_view t, size_t i) {
  const char q = t[i];
  for (size_t j = i + 1; j < t.size(); ++j) {
    if (t[j] == '\\') {
      ++j;
      continue;
    }
    if (t[j] == q) return j + 1;
  }
  return t.size();
}


std::string_view last_nonempty(std::string_view run, std::string_view seps) {
  auto pieces = tarv_core::text::split_any(run, seps);
  for (size_t i = pieces.size(); i-- > 0;)
    if (!pieces[i].empty()) return pieces[i];
  return {};
}

bool is_expr_char(char c) { return ascii::is_alnum(c) || std::string_view("!$-.:>?_").find(c) != std::string_view::npos; }

// The expression path that starts at `i`: its end offset, or nothing.
std::optional<size_t> expr_path_end(std::string_view t, size_t i) {
  if (i >= t.size()) return std::nullopt;
  const char c = t[i];
  if (!(ascii::is_alpha(c) || c == '$' || c == '@' || c == '_')) return std::nullopt;
  size_t j = i + 1;
  while (j < t.size() && is_expr_char(t[j])) ++j;
  if (t.substr(j).starts_with("()")) j += 2;
  if (j - i > 128) return std::nullopt;
  return j;
}

// A key occurrence whose neighbours are not identifier bytes, searched
// case-insensitively from `from` in the lower-cased region.
std::optional<size_t> next_key(std::string_view lowered, std::string_view key, size_t from) {
  while (from <= lowered.size()) {
    size_t at = lowered.find(key, from);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t end = at + key.size();
    const bool before_ok = at == 0 || !is_ident(lowered[at - 1]);
    const bool after_ok = end >= lowered.size() || !is_ident(lowered[end]);
    if (before_ok && after_ok) return at;
    from = end;
  }
  return std::nullopt;
}

struct KeyValue {
  size_t value = 0;      // where the value starts
  bool aws_wrap = false;  // the value sits inside aws.String(...)
};

// The value position after a key occurrence, when a separator follows it.
std::optional<KeyValue> key_separator(std::string_view region, size_t at, size_t key_len, bool* quoted) {
  size_t p = at + key_len;
  *quoted = false;
  if (p < region.size() && is_quote(region[p])) {
    ++p;
    *quoted = true;
  }
  p = skip_byte_space(region, p);
  if (p >= region.size()) return std::nullopt;
  std::string_view rest = region.substr(p);
  if (rest[0] == '(') {
    if (at == 0 || region[at - 1] != '.') return std::nullopt;
    p += 1;
  } else if (rest.starts_with(":=") || rest.starts_with("=>")) {
    p += 2;
  } else if (rest[0] == ':' || rest[0] == '=') {
    p += 1;
  } else {
    return std::nullopt;
  }
  p = skip_byte_space(region, p);
  KeyValue kv{p, false};
  if (region.size() - p >= 11 && region.substr(p).starts_with("aws.String(")) {
    kv.value = skip_byte_space(region, p + 11);
    kv.aws_wrap = true;
  }
  return kv;
}

// The innermost bracket open at `pos`, counted from the region's start.
char innermost_open(std::string_view region, size_t pos) {
  std::string stack;
  for (size_t i = 0; i < pos && i < region.size();) {
    const char c = region[i];
    if (is_quote(c)) {
      i = skip_string(region, i);
      continue;
    }
    if (is_opener(c)) stack.push_back(c);
    else if (is_closer(c) && !stack.empty()) stack.pop_back();
    ++i;
  }
  return stack.empty() ? '\0' : stack.back();
}

size_t last_non_space_before(std::string_view t, size_t pos) {
  while (pos > 0 && is_byte_space(t[pos - 1])) --pos;
  return pos;
}

// The name that the symbol rules read: the receiver before the match.
std::optional<std::string> receiver_name(std::string_view text, size_t offset) {
  size_t s = offset;
  auto run_char = [](char c) { return ascii::is_alnum(c) || c == '$' || c == '.' || c == ':' || c == '_'; };
  while (s > 0 && run_char(text[s - 1])) --s;
  std::string_view piece = last_nonempty(text.substr(s, offset - s), ".:");
  if (piece.empty()) return std::nullopt;
  return accept_symbol(piece);
}

std::optional<std::string> arg_receiver(std::string_view region) {
  auto pieces = split_args(region);
  std::string_view first = pieces[0];
  size_t paren = first.find('(');
  if (paren == std::string_view::npos) return std::nullopt;
  auto parts = tarv_core::text::split_any(first.substr(0, paren), ".:");
  for (size_t i = parts.size(); i-- > 0;) {
    if (parts[i].empty()) continue;
    if (auto name = accept_symbol(parts[i])) return name;
  }
  return std::nullopt;
}

// Whether `word` occurs in `line` at its start or after a non-identifier
// byte; the offset of its first such occurrence.
std::optional<size_t> word_at_boundary(std::string_view line, std::string_view word) {
  size_t from = 0;
  while (true) {
    size_t at = line.find(word, from);
    if (at == std::string_view::npos) return std::nullopt;
    if (at == 0 || !is_ident(line[at - 1])) return at;
    from = at + 1;
  }
}

std::optional<std::string> enclosing_symbol(std::string_view text, size_t offset) {
  static constexpr std::string_view kWords[] = {"defmodule ", "class ", "module ", "struct "};
  size_t end = offset;
  for (int n = 0; n < 200; ++n) {
    const size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    for (std::string_view w : kWords) {
      auto at = word_at_boundary(line, w);
      if (!at) continue;
      if (auto name = ident_at(line.substr(*at + w.size()))) return name;
      break;
    }
    if (start == 0) break;
    end = start - 1;
  }
  return std::nullopt;
}

std::optional<std::string> lambda_callee(std::string_view text, size_t after, std::string_view needle) {
  auto region = opened_region(text, after, needle);
  if (!region) return std::nullopt;
  std::string_view r = region->of(text);
  std::string_view body;
  if (auto arrow = depth0_arrow(r)) {
    body = r.substr(*arrow + 2);
  } else if (region->opener == '{') {
    body = r;
  } else if (region->end < text.size() && text[region->end] == ')') {
    size_t p = region->end + 1;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p >= text.size() || text[p] != '{') return std::nullopt;
    body = region_body(text.substr(p + 1));
    if (auto arrow = depth0_arrow(body)) body = body.substr(*arrow + 2);
  } else {
    return std::nullopt;
  }
  body = uni::trim(body);
  if (body.starts_with('{')) body = uni::trim(body.substr(1));
  auto step_word = [&](std::string_view w) {
    if (body.size() > w.size() && body.starts_with(w) && is_byte_space(body[w.size()]))
      body = uni::trim_start(body.substr(w.size()));
  };
  step_word("return");
  step_word("await");
  size_t j = 0;
  while (j < body.size() && (ascii::is_alnum(body[j]) || body[j] == '$' || body[j] == '.' || body[j] == '_')) ++j;
  std::string_view run = body.substr(0, j);
  size_t k = skip_byte_space(body, j);
  if (run.empty() || k >= body.size() || body[k] != '(') return std::nullopt;
  std::string_view last = last_nonempty(run, ".");
  if (last.empty()) return std::nullopt;
  return accept_symbol(last);
}

// What a keyed rule reads at a match ending at `end`: the opened region, or
// the rest of the line when none opens (`sidekiq_options queue: :critical`).
std::string_view keyed_region(std::string_view text, size_t end, std::string_view needle) {
  if (auto region = opened_region(text, end, needle)) return region->of(text);
  // The rest of the line, within the window a region keeps to: a minified
  // file is one line, which every site would otherwise read to its end.
  const std::string_view rest = clip(text.substr(end), kWindow);
  return rest.substr(0, rest.find('\n'));
}

// Whether the quote at `q` stands after a comma inside the argument list of
// an object the piece constructs (`new ProducerRecord<>(TOPIC, "key1", v)`):
// such a literal is the record's key or value, never the topic, which a
// record takes first.
bool later_constructor_arg(std::string_view piece, size_t q) {
  std::string_view head = uni::trim_start(piece);
  if (!head.starts_with("new") || head.size() < 4 || is_ident(head[3])) return false;
  long depth = 0;
  long comma_depth = 0;  // shallowest open bracket holding a comma; 0 for none
  for (size_t i = 0; i < q;) {
    const char c = piece[i];
    if (is_quote(c)) {
      i = skip_string(piece, i);
      continue;
    }
    if (is_opener(c)) {
      ++depth;
    } else if (is_closer(c)) {
      if (depth == comma_depth) comma_depth = 0;
      --depth;
    } else if (c == ',' && depth > 0 && (comma_depth == 0 || depth < comma_depth)) {
      comma_depth = depth;
    }
    ++i;
  }
  return comma_depth > 0 && comma_depth <= depth;
}

size_t first_quote(std::string_view piece) {
  for (size_t i = 0; i < piece.size(); ++i)
    if (is_quote(piece[i])) return i;
  return std::string_view::npos;
}

// Whether one of the keys, with its separator, comes before the first
// literal of the piece: that literal is then another field's value
// (`&kafka.Message{TopicPartition: kafka.TopicPartition{Topic: &topic},
// Key: []byte("k1")}`), not the topic the key names.
bool key_before_literal(std::string_view piece, std::span<const std::string_view> keys) {
  const size_t q = first_quote(piece);
  if (q == std::string_view::npos) return false;
  const std::string lowered = ascii::lower(piece.substr(0, q));
  std::string_view head = piece.substr(0, q);
  for (std::string_view key : keys)
    for (auto at = next_key(lowered, key, 0); at; at = next_key(lowered, key, *at + key.size())) {
      bool quoted = false;
      if (key_separator(head, *at, key.size(), &quoted)) return true;
    }
  return false;
}

void read_rule(std::string_view text, size_t offset, std::string_view needle, const TopicRule& rule, TopicHit& hit) {
  const size_t end = offset + needle.size();
  auto take = [&](std::optional<Folded> f) {
    if (!f) return false;
    hit.topic = std::move(f->name);
    hit.form = f->form;
    return true;
  };
  auto take_name = [&](std::optional<std::string> n) {
    if (n) hit.topic = std::move(*n);
  };
  switch (rule.kind) {
    case RuleKind::ArgLiteral:
    case RuleKind::ArgIndex:
    case RuleKind::ArgIndexOr: {
      auto region = opened_region(text, end, needle);
      if (!region) return;
      std::string_view r = region->of(text);
      size_t index = rule.kind == RuleKind::ArgLiteral ? 0 : rule.index;
      if (rule.kind == RuleKind::ArgIndexOr && empty_literal_arg(r, rule.index)) index = rule.fallback;
      if (!take(arg_literal(r, index))) hit.expr = arg_expr(r, index);
      return;
    }
    case RuleKind::Keyed: {
      std::string_view r = keyed_region(text, end, needle);
      if (!take(keyed_literal(r, rule.keys))) hit.expr = keyed_expr(r, rule.keys);
      return;
    }
    case RuleKind::KeyedOrArg: {
      auto region = opened_region(text, end, needle);
      if (!region) return;
      std::string_view r = region->of(text);
      if (take(keyed_literal(r, rule.keys))) return;
      // A key naming the topic by an expression (`{ topic: TOPIC, messages:
      // [{ key: 'k1' }] }`): a literal further on in the argument is some
      // other value, never the topic.
      hit.expr = keyed_expr(r, rule.keys);
      if (hit.expr) return;
      if (!key_before_literal(split_args(r)[0], rule.keys) && take(arg_literal(r, 0))) return;
      hit.expr = arg_expr(r, 0);
      return;
    }
    case RuleKind::Chain: {
      std::string_view r = chain_region(text, end).of(text);
      if (!take(keyed_literal(r, rule.keys))) hit.expr = keyed_expr(r, rule.keys);
      return;
    }
    case RuleKind::NoIdentity: return;
    case RuleKind::Receiver: take_name(receiver_name(text, offset)); return;
    case RuleKind::ArgReceiver: {
      if (auto region = opened_region(text, end, needle)) take_name(arg_receiver(region->of(text)));
      return;
    }
    case RuleKind::DeclaredSymbol: {
      if (auto d = declared_line(text, end)) hit.topic = std::move(d->name);
      return;
    }
    case RuleKind::EnclosingSymbol: take_name(enclosing_symbol(text, offset)); return;
    case RuleKind::LambdaCallee: take_name(lambda_callee(text, end, needle)); return;
  }
}

// Whether an argument is a keyword argument naming where the broker lives
// (`bootstrap_servers="k:9092"`, `host: "mq"`) or who reads from it and from
// where (`group_id="billing"`, `auto_offset_reset="earliest"`): its value is
// never the topic.
bool connection_keyword(std::string_view piece) {
  static constexpr std::string_view kSettings[] = {
      "bootstrapservers", "servers", "server",   "brokers",  "broker",   "brokerurl", "brokerlist",
      "host",             "hosts",   "hostname", "port",     "url",      "urls",      "uri",
      "address",          "addr",    "endpoint", "endpoints", "connectionstring", "dsn",
      "groupid",          "clientid", "autooffsetreset"};
  piece = uni::trim_start(piece);
  size_t j = 0;
  while (j < piece.size() && is_ident(piece[j])) ++j;
  if (j == 0 || ascii::is_digit(piece[0])) return false;
  const size_t sep = skip_byte_space(piece, j);
  if (sep >= piece.size() || (piece[sep] != '=' && piece[sep] != ':')) return false;
  if (sep + 1 < piece.size() && (piece[sep + 1] == '=' || piece[sep + 1] == ':' || piece[sep + 1] == '>')) return false;
  std::string key;
  for (char c : piece.substr(0, j))
    if (c != '_') key.push_back(ascii::lower(c));
  return std::find(std::begin(kSettings), std::end(kSettings), key) != std::end(kSettings);
}

}  // namespace

bool is_ident(char c) { return ascii::is_alnum(c) || c == '_'; }
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

std::string TopicRule::text() const {
  static constexpr std::string_view kNames[] = {"ArgLiteral",  "ArgIndex",       "ArgIndexOr",      "Keyed",
                                                "KeyedOrArg",  "Chain",          "NoIdentity",      "Receiver",
                                                "ArgReceiver", "DeclaredSymbol", "EnclosingSymbol", "LambdaCallee"};
  std::string out(kNames[static_cast<size_t>(kind)]);
  switch (kind) {
    case RuleKind::ArgIndex: return fmt::format("{}({})", out, index);
    case RuleKind::ArgIndexOr: return fmt::format("{}({}, {})", out, index, fallback);
    case RuleKind::Keyed:
    case RuleKind::KeyedOrArg:
    case RuleKind::Chain: {
      out += "([";
      for (size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        out += keys[i];
        out += '"';
      }
      return out + "])";
    }
    default: return out;
  }
}

bool TopicRule::reads_expressions() const {
  switch (kind) {
    case RuleKind::ArgLiteral:
    case RuleKind::ArgIndex:
    case RuleKind::ArgIndexOr:
    case RuleKind::Keyed:
    case RuleKind::KeyedOrArg:
    case RuleKind::Chain: return true;
    default: return false;
  }
}

std::string_view form_text(TopicForm form) {
  switch (form) {
    case TopicForm::Literal: return "literal";
    case TopicForm::Arn: return "arn";
    case TopicForm::Url: return "url";
    case TopicForm::Path: return "path";
  }
  return "literal";
}

std::string_view trim_noise(std::string_view text) {
  constexpr std::string_view kNoise = "\"'`),]}";
  while (!text.empty() && kNoise.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && kNoise.find(text.back()) != std::string_view::npos) {
    // A brace that closes one opened in the name is part of it (the
    // template "orders.${env}" keeps its interpolation whole).
    if (text.back() == '}' && text.find('{') != std::string_view::npos) break;
    text.remove_suffix(1);
  }
  return text;
}

std::optional<Folded> fold_topic(std::string_view raw) {
  std::string_view t = uni::trim(trim_noise(uni::trim(raw)));
  Folded out{std::string(t), TopicForm::Literal};
  auto last_part = [&](std::string_view part, TopicForm form) -> bool {
    part = uni::trim(part);
    if (has_template_mark(part)) return false;
    out = {std::string(part), form};
    return true;
  };
  if (t.size() >= 4 && t.starts_with("arn:") && std::count(t.begin(), t.end(), ':') >= 5) {
    if (!last_part(t.substr(t.rfind(':') + 1), TopicForm::Arn)) return std::nullopt;
  } else if ((t.size() >= 8 && t.starts_with("https://")) || (t.size() >= 7 && t.starts_with("http://"))) {
    std::string_view rest = t.substr(t.find("://") + 3);
    // A password may hold a '/', '?' or '#': none of it is a path piece.
    if (std::optional<size_t> at = tarv_core::url_userinfo_end(rest)) rest.remove_prefix(*at + 1);
    rest = rest.substr(0, std::min(rest.find('#'), rest.find('?')));
    auto pieces = tarv_core::text::split_any(rest, "/");
    size_t host = 0;
    while (host < pieces.size() && pieces[host].empty()) ++host;
    if (host == pieces.size()) return std::nullopt;
    std::string_view last;
    for (size_t i = pieces.size(); i-- > host + 1;)
      if (!pieces[i].empty()) {
        last = pieces[i];
        break;
      }
    if (last.empty() || !last_part(last, TopicForm::Url)) return std::nullopt;
  } else if (t.size() >= 9 && t.starts_with("projects/")) {
    auto pieces = tarv_core::text::split_any(t.substr(9), "/");
    if (pieces.size() == 3 && (pieces[1] == "topics" || pieces[1] == "subscriptions"))
      if (!last_part(pieces[2], TopicForm::Path)) return std::nullopt;
  }
  // A broker's address read as a topic (`amqp://user:pw@host/vhost`) keeps
  // no credential.
  if (out.form == TopicForm::Literal && out.name.find("://") != std::string::npos)
    out.name = tarv_code_domain::endpoint::mask_url_credentials(out.name);
  if (out.name.empty() || out.name.size() > 128 || out.name.find_first_of("\n\r") != std::string::npos)
    return std::nullopt;
  return out;
}

std::string escape_json(std::string_view text) {
  std::string out;
  tarv_core::json::append_escaped(out, text);
  return out;
}

std::string_view clip(std::string_view text, size_t max_bytes) { return uni::truncate_bytes(text, max_bytes); }

namespace {

// The text a quoted literal holds, from its opening quote at `open` to its
// closing quote at `close`: an escaped backslash or quote stands for that
// one character, as every language with backslash escapes reads it, so a
// subscription pattern written "orders\\..*" is the pattern orders\..*.
// Other escapes stay as written. Raw strings (r'..'), verbatim strings
// (@"..") and backtick literals, raw in some languages, are taken as
// written.
std::string unescape_literal(std::string_view text, size_t open, size_t close) {
  std::string_view body = text.substr(open + 1, close - open - 1);
  const bool raw = text[open] == '`' ||
                   (open > 0 && (text[open - 1] == 'r' || text[open - 1] == 'R' || text[open - 1] == '@') &&
                    (open == 1 || !is_ident(text[open - 2]) || std::string_view("bBfF").find(text[open - 2]) !=
                                                                    std::string_view::npos));
  if (raw || body.find('\\') == std::string_view::npos) return std::string(body);
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size() &&
        (body[i + 1] == '\\' || body[i + 1] == '"' || body[i + 1] == '\'')) {
      out.push_back(body[++i]);
      continue;
    }
    out.push_back(body[i]);
  }
  return out;
}

}  // namespace

std::optional<Folded> read_literal(std::string_view text, size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  if (std::string_view("$@BFRUbfru").find(text[pos]) != std::string_view::npos && pos + 1 < text.size() &&
      (text[pos + 1] == '"' || text[pos + 1] == '\''))
    ++pos;
  const char c = text[pos];
  if (is_quote(c)) {
    for (size_t j = pos + 1; j < text.size(); ++j) {
      if (text[j] == '\\') {
        ++j;
        continue;
      }
      if (text[j] == c) return fold_topic(unescape_literal(text, pos, j));
    }
    return std::nullopt;
  }
  if (c == ':') {
    size_t j = pos + 1;
    while (j < text.size() && (ascii::is_alnum(text[j]) || text[j] == '_' || text[j] == '.' || text[j] == '-')) ++j;
    if (j == pos + 1) return std::nullopt;
    return fold_topic(text.substr(pos + 1, j - pos - 1));
  }
  return std::nullopt;
}

std::vector<std::string_view> split_args(std::string_view text) {
  std::vector<std::string_view> out;
  long depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (is_quote(c)) {
      i = skip_string(text, i);
      continue;
    }
    if (is_opener(c)) ++depth;
    else if (is_closer(c)) --depth;
    else if (c == ',' && depth == 0) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  out.push_back(text.substr(start));
  return out;
}

std::string_view region_body(std::string_view text) {
  const size_t limit = std::min(text.size(), kWindow);
  long depth = 1;
  for (size_t i = 0; i < limit;) {
    const char c = text[i];
    if (is_quote(c)) {
      i = skip_string(text, i);
      continue;
    }
    if (is_opener(c)) {
      ++depth;
    } else if (is_closer(c)) {
      if (depth == 1) return text.substr(0, i);
      --depth;
    }
    ++i;
  }
  return clip(text, kWindow);
}

std::optional<Region> opened_region(std::string_view text, size_t after, std::string_view needle) {
  if (after > text.size()) return std::nullopt;
  if (!needle.empty() && is_opener(needle.back())) {
    std::string_view body = region_body(text.substr(after));
    return Region{after, after + body.size(), needle.back()};
  }
  std::string_view rest = uni::trim_start(text.substr(after));
  size_t p = text.size() - rest.size();
  if (rest.starts_with('<') && needle.find('.') != std::string_view::npos) {
    const size_t limit = std::min(rest.size(), kWindow);
    long depth = 0;
    size_t i = 0;
    bool closed = false;
    while (i < limit) {
      const char c = rest[i];
      if (is_quote(c)) {
        i = skip_string(rest, i);
        continue;
      }
      if (std::string_view("\n\r();={}").find(c) != std::string_view::npos) return std::nullopt;
      if (c == '<') ++depth;
      if (c == '>' && --depth == 0) {
        closed = true;
        ++i;
        break;
      }
      ++i;
    }
    if (!closed) return std::nullopt;
    rest = uni::trim_start(rest.substr(i));
    p = text.size() - rest.size();
  }
  if (rest.empty() || !is_opener(rest[0])) return std::nullopt;
  std::string_view body = region_body(text.substr(p + 1));
  return Region{p + 1, p + 1 + body.size(), rest[0]};
}

Region chain_region(std::string_view text, size_t start) {
  start = std::min(start, text.size());
  const size_t limit = std::min(text.size(), start + kWindow);
  long depth = 0;
  auto skip_comment_line = [&](size_t i) {
    size_t nl = text.find('\n', i);
    return nl == std::string_view::npos ? text.size() : nl;
  };
  for (size_t i = start; i < limit;) {
    const char c = text[i];
    if (is_quote(c)) {
      i = skip_string(text, i);
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = skip_comment_line(i);
      continue;
    }
    if (is_opener(c)) {
      ++depth;
    } else if (is_closer(c)) {
      if (--depth < 0) return {start, i, '('};
    } else if ((c == ',' || c == ';') && depth == 0) {
      return {start, i, '('};
    } else if (c == '\n' && depth == 0) {
      const size_t before = last_non_space_before(text, i);
      bool goes_on = before > start && text[before - 1] == '.';
      if (!goes_on) {
        size_t j = i + 1;
        while (true) {
          j = skip_byte_space(text, j);
          if (text.substr(j).starts_with("//")) {
            j = skip_comment_line(j);
            continue;
          }
          break;
        }
        goes_on = j < text.size() && text[j] == '.';
      }
      if (!goes_on) return {start, i, '('};
    }
    ++i;
  }
  if (limit == text.size()) return {start, text.size(), '('};
  return {start, start + clip(text.substr(start), kWindow).size(), '('};
}

std::optional<size_t> depth0_arrow(std::string_view text) {
  long depth = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (is_quote(c)) {
      i = skip_string(text, i);
      continue;
    }
    if (is_opener(c)) ++depth;
    else if (is_closer(c)) --depth;
    else if (depth == 0 && i + 1 < text.size() && (c == '-' || c == '=') && text[i + 1] == '>') return i;
    ++i;
  }
  return std::nullopt;
}

std::optional<Folded> arg_literal(std::string_view region, size_t index) {
  auto pieces = split_args(region);
  if (index >= pieces.size()) return std::nullopt;
  std::string_view piece = pieces[index];
  if (connection_keyword(piece)) return std::nullopt;
  const size_t q = first_quote(piece);
  if (q == std::string_view::npos || later_constructor_arg(piece, q)) return std::nullopt;
  return read_literal(piece, q);
}

bool empty_literal_arg(std::string_view region, size_t index) {
  auto pieces = split_args(region);
  if (index >= pieces.size()) return false;
  std::string_view p = uni::trim(pieces[index]);
  return p.size() == 2 && is_quote(p[0]) && p[0] == p[1];
}

std::optional<std::string> arg_expr(std::string_view region, size_t index) {
  auto pieces = split_args(region);
  if (index >= pieces.size()) return std::nullopt;
  std::string_view p = uni::trim(pieces[index]);
  auto end = expr_path_end(p, 0);
  if (!end || *end != p.size()) return std::nullopt;
  return std::string(p);
}

std::optional<Folded> keyed_literal(std::string_view region, std::span<const std::string_view> keys) {
  const std::string lowered = ascii::lower(region);
  for (std::string_view key : keys) {
    for (auto at = next_key(lowered, key, 0); at; at = next_key(lowered, key, *at + key.size())) {
      bool quoted = false;
      auto kv = key_separator(region, *at, key.size(), &quoted);
      if (!kv) continue;
      if (auto lit = read_literal(region, kv->value)) return lit;
    }
  }
  return std::nullopt;
}

std::optional<std::string> keyed_expr(std::string_view region, std::span<const std::string_view> keys) {
  const std::string lowered = ascii::lower(region);
  for (std::string_view key : keys) {
    for (auto at = next_key(lowered, key, 0); at; at = next_key(lowered, key, *at + key.size())) {
      bool quoted = false;
      if (auto kv = key_separator(region, *at, key.size(), &quoted)) {
        auto end = expr_path_end(region, kv->value);
        if (!end) continue;
        size_t k = skip_byte_space(region, *end);
        const bool ok = kv->aws_wrap ? (k < region.size() && region[k] == ')')
                                     : (k >= region.size() || std::string_view("),;]}").find(region[k]) !=
                                                                  std::string_view::npos);
        if (ok) return std::string(region.substr(kv->value, *end - kv->value));
        continue;
      }
      if (quoted) continue;
      // Object shorthand: `{ topic, messages }`.
      const size_t end = *at + key.size();
      const size_t before = last_non_space_before(region, *at);
      const size_t after = skip_byte_space(region, end);
      if (before == 0 || (region[before - 1] != '{' && region[before - 1] != ',')) continue;
      if (after >= region.size() || (region[after] != '}' && region[after] != ',')) continue;
      if (innermost_open(region, *at) != '{') continue;
      return std::string(region.substr(*at, key.size()));
    }
  }
  return std::nullopt;
}

namespace {

// The elements of the array that opens `text` (`{"a", "b"}`, `["a"]`), one
// hit each at `offset`: a literal as its topic, a constant reference as its
// expression. Nothing unless the array closes and every element is one of
// the two.
std::vector<TopicHit> array_items(std::string_view text, size_t offset, bool parens = false) {
  if (text.empty() || (text[0] != '{' && text[0] != '[' && !(parens && text[0] == '('))) return {};
  std::string_view rest = text.substr(1);
  std::string_view body = region_body(rest);
  if (body.size() >= rest.size() || !is_closer(rest[body.size()])) return {};
  std::vector<TopicHit> items;
  for (std::string_view piece : split_args(body)) {
    std::string_view p = uni::trim(piece);
    if (p.empty()) continue;
    TopicHit item;
    item.offset = offset;
    if (is_quote(p[0])) {
      auto lit = skip_string(p, 0) == p.size() ? read_literal(p, 0) : std::nullopt;
      if (!lit) return {};
      item.topic = std::move(lit->name);
      item.form = lit->form;
    } else if (auto e = expr_path_end(p, 0); e && *e == p.size()) {
      item.expr = std::string(p);
    } else {
      return {};
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The elements of an array written as a key's value, as listener
// annotations name several topics (`topics = {"orders", "refunds"}`,
// Kotlin's `topics = ["orders"]`).
// `suffix` is appended to every key.
std::vector<TopicHit> keyed_items(std::string_view region, std::span<const std::string_view> keys, size_t offset,
                                  std::string_view suffix = {}) {
  const std::string lowered = ascii::lower(region);
  for (std::string_view bare : keys) {
    const std::string word = std::string(bare) + std::string(suffix);
    const std::string_view key = word;
    for (auto at = next_key(lowered, key, 0); at; at = next_key(lowered, key, *at + key.size())) {
      bool quoted = false;
      auto kv = key_separator(region, *at, key.size(), &quoted);
      if (!kv || kv->aws_wrap || kv->value >= region.size()) continue;
      if (auto items = array_items(region.substr(kv->value), offset); !items.empty()) return items;
    }
  }
  return {};
}

// The element list of a collection built in place, as JVM and .NET code
// passes several topics: `Arrays.asList("a", "b")`, `List.of(..)`, Kotlin's
// `listOf(..)`, C#'s `new[] { .. }`, `new string[] { .. }` and
// `new List<string> { .. }`; from its opening bracket.
std::optional<std::string_view> built_collection(std::string_view p) {
  static constexpr std::string_view kCalls[] = {"Arrays.asList(", "List.of(", "Set.of(",
                                                "listOf(",        "setOf(",   "arrayOf("};
  for (std::string_view call : kCalls)
    if (p.starts_with(call)) return p.substr(call.size() - 1);
  if (!p.starts_with("new") || p.size() < 4 || is_ident(p[3])) return std::nullopt;
  const size_t brace = p.find('{');
  if (brace == std::string_view::npos) return std::nullopt;
  std::string_view type = uni::trim(p.substr(3, brace - 3));
  if (type.ends_with("()")) type = uni::trim_end(type.substr(0, type.size() - 2));
  const auto ident_run = [](std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return is_ident(c) || c == '.'; });
  };
  bool known = type == "[]" || (type.ends_with("[]") && ident_run(type.substr(0, type.size() - 2)));
  for (std::string_view generic : {std::string_view("List<"), std::string_view("HashSet<")})
    if (type.starts_with(generic) && type.ends_with('>') &&
        ident_run(type.substr(generic.size(), type.size() - generic.size() - 1)))
      known = true;
  if (!known) return std::nullopt;
  return p.substr(brace);
}

// The elements of an array passed as argument `index`, as a consumer
// subscribes to several topics in one call (`subscribe(["a", "b"])`,
// `subscribe(topics=["a", "b"])`, Go's `SubscribeTopics([]string{"a", "b"}, nil)`).
// A keyword argument naming the broker's address is no topic list.
std::vector<TopicHit> arg_items(std::string_view region, size_t index, size_t offset) {
  auto pieces = split_args(region);
  if (index >= pieces.size() || connection_keyword(pieces[index])) return {};
  std::string_view p = uni::trim(pieces[index]);
  size_t j = 0;
  while (j < p.size() && is_ident(p[j])) ++j;
  if (j > 0 && !ascii::is_digit(p[0])) {
    const size_t sep = skip_byte_space(p, j);
    if (sep < p.size() && (p[sep] == '=' || p[sep] == ':') &&
        (sep + 1 >= p.size() || std::string_view("=:>").find(p[sep + 1]) == std::string_view::npos))
      p = uni::trim_start(p.substr(sep + 1));
  }
  if (auto built = built_collection(p)) return array_items(*built, offset, true);
  if (p.starts_with("[]")) {
    const size_t brace = p.find('{');
    const std::string_view type = p.substr(2, brace == std::string_view::npos ? 0 : brace - 2);
    if (brace == std::string_view::npos || type.empty() ||
        !std::all_of(type.begin(), type.end(), [](char c) { return is_ident(c) || c == '.'; }))
      return {};
    p = p.substr(brace);
  } else if (!p.starts_with('[')) {
    return {};
  }
  return array_items(p, offset);
}

}  // namespace

std::optional<std::string> accept_symbol(std::string_view word) {
  static constexpr std::string_view kRejected[] = {"do",  "new",   "end",   "let",   "var",   "self",
                                                   "this", "await", "yield", "async", "const", "return"};
  for (std::string_view r : kRejected)
    if (ascii::iequals(word, r)) return std::nullopt;
  if (word.empty() || !(ascii::is_alpha(word[0]) || word[0] == '_' || word[0] == '$')) return std::nullopt;
  auto f = fold_topic(word);
  if (!f) return std::nullopt;
  return std::move(f->name);
}

std::optional<std::string> ident_at(std::string_view text) {
  text = uni::trim_start(text);
  size_t j = 0;
  while (j < text.size() && (ascii::is_alnum(text[j]) || std::string_view("$.:_").find(text[j]) != std::string_view::npos))
    ++j;
  std::string_view piece = last_nonempty(text.substr(0, j), ".:");
  if (piece.empty()) return std::nullopt;
  return accept_symbol(piece);
}

std::optional<DeclaredLine> declared_line(std::string_view text, size_t offset) {
  static constexpr std::string_view kWords[] = {"def ",  "fn ",   "func ",   "function ",
                                                "class ", "void ", "public ", "fun "};
  size_t nl = text.find('\n', std::min(offset, text.size()));
  if (nl == std::string_view::npos) return std::nullopt;
  size_t pos = nl + 1;
  int examined = 0;
  while (pos <= text.size() && examined < 5) {
    size_t e = text.find('\n', pos);
    const size_t line_end = e == std::string_view::npos ? text.size() : e;
    std::string_view line = text.substr(pos, line_end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const bool last = e == std::string_view::npos;
    pos = line_end + 1;
    if (uni::is_blank(line)) {
      if (last) break;
      continue;
    }
    ++examined;
    for (std::string_view w : kWords) {
      auto at = word_at_boundary(line, w);
      if (!at) continue;
      std::string_view after = line.substr(*at + w.size());
      std::optional<std::string> name;
      if (size_t paren = after.find('('); paren != std::string_view::npos) {
        size_t s = paren;
        while (s > 0 && (ascii::is_alnum(after[s - 1]) ||
                         std::string_view("$.:_").find(after[s - 1]) != std::string_view::npos))
          --s;
        std::string_view piece = last_nonempty(after.substr(s, paren - s), ".:");
        if (!piece.empty()) name = accept_symbol(piece);
      }
      if (!name) name = ident_at(after);
      if (name) return DeclaredLine{line, std::move(*name)};
      break;
    }
    if (last) break;
  }
  return std::nullopt;
}

std::vector<TopicHit> scan_guarded(std::string_view text, std::string_view needle, const TopicRule& rule,
                                   code_guard::LazyGuard& guard) {
  std::vector<TopicHit> hits;
  if (needle.empty()) return hits;
  const bool whole_word = rule.kind == RuleKind::Receiver && is_ident(needle[0]);
  // A needle naming a worker module (`include Sidekiq::Job`) must end where
  // the module's name does, not inside a longer one (`Sidekiq::JobUtil`,
  // `Sidekiq::Worker::Options`).
  const bool whole_name = rule.kind == RuleKind::EnclosingSymbol && is_ident(needle.back());
  for (size_t at = text.find(needle); at != std::string_view::npos && hits.size() < kMaxHits;
       at = text.find(needle, at + needle.size())) {
    if (whole_word) {
      const size_t end = at + needle.size();
      if ((at > 0 && is_ident(text[at - 1])) || (end < text.size() && is_ident(text[end]))) continue;
    }
    if (whole_name) {
      const size_t end = at + needle.size();
      if (end < text.size() && (is_ident(text[end]) || text[end] == ':' || text[end] == '.')) continue;
    }
    if (!guard.check(at, code_guard::Predicate::IsCode)) continue;
    TopicHit hit;
    hit.offset = at;
    read_rule(text, at, needle, rule, hit);
    if (hit.topic) hit.expr.reset();
    std::vector<TopicHit> items;
    if (rule.kind == RuleKind::Keyed && !hit.topic && !hit.expr) {
      items = keyed_items(keyed_region(text, at + needle.size(), needle), rule.keys, at);
    } else if (rule.kind == RuleKind::ArgLiteral || rule.kind == RuleKind::KeyedOrArg) {
      // Only the first literal of an argument list is read above; a list
      // of several topics yields them all.
      auto region = opened_region(text, at + needle.size(), needle);
      if (region && !(rule.kind == RuleKind::KeyedOrArg && keyed_literal(region->of(text), rule.keys))) {
        items = arg_items(region->of(text), 0, at);
        // A list of one constant (`subscribe([TOPIC])`) names the topic by
        // that constant, as the bare constant would.
        if (items.size() == 1 && !hit.topic && !hit.expr) hit.expr = std::move(items[0].expr);
        if (items.size() < 2) items.clear();
        // The plural key of an options object (`subscribe({ topics: ['a',
        // 'b'] })`) lists the topics the singular one names.
        if (items.empty() && rule.kind == RuleKind::KeyedOrArg) {
          items = keyed_items(region->of(text), rule.keys, at, "s");
          if (items.size() == 1 && !hit.topic && !hit.expr) hit.expr = std::move(items[0].expr);
          if (items.size() < 2) items.clear();
        }
      }
    }
    if (!items.empty()) {
      for (auto& item : items)
        if (hits.size() < kMaxHits) hits.push_back(std::move(item));
      continue;
    }
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace tarv_code_extractors::queue_topic
