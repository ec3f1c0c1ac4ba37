// The call-form interpreter: arguments, named literals and key shapings.
#include <algorithm>

#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/secrets_flags/secrets_flags.h"

namespace tarv_code_extractors::secrets_flags {

namespace {

namespace ascii = tarv_core::ascii;

constexpr size_t kArgWindow = 2048;

bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_word(char c) { return ascii::is_alnum(c) || c == '_'; }
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

size_t skip_ws(std::string_view s, size_t i) {
  while (i < s.size() && is_ws(s[i])) ++i;
  return i;
}

// The offset of the quote that closes the literal opened at `open`, a
// backslash making the next byte ordinary.
std::optional<size_t> closing_quote(std::string_view s, size_t open) {
  const char q = s[open];
  for (size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == q) return i;
  }
  return std::nullopt;
}

// The content of an argument that is one string literal.
std::optional<std::string> literal_arg(std::string_view arg) {
  arg = tarv_core::unicode::trim(arg);
  if (arg.size() < 2 || !is_quote(arg[0])) return std::nullopt;
  auto close = closing_quote(arg, 0);
  if (!close || *close != arg.size() - 1) return std::nullopt;
  return std::string(arg.substr(1, arg.size() - 2));
}

std::string join_mount(std::string_view mount, std::string_view key) {
  while (!mount.empty() && mount.front() == '/') mount.remove_prefix(1);
  while (!mount.empty() && mount.back() == '/') mount.remove_suffix(1);
  while (!key.empty() && key.front() == '/') key.remove_prefix(1);
  std::string out(mount);
  out.push_back('/');
  out += key;
  return out;
}

std::optional<std::string> apply_rule(const CallForm& form, std::string_view text, size_t open,
                                      const std::vector<std::string_view>& args, size_t after) {
  const ArgRule& r = form.rule;
  switch (r.tag) {
    case ArgRule::Tag::Positional:
      if (r.index < args.size()) return literal_arg(args[r.index]);
      return std::nullopt;
    case ArgRule::Tag::Named:
    case ArgRule::Tag::NamedOrFirst: {
      std::string_view inside = text.substr(open + 1, after - open - 2);
      if (auto v = named_literal(inside, r.names)) return v;
      if (r.tag == ArgRule::Tag::NamedOrFirst && !args.empty()) return literal_arg(args[0]);
      return std::nullopt;
    }
    case ArgRule::Tag::SecondOrFirst:
      if (args.size() >= 2)
        if (auto v = literal_arg(args[1])) return v;
      if (!args.empty()) return literal_arg(args[0]);
      return std::nullopt;
    case ArgRule::Tag::Chained: {
      if (args.empty()) return std::nullopt;
      auto mount = literal_arg(args[0]);
      if (!mount) return std::nullopt;
      size_t i = skip_ws(text, after);
      if (text.substr(i).substr(0, r.then.size()) != r.then) return std::nullopt;
      auto chained = split_args(text.substr(i + r.then.size() - 1));
      if (!chained || r.index >= chained->first.size()) return std::nullopt;
      auto path = literal_arg(chained->first[r.index]);
      if (!path) return std::nullopt;
      return join_mount(*mount, *path);
    }
  }
  return std::nullopt;
}

// Where the argument list of a type-name needle starts, if one follows.
std::optional<size_t> type_list_start(std::string_view text, size_t i) {
  i = skip_ws(text, i);
  if (i >= text.size()) return std::nullopt;
  if (text[i] == '(' && i + 1 < text.size() && text[i + 1] == ')') {
    size_t j = skip_ws(text, i + 2);
    if (j < text.size() && text[j] == '{') return j;
  }
  if (text[i] == '(' || text[i] == '{') return i;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> plain(std::string_view literal) { return std::string(literal); }

std::optional<std::string> vault_path(std::string_view literal) {
  while (!literal.empty() && literal.front() == '/') literal.remove_prefix(1);
  if (literal.find('/') == std::string_view::npos) return std::nullopt;
  return std::string(literal);
}

std::optional<std::string> aws_ref(std::string_view literal) {
  if (literal.starts_with("arn:"))
    if (size_t at = literal.find(":secret:"); at != std::string_view::npos)
      return std::string(literal.substr(at + 8));
  return std::string(literal);
}

std::optional<std::string> gcp_ref(std::string_view literal) {
  size_t at = literal.find("/versions/");
  return std::string(at == std::string_view::npos ? literal : literal.substr(0, at));
}

std::optional<std::pair<std::vector<std::string_view>, size_t>> split_args(std::string_view s) {
  if (s.empty() || (s[0] != '(' && s[0] != '[' && s[0] != '{')) return std::nullopt;
  const size_t limit = std::min(s.size(), kArgWindow);
  std::vector<std::string_view> args;
  size_t depth = 0, arg_start = 1;
  for (size_t i = 0; i < limit; ++i) {
    const char c = s[i];
    if (is_quote(c) && depth >= 1) {
      auto close = closing_quote(s.substr(0, limit), i);
      if (!close) return std::nullopt;
      i = *close;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ',' && depth == 1) {
      args.push_back(s.substr(arg_start, i - arg_start));
      arg_start = i + 1;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 1) {
        std::string_view last = s.substr(arg_start, i - arg_start);
        if (!tarv_core::unicode::is_blank(last) || !args.empty()) args.push_back(last);
        return std::pair(std::move(args), i + 1);
      }
      --depth;
    }
  }
  return std::nullopt;
}

std::optional<std::string> named_literal(std::string_view text, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    size_t from = 0;
    for (;;) {
      size_t at = text.find(name, from);
      if (at == std::string_view::npos) break;
      from = at + 1;
      size_t i = at + name.size();
      if (at > 0) {
        const char before = text[at - 1];
        if (is_word(before)) continue;
        if (before == '\'' || before == '"') {
          if (i >= text.size() || text[i] != before) continue;
          ++i;
        } else if (i < text.size() && is_word(text[i])) {
          continue;
        }
      } else if (i < text.size() && is_word(text[i])) {
        continue;
      }
      i = skip_ws(text, i);
      if (i >= text.size() || (text[i] != ':' && text[i] != '=')) continue;
      if (i + 1 < text.size() && text[i + 1] == text[i]) continue;
      i = skip_ws(text, i + 1);
      while (i < text.size() && text[i] == '&') ++i;
      // A wrapping call: a name (dots allowed) right before the first `(`.
      // Only the name is walked; searching for the `(` itself would cross
      // the rest of the list once per candidate.
      size_t callee_end = i;
      while (callee_end < text.size() && (is_word(text[callee_end]) || text[callee_end] == '.')) ++callee_end;
      if (callee_end > i && callee_end < text.size() && text[callee_end] == '(') i = callee_end + 1;
      i = skip_ws(text, i);
      if (i >= text.size() || !is_quote(text[i])) continue;
      auto close = closing_quote(text, i);
      if (!close) continue;
      size_t j = skip_ws(text, *close + 1);
      if (j < text.size() && std::string_view(")],;}").find(text[j]) == std::string_view::npos) continue;
      return std::string(text.substr(i + 1, *close - i - 1));
    }
  }
  return std::nullopt;
}

std::vector<Hit> scan(std::string_view text, std::span<const CallForm> table, code_guard::LazyGuard& guard) {
  std::vector<Hit> hits;
  std::optional<std::string> lowered;
  for (const CallForm& form : table) {
    size_t at = text.find(form.needle);
    if (at == std::string_view::npos) continue;
    if (!lowered) lowered = ascii::lower(text);
    if (std::none_of(form.hints.begin(), form.hints.end(),
                     [&](std::string_view h) { return lowered->find(h) != std::string::npos; }))
      continue;
    for (; at != std::string_view::npos; at = text.find(form.needle, at + form.needle.size())) {
      if (!guard.check(at, code_guard::Predicate::IsCode)) continue;
      const size_t end = at + form.needle.size();
      std::optional<size_t> open;
      if (form.needle.ends_with('('))
        open = end - 1;
      else
        open = type_list_start(text, end);
      if (!open) continue;
      auto args = split_args(text.substr(*open));
      if (!args) continue;
      auto key = apply_rule(form, text, *open, args->first, *open + args->second);
      if (!key) continue;
      if (!form.mount_names.empty()) {
        std::string_view inside = text.substr(*open + 1, args->second - 2);
        if (auto mount = named_literal(inside, form.mount_names)) key = join_mount(*mount, *key);
      }
      auto shaped = form.shaping(*key);
      if (!shaped) continue;
      hits.push_back({std::move(*shaped), form.provider, at});
    }
  }
  return hits;
}

ConfigNodes extract_secret_refs(std::string_view text, std::string_view path, NodeId module, RepoId repo) {
  code_guard::LazyGuard guard(path, text);
  std::vector<Hit> hits = scan(text, secret_table(), guard);
  guard.report("secrets");
  std::vector<config::ConfigDef> defs;
  defs.reserve(hits.size());
  for (Hit& h : hits)
    defs.push_back({std::move(h.key), std::nullopt, std::string(h.provider), config::Flavor::Secret});
  return config::build_nodes(std::move(defs), config::Side::Read, module, repo);
}

ConfigNodes extract_feature_flags(std::string_view text, std::string_view path, NodeId module, RepoId repo) {
  code_guard::LazyGuard guard(path, text);
  std::vector<Hit> hits = scan(text, flag_table(), guard);
  guard.report("flags");
  std::vector<config::ConfigDef> defs;
  std::vector<std::pair<NodeId, size_t>> anchors;
  for (Hit& h : hits) {
    config::ConfigDef d{std::move(h.key), std::nullopt, std::string(h.provider), config::Flavor::Flag};
    if (config::accepts(d.flavor, d)) anchors.emplace_back(config::node_id(repo, d), h.offset);
    defs.push_back(std::move(d));
  }
  ConfigNodes out = config::build_nodes(std::move(defs), config::Side::Read, module, repo);
  out.anchors = std::move(anchors);
  return out;
}

}  // namespace tarv_code_extractors::secrets_flags
