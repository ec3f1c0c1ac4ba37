// Process-spawn call sites and the programs they start.
#include <algorithm>
#include <map>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/cells/argv.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/cli/cli.h"
#include "parsers/code/extractors/src/kit/config_nodes.h"
#include "parsers/code/extractors/src/kit/text_scan.h"

namespace tarv_code_extractors::cli {

namespace {

constexpr size_t kMaxArgs = 8;
constexpr size_t kHashWindow = 2048;
constexpr std::string_view kStringSlice = "[]string{";

// Searched in this order: a longer needle claims its call site before a
// shorter one that ends at the same offset.
constexpr std::string_view kSpawnNeedles[] = {
    "exec.Command(",
    "exec.CommandContext(",
    "child_process.spawn(",
    "child_process.exec(",
    "child_process.execFile(",
    "execSync(",
    "spawnSync(",
    "subprocess.run(",
    "subprocess.Popen(",
    "subprocess.call(",
    "os.system(",
    "Process.Start(",
    "std::process::Command::new(",
    "Command::new(",
    "system(",
    "ProcessBuilder(",
    "ProcessBuilder(List.of(",
    "ProcessBuilder(Arrays.asList(",
    "ProcessBuilder(listOf(",
    "Runtime.getRuntime().exec(",
    "Runtime.getRuntime().exec(new String[]{",
    "Runtime.getRuntime().exec(new String[] {",
    "Runtime.getRuntime().exec(arrayOf(",
};

using Args = std::vector<std::string>;

// The end of a shell word's value that starts at `i`: unquoted white space
// or the end, quotes and backslashes read as a shell reads them.
size_t shell_value_end(std::string_view line, size_t i) {
  while (i < line.size() && !is_blank(line[i])) {
    const char c = line[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '\'' || c == '"') {
      const size_t close = line.find(c, i + 1);
      i = close == std::string_view::npos ? line.size() : close + 1;
    } else {
      ++i;
    }
  }
  return std::min(i, line.size());
}

// The argument with the value of every secret-named `NAME=value` or
// `--name=value` word replaced by "<redacted>".
std::string withhold_secret_values(std::string_view arg) {
  std::string out;
  size_t at = 0;
  while (at < arg.size()) {
    size_t word = at;
    while (word < arg.size() && is_blank(arg[word])) ++word;
    size_t name = word;
    while (name < arg.size() && arg[name] == '-') ++name;
    size_t eq = name;
    while (eq < arg.size() && (is_ident_byte(arg[eq]) || arg[eq] == '-')) ++eq;
    size_t end;
    if (eq > name && eq < arg.size() && arg[eq] == '=' &&
        config::is_secret_env_name(arg.substr(name, eq - name))) {
      end = shell_value_end(arg, eq + 1);
      out.append(arg.substr(at, eq + 1 - at));
      out += "<redacted>";
    } else {
      end = word;
      while (end < arg.size() && !is_blank(arg[end])) ++end;
      out.append(arg.substr(at, end - at));
    }
    at = end;
  }
  return out;
}

// A shell command line after its leading `NAME=value` assignments, which set
// the child's environment: the program is the first word after them. A value
// runs to unquoted white space, its quotes and backslashes read as a shell
// reads them.
std::string_view after_env_assignments(std::string_view line) {
  size_t at = 0;
  for (;;) {
    while (at < line.size() && is_blank(line[at])) ++at;
    size_t eq = at;
    if (eq < line.size() && is_ident_start(line[eq]))
      while (eq < line.size() && is_ident_byte(line[eq])) ++eq;
    if (eq == at || eq >= line.size() || line[eq] != '=') return line.substr(at);
    at = shell_value_end(line, eq + 1);
  }
}

std::optional<Args> read_site(std::string_view rest) {
  using tarv_core::unicode::trim_start;
  rest = trim_start(rest);
  // system({ "NODE_ENV" => env }, "yarn", ...): a leading hash, its first
  // literal a key, sets the child's environment; the program comes after it.
  if (rest.starts_with('{')) {
    std::string_view in = trim_start(rest.substr(1));
    if (auto key = extract_quoted(in)) {
      std::string_view after = trim_start(in.substr(key->size() + 2));
      if (after.starts_with("=>") || after.starts_with(':')) {
        auto hash = balanced(rest, 0, kHashWindow);
        if (!hash) return std::nullopt;
        rest = trim_start(rest.substr(hash->second + 1));
        if (!rest.starts_with(',')) return std::nullopt;
        rest = trim_start(rest.substr(1));
      }
    }
  }
  bool open = false;
  auto open_list = [&](std::string_view& r) {
    if (r.starts_with(kStringSlice)) {
      r.remove_prefix(kStringSlice.size());
    } else if (!r.empty() && (r[0] == '(' || r[0] == '[' || r[0] == '{')) {
      r.remove_prefix(1);
    } else {
      return false;
    }
    r = trim_start(r);
    return true;
  };
  open = open_list(rest);
  Args args;
  while (args.size() < kMaxArgs) {
    auto lit = extract_quoted(rest);
    if (!lit) break;
    rest.remove_prefix(lit->size() + 2);
    args.push_back(std::move(*lit));
    size_t i = 0;
    while (i < rest.size() && (is_blank(rest[i]) || rest[i] == ',' || rest[i] == '.')) ++i;
    rest.remove_prefix(i);
    if (!open && (rest.starts_with(kStringSlice) || rest.starts_with('['))) {
      rest.remove_prefix(rest.starts_with(kStringSlice) ? kStringSlice.size() : 1);
      rest = trim_start(rest);
      open = true;
    }
  }
  if (args.empty()) return std::nullopt;
  if (args[0].find_first_of("\t\n\f\r ") != std::string::npos) {
    Args words;
    std::string_view line = after_env_assignments(args[0]);
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_blank(line[i])) ++i;
      size_t j = i;
      while (j < line.size() && !is_blank(line[j])) ++j;
      if (j > i) words.emplace_back(line.substr(i, j - i));
      i = j;
    }
    if (words.empty()) return std::nullopt;
    for (size_t k = 1; k < args.size(); ++k) words.push_back(std::move(args[k]));
    if (words.size() > kMaxArgs) words.resize(kMaxArgs);
    args = std::move(words);
  }
  for (std::string& a : args) {
    if (a.find("://") != std::string::npos) a = tarv_code_domain::endpoint::mask_url_credentials(a);
    if (a.find('=') != std::string::npos) a = withhold_secret_values(a);
  }
  return args;
}

std::string_view bin_of(std::string_view program) {
  size_t sep = program.find_last_of("/\\");
  std::string_view bin = sep == std::string_view::npos ? program : program.substr(sep + 1);
  if (bin.size() >= 4 && bin.ends_with(".exe")) bin.remove_suffix(4);
  return bin;
}

}  // namespace

std::vector<std::string_view> invocation_needles() { return {std::begin(kSpawnNeedles), std::end(kSpawnNeedles)}; }

tarv_core::Cell argv_cell(std::string_view bin, const std::vector<Args>& tails) {
  return tarv_code_domain::cells::to_cell(tarv_code_domain::cells::Argv{std::string(bin), tails});
}

CliNodes extract_cli_invocation_nodes(std::string_view text, NodeId module, RepoId repo) {
  namespace nk = tarv_code_domain::node_kind;
  std::map<size_t, Args> sites;
  for (std::string_view needle : kSpawnNeedles) {
    // A needle that starts with the name it calls (no package before a dot)
    // is another function when it ends a longer name: subsystem(, MyProcessBuilder(.
    const bool bare = needle.substr(0, needle.find('(')).find('.') == std::string_view::npos;
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
      const size_t key = at + needle.size();
      if (sites.contains(key)) continue;
      if (bare && at > 0 && is_ident_byte(text[at - 1])) continue;
      if (auto args = read_site(text.substr(key))) sites.emplace(key, std::move(*args));
    }
  }
  // Each bin's distinct tails in first-seen order, and the set of them, so a
  // file of thousands of calls to one program stays linear.
  struct Tails {
    std::vector<Args> seen;
    absl::flat_hash_set<Args> distinct;
  };
  std::map<std::string, Tails> bins;
  for (auto& [key, args] : sites) {
    std::string_view bin = bin_of(args[0]);
    if (bin.empty() || bin.size() > 64 || bin.find_first_of("${") != std::string_view::npos) continue;
    Tails& tails = bins[std::string(bin)];
    if (args.size() < 2) continue;
    Args tail(std::make_move_iterator(args.begin() + 1), std::make_move_iterator(args.end()));
    if (tails.distinct.insert(tail).second) tails.seen.push_back(std::move(tail));
  }
  CliNodes out;
  for (const auto& [bin, of_bin] : bins) {
    const std::vector<Args>& tails = of_bin.seen;
    std::string qname = "cli_invoke:" + bin;
    NodeId id = NodeId::from_parts("code", repo, nk::CLI_INVOCATION, qname);
    out.nodes.push_back({id, repo, tarv_core::Confidence::Medium, {argv_cell(bin, tails)}});
    out.nav.record(id, bin, qname, nk::CLI_INVOCATION, module);
  }
  return out;
}

}  // namespace tarv_code_extractors::cli
