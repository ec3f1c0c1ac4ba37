// Rust commands declared with clap: derive attributes and builder calls.
#include <algorithm>

#include "core/src/unicode.h"
#include "parsers/code/extractors/src/cli/cli.h"
#include "parsers/code/extractors/src/kit/text_scan.h"

namespace tarv_code_extractors::cli {

namespace {

constexpr size_t kAttrWindow = 2048;
constexpr size_t kBodyWindow = 65536;

struct RustAttr {
  std::string_view name;
  std::optional<std::string_view> args;
  size_t end = 0;
};

std::pair<std::vector<RustAttr>, size_t> read_attr_run(std::string_view t, size_t p) {
  std::vector<RustAttr> out;
  while (p + 1 < t.size() && t[p] == '#' && t[p + 1] == '[') {
    auto close = balanced(t, p + 1, kAttrWindow);
    if (!close) break;
    const size_t c = close->second;
    size_t i = skip_trivia(t, p + 2);
    std::string_view name;
    for (;;) {
      std::string_view id = ident_at(t, i);
      if (id.empty()) break;
      name = id;
      i += id.size();
      if (t.substr(i, 2) == "::") {
        i += 2;
        continue;
      }
      break;
    }
    i = skip_trivia(t, i);
    RustAttr a{name, std::nullopt, c + 1};
    if (i < c && t[i] == '(') {
      if (auto inner = balanced(t, i, kAttrWindow)) a.args = t.substr(inner->first, inner->second - inner->first);
    }
    out.push_back(a);
    p = skip_trivia(t, c + 1);
    if (p >= t.size()) break;
  }
  return {std::move(out), p};
}

bool attr_flag(std::string_view args, std::string_view word) {
  for (size_t p : word_positions(args, word)) {
    size_t i = skip_trivia(args, p + word.size());
    if (i >= args.size() || (args[i] != '=' && args[i] != '(')) return true;
  }
  return false;
}

std::optional<std::string_view> clap_command_args(const RustAttr& a) {
  if (a.name == "clap" || a.name == "command") return a.args;
  return std::nullopt;
}

std::string capitalise(std::string_view word) {
  if (word.empty()) return {};
  auto d = tarv_core::unicode::decode(word, 0);
  return tarv_core::unicode::to_upper(word.substr(0, d.len)) + tarv_core::unicode::to_lower(word.substr(d.len));
}

bool is_upper_cp(char32_t cp) {
  return tarv_core::unicode::general_category(cp) == "Lu";
}
bool is_lower_cp(char32_t cp) { return tarv_core::unicode::general_category(cp) == "Ll"; }
bool is_alnum_cp(char32_t cp) {
  std::string_view g = tarv_core::unicode::general_category(cp);
  return !g.empty() && (g[0] == 'L' || g[0] == 'N');
}

std::vector<std::string> split_words(std::string_view name) {
  std::vector<std::string> words;
  // Pieces at non-alphanumeric characters, then case boundaries.
  std::vector<std::pair<char32_t, std::string_view>> piece;
  auto flush_piece = [&] {
    enum Mode { None, Lower, Upper } mode = None;
    std::string cur;
    for (size_t k = 0; k < piece.size(); ++k) {
      const char32_t cp = piece[k].first;
      const bool next_upper = k + 1 < piece.size() && is_upper_cp(piece[k + 1].first);
      const bool next_lower = k + 1 < piece.size() && is_lower_cp(piece[k + 1].first);
      Mode kind = is_lower_cp(cp) ? Lower : is_upper_cp(cp) ? Upper : mode;
      if (kind == Lower && next_upper) {
        cur += piece[k].second;
        words.push_back(std::move(cur));
        cur.clear();
        mode = None;
      } else if (mode == Upper && is_upper_cp(cp) && next_lower) {
        if (!cur.empty()) words.push_back(std::move(cur));
        cur = std::string(piece[k].second);
        mode = None;
      } else {
        cur += piece[k].second;
        mode = kind;
      }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    piece.clear();
  };
  for (size_t i = 0; i < name.size();) {
    auto d = tarv_core::unicode::decode(name, i);
    if (is_alnum_cp(d.cp))
      piece.emplace_back(d.cp, name.substr(i, d.len));
    else
      flush_piece();
    i += d.len;
  }
  flush_piece();
  return words;
}

std::string clap_rename(std::string_view variant, std::string_view rule) {
  std::string r;
  for (char c : rule)
    if (is_ident_byte(c) && c != '_') r.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (r.size() >= 4 && r.ends_with("case")) r.resize(r.size() - 4);
  if (r == "verbatim") return std::string(variant);
  const std::vector<std::string> words = split_words(variant);
  auto join = [&](auto&& fn, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
      if (i) out += sep;
      out += fn(i, words[i]);
    }
    return out;
  };
  auto lower = [](size_t, const std::string& w) { return tarv_core::unicode::to_lower(w); };
  auto upper = [](size_t, const std::string& w) { return tarv_core::unicode::to_upper(w); };
  if (r == "snake") return join(lower, "_");
  if (r == "lower") return join(lower, "");
  if (r == "upper") return join(upper, "");
  if (r == "screamingsnake") return join(upper, "_");
  if (r == "camel")
    return join([](size_t i, const std::string& w) { return i == 0 ? tarv_core::unicode::to_lower(w) : capitalise(w); },
                "");
  if (r == "pascal") return join([](size_t, const std::string& w) { return capitalise(w); }, "");
  return join(lower, "-");
}

struct Variant {
  std::string_view name;
  std::vector<RustAttr> attrs;
};

std::vector<Variant> enum_variants(std::string_view t, size_t start, size_t end) {
  std::vector<Variant> out;
  size_t i = start;
  while (i < end) {
    i = skip_trivia(t, i);
    auto [attrs, after] = read_attr_run(t, i);
    i = after;
    std::string_view name = ident_at(t, i);
    if (name.empty() || i + name.size() > end) break;
    i = skip_trivia(t, i + name.size());
    if (i < end && (t[i] == '{' || t[i] == '(')) {
      auto inner = balanced(t, i, kBodyWindow);
      if (!inner) break;
      i = skip_trivia(t, inner->second + 1);
    }
    if (i < end && t[i] == '=') {
      size_t comma = t.substr(0, end).find(',', i);
      i = comma == std::string_view::npos ? end : comma;
    }
    out.push_back({name, std::move(attrs)});
    if (i < end && t[i] == ',' && i + 1 < end) {
      ++i;
      continue;
    }
    break;
  }
  return out;
}

bool derives_parser(const std::vector<RustAttr>& attrs) {
  for (const RustAttr& a : attrs) {
    if (a.name != "derive" || !a.args) continue;
    std::string_view args = *a.args;
    for (size_t i = 0;;) {
      size_t comma = args.find(',', i);
      std::string_view item = tarv_core::unicode::trim(args.substr(i, comma == std::string_view::npos ? comma : comma - i));
      size_t sep = item.rfind("::");
      std::string_view last = sep == std::string_view::npos ? item : item.substr(sep + 2);
      if (last == "Parser" || last == "Subcommand") return true;
      if (comma == std::string_view::npos) break;
      i = comma + 1;
    }
  }
  return false;
}

void derive_decls(std::string_view t, Ranges ranges, std::vector<CliDecl>& out) {
  auto add = [&](std::string name) { out.push_back({std::nullopt, 0, std::move(name), CliFramework::Clap}); };
  // Every `{` of the text, listed when the first enum asks: the body of an
  // enum is the first brace after its keyword, however far, and a file of
  // enums without one must not search the rest of the text for each.
  std::optional<std::vector<size_t>> braces;
  auto brace_after = [&](size_t at) {
    if (!braces) {
      braces.emplace();
      for (size_t b = t.find('{'); b != std::string_view::npos; b = t.find('{', b + 1)) braces->push_back(b);
    }
    auto it = std::lower_bound(braces->begin(), braces->end(), at);
    return it == braces->end() ? std::string_view::npos : *it;
  };
  size_t from = 0;
  for (;;) {
    size_t p = t.find("#[", from);
    if (p == std::string_view::npos) break;
    if (in_ranges(ranges, p)) {
      from = p + 2;
      continue;
    }
    auto [attrs, run_end] = read_attr_run(t, p);
    from = std::max(p + 2, run_end);
    size_t i = run_end;
    std::string_view kw = ident_at(t, i);
    if (kw == "pub") {
      i = skip_trivia(t, i + 3);
      if (i < t.size() && t[i] == '(') {
        auto inner = balanced(t, i, kAttrWindow);
        if (inner) i = skip_trivia(t, inner->second + 1);
      }
      kw = ident_at(t, i);
    }
    if (attrs.empty() || (kw != "struct" && kw != "enum")) continue;
    for (const RustAttr& a : attrs)
      if (auto args = clap_command_args(a))
        if (auto name = attr_kv(*args, "name")) add(std::move(*name));
    if (kw != "enum" || !derives_parser(attrs)) continue;
    std::string rule = "kebab";
    for (const RustAttr& a : attrs)
      if (auto args = clap_command_args(a))
        if (auto r = attr_kv(*args, "rename_all")) {
          rule = std::move(*r);
          break;
        }
    size_t open = brace_after(i + kw.size());
    if (open == std::string_view::npos) continue;
    auto body = balanced(t, open, kBodyWindow);
    if (!body) continue;
    from = std::max(from, body->second);
    for (const Variant& v : enum_variants(t, body->first, body->second)) {
      std::vector<std::string_view> args;
      for (const RustAttr& a : v.attrs)
        if (auto x = clap_command_args(a)) args.push_back(*x);
      bool skip = false;
      for (std::string_view x : args)
        skip |= attr_flag(x, "flatten") || attr_flag(x, "external_subcommand") || attr_flag(x, "skip");
      if (skip) continue;
      std::optional<std::string> name;
      for (std::string_view x : args)
        if ((name = attr_kv(x, "name"))) break;
      std::string n = name ? std::move(*name) : clap_rename(v.name, rule);
      if (!n.empty()) add(std::move(n));
    }
  }
}

std::vector<std::string_view> use_statements(std::string_view t, Ranges ranges) {
  std::vector<std::string_view> out;
  for (size_t p : word_positions(t, "use")) {
    if (in_ranges(ranges, p)) continue;
    size_t s = skip_trivia(t, p + 3);
    // A statement ends at a semicolon within 1024 bytes of its start.
    size_t semi = t.substr(0, std::min(t.size(), s + 1025)).find(';', s);
    if (semi == std::string_view::npos) continue;
    out.push_back(t.substr(s, semi - s));
  }
  return out;
}

void scan_clap_builder(std::string_view t, Ranges ranges, std::vector<CliDecl>& out) {
  bool std_command = false, clap_command = false, clap_app = false;
  for (std::string_view u : use_statements(t, ranges)) {
    if (u.find("process::") != std::string_view::npos && !word_positions(u, "Command").empty()) std_command = true;
    if (u.starts_with("clap::")) {
      const bool star = u.find('*') != std::string_view::npos;
      if (star || !word_positions(u, "Command").empty()) clap_command = true;
      if (star || !word_positions(u, "App").empty()) clap_app = true;
    }
  }
  const std::pair<std::string_view, bool> kNeedles[] = {
      {"Command::new(", clap_command && !std_command}, {"App::new(", clap_app}, {"SubCommand::with_name(", true}};
  for (const auto& [needle, unqualified] : kNeedles) {
    for (size_t o = t.find(needle); o != std::string_view::npos; o = t.find(needle, o + needle.size())) {
      if (in_ranges(ranges, o)) continue;
      if (o >= 2 && t.substr(o - 2, 2) == "::") {
        std::string_view before = t.substr(0, o);
        if (!before.ends_with("clap::") && !before.ends_with("clap::builder::")) continue;
      } else {
        if (!unqualified) continue;
        if (o > 0 && (is_ident_byte(t[o - 1]) || t[o - 1] == '.')) continue;
      }
      if (auto name = extract_quoted(tarv_core::unicode::trim_start(t.substr(o + needle.size()))))
        out.push_back({std::nullopt, 0, std::move(*name), CliFramework::Clap});
    }
  }
}

}  // namespace

std::optional<std::string> extract_clap_command_name(std::string_view line) {
  if (line.find("#[command(name") == std::string_view::npos) return std::nullopt;
  size_t name = line.find("name");
  size_t eq = line.find('=', name);
  if (eq == std::string_view::npos) return std::nullopt;
  return extract_quoted(tarv_core::unicode::trim_start(line.substr(eq + 1)));
}

void scan_clap(std::string_view text, std::vector<CliDecl>& out) {
  const CodeMap map = CodeMap::new_(text);
  derive_decls(text, map.ranges(), out);
  scan_clap_builder(text, map.ranges(), out);
}

}  // namespace tarv_code_extractors::cli
