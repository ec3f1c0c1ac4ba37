// Events named by their class: a publisher passes a new event object, a
// handler declares the class it handles.
#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/eventbus/eventbus.h"
#include "parsers/code/extractors/src/kit/anchor.h"

namespace tarv_code_extractors::eventbus {

namespace ascii = tarv_core::ascii;
namespace uni = tarv_core::unicode;

namespace {

bool is_word_cp(char32_t cp) {
  if (cp < 0x80) return ascii::is_alnum(static_cast<char>(cp));
  std::string_view gc = uni::general_category(cp);
  return !gc.empty() && (gc[0] == 'L' || gc[0] == 'N');
}

bool is_upper_cp(char32_t cp) {
  if (cp < 0x80) return ascii::is_upper(static_cast<char>(cp));
  return uni::general_category(cp) == "Lu";
}

constexpr std::string_view kEmitterNeedles[] = {"publishEvent(new ", ".publish(new ", ".Publish(new ", ".Send(new ",
                                                ".send(new "};

struct HandlerNeedle {
  std::string_view needle;
  std::optional<char> stop;
};
constexpr HandlerNeedle kHandlerNeedles[] = {{"INotificationHandler<", '>'},
                                             {"IRequestHandler<", '>'},
                                             {"@EventsHandler(", ')'},
                                             {"@EventListener", std::nullopt},
                                             {"@TransactionalEventListener", std::nullopt}};

}  // namespace

std::span<const std::string_view> typed_emitter_needles() { return kEmitterNeedles; }
std::span<const std::string_view> typed_handler_needles() {
  static const std::vector<std::string_view> needles = [] {
    std::vector<std::string_view> out;
    for (const HandlerNeedle& h : kHandlerNeedles) out.push_back(h.needle);
    return out;
  }();
  return needles;
}

namespace {

// Steps shared by every type token: a name of 1 to 128 bytes that begins
// with an upper-case letter and holds only letters, digits and "_".
std::optional<std::string> type_name(std::string_view t);
// The name a cut type text gives: trimmed, without ".class", after its
// last "::" and ".", before its first "<".
std::optional<std::string> name_of_cut(std::string_view t);

}  // namespace

std::optional<std::string> extract_type_token(std::string_view text, std::optional<char> stop) {
  std::string_view t = uni::trim_start(text);
  if (stop) {
    size_t cut = t.find_first_of(std::string{',', *stop});
    if (cut == std::string_view::npos) return std::nullopt;
    t = t.substr(0, cut);
  } else {
    size_t i = 0;
    while (i < t.size()) {
      auto d = uni::decode(t, i);
      if (!d.ok || !(is_word_cp(d.cp) || d.cp == '.' || d.cp == ':' || d.cp == '_')) break;
      i += d.len;
    }
    t = t.substr(0, i);
  }
  return name_of_cut(t);
}

namespace {

std::optional<std::string> name_of_cut(std::string_view t) {
  t = uni::trim(t);
  if (t.size() >= 6 && t.ends_with(".class")) t.remove_suffix(6);
  if (size_t at = t.rfind("::"); at != std::string_view::npos) t = t.substr(at + 2);
  if (size_t at = t.rfind('.'); at != std::string_view::npos) t = t.substr(at + 1);
  return type_name(uni::trim(t.substr(0, t.find('<'))));
}

}  // namespace

namespace {

std::optional<std::string> type_name(std::string_view t) {
  if (t.empty() || t.size() > 128) return std::nullopt;
  auto first = uni::decode(t, 0);
  if (!first.ok || !is_upper_cp(first.cp)) return std::nullopt;
  for (size_t i = 0; i < t.size();) {
    auto d = uni::decode(t, i);
    if (!d.ok || !(is_word_cp(d.cp) || d.cp == '_')) return std::nullopt;
    i += d.len;
  }
  return std::string(t);
}

}  // namespace

std::optional<std::string> extract_listener_param_type(std::string_view text) {
  std::string_view rest = text;
  if (rest.starts_with('(')) {
    if (auto name = extract_type_token(rest.substr(1), ')')) return name;
    size_t close = rest.find(')');
    rest = close == std::string_view::npos ? rest : rest.substr(close + 1);
  }
  std::string head;
  size_t s = 0;
  for (int n = 0; n < 4 && s <= rest.size(); ++n) {
    size_t e = rest.find('\n', s);
    std::string_view line = rest.substr(s, (e == std::string_view::npos ? rest.size() : e) - s);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (n) head += '\n';
    head += line;
    if (e == std::string_view::npos) break;
    s = e + 1;
  }
  std::string_view h = head;
  size_t open = h.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view param = h.substr(open + 1);
  param = param.substr(0, std::min(param.find(','), param.find(')')));
  param = uni::trim_start(param);
  size_t end = 0;
  while (end < param.size()) {
    auto d = uni::decode(param, end);
    if (uni::is_white_space(d.cp)) break;
    end += d.len;
  }
  if (end == 0) return std::nullopt;
  return extract_type_token(param.substr(0, end), std::nullopt);
}

TypedSites typed_emitters(std::string_view text) {
  TypedSites out;
  const bool aws_sdk = text.find("@aws-sdk/") != std::string_view::npos;
  for (std::string_view needle : kEmitterNeedles) {
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
      auto name = extract_type_token(text.substr(at + needle.size()), std::nullopt);
      if (!name) continue;
      if (needle == ".send(new " && aws_sdk) {
        if (event_debug()) tarv_core::diag::linef("[eventbus] aws-sdk command skipped type={}", *name);
        continue;
      }
      // A Kafka client's record handed to its producer is a broker send,
      // which the queue scan reads, never an in-process event.
      if (needle == ".send(new " && *name == "ProducerRecord") continue;
      out.emplace_back(std::move(*name), at);
    }
  }
  return out;
}

namespace {

// `extract_type_token` with a stop character, for every occurrence of one
// handler needle. The occurrences before one "," or stop all cut their text
// there, so that end, the last "::" and "." before it, the first "<" after
// those and the white space at both ends of the name are each looked for
// once, not once per occurrence: a file of type lists that never close is
// read once.
class StopTokens {
 public:
  StopTokens(std::string_view text, char stop) : text_(text), stops_{',', stop} {}

  std::optional<std::string> at(size_t from) {
    const size_t s = static_cast<size_t>(uni::trim_start(text_.substr(from)).data() - text_.data());
    if (!cut_ || (*cut_ != npos && *cut_ < s)) {
      cut_ = text_.find_first_of(std::string_view(stops_, 2), s);
      if (*cut_ != npos) {
        trimmed_end_ = uni::trim_end(text_.substr(0, *cut_)).size();
        bare_ = {};
        classed_ = {};
      }
    }
    if (*cut_ == npos || trimmed_end_ <= s) return std::nullopt;
    size_t end = trimmed_end_;
    End* e = &bare_;
    if (end - s >= 6 && text_.substr(0, end).ends_with(".class")) end -= 6, e = &classed_;
    if (!e->known) {
      e->known = true;
      e->colons = end >= 2 ? text_.rfind("::", end - 2) : npos;
      e->dot = end >= 1 ? text_.rfind('.', end - 1) : npos;
    }
    size_t name = s;
    if (e->colons != npos && e->colons >= s) name = e->colons + 2;
    if (e->dot != npos && e->dot >= name) name = e->dot + 1;
    if (!lt_ || *lt_from_ > name || (*lt_ != npos && *lt_ < name)) lt_from_ = name, lt_ = text_.find('<', name);
    const size_t stop = std::min(end, *lt_ == npos ? end : *lt_);
    if (stop <= name) return std::nullopt;
    auto left = ltrim_.try_emplace(name, 0);
    if (left.second)
      left.first->second = static_cast<size_t>(uni::trim_start(text_.substr(name)).data() - text_.data());
    auto right = rtrim_.try_emplace(stop, 0);
    if (right.second) right.first->second = uni::trim_end(text_.substr(0, stop)).size();
    const size_t a = std::min(left.first->second, stop), b = right.first->second;
    if (b <= a) return std::nullopt;
    return type_name(text_.substr(a, b - a));
  }

 private:
  static constexpr size_t npos = std::string_view::npos;
  // The last "::" and "." before one end of the cut text.
  struct End {
    bool known = false;
    size_t colons = npos, dot = npos;
  };
  std::string_view text_;
  char stops_[2];
  std::optional<size_t> cut_;
  size_t trimmed_end_ = 0;
  End bare_, classed_;
  std::optional<size_t> lt_, lt_from_;
  absl::flat_hash_map<size_t, size_t> ltrim_, rtrim_;
};

// `extract_listener_param_type` for every occurrence of a listener needle.
// Its searches (the ")" closing the annotation's arguments, the "(" of the
// method's parameters within the next four lines, the "," or ")" ending the
// first parameter) look up sorted positions instead of reading on, and each
// parameter is read once however many annotations reach it, so a file of
// annotations that never close is read once, not once per annotation.
class ListenerTypes {
 public:
  explicit ListenerTypes(std::string_view text) : text_(text), annotation_(text, ')'), lines_(text) {}

  std::optional<std::string> at(size_t from) {
    size_t rest = from;
    if (from < text_.size() && text_[from] == '(') {
      if (auto name = annotation_.at(from + 1)) return name;
      if (const size_t close = next(closes_, ')', from); close != npos) rest = close + 1;
    }
    // The end of the fourth line from `rest` (its line feed, or the text's end).
    const auto& starts = lines_.starts();
    const size_t line = lines_.line_of(rest);
    const size_t head_end = line + 4 < starts.size() ? starts[line + 4] - 1 : text_.size();
    const size_t open = next(opens_, '(', rest);
    if (open == npos || open >= head_end) return std::nullopt;
    const size_t param_end = std::min({next(commas_, ',', open + 1), next(closes_, ')', open + 1), head_end});
    auto [it, fresh] = params_.try_emplace(std::make_pair(open, param_end));
    if (fresh) it->second = first_param_type(open + 1, param_end);
    return it->second;
  }

 private:
  static constexpr size_t npos = std::string_view::npos;

  // The first position at or after `pos` holding `c`, npos when none.
  size_t next(std::optional<std::vector<size_t>>& at, char c, size_t pos) {
    if (!at) {
      at.emplace();
      for (size_t i = text_.find(c); i != npos; i = text_.find(c, i + 1)) at->push_back(i);
    }
    const auto it = std::lower_bound(at->begin(), at->end(), pos);
    return it == at->end() ? npos : *it;
  }

  // The type read from the first word of [begin, end): its leading run of
  // letters, digits, ".", ":" and "_", as a type token without a stop reads
  // it.
  std::optional<std::string> first_param_type(size_t begin, size_t end) const {
    const std::string_view param = uni::trim_start(text_.substr(begin, end - begin));
    if (param.empty()) return std::nullopt;
    size_t i = 0;
    while (i < param.size()) {
      auto d = uni::decode(param, i);
      if (!d.ok || !(is_word_cp(d.cp) || d.cp == '.' || d.cp == ':' || d.cp == '_')) break;
      i += d.len;
    }
    return name_of_cut(param.substr(0, i));
  }

  std::string_view text_;
  StopTokens annotation_;
  anchor::LineIndex lines_;
  std::optional<std::vector<size_t>> opens_, closes_, commas_;
  std::map<std::pair<size_t, size_t>, std::optional<std::string>> params_;
};

}  // namespace

TypedSites typed_handlers(std::string_view text) {
  TypedSites out;
  for (const HandlerNeedle& h : kHandlerNeedles) {
    std::optional<StopTokens> tokens;
    std::optional<ListenerTypes> listeners;
    for (size_t at = text.find(h.needle); at != std::string_view::npos; at = text.find(h.needle, at + h.needle.size())) {
      const size_t after = at + h.needle.size();
      if (h.stop && !tokens) tokens.emplace(text, *h.stop);
      if (!h.stop && !listeners) listeners.emplace(text);
      auto name = tokens ? tokens->at(after) : listeners->at(after);
      if (name) out.emplace_back(std::move(*name), at);
    }
  }
  return out;
}

}  // namespace tarv_code_extractors::eventbus
