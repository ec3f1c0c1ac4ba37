// Environment variable and .NET configuration reads in code, of any language.
#include "core/src/ascii.h"
#include "parsers/code/extractors/src/kit/code_guard.h"
#include "parsers/code/extractors/src/config/config.h"

namespace tarv_code_extractors::config {

namespace {

namespace ascii = tarv_core::ascii;

struct Read {
  std::string key;
  size_t offset = 0;
  Flavor flavor = Flavor::Env;
};

enum class Take : uint8_t { Literal, Identifier };

struct EnvNeedle {
  std::string_view needle;
  Take take;
};

// Every needle is searched in every file; the groups only say where the
// forms come from. "getenv(" is in two groups and so searched twice.
constexpr EnvNeedle kEnvNeedles[] = {
    // Python
    {"os.environ[", Take::Literal},
    {"os.environ.get(", Take::Literal},
    {"os.getenv(", Take::Literal},
    {"environ[", Take::Literal},
    {"environ.get(", Take::Literal},
    {"getenv(", Take::Literal},
    // JavaScript and TypeScript
    {"process.env.", Take::Identifier},
    {"import.meta.env.", Take::Identifier},
    {"process.env[", Take::Literal},
    {"import.meta.env[", Take::Literal},
    // Rust
    {"std::env::var(", Take::Literal},
    {"env::var(", Take::Literal},
    // Go
    {"os.Getenv(", Take::Literal},
    {"os.LookupEnv(", Take::Literal},
    // Ruby
    {"ENV[", Take::Literal},
    {"ENV.fetch(", Take::Literal},
    {"ENV.fetch!(", Take::Literal},
    // Java, Kotlin, Scala
    {"System.getenv(", Take::Literal},
    // PHP
    {"getenv(", Take::Literal},
    {"$_ENV[", Take::Literal},
    {"$_SERVER[", Take::Literal},
    // C#
    {"Environment.GetEnvironmentVariable(", Take::Literal},
};

constexpr std::string_view kDotnetWords[] = {"IConfiguration", "Microsoft.Extensions.Configuration",
                                             ".Configuration[", ".Configuration.Get"};

bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_word(char c) { return ascii::is_alnum(c) || c == '_'; }

size_t skip_ws(std::string_view s, size_t i) {
  while (i < s.size() && is_ws(s[i])) ++i;
  return i;
}

// Whether the literal that ends before `i` is joined to more text (`"APP_" +
// name`, PHP's `'APP_' . $name`): it is then only the start of the name read.
bool concatenated(std::string_view text, size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size()) return false;
  if (text[i] == '+') return true;
  if (text[i] != '.' || i + 1 >= text.size()) return false;
  const char next = text[i + 1];
  return next == '$' || next == ' ' || next == '\t' || next == '"' || next == '\'';
}

void identifier_reads(std::string_view text, std::string_view needle, std::vector<Read>& out) {
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    size_t i = at + needle.size();
    size_t j = i;
    while (j < text.size() && is_word(text[j])) ++j;
    if (j > i) out.push_back({std::string(text.substr(i, j - i)), at, Flavor::Env});
  }
}

bool mentions_configuration(std::string_view path, std::string_view text) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || !ascii::iequals(path.substr(dot + 1), "cs")) return false;
  for (std::string_view w : kDotnetWords)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

void dotnet_indexers(std::string_view text, std::vector<Read>& out) {
  for (size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
    auto lit = csharp_literal_arg(text, at + 1, "]");
    if (!lit) continue;
    auto recv = dotnet_receiver(text, at, true, 0);
    if (!recv) continue;
    out.push_back({join_setting(recv->prefix, lit->first), at, Flavor::Setting});
  }
}

// For each `<` at `opens` (ascending), the offset just past the `>` that
// brings the count of `<` and `>` back to where it stood before it, or npos
// when a `"`, `;`, line feed or `{` (or the end of the text) comes first.
// One pass serves every opening, where scanning from each would go over the
// same unclosed run once per opening.
std::vector<size_t> generic_ends(std::string_view text, const std::vector<size_t>& opens) {
  std::vector<size_t> ends(opens.size(), std::string_view::npos);
  std::vector<std::pair<size_t, size_t>> open;  // (index into opens, depth it opened at)
  size_t depth = 0, next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (open.empty()) {
      // Nothing is open: only the next opening matters.
      if (next == opens.size()) break;
      i = opens[next];
      depth = 0;
    }
    const char c = text[i];
    if (c == '"' || c == ';' || c == '\n' || c == '{') {
      open.clear();
    } else if (c == '<') {
      ++depth;
      if (next < opens.size() && opens[next] == i) open.emplace_back(next++, depth);
    } else if (c == '>') {
      if (open.back().second == depth) {
        ends[open.back().first] = i + 1;
        open.pop_back();
      }
      --depth;
    }
  }
  return ends;
}

// Where the generic argument list of each `.GetValue<` ends (npos when it
// does not), keyed by the offset of its `<`.
std::vector<std::pair<size_t, size_t>> getvalue_generics(std::string_view text, std::string_view needle) {
  std::vector<size_t> opens;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    if (size_t i = at + needle.size(); i < text.size() && text[i] == '<') opens.push_back(i);
  std::vector<size_t> ends = generic_ends(text, opens);
  std::vector<std::pair<size_t, size_t>> out;
  out.reserve(opens.size());
  for (size_t k = 0; k < opens.size(); ++k) out.emplace_back(opens[k], ends[k]);
  return out;
}

void dotnet_methods(std::string_view text, std::vector<Read>& out) {
  static constexpr std::pair<std::string_view, bool> kMethods[] = {
      {".GetValue", true}, {".GetSection", false}, {".GetRequiredSection", false}, {".GetConnectionString", false}};
  for (const auto& [needle, generic] : kMethods) {
    std::vector<std::pair<size_t, size_t>> generics;
    if (generic) generics = getvalue_generics(text, needle);
    size_t next_generic = 0;
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
      size_t i = at + needle.size();
      if (generic) {
        if (i >= text.size() || text[i] != '<') continue;
        while (generics[next_generic].first < i) ++next_generic;
        i = generics[next_generic].second;
        if (i == std::string_view::npos) continue;
      }
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      if (i >= text.size() || text[i] != '(') continue;
      auto lit = csharp_literal_arg(text, i + 1, "),");
      if (!lit) continue;
      std::string key = needle == ".GetConnectionString" ? "ConnectionStrings:" + lit->first : lit->first;
      auto recv = dotnet_receiver(text, at, false, 0);
      if (!recv) continue;
      out.push_back({join_setting(recv->prefix, key), at + 1, Flavor::Setting});
    }
  }
}

// Before `n`: one `!` or `?` stepped over, then a name or a section call.
std::optional<Receiver> receiver_at(std::string_view text, size_t n, bool strict, int depth) {
  if (n == 0) return std::nullopt;
  size_t p = n;  // exclusive end of what is looked at
  if (text[p - 1] == '!' || text[p - 1] == '?') {
    if (p - 1 == 0) return std::nullopt;
    --p;
  }
  if (text[p - 1] != ')') {
    size_t s = p;
    while (s > 0 && (is_word(text[s - 1]) || text[s - 1] == '@')) --s;
    if (s == p) return std::nullopt;
    std::string norm;
    for (size_t i = s; i < p; ++i)
      if (text[i] != '_' && text[i] != '@') norm.push_back(ascii::lower(text[i]));
    if (norm.ends_with("configuration") || norm.ends_with("config")) return Receiver{std::nullopt, s};
    if (strict || norm.find("section") != std::string::npos) return std::nullopt;
    return Receiver{std::nullopt, s};
  }
  if (depth > 7) return std::nullopt;
  size_t q = p - 1;  // the ')'
  while (q > 0 && is_ws(text[q - 1])) --q;
  if (q == 0 || text[q - 1] != '"') return std::nullopt;
  const size_t close = q - 1;
  size_t open = text.rfind('"', close == 0 ? 0 : close - 1);
  if (close == 0 || open == std::string_view::npos) return std::nullopt;
  std::string literal(text.substr(open + 1, close - open - 1));
  size_t b = open;
  if (b > 0 && text[b - 1] == '@') --b;
  while (b > 0 && is_ws(text[b - 1])) --b;
  if (b == 0 || text[b - 1] != '(') return std::nullopt;
  std::string_view head = text.substr(0, b - 1);
  while (!head.empty() && is_ws(head.back())) head.remove_suffix(1);
  size_t dot;
  if (head.ends_with(".GetRequiredSection"))
    dot = head.size() - std::string_view(".GetRequiredSection").size();
  else if (head.ends_with(".GetSection"))
    dot = head.size() - std::string_view(".GetSection").size();
  else
    return std::nullopt;
  auto inner = dotnet_receiver(text, dot, false, depth + 1);
  if (!inner) return std::nullopt;
  return Receiver{join_setting(inner->prefix, literal), inner->start};
}

}  // namespace

std::vector<std::string_view> read_needles() {
  std::vector<std::string_view> out;
  for (const EnvNeedle& n : kEnvNeedles) out.push_back(n.needle);
  for (std::string_view w : kDotnetWords) out.push_back(w);
  return out;
}

std::string join_setting(const std::optional<std::string>& prefix, std::string_view segment) {
  if (!prefix) return std::string(segment);
  return *prefix + ":" + std::string(segment);
}

std::optional<std::pair<std::string, size_t>> csharp_literal_arg(std::string_view text, size_t pos,
                                                                 std::string_view closers) {
  size_t i = skip_ws(text, pos);
  if (i < text.size() && text[i] == '@') ++i;
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  size_t close = text.find('"', i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  size_t j = skip_ws(text, close + 1);
  if (j >= text.size() || closers.find(text[j]) == std::string_view::npos) return std::nullopt;
  return std::pair(std::string(text.substr(i + 1, close - i - 1)), j);
}

std::optional<Receiver> dotnet_receiver(std::string_view text, size_t n, bool strict, int depth) {
  if (!strict) {
    while (n > 0 && is_ws(text[n - 1])) --n;
    if (n == 0) return std::nullopt;
  }
  return receiver_at(text, n, strict, depth);
}

std::vector<std::pair<std::string, size_t>> capture_first_string_arg(std::string_view text, std::string_view needle) {
  std::vector<std::pair<std::string, size_t>> out;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    size_t i = at + needle.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'' && text[i] != '`')) continue;
    const char q = text[i];
    for (size_t j = i + 1; j < text.size(); ++j) {
      if (text[j] == '\\') {
        ++j;
        continue;
      }
      if (text[j] == q) {
        if (!concatenated(text, j + 1)) out.emplace_back(std::string(text.substr(i + 1, j - i - 1)), at);
        break;
      }
    }
  }
  return out;
}

ConfigNodes extract_config_reads(std::string_view text, std::string_view path, NodeId module, RepoId repo) {
  std::vector<Read> reads;
  for (const EnvNeedle& n : kEnvNeedles) {
    if (n.take == Take::Identifier) {
      identifier_reads(text, n.needle, reads);
      continue;
    }
    for (auto& [key, offset] : capture_first_string_arg(text, n.needle))
      reads.push_back({std::move(key), offset, Flavor::Env});
  }
  if (mentions_configuration(path, text)) {
    dotnet_indexers(text, reads);
    dotnet_methods(text, reads);
  }

  code_guard::LazyGuard guard(path, text);
  std::vector<ConfigDef> defs;
  std::vector<std::pair<NodeId, size_t>> anchors;
  for (Read& r : reads) {
    if (!guard.check(r.offset, code_guard::Predicate::IsCode)) continue;
    ConfigDef def{std::move(r.key), std::nullopt, std::string(), r.flavor};
    if (!accepts(def.flavor, def)) continue;
    anchors.emplace_back(node_id(repo, def), r.offset);
    defs.push_back(std::move(def));
  }
  guard.report("config");
  ConfigNodes out = build_nodes(std::move(defs), Side::Read, module, repo);
  out.anchors = std::move(anchors);
  return out;
}

}  // namespace tarv_code_extractors::config
