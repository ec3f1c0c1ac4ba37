// Environment definitions from `.env` files and Dockerfile ENV lines.
#include <algorithm>

#include "core/src/ascii.h"
#include "core/src/split.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/manifest_text.h"
#include "parsers/code/extractors/src/config/config.h"

namespace tarv_code_extractors::config {

namespace {

using tarv_core::unicode::trim;

bool is_blank_byte(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

ConfigDef env_def(std::string_view key, std::optional<std::string> value, std::string_view source) {
  return ConfigDef{std::string(key), std::move(value), std::string(source), Flavor::Env};
}

// `k=v k2="v 2" k3` pairs of one ENV line; the scan stops at the first byte
// that is neither a key nor white space.
void read_pairs(std::string_view rest, std::vector<ConfigDef>& out) {
  size_t i = 0;
  for (;;) {
    while (i < rest.size() && is_blank_byte(rest[i])) ++i;
    if (i >= rest.size()) return;
    size_t k = i;
    while (k < rest.size() && (tarv_core::ascii::is_alnum(rest[k]) || rest[k] == '_')) ++k;
    std::string_view key = rest.substr(i, k - i);
    if (k >= rest.size() || rest[k] != '=') {
      if (!key.empty()) out.push_back(env_def(key, std::nullopt, "dockerfile"));
      return;
    }
    size_t v = k + 1, end;
    if (v < rest.size() && (rest[v] == '"' || rest[v] == '\'')) {
      const char q = rest[v];
      end = rest.size();
      for (size_t j = v + 1; j < rest.size(); ++j) {
        if (rest[j] == '\\') {
          ++j;
          continue;
        }
        if (rest[j] == q) {
          end = j + 1;
          break;
        }
      }
    } else {
      // A backslash makes the byte after it ordinary (`Rex\ The\ Dog`), as
      // Docker reads it, so an escaped space does not end the value.
      end = v;
      while (end < rest.size() && !is_blank_byte(rest[end])) end += rest[end] == '\\' ? 2 : 1;
      end = std::min(end, rest.size());
    }
    if (!key.empty()) out.push_back(env_def(key, clean_value(rest.substr(v, end - v)), "dockerfile"));
    i = end;
  }
}

// The offset just past the quote `q` that closes a value opened before
// `from`, or npos; a backslash makes the byte after it ordinary.
size_t closing_quote(std::string_view text, size_t from, char q) {
  for (size_t j = from; j < text.size(); ++j) {
    if (text[j] == '\\') {
      ++j;
      continue;
    }
    if (text[j] == q) return j + 1;
  }
  return std::string_view::npos;
}

// Whether a line reads as a definition of a secret-looking name
// (`API_TOKEN="..."`, `export DB_PASS=...`).
bool defines_secret(std::string_view line) {
  line = trim(line);
  if (line.starts_with("export ")) line.remove_prefix(7);
  size_t eq = line.find('=');
  return eq != std::string_view::npos && is_secret_env_name(trim(line.substr(0, eq)));
}

}  // namespace

std::optional<std::string> clean_value(std::string_view raw) {
  std::string_view v = trim(raw);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  } else if (size_t hash = v.find(" #"); hash != std::string_view::npos) {
    v = v.substr(0, hash);
  }
  v = trim(v);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

ConfigNodes extract_dotenv_defs(std::string_view text, NodeId module, RepoId repo) {
  std::vector<ConfigDef> defs;
  text = tarv_core::unicode::drop_bom(text);
  // A carriage return alone ends a line too, as dotenv loaders read one:
  // else the definitions after it become part of the first one's value.
  std::vector<std::string_view> lines;
  for (std::string_view line : cli::split_lines(text))
    for (std::string_view piece : tarv_core::text::split(line, '\r')) lines.push_back(piece);
  // From this line on no line holds the quote byte (index 0 `"`, 1 `'`), so an
  // unclosed quote is not searched for twice.
  size_t quote_free_from[2] = {lines.size(), lines.size()};
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = trim(lines[n]);
    if (line.empty() || line[0] == '#') continue;
    if (line.size() >= 7 && line.starts_with("export ")) line.remove_prefix(7);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    if (key.empty()) continue;
    std::string_view raw = tarv_core::unicode::trim_start(line.substr(eq + 1));
    // A quoted value that does not close on its line runs on to the line that
    // closes it, as dotenv loaders read it; left unclosed, it is this line's.
    if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'') &&
        closing_quote(raw, 1, raw[0]) == std::string_view::npos) {
      const char q = raw[0];
      size_t& free_from = quote_free_from[q == '"' ? 0 : 1];
      size_t last = n + 1;
      size_t close = std::string_view::npos;
      for (; last < lines.size() && last < free_from; ++last) {
        close = closing_quote(lines[last], 0, q);
        if (close != std::string_view::npos) break;
      }
      if (close != std::string_view::npos) {
        std::string joined(raw);
        bool swallows_secret = false;
        for (size_t m = n + 1; m <= last; ++m) {
          joined.push_back('\n');
          joined += lines[m];
          swallows_secret = swallows_secret || defines_secret(lines[m]);
        }
        // A stray quote can take in the definitions below it: when one of
        // them names a secret, its value must not be stored as part of this
        // one, so this definition keeps no value.
        defs.push_back(env_def(key, swallows_secret ? std::nullopt : clean_value(joined), "dotenv"));
        n = last;
        continue;
      }
      free_from = std::min(free_from, n + 1);
    }
    defs.push_back(env_def(key, clean_value(raw), "dotenv"));
  }
  return build_nodes(std::move(defs), Side::Define, module, repo);
}

ConfigNodes extract_dockerfile_defs(std::string_view text, NodeId module, RepoId repo) {
  std::vector<ConfigDef> defs;
  text = tarv_core::unicode::drop_bom(text);
  for (std::string_view line : cli::split_lines(text)) {
    line = tarv_core::unicode::trim_start(line);
    line = trim(line.substr(0, line.find('#')));
    if (line.size() < 4 || tarv_core::ascii::upper(line.substr(0, 4)) != "ENV ") continue;
    std::string_view rest = trim(line.substr(4));
    if (rest.find('=') != std::string_view::npos) {
      read_pairs(rest, defs);
      continue;
    }
    if (rest.empty()) continue;
    size_t w = 0;
    while (w < rest.size()) {
      auto d = tarv_core::unicode::decode(rest, w);
      if (tarv_core::unicode::is_white_space(d.cp)) break;
      w += d.len;
    }
    std::optional<std::string> value = w < rest.size() ? clean_value(rest.substr(w)) : std::nullopt;
    defs.push_back(env_def(rest.substr(0, w), std::move(value), "dockerfile"));
  }
  return build_nodes(std::move(defs), Side::Define, module, repo);
}

}  // namespace tarv_code_extractors::config
