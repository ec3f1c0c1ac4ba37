#include "parsers/code/extractors/src/eventbus/gates.h"

#include <algorithm>

#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/queue_frameworks.h"

namespace tarv_code_extractors::eventbus {

namespace ascii = tarv_core::ascii;
namespace uni = tarv_core::unicode;

namespace {

constexpr std::string_view kConstructors[] = {"EventEmitter", "EventEmitter2", "EventTarget",       "Emitter",
                                              "mitt",         "createNanoEvents", "AsyncIOEventEmitter"};
constexpr std::string_view kEmitterLibraries[] = {"events",    "node:events", "eventemitter2", "eventemitter3",
                                                  "mitt",      "nanoevents",  "tiny-emitter",  "@nestjs/event-emitter"};
constexpr std::string_view kBusLibraries[] = {"graphql-subscriptions", "pubsub-js", "@nestjs/cqrs", "wisper",
                                              "dromvale/eventbus", "asaskevich/eventbus"};
constexpr std::string_view kKeywords[] = {"return", "await", "yield", "new",   "throw", "else",  "do",     "then",
                                          "case",   "in",    "not",   "and",   "or",    "if",    "elif",   "while",
                                          "for",    "print", "echo",  "puts",  "typeof", "unless", "until", "when",
                                          "go",     "defer", "delete", "raise", "assert"};
constexpr std::string_view kModifiers[] = {"*",       "get",     "set",      "async",    "public",
                                           "static",  "export",  "private",  "default",  "override",
                                           "readonly", "abstract", "protected"};
constexpr std::string_view kDeclWords[] = {"fn", "def", "fun", "defp", "func", "function"};

template <size_t N>
bool in(const std::string_view (&list)[N], std::string_view w) {
  return std::find(std::begin(list), std::end(list), w) != std::end(list);
}

bool ident(char c) { return ascii::is_alnum(c) || c == '_' || c == '$'; }
bool byte_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct Receiver {
  std::string_view text;
  bool call = false;
};

// The receiver that ends before the dot at `d`; nothing for an unbalanced ")".
std::optional<Receiver> receiver_at(std::string_view text, size_t d) {
  size_t p = std::min(d, text.size());
  while (p > 0 && (byte_space(text[p - 1]) || text[p - 1] == '!' || text[p - 1] == '?')) --p;
  bool call = false;
  if (p > 0 && text[p - 1] == ')') {
    long depth = 0;
    size_t q = p;
    bool closed = false;
    while (q > 0) {
      --q;
      if (text[q] == ')') ++depth;
      else if (text[q] == '(' && --depth == 0) {
        closed = true;
        break;
      }
    }
    if (!closed) return std::nullopt;
    p = q;
    call = true;
  }
  size_t s = p;
  while (s > 0 && ident(text[s - 1])) --s;
  return Receiver{text.substr(s, p - s), call};
}

std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size()) {
      auto d = uni::decode(s, i);
      if (!uni::is_white_space(d.cp)) break;
      i += d.len;
    }
    size_t b = i;
    while (i < s.size()) {
      auto d = uni::decode(s, i);
      if (uni::is_white_space(d.cp)) break;
      i += d.len;
    }
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

bool quoted_at(std::string_view text, size_t at, size_t len, char q) {
  return at > 0 && text[at - 1] == q && at + len < text.size() && text[at + len] == q;
}

}  // namespace

bool is_bus_receiver(std::string_view receiver, bool call) {
  while (!receiver.empty() && (receiver[0] == '$' || receiver[0] == '@' || receiver[0] == '_'))
    receiver.remove_prefix(1);
  if (receiver.empty()) return false;
  const std::string r = ascii::lower(receiver);
  for (std::string_view end : {"bus", "pubsub", "emitter", "mediator", "publisher", "dispatcher"})
    if (r.ends_with(end)) return true;
  return !call && (r.ends_with("events") || r.ends_with("notifications"));
}

bool import_position(std::string_view text, size_t quote) {
  size_t p = quote;
  while (p > 0 && byte_space(text[p - 1])) --p;
  if (p == 0) return false;
  std::string_view before = text.substr(0, p);
  if (before.ends_with("require(") || before.ends_with("import(")) return true;
  for (std::string_view w : {"from", "import"}) {
    if (!before.ends_with(w)) continue;
    const size_t s = before.size() - w.size();
    if (s == 0 || !ident(before[s - 1])) return true;
  }
  return false;
}

bool is_declaration(std::string_view text, size_t s, size_t needle_end) {
  const size_t nl = s == 0 ? std::string_view::npos : text.rfind('\n', s - 1);
  std::string_view line = uni::trim(text.substr(nl == std::string_view::npos ? 0 : nl + 1, s - (nl == std::string_view::npos ? 0 : nl + 1)));
  const auto words = words_of(line);
  std::optional<std::string_view> w;
  if (!words.empty()) w = words.back();
  if (w && in(kDeclWords, *w)) return true;
  if (line.size() >= 5 && (line.starts_with("func ") || line.starts_with("func(")) && line.ends_with(')')) return true;
  long depth = 1;
  size_t i = needle_end;
  for (; i < text.size() && depth > 0; ++i) {
    if (text[i] == '(') ++depth;
    else if (text[i] == ')') --depth;
  }
  if (depth > 0) return false;
  std::string_view r = uni::trim_start(text.substr(i));
  std::string_view r2 = r;
  while (!r2.empty()) {
    const char c = r2[0];
    if (ascii::is_alnum(c) || c == ' ' || c == '$' || c == ',' || c == '.' || c == '_') {
      r2.remove_prefix(1);
      continue;
    }
    std::string_view t = uni::trim_start(r2);
    if (t.size() == r2.size()) break;
    r2 = t;
  }
  if (w && !w->empty()) {
    const char f = w->front(), b = w->back();
    const bool head = (ascii::is_alpha(f) || f == '_' || f == '$') &&
                      (ascii::is_alnum(b) || std::string_view("_$&*>?]").find(b) != std::string_view::npos) &&
                      !in(kKeywords, *w);
    if (head && (r2.starts_with('{') || r2.starts_with(';') || r2.starts_with("=>"))) return true;
  }
  if (std::all_of(words.begin(), words.end(), [](std::string_view x) { return in(kModifiers, x); }))
    return r.starts_with(':') || r.starts_with('{');
  return false;
}

const std::string& VerbCtx::lower(std::string_view text) {
  if (!lowered) lowered = ascii::lower(text);
  return *lowered;
}

bool VerbCtx::has_bus_library(std::string_view text) {
  if (bus_library == Tri::Unset) {
    const std::string& l = lower(text);
    bus_library = std::any_of(std::begin(kBusLibraries), std::end(kBusLibraries),
                              [&](std::string_view w) { return l.find(w) != std::string::npos; })
                      ? Tri::Yes
                      : Tri::No;
  }
  return bus_library == Tri::Yes;
}

bool VerbCtx::has_broker(std::string_view text) {
  if (broker_seen == Tri::Unset) {
    const std::string& l = lower(text);
    const auto& words = queues::broker_signals();
    broker_seen = std::any_of(words.begin(), words.end(), [&](std::string_view w) { return l.find(w) != std::string::npos; })
                      ? Tri::Yes
                      : Tri::No;
  }
  return broker_seen == Tri::Yes;
}

bool VerbCtx::emitter_lib(std::string_view text) {
  if (emitter_import != Tri::Unset) return emitter_import == Tri::Yes;
  bool yes = false;
  for (std::string_view m : kEmitterLibraries) {
    for (char q : {'\'', '"'}) {
      for (size_t at = text.find(m); !yes && at != std::string_view::npos; at = text.find(m, at + 1))
        yes = quoted_at(text, at, m.size(), q) && import_position(text, at - 1);
    }
    if (yes) break;
  }
  for (size_t s = 0; !yes && s < text.size();) {
    size_t e = text.find('\n', s);
    if (e == std::string_view::npos) e = text.size();
    std::string_view line = uni::trim_start(text.substr(s, e - s));
    if (line.ends_with('\r')) line.remove_suffix(1);
    for (std::string_view w : {"from pyee", "import pyee"})
      if (line.starts_with(w) && (line.size() == w.size() || !ident(line[w.size()]))) yes = true;
    s = e + 1;
  }
  emitter_import = yes ? Tri::Yes : Tri::No;
  return yes;
}

bool VerbCtx::subclass(std::string_view text) {
  if (emitter_subclass != Tri::Unset) return emitter_subclass == Tri::Yes;
  bool base_seen = false;
  std::optional<bool> answer;
  for (size_t at = text.find("extends"); !answer && at != std::string_view::npos; at = text.find("extends", at + 1)) {
    if ((at > 0 && ident(text[at - 1])) || at + 7 >= text.size() || !byte_space(text[at + 7])) continue;
    size_t i = at + 7;
    while (i < text.size() && byte_space(text[i])) ++i;
    size_t b = i;
    while (i < text.size() && (ascii::is_alnum(text[i]) || text[i] == '$' || text[i] == '.' || text[i] == '_')) ++i;
    std::string_view run = text.substr(b, i - b);
    std::string_view last = run.substr(run.rfind('.') == std::string_view::npos ? 0 : run.rfind('.') + 1);
    if (last == "EventTarget") answer = true;
    else if (last == "Emitter" || last == "EventEmitter" || last == "EventEmitter2") base_seen = true;
  }
  for (size_t s = 0; !answer && s < text.size();) {
    size_t e = text.find('\n', s);
    if (e == std::string_view::npos) e = text.size();
    std::string_view line = uni::trim_start(text.substr(s, e - s));
    s = e + 1;
    if (!line.starts_with("class ")) continue;
    size_t open = line.find('(', 6);
    if (open == std::string_view::npos) continue;
    size_t close = line.find(')', open);
    if (close == std::string_view::npos) continue;
    std::string_view bases = line.substr(open + 1, close - open - 1);
    for (size_t b = 0; b <= bases.size();) {
      size_t c = bases.find(',', b);
      if (c == std::string_view::npos) c = bases.size();
      std::string_view base = uni::trim(bases.substr(b, c - b));
      std::string_view last = base.substr(base.rfind('.') == std::string_view::npos ? 0 : base.rfind('.') + 1);
      if (last == "EventEmitter" || last == "AsyncIOEventEmitter") {
        answer = emitter_lib(text);
        break;
      }
      b = c + 1;
    }
  }
  if (!answer) answer = base_seen && emitter_lib(text);
  emitter_subclass = *answer ? Tri::Yes : Tri::No;
  return *answer;
}

bool VerbCtx::microservices(std::string_view text) {
  if (nest_microservices == Tri::Unset) {
    constexpr std::string_view kWord = "@nestjs/microservices";
    bool yes = false;
    for (char q : {'\'', '"'})
      for (size_t at = text.find(kWord); !yes && at != std::string_view::npos; at = text.find(kWord, at + 1))
        yes = quoted_at(text, at, kWord.size(), q);
    nest_microservices = yes ? Tri::Yes : Tri::No;
  }
  return nest_microservices == Tri::Yes;
}

const std::vector<std::pair<std::string, bool>>& VerbCtx::emitter_instances(std::string_view text) {
  if (instances) return *instances;
  instances.emplace();
  for (std::string_view c : kConstructors) {
    for (size_t at = text.find(c); at != std::string_view::npos; at = text.find(c, at + 1)) {
      const size_t after = at + c.size();
      if ((at > 0 && ident(text[at - 1])) || after >= text.size() || (text[after] != '<' && text[after] != '('))
        continue;
      size_t s = at;
      while (s >= 2 && text[s - 1] == '.' && ident(text[s - 2])) {
        s -= 1;
        while (s > 0 && ident(text[s - 1])) --s;
      }
      if (s == 0) continue;
      size_t p = s;
      while (p > 0 && byte_space(text[p - 1])) --p;
      bool made_with_new = false;
      if (p > 3 && text.substr(p - 3, 3) == "new" && !ident(text[p - 4])) {
        p -= 3;
        while (p > 0 && byte_space(text[p - 1])) --p;
        made_with_new = true;
      }
      if (p < 2 || text[p - 1] != '=') continue;
      const size_t eq = p - 1;
      if (std::string_view("!%&*+-/<=>?^|").find(text[eq - 1]) != std::string_view::npos) continue;
      size_t chosen = eq;
      long depth = 0;
      for (size_t q = eq; q > 0; --q) {
        const char ch = text[q - 1];
        if (ch == '>') {
          ++depth;
        } else if (ch == '<') {
          if (depth == 0) break;
          --depth;
        } else if (depth == 0) {
          if (ch == ':') {
            chosen = q - 1;
            break;
          }
          if (std::string_view("\n\"'(),;=`{}").find(ch) != std::string_view::npos) break;
        }
      }
      size_t k = chosen;
      while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t' || text[k - 1] == '!' || text[k - 1] == '?')) --k;
      const size_t end = k;
      while (k > 0 && ident(text[k - 1])) --k;
      if (k == end) continue;
      std::pair<std::string, bool> entry{std::string(text.substr(k, end - k)), made_with_new && c == "EventTarget"};
      if (std::find(instances->begin(), instances->end(), entry) == instances->end()) instances->push_back(entry);
    }
  }
  return *instances;
}

GateResult bus_gate(VerbCtx& ctx, std::string_view text, size_t h, std::string_view n) {
  std::string_view after = uni::trim_start(text.substr(std::min(text.size(), h + n.size())));
  if (after.starts_with("new ")) return {std::nullopt, Reject::TypeSite};
  std::optional<size_t> dot;
  size_t s = h;
  if (n.starts_with('.')) {
    dot = h;
  } else {
    while (s > 0 && ident(text[s - 1])) --s;
    if (s > 0 && text[s - 1] == '.') dot = s - 1;
    else if (s >= 2 && text.substr(s - 2, 2) == "::") dot = s - 2;
  }
  if (dot) {
    auto r = receiver_at(text, *dot);
    if (r && is_bus_receiver(r->text, r->call)) return {std::string_view("receiver"), Reject::NoBus};
  } else if (is_declaration(text, s, h + n.size())) {
    return {std::nullopt, Reject::Decl};
  }
  if (ctx.has_bus_library(text)) return {std::string_view("import"), Reject::NoBus};
  return {std::nullopt, Reject::NoBus};
}

GateResult receiver_gate(VerbCtx& ctx, std::string_view text, size_t h, std::string_view n) {
  size_t d;
  if (n.starts_with('.')) d = h;
  else if (h > 0 && text[h - 1] == '.') d = h - 1;
  else return {std::nullopt, Reject::NoBus};
  auto r = receiver_at(text, d);
  if (!r || r->text.empty()) return {std::nullopt, Reject::NoBus};
  const bool ctor_named = ascii::is_upper(r->text[0]) && in(kConstructors, r->text);
  auto fallback = [&]() -> GateResult {
    if (n == ".emit(" && !ctor_named && ctx.microservices(text)) return {std::string_view("microservices"), Reject::NoBus};
    return {std::nullopt, Reject::NoBus};
  };
  if (!ctor_named && is_bus_receiver(r->text, r->call)) return {std::string_view("receiver"), Reject::NoBus};
  if (r->call) return fallback();
  if (r->text == "this" || r->text == "self") {
    if (ctx.subclass(text)) return {std::string_view("subclass"), Reject::NoBus};
    return fallback();
  }
  bool some = false, flagged = false;
  for (const auto& [name, flag] : ctx.emitter_instances(text))
    if (name == r->text) {
      some = true;
      flagged = flagged || flag;
    }
  if (flagged || (some && ctx.emitter_lib(text))) return {std::string_view("bound"), Reject::NoBus};
  return fallback();
}

}  // namespace tarv_code_extractors::eventbus
