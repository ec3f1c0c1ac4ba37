// The dependency lists of the seven manifest families.
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/toml.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/manifest_text.h"
#include "parsers/code/extractors/src/packages/closers.h"
#include "parsers/code/extractors/src/packages/packages.h"

namespace tarv_code_extractors::packages {

namespace {

namespace toml = tarv_core::toml;
using tarv_core::unicode::trim;

constexpr size_t kMaxName = 256;

struct Dep {
  std::string_view ecosystem;
  std::string name;
};

std::string_view file_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Where the object of a member opens when the name just read is followed by
// `:` and `{`; npos for the same word written as a value (`"keywords":
// ["dependencies"]`), whose next object belongs to another member.
size_t member_object(std::string_view text, size_t p) {
  auto skip_ws = [&](size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    return i;
  };
  p = skip_ws(p);
  if (p >= text.size() || text[p] != ':') return std::string_view::npos;
  p = skip_ws(p + 1);
  return p < text.size() && text[p] == '{' ? p : std::string_view::npos;
}

// The members of every object that one of `needles` names.
void json_objects(std::string_view text, std::initializer_list<std::string_view> needles, std::string_view eco,
                  std::vector<Dep>& out) {
  Closers closers(text, '{', '}');
  for (std::string_view needle : needles) {
    size_t from = 0;
    for (;;) {
      size_t at = text.find(needle, from);
      if (at == std::string_view::npos) break;
      size_t open = member_object(text, at + needle.size());
      if (open == std::string_view::npos) {
        from = at + needle.size();
        continue;
      }
      const size_t close = closers.of(open);
      if (close == std::string_view::npos) {
        from = open + 1;
        continue;
      }
      for (std::string& key : extract_top_level_string_keys(text.substr(open + 1, close - open - 1)))
        if (!(eco == "composer" && key == "php")) out.push_back({eco, std::move(key)});
      from = close + 1;
    }
  }
}

// The keys of a TOML table node, or nothing when `value` is no table.
void table_keys(const toml::Document& doc, const toml::Entry* entry, std::string_view eco, std::vector<Dep>& out,
                std::string_view skip = {}) {
  if (!entry) return;
  const toml::Node& table = doc.node(entry->value);
  if (table.kind != toml::Kind::Table) return;
  for (const toml::Entry& e : table.entries)
    if (skip.empty() || e.key != skip) out.push_back({eco, e.key});
}

// The table under a path of keys from `from`, or null.
const toml::Entry* entry_at(const toml::Document& doc, const toml::Node& from,
                            std::initializer_list<std::string_view> path) {
  const toml::Node* table = &from;
  const toml::Entry* entry = nullptr;
  for (std::string_view key : path) {
    if (!table || table->kind != toml::Kind::Table) return nullptr;
    entry = doc.find(*table, key);
    if (!entry) return nullptr;
    table = &doc.node(entry->value);
  }
  return entry;
}

std::optional<toml::Document> read_toml(std::string_view text) {
  text = tarv_core::unicode::drop_bom(text);
  auto doc = toml::parse(text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// Dependency tables are read as TOML, so a dotted key (`serde.workspace =
// true`), a `[dependencies.serde]` table and the keys of `[[bin]]` tables
// land where TOML puts them; a file the reader refuses falls back to the
// line readers.
void cargo(std::string_view text, std::vector<Dep>& out) {
  if (auto doc = read_toml(text)) {
    for (const toml::Entry& e : doc->root().entries)
      if (e.key == "dependencies" || e.key == "dev-dependencies" || e.key == "build-dependencies")
        table_keys(*doc, &e, "cargo", out);
    return;
  }
  for (const TomlSection& s : parse_toml_sections(text))
    if (s.name == "dependencies" || s.name == "dev-dependencies" || s.name == "build-dependencies")
      for (std::string& k : toml_table_keys(s.body)) out.push_back({"cargo", std::move(k)});
}

void pep508_names(const toml::Document& doc, const toml::Entry* entry, std::vector<Dep>& out) {
  if (!entry) return;
  const toml::Node& value = doc.node(entry->value);
  // `optional-dependencies` is a table of extras, each an array of requirements.
  if (value.kind == toml::Kind::Table) {
    for (const toml::Entry& extra : value.entries)
      if (doc.node(extra.value).kind == toml::Kind::Array) pep508_names(doc, &extra, out);
    return;
  }
  if (value.kind != toml::Kind::Array) return;
  for (toml::NodeIndex i : value.items)
    if (const toml::Node& item = doc.node(i); item.kind == toml::Kind::String)
      if (auto name = pep508_package_name(item.text)) out.push_back({"pypi", std::move(*name)});
}

void pep508_specs(std::optional<std::vector<std::string>> specs, std::vector<Dep>& out) {
  if (!specs) return;
  for (const std::string& spec : *specs)
    if (auto name = pep508_package_name(spec)) out.push_back({"pypi", std::move(*name)});
}

void pyproject(std::string_view text, std::vector<Dep>& out) {
  if (auto doc = read_toml(text)) {
    const toml::Node& root = doc->root();
    for (const toml::Entry& e : root.entries) {
      if (e.key == "project") {
        const toml::Node& project = doc->node(e.value);
        for (std::string_view field : {"dependencies", "optional-dependencies"})
          pep508_names(*doc, entry_at(*doc, project, {field}), out);
      } else if (e.key == "tool") {
        const toml::Node& tool = doc->node(e.value);
        table_keys(*doc, entry_at(*doc, tool, {"poetry", "dependencies"}), "pypi", out, "python");
        table_keys(*doc, entry_at(*doc, tool, {"poetry", "dev-dependencies"}), "pypi", out, "python");
        table_keys(*doc, entry_at(*doc, tool, {"poetry", "group", "dev", "dependencies"}), "pypi", out, "python");
      }
    }
    return;
  }
  for (const TomlSection& s : parse_toml_sections(text)) {
    if (s.name == "project") {
      for (std::string_view field : {"dependencies", "optional-dependencies"})
        pep508_specs(read_toml_array_field(s.body, field), out);
    } else if (s.name == "project.optional-dependencies") {
      TomlArrays arrays(s.body);
      for (const std::string& extra : toml_table_keys(s.body)) pep508_specs(arrays.field(extra), out);
    } else if (s.name == "tool.poetry.dependencies" || s.name == "tool.poetry.dev-dependencies" ||
               s.name == "tool.poetry.group.dev.dependencies") {
      for (std::string& k : toml_table_keys(s.body))
        if (k != "python") out.push_back({"pypi", std::move(k)});
    }
  }
}

void requirements(std::string_view text, std::vector<Dep>& out) {
  for (std::string_view line : cli::split_lines(text)) {
    line = trim(line.substr(0, line.find('#')));
    if (line.empty() || line[0] == '-') continue;
    if (auto name = pep508_package_name(line)) out.push_back({"pypi", std::move(*name)});
  }
}

std::string_view first_word(std::string_view s) {
  size_t w = 0;
  while (w < s.size()) {
    auto d = tarv_core::unicode::decode(s, w);
    if (tarv_core::unicode::is_white_space(d.cp)) break;
    w += d.len;
  }
  return s.substr(0, w);
}

// A go.mod module path, bare or written as a quoted string.
std::string module_path(std::string_view word) {
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
  return std::string(word);
}

void gomod(std::string_view text, std::vector<Dep>& out) {
  bool block = false;
  for (std::string_view line : cli::split_lines(text)) {
    line = trim(line.substr(0, line.find("//")));
    if (line.empty()) continue;
    if (block && line == ")") {
      block = false;
    } else if (line == "require (") {
      block = true;
    } else if (block) {
      out.push_back({"gomod", module_path(first_word(line))});
    } else if (line.starts_with("require ")) {
      out.push_back({"gomod", module_path(first_word(trim(line.substr(8))))});
    }
  }
}

void gemfile(std::string_view text, std::vector<Dep>& out) {
  for (std::string_view line : cli::split_lines(text)) {
    line = trim(line.substr(0, line.find('#')));
    if (line.size() <= 4 || !line.starts_with("gem") || (line[3] != ' ' && line[3] != '\t')) continue;
    size_t i = 4;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i + 1 >= line.size() || (line[i] != '"' && line[i] != '\'')) continue;
    size_t close = line.find(line[i], i + 1);
    if (close == std::string_view::npos) continue;
    out.push_back({"rubygems", std::string(line.substr(i + 1, close - i - 1))});
  }
}

}  // namespace

bool is_manifest_path(std::string_view path) {
  std::string_view name = file_name(path);
  for (std::string_view m : {"package.json", "composer.json", "Cargo.toml", "pyproject.toml", "requirements.txt",
                             "go.mod", "Gemfile"})
    if (name == m) return true;
  return false;
}

PackageNodes extract_for_path(std::string_view text, std::string_view path, NodeId module, RepoId repo) {
  namespace nk = tarv_code_domain::node_kind;
  std::vector<Dep> deps;
  const std::string_view name = file_name(path);
  if (name == "package.json")
    json_objects(text, {"\"dependencies\"", "\"devDependencies\"", "\"peerDependencies\"", "\"optionalDependencies\""},
                 "npm", deps);
  else if (name == "composer.json")
    json_objects(text, {"\"require\"", "\"require-dev\""}, "composer", deps);
  else if (name == "Cargo.toml")
    cargo(text, deps);
  else if (name == "pyproject.toml")
    pyproject(text, deps);
  else if (name == "requirements.txt")
    requirements(text, deps);
  else if (name == "go.mod")
    gomod(text, deps);
  else if (name == "Gemfile")
    gemfile(text, deps);

  PackageNodes out;
  absl::flat_hash_set<std::string> seen;
  for (Dep& d : deps) {
    // A key may be a URL with a credential in it (an npm tarball, a Gemfile
    // or Cargo key written as one); a name without one is left as written.
    d.name = tarv_code_domain::endpoint::mask_url_credentials(d.name);
    if (d.name.empty() || d.name.size() > kMaxName) continue;
    std::string q = "package:" + std::string(d.ecosystem) + ":" + d.name;
    if (!seen.insert(q).second) continue;
    NodeId id = NodeId::from_parts("code", repo, nk::PACKAGE_DEP, q);
    out.nodes.push_back({id, repo, tarv_core::Confidence::Medium, {}});
    out.nav.record(id, d.name, q, nk::PACKAGE_DEP, module);
    out.edges.push_back({module, id, tarv_code_domain::edge_category::DEPENDS_ON, tarv_core::Confidence::Medium, {}});
  }
  return out;
}

}  // namespace tarv_code_extractors::packages
