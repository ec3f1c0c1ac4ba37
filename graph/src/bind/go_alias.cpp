#include "graph/src/bind/go_alias.h"

#include <algorithm>

#include "code-domain/src/node_kind.h"
#include "graph/src/bind/go_text.h"
#include "graph/src/build_tasks.h"
#include "graph/src/lookups.h"

namespace tarv_graph::build {

namespace nk = tarv_code_domain::node_kind;
using calls::enclosing_module;
using calls::kind_of;
using tarv_code_domain::NavFact;

namespace {

bool is_ascii_word(unsigned char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The end of the word starting at `i`, or `i` when none starts there. ASCII
// is classed here; other text by its decoded character.
size_t word_end(std::string_view s, size_t i) {
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!is_ascii_word(c)) break;
      ++i;
      continue;
    }
    size_t len = 0;
    if (!go_text::is_word(go_text::first_char(s, i, &len))) break;
    i += len;
  }
  return i;
}

// The end of the braced body opening at `open` (just past its balancing
// '}'), or the end of the text when it is never balanced.
size_t body_end(std::string_view s, size_t open) {
  size_t depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    if (s[i] == '{') {
      ++depth;
    } else if (s[i] == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return s.size();
}

template <typename Visit>
void for_each_word(std::string_view s, Visit visit) {
  size_t i = 0;
  while (i < s.size()) {
    size_t end = word_end(s, i);
    if (end == i) {
      if (static_cast<unsigned char>(s[i]) < 0x80) {
        ++i;
        continue;
      }
      size_t len = 0;
      go_text::first_char(s, i, &len);
      i += len;
      continue;
    }
    if (visit(s.substr(i, end - i))) return;
    i = end;
  }
}

std::optional<NodeId> file_of_node(const RepoGraph& graph, const GoPackages& p, NodeId id) {
  if (auto f = p.file_of.find(id); f != p.file_of.end()) return f->second;
  return enclosing_module(graph.nav, id);
}

}  // namespace

AliasTable AliasTable::build(const RepoGraph& graph, const GoPackages& packages) {
  AliasTable t;
  const auto& nav = graph.nav;
  // The declarations first: only a type that bears an alias's name can
  // shadow it, so only those types are kept.
  auto aliases = [&] {
    for (const auto& [node, facts] : nav.facts) {
      if (kind_of(nav, node) != nk::MODULE) continue;
      auto dir = packages.dir_of.find(node);
      if (dir == packages.dir_of.end()) continue;
      for (const auto& f : facts) {
        const auto* a = std::get_if<NavFact::TypeAlias>(&f.v);
        if (!a) continue;
        t.defs[{dir->second, a->name}].push_back({a->name, a->shape, node, packages.test_files.contains(node)});
      }
    }
    for (auto& [key, list] : t.defs) {
      std::stable_sort(list.begin(), list.end(),
                       [](const AliasDef& a, const AliasDef& b) { return a.module.value < b.module.value; });
      t.names.insert(key.second);
    }
  };
  auto type_names = [&] {
    for (const auto& [id, kind] : nav.node_kinds) {
      if (kind != nk::INTERFACE && kind != nk::STRUCT) continue;
      auto name = nav.node_names.find(id);
      if (name == nav.node_names.end() || !t.names.contains(types::key(name.text()))) continue;
      auto file = file_of_node(graph, packages, id);
      if (!file) continue;
      auto dir = packages.dir_of.find(*file);
      if (dir == packages.dir_of.end()) continue;
      t.types.emplace(dir->second, name.text());
    }
  };
  aliases();
  if (!t.names.empty()) type_names();
  return t;
}

std::optional<Expanded> AliasResolver::expand_def(const AliasDef& d, uint32_t budget, AliasFailure* failure) {
  auto key = std::make_pair(d.module, d.name);
  if (auto m = memo_.find(key); m != memo_.end()) {
    if (m->second.failed) {
      *failure = m->second.why;
      return std::nullopt;
    }
    if (m->second.value.level > budget) {
      *failure = AliasFailure::Budget;
      return std::nullopt;
    }
    return m->second.value;
  }
  if (std::find(stack_.begin(), stack_.end(), key) != stack_.end()) {
    *failure = AliasFailure::Cycle;
    return std::nullopt;
  }
  if (budget == 0) {
    *failure = AliasFailure::Budget;
    return std::nullopt;
  }
  auto scope = packages_.alias_scope(graph_, d.module);
  if (!scope) return Expanded{d.target, 1};
  stack_.push_back(key);
  AliasFailure inner = AliasFailure::Budget;
  auto r = expand(d.target, *scope, budget - 1, true, &inner);
  stack_.pop_back();
  if (r) {
    Expanded e{std::move(r->text), r->level + 1};
    memo_[key] = Memo{false, AliasFailure::Cycle, e};
    return e;
  }
  // A cycle fails at any budget, and so does a text too long once whole.
  if (inner != AliasFailure::Budget) memo_[key] = Memo{true, inner, {}};
  *failure = inner;
  return std::nullopt;
}

std::optional<Expanded> AliasResolver::expand(std::string_view text, const AliasScope& scope, uint32_t budget,
                                              bool nested, AliasFailure* failure) {
  Expanded out;
  if (text.empty()) return out;
  out.text.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t end = word_end(text, i);
    if (end == i) {
      size_t len = 0;
      go_text::first_char(text, i, &len);
      out.text.append(text.substr(i, len));
      i += len;
      continue;
    }
    std::string_view word = text.substr(i, end - i);
    if ((word == "interface" || word == "struct") && end < text.size() && text[end] == '{') {
      size_t stop = body_end(text, end);
      out.text.append(text.substr(i, stop - i));
      i = stop;
      continue;
    }
    i = end;
    size_t len = 0;
    bool copy = go_text::is_numeric(go_text::first_char(word, 0, &len)) || word == "map" || word == "func" ||
                word == "chan" || !table_.names.contains(types::key(word));
    if (copy) {
      out.text.append(word);
      continue;
    }
    std::vector<const AliasDef*> candidates;
    bool own = false;
    auto gather = [&](const std::string& dir) {
      auto d = table_.defs.find({dir, std::string(word)});
      if (d == table_.defs.end()) return;
      for (const auto& def : d->second) {
        if (def.is_test && !(scope.is_test && dir == scope.dir)) continue;
        candidates.push_back(&def);
        if (dir == scope.dir) own = true;
      }
    };
    gather(scope.dir);
    for (const auto& dir : scope.imported_dirs)
      if (dir != scope.dir) gather(dir);
    if (candidates.empty()) {
      out.text.append(word);
      continue;
    }
    if (!own && table_.types.contains({scope.dir, std::string(word)})) {
      ++shadowed;
      out.text.append(word);
      continue;
    }
    std::vector<Expanded> results;
    bool failed = false;
    for (const auto* c : candidates) {
      AliasFailure why = AliasFailure::Budget;
      auto r = expand_def(*c, budget, &why);
      if (!r) {
        if (nested) {
          if (failure) *failure = why;
          return std::nullopt;
        }
        failed = true;
        break;
      }
      results.push_back(std::move(*r));
    }
    if (failed) {
      out.text.append(word);
      continue;
    }
    bool same = std::all_of(results.begin(), results.end(),
                            [&](const Expanded& e) { return e.text == results.front().text; });
    if (!same) {
      ++ambiguous;
      out.text.append(word);
      continue;
    }
    if (out.text.size() + results.front().text.size() > kMaxAliasText) {
      if (nested) {
        if (failure) *failure = AliasFailure::Length;
        return std::nullopt;
      }
      out.text.append(word);
      continue;
    }
    uint32_t level = 0;
    for (const auto& e : results) level = std::max(level, e.level);
    out.text.append(results.front().text);
    out.level = std::max(out.level, level);
  }
  return out;
}

AliasRewrites plan_go_alias_sigs(const RepoGraph& graph, const GoPackages& packages) {
  const auto& nav = graph.nav;
  if (nav.node_kinds.empty() || nav.facts.empty()) return {};
  // Without an alias declaration there is nothing to expand: the table and
  // the signatures are not gathered.
  const bool declared = std::any_of(nav.facts.begin(), nav.facts.end(), [](const auto& entry) {
    return std::any_of(entry.second.begin(), entry.second.end(),
                       [](const NavFact& f) { return std::holds_alternative<NavFact::TypeAlias>(f.v); });
  });
  if (!declared) return {};
  // Signatures in id order, with their text, which nothing changes until
  // the rewritten ones are put back at the end; gathered beside the table.
  AliasTable table;
  std::vector<std::pair<NodeId, std::string_view>> sigs;
  tasks::run_all([&] { table = AliasTable::build(graph, packages); },
                 [&] {
                   sigs.reserve(nav.method_sigs.size());
                   for (const auto& [id, text] : nav.method_sigs) sigs.emplace_back(id, text);
                   std::sort(sigs.begin(), sigs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
                 });
  if (table.defs.empty()) return {};

  AliasReport report;
  std::set<std::string_view> dirs;
  for (const auto& [key, list] : table.defs) {
    report.aliases += list.size();
    dirs.insert(key.first);
  }
  report.packages = dirs.size();
  report.label = std::string(*dirs.begin());

  AliasResolver resolver(std::move(table), packages, graph);
  // Few signatures name an alias: they and their files are picked out on
  // the pool (reading only), and expanded one after another in id order.
  std::vector<std::optional<NodeId>> mention_file(sigs.size());
  tasks::for_chunks(sigs.size(), 4096, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      bool named = false;
      for_each_word(sigs[i].second,
                    [&](std::string_view w) { return named = resolver.table().names.contains(types::key(w)); });
      if (named) mention_file[i] = file_of_node(graph, packages, sigs[i].first);
    }
  });
  // A file's alias scope is the same for each of its signatures. The files
  // are taken in id order, and their scopes, which only read the graph and
  // the package model, made on the pool.
  struct Mention {
    size_t sig, scope;
  };
  std::vector<Mention> work;
  std::vector<NodeId> files;
  {
    absl::flat_hash_map<NodeId, size_t> file_at;
    for (size_t i = 0; i < sigs.size(); ++i) {
      if (!mention_file[i]) continue;
      auto [at, fresh] = file_at.try_emplace(*mention_file[i], files.size());
      if (fresh) files.push_back(*mention_file[i]);
      work.push_back({i, at->second});
    }
  }
  const auto scopes =
      tasks::map_indexed(files.size(), 16, [&](size_t f) { return packages.alias_scope(graph, files[f]); });
  std::vector<std::pair<NodeId, std::string>> rewritten;
  for (const Mention& w : work) {
    const auto& scope = scopes[w.scope];
    if (!scope) continue;
    const NodeId id = sigs[w.sig].first;
    const std::string_view sig = sigs[w.sig].second;
    auto r = resolver.expand(sig, *scope, 8, false);
    if (!r || r->text == sig) continue;
    rewritten.emplace_back(id, std::move(r->text));
  }
  report.sigs_rewritten = rewritten.size();
  report.ambiguous = resolver.ambiguous;
  report.shadowed = resolver.shadowed;
  return AliasRewrites{std::move(report), std::move(rewritten)};
}

std::optional<AliasReport> apply_go_alias_sigs(RepoGraph& graph, AliasRewrites rewrites) {
  if (!rewrites.report) return std::nullopt;
  auto& nav = graph.nav;
  AliasReport& report = *rewrites.report;
  for (auto& [id, text] : rewrites.sigs) {
    if (auto p = nav.parents.find(id); p != nav.parents.end() && kind_of(nav, p->second) == nk::INTERFACE)
      ++report.interface;
    nav.method_sigs.insert_or_assign(id, std::move(text));
  }
  return std::move(rewrites.report);
}

std::optional<AliasReport> resolve_go_alias_sigs(RepoGraph& graph, const GoPackages& packages) {
  return apply_go_alias_sigs(graph, plan_go_alias_sigs(graph, packages));
}

}  // namespace tarv_graph::build
