#include "code-domain/src/naming/imports.h"

#include <array>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/naming/naming.h"
#include "code-domain/src/node_kind.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"

namespace tarv_code_domain {

namespace uc = tarv_core::unicode;

namespace {

bool has_prefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  return s;
}

std::string_view before(std::string_view s, std::string_view sep) {
  size_t i = s.find(sep);
  return i == std::string_view::npos ? s : s.substr(0, i);
}

// Pieces of `s` split at any byte of `seps`, empty pieces dropped.
template <typename F>
void for_each_piece(std::string_view s, std::string_view seps, F&& f) {
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find_first_of(seps, start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start && !f(s.substr(start, end - start))) return;
    start = end + 1;
  }
}

// A path that starts at the importing file's directory ('./x', '../y') names
// a file of the repository, never a library.
bool is_relative(std::string_view p) { return p == "." || p == ".." || has_prefix(p, "./") || has_prefix(p, "../"); }

std::optional<std::string> go_library(std::string_view p) {
  std::vector<std::string_view> pieces;
  for_each_piece(p, "/:", [&](std::string_view piece) {
    pieces.push_back(piece);
    return pieces.size() < 3;
  });
  // The parser writes an outside path with "::" for its slashes: './x' comes
  // as '.::x'.
  if (pieces.empty() || pieces.front().find('.') == std::string_view::npos || is_relative(pieces.front()))
    return std::nullopt;
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += '/';
    out += pieces[i];
  }
  return out;
}

std::optional<std::string> rust_library(std::string_view p) {
  std::string_view head = before(p, "::");
  static constexpr std::array<std::string_view, 6> kBuiltin{"std", "core", "alloc", "self", "super", "crate"};
  for (auto b : kBuiltin)
    if (head == b) return std::nullopt;
  if (!head.empty() && head.front() >= 'A' && head.front() <= 'Z') return std::nullopt;
  return std::string(head);
}

std::optional<std::string> jvm_library(std::string_view written) {
  // The parsers record a package path with "::" ('java::util' for
  // java.util.List): it names the library as its dotted form does.
  std::string p;
  for (size_t i = 0; i < written.size(); ++i) {
    if (written.substr(i, 2) == "::") {
      p += '.';
      ++i;
    } else {
      p += written[i];
    }
  }
  size_t first = p.find('.');
  if (first == std::string::npos) return p;
  size_t second = p.find('.', first + 1);
  return second == std::string::npos ? p : p.substr(0, second);
}

std::optional<std::string> js_library(std::string_view p) {
  if (p.front() == '.') return std::nullopt;
  if (p.front() == '@') {
    // No package is scoped by an empty name: '@/components/x' is the
    // project's own source directory under a bundler alias.
    if (has_prefix(p, "@/")) return std::nullopt;
    size_t slash = p.find('/');
    if (slash != std::string_view::npos) {
      size_t next = p.find('/', slash + 1);
      return std::string(next == std::string_view::npos ? p : p.substr(0, next));
    }
  }
  return std::string(before(p, "/"));
}

bool is_js_family(std::string_view lang) {
  return lang == "vue" || lang == "react" || lang == "angular" || lang == "typescript" || lang == "javascript" ||
         lang == "js";
}

bool is_jvm_family(std::string_view lang) {
  return lang == "java" || lang == "scala" || lang == "csharp" || lang == "kotlin";
}

}  // namespace

namespace {

std::optional<std::string> library_name_by_rule(std::string_view p, std::string_view language) {
  if (language == "go") return go_library(p);
  if (language == "rust") return rust_library(p);
  if (language == "dart") {
    if (!has_prefix(p, "package:")) return std::nullopt;
    return std::string(before(p.substr(8), "/"));
  }
  // C#'s `global::` qualifier names the root namespace, not a library.
  if (language == "csharp" && has_prefix(p, "global::")) p.remove_prefix(8);
  if (is_jvm_family(language)) return jvm_library(p);
  if (language == "c_cpp") {
    while (!p.empty() && (p.front() == '<' || p.front() == '>')) p.remove_prefix(1);
    while (!p.empty() && (p.back() == '<' || p.back() == '>')) p.remove_suffix(1);
    if (p.empty() || is_relative(p)) return std::nullopt;
    return std::string(before(p, "/"));
  }
  if (language == "python") return std::string(before(p, "."));
  if (is_js_family(language) || language == "solidity") return js_library(p);

  if (p.front() == '.') return std::nullopt;
  std::optional<std::string> first;
  for_each_piece(p, ":/", [&](std::string_view piece) {
    first = std::string(piece);
    return false;
  });
  return first;
}

}  // namespace

std::optional<std::string> library_name(std::string_view path, std::string_view language) {
  std::string_view p = strip_quotes(uc::trim(path));
  if (p.empty()) return std::nullopt;
  // A rule that keeps nothing ('/static/app.js', '"/usr/include/x.h"',
  // 'package:') names no library.
  std::optional<std::string> name = library_name_by_rule(p, language);
  if (name && name->empty()) return std::nullopt;
  return name;
}

std::optional<ImportRef> import_ref(const ImportStmt& stmt) {
  if (const auto* m = std::get_if<ImportTarget::Module>(&stmt.target.v)) return ImportRef{m->path, std::nullopt};
  const auto& sym = std::get<ImportTarget::Symbol>(stmt.target.v);
  if (sym.level > 0) return std::nullopt;
  return ImportRef{sym.module, std::string_view(sym.name)};
}

std::vector<ImportRef> import_refs(const std::vector<ImportStmt>& imports) {
  std::vector<ImportRef> out;
  out.reserve(imports.size());
  for (const auto& stmt : imports) {
    if (auto r = import_ref(stmt)) out.push_back(*r);
  }
  return out;
}

std::vector<std::string> library_names(const std::vector<ImportRef>& imports, std::string_view language) {
  std::set<std::string> names;
  for (const auto& imp : imports) {
    if (auto n = library_name(imp.path, language)) names.insert(std::move(*n));
  }
  std::vector<std::string> out;
  for (auto& n : names) {
    if (out.size() == kMaxLibraryNames) break;
    out.push_back(n);
  }
  return out;
}

namespace {

// A C or C++ header name indexed as its module: 'utils.h' is 'utils'.
std::string_view strip_source_extension(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kExt{"h",   "c",   "hh",  "cc",  "hpp", "hxx",
                                                         "inl", "ipp", "tpp", "cpp", "cxx"};
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  std::string_view ext = name.substr(dot + 1);
  for (auto e : kExt)
    if (ext == e) return name.substr(0, dot);
  return name;
}

}  // namespace

bool looks_up_symbols(std::string_view language) {
  return language == "java" || language == "kotlin" || language == "scala" || language == "rust";
}

namespace {

// The library name of `path` and whether the repository holds it, by the
// index's modules and aliases.
ImportPathMemo::Seen look_up_path(std::string_view path, std::string_view language, const LocalModuleIndex& index) {
  ImportPathMemo::Seen out;
  out.name = library_name(path, language);
  if (!out.name) return out;
  if (language == "c_cpp") *out.name = std::string(strip_source_extension(*out.name));
  out.local = index.is_local_path(*out.name);
  if (!out.local && is_js_family(language)) out.local = index.is_alias_import(path);
  return out;
}

FilteredNames filter_with(const std::vector<ImportRef>& imports, std::string_view language,
                          const LocalModuleIndex& index, ImportPathMemo* memo) {
  std::set<std::string> local, external;
  const bool symbol_lookup = looks_up_symbols(language);
  if (memo && (memo->index != &index || memo->language != language)) {
    memo->paths.clear();
    memo->index = &index;
    memo->language = std::string(language);
  }
  ImportPathMemo::Seen fresh;
  for (const auto& imp : imports) {
    const ImportPathMemo::Seen* seen = &fresh;
    if (memo) {
      const absl::string_view key(imp.path.data(), imp.path.size());
      auto it = memo->paths.find(key);
      if (it == memo->paths.end())
        it = memo->paths.emplace(std::string(imp.path), look_up_path(imp.path, language, index)).first;
      seen = &it->second;
    } else {
      fresh = look_up_path(imp.path, language, index);
    }
    if (!seen->name) continue;

    bool is_local = seen->local;
    if (!is_local && symbol_lookup && imp.symbol) {
      // A name declared exactly once in the repository is its own; one
      // declared twice may as well be a library's.
      const absl::string_view sym(imp.symbol->data(), imp.symbol->size());
      if (auto d = index.decl_names.find(sym); d != index.decl_names.end()) {
        is_local = d->second == 1;
      } else if (auto m = index.module_names.find(sym); m != index.module_names.end()) {
        is_local = m->second == 1;
      }
    }
    (is_local ? local : external).insert(*seen->name);
  }

  FilteredNames out;
  for (const auto& n : external) {
    if (out.names.size() == kMaxLibraryNames) break;
    out.names.push_back(n);
  }
  for (const auto& n : local) {
    if (!external.count(n)) ++out.local_only;
  }
  return out;
}

}  // namespace

FilteredNames filter_library_names(const std::vector<ImportRef>& imports, std::string_view language,
                                   const LocalModuleIndex& index) {
  return filter_with(imports, language, index, nullptr);
}

std::vector<std::string> library_names(const std::vector<ImportStmt>& imports, std::string_view language) {
  return library_names(import_refs(imports), language);
}

FilteredNames filter_library_names(const std::vector<ImportStmt>& imports, std::string_view language,
                                   const LocalModuleIndex& index) {
  return filter_library_names(import_refs(imports), language, index);
}

std::string imports_json(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ',';
    tarv_core::json::append_string(out, names[i], tarv_core::json::ControlEscape::Unicode);
  }
  out += ']';
  return out;
}

namespace {

// One payload for every node of a file: the nodes share its bytes instead of
// each holding a copy.
tarv_core::CellPayload shared_json(std::string payload) {
  const size_t size = payload.size();
  return tarv_core::CellPayload::slice(tarv_core::PayloadKind::Json, tarv_core::make_shared_text(std::move(payload)), 0,
                                       size);
}

FilteredCount attach_filtered(FileParse& parse, const FilteredNames& names) {
  const std::string payload = imports_json(names.names);
  std::optional<tarv_core::CellPayload> shared;  // made when a node first needs it
  for (auto& node : parse.nodes) {
    auto& cells = node.cells;
    size_t first = cells.size();
    size_t out = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (cells[i].cell_type == cell_type::IMPORTS) {
        if (first != cells.size()) continue;  // a later IMPORTS cell: dropped
        first = out;
      }
      if (out != i) cells[out] = std::move(cells[i]);
      ++out;
    }
    cells.resize(out);
    if (first == cells.size() || cells[first].payload.kind != tarv_core::PayloadKind::Json ||
        cells::stored_text(cells[first]) != payload) {
      // Most files import no module of their own repository: their cells
      // already hold the list and are left as they are.
      if (!shared) shared = shared_json(payload);
      if (first == cells.size())
        cells.push_back(tarv_core::Cell{cell_type::IMPORTS, *shared});
      else
        cells[first].payload = *shared;
    }
  }
  return {names.names.size(), names.local_only};
}

}  // namespace

void attach_imports_cell(FileParse& parse, std::string_view language) {
  const tarv_core::CellPayload shared = shared_json(imports_json(library_names(parse.imports, language)));
  for (auto& node : parse.nodes) node.cells.push_back(tarv_core::Cell{cell_type::IMPORTS, shared});
}

FilteredCount attach_imports_cell_filtered(FileParse& parse, std::string_view language,
                                           const LocalModuleIndex& index) {
  return attach_filtered(parse, filter_library_names(parse.imports, language, index));
}

FilteredCount attach_imports_cell_filtered(FileParse& parse, std::string_view language,
                                           const LocalModuleIndex& index, ImportPathMemo& memo) {
  return attach_filtered(parse, filter_with(import_refs(parse.imports), language, index, &memo));
}

std::vector<std::string_view> import_segments(std::string_view path) {
  std::vector<std::string_view> out;
  for_each_piece(path, "./:\\", [&](std::string_view piece) {
    out.push_back(piece);
    return true;
  });
  return out;
}

namespace {

std::string join_key(const std::vector<std::string_view>& segs, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) out += "::";
    out += segs[i];
  }
  return out;
}

// The key of segments [begin, end) in reverse order: 'c::b::a' for a, b, c.
std::string reversed_key(const std::vector<std::string_view>& segs, size_t begin, size_t end) {
  std::string out;
  for (size_t i = end; i > begin; --i) {
    if (i < end) out += "::";
    out += segs[i - 1];
  }
  return out;
}

// Whether `key` is a leading run of a key of `keys`. Segments hold no ':', so
// the keys that begin with `key` and "::" sort together from that text on.
bool holds_run(const std::set<std::string>& keys, const std::string& key) {
  if (keys.count(key)) return true;
  const std::string head = key + "::";
  auto it = keys.lower_bound(head);
  return it != keys.end() && it->starts_with(head);
}

}  // namespace

std::string module_key(std::string_view path) {
  auto segs = import_segments(path);
  return join_key(segs, 0, segs.size());
}

namespace {

// The kinds whose names count as the repository's declarations.
bool is_declaration(tarv_core::NodeKindId kind) {
  namespace nk = node_kind;
  return kind == nk::CLASS || kind == nk::FUNCTION || kind == nk::INTERFACE || kind == nk::STRUCT || kind == nk::ENUM;
}

}  // namespace

void LocalModuleIndex::add_parse(const FileParse& parse) {
  namespace nk = node_kind;
  const auto& nav = parse.nav;
  for (const auto& [id, kind] : nav.node_kinds) {
    // Nodes `add_node` would pass over are not looked up.
    if (is_declaration(kind) ? !names : kind != nk::MODULE && kind != nk::PACKAGE) continue;
    std::optional<std::string_view> name, qname;
    if (auto it = nav.node_names.find(id); it != nav.node_names.end()) name = it.text();
    if (auto it = nav.node_qnames.find(id); it != nav.node_qnames.end()) qname = it.text();
    add_node(kind, name, qname);
  }
}

void LocalModuleIndex::add_node(tarv_core::NodeKindId kind, std::optional<std::string_view> name,
                                std::optional<std::string_view> qname) {
  namespace nk = node_kind;
  if (is_declaration(kind)) {
    if (name && names) ++decl_names[std::string(*name)];
    return;
  }
  if (kind != nk::MODULE && kind != nk::PACKAGE) return;

  if (qname) {
    std::string module_qname(*qname);
    if (kind == nk::MODULE && name) {
      if (auto bare = bare_module_qname(*qname, *name)) module_qname = std::move(*bare);
    }
    auto segs = import_segments(module_qname);
    const size_t n = segs.size();
    // Rust's 'a/b/mod.rs' is also known by the runs that end at its directory.
    if (n >= 2 && segs.back() == "mod") trailing.insert(reversed_key(segs, 0, n - 1));
    if (n != 0) {
      leading.insert(join_key(segs, 0, n));
      trailing.insert(reversed_key(segs, 0, n));
    }
    if (kind == nk::PACKAGE) {
      std::string_view tail = module_qname;
      if (size_t sep = tail.rfind("::"); sep != std::string_view::npos) tail = tail.substr(sep + 2);
      auto tsegs = import_segments(tail);
      if (!tsegs.empty()) leading.insert(join_key(tsegs, 0, tsegs.size()));
    }
  }
  if (name && names) ++module_names[std::string(*name)];
}

void LocalModuleIndex::merge(LocalModuleIndex&& other) {
  modules.merge(other.modules);
  leading.merge(other.leading);
  trailing.merge(other.trailing);
  alias_prefixes.merge(other.alias_prefixes);
  alias_exact.merge(other.alias_exact);
  for (auto& [name, n] : other.decl_names) decl_names[name] += n;
  for (auto& [name, n] : other.module_names) module_names[name] += n;
}

void LocalModuleIndex::add_local_crate(std::string_view name) {
  auto segs = import_segments(name);
  if (!segs.empty()) modules.insert(join_key(segs, 0, segs.size()));
}

void LocalModuleIndex::add_alias_prefix(std::string_view pattern) {
  std::string_view p = uc::trim(pattern);
  if (size_t star = p.find('*'); star != std::string_view::npos) {
    if (star > 0) alias_prefixes.insert(std::string(p.substr(0, star)));
  } else if (!p.empty()) {
    alias_exact.insert(std::string(p));
  }
}

bool LocalModuleIndex::is_local_path(std::string_view path) const {
  auto segs = import_segments(path);
  if (segs.empty()) return false;
  const std::string key = join_key(segs, 0, segs.size());
  return modules.count(key) || holds_run(leading, key) || holds_run(trailing, reversed_key(segs, 0, segs.size()));
}

bool LocalModuleIndex::is_alias_import(std::string_view path) const {
  std::string_view p = strip_quotes(uc::trim(path));
  if (p.empty()) return false;
  if (alias_exact.count(std::string(p))) return true;
  for (const auto& prefix : alias_prefixes)
    if (has_prefix(p, prefix)) return true;
  return false;
}

}  // namespace tarv_code_domain
