#include "graph/src/imports.h"

#include <algorithm>
#include <memory>
#include <set>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "core/src/ascii.h"
#include "core/src/split.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/binding_words.h"
#include "code-domain/src/naming/naming.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "graph/src/jvm_calls.h"
#include "graph/src/lookups.h"
#include "graph/src/receiver.h"
#include "graph/src/refs.h"

namespace tarv_graph::imports {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::ImportTarget;

namespace {

std::string_view after_last(std::string_view s, std::string_view sep) {
  size_t at = s.rfind(sep);
  return at == std::string_view::npos ? s : s.substr(at + sep.size());
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t at = 0;
  while (true) {
    size_t hit = s.find(from, at);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(at, hit - at));
    out.append(to);
    at = hit + from.size();
  }
  out.append(s.substr(at));
  return out;
}

std::string dots_to_colons(std::string_view s) { return replace_all(s, ".", "::"); }

void bind_local(RepoGraph& graph, NodeId importer, std::string_view local, NodeId target) {
  graph.symbols.import_bindings[importer].insert_or_assign(std::string(local), target);
}

std::optional<NodeId> module_of(const RepoGraph& graph, std::string_view qname) {
  const auto& modules = graph.symbols.modules;
  auto it = modules.find(types::key(qname));
  if (it == modules.end()) return std::nullopt;
  return it->second;
}

std::string_view last_of(std::string_view qname) {
  size_t sep = qname.rfind("::");
  return sep == std::string_view::npos ? qname : qname.substr(sep + 2);
}

// The METHOD `name` of the type `type`; none when it declares none.
std::optional<NodeId> method_of(const RepoGraph& graph, NodeId type, std::string_view name) {
  const auto& sym = graph.symbols;
  auto tm = sym.type_members.find(type);
  if (tm == sym.type_members.end()) return std::nullopt;
  auto m = tm->second.find(types::key(name));
  if (m == tm->second.end()) return std::nullopt;
  if (auto k = graph.nav.node_kinds.find(m->second); k == graph.nav.node_kinds.end() || k->second != nk::METHOD)
    return std::nullopt;
  return m->second;
}

// The METHOD `name` of the type `type_name` that `module` declares; none
// when the module declares no such type or the type no such method.
std::optional<NodeId> static_member(const RepoGraph& graph, NodeId module, std::string_view type_name,
                                    std::string_view name) {
  auto mm = graph.symbols.module_members.find(module);
  if (mm == graph.symbols.module_members.end()) return std::nullopt;
  auto type = mm->second.find(types::key(type_name));
  if (type == mm->second.end()) return std::nullopt;
  return method_of(graph, type->second, name);
}

// Importer extension -> extensions tried, in order.
const std::vector<std::string_view>* preference(std::string_view ext) {
  static const std::vector<std::string_view> ts{"ts", "tsx", "js", "jsx", "vue"};
  static const std::vector<std::string_view> js{"js", "ts", "jsx", "tsx", "vue"};
  static const std::vector<std::string_view> clj{"clj", "cljc"};
  static const std::vector<std::string_view> cljs{"cljs", "cljc"};
  // A stub beside its module describes that module: the code is the .py.
  static const std::vector<std::string_view> py{"py", "pyi"};
  static const std::vector<std::string_view> pyi{"pyi", "py"};
  if (ext == "ts" || ext == "tsx") return &ts;
  if (ext == "js" || ext == "jsx" || ext == "vue") return &js;
  if (ext == "clj") return &clj;
  if (ext == "cljs") return &cljs;
  if (ext == "py") return &py;
  if (ext == "pyi") return &pyi;
  return nullptr;
}

}  // namespace

// ---- same-stem picker ------------------------------------------------------

SameStem same_stem_table(const RepoGraph& graph) {
  SameStem out;
  const auto& nav = graph.nav;
  if (graph.nodes.empty() || nav.node_kinds.empty()) return out;
  for (const auto& node : graph.nodes) {
    if (calls::kind_of(nav, node.id) != nk::MODULE) continue;
    auto q = nav.node_qnames.find(node.id);
    auto n = nav.node_names.find(node.id);
    if (q == nav.node_qnames.end() || n == nav.node_names.end()) continue;
    auto stem = tarv_code_domain::bare_module_qname(q.text(), n.text());
    if (!stem) continue;
    std::string_view last = after_last(q.text(), "::");
    size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) continue;
    auto& list = out.stems[*stem];
    bool present = std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.second == node.id; });
    if (!present) list.emplace_back(std::string(last.substr(dot + 1)), node.id);
  }
  std::erase_if(out.stems, [](const auto& kv) { return kv.second.size() < 2; });
  return out;
}

StemPick SameStem::pick(const RepoGraph& graph, std::string_view qname, std::optional<std::string_view> extension,
                        NodeId importer_module) {
  if (stems.empty()) return StemPick::no_stem();
  auto it = stems.find(std::string(qname));
  if (it == stems.end()) return StemPick::no_stem();
  const auto& list = it->second;
  if (extension) {
    for (const auto& [ext, id] : list) {
      if (ext == *extension) {
        ++explicit_;
        return StemPick::picked(id);
      }
    }
  }
  if (!module_exts) {
    module_exts.emplace();
    if (!graph.nodes.empty() && !graph.nav.node_kinds.empty()) {
      for (const auto& node : graph.nodes) {
        if (calls::kind_of(graph.nav, node.id) != nk::MODULE || module_exts->contains(node.id)) continue;
        auto loc = tarv_code_domain::evidence::locate(node.cells);
        if (!loc) continue;
        std::string_view file = loc->file;
        size_t sep = file.find_last_of("/\\");
        std::string_view base = sep == std::string_view::npos ? file : file.substr(sep + 1);
        size_t dot = base.rfind('.');
        if (dot == std::string_view::npos || dot + 1 == base.size()) continue;
        module_exts->emplace(node.id, std::string(base.substr(dot + 1)));
      }
    }
  }
  auto own = module_exts->find(importer_module);
  if (own == module_exts->end()) return StemPick::undecided();
  const auto* prefs = preference(own->second);
  if (!prefs) return StemPick::undecided();
  for (std::string_view want : *prefs) {
    for (const auto& [ext, id] : list) {
      if (ext == want) {
        ++importer;
        return StemPick::picked(id);
      }
    }
  }
  return StemPick::undecided();
}

StemPick SameStem::pick_path(const RepoGraph& graph, std::string_view path, NodeId importer_module) {
  if (stems.empty()) return StemPick::no_stem();
  StemPick r = pick(graph, path, std::nullopt, importer_module);
  if (r.kind != StemPick::Kind::NoStem) return r;
  if (path.empty()) return StemPick::no_stem();
  // The stems ending in "::" + path, in key order. Only keys whose last
  // segment equals the path's last segment can end that way, so the search
  // looks at those alone, through an index built on the first such search.
  if (!tails_) {
    tails_.emplace();
    for (const auto& [key, list] : stems) (*tails_)[std::string(after_last(key, "::"))].push_back(key);
  }
  auto [it, fresh] = tail_hits_.try_emplace(types::key(path));
  TailHit& hit = it->second;
  if (fresh) {
    auto bucket = tails_->find(types::key(after_last(path, "::")));
    if (bucket != tails_->end()) {
      std::string suffix = "::" + std::string(path);
      for (const std::string& key : bucket->second) {
        if (!key.ends_with(suffix)) continue;
        if (!hit.stem.empty()) {
          hit.several = true;
          break;
        }
        hit.stem = key;
      }
    }
  }
  if (hit.several) return StemPick::undecided();
  if (hit.stem.empty()) return StemPick::no_stem();
  return pick(graph, hit.stem, std::nullopt, importer_module);
}

std::optional<std::string> SameStem::marker() const {
  if (explicit_ == 0 && importer == 0 && unresolved == 0) return std::nullopt;
  std::set<std::string> exts;
  for (const auto& [stem, list] : stems)
    for (const auto& [ext, id] : list) exts.insert(ext);
  std::string joined;
  for (const auto& e : exts) {
    if (!joined.empty()) joined += ',';
    joined += e;
  }
  return fmt::format("[imports] same-stem picks: explicit={} importer={} unresolved={} (stems={} exts={})", explicit_,
                     importer, unresolved, stems.size(), joined);
}

void SameStem::report() const {
  if (auto m = marker()) tarv_core::diag::line(*m);
}

// ---- shared pieces ---------------------------------------------------------

std::optional<std::string> spec_ext(std::string_view specifier) {
  std::string_view s = tarv_core::unicode::trim(specifier);
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  size_t sep = s.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? s : s.substr(sep + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == last.size()) return std::nullopt;
  return std::string(last.substr(dot + 1));
}

namespace {

// The module index, else the picker; `stem` tells that no stem is so named.
std::optional<std::pair<NodeId, std::string_view>> indexed_or_picked(const RepoGraph& graph, SameStem& same_stem,
                                                                     std::string_view qname,
                                                                     std::optional<std::string_view> extension,
                                                                     NodeId importer, std::string_view rule,
                                                                     bool& no_stem) {
  no_stem = false;
  if (auto m = module_of(graph, qname)) return std::make_pair(*m, rule);
  StemPick p = same_stem.pick(graph, qname, extension, importer);
  switch (p.kind) {
    case StemPick::Kind::Picked: return std::make_pair(p.module, std::string_view("same_stem"));
    case StemPick::Kind::Undecided: ++same_stem.unresolved; return std::nullopt;
    case StemPick::Kind::NoStem: no_stem = true; return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<NodeId, std::string_view>> ts_target(const RepoGraph& graph, SameStem& same_stem,
                                                             std::string_view qname,
                                                             std::optional<std::string_view> extension,
                                                             NodeId importer, std::string_view rule) {
  bool no_stem = false;
  if (auto t = indexed_or_picked(graph, same_stem, qname, extension, importer, rule, no_stem)) return t;
  if (!no_stem) return std::nullopt;
  // Modules are named without their extension, but the path resolvers keep
  // one they do not strip: "./About.vue" and "./x.mjs" name About and x
  // (x.mts as well, through the picker).
  std::string_view bare = qname;
  if (extension) {
    static constexpr std::string_view kKept[] = {"vue", "mjs", "cjs", "mts", "cts"};
    const bool kept = std::find(std::begin(kKept), std::end(kKept), *extension) != std::end(kKept);
    if (kept && qname.size() > extension->size() + 1 && qname.ends_with(*extension) &&
        qname[qname.size() - extension->size() - 1] == '.') {
      bare = qname.substr(0, qname.size() - extension->size() - 1);
      if (auto t = indexed_or_picked(graph, same_stem, bare, extension, importer, rule, no_stem)) return t;
      if (!no_stem) return std::nullopt;
    }
  }
  // A declaration file types.d.ts is the module types.d that "./types" names.
  return indexed_or_picked(graph, same_stem, std::string(bare) + ".d", std::nullopt, importer, rule, no_stem);
}

void import_edge(RepoGraph& graph, NodeId from, NodeId to, std::string_view rule, uint32_t line) {
  auto ev = calls::graph_evidence(tarv_code_domain::binding_words::kImportsEmitter, rule);
  ev.line = line;
  ev.basis = tarv_code_domain::evidence::Basis::site;
  calls::push_edge(graph, from, to, ec::IMPORTS, ev);
}

// ---- binders ---------------------------------------------------------------

namespace {

// Decides whether a specifier the path resolver could not place names a
// package or a Node built-in, so that the names it brings are none of the
// repository's declarations (see `resolve_imports_ts`).
class OutsidePackages {
 public:
  OutsidePackages(const RepoGraph& graph, const Workspace& workspace) : graph_(graph) {
    for (const std::string& name : workspace.package_names) packages_.insert(name);
    for (const std::string& dir : workspace.project_dirs) {
      std::string_view d = dir;
      while (!d.empty() && d.back() == '/') d.remove_suffix(1);
      if (d.empty()) continue;
      workspace_.insert(std::string(after_last(d, "/")));
      roots_.push_back(replace_all(d, "/", "::"));
    }
  }

  // `name` is the imported name; none for the whole module (a default or
  // namespace import). `importer` is the importing module's qname.
  bool names_outside(std::string_view importer, std::string_view specifier, std::optional<std::string_view> name) {
    std::string_view s = tarv_core::unicode::trim(specifier);
    while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
    if (s.starts_with("node:")) return true;
    if (s.empty()) return false;
    const char first = s.front();
    const bool scoped = first == '@';
    if (scoped ? s.size() < 2 || s[1] == '/' : !(tarv_core::ascii::is_alnum(first) || first == '_' || first == '$'))
      return false;
    std::vector<std::string_view> pieces = tarv_core::text::split(s, "/");
    const size_t name_at = scoped ? 1 : 0;
    if (pieces.size() <= name_at || pieces[name_at].empty()) return false;
    const std::string_view package = s.substr(0, pieces[name_at].data() + pieces[name_at].size() - s.data());
    if (packages_.contains(types::key(package)) || workspace_.contains(types::key(pieces[name_at]))) return false;
    if (held_at(importer, pieces, name)) return false;
    if (!scoped) return true;
    // A bundler alias that looks like a scope ("@components/Button") names
    // a directory with or without its "@", or the path below it.
    pieces.front().remove_prefix(1);
    if (held_at(importer, pieces, name)) return false;
    pieces.erase(pieces.begin());
    return !held_at(importer, pieces, name);
  }

 private:
  // Whether the repository may hold what the pieces name, as a file or a
  // directory's index file: for a name, a module at that path, under any
  // directory, declares it; for the whole module, a module sits at that
  // path in the importer's project directory (the repository root outside
  // every one) or in its src directory, where a base URL points.
  bool held_at(std::string_view importer, std::vector<std::string_view> pieces,
               std::optional<std::string_view> name) {
    static constexpr std::string_view kExts[] = {".ts", ".tsx", ".js", ".jsx"};
    for (std::string_view e : kExts)
      if (pieces.back().ends_with(e) && pieces.back().size() > e.size()) pieces.back().remove_suffix(e.size());
    std::string path;
    for (std::string_view p : pieces) {
      if (!path.empty()) path += "::";
      path += p;
    }
    if (!by_tail_) {
      by_tail_.emplace();
      by_index_parent_.emplace();
      for (const auto& [text, id] : graph_.symbols.modules) {
        const std::string_view qname = text;
        const std::string_view tail = after_last(qname, "::");
        (*by_tail_)[tail].emplace_back(qname, id);
        if (tail == "index" && qname.size() > tail.size())
          (*by_index_parent_)[after_last(qname.substr(0, qname.size() - tail.size() - 2), "::")].emplace_back(qname, id);
      }
    }
    const std::string_view project = project_of(importer);
    const std::string src = project.empty() ? std::string("src") : std::string(project) + "::src";
    using Bucket = std::vector<std::pair<std::string_view, NodeId>>;
    auto holds = [&](std::string_view want, const Bucket* bucket) {
      if (bucket == nullptr) return false;
      for (const auto& [qname, id] : *bucket) {
        std::string_view dir;
        if (qname != want) {
          if (qname.size() <= want.size() + 2 || !qname.ends_with(want) ||
              qname.substr(qname.size() - want.size() - 2, 2) != "::")
            continue;
          dir = qname.substr(0, qname.size() - want.size() - 2);
        }
        if (name) {
          auto mm = graph_.symbols.module_members.find(id);
          if (mm != graph_.symbols.module_members.end() && mm->second.contains(types::key(*name))) return true;
        } else if (dir == project || dir == src) {
          return true;
        }
      }
      return false;
    };
    auto bucket_of = [](const auto& map, std::string_view key) -> const Bucket* {
      auto it = map.find(key);
      return it == map.end() ? nullptr : &it->second;
    };
    if (holds(path, bucket_of(*by_tail_, after_last(path, "::")))) return true;
    // A directory's index module: only those under a directory of the
    // path's last name can match (a name led by ':' parts differently).
    return holds(path + "::index", path.starts_with(':') ? bucket_of(*by_tail_, "index")
                                                          : bucket_of(*by_index_parent_, after_last(path, "::")));
  }

  // The longest project directory holding the module qname; empty for none.
  std::string_view project_of(std::string_view module_qname) const {
    std::string_view best;
    for (const std::string& root : roots_)
      if (root.size() > best.size() && module_qname.size() > root.size() + 2 && module_qname.starts_with(root) &&
          module_qname.substr(root.size(), 2) == "::")
        best = root;
    return best;
  }

  const RepoGraph& graph_;
  // The declared package names, and the last directory name of each
  // project directory.
  absl::flat_hash_set<std::string> packages_, workspace_;
  // The project directories, "::"-joined.
  std::vector<std::string> roots_;
  // Last qname segment -> the module qnames ending with it; of the index
  // modules, the segment before "index" -> their qnames.
  std::optional<absl::flat_hash_map<std::string_view, std::vector<std::pair<std::string_view, NodeId>>>> by_tail_,
      by_index_parent_;
};

}  // namespace

namespace {

// What the modules of a TypeScript group hand on without declaring it: the
// names they import, and the modules they import whole. A re-export is
// recorded as such an import: `export * from './a'` of the whole module,
// `export { a as b } from './a'` of the name under the name it is exported
// as. A name imported from such a module is the declaration it hands on.
class HandedOn {
 public:
  explicit HandedOn(const RepoGraph& graph) : graph_(graph) {}

  void whole(NodeId module, NodeId target) {
    auto& list = wholes_[module];
    if (std::find(list.begin(), list.end(), target) == list.end()) list.push_back(target);
  }
  // A named import its module did not bind: the target declares no such member.
  void unbound(NodeId importer, std::string local, NodeId target, std::string name) {
    open_[importer].try_emplace(local, pending_.size());
    pending_.push_back({importer, std::move(local), target, std::move(name)});
  }

  // Binds each import left unbound to the declaration its module hands on,
  // unless the importer has bound its local name otherwise.
  void bind(RepoGraph& graph) {
    for (const Pending& p : pending_) {
      if (auto b = graph.symbols.import_bindings.find(p.importer);
          b != graph.symbols.import_bindings.end() && b->second.contains(p.local))
        continue;
      absl::flat_hash_set<std::pair<NodeId, std::string_view>> seen;
      if (auto d = declaration(p.target, p.name, 0, seen)) bind_local(graph, p.importer, p.local, *d);
    }
  }

  // Every name `module` hands on without declaring it, with its
  // declaration: the names it or the modules it imports whole, along
  // chains of such modules, import or declare. Read after `bind`, for a
  // module imported under a namespace name (`api.fetchUser()`).
  types::NameMap names_of(NodeId module) const {
    const auto& sym = graph_.symbols;
    absl::flat_hash_set<std::string> names;
    auto add_keys = [&](const auto& table, NodeId m) {
      if (auto it = table.find(m); it != table.end())
        for (const auto& [name, _] : it->second) names.insert(std::string(name));
    };
    std::vector<NodeId> level{module};
    absl::flat_hash_set<NodeId> reached{module};
    for (int depth = 0; depth <= kMaxDepth && !level.empty(); ++depth) {
      std::vector<NodeId> next;
      for (NodeId m : level) {
        if (m != module) add_keys(sym.module_members, m);
        add_keys(sym.import_bindings, m);
        add_keys(open_, m);
        if (auto w = wholes_.find(m); w != wholes_.end())
          for (NodeId t : w->second)
            if (reached.insert(t).second) next.push_back(t);
      }
      level = std::move(next);
    }
    types::NameMap out;
    const auto own = sym.module_members.find(module);
    for (const std::string& name : names) {
      if (own != sym.module_members.end() && own->second.contains(name)) continue;
      absl::flat_hash_set<std::pair<NodeId, std::string_view>> seen;
      if (auto d = declaration(module, name, 0, seen)) out.emplace(name, *d);
    }
    return out;
  }

 private:
  struct Pending {
    NodeId importer;
    std::string local;
    NodeId target;
    std::string name;
  };
  static constexpr int kMaxDepth = 8;

  // The declaration `module` exports as `name`: a member of its own, a name
  // it imports, else the one declaration the modules it imports whole
  // export under that name (none when two differ, as a clash of `export *`
  // exports neither).
  std::optional<NodeId> declaration(NodeId module, std::string_view name, int depth,
                                    absl::flat_hash_set<std::pair<NodeId, std::string_view>>& seen) const {
    if (depth > kMaxDepth || !seen.insert({module, name}).second) return std::nullopt;
    const auto& sym = graph_.symbols;
    if (auto mm = sym.module_members.find(module); mm != sym.module_members.end())
      if (auto m = mm->second.find(types::key(name)); m != mm->second.end()) return m->second;
    if (auto b = sym.import_bindings.find(module); b != sym.import_bindings.end())
      if (auto m = b->second.find(types::key(name)); m != b->second.end()) return m->second;
    if (auto o = open_.find(module); o != open_.end())
      if (auto i = o->second.find(types::key(name)); i != o->second.end()) {
        const Pending& p = pending_[i->second];
        return declaration(p.target, p.name, depth + 1, seen);
      }
    auto w = wholes_.find(module);
    if (w == wholes_.end()) return std::nullopt;
    const std::vector<NodeId>& targets = w->second;
    std::optional<NodeId> found;
    // False once two targets export different declarations.
    auto agrees = [&](NodeId target) {
      auto d = declaration(target, name, depth + 1, seen);
      if (!d) return true;
      if (found && *found != *d) return false;
      found = d;
      return true;
    };
    if (targets.size() < kIndexedWholes) {
      for (NodeId target : targets)
        if (!agrees(target)) return std::nullopt;
      return found;
    }
    // A barrel of many `export *`: only the targets that hold the name
    // themselves or import whole modules of their own can export it, asked
    // in the barrel's order; the others would answer none.
    const WholeIndex& ix = whole_index(module, targets);
    static const std::vector<uint32_t> kNone;
    auto held = ix.holding.find(types::key(name));
    const std::vector<uint32_t>& holding = held == ix.holding.end() ? kNone : held->second;
    for (size_t a = 0, b = 0; a < holding.size() || b < ix.barrels.size();) {
      const bool take_holding = b == ix.barrels.size() || (a < holding.size() && holding[a] < ix.barrels[b]);
      if (!agrees(targets[take_holding ? holding[a++] : ix.barrels[b++]])) return std::nullopt;
    }
    return found;
  }

  // The places, in a barrel's list of modules imported whole, of those that
  // hold each name themselves (a member, a bound or pending import), and of
  // those that import whole modules of their own. Made on the barrel's
  // first lookup, once every pending import is known: binding one only
  // binds a name its module already holds as pending.
  struct WholeIndex {
    absl::flat_hash_map<std::string, std::vector<uint32_t>> holding;
    std::vector<uint32_t> barrels;
  };
  static constexpr size_t kIndexedWholes = 32;
  const WholeIndex& whole_index(NodeId module, const std::vector<NodeId>& targets) const {
    std::unique_ptr<WholeIndex>& slot = whole_indexes_[module];
    if (slot) return *slot;
    slot = std::make_unique<WholeIndex>();
    WholeIndex& ix = *slot;
    const auto& sym = graph_.symbols;
    for (uint32_t i = 0; i < targets.size(); ++i) {
      const NodeId t = targets[i];
      if (wholes_.contains(t)) {
        ix.barrels.push_back(i);
        continue;
      }
      auto add = [&](const auto& table) {
        if (auto m = table.find(t); m != table.end())
          for (const auto& [name, _] : m->second) {
            std::vector<uint32_t>& at = ix.holding[types::key(name)];
            if (at.empty() || at.back() != i) at.push_back(i);
          }
      };
      add(sym.module_members);
      add(sym.import_bindings);
      add(open_);
    }
    return ix;
  }

  const RepoGraph& graph_;
  std::vector<Pending> pending_;
  absl::flat_hash_map<NodeId, absl::flat_hash_map<std::string, size_t>> open_;  // importer -> local -> pending index
  absl::flat_hash_map<NodeId, std::vector<NodeId>> wholes_;
  mutable absl::flat_hash_map<NodeId, std::unique_ptr<WholeIndex>> whole_indexes_;
};

}  // namespace

namespace {

// `import 'x.dart';` with neither a prefix nor a `show` list makes every
// public top-level name of x.dart visible in the importer (a name that
// begins with "_" is private to its library). The importer's own
// declarations and the names its other imports bind keep theirs. A name
// two such imports offer is bound to neither: a program that uses it hides
// it from one of them, and the hide list is not kept. What x.dart imports
// is not handed on: only an `export` does that.
void take_dart_library_names(RepoGraph& graph, const std::vector<std::pair<NodeId, NodeId>>& wholes) {
  auto& sym = graph.symbols;
  // importer -> name -> the one library declaration offered, or none once a
  // second library offers the name too.
  absl::flat_hash_map<NodeId, absl::flat_hash_map<std::string_view, std::optional<NodeId>>> offers;
  absl::flat_hash_set<std::pair<NodeId, NodeId>> seen;
  for (const auto& [importer, library] : wholes) {
    if (importer == library || !seen.insert({importer, library}).second) continue;
    auto mm = sym.module_members.find(library);
    if (mm == sym.module_members.end()) continue;
    const auto own = sym.module_members.find(importer);
    auto& mine = offers[importer];
    for (const auto& [name, target] : mm->second) {
      if (name.empty() || name.front() == '_') continue;
      if (own != sym.module_members.end() && own->second.contains(types::key(name))) continue;
      auto [at, fresh] = mine.try_emplace(std::string_view(name), target);
      if (!fresh && at->second != target) at->second.reset();
    }
  }
  for (const auto& [importer, names] : offers) {
    types::NameMap* bound = nullptr;
    for (const auto& [name, target] : names) {
      if (!target) continue;
      if (!bound) bound = &sym.import_bindings[importer];
      bound->try_emplace(types::key(name), *target);
    }
  }
}

}  // namespace

void resolve_imports_ts(RepoGraph& graph, const std::vector<ImportStmt>& imports, const PathResolver& resolver,
                        SameStem& same_stem, OutsideNames* outside, const Workspace& workspace,
                        bool through_reexports, HandedOnNames* namespaces) {
  if (imports.empty() || graph.symbols.modules.empty()) return;
  HandedOn handed_on(graph);
  std::vector<NodeId> namespace_targets;  // modules imported under a namespace name
  std::vector<std::pair<NodeId, NodeId>> dart_libraries;  // (importer, library) of whole Dart imports
  std::optional<OutsidePackages> packages;
  auto note_outside = [&](NodeId importer, std::string_view from, std::string_view specifier, std::string_view local,
                          std::optional<std::string_view> name) {
    if (!outside || local.empty()) return;
    if (!packages) packages.emplace(graph, workspace);
    if (packages->names_outside(from, specifier, name)) (*outside)[importer].insert(std::string(local));
  };
  for (const auto& st : imports) {
    auto importer = module_of(graph, st.from_module);
    if (!importer) continue;
    if (const auto* m = std::get_if<ImportTarget::Module>(&st.target.v)) {
      auto q = resolver(st.from_module, m->path);
      if (!q) {
        if (m->alias) note_outside(*importer, st.from_module, m->path, *m->alias, std::nullopt);
        continue;
      }
      auto ext = spec_ext(m->path);
      auto t = ts_target(graph, same_stem, *q, ext ? std::optional<std::string_view>(*ext) : std::nullopt, *importer,
                         "module");
      if (!t) continue;
      import_edge(graph, *importer, t->first, t->second, st.line);
      if (m->alias) {
        bind_local(graph, *importer, *m->alias, t->first);
        if (through_reexports) namespace_targets.push_back(t->first);
      } else if (through_reexports) {
        handed_on.whole(*importer, t->first);
      } else if (ext && *ext == "dart") {
        dart_libraries.emplace_back(*importer, t->first);
      }
    } else {
      const auto& s = std::get<ImportTarget::Symbol>(st.target.v);
      auto q = resolver(st.from_module, s.module);
      if (!q) {
        const bool whole = s.name == "default";
        if (!whole || s.alias)
          note_outside(*importer, st.from_module, s.module, s.alias ? *s.alias : s.name,
                       whole ? std::nullopt : std::optional<std::string_view>(s.name));
        continue;
      }
      auto ext = spec_ext(s.module);
      auto t = ts_target(graph, same_stem, *q, ext ? std::optional<std::string_view>(*ext) : std::nullopt, *importer,
                         "symbol");
      if (!t) continue;
      import_edge(graph, *importer, t->first, t->second, st.line);
      const std::string& local = s.alias ? *s.alias : s.name;
      if (s.name == "default") {
        bind_local(graph, *importer, local, t->first);
        continue;
      }
      auto mm = graph.symbols.module_members.find(t->first);
      std::optional<NodeId> member;
      if (mm != graph.symbols.module_members.end())
        if (auto it = mm->second.find(s.name); it != mm->second.end()) member = it->second;
      if (member) bind_local(graph, *importer, local, *member);
      else if (through_reexports) handed_on.unbound(*importer, local, t->first, s.name);
    }
  }
  take_dart_library_names(graph, dart_libraries);
  if (!through_reexports) return;
  handed_on.bind(graph);
  if (!namespaces) return;
  for (NodeId target : namespace_targets) {
    if (namespaces->contains(target)) continue;
    types::NameMap names = handed_on.names_of(target);
    if (!names.empty()) namespaces->emplace(target, std::move(names));
  }
}

namespace {

// The one declaration named `name`, else the nearest of several to the
// importer, preferring those in `package`; the rule word says which. With
// `only_package`, of several only one in `package` is answered: an import
// that names its package never means a namesake in another.
std::optional<std::pair<NodeId, std::string_view>> tail_target(calls::GlobalNames& names, std::string_view name,
                                                               NodeId importer, std::string_view package,
                                                               bool only_package) {
  if (auto fn = names.function(name)) return std::make_pair(*fn, tarv_code_domain::binding_words::kTailUniqueRule);
  std::string pkg(package);
  std::span<const std::string> packages;
  if (!pkg.empty()) packages = std::span<const std::string>(&pkg, 1);
  if (auto fn = names.function_near(name, importer, packages, only_package && !pkg.empty()))
    return std::make_pair(*fn, std::string_view("tail_nearest"));
  return std::nullopt;
}

// What an import path names through classes nested in a top-level class:
// a method or a nested type.
struct NestedMember {
  enum class Kind : uint8_t { Method, Type } kind;
  NodeId id;
  std::string_view rule;  // how the top-level class was found
};

// The member `name` of the class the "::"-joined `path` names, where the
// path runs from a package through a top-level class into classes nested
// in it (a::b::Outer::Inner). The top-level class is tried at each split of
// the path, innermost package first, as its package's own; nesting deeper
// than a few classes names nothing.
std::optional<NestedMember> nested_path_member(
    const RepoGraph& graph, calls::GlobalNames& names, NodeId importer, std::string_view path, std::string_view name,
    absl::FunctionRef<bool(NodeId type, std::string_view package)> elsewhere) {
  constexpr int kMaxNesting = 8;
  const std::vector<std::string_view> segs = tarv_core::text::split(path, "::");
  const size_t n = segs.size();
  for (size_t nested = 1; nested <= static_cast<size_t>(kMaxNesting) && nested < n; ++nested) {
    const size_t top = n - 1 - nested;
    const size_t package_end = top == 0 ? 0 : static_cast<size_t>(segs[top].data() - path.data()) - 2;
    auto type = tail_target(names, segs[top], importer, path.substr(0, package_end), true);
    if (!type || elsewhere(type->first, path.substr(0, package_end))) continue;
    std::optional<NodeId> cls = type->first;
    for (size_t i = top + 1; cls && i < n; ++i) cls = calls::nested_child(graph, *cls, segs[i]);
    if (!cls) continue;
    if (auto m = method_of(graph, *cls, name)) return NestedMember{NestedMember::Kind::Method, *m, type->second};
    if (auto t = calls::nested_child(graph, *cls, name)) return NestedMember{NestedMember::Kind::Type, *t, type->second};
  }
  return std::nullopt;
}

std::string joined(std::string_view root, std::string_view q) {
  if (root.empty()) return std::string(q);
  if (q.empty()) return std::string(root);
  std::string out;
  out.reserve(root.size() + 2 + q.size());
  out.append(root).append("::").append(q);
  return out;
}

// Where the absolute imports of one Python module are taken from, and what
// an absolute module path names from there. A source root is the repository
// root, a directory above the importer that is no package (it holds no
// __init__ module: the directory a script is run from), or a directory that
// is no package and holds a top-level package (a src/ directory). A path
// names the module file at it or the package whose __init__ module is
// there; never a file elsewhere that only shares its last name.
class PythonRoots {
 public:
  // Without `python` the table of top-level packages stays empty. With
  // `stems`, a package whose __init__ module lies beside its stub is found
  // too, the one of the pair the picker gives the importer set last.
  PythonRoots(const RepoGraph& graph, bool python, SameStem* stems = nullptr) : graph_(graph), stems_(stems) {
    if (!python) return;
    constexpr std::string_view kInit = "::__init__";
    for (const auto& [qname, id] : graph.symbols.modules) {
      std::string_view q = qname;
      if (stems_) {
        // lib::__init__.py beside lib::__init__.pyi: its stem is lib::__init__.
        size_t dot = q.rfind('.');
        if (dot != std::string_view::npos && q.substr(0, dot).ends_with(kInit) && q.find("::", dot) == q.npos &&
            stems_->stems.contains(std::string(q.substr(0, dot))))
          q = q.substr(0, dot);
      }
      if (!q.ends_with(kInit)) continue;
      std::string_view package = q.substr(0, q.size() - kInit.size());
      size_t sep = package.rfind("::");
      std::string_view parent = sep == std::string_view::npos ? std::string_view() : package.substr(0, sep);
      std::string_view name = sep == std::string_view::npos ? package : package.substr(sep + 2);
      if (parent.empty() || is_package(parent)) continue;
      tops_[std::string(name)].emplace_back(parent);
    }
    for (auto& [name, list] : tops_) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
  }

  // The roots `q` may be taken from for `importer`: its own non-package
  // ancestors nearest first, the repository root, then the directories
  // holding a top-level package named like the first piece of `q`, those
  // sharing more of the importer's path first.
  const std::vector<std::string_view>& of(std::string_view importer, std::string_view q) {
    std::string_view first = q.substr(0, q.find("::"));
    if (cached_ && importer == importer_ && first == first_) return roots_;
    cached_ = true;
    importer_.assign(importer);
    first_.assign(first);
    roots_.clear();
    ancestors(importer_, roots_);
    const size_t own = roots_.size();
    auto t = tops_.find(first_);
    if (t == tops_.end()) return roots_;
    // The table's list is sorted and unique, so only the importer's own
    // roots can repeat one of it; each is ranked once by the length of the
    // path it shares with the importer, a stable sort keeping the table's
    // order among equals.
    const auto own_end = roots_.begin() + static_cast<std::ptrdiff_t>(own);
    ranked_.clear();
    for (const std::string& root : t->second) {
      if (std::find(roots_.begin(), own_end, std::string_view(root)) != own_end) continue;
      size_t n = 0;
      while (n < root.size() && n < importer_.size() && root[n] == importer_[n]) ++n;
      ranked_.emplace_back(n, root);
    }
    std::stable_sort(ranked_.begin(), ranked_.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    roots_.reserve(own + ranked_.size());
    for (const auto& [n, root] : ranked_) roots_.push_back(root);
    return roots_;
  }

  // The module or package at `q` from the root `root`.
  std::optional<NodeId> at(std::string_view root, std::string_view q) const {
    std::string key = joined(root, q);
    if (auto hit = module_of(graph_, key)) return hit;
    key += key.empty() ? "__init__" : "::__init__";
    if (auto hit = module_of(graph_, key)) return hit;
    if (stems_ && importer_id_) {
      StemPick p = stems_->pick(graph_, key, std::nullopt, *importer_id_);
      if (p.kind == StemPick::Kind::Picked) return p.module;
    }
    return std::nullopt;
  }

  // The importing module that picks between a package's __init__ module and
  // its stub.
  void set_importer(NodeId importer) { importer_id_ = importer; }

  // The module or package at `q` from the first root of `importer` that has
  // one.
  // The importer's own roots are tried in turn; of the directories holding
  // a top-level package only those with something at `q` are, in the order
  // `of` gives them, so that a path found nowhere costs no walk over every
  // such directory.
  std::optional<NodeId> find(std::string_view importer, std::string_view q) {
    if (may_be_at(q)) {
      own_roots(importer);
      for (std::string_view root : own_)
        if (auto hit = at(root, q)) return hit;
    }
    const std::vector<size_t>& hits = tops_at(q);
    if (hits.empty()) return std::nullopt;
    const std::vector<std::string>& tops = tops_.find(types::key(q.substr(0, q.find("::"))))->second;
    // Ranked as `of` ranks them: the longer path shared with the importer
    // first, then the table's order.
    ranked_hits_.clear();
    for (size_t i : hits) {
      std::string_view root = tops[i];
      size_t n = 0;
      while (n < root.size() && n < importer.size() && root[n] == importer[n]) ++n;
      ranked_hits_.emplace_back(n, i);
    }
    std::sort(ranked_hits_.begin(), ranked_hits_.end(), [](const auto& x, const auto& y) {
      return x.first != y.first ? x.first > y.first : x.second < y.second;
    });
    for (const auto& [n, i] : ranked_hits_)
      if (auto hit = at(tops[i], q)) return hit;
    return std::nullopt;
  }

  // Whether `node` is declared in the module at `q`, or inside the package
  // there, from a root of `importer`.
  bool inside(std::string_view importer, NodeId node, std::string_view q) {
    auto module = calls::enclosing_module(graph_.nav, node);
    if (!module) return false;
    auto mq = graph_.nav.node_qnames.find(*module);
    if (mq == graph_.nav.node_qnames.end()) return false;
    std::string_view file = mq.text();
    for (std::string_view root : of(importer, q)) {
      std::string path = joined(root, q);
      if (file == path) return true;
      if (file.size() > path.size() + 2 && file.starts_with(path) && file.substr(path.size(), 2) == "::") return true;
      // The module beside its stub, lib::tools.py for lib::tools.
      if (file.size() > path.size() + 1 && file.starts_with(path) && file[path.size()] == '.' &&
          file.find("::", path.size()) == std::string_view::npos)
        return true;
    }
    return false;
  }

  // The directories above `module` that are no package (the repository root
  // aside), nearest first, as the lengths of the leading pieces of `module`
  // that name them. Kept per directory: a module deep in the tree costs a
  // look-up of its own directory, not one per directory above it.
  const std::vector<uint32_t>& open_dirs(std::string_view module) {
    static const std::vector<uint32_t> kNone;
    const size_t sep = module.rfind("::");
    if (sep == std::string_view::npos) return kNone;
    const std::string_view dir = module.substr(0, sep);
    // The directories not yet kept, nearest first, up to one that is.
    unseen_.clear();
    const std::vector<uint32_t>* above = &kNone;
    for (std::string_view d = dir;;) {
      if (auto it = open_.find(types::key(d)); it != open_.end()) {
        above = &it->second;
        break;
      }
      unseen_.push_back(static_cast<uint32_t>(d.size()));
      const size_t up = d.rfind("::");
      if (up == std::string_view::npos) break;
      d = d.substr(0, up);
    }
    std::vector<uint32_t> list = *above;
    const std::vector<uint32_t>* out = above;
    for (auto n = unseen_.rbegin(); n != unseen_.rend(); ++n) {
      if (!is_package(dir.substr(0, *n))) list.insert(list.begin(), *n);
      out = &open_.insert_or_assign(std::string(dir.substr(0, *n)), list).first->second;
    }
    return *out;
  }

  // Whether `dir` is a regular package: it holds an __init__ module.
  bool is_package(std::string_view dir) const {
    std::string init = joined(dir, "__init__");
    return module_of(graph_, init).has_value() || (stems_ && stems_->stems.contains(init));
  }

 private:

  const RepoGraph& graph_;
  SameStem* stems_;
  std::optional<NodeId> importer_id_;
  // Top-level package name -> the directories holding one so named.
  absl::flat_hash_map<std::string, std::vector<std::string>> tops_;
  // The roots last asked for, of `importer_` and a path beginning `first_`.
  bool cached_ = false;
  std::string importer_, first_;
  std::vector<std::string_view> roots_;
  std::vector<std::pair<size_t, std::string_view>> ranked_;

  // Whether `at` may find `q` from some root: a module or stem is named
  // like its last piece, so that a path of no module here (`os`) costs no
  // look-up per root of the importer.
  bool may_be_at(std::string_view q) {
    if (q.empty()) return true;
    if (!last_names_) {
      last_names_.emplace();
      constexpr std::string_view kInit = "__init__";
      auto add = [&](std::string_view key) {
        if (key == kInit) return;
        if (key.ends_with(kInit) && key.size() > kInit.size() + 1 && key.substr(key.size() - kInit.size() - 2, 2) == "::")
          key.remove_suffix(kInit.size() + 2);
        last_names_->insert(after_last(key, "::"));
      };
      for (const auto& [qname, id] : graph_.symbols.modules) add(qname);
      if (stems_)
        for (const auto& [stem, list] : stems_->stems) add(stem);
    }
    return last_names_->contains(after_last(q, "::"));
  }

  // The importer's non-package ancestors nearest first, then the
  // repository root, as `of` begins.
  void own_roots(std::string_view importer) {
    if (own_cached_ && importer == own_importer_) return;
    own_cached_ = true;
    own_importer_.assign(importer);
    own_.clear();
    ancestors(own_importer_, own_);
  }

  // Appends the non-package directories above `importer`, nearest first,
  // then the repository root; the views are into `importer`.
  void ancestors(std::string_view importer, std::vector<std::string_view>& out) {
    for (uint32_t n : open_dirs(importer)) out.push_back(importer.substr(0, n));
    out.push_back(std::string_view());
  }

  // The positions, in the table of top-level packages named like the first
  // piece of `q`, of the directories where `at` can find something at `q`:
  // a module, an __init__ module or the stem of one. Kept per path.
  const std::vector<size_t>& tops_at(std::string_view q) {
    auto [it, fresh] = tops_at_.try_emplace(types::key(q));
    if (!fresh) return it->second;
    auto t = tops_.find(types::key(q.substr(0, q.find("::"))));
    if (t == tops_.end()) return it->second;
    for (size_t i = 0; i < t->second.size(); ++i) {
      std::string key = joined(t->second[i], q);
      if (module_of(graph_, key)) {
        it->second.push_back(i);
        continue;
      }
      key += "::__init__";
      if (module_of(graph_, key) || (stems_ && stems_->stems.contains(key))) it->second.push_back(i);
    }
    return it->second;
  }

  // The last pieces of the modules and stems, past a closing __init__.
  std::optional<absl::flat_hash_set<std::string_view>> last_names_;
  // Per directory, what `open_dirs` answers for the modules in it.
  absl::flat_hash_map<std::string, std::vector<uint32_t>> open_;
  std::vector<uint32_t> unseen_;
  bool own_cached_ = false;
  std::string own_importer_;
  std::vector<std::string_view> own_;
  absl::flat_hash_map<std::string, std::vector<size_t>> tops_at_;
  std::vector<std::pair<size_t, size_t>> ranked_hits_;
};

constexpr std::string_view kModuleNameRule = "module_name";

// Binds each FUNCTION of `module` under its name for `importer`, but for a
// name `importer` binds already or that a module it declares declares.
void import_functions(RepoGraph& graph, NodeId importer, NodeId module) {
  const auto& members = graph.symbols.module_members;
  auto from = members.find(module);
  if (from == members.end()) return;
  const auto& nav = graph.nav;
  std::vector<const types::NameMap*> own;
  if (auto kids = nav.children.find(importer); kids != nav.children.end())
    for (NodeId c : kids->second)
      if (calls::kind_of(nav, c) == nk::PACKAGE)
        if (auto mm = members.find(c); mm != members.end()) own.push_back(&mm->second);
  auto& table = graph.symbols.import_bindings[importer];
  for (const auto& entry : from->second) {
    const auto& name = entry.first;
    if (calls::kind_of(nav, entry.second) != nk::FUNCTION || table.contains(name)) continue;
    if (std::any_of(own.begin(), own.end(), [&](const types::NameMap* m) { return m->contains(name); })) continue;
    table.try_emplace(name, entry.second);
  }
}

// The bindings of imports made in function bodies, per function in the
// order first met, until every statement is bound.
class FunctionBindings {
 public:
  void bind(NodeId function, std::string_view local, NodeId target) {
    auto [it, fresh] = index_.try_emplace(function, own_.size());
    if (fresh) own_.push_back({function, {}});
    own_[it->second].names.insert_or_assign(std::string(local), target);
  }

  // What `local` is bound to in `function`'s own table; none when unbound.
  std::optional<NodeId> bound(NodeId function, std::string_view local) const {
    auto it = index_.find(function);
    if (it == index_.end()) return std::nullopt;
    const types::NameMap& names = own_[it->second].names;
    auto n = names.find(types::key(local));
    if (n == names.end()) return std::nullopt;
    return n->second;
  }

  // Each function's own table: the bindings of the functions around it,
  // outermost first, then its own. Its module's stay in the module's table,
  // which the function sees under its own.
  void settle(RepoGraph& graph) const {
    auto& bindings = graph.symbols.import_bindings;
    std::vector<const Own*> chain;
    for (const Own& o : own_) {
      chain.assign(1, &o);
      NodeId cur = o.function;
      for (size_t steps = 0; steps < graph.nav.parents.size(); ++steps) {
        auto p = graph.nav.parents.find(cur);
        if (p == graph.nav.parents.end()) break;
        cur = p->second;
        const auto k = calls::kind_of(graph.nav, cur);
        if (k != nk::FUNCTION && k != nk::METHOD) break;
        if (auto it = index_.find(cur); it != index_.end()) chain.push_back(&own_[it->second]);
      }
      types::NameMap table;
      for (auto c = chain.rbegin(); c != chain.rend(); ++c)
        for (const auto& [local, target] : (*c)->names) table.insert_or_assign(local, target);
      bindings.insert_or_assign(o.function, std::move(table));
    }
  }

 private:
  struct Own {
    NodeId function;
    types::NameMap names;  // a later binding of a name replaces the earlier
  };
  std::vector<Own> own_;
  absl::flat_hash_map<NodeId, size_t> index_;
};

}  // namespace

FunctionImporters::FunctionImporters(const RepoGraph& graph, const std::vector<ImportStmt>& imports) {
  absl::flat_hash_set<std::string_view> wanted;
  for (const auto& st : imports)
    if (!module_of(graph, st.from_module)) wanted.insert(st.from_module);
  if (wanted.empty()) return;
  const auto& nav = graph.nav;
  for (const auto& [id, kind] : nav.node_kinds) {
    if (kind != nk::FUNCTION && kind != nk::METHOD) continue;
    auto q = nav.node_qnames.find(id);
    if (q == nav.node_qnames.end() || !wanted.contains(q.text())) continue;
    auto module = calls::enclosing_module(nav, id);
    if (!module) continue;
    auto mq = nav.node_qnames.find(*module);
    if (mq == nav.node_qnames.end()) continue;
    auto home = module_of(graph, mq.text());
    if (!home) continue;
    at_.insert_or_assign(std::string(q.text()), At{id, *home, std::string(mq.text())});
  }
}

const FunctionImporters::At* FunctionImporters::find(std::string_view importer) const {
  auto it = at_.find(types::key(importer));
  return it == at_.end() ? nullptr : &it->second;
}

void FunctionImporters::count_packages(calls::NearScope& near, const std::vector<ImportStmt>& imports) const {
  if (at_.empty()) return;
  for (const auto& st : imports)
    if (const At* at = find(st.from_module)) near.add(at->module, st);
}

namespace {

// `from m import *` gives the importing module every public name m declares
// or imports, those m takes the same way included (a package that gathers
// its modules, as `from .forms import *` in an __init__.py). A name the
// importer declares or binds by an import of its own stays its own, and
// where two such imports offer one name the first keeps it. `__all__` is not
// read, so every name without a leading underscore is offered.
template <typename Stars>
void take_star_names(RepoGraph& graph, const Stars& stars, int passes) {
  if (stars.empty()) return;
  auto& sym = graph.symbols;
  // How many names each table has taken so far: a star whose module took
  // none since it was last offered has nothing new to give, since the
  // importer's own names only grow.
  absl::flat_hash_map<NodeId, uint64_t> taken;
  std::vector<std::optional<uint64_t>> offered_at(stars.size());
  // Views of the module's keys: only the importer's table changes below.
  std::vector<std::pair<std::string_view, NodeId>> offered;
  for (int pass = 0; pass < passes; ++pass) {
    bool changed = false;
    for (size_t i = 0; i < stars.size(); ++i) {
      const auto& star = stars[i];
      const auto grown = taken.find(star.module);
      const uint64_t now = grown == taken.end() ? 0 : grown->second;
      if (offered_at[i] == now) continue;
      offered_at[i] = now;
      // The importer's table is made first, so that no table moves while
      // the views are read; an importer that takes nothing has none.
      const auto made = sym.import_bindings.try_emplace(star.importer);
      types::NameMap& mine = made.first->second;
      offered.clear();
      if (auto mm = sym.module_members.find(star.module); mm != sym.module_members.end())
        for (const auto& [name, target] : mm->second) offered.emplace_back(name, target);
      if (auto b = sym.import_bindings.find(star.module); b != sym.import_bindings.end())
        for (const auto& [name, target] : b->second) offered.emplace_back(name, target);
      const auto own = sym.module_members.find(star.importer);
      if (made.second) mine.reserve(offered.size());
      uint64_t took = 0;
      for (const auto& [name, target] : offered) {
        if (name.empty() || name.front() == '_') continue;
        if (own != sym.module_members.end() && own->second.contains(types::key(name))) continue;
        if (mine.try_emplace(types::key(name), target).second) ++took;
      }
      if (took) {
        taken[star.importer] += took;
        changed = true;
      } else if (made.second) {
        sym.import_bindings.erase(made.first);
      }
    }
    if (!changed) break;
  }
}

}  // namespace

void resolve_imports_python(RepoGraph& graph, const std::vector<ImportStmt>& imports, SameStem& same_stem,
                            const calls::NearScope* near, bool python, const FunctionImporters* functions,
                            OutsideNames* outside, ImportedValues* values) {
  if (imports.empty() || graph.symbols.modules.empty()) return;
  calls::GlobalNames names(graph, near);
  PythonRoots roots(graph, python, &same_stem);
  FunctionBindings in_functions;
  // Every name of a module qname that an absolute import may begin with,
  // once an import needs them: a piece inside a regular package is only
  // ever reached through that package (pkg/functions/datetime.py is never
  // the top-level datetime).
  std::optional<absl::flat_hash_set<std::string_view>> module_names;
  auto in_repository = [&](std::string_view first) {
    if (!module_names) {
      module_names.emplace();
      for (const auto& [qname, _] : graph.symbols.modules) {
        const std::string_view q = qname;
        module_names->insert(q.substr(0, q.find("::")));
        for (uint32_t n : roots.open_dirs(q)) {
          const std::string_view rest = q.substr(n + 2);
          module_names->insert(rest.substr(0, rest.find("::")));
        }
      }
    }
    return module_names->contains(first);
  };
  // A name taken from a module that does not declare it (`from .checks
  // import Error`, where checks/__init__.py imports Error) is settled once
  // every module's own imports are bound. The statement that last bound
  // each local name of a table, by position.
  struct HandedOn {
    size_t at;
    NodeId table;  // the importer, or the function holding the statement
    bool in_function;
    std::string_view local;
    NodeId module;
    std::string_view name;
  };
  std::vector<HandedOn> handed_on;
  absl::flat_hash_map<std::pair<NodeId, std::string_view>, size_t> last_bound;
  // A PHP `use` never names a declaration of its own file: the file's own
  // type of that name lies in another namespace (an aliased base class,
  // `use Vendor\Kernel as BaseKernel;` in Kernel.php), so a match by the
  // last name alone that lands there is a namesake. The files of MODULE
  // nodes are looked up once they are asked for.
  std::optional<absl::flat_hash_map<NodeId, size_t>> node_at;
  auto file_ends_with = [&](NodeId module, std::string_view ext) {
    if (!node_at) {
      node_at.emplace();
      for (size_t i = 0; i < graph.nodes.size(); ++i) node_at->try_emplace(graph.nodes[i].id, i);
    }
    auto it = node_at->find(module);
    if (it == node_at->end()) return false;
    const std::optional<std::string> file = calls::position_file(graph.nodes[it->second]);
    return file && file->ends_with(ext);
  };
  auto php_file = [&](NodeId module) { return file_ends_with(module, ".php"); };
  // The statements of one importer come one after another: its language is
  // looked up once.
  enum class Jvm : uint8_t { none, java, kotlin };
  std::optional<std::pair<NodeId, Jvm>> last_jvm;
  auto jvm_file = [&](NodeId module) {
    if (!last_jvm || last_jvm->first != module)
      last_jvm = {module, file_ends_with(module, ".java") ? Jvm::java
                          : file_ends_with(module, ".kt") ? Jvm::kotlin
                                                          : Jvm::none};
    return last_jvm->second;
  };
  // Every package the repository's directories may hold: each trailing run
  // of segments of a module's directory. Made on first use.
  std::optional<absl::flat_hash_set<std::string>> layout_packages;
  auto package_in_layout = [&](std::string_view package) {
    if (!layout_packages) {
      layout_packages.emplace();
      for (const auto& [qname, id] : graph.symbols.modules) {
        const std::string_view dir = calls::qname_parent(qname);
        if (dir.empty()) continue;
        layout_packages->emplace(dir);
        for (size_t at = dir.find("::"); at != std::string_view::npos; at = dir.find("::", at + 2))
          layout_packages->emplace(dir.substr(at + 2));
      }
    }
    return layout_packages->contains(types::key(package));
  };
  // Whether a Kotlin file lies directly in a source root (src/<set>/kotlin
  // or src/<set>/java, or the repository's top): the project's common root
  // package is then left out of the directories, and any package may be
  // held. Made on first use.
  std::optional<bool> kotlin_at_root;
  auto source_root = [](std::string_view dir) {
    if (dir.empty()) return true;
    const std::vector<std::string_view> segs = tarv_core::text::split(dir, "::");
    const size_t n = segs.size();
    return n >= 3 && segs[n - 3] == "src" && (segs[n - 1] == "kotlin" || segs[n - 1] == "java");
  };
  auto kotlin_in_source_root = [&] {
    if (!kotlin_at_root) {
      kotlin_at_root = false;
      for (const auto& [qname, id] : graph.symbols.modules) {
        if (source_root(calls::qname_parent(qname)) && file_ends_with(id, ".kt")) {
          kotlin_at_root = true;
          break;
        }
      }
    }
    return *kotlin_at_root;
  };
  // Whether the repository may hold `package` for an importer of that
  // language. A Kotlin file need not lie in its package's directory: one
  // holding the package without its leading segments (the common root left
  // out, com.acme.ui in ui/) may hold it too.
  auto package_held = [&](std::string_view package, Jvm lang) {
    if (package_in_layout(package)) return true;
    if (lang != Jvm::kotlin) return false;
    if (kotlin_in_source_root()) return true;
    for (size_t at = package.find("::"); at != std::string_view::npos; at = package.find("::", at + 2))
      if (package_in_layout(package.substr(at + 2))) return true;
    return false;
  };
  // Whether a Java or Kotlin import of `package` names a type outside the
  // repository rather than `target`, a declaration found by its last name
  // alone: the target lies in another package, and no directory of the
  // repository is that package (`import android.view.View` is not the
  // repository's own com.acme.ui.View).
  auto java_elsewhere = [&](NodeId target, NodeId importer, std::string_view package) {
    if (python || package.empty()) return false;
    const Jvm lang = jvm_file(importer);
    if (lang == Jvm::none) return false;
    auto q = graph.nav.node_qnames.find(target);
    if (q == graph.nav.node_qnames.end() || calls::scope_is_package(calls::qname_parent(q.text()), package))
      return false;
    return !package_held(package, lang);
  };
  auto own_php_file = [&](NodeId target, NodeId importer) {
    if (python || (target != importer && calls::enclosing_module(graph.nav, target) != importer)) return false;
    return php_file(importer);
  };
  // A PHP `use` of a name without a namespace (`use RuntimeException;`)
  // names a class of the global namespace, never a namesake that a
  // namespace declares.
  // The namespace a PHP declaration sits in ("::" separators): that of its
  // braced block, else the one its file declares; none when unknown.
  auto php_namespace_of = [&](NodeId target) -> std::optional<std::string_view> {
    const auto& nav = graph.nav;
    NodeId at = target;
    for (size_t steps = 0; steps < nav.parents.size(); ++steps) {
      auto p = nav.parents.find(at);
      if (p == nav.parents.end()) return std::nullopt;
      at = p->second;
      const auto k = calls::kind_of(nav, at);
      if (k == nk::PACKAGE) {
        auto q = nav.node_qnames.find(at);
        return q == nav.node_qnames.end() ? std::string_view() : q.text();
      }
      if (k == nk::MODULE) return calls::php_file_namespace(graph, at);
    }
    return std::nullopt;
  };
  auto php_namespaced = [&](NodeId target, NodeId importer) {
    if (python || !php_file(importer)) return false;
    if (calls::kind_of(graph.nav, target) == nk::PACKAGE) return true;
    const std::optional<std::string_view> ns = php_namespace_of(target);
    return ns && !ns->empty();
  };
  // `use A\B\C;` names C of the namespace A\B, or the namespace A\B\C itself:
  // a namesake that another namespace declares is not it (`use
  // Elastica\Document;` is not League\CommonMark\Node\Block\Document).
  auto php_other_namespace = [&](NodeId target, NodeId importer, std::string_view ns, std::string_view name) {
    if (python || !php_file(importer)) return false;
    if (calls::kind_of(graph.nav, target) == nk::PACKAGE) {
      auto q = graph.nav.node_qnames.find(target);
      const std::string_view own = q == graph.nav.node_qnames.end() ? std::string_view() : q.text();
      return !(own.size() == ns.size() + 2 + name.size() && tarv_core::ascii::iequals(own.substr(0, ns.size()), ns) &&
               own.substr(ns.size(), 2) == "::" && tarv_core::ascii::iequals(own.substr(ns.size() + 2), name));
    }
    const std::optional<std::string_view> own = php_namespace_of(target);
    return own && !tarv_core::ascii::iequals(*own, ns);
  };
  // A namespace whose whole name is the one-segment path a `use` gives.
  auto php_names_itself = [&](NodeId target, std::string_view path) {
    if (calls::kind_of(graph.nav, target) != nk::PACKAGE) return false;
    auto q = graph.nav.node_qnames.find(target);
    return q != graph.nav.node_qnames.end() && q.text() == path;
  };
  // `from .forms import *` in a module: the module it names, settled once
  // every module's own imports are bound.
  struct Star {
    NodeId importer;
    NodeId module;
  };
  std::vector<Star> stars;
  size_t at = 0;
  for (const auto& st : imports) {
    ++at;
    // The importing module, its qname, and the function that holds the
    // statement when it is made in one.
    NodeId importer;
    std::string_view from = st.from_module;
    std::optional<NodeId> function;
    if (auto m = module_of(graph, from)) {
      importer = *m;
    } else if (const FunctionImporters::At* at = functions ? functions->find(from) : nullptr) {
      importer = at->module;
      from = at->module_qname;
      function = at->function;
    } else {
      continue;
    }
    roots.set_importer(importer);
    auto bind = [&](std::string_view local, NodeId target) {
      if (function)
        in_functions.bind(*function, local, target);
      else
        bind_local(graph, importer, local, target);
      if (python) last_bound.insert_or_assign(std::pair(function.value_or(importer), local), at);
    };
    if (const auto* m = std::get_if<ImportTarget::Module>(&st.target.v)) {
      // An Elixir alias names a module exactly and binds its last segment.
      if (auto named = near && !python && !function ? near->module_named(m->path) : std::nullopt) {
        import_edge(graph, importer, *named, kModuleNameRule, st.line);
        bind(m->alias ? std::string_view(*m->alias) : after_last(m->path, "."), *named);
        continue;
      }
      std::string q = dots_to_colons(m->path);
      std::optional<std::pair<NodeId, std::string_view>> target;
      StemPick r;
      if (auto hit = module_of(graph, q)) {
        target = {*hit, "module"};
      } else if (auto rooted = python ? roots.find(from, q) : std::nullopt) {
        target = {*rooted, "module"};
      } else {
        r = same_stem.pick_path(graph, q, importer);
        if (r.kind == StemPick::Kind::Picked && (!python || roots.inside(from, r.module, q)))
          target = {r.module, "same_stem"};
      }
      // A PHP `use` of one segment names a class of the global namespace: a
      // file of that name whose code sits in a namespace (InvalidArgumentException.php
      // declaring GuzzleHttp\Exception) is not it. A PHP name holds no dot.
      if (target && !python && m->path.find('.') == std::string::npos && php_file(importer) &&
          !calls::php_file_namespace(graph, target->first).empty())
        target.reset();
      // A namespace required under an alias is still named by its full
      // dotted name (Clojure's `(:require [a.b :as x])`, then `(a.b/f)`).
      auto bind_full_name = [&](NodeId to) {
        if (!python && m->alias && *m->alias != m->path && m->path.find('.') != std::string::npos) bind(m->path, to);
      };
      if (target) {
        import_edge(graph, importer, target->first, target->second, st.line);
        std::string_view local = m->alias ? std::string_view(*m->alias) : std::string_view(m->path).substr(0, m->path.find('.'));
        if (python && !m->alias && local.size() < m->path.size()) {
          // Python's `import a.b.c` names the package a, not a.b.c: a.f() is
          // the package's own f. A package without a module of its own (a
          // namespace package) binds nothing.
          if (auto top = roots.find(from, local)) bind(local, *top);
        } else {
          bind(local, target->first);
        }
        bind_full_name(target->first);
        continue;
      }
      std::string_view path = m->path;
      size_t cut = path.find_last_of(".:/");
      std::string_view tail = cut == std::string_view::npos ? path : path.substr(cut + 1);
      std::string_view local = m->alias ? std::string_view(*m->alias) : tail;
      std::string_view package = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
      // A Python path names one place: a namesake elsewhere is another module.
      auto fn = tail_target(names, tail, importer, dots_to_colons(package), !python);
      if (fn && python && !roots.inside(from, fn->first, dots_to_colons(package))) fn.reset();
      const bool own_fn = fn && own_php_file(fn->first, importer);
      if (own_fn) fn.reset();
      // Of several namesakes the nearest is taken only where it may be the one;
      // in PHP even a sole namesake is not it when a namespace declares it
      // (`use Closure;` never names the namespace Opis\Closure), unless it
      // is the namespace of exactly that name (`use Nette;`).
      if (fn && php_namespaced(fn->first, importer) &&
          (fn->second != tarv_code_domain::binding_words::kTailUniqueRule || !php_names_itself(fn->first, path)))
        fn.reset();
      std::optional<NodeId> mod;
      if (!fn && !own_fn && r.kind != StemPick::Kind::Undecided) {
        mod = names.module(tail);
        if (mod && python && !roots.inside(from, *mod, q)) mod.reset();
        // A PHP `use` names a class, function or namespace, never a file: a
        // file of that stem that declares none of them (`use function chr;`
        // and a locale file chr.php) is not it.
        if (mod && !python && php_file(importer)) mod.reset();
      }
      if (fn) {
        import_edge(graph, importer, fn->first, fn->second, st.line);
        bind(local, fn->first);
        bind_full_name(fn->first);
      } else if (r.kind == StemPick::Kind::Undecided) {
        ++same_stem.unresolved;
      } else if (mod) {
        import_edge(graph, importer, *mod, tarv_code_domain::binding_words::kTailUniqueRule, st.line);
        bind(local, *mod);
        bind_full_name(*mod);
      }
      continue;
    }
    const auto& s = std::get<ImportTarget::Symbol>(st.target.v);
    // Elixir's `import X`: every function of X, to a plain call of the
    // importer; X is named as an alias names it. A name the importer's own
    // modules declare stays theirs, and one bound already keeps its binding.
    if (!python && !function && s.name == "*" && s.level == 0 && !s.module.empty()) {
      std::string_view tail = after_last(s.module, ".");
      if (auto named = near ? near->module_named(s.module) : std::nullopt) {
        import_edge(graph, importer, *named, kModuleNameRule, st.line);
        bind_local(graph, importer, tail, *named);
        import_functions(graph, importer, *named);
        continue;
      }
      // Else the module of that last name, as a plain alias is taken.
      const size_t cut = s.module.rfind('.');
      const std::string package = cut == std::string::npos ? std::string() : dots_to_colons(s.module.substr(0, cut));
      if (auto fn = tail_target(names, tail, importer, package, true)) {
        import_edge(graph, importer, fn->first, fn->second, st.line);
        bind_local(graph, importer, tail, fn->first);
      }
      continue;
    }
    std::string mq;
    if (s.level == 0) {
      mq = dots_to_colons(s.module);
    } else {
      std::vector<std::string_view> pieces;
      std::string_view rest = from;
      while (true) {
        size_t sep = rest.find("::");
        pieces.push_back(rest.substr(0, sep));
        if (sep == std::string_view::npos) break;
        rest.remove_prefix(sep + 2);
      }
      size_t keep = s.level >= pieces.size() ? 0 : pieces.size() - s.level;
      std::string base;
      for (size_t i = 0; i < keep; ++i) {
        if (i) base += "::";
        base += pieces[i];
      }
      std::string converted = dots_to_colons(s.module);
      if (s.module.empty()) mq = base;
      else if (base.empty()) mq = converted;
      else mq = base + "::" + converted;
    }
    std::string fq = mq.empty() ? s.name : mq + "::" + s.name;
    const std::string& local = s.alias ? *s.alias : s.name;
    // A relative import names its place already; an absolute one is taken
    // from the importer's source roots.
    auto place = [&](std::string_view path) -> std::optional<NodeId> {
      if (!python) return std::nullopt;
      if (s.level > 0) return roots.at("", path);
      return roots.find(from, path);
    };
    std::optional<NodeId> sub = module_of(graph, fq);
    if (!sub) sub = place(fq);
    if (!sub && python) {
      // A submodule beside its stub (`from . import converters` with
      // converters.py and converters.pyi), as a package beside its stub is.
      StemPick p = s.level > 0 ? same_stem.pick(graph, fq, std::nullopt, importer)
                               : same_stem.pick_path(graph, fq, importer);
      if (p.kind == StemPick::Kind::Picked && (s.level > 0 || roots.inside(from, p.module, fq))) sub = p.module;
    }
    if (sub) {
      import_edge(graph, importer, *sub, "submodule", st.line);
      bind(local, *sub);
      continue;
    }
    std::optional<std::pair<NodeId, std::string_view>> target;
    StemPick r;
    if (auto hit = module_of(graph, mq)) {
      target = {*hit, "symbol"};
    } else if (auto placed = mq.empty() ? std::nullopt : place(mq)) {
      target = {*placed, "symbol"};
    } else {
      r = same_stem.pick_path(graph, mq, importer);
      if (r.kind == StemPick::Kind::Picked && (!python || s.level > 0 || roots.inside(from, r.module, mq)))
        target = {r.module, "same_stem"};
    }
    if (target) {
      import_edge(graph, importer, target->first, target->second, st.line);
      auto mm = graph.symbols.module_members.find(target->first);
      if (mm != graph.symbols.module_members.end()) {
        auto member = mm->second.find(s.name);
        if (member != mm->second.end()) {
          bind(local, member->second);
          continue;
        }
      }
      // A static import names a member of a class (`import static
      // a.b.C.m;`): m is the method m of the class C that module declares.
      if (!python) {
        if (auto m = static_member(graph, target->first, last_of(mq), s.name)) {
          bind(local, *m);
          continue;
        }
        // `import a.b.Outer.Inner;`: the type nested in the class C.
        if (mm != graph.symbols.module_members.end())
          if (auto type = mm->second.find(types::key(last_of(mq))); type != mm->second.end())
            if (auto nested = calls::nested_child(graph, type->second, s.name)) {
              bind(local, *nested);
              continue;
            }
      }
      // A package hands on names its modules declare (`from flask import
      // Flask` through flask/__init__.py): the one such declaration inside it,
      // unless the module imports the name itself (below).
      if (python) {
        auto fn = tail_target(names, s.name, importer, mq, false);
        if (fn && roots.inside(from, fn->first, mq)) bind(local, fn->first);
        if (s.name != "*") {
          const NodeId table = function.value_or(importer);
          handed_on.push_back({at, table, function.has_value(), local, target->first, s.name});
          last_bound.insert_or_assign(std::pair(table, std::string_view(local)), at);
          if (values && !function) (*values)[importer].insert_or_assign(local, std::pair(target->first, s.name));
        } else if (!function && target->first != importer) {
          stars.push_back({importer, target->first});
        }
      }
      continue;
    }
    // `import a.b.Outer.Inner;` names the type nested in the class Outer of
    // the package a.b, never a namesake of Inner elsewhere.
    if (!python && mq.size() > last_of(mq).size()) {
      const std::string_view type_name = last_of(mq);
      const std::string_view package = std::string_view(mq).substr(0, mq.size() - type_name.size() - 2);
      if (auto type = tail_target(names, type_name, importer, package, true);
          type && !java_elsewhere(type->first, importer, package))
        if (auto nested = calls::nested_child(graph, type->first, s.name)) {
          import_edge(graph, importer, *nested, type->second, st.line);
          bind(local, *nested);
          continue;
        }
    }
    // A Java or Kotlin class nested deeper (`import a.b.Outer.Mid.Inner;`,
    // `import static a.b.Outer.Inner.m;`): the member of the class that path
    // names inside a top-level class of its package, never a namesake
    // elsewhere.
    if (auto member = !python && jvm_file(importer) != Jvm::none
                          ? nested_path_member(graph, names, importer, mq, s.name,
                                               [&](NodeId type, std::string_view package) {
                                                 return java_elsewhere(type, importer, package);
                                               })
                          : std::nullopt) {
      if (member->kind == NestedMember::Kind::Type) import_edge(graph, importer, member->id, member->rule, st.line);
      bind(local, member->id);
      continue;
    }
    auto fn = tail_target(names, s.name, importer, mq, !python);
    if (fn && python && s.level == 0 && !roots.inside(from, fn->first, mq)) fn.reset();
    if (fn && java_elsewhere(fn->first, importer, mq)) fn.reset();
    if (fn && own_php_file(fn->first, importer)) fn.reset();
    if (fn && php_other_namespace(fn->first, importer, mq, s.name)) fn.reset();
    if (fn) {
      import_edge(graph, importer, fn->first, fn->second, st.line);
      bind(local, fn->first);
      continue;
    }
    // A static import of a class found by its name alone, as its plain
    // import would find it.
    if (!python && mq.size() > last_of(mq).size()) {
      const std::string_view type_name = last_of(mq);
      const std::string_view package = std::string_view(mq).substr(0, mq.size() - type_name.size() - 2);
      if (auto type = tail_target(names, type_name, importer, package, true);
          type && !java_elsewhere(type->first, importer, package)) {
        if (auto m = method_of(graph, type->first, s.name)) {
          bind(local, *m);
          continue;
        }
      }
    }
    if (r.kind == StemPick::Kind::Undecided) ++same_stem.unresolved;
    // `from multiprocessing import Pool` where nothing of the repository
    // bears that first name: the name is never one of its declarations.
    if (python && outside && s.level == 0 && s.name != "*" && !s.module.empty() &&
        !in_repository(std::string_view(s.module).substr(0, s.module.find('.'))))
      (*outside)[importer].insert(local);
    // `import android.view.View;` where no directory of the repository is
    // the package android.view: the name is none of its declarations.
    if (!python && outside && s.level == 0 && s.name != "*" && !mq.empty())
      if (const Jvm lang = jvm_file(importer); lang != Jvm::none && !package_held(mq, lang))
        (*outside)[importer].insert(local);
  }
  constexpr int kHandOnPasses = 16;
  take_star_names(graph, stars, kHandOnPasses);
  // What a module imports is its own name: each such name binds what the
  // module's own import bound, along chains of modules handing it on.
  const auto& tables = graph.symbols.import_bindings;
  for (int pass = 0; pass < kHandOnPasses; ++pass) {
    bool changed = false;
    for (const HandedOn& h : handed_on) {
      if (last_bound.find(std::pair(h.table, h.local))->second != h.at) continue;
      auto from = tables.find(h.module);
      if (from == tables.end()) continue;
      auto it = from->second.find(types::key(h.name));
      if (it == from->second.end()) continue;
      const NodeId target = it->second;
      if (h.in_function) {
        if (in_functions.bound(h.table, h.local) == target) continue;
        in_functions.bind(h.table, h.local, target);
      } else {
        auto own = tables.find(h.table);
        if (own != tables.end())
          if (auto cur = own->second.find(types::key(h.local)); cur != own->second.end() && cur->second == target)
            continue;
        bind_local(graph, h.table, h.local, target);
      }
      changed = true;
    }
    if (!changed) break;
  }
  in_functions.settle(graph);
}

std::vector<std::optional<NodeId>> python_modules_at(const RepoGraph& graph,
                                                     std::span<const PythonModulePath> paths) {
  std::vector<std::optional<NodeId>> out(paths.size());
  if (paths.empty() || graph.symbols.modules.empty()) return out;
  PythonRoots roots(graph, true);
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string_view path = paths[i].path;
    const size_t level = std::min(path.find_first_not_of('.'), path.size());
    const std::string q = dots_to_colons(path.substr(level));
    // Dots alone name a package, as `from . import x` reads x from it.
    if (q.empty() && level == 0) continue;
    if (level == 0) {
      out[i] = module_of(graph, q);
      if (!out[i]) out[i] = roots.find(paths[i].importer, q);
      continue;
    }
    // As `from .. import x` counts: one dot is the importer's own package.
    std::vector<std::string_view> pieces = tarv_core::text::split(paths[i].importer, "::");
    const size_t keep = level >= pieces.size() ? 0 : pieces.size() - level;
    std::string base;
    for (size_t k = 0; k < keep; ++k) {
      if (k) base += "::";
      base += pieces[k];
    }
    if (q.empty() && base.empty()) continue;
    out[i] = roots.at("", q.empty() ? base : joined(base, q));
  }
  return out;
}

GoImportCounts resolve_imports_go(RepoGraph& graph, const std::vector<ImportStmt>& imports,
                                  const GoImportModel& packages) {
  GoImportCounts counts{};
  if (imports.empty() || graph.symbols.modules.empty()) return counts;
  for (const auto& st : imports) {
    auto importer = module_of(graph, st.from_module);
    if (!importer) continue;
    const auto* m = std::get_if<ImportTarget::Module>(&st.target.v);
    // A package outside the repository is none of its directories, even
    // one its path spells.
    if (!m || m->outside) continue;
    std::optional<NodeId> target;
    std::string_view rule;
    if (!m->path.empty()) {
      // An import path names a package directory: a file that only shares
      // its name (gin's errors.go for "errors") is another package, and a
      // path the model does not hold is outside the repository.
      GoImportAnswer a = packages.import_target(m->path, *importer);
      if (a.kind == GoImportAnswer::Kind::Found) {
        target = a.module;
        rule = "package_dir";
        ++counts[0];
      }
    } else {
      ++counts[1];
      GoImportAnswer a = packages.import_target("", *importer);
      if (a.kind == GoImportAnswer::Kind::Found) {
        target = a.module;
        rule = "package_dir";
        ++counts[0];
        ++counts[2];
      }
    }
    if (!target) continue;
    import_edge(graph, *importer, *target, rule, st.line);
    std::string_view local = m->alias ? std::string_view(*m->alias) : after_last(m->path, "::");
    if (!local.empty()) bind_local(graph, *importer, local, *target);
  }
  return counts;
}

void resolve_imports_slash(RepoGraph& graph, const std::vector<ImportStmt>& imports) {
  if (imports.empty() || graph.symbols.modules.empty()) return;
  for (const auto& st : imports) {
    auto importer = module_of(graph, st.from_module);
    if (!importer) continue;
    const auto* m = std::get_if<ImportTarget::Module>(&st.target.v);
    if (!m) continue;
    std::string q = replace_all(m->path, "/", "::");
    auto target = module_of(graph, q);
    if (!target) continue;
    import_edge(graph, *importer, *target, "module", st.line);
    std::string_view local = m->alias ? std::string_view(*m->alias) : after_last(q, "::");
    bind_local(graph, *importer, local, *target);
  }
}

}  // namespace tarv_graph::imports
