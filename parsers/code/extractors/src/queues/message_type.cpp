#include "parsers/code/extractors/src/queues/message_type.h"

#include <algorithm>
#include <iterator>

#include "core/src/ascii.h"
#include "core/src/unicode.h"

namespace tarv_code_extractors::queues {

namespace ascii = tarv_core::ascii;
namespace uni = tarv_core::unicode;

namespace {

constexpr std::string_view kPrefixes[] = {"Message<",       "ConsumerRecord<", "ProducerRecord<", "ConsumeResult<",
                                          "KafkaTemplate<", "KafkaProducer<",  "KafkaConsumer<",  "IProducer<",
                                          "IConsumer<",     "ProducerBuilder<", "ConsumerBuilder<"};

constexpr std::string_view kTransportPackages[] = {
    "nats", "jetstream", "kafka", "sarama", "amqp",  "amqp091", "mqtt", "sqs",  "sns",    "pubsub",
    "azservicebus", "aws", "types", "redis", "bytes", "http",  "sync", "time", "strings", "errors",
    "sql", "json", "url", "os", "io", "fmt", "context", "tls", "log", "slog"};

constexpr std::string_view kNotMessages[] = {"Msg",      "Conn",     "Header",     "Reader",          "Writer",
                                             "Config",   "Client",   "Server",     "Message",         "Options",
                                             "Request",  "Delivery", "Response",   "Publishing",      "ProducerMessage",
                                             "ConsumerMessage"};

bool word_byte(char c) { return ascii::is_alnum(c) || c == '_'; }

template <size_t N>
bool in(const std::string_view (&list)[N], std::string_view w) {
  return std::find(std::begin(list), std::end(list), w) != std::end(list);
}

std::vector<TypeCandidate> scan_struct_literals(std::string_view w) {
  std::vector<TypeCandidate> out;
  size_t i = 0;
  while ((i = w.find('{', i)) != std::string_view::npos) {
    size_t s = i;
    while (s > 0 && (word_byte(w[s - 1]) || w[s - 1] == '.')) --s;
    std::string_view run = w.substr(s, i - s);
    const bool lead_ok = s == 0 || ascii::is_space(w[s - 1]) || w[s - 1] == '\f' ||
                         std::string_view("&(,=").find(w[s - 1]) != std::string_view::npos;
    const size_t dot = run.find('.');
    bool ok = lead_ok && !run.empty() && std::count(run.begin(), run.end(), '.') == 1;
    std::string_view pkg, type;
    if (ok) {
      pkg = run.substr(0, dot);
      type = run.substr(dot + 1);
      ok = !pkg.empty() && ascii::is_lower(pkg[0]) && !type.empty() && ascii::is_upper(type[0]) &&
           !in(kTransportPackages, pkg) && !in(kNotMessages, type);
    }
    std::optional<std::string> simple = ok ? simple_type(type) : std::nullopt;
    if (!simple) {
      ++i;
      continue;
    }
    out.push_back({s, std::string(run), std::move(*simple)});
    long depth = 0;
    size_t j = i;
    for (; j < w.size(); ++j) {
      if (w[j] == '{') ++depth;
      else if (w[j] == '}' && --depth == 0) break;
    }
    i = j + 1;
  }
  return out;
}

// The offset just past the bracketed run that opens at `open`, strings
// skipped; none when it does not close within `limit`.
std::optional<size_t> past_brackets(std::string_view t, size_t open, size_t limit) {
  long depth = 0;
  for (size_t i = open; i < t.size() && i < limit; ++i) {
    const char c = t[i];
    if (c == '"' || c == '\'' || c == '`') {
      for (++i; i < t.size() && t[i] != c; ++i)
        if (t[i] == '\\') ++i;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && --depth == 0) return i + 1;
  }
  return std::nullopt;
}

size_t skip_blank(std::string_view t, size_t i) {
  while (i < t.size() && (ascii::is_space(t[i]) || t[i] == '\f')) ++i;
  return i;
}

// The end of the method or function an annotation at `at` decorates: past
// the closing parenthesis of its parameter list, further annotations passed
// over. None when the annotation is not on a method (a class, a field) or
// the declaration does not close within 400 bytes of the annotations.
std::optional<size_t> annotated_declaration_end(std::string_view t, size_t at) {
  // A call site is no annotation; its own parentheses are no parameter list.
  if (at >= t.size() || t[at] != '@') return std::nullopt;
  size_t i = at;
  while (i < t.size() && t[i] == '@') {
    ++i;
    while (i < t.size() && (word_byte(t[i]) || t[i] == '.')) ++i;
    const size_t after_name = skip_blank(t, i);
    if (after_name < t.size() && t[after_name] == '(') {
      auto past = past_brackets(t, after_name, after_name + 2048);
      if (!past) return std::nullopt;
      i = *past;
    }
    i = skip_blank(t, i);
  }
  const size_t limit = std::min(t.size(), i + 400);
  for (size_t j = i; j < limit; ++j) {
    const char c = t[j];
    if (c == ';' || c == '{' || c == '}' || c == '=') return std::nullopt;
    if (c == '(') return past_brackets(t, j, j + 2048);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> simple_type(std::string_view text) {
  std::string_view t = uni::trim(text.substr(0, text.find('<')));
  while (!t.empty() && (t.back() == '?' || t.back() == '[' || t.back() == ']')) t.remove_suffix(1);
  t = uni::trim_end(t);
  size_t cut = t.find_last_of(".:");
  std::string_view last = cut == std::string_view::npos ? t : t.substr(cut + 1);
  if (last.empty() || last.size() > 64 || !(ascii::is_alpha(last[0]) || last[0] == '_')) return std::nullopt;
  if (!std::all_of(last.begin(), last.end(), word_byte)) return std::nullopt;
  return std::string(last);
}

std::vector<TypeCandidate> scan_generic(std::string_view text) {
  std::vector<TypeCandidate> out;
  for (std::string_view prefix : kPrefixes) {
    for (size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
      if (at > 0 && word_byte(text[at - 1])) continue;
      const size_t open = at + prefix.size() - 1;
      long depth = 1;
      size_t last_start = open + 1;
      std::optional<size_t> close;
      for (size_t j = open + 1; j < text.size() && j <= open + 513; ++j) {
        const char c = text[j];
        if (std::string_view("\n\"();{}").find(c) != std::string_view::npos) break;
        if (c == '<') ++depth;
        else if (c == ',' && depth == 1) last_start = j + 1;
        else if (c == '>' && --depth == 0) {
          close = j;
          break;
        }
      }
      if (!close) continue;
      std::string_view raw = uni::trim(text.substr(last_start, *close - last_start));
      if (auto simple = simple_type(raw)) out.push_back({at, std::string(raw), std::move(*simple)});
    }
  }
  return out;
}

const TypeCandidate* nearest(std::span<const TypeCandidate> candidates, size_t target) {
  const TypeCandidate* best = nullptr;
  size_t best_dist = 0;
  for (const auto& c : candidates) {
    const size_t d = c.offset > target ? c.offset - target : target - c.offset;
    if (!best || d < best_dist || (d == best_dist && c.offset < best->offset)) {
      best = &c;
      best_dist = d;
    }
  }
  return best;
}

const TypeCandidate* FileTypes::nearest(size_t target) {
  if (!by_offset_) {
    by_offset_ = scan_generic(text_);
    std::stable_sort(by_offset_->begin(), by_offset_->end(),
                     [](const TypeCandidate& a, const TypeCandidate& b) { return a.offset < b.offset; });
  }
  const auto& all = *by_offset_;
  auto at_offset = [&](size_t offset) {
    return std::lower_bound(all.begin(), all.end(), offset,
                            [](const TypeCandidate& c, size_t o) { return c.offset < o; });
  };
  const auto after = at_offset(target);
  const TypeCandidate* best = after == all.end() ? nullptr : &*after;
  if (after != all.begin()) {
    const TypeCandidate& before = *at_offset(std::prev(after)->offset);
    if (!best || target - before.offset <= best->offset - target) best = &before;
  }
  return best;
}

std::optional<MessageType> message_type_at(std::string_view text, std::span<const size_t> offsets) {
  FileTypes file(text);
  return message_type_at(text, offsets, file);
}

std::optional<MessageType> message_type_at(std::string_view text, std::span<const size_t> offsets, FileTypes& file) {
  auto make = [](const TypeCandidate& c, std::string_view form, std::string_view window) {
    return MessageType{c.type, c.raw, std::string(form), std::string(window)};
  };
  // Whether some site is not an annotated method: only such a site lets the
  // whole file speak for the node.
  bool undeclared_site = offsets.empty();
  for (size_t raw_offset : offsets) {
    const size_t offset = std::min(raw_offset, text.size());
    size_t begin = uni::floor_char_boundary(text, offset > 600 ? offset - 600 : 0);
    size_t end = uni::ceil_char_boundary(text, std::min(text.size(), offset + 400));
    // An annotation's message type is in the method it decorates: the code
    // before it, and after that method's parameters, belongs to its neighbours.
    if (auto declared = annotated_declaration_end(text, offset)) {
      begin = offset;
      end = *declared;
    } else {
      undeclared_site = true;
    }
    std::string_view window = text.substr(begin, end - begin);
    const size_t site = offset - begin;
    auto generic = scan_generic(window);
    if (const auto* c = nearest(generic, site)) return make(*c, "generic", "near");
    auto literals = scan_struct_literals(window);
    if (const auto* c = nearest(literals, site)) return make(*c, "struct_literal", "near");
  }
  if (!undeclared_site) return std::nullopt;
  if (const auto* c = file.nearest(offsets.empty() ? 0 : offsets[0])) return make(*c, "generic", "file");
  return std::nullopt;
}

}  // namespace tarv_code_extractors::queues
