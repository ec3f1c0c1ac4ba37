// Python commands declared with click, typer and argparse.
#include <algorithm>
#include <map>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/naming/naming.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/cli/cli.h"
#include "parsers/code/extractors/src/cli/site_lines.h"
#include "parsers/code/extractors/src/kit/manifest_text.h"
#include "parsers/code/extractors/src/kit/py_scope.h"
#include "parsers/code/extractors/src/kit/text_scan.h"

namespace tarv_code_extractors::cli {

namespace {

using tarv_code_domain::CallQualifier;
using Defs = absl::flat_hash_set<std::string>;

constexpr size_t kPyWindow = 2048;
constexpr size_t kMaxSkips = 32;

struct Explicit {
  std::string name;
  bool keyword = false;
};

struct Imports {
  bool typer = false, click = false, argparse = false;
};

// Where the text builds a typer application, `<obj> = typer.Typer(` or
// `<obj> = Typer(`, and whether it names typer at all: found once per file,
// so that asking for each of thousands of command objects is no search of
// the whole text.
struct TyperSites {
  explicit TyperSites(std::string_view text) : text(text), mentions_typer(text.find("typer") != std::string_view::npos) {
    for (std::string_view ctor : {std::string_view(" = typer.Typer("), std::string_view(" = Typer(")})
      for (size_t at = text.find(ctor); at != std::string_view::npos; at = text.find(ctor, at + 1)) apps.push_back(at);
  }
  // Whether the text holds `obj` directly followed by one of the constructors.
  bool builds(std::string_view obj) const {
    return std::any_of(apps.begin(), apps.end(),
                       [&](size_t at) { return at >= obj.size() && text.substr(at - obj.size(), obj.size()) == obj; });
  }
  std::string_view text;
  bool mentions_typer;
  std::vector<size_t> apps;  // offsets of the constructors' leading space
};

CliFramework py_cli_framework(const TyperSites& sites, std::string_view obj, bool typer, bool click);

// The framework of each command object, decided once per object: a
// generated file repeats one object on thousands of commands.
class Frameworks {
 public:
  Frameworks(std::string_view text, const Imports& im) : sites_(text), im_(im) {}
  CliFramework of(std::string_view obj) {
    auto it = seen_.find(obj);
    if (it == seen_.end()) it = seen_.emplace(obj, py_cli_framework(sites_, obj, im_.typer, im_.click)).first;
    return it->second;
  }

 private:
  TyperSites sites_;
  const Imports& im_;
  std::map<std::string_view, CliFramework> seen_;
};

std::string_view up_to_space_or_dot(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && !is_blank(s[i]) && s[i] != '.') ++i;
  return s.substr(0, i);
}

bool py_imports(std::string_view text, std::string_view module) {
  for (std::string_view line : split_lines(text)) {
    line = tarv_core::unicode::trim_start(line);
    if (line.size() < 5) continue;
    if (line.size() > 6 && line.starts_with("import ")) {
      std::string_view rest = line.substr(7);
      for (size_t i = 0;;) {
        size_t comma = rest.find(',', i);
        std::string_view piece = tarv_core::unicode::trim(rest.substr(i, comma == std::string_view::npos ? comma : comma - i));
        if (up_to_space_or_dot(piece) == module) return true;
        if (comma == std::string_view::npos) break;
        i = comma + 1;
      }
    } else if (line.starts_with("from ")) {
      if (up_to_space_or_dot(tarv_core::unicode::trim(line.substr(5))) == module) return true;
    }
  }
  return false;
}

Defs py_module_defs(std::string_view text, Ranges ranges) {
  Defs out;
  for (std::string_view line : split_lines(text)) {
    if (in_ranges(ranges, static_cast<size_t>(line.data() - text.data()))) continue;
    std::string_view l = line;
    if (l.starts_with("async ") && l.size() - 6 >= 4) l.remove_prefix(6);
    size_t i;
    if (l.starts_with("def "))
      i = 4;
    else if (l.starts_with("class "))
      i = 6;
    else
      continue;
    i = skip_blanks(l, i);
    std::string_view id = ident_at(l, i);
    if (!id.empty()) out.emplace(id);
  }
  return out;
}

CliFramework py_cli_framework(const TyperSites& sites, std::string_view obj, bool typer, bool click) {
  if (obj == "click") return CliFramework::Click;
  if (typer && click) return sites.builds(obj) ? CliFramework::Typer : CliFramework::Click;
  if (typer) return CliFramework::Typer;
  if (click) return CliFramework::Click;
  return sites.mentions_typer ? CliFramework::Typer : CliFramework::Click;
}

std::optional<Explicit> py_explicit_name(std::string_view text, Ranges ranges, size_t start, size_t end) {
  if (auto s = first_positional_str(text, start, end)) return Explicit{std::move(*s), false};
  if (auto s = kwarg_str(text, ranges, start, end, "name", '=')) return Explicit{std::move(*s), true};
  return std::nullopt;
}

std::optional<std::string> py_command_name(const std::optional<Explicit>& exp, std::optional<std::string_view> function,
                                           bool is_typer, bool derive_allowed, const Defs& defs) {
  if (exp && !exp->keyword) return exp->name;
  if (exp) {
    if (defs.contains(exp->name)) return std::nullopt;
    return exp->name;
  }
  if (!function || !derive_allowed) return std::nullopt;
  std::string name = tarv_core::unicode::to_lower(*function);
  for (char& c : name)
    if (c == '_') c = '-';
  if (!is_typer) {
    size_t dash = name.rfind('-');
    if (dash != std::string::npos && dash != 0) {
      std::string_view tail = std::string_view(name).substr(dash + 1);
      if (tail == "cmd" || tail == "grp" || tail == "group" || tail == "command") name.resize(dash);
    }
  }
  if (defs.contains(name)) return std::nullopt;
  return name;
}

std::optional<CallQualifier> py_set_defaults_handler(std::string_view text, Ranges ranges, size_t start, size_t end) {
  for (std::string_view word : {"func", "handler"}) {
    for (size_t p : code_words(text, ranges, start, end, word)) {
      size_t i = skip_blanks(text, p + word.size());
      if (i >= end || text[i] != '=' || (i + 1 < end && text[i + 1] == '=')) continue;
      i = skip_blanks(text, i + 1);
      std::vector<std::string_view> segs;
      bool ok = true;
      for (;;) {
        std::string_view id = ident_at(text, i);
        if (id.empty() || id == "lambda" || i + id.size() > end) {
          ok = false;
          break;
        }
        segs.push_back(id);
        i += id.size();
        if (i < end && text[i] == '.') {
          ++i;
          continue;
        }
        break;
      }
      if (!ok) continue;
      i = skip_blanks(text, i);
      if (i < end && text[i] != ',') continue;
      return callable_qualifier(segs);
    }
  }
  return std::nullopt;
}

// The function a decorator stands on, after further decorators and `async`.
std::optional<std::string_view> decorated_function(std::string_view text, Ranges ranges, size_t i) {
  for (size_t skips = 0; skips <= kMaxSkips;) {
    for (;;) {
      size_t j = skip_blanks(text, i);
      if (const CodeMap::Range* r = range_holding(ranges, j)) {
        i = r->second;
        continue;
      }
      i = j;
      break;
    }
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '@') {
      if (skips == kMaxSkips) return std::nullopt;
      ++skips;
      auto [end, last] = read_dotted(text, i + 1);
      size_t k = skip_blanks(text, end);
      if (k < text.size() && text[k] == '(') {
        auto inner = balanced_code(text, ranges, k, kPyWindow);
        if (!inner) return std::nullopt;
        i = inner->second + 1;
      } else {
        i = end;
      }
      continue;
    }
    std::string_view word = ident_at(text, i);
    if (word == "async") {
      if (skips == kMaxSkips) return std::nullopt;
      ++skips;
      i += word.size();
      continue;
    }
    if (word == "def") {
      size_t k = i + 3;
      if (k >= text.size() || !is_blank(text[k])) return std::nullopt;
      std::string_view name = ident_at(text, skip_blanks(text, k));
      if (name.empty()) return std::nullopt;
      return name;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool at_line_start(std::string_view text, size_t p) {
  while (p > 0) {
    const char c = text[p - 1];
    if (c == '\n') return true;
    if (c != ' ' && c != '\t') return false;
    --p;
  }
  return true;
}

using Recorded = std::vector<std::pair<size_t, CliDecl>>;

void decorators(std::string_view text, Ranges ranges, const Imports& im, const Defs& defs, Frameworks& fws,
                SiteLines& lines, Recorded& out) {
  ScopeCursor scopes(text, ranges);
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    if (in_ranges(ranges, at) || !at_line_start(text, at)) continue;
    auto [end, last] = read_dotted(text, at + 1);
    std::string_view dotted = text.substr(at + 1, end - at - 1);
    if (last != "command" || dotted.size() <= 8 || !dotted.ends_with(".command")) continue;
    std::string_view obj = dotted.substr(0, dotted.size() - 8);
    const CliFramework fw = fws.of(obj);
    size_t after = end;
    std::optional<Explicit> exp;
    size_t k = skip_blanks(text, end);
    if (k < text.size() && text[k] == '(') {
      auto inner = call_args(text, ranges, end);
      if (!inner) continue;
      exp = py_explicit_name(text, ranges, inner->first, inner->second);
      after = inner->second + 1;
    } else if (!im.click) {
      continue;
    }
    auto function = decorated_function(text, ranges, after);
    auto name = py_command_name(exp, function, fw == CliFramework::Typer, im.typer || im.click, defs);
    if (name) {
      CliDecl d{std::nullopt, 0, std::move(*name), fw};
      const DefScope scope = function ? scopes.at(at) : DefScope{};
      if (function && scope.kind != DefScope::Function) {
        d.handler = scope.kind == DefScope::Class
                        ? CallQualifier{CallQualifier::Attribute{std::string(scope.cls), std::string(*function)}}
                        : CallQualifier{CallQualifier::Bare{std::string(*function)}};
        d.line = lines(at);
      }
      out.emplace_back(at, std::move(d));
    }
    at = after - 1;
  }
}

bool is_dotted_byte(char c) { return is_ident_byte(c) || c == '.'; }

// Whether `at` holds for the first byte of some item of the comma list in
// [start, end): its blanks passed over, nested brackets and comment or
// string ranges not entered. An item that starts with such a range has no
// first byte asked.
template <typename At>
bool some_item_starts(std::string_view text, Ranges ranges, size_t start, size_t end, At at) {
  int depth = 0;
  bool item_start = true;
  for (size_t i = start; i < end; ++i) {
    if (const CodeMap::Range* r = range_holding(ranges, i)) {
      i = r->second - 1;
      item_start = false;
      continue;
    }
    const char c = text[i];
    if (item_start && depth == 0) {
      if (is_blank(c)) continue;
      item_start = false;
      if (at(i)) return true;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      item_start = true;
    }
  }
  return false;
}

// Whether an argument of the list in [start, end) is unpacked (`*args`,
// `**kwargs`): the call passes on what its own caller gave.
bool unpacks_arguments(std::string_view text, Ranges ranges, size_t start, size_t end) {
  return some_item_starts(text, ranges, start, end, [&](size_t i) { return text[i] == '*'; });
}

// Whether `name` is a parameter of the function whose `def` word is at
// `def_at`: its list is read within the window, each parameter's name after
// any `*` or `**`, annotations and defaults passed over.
bool is_parameter(std::string_view text, Ranges ranges, size_t def_at, std::string_view name) {
  size_t k = skip_blanks(text, def_at + 3);
  k = skip_blanks(text, k + ident_at(text, k).size());
  if (k >= text.size() || text[k] != '(') return false;
  const auto params = balanced_code(text, ranges, k, kPyWindow);
  if (!params) return false;
  return some_item_starts(text, ranges, params->first, params->second, [&](size_t i) {
    while (i < params->second && (text[i] == '*' || is_blank(text[i]))) ++i;
    return ident_at(text, i) == name;
  });
}

void registrations(std::string_view text, Ranges ranges, const Defs& defs, Frameworks& fws, SiteLines& lines,
                   Recorded& out) {
  ScopeCursor scopes(text, ranges);
  for (size_t p : code_words(text, ranges, 0, text.size(), "command")) {
    if (p < 2 || text[p - 1] != '.' || !is_dotted_byte(text[p - 2])) continue;
    // The calls are read before the receiver, so a long dotted run of
    // `.command` words is walked back over once, for the one that is called.
    auto first = call_args(text, ranges, p + 7);
    if (!first) continue;
    size_t k = skip_blanks(text, first->second + 1);
    if (k >= text.size() || text[k] != '(') continue;
    auto second = balanced_code(text, ranges, k, kPyWindow);
    if (!second) continue;
    std::string_view path = text.substr(second->first, second->second - second->first);
    while (!path.empty() && is_blank(path.front())) path.remove_prefix(1);
    while (!path.empty() && is_blank(path.back())) path.remove_suffix(1);
    std::vector<std::string_view> segs;
    bool ok = !path.empty();
    for (size_t i = 0; ok;) {
      size_t dot = path.find('.', i);
      std::string_view seg = path.substr(i, dot == std::string_view::npos ? dot : dot - i);
      if (ident_at(seg, 0).size() != seg.size() || seg.empty()) ok = false;
      segs.push_back(seg);
      if (dot == std::string_view::npos) break;
      i = dot + 1;
    }
    if (!ok) continue;
    size_t r = p - 1;
    while (r > 0 && is_dotted_byte(text[r - 1])) --r;
    if (r > 0 && text[r - 1] == '@') continue;
    const CliFramework fw = fws.of(text.substr(r, p - 1 - r));
    auto exp = py_explicit_name(text, ranges, first->first, first->second);
    // A wrapper that forwards its arguments (`click.Group.command(self,
    // *args, **kwargs)(f)`) takes the name from its caller: the callable's
    // own name is none of the command's.
    if (!exp && unpacks_arguments(text, ranges, first->first, first->second)) continue;
    // A helper that registers the function its caller passes in
    // (`def run(function): app.command()(function)`) knows neither the
    // command's name nor its handler.
    const DefScope scope = scopes.at(p);
    const bool passed_in =
        segs.size() == 1 && scope.kind == DefScope::Function && is_parameter(text, ranges, scope.def_at, segs[0]);
    if (passed_in && !exp) continue;
    auto name = py_command_name(exp, segs.back(), fw == CliFramework::Typer, true, defs);
    if (!name) continue;
    if (passed_in) {
      out.emplace_back(p, CliDecl{std::nullopt, 0, std::move(*name), fw});
      continue;
    }
    out.emplace_back(p, CliDecl{callable_qualifier(segs), lines(p), std::move(*name), fw});
  }
}

void sub_apps(std::string_view text, Ranges ranges, const Defs& defs, Recorded& out) {
  for (size_t p : code_words(text, ranges, 0, text.size(), "add_typer")) {
    if (p == 0 || text[p - 1] != '.') continue;
    auto inner = call_args(text, ranges, p + 9);
    if (!inner) continue;
    auto name = kwarg_str(text, ranges, inner->first, inner->second, "name", '=');
    if (!name || defs.contains(*name)) continue;
    out.emplace_back(p, CliDecl{std::nullopt, 0, std::move(*name), CliFramework::Typer});
  }
}

struct ParserVar {
  std::string_view name;
  size_t offset;
  std::optional<size_t> decl;  // index into the argparse declarations
};

void scan_argparse(std::string_view text, Ranges ranges, SiteLines& line_at, std::vector<CliDecl>& out) {
  const Defs defs = py_module_defs(text, ranges);
  std::vector<std::pair<size_t, bool>> sites;  // (offset, is sub-parser)
  for (size_t p : code_words(text, ranges, 0, text.size(), "ArgumentParser")) sites.emplace_back(p, false);
  for (size_t p : code_words(text, ranges, 0, text.size(), "add_parser")) sites.emplace_back(p, true);
  std::stable_sort(sites.begin(), sites.end());
  std::vector<CliDecl> decls;
  std::vector<ParserVar> vars;
  for (const auto& [p, sub] : sites) {
    if (!sub) {
      auto inner = call_args(text, ranges, p + 14);
      if (!inner) continue;
      auto name = kwarg_str(text, ranges, inner->first, inner->second, "prog", '=');
      if (!name || defs.contains(*name)) continue;
      decls.push_back({std::nullopt, 0, std::move(*name), CliFramework::Argparse});
      continue;
    }
    if (p == 0 || text[p - 1] != '.') continue;
    auto inner = call_args(text, ranges, p + 10);
    if (!inner) continue;
    size_t r = p - 1;
    while (r > 0 && is_dotted_byte(text[r - 1])) --r;
    auto var = assigned_variable(text, r);
    auto name = first_positional_str(text, inner->first, inner->second);
    if (!name) name = kwarg_str(text, ranges, inner->first, inner->second, "name", '=');
    std::optional<size_t> made;
    if (name && !defs.contains(*name)) {
      CliDecl d{std::nullopt, 0, std::move(*name), CliFramework::Argparse};
      constexpr std::string_view kSetDefaults = ".set_defaults";
      size_t after = inner->second + 1;
      if (text.substr(after, kSetDefaults.size()) == kSetDefaults) {
        if (auto list = call_args(text, ranges, after + kSetDefaults.size())) {
          d.handler = py_set_defaults_handler(text, ranges, list->first, list->second);
          if (d.handler) d.line = line_at(p);
        }
      }
      made = decls.size();
      decls.push_back(std::move(d));
    }
    if (var) vars.push_back({*var, p, made});
  }
  // The parser variables of each name, in text order: a `set_defaults` call
  // goes to the latest of its receiver's name bound before it.
  absl::flat_hash_map<std::string_view, std::vector<size_t>> vars_named;
  for (size_t i = 0; i < vars.size(); ++i) vars_named[vars[i].name].push_back(i);
  for (size_t q : code_words(text, ranges, 0, text.size(), "set_defaults")) {
    if (q == 0 || text[q - 1] != '.') continue;
    size_t r = q - 1;
    while (r > 0 && is_ident_byte(text[r - 1])) --r;
    std::string_view receiver = text.substr(r, q - 1 - r);
    auto named = vars_named.find(receiver);
    if (named == vars_named.end()) continue;
    const std::vector<size_t>& of_name = named->second;
    auto before = std::partition_point(of_name.begin(), of_name.end(), [&](size_t i) { return vars[i].offset < q; });
    if (before == of_name.begin()) continue;
    const ParserVar* v = &vars[*(before - 1)];
    if (v->decl && !decls[*v->decl].handler) {
      if (auto list = call_args(text, ranges, q + 12)) {
        if (auto h = py_set_defaults_handler(text, ranges, list->first, list->second)) {
          decls[*v->decl].handler = std::move(h);
          decls[*v->decl].line = line_at(q);
        }
      }
    }
  }
  for (CliDecl& d : decls) out.push_back(std::move(d));
}

}  // namespace

void scan_python(std::string_view text, std::vector<CliDecl>& out) {
  const CodeMap map = CodeMap::script(text, 0);
  const Ranges ranges = map.ranges();
  Imports im{py_imports(text, "typer"), py_imports(text, "click"), py_imports(text, "argparse")};
  const Defs defs = py_module_defs(text, ranges);
  Recorded recorded;
  Frameworks fws(text, im);
  SiteLines lines(text);
  decorators(text, ranges, im, defs, fws, lines, recorded);
  if (im.typer || im.click) registrations(text, ranges, defs, fws, lines, recorded);
  if (im.typer) sub_apps(text, ranges, defs, recorded);
  std::stable_sort(recorded.begin(), recorded.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [offset, d] : recorded) out.push_back(std::move(d));
  if (im.argparse) scan_argparse(text, ranges, lines, out);
}

}  // namespace tarv_code_extractors::cli
